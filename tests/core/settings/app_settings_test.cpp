/*
 * Checks how stored settings are turned into usable values, and how the enumerations behind them
 * convert to and from text. The tests write raw values into an in-memory Defaults and read them
 * back through AppSettings, where a missing or unusable value has to give the default. For the
 * save folder, setSaveFolder writes a path, a bookmark and a list of kept folders, which
 * saveFolder and openKeptFolderScopes read afterwards, so the order of calls matters there. Two
 * kinds of state lie outside the Defaults: real folders on disk, and the user-dirs file in the
 * configuration folder, which decides where Desktop and Pictures are.
 */
#include "core/app_settings.h"
#include "core/capture_method.h"
#include "core/distribution.h"
#include "core/save_format.h"
#include "core/stamp.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <functional>
#include <gtest/gtest.h>

using namespace tw;

namespace {

// One row of the key table: what is stored (nothing = absent) and what the
// accessor reads back, rendered as text so one table covers every type.
struct Row {
    const char* key;
    // An absent key and a stored value of the wrong type are separate cases: nullopt means that
    // nothing is written at all.
    std::optional<PlistValue> stored;
    QString expected;
};

// Picks the accessor for a key and renders its result as text. A key without a branch fails the
// test instead of passing with an empty string, so a new key in the table needs a branch here.
QString readKey(const char* key, const Defaults& d) {
    const QString k = QString::fromLatin1(key);
    if (k == settings_key::fileNamePattern) return AppSettings::fileNamePattern(d);
    // Both keys lead to the same accessor because the pattern falls back to the preset, so neither
    // has a reading of its own.
    if (k == settings_key::stampPattern || k == settings_key::stampPreset) return AppSettings::stampPattern(d);
    if (k == settings_key::saveFormat) return rawValue(AppSettings::saveFormat(d));
    if (k == settings_key::saveEveryGrab) return AppSettings::saveEveryGrab(d) ? "true" : "false";
    if (k == settings_key::showThumbnail) return AppSettings::showThumbnail(d) ? "true" : "false";
    if (k == settings_key::thumbnailSeconds) return QString::number(AppSettings::thumbnailSeconds(d));
    if (k == settings_key::thumbnailSwipeToClose) return AppSettings::thumbnailSwipeToClose(d) ? "true" : "false";
    if (k == settings_key::thumbnailPlacement) return rawValue(AppSettings::thumbnailPlacement(d));
    if (k == settings_key::quickEditPlacement) return rawValue(AppSettings::quickEditPlacement(d));
    if (k == settings_key::stampEnabled) return AppSettings::stampEnabled(d) ? "true" : "false";
    if (k == settings_key::stampSize) return rawValue(AppSettings::stampSize(d));
    if (k == settings_key::stampPadding) return rawValue(AppSettings::stampPadding(d));
    if (k == settings_key::stampPosition) return rawValue(AppSettings::stampPosition(d));
    if (k == settings_key::stampStyle) return rawValue(AppSettings::stampStyle(d));
    if (k == settings_key::stampInk) return rawValue(AppSettings::stampInk(d));
    // The accessor returns an optional. The word "nothing" keeps a refused rectangle apart from
    // one that was read, which prints in brace notation.
    if (k == settings_key::lastArea) {
        const auto r = AppSettings::lastArea(d);
        return r ? AppSettings::rectString(*r) : QStringLiteral("nothing");
    }
    ADD_FAILURE() << "no reader for " << key;
    return {};
}

} // namespace

