/*
 * Tests how file names are built from a pattern and the facts of a capture. Many tests share a
 * context fixed at one moment in Seoul and change a field of it where a case needs that. Its date,
 * zone, size and application name feed the tokens, render fills a pattern with them, and fileStem
 * cleans and shortens the result. The last test creates real files to show that hostile names stay
 * usable.
 */
#include "core/naming.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace tw;

namespace {

QTimeZone zone(const char* id) { return QTimeZone(QByteArray(id)); }

// Tuesday 6 October 2026, 12:20:07 in Seoul.
NamingContext seoulNoon(std::optional<QString> app = std::nullopt) {
    const QTimeZone seoul = zone("Asia/Seoul");
    NamingContext ctx;
    ctx.date = QDateTime(QDate(2026, 10, 6), QTime(12, 20, 7), seoul);
    ctx.method = CaptureMethod::Area;
    ctx.appName = std::move(app);
    // The fractions are dropped, not rounded: 1280.9 by 720.2 is expected as 1280x720.
    ctx.pixelSize = Size(1280.9, 720.2);
    ctx.timeZone = seoul;
    return ctx;
}

} // namespace

TEST(Naming, EveryTokenAtAFixedDateAndZone) {
    const NamingContext ctx = seoulNoon(QStringLiteral("Safari"));
    // The stamp counts its hour from 0 to 11 like KK, so 12:20 after noon reads pm0020, while h
    // and hh show 12.
    const std::vector<std::pair<QString, QString>> table = {
        {"stamp", "20261006火pm0020kst"}, {"method", "area"}, {"app", "Safari"}, {"size", "1280x720"},
        {"yyyy", "2026"}, {"MM", "10"}, {"M", "10"}, {"dd", "06"}, {"d", "6"}, {"HH", "12"}, {"H", "12"},
        {"h", "12"}, {"hh", "12"}, {"KK", "00"}, {"mm", "20"}, {"ss", "07"}, {"ampm", "pm"}, {"AMPM", "PM"},
        {"오전오후", "오후"}, {"EEE", "Tue"}, {"EEEE", "Tuesday"}, {"요일", "화"}, {"曜", "火"},
        {"MMM", "Oct"}, {"MMMM", "October"}, {"tz", "kst"}, {"TZ", "KST"}, {"offset", "+0900"},
        {"offset:", "+09:00"}, {"code", "mqlv"},
    };
    for (const auto& [token, expected] : table)
        EXPECT_EQ(Naming::value(token, ctx), expected) << token.toStdString();
    // Near misses in case or spacing are no tokens and give nothing, whereas a known token without
    // data, tested next, gives an empty string. The difference shows in render: an unknown name
    // stays in the text with its braces, an empty value vanishes.
    for (const char* notToken : {"YYYY", "Ss", "", "stamp ", "Stamp"})
        EXPECT_EQ(Naming::value(QString::fromUtf8(notToken), ctx), std::nullopt) << notToken;

    NamingContext bare = ctx;
    bare.appName.reset();
    bare.pixelSize.reset();
    EXPECT_EQ(Naming::value("app", bare), QString());
    EXPECT_EQ(Naming::value("size", bare), QString());
    bare.pixelSize = Size(-0.5, 1e300);
    EXPECT_EQ(Naming::value("size", bare)->split('x').size(), 2);
    // The name of another program's window is cleaned wherever it lands.
    bare.appName = QStringLiteral("Evil/..\n\x1b[2J:App\u202e");
    // The slash, the colon and the newline with its escape character each turn into one space, and
    // the trailing direction mark disappears.
    EXPECT_EQ(Naming::render("[{app}]", bare), "[Evil .. [2J App]");
}

TEST(Naming, MorningAndMidnightHours) {
    NamingContext ctx = seoulNoon();
    ctx.date = QDateTime(QDate(2026, 10, 6), QTime(0, 5, 0), ctx.timeZone);
    EXPECT_EQ(Naming::ownerStamp(ctx.date, ctx.timeZone), QStringLiteral("20261006火am0005kst"));
    EXPECT_EQ(Naming::render("{h} {hh} {KK} {H} {ampm} {AMPM} {오전오후}", ctx), QStringLiteral("12 12 00 0 am AM 오전"));
    ctx.date = QDateTime(QDate(2026, 10, 11), QTime(23, 59, 59), ctx.timeZone);
    EXPECT_EQ(Naming::render("{h} {KK} {EEE} {曜} {code}", ctx), QStringLiteral("11 11 Sun 日 ypbf"));
}

