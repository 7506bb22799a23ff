// The settings import from the other programs' preference files, made here
// in both property-list formats: the plan each file gives (every line's
// texts, status and writes), the summary a user reads, applying a plan and
// undoing it to the very same settings, and the import row's note.
#include "app/hotkey_center.h"
#include "app/settings_hotkeys_bridge.h"
#include "editor/model/backdrop.h"
#include "settings/prefs_import.h"
#include "support/test_env.h"
#include "system/defaults.h"
#include "system/plist.h"
#include "system/prefs.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTimeZone>
#include <gtest/gtest.h>

using namespace tw;
using Status = PrefsImportLine::Status;

namespace {

const QString kPikora = QStringLiteral("cc.qvaren.pikora");

// Builds the JSON text in which the other program stores one shortcut: a key code and a modifier
// mask. The expected lines below show how the pairs read here: 21 with 768 is Ctrl+Shift+4, 18
// with 768 is Ctrl+Shift+1, 23 with 2304 is Ctrl+Alt+5.
QString keyJSON(int code, int mods) {
    return QStringLiteral("{\"carbonKeyCode\":%1,\"carbonModifiers\":%2}").arg(code).arg(mods);
}

// Replaces the whole file, so a second call within a test drops the keys that the first one wrote.
// A failed ASSERT returns from this helper only: the test is marked as failed but runs on.
void writeDomain(const QString& path, const PlistDict& values, PlistFormat format) {
    // QFile does not create missing parent folders, so the folder has to exist before the file is
    // opened.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(writePlist(PlistValue(values), format));
}

// Copies each key with its value, so that two states compare with one ==, and a key that was
// added, removed or changed makes them differ. The dereference relies on each name having just
// come from keys() of the same store.
std::map<QString, PlistValue> snapshot(const Defaults& d) {
    std::map<QString, PlistValue> out;
    for (const QString& k : d.keys()) out.emplace(k, *d.value(k));
    return out;
}

// Runs each TEST_P once per property-list format; GetParam() is the format the files are written
// in. Each run starts with empty settings in memory and a fresh folder as the root under which the
// preference files are looked up.
class PrefsImportTest : public ::testing::TestWithParam<PlistFormat> {
protected:
    // plans() uses all three of these members, so they have to be set before a test asks for a
    // plan.
    void SetUp() override {
        current = Defaults::inMemory();
        root = test::freshDir(QStringLiteral("root"));
        keys = std::make_unique<SettingsHotkeysBridge>(HotkeyCenter::shared(), nullptr);
    }
    // Pikora's own file, in the format of this run.
    void pikora(const PlistDict& values) { writeDomain(*prefs::Domains(root).path(kPikora), values, GetParam()); }
    // Makes the plans anew on each call from the files and from the current settings, so a test
    // can change either one and ask again. The list holds one plan per source in a fixed order:
    // index 0 and index 1 are the ones used here.
    QList<PrefsImportPlan> plans() { return PrefsImporter::plans(*current, prefs::Domains(root), *keys); }
    PrefsImportPlan pikoraPlan() { return plans().at(0); }
    // Finds a line by the setting name shown to the user and gives null if the plan has none, so
    // callers assert on the result before using it. The pointer goes into plan.lines and stays
    // valid only while that plan lives and its list is left alone.
    static const PrefsImportLine* line(const PrefsImportPlan& plan, const QString& setting) {
        for (const PrefsImportLine& l : plan.lines)
            if (l.setting == setting) return &l;
        return nullptr;
    }
    // A line points into its plan: a plan made on the spot is gone at the semicolon.
    static const PrefsImportLine* line(PrefsImportPlan&&, const QString&) = delete;