// Each key gets a row with nothing stored, and most get further rows with good and bad values.
// Enumerated texts must match exactly, including case: "jpeg" is read, while "jpg" and "PNG" fall
// back to auto.
TEST(AppSettings, KeyTableDefaultsAndFallbacks) {
    const QString def = QStringLiteral("tarnwick {stamp}-{ss} {method} {app}");
    // Some rows show asymmetries that are easy to break. The integer 1 switches saveEveryGrab on,
    // but the integer 0 does not switch showThumbnail off; that takes a real false. For
    // thumbnailSeconds 0, 3 and 12 pass, while 5, -3, 12.5, the text "3" and true all give 6. A
    // lastArea may have a negative origin, but both sides must be at least 1: 1 by 1 is read, 300
    // by 0.99 is not.
    const std::vector<Row> rows = {
        // file-name pattern: trimming is tabs and space separators, never line breaks
        {"fileNamePattern", std::nullopt, def},
        {"fileNamePattern", PlistValue("   "), def},
        {"fileNamePattern", PlistValue(""), def},
        {"fileNamePattern", PlistValue(7), def},
        {"fileNamePattern", PlistValue(" \t{stamp}  x\u00a0\u3000"), "{stamp}  x"},
        {"fileNamePattern", PlistValue("{stamp}\n"), "{stamp}\n"},
        {"fileNamePattern", PlistValue("\n"), "\n"},
        // stamp pattern, then preset, then the default
        {"stampPattern", std::nullopt, "{stamp}-{ss}"},
        {"stampPattern", PlistValue(" {HH} "), "{HH}"},
        {"stampPattern", PlistValue(true), "{stamp}-{ss}"},
        {"saveFormat", std::nullopt, "auto"},
        {"saveFormat", PlistValue("jpeg"), "jpeg"},
        {"saveFormat", PlistValue("heic"), "heic"},
        {"saveFormat", PlistValue("jpg"), "auto"},
        {"saveFormat", PlistValue("PNG"), "auto"},
        {"saveFormat", PlistValue(1), "auto"},
        {"saveEveryGrab", std::nullopt, "false"},
        {"saveEveryGrab", PlistValue(true), "true"},
        {"saveEveryGrab", PlistValue(1), "true"},
        {"saveEveryGrab", PlistValue("nonsense"), "false"},
        {"showThumbnail", std::nullopt, "true"},
        {"showThumbnail", PlistValue(false), "false"},
        {"showThumbnail", PlistValue(0), "true"},
        {"showThumbnail", PlistValue("NO"), "true"},
        {"thumbnailSeconds", std::nullopt, "6"},
        {"thumbnailSeconds", PlistValue(5), "6"},
        {"thumbnailSeconds", PlistValue("3"), "6"},
        {"thumbnailSeconds", PlistValue(0), "0"},
        {"thumbnailSeconds", PlistValue(3), "3"},
        {"thumbnailSeconds", PlistValue(12), "12"},
        {"thumbnailSeconds", PlistValue(12.5), "6"},
        {"thumbnailSeconds", PlistValue(true), "6"},
        {"thumbnailSeconds", PlistValue(-3), "6"},
        {"thumbnailSwipeToClose", std::nullopt, "true"},
        {"thumbnailSwipeToClose", PlistValue(false), "false"},
        {"thumbnailSwipeToClose", PlistValue("false"), "true"},
        {"thumbnailPlacement", std::nullopt, "bottomRight"},
        {"thumbnailPlacement", PlistValue("topCenter"), "topCenter"},
        {"thumbnailPlacement", PlistValue("TopCenter"), "bottomRight"},
        {"thumbnailPlacement", PlistValue(2), "bottomRight"},
        {"quickEditPlacement", std::nullopt, "center"},
        {"quickEditPlacement", PlistValue("atThumbnail"), "atThumbnail"},
        {"quickEditPlacement", PlistValue("center"), "center"},
        {"quickEditPlacement", PlistValue("elsewhere"), "center"},
        {"stampEnabled", std::nullopt, "false"},
        {"stampEnabled", PlistValue(true), "true"},
        {"stampSize", std::nullopt, "medium"},
        {"stampSize", PlistValue("large"), "large"},
        {"stampSize", PlistValue("huge"), "medium"},
        {"stampPadding", std::nullopt, "normal"},
        {"stampPadding", PlistValue("roomy"), "roomy"},
        {"stampPadding", PlistValue(""), "normal"},
        {"stampPosition", std::nullopt, "bottomRight"},
        {"stampPosition", PlistValue("captionAbove"), "captionAbove"},
        {"stampPosition", PlistValue("middle"), "bottomRight"},
        {"stampStyle", std::nullopt, "dark"},
        {"stampStyle", PlistValue("plainWhite"), "plainWhite"},
        {"stampStyle", PlistValue("white"), "dark"},
        {"stampInk", std::nullopt, "auto"},
        {"stampInk", PlistValue("green"), "green"},
        {"stampInk", PlistValue("Green"), "auto"},
        {"lastArea", std::nullopt, "nothing"},
        {"lastArea", PlistValue("{{10, 20.5}, {300, 200}}"), "{{10, 20.5}, {300, 200}}"},
        {"lastArea", PlistValue("{{-1440, -5}, {1, 1}}"), "{{-1440, -5}, {1, 1}}"},
        {"lastArea", PlistValue("{{0, 0}, {0.5, 300}}"), "nothing"},
        {"lastArea", PlistValue("{{0, 0}, {300, 0.99}}"), "nothing"},
        {"lastArea", PlistValue("{{0, 0}, {-300, 200}}"), "nothing"},
        {"lastArea", PlistValue("garbage"), "nothing"},
        {"lastArea", PlistValue("{{1, 2}, {300}}"), "nothing"},
        {"lastArea", PlistValue(5), "nothing"},
    };
    for (const Row& row : rows) {
        // A new store for each row keeps a value from an earlier row from hiding a wrong default
        // in a later one.
        auto d = Defaults::inMemory();
        if (row.stored) d->set(QString::fromLatin1(row.key), *row.stored);
        // The key is printed on failure because many rows share this one check; the compared texts
        // then tell which of its rows it was.
        EXPECT_EQ(readKey(row.key, *d), row.expected) << row.key;
    }
}