TEST(Naming, StampPresetTitlesAreTheirOwnRendering) {
    const NamingContext ctx = seoulNoon();
    for (const auto& preset : Naming::stampPresets())
        EXPECT_EQ(Naming::render(preset.pattern, ctx), preset.title) << preset.id.toStdString();
    QStringList ids;
    for (const auto& p : Naming::fileNamePresets()) ids << p.id;
    EXPECT_EQ(ids.join(','), "tarnwick,stamp-first,iso,macos,pikora,korean");
    EXPECT_EQ(Naming::fileNamePresets().first().pattern, "tarnwick {stamp}-{ss} {method} {app}");
    const QString catalog = Naming::tokenCatalog();
    EXPECT_TRUE(catalog.startsWith(QStringLiteral("{stamp}  20261006火pm0020kst\n{method}  area,")));
    EXPECT_TRUE(catalog.endsWith("{code}  four letters from the time of day"));
    EXPECT_EQ(catalog.count('\n'), 10);
}

TEST(Naming, RenderKeepsWhatIsNoToken) {
    const NamingContext ctx = seoulNoon();
    // A name runs from an opening brace to the next closing one, and inner braces do not restart
    // it. In {a{ss} the name is a{ss, which is unknown, so the whole text stays; {{ss}} stays for
    // the same reason. A brace without its partner is plain text.
    const std::vector<std::pair<QString, QString>> cases = {
        {"", ""},
        {"{foo}", "{foo}"},
        {"{}", "{}"},
        {"a}b", "a}b"},
        {"{", "{"},
        {"x{ss", "x{ss"},
        {"{a{ss}", "{a{ss}"},
        {"{YYYY}-{Ss}", "{YYYY}-{Ss}"},
        {"{{ss}}", "{{ss}}"},
        {"{ss}{ss}", "0707"},
        {"[{HH}:{mm}]", "[12:20]"},
    };
    for (const auto& [tmpl, expected] : cases) EXPECT_EQ(Naming::render(tmpl, ctx), expected) << tmpl.toStdString();
}

TEST(Naming, ZonesAndOffsets) {
    const QDateTime summer(QDate(2026, 7, 1), QTime(12, 0), QTimeZone::utc());
    const QDateTime winter(QDate(2026, 1, 15), QTime(12, 0), QTimeZone::utc());
    EXPECT_EQ(Naming::zoneAbbreviation(zone("America/New_York"), summer), "EDT");
    EXPECT_EQ(Naming::zoneAbbreviation(zone("America/New_York"), winter), "EST");
    EXPECT_EQ(Naming::zoneAbbreviation(zone("Europe/London"), summer), "BST");
    EXPECT_EQ(Naming::zoneAbbreviation(zone("Europe/London"), winter), "GMT");
    EXPECT_EQ(Naming::zoneAbbreviation(zone("Asia/Taipei"), winter), "CST");
    EXPECT_EQ(Naming::zoneAbbreviation(QTimeZone::utc(), winter), "UTC");
    // Other zones keep only the letters and digits of the short name.
    const QString kolkata = Naming::zoneAbbreviation(zone("Asia/Kolkata"), winter);
    EXPECT_FALSE(kolkata.isEmpty());
    EXPECT_TRUE(QRegularExpression("^[A-Za-z0-9]+$").match(kolkata).hasMatch()) << kolkata.toStdString();

    // The sign belongs to the whole offset: -12600 seconds is 3 hours and 30 minutes with one
    // minus in front.
    EXPECT_EQ(Naming::offset(zone("America/St_Johns"), winter, false), "-0330");
    EXPECT_EQ(Naming::offset(zone("America/St_Johns"), winter, true), "-03:30");
    EXPECT_EQ(Naming::offset(QTimeZone::utc(), winter, false), "+0000");
    EXPECT_EQ(Naming::offset(zone("Asia/Kathmandu"), winter, true), "+05:45");

    // The context's zone decides, not the one inside the date: 12:00 UTC in July is 08 in New
    // York, which is four hours behind in summer.
    NamingContext ny = seoulNoon();
    ny.timeZone = zone("America/New_York");
    ny.date = summer;
    EXPECT_EQ(Naming::render("{tz} {TZ} {HH}", ny), "edt EDT 08");
}