    // Our own settings: a plan is compared with them, and the tests apply to them and undo in
    // them.
    std::shared_ptr<Defaults> current;
    QString root;
    std::unique_ptr<SettingsHotkeysBridge> keys;
};

// A line as the table below writes it.
struct Want {
    // The setting's shown name, then what it is now and what the import would make of it, both as
    // display text.
    QString setting, from, to;
    Status status;
    QString reason;
    // The exact keys and values that applying the line would store; empty for lines that are the
    // same or skipped.
    QMap<QString, PrefsImportValue> writes;
};

// Compares a plan with the table line by line, so the order of the lines counts as well as their
// content.
void expectLines(const PrefsImportPlan& plan, const QList<Want>& want) {
    // The loop indexes plan.lines by the table's positions, so the sizes must agree first. On a
    // mismatch the plan's summary is printed to show which lines came out.
    ASSERT_EQ(plan.lines.size(), want.size()) << plan.summary().toStdString();
    for (qsizetype i = 0; i < want.size(); ++i) {
        const PrefsImportLine& l = plan.lines[i];
        const Want& w = want[i];
        SCOPED_TRACE(w.setting.toStdString());
        EXPECT_EQ(l.setting, w.setting);
        EXPECT_EQ(l.from, w.from);
        EXPECT_EQ(l.to, w.to);
        EXPECT_EQ(l.status, w.status);
        EXPECT_EQ(l.reason, w.reason);
        EXPECT_TRUE(l.writes == w.writes) << "writes differ";
    }
}

// The settings key that holds the Copy Area shortcut, stored as "code:modifiers", for example
// "21:768".
const QString kCopyArea = QStringLiteral("shortcut.1");

} // namespace

// Six of the seven keys give a line and the unknown one gives none. Two kinds of clash are
// covered: a key that an earlier line of the same plan already takes, and a key that another
// action holds here by default with nothing stored for it.
TEST_P(PrefsImportTest, ShortcutLinesChangeStayOrSayWhyNot) {
    pikora({
        {QStringLiteral("KeyboardShortcuts_area"), keyJSON(21, 768)},        // a new key
        {QStringLiteral("KeyboardShortcuts_fullscreen"), keyJSON(18, 768)},  // our default already
        {QStringLiteral("KeyboardShortcuts_window"), PlistValue(false)},      // off, nothing backed up
        {QStringLiteral("KeyboardShortcuts_ocr"), keyJSON(21, 768)},          // the same key again
        {QStringLiteral("KeyboardShortcuts_repeat"), keyJSON(23, 2304)},      // Pin Area's default
        {QStringLiteral("KeyboardShortcuts_scrolling"), QStringLiteral("{not json")},
        {QStringLiteral("KeyboardShortcuts_somethingElse"), keyJSON(1, 256)},
    });
    const PrefsImportPlan plan = pikoraPlan();
    EXPECT_TRUE(plan.found);
    // Area and text recognition both ask for 21 with 768. Copy Area comes first and gets it, so
    // Copy Text is skipped with Copy Area named as the reason. The value that is not valid JSON is
    // reported just like a shortcut switched off.
    expectLines(plan, {
        {"Copy Area", "Ctrl+Shift+2", "Ctrl+Shift+4", Status::change, {}, {{kCopyArea, QStringLiteral("21:768")}}},
        {"Copy Screen", "Ctrl+Shift+1", "Ctrl+Shift+1", Status::same, {}, {}},
        {"Copy Window", "Ctrl+Alt+3", "", Status::skipped, "it is off in Pikora", {}},
        {"Copy Text", "Ctrl+Shift+L", "Ctrl+Shift+4", Status::skipped, "Ctrl+Shift+4 is already Copy Area", {}},
        {"Repeat Last Area", "Ctrl+Alt+R", "Ctrl+Alt+5", Status::skipped, "Ctrl+Alt+5 is Pin Area's key here", {}},
        {"Scroll Capture", "Ctrl+Alt+6", "", Status::skipped, "it is off in Pikora", {}},
    });

    // Pin Area switched off holds no key: the line stays a change.
    current->set(QStringLiteral("shortcut.4"), QStringLiteral("off"));
    // Held in a variable because line() returns a pointer into the plan and does not accept a
    // temporary.
    const PrefsImportPlan again = pikoraPlan();
    const PrefsImportLine* repeat = line(again, QStringLiteral("Repeat Last Area"));
    ASSERT_TRUE(repeat);
    EXPECT_EQ(repeat->status, Status::change);
    // The extra parentheses keep the commas inside the braces from being read as separators
    // between macro arguments.
    EXPECT_TRUE(repeat->writes == (QMap<QString, PrefsImportValue>{{QStringLiteral("shortcut.7"), QStringLiteral("23:2304")}}));
}

