// The Shortcuts tab's import row as a user meets it: the note and the
// hidden Undo, "Import…" showing what each program would change, a button
// applying one plan, Undo giving the settings back; and the alert's texts
// and buttons for the programs found. Pikora's file is made in the private
// home. The alert is rendered to PNG for a person to look at.
#include "hotkeys_fixture.h"
#include "settings/prefs_import.h"
#include "settings/shortcut_recorder.h"
#include "settings_test_util.h"
#include "system/prefs.h"

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTextEdit>
#include <gtest/gtest.h>

using namespace tw;
using Action = HotkeyCenter::Action;

namespace {

// Drives the settings window's import row with real button clicks and checks the alert, the stored
// defaults, the recorder and the note. The first test needs no window: it hands made-up plans to
// importAlertContent and compares the texts. The fixture tests put a property list where the
// import looks for it, click Import, wait for the alert and then press one of its buttons. Window,
// hot keys and file path live in the fixture, and the window must be open before the alert helpers
// are used.
PrefsImportPlan plan(PrefsImportSource source, int changes, int same = 0) {
    PrefsImportPlan p;
    p.source = source;
    p.found = true;
    for (int i = 0; i < changes + same; ++i) {
        PrefsImportLine l;
        l.setting = QStringLiteral("Setting %1").arg(i);
        l.from = QStringLiteral("a");
        l.to = QStringLiteral("b");
        // The changing lines come first. With changes 0 and same 2 both lines are marked same,
        // which gives a program that was found but has nothing to import.
        l.status = i < changes ? PrefsImportLine::Status::change : PrefsImportLine::Status::same;
        p.lines << l;
    }
    return p;
}

class ImportRowTest : public ::testing::Test {
protected:
    // The in-memory store goes in before the hot-key centre and the window exist, so what they
    // save stays out of the user's real settings.
    void SetUp() override {
        test::pinFont();
        Defaults::setStandard(Defaults::inMemory());
        keys = std::make_unique<test::Hotkeys>(std::make_unique<test::FakeGrabs>(),
                                               std::set<Action>{Action::copyArea, Action::copyScreen, Action::ocr});
        keys->install();
        pikoraFile = *prefs::Domains().path(QStringLiteral("cc.qvaren.pikora"));
        // A file left behind by a run that was cut short would otherwise be found by the first
        // click.
        QFile::remove(pikoraFile);
    }
    // The window goes before the hot keys: it was given the bridge, which refers to the centre and
    // calls back into the Hotkeys object. The other way round it could reach freed memory.
    void TearDown() override {
        settings.reset();
        keys.reset();
        QFile::remove(pikoraFile);
        Defaults::setStandard(nullptr);
    }
    // Opening does not fix what will be imported. The tests below change or remove the file with
    // the window already open, and the next click sees the new state.
    void open() {
        SettingsEnv env;
        env.hotkeys = keys->bridge;
        env.beep = [] {};
        settings = test::makeSettings(env);
        settings->showAndFocus(1);
    }
    // A failed ASSERT here leaves only this helper, and the test goes on without a file. The QFile
    // closes when it leaves scope, so the bytes are on disk before a click.
    void writePikora(const PlistDict& values) {
        QDir().mkpath(QFileInfo(pikoraFile).absolutePath());
        QFile f(pikoraFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(writePlist(PlistValue(values), PlistFormat::Binary));
    }
    // Gives null while there is no alert or no button of that number, so it can be polled inside
    // waitFor.
    QPushButton* alertButton(int i) {
        return settings->importAlert() ? settings->importAlert()->findChild<QPushButton*>(
                                             QStringLiteral("importAlertButton-") + QString::number(i))
                                       : nullptr;
    }
    // Unlike alertButton this does not check for the alert, so call it only once the alert is
    // known to be there. A name that matches neither a label nor a text edit gives an empty
    // string.
    QString alertText(const char* name) {
        auto* w = settings->importAlert()->findChild<QWidget*>(QString::fromLatin1(name));
        if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
        if (auto* t = qobject_cast<QTextEdit*>(w)) return t->toPlainText();
        return {};
    }

    std::unique_ptr<test::Hotkeys> keys;
    std::unique_ptr<SettingsWindow> settings;
    QString pikoraFile;
};

} // namespace

TEST(ImportAlert, TextsAndButtonsForTheProgramsFound) {
    auto c = SettingsWindow::importAlertContent({plan(PrefsImportSource::pikora, 3)});
    EXPECT_EQ(c.message, QStringLiteral("Import from Pikora"));
    EXPECT_EQ(c.informative, QString());
    EXPECT_EQ(c.text, plan(PrefsImportSource::pikora, 3).summary());
    EXPECT_EQ(c.buttons, (QStringList{QStringLiteral("Import 3 Settings"), QStringLiteral("Cancel")}));
    // planIndex runs alongside the buttons: button 0 applies plan 0, and -1 marks a button that
    // applies nothing.
    EXPECT_EQ(c.planIndex, (QList<int>{0, -1}));

    c = SettingsWindow::importAlertContent({plan(PrefsImportSource::pikora, 1)});
    EXPECT_EQ(c.buttons.front(), QStringLiteral("Import 1 Setting"));

    // Pikora has two lines and no change. It still gets its part of the text but no button, so the
    // only import button points at plan 1, not 0.
    const PrefsImportPlan pik = plan(PrefsImportSource::pikora, 0, 2), clean = plan(PrefsImportSource::cleanShot, 2);
    c = SettingsWindow::importAlertContent({pik, clean});
    EXPECT_EQ(c.message, QStringLiteral("Import Settings"));
    EXPECT_EQ(c.informative, QStringLiteral("Pick the app to import from."));
    EXPECT_EQ(c.text, QStringLiteral("Pikora\n") + pik.summary() + QStringLiteral("\n\nCleanShot X\n") + clean.summary());
    EXPECT_EQ(c.buttons, (QStringList{QStringLiteral("Import from CleanShot X"), QStringLiteral("Cancel")}));
    EXPECT_EQ(c.planIndex, (QList<int>{1, -1}));

    // Neither plan changes anything, so there is nothing to cancel: a single OK with index -1 is
    // left.
    c = SettingsWindow::importAlertContent({pik, plan(PrefsImportSource::cleanShot, 0, 1)});
    EXPECT_EQ(c.buttons, QStringList{QStringLiteral("OK")});
    EXPECT_EQ(c.planIndex, QList<int>{-1});
}

TEST_F(ImportRowTest, ImportShowsThePlanAppliesItAndUndoGivesItBack) {
    // Key code 21 with modifiers 768 is followed through the whole import: the alert and recorder
    // show it as Ctrl+Shift+4, and the store keeps it as "21:768".
    writePikora({{QStringLiteral("KeyboardShortcuts_area"), QStringLiteral("{\"carbonKeyCode\":21,\"carbonModifiers\":768}")},
                 {QStringLiteral("saveFormat"), QStringLiteral("jpeg")}});
    open();
    EXPECT_EQ(settings->importNote()->text(), QStringLiteral("Shortcuts, save folder and background, with Undo."));
    EXPECT_TRUE(settings->importUndoButton()->isHidden());
    EXPECT_EQ(settings->importButton()->text(), QStringLiteral("Import\u2026"));

    settings->importButton()->click();
    // This must be an ASSERT, because the lines below use the alert's pointer. Visibility is
    // awaited too, since the alert is drawn to an image further on.
    ASSERT_TRUE(test::waitFor([&] { return settings->importAlert() && settings->importAlert()->isVisible(); }, 10000));
    EXPECT_EQ(alertText("importMessage"), QStringLiteral("Import from Pikora"));
    // The left side of each arrow is the value in force with nothing stored. Two changed lines
    // make the "2" on the button.
    EXPECT_EQ(alertText("importText"),
              QStringLiteral("Changes:\n\u2022 Copy Area: Ctrl+Shift+2 \u2192 Ctrl+Shift+4\n"
                             "\u2022 Format: Auto (PNG or JPEG) \u2192 JPEG"));
    ASSERT_TRUE(alertButton(0));
    EXPECT_EQ(alertButton(0)->text(), QStringLiteral("Import 2 Settings"));
    EXPECT_EQ(alertButton(1)->text(), QStringLiteral("Cancel"));
    {
        QWidget* alert = settings->importAlert();
        // Pending layout and paint events get a moment to run before the picture is taken.
        test::spin(50);
        const QImage shot = alert->grab().toImage();
        QString base = qEnvironmentVariable("TW_TEST_TMP");
        if (base.isEmpty()) base = QDir::tempPath();
        QDir().mkpath(base + QStringLiteral("/settings-renders"));
        EXPECT_TRUE(shot.save(base + QStringLiteral("/settings-renders/import-alert.png")));
    }

    alertButton(0)->click();
    EXPECT_TRUE(test::waitFor([&] { return !settings->importAlert(); }, 10000));
    // A reference to the live store, so the same name shows the state after the import and again
    // after Undo.
    const Defaults& d = Defaults::standard();
    EXPECT_EQ(d.stringValue(QStringLiteral("shortcut.1")), QStringLiteral("21:768"));
    EXPECT_EQ(d.stringValue(QStringLiteral("saveFormat")), QStringLiteral("jpeg"));
    // The new key is registered and the recorder shows it.
    EXPECT_EQ(settings->recorder(uint32_t(Action::copyArea))->text(), QStringLiteral("Ctrl+Shift+4"));
    // Only the start is compared, because what follows "at" depends on when the test runs.
    EXPECT_TRUE(settings->importNote()->text().startsWith(QStringLiteral("2 settings from Pikora at ")));
    EXPECT_FALSE(settings->importUndoButton()->isHidden());

    settings->importUndoButton()->click();
    // Neither key was stored before the import, so Undo has to remove them. Writing the default
    // values back would leave the keys present and fail here.
    EXPECT_FALSE(d.contains(QStringLiteral("shortcut.1")));
    EXPECT_FALSE(d.contains(QStringLiteral("saveFormat")));
    EXPECT_EQ(settings->recorder(uint32_t(Action::copyArea))->text(), QStringLiteral("Ctrl+Shift+2"));
    EXPECT_EQ(settings->importNote()->text(), QStringLiteral("Shortcuts, save folder and background, with Undo."));
    EXPECT_TRUE(settings->importUndoButton()->isHidden());
}

TEST_F(ImportRowTest, CancelChangesNothingAndNoProgramSaysSo) {
    writePikora({{QStringLiteral("saveFormat"), QStringLiteral("jpeg")}});
    open();
    settings->importButton()->click();
    // Button 1 exists only in an alert with something to import, so waiting for it also proves
    // that the file was found.
    ASSERT_TRUE(test::waitFor([&] { return alertButton(1) != nullptr; }, 10000));
    alertButton(1)->click();
    EXPECT_TRUE(test::waitFor([&] { return !settings->importAlert(); }, 10000));
    EXPECT_FALSE(Defaults::standard().contains(QStringLiteral("saveFormat")));
    // A cancelled import must leave no undo record, or there would be something to undo that never
    // happened.
    EXPECT_FALSE(Defaults::standard().contains(QStringLiteral("prefsImport.undo")));

    QFile::remove(pikoraFile);
    settings->importButton()->click();
    ASSERT_TRUE(test::waitFor([&] { return settings->importAlert() != nullptr; }, 10000));
    EXPECT_EQ(alertText("importMessage"), QStringLiteral("No Settings to Import"));
    EXPECT_EQ(alertText("importInformative"), QStringLiteral("Neither Pikora nor CleanShot X has settings on this computer."));
    EXPECT_EQ(alertButton(0)->text(), QStringLiteral("OK"));
    alertButton(0)->click();
    EXPECT_FALSE(Defaults::standard().contains(QStringLiteral("prefsImport.last")));
}

// The byte arrays carry their lengths because the second begins with a null byte. Read as a plain
// C string it would be empty.
TEST_F(ImportRowTest, ASettingsFileThatDoesNotReadIsNotCalledMissing) {
    // A Pikora file cut short (or not a property list at all) is there:
    // the alert says it cannot be read and why, not that there is none.
    for (const QByteArray& bytes : {QByteArray("bplist00\xd1\x01\x02", 11), QByteArray("\x00\x13garbage", 9)}) {
        QDir().mkpath(QFileInfo(pikoraFile).absolutePath());
        QFile f(pikoraFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
        // The QFile lives until the end of the loop body, so it is closed by hand to get the bytes
        // onto disk before the click.
        f.close();
        // The second pass uses the same window again.
        if (!settings) open();
        settings->importButton()->click();
        ASSERT_TRUE(test::waitFor([&] { return settings->importAlert() != nullptr; }, 10000));
        EXPECT_EQ(alertText("importMessage"), QStringLiteral("No Settings to Import"));
        EXPECT_EQ(alertText("importInformative"),
                  QStringLiteral("The Pikora settings on this computer cannot be read: the file is damaged."));
        alertButton(0)->click();
        // The next pass waits for an alert that is not null, which this one would satisfy at once
        // if it were still closing.
        EXPECT_TRUE(test::waitFor([&] { return !settings->importAlert(); }, 10000));
    }
}