TEST(Naming, TimeCode) {
    // The codes are the seconds of the day times five in base 26, with a for 0. For 12:20:07,
    // 44407 * 5 = 222035 = 12 * 17576 + 16 * 676 + 11 * 26 + 21, which is m, q, l, v. Negative
    // input is held at aaaa and too large input at zzzz; INT64_MAX would overflow if it were
    // multiplied before being limited.
    const std::vector<std::pair<int64_t, QString>> cases = {
        {0, "aaaa"}, {1, "aaaf"}, {12 * 3600 + 20 * 60 + 7, "mqlv"}, {86399, "ypbf"}, {-5, "aaaa"},
        {100000, "zzzz"}, {INT64_MAX, "zzzz"},
    };
    for (const auto& [s, code] : cases) EXPECT_EQ(Naming::timeCode(s), code) << s;
}

TEST(Naming, SafeFileComponent) {
    // Forbidden characters and ordinary white space become a space and runs shrink to one, so the
    // colon and space in Foo/Bar: Baz leave a single gap. The no-break space is kept, and so are
    // dots, which fileStem handles. The length 3 is given because a plain C string would end at
    // the zero byte.
    const std::vector<std::pair<QString, QString>> cases = {
        {"Foo/Bar: Baz", "Foo Bar Baz"},
        {"  a \t b\n\r c  ", "a b c"},
        {QString::fromUtf8("a\0b", 3), "a b"},
        {"back\\slash", "back slash"},
        {"no\u00a0break", "no\u00a0break"},
        {"rtl\u202etxt", "rtl txt"},
        {"..", ".."},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(Naming::safeFileComponent(in), out) << in.toStdString();
}

TEST(Naming, FileStems) {
    const NamingContext noApp = seoulNoon();
    struct Case {
        QString pattern;
        std::optional<QString> app;
        QString stem;
    };
    const QString fallback = QStringLiteral("tarnwick 20261006火pm0020kst");
    // An empty application name takes the separators before it along, so {stamp}-{app} loses its
    // dash, but a dash that ends the pattern itself stays. Leading dots and spaces go, which turns
    // ../../etc/passwd into etc passwd, and a pattern with nothing left uses the fallback.
    const std::vector<Case> cases = {
        {"tarnwick {stamp}-{ss} {method} {app}", std::nullopt, "tarnwick 20261006火pm0020kst-07 area"},
        {"tarnwick {stamp}-{ss} {method} {app}", "Foo/Bar: Baz", "tarnwick 20261006火pm0020kst-07 area Foo Bar Baz"},
        {"{stamp}-", std::nullopt, "20261006火pm0020kst-"},
        {"{stamp}-{app}", std::nullopt, "20261006火pm0020kst"},
        {"{stamp}--  - {app}", std::nullopt, "20261006火pm0020kst"},
        {"../", std::nullopt, fallback},
        {"..", std::nullopt, fallback},
        {"", std::nullopt, fallback},
        {"{app}", "/", fallback},
        {"{app}", "..", fallback},
        {"{app}", "../../etc/passwd", "etc passwd"},
        {"../../escape", std::nullopt, "escape"},
        {".hidden {app}", std::nullopt, "hidden"},
        {". x", std::nullopt, "x"},
        {". . .", std::nullopt, fallback},
        {"{YYYY}", std::nullopt, "{YYYY}"},
    };
    for (const Case& c : cases) {
        NamingContext ctx = noApp;
        ctx.appName = c.app;
        EXPECT_EQ(Naming::fileStem(c.pattern, ctx), c.stem) << c.pattern.toStdString();
    }
}

TEST(Naming, LongStemsAreCutByCharactersThenBytes) {
    const NamingContext ctx = seoulNoon();
    // 250 ASCII characters: cut to 200.
    EXPECT_EQ(Naming::fileStem(QString(250, 'a'), ctx), QString(200, 'a'));
    // Korean: 3 bytes each, so the byte limit (246) cuts at 82 characters.
    const QString korean = QString(250, QChar(0xD55C));
    EXPECT_EQ(Naming::fileStem(korean, ctx), QString(82, QChar(0xD55C)));
    // An emoji counts as one character and is never split.
    QString emoji;
    for (int i = 0; i < 100; ++i) emoji += QStringLiteral("😀");
    const QString stem = Naming::fileStem(emoji, ctx);
    // An emoji has 4 bytes in UTF-8, so 61 of them, 244 bytes, fit into 246; in UTF-16 each takes
    // two units.
    EXPECT_EQ(stem.toUtf8().size(), 244);
    EXPECT_EQ(stem.size(), 61 * 2);
    // A flag is two code points but one character.
    QString flags;
    for (int i = 0; i < 40; ++i) flags += QStringLiteral("🇰🇷");
    EXPECT_EQ(Naming::fileStem(flags, ctx).toUtf8().size(), 240);  // 30 flags of 8 bytes
    // One character longer than the limit (a base with hundreds of marks) is cut between code points.
    QString zalgo(QStringLiteral("a"));
    // One base letter with 300 marks of 2 bytes is a single character of 601 bytes. Cutting by
    // whole characters alone would leave nothing.
    for (int i = 0; i < 300; ++i) zalgo += QChar(0x0301);
    const QString cut = Naming::fileStem(zalgo, ctx);
    EXPECT_FALSE(cut.isEmpty());
    EXPECT_LE(cut.toUtf8().size(), Naming::kMaxStemBytes);
}

// Hostile application names and patterns never leave the folder and always
// leave room for " NNN" and the longest extension within 255 bytes.
TEST(Naming, StemsAreAlwaysOneCreatableFileInTheFolder) {
    const QString dir = test::freshDir(QStringLiteral("stems"));
    QString longKorean;
    for (int i = 0; i < 120; ++i) longKorean += QStringLiteral("스크린샷");
    const std::vector<QString> hostile = {
        "/", "..", "../..", "./.", "a/../../b", QString::fromUtf8("\0", 1), "\n\t\r", "\x7f\x1b[31m",
        "😀/😀", "👨‍👩‍👧", longKorean, QString(400, '.'), QString(300, '/'), "-", "--", " - ", "con:",
        QString(300, QChar(0x0301)),
    };
    // Numbers the files and counts them. The 18 names with three patterns make 54 files, so the
    // numbers run from 100 to 153 and keep three digits.
    int n = 0;
    for (const QString& name : hostile) {
        // The name also serves as a pattern, so hostile text reaches fileStem directly and not
        // just through the {app} value.
        for (const QString& pattern : {QStringLiteral("{app}"), QStringLiteral("x {app}"), name}) {
            NamingContext ctx = seoulNoon(name);
            const QString stem = Naming::fileStem(pattern, ctx);
            ASSERT_FALSE(stem.isEmpty());
            EXPECT_FALSE(stem.contains('/'));
            EXPECT_FALSE(stem.startsWith('.'));
            EXPECT_FALSE(stem.startsWith(' ')) << pattern.toStdString();
            for (char32_t c : stem.toUcs4()) {
                EXPECT_GE(c, 0x20u);
                EXPECT_NE(c, 0x7fu);
            }
            // The suffix takes 9 bytes: a space, three digits and .heic. With a stem of at most
            // 246 bytes that makes 255, the longest file name that common Linux file systems
            // allow.
            const QString file = stem + QStringLiteral(" %1.heic").arg(100 + n++);
            ASSERT_LE(file.toUtf8().size(), 255);
            const QByteArray path = QFile::encodeName(dir + '/' + file);
            const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
            ASSERT_GE(fd, 0) << path.constData();
            ::close(fd);
        }
    }
    // Hidden files are not listed, so the count would also fall short if a name began with a dot
    // or landed in another folder.
    EXPECT_EQ(QDir(dir).entryList(QDir::Files).size(), n);
}