// The source file says false for the shortcut, while our own settings hold a backup of the key it
// had. The backup then supplies the key, and the line is a change to Ctrl+Shift+4 instead of being
// skipped.
TEST_P(PrefsImportTest, AKeySwitchedOffByTheTakeoverComesFromTheBackup) {
    pikora({{QStringLiteral("KeyboardShortcuts_area"), PlistValue(false)}});
    // The backup sits in our settings, not in the source file, and uses the source's own key names
    // with the same JSON values.
    current->set(QStringLiteral("pikoraTakeover.backup"),
                 PlistDict{{QStringLiteral("KeyboardShortcuts_area"), keyJSON(21, 768)}});
    const PrefsImportPlan plan = pikoraPlan();
    const PrefsImportLine* area = line(plan, QStringLiteral("Copy Area"));
    ASSERT_TRUE(area);
    EXPECT_EQ(area->status, Status::change);
    EXPECT_EQ(area->to, QStringLiteral("Ctrl+Shift+4"));

    // The file still says false; only the backup is gone, so the second plan has no key to bring
    // over.
    current->remove(QStringLiteral("pikoraTakeover.backup"));
    area = nullptr;
    const PrefsImportPlan without = pikoraPlan();
    area = line(without, QStringLiteral("Copy Area"));
    ASSERT_TRUE(area);
    EXPECT_EQ(area->status, Status::skipped);
    EXPECT_EQ(area->reason, QStringLiteral("it is off in Pikora"));
}

// Shows how values are matched and merged. The first file's seven keys give five lines: the shadow
// style and its colour join into one Window look line with two writes, and afterGrabShow gives no
// line.
TEST_P(PrefsImportTest, FolderFormatLookAndColourLines) {
    const QString there = test::freshDir(QStringLiteral("Shots"));
    // Lies under the home folder, so the line shows it shortened as ~/Pictures/Gone. The test
    // relies on no such folder being there.
    const QString missing = QDir::homePath() + QStringLiteral("/Pictures/Gone");
    pikora({
        {QStringLiteral("defaultFolder"), missing},
        {QStringLiteral("saveFormat"), QStringLiteral("PNG")},
        {QStringLiteral("afterGrabSave"), PlistValue(1)},
        {QStringLiteral("windowShadow"), QStringLiteral("Solid Color")},
        {QStringLiteral("windowSolidColor"), QStringLiteral("#1a2b3c")},
        {QStringLiteral("colorFormat"), QStringLiteral("RGBA")},
        {QStringLiteral("afterGrabShow"), PlistValue(true)},
    });
    // The source says "PNG" and ours says "png". The line is expected to be the same, so the
    // letter case makes no difference.
    current->set(QStringLiteral("saveFormat"), QStringLiteral("png"));
    // The temporary plan is fine here: it lives until the call returns, and expectLines keeps no
    // pointer into it. Conversions to note: the number 1 turns Save every grab on and is written
    // as true, and "RGBA" becomes our "rgb".
    expectLines(pikoraPlan(), {
        {"Save folder", "Desktop", "~/Pictures/Gone", Status::skipped, "~/Pictures/Gone is not on this computer", {}},
        {"Format", "PNG", "PNG", Status::same, {}, {}},
        {"Save every grab", "Off", "On", Status::change, {}, {{QStringLiteral("saveEveryGrab"), true}}},
        {"Window look", "No Shadow", "Shadow on Color #1A2B3C", Status::change, {},
         {{QStringLiteral("windowCapture.mode"), QStringLiteral("shadowColor")},
          {QStringLiteral("windowCapture.ground"), QStringLiteral("#1a2b3c")}}},
        {"Color format", "HEX", "RGB", Status::change, {}, {{QStringLiteral("loupeColorFormat"), QStringLiteral("rgb")}}},
    });

    // A folder that is there comes over; a format and a colour format that name none are left with why.
    pikora({
        {QStringLiteral("defaultFolder"), there},
        {QStringLiteral("saveFormat"), QStringLiteral("tiff")},
        {QStringLiteral("colorFormat"), QStringLiteral("cmyk")},
        {QStringLiteral("windowShadow"), QStringLiteral("sparkles")},
    });
    // Four keys give three lines: a window style that is not known produces no line, while an
    // unknown format or colour format is shown as skipped. The folder's text is worked out,
    // because the test folder may lie inside or outside the home folder.
    expectLines(pikoraPlan(), {
        {"Save folder", "Desktop", there.startsWith(QDir::homePath()) ? u'~' + there.mid(QDir::homePath().size()) : there,
         Status::change, {}, {{QStringLiteral("saveFolder"), there}}},
        {"Format", "PNG", "tiff", Status::skipped, "tiff is not a format Tarnwick saves", {}},
        {"Color format", "HEX", "cmyk", Status::skipped, "cmyk is not a format the loupe shows", {}},
    });
    // A file where a folder should be is no save folder either.
    const QString file = there + QStringLiteral("/file");
    // Opening for writing creates an empty file, which is enough here; the temporary QFile closes
    // it at the end of the statement.
    QFile(file).open(QIODevice::WriteOnly);
    pikora({{QStringLiteral("defaultFolder"), file}});
    EXPECT_EQ(pikoraPlan().lines.at(0).status, Status::skipped);
}