TEST(AppSettings, StampPatternFallsBackToThePreset) {
    struct Case {
        std::optional<QString> pattern;
        std::optional<PlistValue> preset;
        QString expected;
    };
    // A pattern that is empty or only blanks counts as not set, so the preset decides, while
    // "{HH}" wins over a valid preset. A preset with an unknown name or of the wrong type does not
    // give an empty text but the same default as having neither key.
    const Case cases[] = {
        {QStringLiteral(""), PlistValue("menubar"), QStringLiteral("{EEE} {MMM} {d} {H}:{mm}")},
        {QStringLiteral("  \t"), PlistValue("iso"), QStringLiteral("{yyyy}-{MM}-{dd}T{HH}:{mm}:{ss}{offset:}")},
        {std::nullopt, PlistValue("korean"), QStringLiteral(u"{M}월 {d}일 ({요일}) {오전오후} {h}:{mm}")},
        {std::nullopt, PlistValue("no-such-preset"), QStringLiteral("{stamp}-{ss}")},
        {std::nullopt, PlistValue(3), QStringLiteral("{stamp}-{ss}")},
        {QStringLiteral("{HH}"), PlistValue("menubar"), QStringLiteral("{HH}")},
    };
    for (const Case& c : cases) {
        auto d = Defaults::inMemory();
        // Pattern and preset are written separately, so a case can leave either key out entirely
        // instead of storing an empty value.
        if (c.pattern) d->set(settings_key::stampPattern, *c.pattern);
        if (c.preset) d->set(settings_key::stampPreset, *c.preset);
        EXPECT_EQ(AppSettings::stampPattern(*d), c.expected);
    }
}

TEST(AppSettings, RectangleNotationRoundTrips) {
    // The fractions .25 and .5 are exact in binary, so the round trip can be compared with plain
    // equality.
    const Rect r(-1440.25, 12, 800, 600.5);
    EXPECT_EQ(AppSettings::rectString(r), QStringLiteral("{{-1440.25, 12}, {800, 600.5}}"));
    EXPECT_EQ(AppSettings::rectFromString(AppSettings::rectString(r)), r);
    // The reader accepts exponents, so 1e2 is 100.
    EXPECT_EQ(AppSettings::rectFromString(QStringLiteral("{{1e2, 2}, {3, 4}}")), Rect(100, 2, 3, 4));
}