// Each case is a partial config laid over a current backdrop that is off and at 4:3. A ratio of
// 1.78 gives 16:9, the text "2.5" fits no listed ratio and gives auto, and 0 or no ratio keeps
// 4:3. Padding 100 is held to 30%, infinite and not-a-number values leave the defaults, and a
// colour that cannot be read is dropped from the list.
TEST_P(PrefsImportTest, TheBackgroundLineReadsRatiosPaddingAndRefusesWhatIsNotANumber) {
    struct Case {
        const char* json;
        QString to;
        BackdropRatio ratio;
    } cases[] = {
        {R"({"isOn":1,"ratio":1.78})", "Graphite, padding 8%, corners 18, shadow 100%", BackdropRatio::sixteenNine},
        {R"({"isOn":1,"ratio":"2.5"})", "Graphite, padding 8%, corners 18, shadow 100%", BackdropRatio::autoRatio},
        {R"({"isOn":1,"ratio":0,"padding":100})", "Graphite, padding 30%, corners 18, shadow 100%", BackdropRatio::fourThree},
        {R"({"isOn":true,"innerRadius":"inf","blur":1e300,"noise":"nan"})", "Graphite, padding 8%, corners 18, shadow 100%",
         BackdropRatio::fourThree},
        {R"({"isOn":1,"innerRadius":" 4","colors":"#ff0000, nope ,#0000FF","mode":"gradient","gradType":"Radial"})",
         "Radial #FF0000 to #0000FF, padding 8%, corners 18, shadow 100%", BackdropRatio::fourThree},
        {R"({"ratio":1})", "Off", BackdropRatio::square},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        // The current backdrop: off, at 4:3.
        Backdrop now;
        // Starting from 4:3 shows the difference between a case that keeps the current ratio and
        // one that sets auto.
        now.ratio = BackdropRatio::fourThree;
        now.persist(*current);
        pikora({{QStringLiteral("bdrConfig"), QString::fromUtf8(c.json)}});
        const PrefsImportPlan plan = pikoraPlan();
        const PrefsImportLine* bg = line(plan, QStringLiteral("Background"));
        ASSERT_TRUE(bg);
        EXPECT_EQ(bg->from, QStringLiteral("Off"));
        EXPECT_EQ(bg->to, c.to);
        // This holds for the last case too: its text is "Off" on both sides, but the ratio goes
        // from 4:3 to square, so there is still something to write.
        ASSERT_EQ(bg->status, Status::change);
        // Applied, the settings hold exactly the backdrop the line shows.
        const auto applied = Defaults::inMemory();
        // The plan is applied to a second store that starts with the same backdrop, since the plan
        // was made against that state. The current settings stay as they were.
        now.persist(*applied);
        PrefsImporter::apply(plan, *applied, QDateTime::currentDateTime());
        const Backdrop after = Backdrop::load(*applied);
        // The description does not mention the ratio, so the ratio is checked on its own below.
        EXPECT_EQ(PrefsImporter::describe(after), c.to);
        EXPECT_EQ(after.ratio, c.ratio);
    }
    // Not an object: no line at all.
    pikora({{QStringLiteral("bdrConfig"), QStringLiteral("[1,2]")}, {QStringLiteral("saveFormat"), QStringLiteral("png")}});
    // The format key gives this file something to import, so only the background can be missing
    // from the plan.
    const PrefsImportPlan noGround = pikoraPlan();
    EXPECT_FALSE(line(noGround, QStringLiteral("Background")));
}

// Covers which file a plan is read from. A file holding only keys that the import does not read
// counts as no settings at all, and in that case the container's file is tried.
TEST_P(PrefsImportTest, FoundOnlyWithKeysWeReadAndTheContainerOnlyWithoutTheDomain) {
    pikora({{QStringLiteral("SUEnableAutomaticChecks"), PlistValue(true)}});
    PrefsImportPlan plan = pikoraPlan();
    EXPECT_FALSE(plan.found);
    EXPECT_EQ(plan.summary(), QStringLiteral("No Pikora settings on this computer."));

    // The sandboxed copy's file is read when the domain's gives nothing.
    writeDomain(*prefs::Domains(root).containerPath(kPikora), {{QStringLiteral("saveFormat"), QStringLiteral("jpeg")}},
                GetParam());
    plan = pikoraPlan();
    EXPECT_TRUE(plan.found);
    ASSERT_EQ(plan.lines.size(), 1);
    EXPECT_EQ(plan.lines[0].to, QStringLiteral("JPEG"));
    // ... and not when the domain's file has one key we read.
    pikora({{QStringLiteral("saveFormat"), QStringLiteral("heic")}});
    plan = pikoraPlan();
    // The container's file is still there and says jpeg, so HEIC shows that the domain's own file
    // wins.
    ASSERT_EQ(plan.lines.size(), 1);
    EXPECT_EQ(plan.lines[0].to, QStringLiteral("HEIC"));
}