TEST(ThumbnailPlacement, OriginInTheVisibleFrame) {
    const Rect frame(0, 40, 1000, 700);  // x 0..1000, y 40..740
    // The odd width is deliberate for the centred cases: (1000 - 301) / 2 = 349.5 lands on a half
    // and shows the rounding.
    const Size card(301, 100);
    struct Case {
        ThumbnailPlacement p;
        Point expected;
        bool top;
    };
    const Case cases[] = {
        {ThumbnailPlacement::TopCenter, {350, 620}, true},  // 349.5 rounds away from zero
        {ThumbnailPlacement::TopLeft, {20, 620}, true},
        {ThumbnailPlacement::TopRight, {679, 620}, true},
        {ThumbnailPlacement::BottomLeft, {20, 60}, false},
        {ThumbnailPlacement::BottomCenter, {350, 60}, false},
        {ThumbnailPlacement::BottomRight, {679, 60}, false},
    };
    // With a margin of 20 the top row has y = 740 - 100 - 20 = 620 and the bottom row 40 + 20 =
    // 60, since y grows upwards. On the right x = 1000 - 301 - 20 = 679. The offsets of the frame
    // count too: without its y of 40 both rows would be wrong.
    for (const Case& c : cases) {
        EXPECT_EQ(origin(c.p, card, frame, 20), c.expected) << rawValue(c.p).toStdString();
        EXPECT_EQ(isTop(c.p), c.top);
    }
    // On a screen left of the origin the half is negative: -1000 + 349.5 = -650.5 must become
    // -651. Adding 0.5 and taking the floor would give -650.
    EXPECT_EQ(origin(ThumbnailPlacement::TopCenter, card, Rect(-1000, 0, 1000, 700), 0).x, -651);  // -650.5
    QStringList raws;
    for (auto p : kAllThumbnailPlacements) raws << rawValue(p);
    // Pins both the spelling and the order. The spelling is what the settings store, so a renamed
    // value would make stored choices fall back to the default.
    EXPECT_EQ(raws.join(','), "topCenter,topLeft,topRight,bottomLeft,bottomCenter,bottomRight");
}

TEST(AppSettings, SaveFolderDirectAndStore) {
    const QString home = QDir::homePath();
    // The folder has to exist, because a path that leads nowhere gets no bookmark, as the last
    // step below shows.
    const QString there = test::freshDir(QStringLiteral("chosen"));
    auto d = Defaults::inMemory();

    // Direct build.
    EXPECT_EQ(AppSettings::saveFolder(*d, Distribution::Direct), home + "/Desktop");
    // An empty path counts as not chosen and gives the Desktop again.
    d->set(settings_key::saveFolder, QString());
    EXPECT_EQ(AppSettings::saveFolder(*d, Distribution::Direct), home + "/Desktop");
    d->set(settings_key::saveFolder, QStringLiteral("/no/such/folder"));
    // The direct build hands the stored path back without checking that it exists.
    EXPECT_EQ(AppSettings::saveFolder(*d, Distribution::Direct), QStringLiteral("/no/such/folder"));

    // Store build ignores the path and follows the bookmark.
    EXPECT_EQ(AppSettings::saveFolder(*d, Distribution::Store), home + "/Pictures");
    // One call stores the path and the bookmark together. Until here the store had a path but no
    // bookmark, which is why the Store reading gave Pictures.
    AppSettings::setSaveFolder(there, *d);
    EXPECT_EQ(d->stringValue(settings_key::saveFolder), there);
    ASSERT_TRUE(d->dataValue(settings_key::saveFolderBookmark));
    EXPECT_EQ(AppSettings::saveFolder(*d, Distribution::Store), there);
    // Besides returning the path, the steps so far must have left the folder among the open
    // scopes.
    EXPECT_TRUE(ScopedFolder::open().contains(there));
    // The bookmark stays in the settings while its folder disappears, so this reaches the case of
    // a bookmark that no longer resolves. The reading falls back to Pictures and not to the stored
    // path.
    QDir(there).removeRecursively();
    EXPECT_EQ(AppSettings::saveFolder(*d, Distribution::Store), home + "/Pictures");

    // A folder that cannot be bookmarked removes the bookmark but keeps the path.
    AppSettings::setSaveFolder(QStringLiteral("/no/such/folder"), *d);
    // The bookmark of the earlier folder must go too; if it stayed, path and bookmark would name
    // different folders.
    EXPECT_FALSE(d->contains(settings_key::saveFolderBookmark));
    EXPECT_EQ(d->stringValue(settings_key::saveFolder), QStringLiteral("/no/such/folder"));
}