// The second source. Its folder is stored as an encoded file link, and the folder name contains a
// space, so the link has to be decoded for the write to equal the plain path.
TEST_P(PrefsImportTest, CleanShotFromItsSubscriptionDomainWithAFileLink) {
    const QString shots = test::freshDir(QStringLiteral("Clean Shots"));
    const QString domain = QStringLiteral("pl.maketheweb.cleanshotx-setapp");
    writeDomain(*prefs::Domains(root).path(domain),
                {{QStringLiteral("exportPath"), QUrl::fromLocalFile(shots).toString(QUrl::FullyEncoded)},
                 {QStringLiteral("HotkeyCaptureArea"), PlistValue(1)},
                 {QStringLiteral("backgroundPresets"), PlistValue(PlistArray{})}},
                GetParam());
    const PrefsImportPlan plan = plans().at(1);
    EXPECT_EQ(plan.source, PrefsImportSource::cleanShot);
    EXPECT_TRUE(plan.found);
    // The shortcuts and the background presets cannot be read, yet each gets a line with its
    // reason, so the user learns what is left behind. Even an empty list of presets gives that
    // line.
    ASSERT_EQ(plan.lines.size(), 3);
    EXPECT_EQ(plan.lines[0].status, Status::change);
    EXPECT_TRUE(plan.lines[0].writes == (QMap<QString, PrefsImportValue>{{QStringLiteral("saveFolder"), shots}}));
    EXPECT_EQ(plan.lines[1].reason,
              QStringLiteral("CleanShot X keeps them in a form Tarnwick cannot read yet; record them under Shortcuts"));
    EXPECT_EQ(plan.lines[2].reason, QStringLiteral("CleanShot X's background presets are not read yet"));

    // A folder already chosen is the same; the summary says so after "Nothing to change.".
    current->set(QStringLiteral("saveFolder"), shots);
    const PrefsImportPlan again = plans().at(1);
    // Shortens the path as the summary does: a leading home folder becomes ~, and other paths stay
    // whole.
    const QString shown = shots.startsWith(QDir::homePath()) ? u'~' + shots.mid(QDir::homePath().size()) : shots;
    // The summary starts with its headline, then one group per status with a blank line between
    // them. A skipped line reads "not imported, " followed by its reason.
    EXPECT_EQ(again.summary(),
              QStringLiteral("Nothing to change.\n\nAlready the same:\n\u2022 Save folder: already ") + shown +
                  QStringLiteral("\n\nLeft as is:\n\u2022 Shortcuts: not imported, CleanShot X keeps them in a form "
                                 "Tarnwick cannot read yet; record them under Shortcuts\n\u2022 Background: not "
                                 "imported, CleanShot X's background presets are not read yet"));
}

// Four source keys give four changes, but the backdrop line alone writes several settings keys. So
// apply() counts lines while undo() counts restored keys, and the two numbers differ.
TEST_P(PrefsImportTest, ApplyThenUndoGivesBackEverySettingExactly) {
    const QString there = test::freshDir(QStringLiteral("Shots"));
    pikora({
        {QStringLiteral("KeyboardShortcuts_area"), keyJSON(21, 768)},
        {QStringLiteral("defaultFolder"), there},
        {QStringLiteral("saveFormat"), QStringLiteral("jpeg")},
        {QStringLiteral("bdrConfig"), QStringLiteral(R"({"isOn":1,"padding":0,"ratio":1})")},
    });
    // Settings of our own: a backdrop far from the defaults (the import
    // writes some of its keys back to their defaults, which removes them).
    Backdrop mine;
    mine.enabled = false;
    mine.padding = 0.2;
    mine.cornerRadius = 40;
    mine.persist(*current);
    current->set(QStringLiteral("saveFormat"), QStringLiteral("heic"));
    // No line of the plan writes this key, so it has to come through both the import and the undo
    // untouched.
    current->set(QStringLiteral("unrelated"), PlistValue(PlistArray{PlistValue(1)}));
    const auto before = snapshot(*current);

    const PrefsImportPlan plan = pikoraPlan();
    // A fixed time, so that the text of the note can be worked out below.
    const QDateTime at(QDate(2026, 12, 14), QTime(10, 42), QTimeZone::systemTimeZone());
    EXPECT_EQ(PrefsImporter::apply(plan, *current, at), 4);
    EXPECT_EQ(current->stringValue(kCopyArea), QStringLiteral("21:768"));
    EXPECT_EQ(current->stringValue(QStringLiteral("saveFolder")), there);
    // The source's padding of 0 is a real value: it must replace our 0.2 and not be taken as
    // missing.
    EXPECT_EQ(Backdrop::load(*current).padding, 0.0);
    // Formatted with the system locale, as the note is, so the test does not depend on a 12 or 24
    // hour clock.
    const QString time = QLocale::system().toString(at.time(), QLocale::ShortFormat);
    EXPECT_EQ(PrefsImporter::lastNote(*current), QStringLiteral("4 settings from Pikora at ") + time + u'.');

    const int restored = PrefsImporter::undo(*current);
    EXPECT_GT(restored, 4);
    // The snapshot was taken before the import stored its own records, so equality also means that
    // undo removes them and brings back keys the import had removed.
    EXPECT_EQ(snapshot(*current), before);
    EXPECT_EQ(PrefsImporter::lastNote(*current), QStringLiteral("Shortcuts, save folder and background, with Undo."));
    // The first undo used up its record, so a second one restores nothing and leaves the settings
    // alone.
    EXPECT_EQ(PrefsImporter::undo(*current), 0);
    EXPECT_EQ(snapshot(*current), before);
}

// Only one step is kept: the second import's undo record takes the place of the first's, so undo
// leads from heic back to jpeg and no further.
TEST_P(PrefsImportTest, AfterTwoImportsUndoGoesBackToJustBeforeTheSecond) {
    pikora({{QStringLiteral("saveFormat"), QStringLiteral("jpeg")}});
    PrefsImporter::apply(pikoraPlan(), *current, QDateTime::currentDateTime());
    const auto between = snapshot(*current);
    pikora({{QStringLiteral("saveFormat"), QStringLiteral("heic")}});
    PrefsImporter::apply(pikoraPlan(), *current, QDateTime::currentDateTime());
    EXPECT_EQ(PrefsImporter::undo(*current), 1);
    // The state between the imports held the first import's undo record and note. Undoing the
    // second import removes both instead of bringing the first ones back, so they are taken out of
    // the expected state.
    auto expected = between;
    expected.erase(QStringLiteral("prefsImport.undo"));
    expected.erase(QStringLiteral("prefsImport.last"));
    EXPECT_EQ(snapshot(*current), expected);
    EXPECT_EQ(current->stringValue(QStringLiteral("saveFormat")), QStringLiteral("jpeg"));
}

// The lambda ends the test names in "xml" or "binary" in place of an index. GoogleTest accepts
// only letters, digits and underscores there.
INSTANTIATE_TEST_SUITE_P(BothFormats, PrefsImportTest, ::testing::Values(PlistFormat::Xml, PlistFormat::Binary),
                         [](const auto& info) { return info.param == PlistFormat::Xml ? "xml" : "binary"; });

// Writes the stored record by hand. With a count of 1 the note uses the singular, and without a
// time it leaves out the "at" part. A count stored as text is not accepted, so the note falls back
// to its usual wording.
TEST(PrefsImportNote, OneSettingAndARecordWithoutATime) {
    const auto d = Defaults::inMemory();
    d->set(QStringLiteral("prefsImport.last"),
           PlistDict{{QStringLiteral("source"), QStringLiteral("CleanShot X")}, {QStringLiteral("count"), PlistValue(1)}});
    EXPECT_EQ(PrefsImporter::lastNote(*d), QStringLiteral("1 setting from CleanShot X."));
    d->set(QStringLiteral("prefsImport.last"), PlistDict{{QStringLiteral("source"), QStringLiteral("Pikora")},
                                                         {QStringLiteral("count"), QStringLiteral("3")}});
    EXPECT_EQ(PrefsImporter::lastNote(*d), QStringLiteral("Shortcuts, save folder and background, with Undo."));
}

// Uses plans built by hand, so no files are involved. The first plan leaves its source at the
// default, which is reported under the first program's name; the second leaves found at false, so
// its summary is the one for no settings.
TEST(PrefsImportReport, BothPlansInOrder) {
    PrefsImportPlan pikora;
    pikora.found = true;
    PrefsImportLine l;
    l.setting = QStringLiteral("Format");
    l.from = QStringLiteral("Auto (PNG or JPEG)");
    l.to = QStringLiteral("PNG");
    l.status = Status::change;
    pikora.lines << l;
    PrefsImportPlan clean;
    clean.source = PrefsImportSource::cleanShot;
    EXPECT_EQ(PrefsImporter::report({pikora, clean}),
              QStringLiteral("== Pikora found=true changes=1\nChanges:\n\u2022 Format: Auto (PNG or JPEG) \u2192 PNG\n"
                             "== CleanShot X found=false changes=0\nNo CleanShot X settings on this computer."));
}