TEST(AppSettings, SaveFolderReadsTildeAsHomeAndLeavesOtherRelativePathsAlone) {
    const QString home = QDir::homePath();
    auto d = Defaults::inMemory();
    const std::vector<std::pair<QString, QString>> table = {
        {QStringLiteral("~"), home},
        {QStringLiteral("~/Shots"), home + QStringLiteral("/Shots")},
        {QStringLiteral("~/"), home + QStringLiteral("/")},
        // Not resolved against the working folder: the writer refuses these.
        {QStringLiteral("Shots"), QStringLiteral("Shots")},
        {QStringLiteral("./Shots"), QStringLiteral("./Shots")},
        {QStringLiteral("~other/Shots"), QStringLiteral("~other/Shots")},
    };
    // A tilde is replaced only when it stands alone or is followed by a slash. "~other" stays as
    // it is, and "~/" keeps its closing slash.
    for (const auto& [stored, want] : table) {
        d->set(settings_key::saveFolder, stored);
        EXPECT_EQ(AppSettings::saveFolder(*d, Distribution::Direct), want) << stored.toStdString();
    }
}

TEST(AppSettings, DesktopAndPicturesFollowTheUserDirs) {
    const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    // Stops here when the variable is empty, because the file name built next would otherwise
    // point at the root folder.
    ASSERT_FALSE(config.isEmpty());
    QFile f(config + QStringLiteral("/user-dirs.dirs"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("# written by the test\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\nXDG_PICTURES_DIR=\"$HOME/Bilder\"\n");
    // Closing flushes the buffered text; without it the reads below could find an empty file.
    f.close();
    EXPECT_EQ(AppSettings::desktopFolder(), QDir::homePath() + QStringLiteral("/Schreibtisch"));
    EXPECT_EQ(AppSettings::picturesFolder(), QDir::homePath() + QStringLiteral("/Bilder"));
    auto d = Defaults::inMemory();
    EXPECT_EQ(AppSettings::saveFolder(*d, Distribution::Direct), QDir::homePath() + QStringLiteral("/Schreibtisch"));
    // Removing the file restores the state that the save folder test relies on when it expects
    // Desktop and Pictures under their plain names. It also shows that the folder is looked up
    // again: an answer kept from the first call would still be Schreibtisch.
    f.remove();
    EXPECT_EQ(AppSettings::desktopFolder(), QDir::homePath() + QStringLiteral("/Desktop"));
}

TEST(AppSettings, KeptFoldersNewestFirstAtMostSixteen) {
    PlistArray list;
    PlistDict odd;  // no string path: carried along unchanged
    odd.insert(QStringLiteral("path"), PlistValue(5));
    list.append(odd);
    // With the odd entry already in the list, 17 additions make 18 entries for 16 places. Each
    // addition goes to the front and the cut falls at the back, so the odd entry and /f0 drop out
    // and /f16 to /f1 remain.
    for (int i = 0; i < 17; ++i)
        list = AppSettings::keptFolders(QStringLiteral("/f%1").arg(i), QByteArray("b"), list, 16);
    ASSERT_EQ(list.size(), 16);
    EXPECT_EQ(list.first().dict()->value("path").toString(), QStringLiteral("/f16"));
    EXPECT_EQ(list.last().dict()->value("path").toString(), QStringLiteral("/f1"));  // /f0 and odd pushed out

    // The path is already in the full list. It has to move to the front with its new bookmark, and
    // because its old entry is removed, no other folder is pushed out.
    list = AppSettings::keptFolders(QStringLiteral("/f5"), QByteArray("new"), list, 16);
    ASSERT_EQ(list.size(), 16);
    EXPECT_EQ(list.first().dict()->value("path").toString(), QStringLiteral("/f5"));
    EXPECT_EQ(list.first().dict()->value("bookmark").toData(), QByteArray("new"));
    // Size and first entry alone would not reveal an old /f5 left further down at the cost of the
    // last folder, so the matches are counted.
    int fives = 0;
    for (const auto& e : list) fives += e.dict()->value("path").toString() == QStringLiteral("/f5");
    EXPECT_EQ(fives, 1);

    // With room to spare, an entry whose path is not a string survives an addition unchanged and
    // moves behind the new one.
    PlistArray small{PlistValue(odd)};
    small = AppSettings::keptFolders(QStringLiteral("/a"), QByteArray("b"), small, 16);
    ASSERT_EQ(small.size(), 2);
    EXPECT_EQ(small.at(1), PlistValue(odd));
}

TEST(AppSettings, SavingTheSameFolderTwiceKeepsOneEntry) {
    auto d = Defaults::inMemory();
    const QString a = test::freshDir(QStringLiteral("keepA"));
    const QString b = test::freshDir(QStringLiteral("keepB"));
    AppSettings::setSaveFolder(a, *d);
    AppSettings::setSaveFolder(b, *d);
    // Choosing the first folder again must reorder the list and not lengthen it: a, b, a ends as
    // a, b.
    AppSettings::setSaveFolder(a, *d);
    const auto kept = d->value(settings_key::keptSaveFolders);
    ASSERT_TRUE(kept && kept->array());
    ASSERT_EQ(kept->array()->size(), 2);
    EXPECT_EQ(kept->array()->at(0).dict()->value("path").toString(), a);
    EXPECT_EQ(kept->array()->at(1).dict()->value("path").toString(), b);
}

TEST(AppSettings, OpenKeptFolderScopes) {
    auto d = Defaults::inMemory();
    const QString a = test::freshDir(QStringLiteral("scopeA"));
    const QString b = test::freshDir(QStringLiteral("scopeB"));
    const QString gone = test::freshDir(QStringLiteral("scopeGone"));
    // The last folder saved comes first, so the list reads a, b, gone. That puts b in second
    // place, which makes its later move to the front visible.
    AppSettings::setSaveFolder(gone, *d);
    AppSettings::setSaveFolder(b, *d);
    AppSettings::setSaveFolder(a, *d);
    // Deleted only after it was saved, so its entry does hold a bookmark, but one that no longer
    // leads to a folder.
    QDir(gone).removeRecursively();
    // An entry without a bookmark is skipped, not counted.
    const auto stored = d->value(settings_key::keptSaveFolders);
    ASSERT_TRUE(stored && stored->array());
    PlistArray withOdd = *stored->array();
    PlistDict noBookmark;
    noBookmark.insert(QStringLiteral("path"), QStringLiteral("/tmp"));
    withOdd.append(noBookmark);
    d->set(settings_key::keptSaveFolders, withOdd);

    // The direct build opens no scopes, even with usable bookmarks in the list.
    EXPECT_EQ(AppSettings::openKeptFolderScopes(*d, Distribution::Direct), 0);
    // Four entries are stored and two count: a and b. The deleted folder and the entry without a
    // bookmark add nothing, and neither ends the pass early.
    EXPECT_EQ(AppSettings::openKeptFolderScopes(*d, Distribution::Store), 2);

    // A stale bookmark is refreshed and its folder moves to the front.
    auto staleResolver = [&](const QByteArray& bm) -> std::optional<ResolvedFolder> {
        // Wraps the real resolver and marks only b as stale, so the refresh can be tested without
        // having to make a bookmark go stale on disk.
        auto r = ScopedFolder::resolve(bm);
        if (r && r->path == b) r->stale = true;
        return r;
    };
    // The result is 2 again although both folders were opened a moment ago, so the number counts
    // folders that resolve, not those newly opened.
    EXPECT_EQ(AppSettings::openKeptFolderScopes(*d, Distribution::Store, staleResolver), 2);
    EXPECT_EQ(d->value(settings_key::keptSaveFolders)->array()->at(0).dict()->value("path").toString(), b);

    // Anything but an array of dictionaries counts as an empty list.
    d->set(settings_key::keptSaveFolders, PlistArray{PlistValue("x")});
    // The stored value is an array, but its element is a text and not a dictionary, so nothing is
    // opened.
    EXPECT_EQ(AppSettings::openKeptFolderScopes(*d, Distribution::Store), 0);
}

TEST(Distribution, StoreOnlyWithANonEmptySandboxMarker) {
    auto envOf = [](QMap<QString, QString> vars) {
        // The map is captured by value because the returned function outlives the call. A name
        // that is not in the map reads as an empty string, so to the detection an unset variable
        // and an empty one look the same.
        return [vars](const char* name) { return vars.value(QString::fromLatin1(name)); };
    };
    EXPECT_EQ(detectDistribution(envOf({})), Distribution::Direct);
    EXPECT_EQ(detectDistribution(envOf({{"APP_SANDBOX_CONTAINER_ID", ""}})), Distribution::Direct);
    EXPECT_EQ(detectDistribution(envOf({{"APP_SANDBOX_CONTAINER_ID", "x"}})), Distribution::Store);
    EXPECT_EQ(detectDistribution(envOf({{"FLATPAK_ID", "com.brassfinches.Tarnwick"}})), Distribution::Store);
    EXPECT_EQ(distributionFromRaw("store"), Distribution::Store);
    // Raw values are compared with their case, and an unknown one gives nothing instead of a
    // default build.
    EXPECT_EQ(distributionFromRaw("Store"), std::nullopt);
    EXPECT_EQ(rawValue(Distribution::Direct), "direct");
    EXPECT_EQ(currentDistribution(), currentDistribution());
}

TEST(Enumerations, RawValuesTitlesAndHistoryKinds) {
    QStringList methods;
    for (auto m : kAllCaptureMethods) {
        methods << rawValue(m);
        // The round trip catches a method whose text is written one way and read another.
        EXPECT_EQ(captureMethodFromRaw(rawValue(m)), m);
    }
    EXPECT_EQ(methods.join(','), "area,screen,window,scroll,text,pin,recording,gif,edited");
    EXPECT_EQ(captureMethodFromRaw("Area"), std::nullopt);
    // Several kinds may lead to one method, as pin_image and pin_text do, so a kind cannot always
    // be recovered from its method. An unknown kind gives Area instead of failing; "Image" ends
    // there because its capital does not match, as does the empty text.
    const QMap<QString, CaptureMethod> kinds{
        {"image", CaptureMethod::Area},   {"ocr", CaptureMethod::Text},     {"pin_image", CaptureMethod::Pin},
        {"pin_text", CaptureMethod::Pin}, {"stitch", CaptureMethod::Scroll}, {"gif", CaptureMethod::Gif},
        {"recording", CaptureMethod::Recording}, {"window", CaptureMethod::Window}, {"Image", CaptureMethod::Area},
        {"", CaptureMethod::Area}};
    for (auto it = kinds.begin(); it != kinds.end(); ++it)
        EXPECT_EQ(captureMethodFromHistoryKind(it.key()), it.value()) << it.key().toStdString();
    // The history text differs from the raw value: Scroll is "scroll" in the settings sense but
    // "stitch" in history. Edited has no kind, so callers must handle an empty result.
    EXPECT_EQ(historyKind(CaptureMethod::Scroll), QStringLiteral("stitch"));
    EXPECT_EQ(historyKind(CaptureMethod::Edited), std::nullopt);

    QStringList formats;
    // Joining raw value and title checks spelling, pairing and order in one comparison.
    for (auto f : kAllSaveFormats) formats << rawValue(f) + '=' + title(f);
    EXPECT_EQ(formats.join(','), "png=PNG,jpeg=JPEG,heic=HEIC,auto=Auto (PNG or JPEG)");
    EXPECT_EQ(saveFormatFromRaw("jpg"), std::nullopt);

    QStringList inks;
    for (auto i : kAllStampInks) inks << title(i);
    EXPECT_EQ(inks.join(','), "Match Style,Red,Orange,Yellow,Green,Blue");
    QStringList positions;
    for (auto p : kAllStampPositions) {
        positions << rawValue(p);
        EXPECT_EQ(stampPositionFromRaw(rawValue(p)), p);
    }
    // The joined text also pins the number of positions: adding one to the list means extending
    // this text.
    EXPECT_EQ(positions.join(','), "bottomRight,bottomLeft,topRight,topLeft,bottomCenter,topCenter,middleLeft,"
                                   "middleRight,captionBelow,captionAbove");
    EXPECT_EQ(title(StampPosition::CaptionBelow), "Caption Strip Below");
    EXPECT_EQ(title(StampStyle::PlainBlack), "Black, No Ground");
    EXPECT_EQ(stampStyleFromRaw("plainblack"), std::nullopt);
    EXPECT_EQ(stampSizeFromRaw("small"), StampSize::Small);
    EXPECT_EQ(stampPaddingFromRaw("roomy"), StampPadding::Roomy);

    StampSpec a{QStringLiteral("x")}, b{QStringLiteral("x")};
    EXPECT_EQ(a, b);
    // The ink takes part in the comparison, so two specs with the same pattern but different inks
    // are not equal.
    b.ink = StampInk::Red;
    EXPECT_NE(a, b);
    // A scale of 0.5 is not used as it stands: the effective scale is 1.
    a.scale = 0.5;
    EXPECT_EQ(a.effectiveScale(), 1);
}
