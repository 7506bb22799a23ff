// The Saving tab: the example file name for every kind of pattern (and its
// bound of 255 bytes), every control writing its setting and showing it
// again, the folder chooser, and History's retention and Clear History over
// a real database with real picture files.
#include "cards/thumbnail_stack.h"
#include "core/app_settings.h"
#include "core/captured_shot.h"
#include "core/naming.h"
#include "history/history_store.h"
#include "settings/settings_controls.h"
#include "settings/settings_kit.h"
#include "settings_test_util.h"
#include "system/log.h"

#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimeZone>
#include <gtest/gtest.h>

using namespace tw;
using tw::test::choose;
using tw::test::emptyField;
using tw::test::items;
using tw::test::waitFor;

namespace {

// Midday in UTC: the same date in every zone of the test machines.
const QDateTime kNow(QDate(2026, 10, 6), QTime(12, 0, 7), QTimeZone::utc());

// Holds one settings window over an in-memory store and collects the log lines written while a
// test runs. A test prepares its settings and files, calls open() to show the Saving tab, then
// works the controls and reads the results from d(), the disk or the log.
class SavingTest : public ::testing::Test {
protected:
    void SetUp() override {
        tw::test::pinFont();
        Defaults::setStandard(Defaults::inMemory());
        // The lock lets lines arrive from a background thread while the test thread is reading the
        // list.
        Log::setSink([this](LogLevel, const QString& line) {
            std::lock_guard g(logMu);
            logLines << line;
        });
    }
    void TearDown() override {
        // The window goes first, while the log sink and the settings store are still in place for
        // anything it does on its way out. The sink is removed next because it holds a pointer to
        // this fixture.
        settings.reset();
        Log::setSink(nullptr);
        Defaults::setStandard(nullptr);
    }
    // The store is attached before the tab is shown. Called without one, the window has no History
    // behind it, which is enough for the tests that only look at settings.
    void open(std::shared_ptr<HistoryStore> store = nullptr) {
        settings = tw::test::makeSettings();
        settings->setHistoryStore(std::move(store));
        settings->showAndFocus(2);
    }
    // Matches a whole line, not a part of one, so the text must be given exactly as it was logged.
    bool logged(const QString& line) {
        std::lock_guard g(logMu);
        return logLines.contains(line);
    }
    // Looks the store up on every call, so it follows the one SetUp installed for the current
    // test.
    static Defaults& d() { return Defaults::standard(); }

    std::unique_ptr<SettingsWindow> settings;
    std::mutex logMu;
    QStringList logLines;
};




// Looks the box up afresh on each poll, since it may not exist yet right after the click. If the
// wait runs out, the result is whatever the last lookup gave, null when there is no such box, so
// callers check it before use.
QMessageBox* waitForAlert(QWidget* window) {
    QMessageBox* box = nullptr;
    waitFor([&] {
        box = window->findChild<QMessageBox*>(QStringLiteral("clearHistoryAlert"));
        return box && box->isVisible();
    });
    return box;
}

QStringList buttonTexts(QMessageBox* box) {
    QStringList out;
    for (QAbstractButton* b : box->buttons()) out << b->text();
    // The order of buttons in a message box depends on the platform's style, so the texts are
    // sorted and compared with a sorted list.
    std::sort(out.begin(), out.end());
    return out;
}

void clickButton(QMessageBox* box, const QString& text) {
    for (QAbstractButton* b : box->buttons())
        if (b->text() == text) {
            b->click();
            // Leaves at once: the click closes the box, and neither it nor its buttons should be
            // touched after that.
            return;
        }
    // Records a failure without ending the test, so the checks after it still run.
    ADD_FAILURE() << "no button " << text.toStdString();
}

void writeFile(const QString& path) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // A failed ASSERT returns from this helper only. The calling test is marked as failed but goes
    // on.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The tests ask only whether the file exists, so the content need not be a complete picture.
    f.write("\x89PNG picture");
}

} // namespace

TEST_F(SavingTest, TheExampleNameOfEveryKindOfPatternIsOneSafeFileNameWithin255Bytes) {
    struct Case {
        const char* what;
        QString pattern;
        QString expected; // empty: only the rules below
    };
    // U+AC00 takes three bytes in UTF-8, so this pattern is 1,000 characters but 3,000 bytes: a
    // limit counted in characters would let far too much through.
    const QString korean = QString(1000, QChar(0xAC00));
    QString emoji;
    // Each emoji is four bytes in UTF-8 and two QChars, a surrogate pair, so a cut at an arbitrary
    // QChar could split one.
    for (int i = 0; i < 1000; ++i) emoji += QString::fromUtf8("\xF0\x9F\x98\x80");
    // The expected names show the sample values behind the tokens: area for {method}, Firefox for
    // {app} and 1280x720 for {size}. Plain characters stop at 200, which with ".png" makes 204
    // bytes, well before the byte limit matters.
    const Case cases[] = {
        {"separators become spaces", QStringLiteral("a/b:c\\d {app}"), QStringLiteral("a b c d Firefox.png")},
        {"line breaks and tabs too", QStringLiteral("line\nbreak\ttab {method}"),
         QStringLiteral("line break tab area.png")},
        {"a path climbing out is one name", QStringLiteral("../../etc/passwd"), {}},
        {"leading dots go", QStringLiteral("..hidden {size}"), QStringLiteral("hidden 1280x720.png")},
        {"date tokens", QStringLiteral("{yyyy}-{MM}-{dd} {method} {app}"),
         QStringLiteral("2026-10-06 area Firefox.png")},
        {"a trailing hyphen of the pattern stays", QStringLiteral("shot-"), QStringLiteral("shot-.png")},
        {"an unknown token keeps its braces", QStringLiteral("shot {nothing}"), QStringLiteral("shot {nothing}.png")},
        {"the Pikora preset", QStringLiteral("SCR-{yyyy}{MM}{dd}-{code}"), {}},
        {"the Korean preset", Naming::fileNamePresets()[5].pattern, {}},
        {"1,000 plain characters", QString(1000, QLatin1Char('x')), QString(200, QLatin1Char('x')) + ".png"},
        {"1,000 Korean characters", korean, {}},
        {"1,000 emoji", emoji, {}},
        {"1,000 slashes", QString(1000, QLatin1Char('/')), {}},
        {"an empty pattern uses the default", QString(), {}},
        {"a blank one too", QStringLiteral("   "), {}},
    };
    for (const Case& c : cases) {
        // Puts the case's description into every failure message, as all the cases share the same
        // checks.
        SCOPED_TRACE(c.what);
        const QString name = SettingsWindow::previewName(c.pattern, kNow);
        if (!c.expected.isEmpty()) {
            EXPECT_EQ(name, c.expected);
        }
        // Measured in bytes of UTF-8, as file systems on Linux measure a name. With ".png" taking
        // 4, at most 251 bytes are left for the stem, so no more than 83 Korean characters fit: 83
        // * 3 + 4 = 253.
        EXPECT_LE(name.toUtf8().size(), 255);
        // More than the extension alone: a pattern of nothing but slashes must still give a stem.
        EXPECT_GT(name.size(), 4);
        EXPECT_TRUE(name.endsWith(QStringLiteral(".png")));
        EXPECT_FALSE(name.contains(QLatin1Char('/')));
        EXPECT_FALSE(name.contains(QChar(0)));
        EXPECT_FALSE(name.startsWith(QLatin1Char('.')));
        // Whole characters only: no half of a surrogate pair at the cut.
        EXPECT_EQ(QString::fromUtf8(name.toUtf8()), name);
    }
    // The default pattern, for an empty or blank field, is what a grab uses.
    NamingContext ctx;
    ctx.date = kNow;
    ctx.appName = QStringLiteral("Firefox");
    ctx.pixelSize = Size{1280, 720};
    const QString byDefault = Naming::fileStem(QString::fromLatin1(AppSettings::kDefaultFileNamePattern), ctx);
    EXPECT_EQ(SettingsWindow::previewName(QString(), kNow), byDefault + ".png");
    EXPECT_EQ(SettingsWindow::previewName(QStringLiteral("   "), kNow), byDefault + ".png");
    // Stops one digit into the day. Noon in UTC is already the 7th in the zones furthest east, and
    // both 06 and 07 begin with 0.
    EXPECT_TRUE(byDefault.startsWith(QStringLiteral("tarnwick 2026100")));
    EXPECT_TRUE(byDefault.endsWith(QStringLiteral(" area Firefox")));

    // The extension follows the stored format.
    const std::pair<const char*, const char*> formats[] = {
        {"png", ".png"}, {"jpeg", ".jpg"}, {"heic", ".heic"}, {"auto", ".png"}, {"gif", ".png"}};
    // The extension is not always the stored word: jpeg becomes .jpg, while auto and the unknown
    // gif both show .png.
    for (const auto& [stored, ext] : formats) {
        d().set(QStringLiteral("saveFormat"), QString::fromLatin1(stored));
        EXPECT_TRUE(SettingsWindow::previewName(QStringLiteral("x"), kNow).endsWith(QLatin1String(ext))) << stored;
    }
    d().set(QStringLiteral("saveFormat"), QStringLiteral("heic"));
    // This extension is one byte longer than ".png", so the cut has to take the extension's length
    // into account: 83 Korean characters and ".heic" make 254 bytes.
    EXPECT_LE(SettingsWindow::previewName(korean, kNow).toUtf8().size(), 255);
}

// Fixes the order of the popup items as well as their texts. The other tests choose items by
// index, so a reordered popup has to be followed there too.
TEST_F(SavingTest, ThePageHasItsRowsAndChoices) {
    open();
    QWidget* page = settings->pages()[2];
    const QStringList headers = tw::test::labelTexts(page, SettingsKit::headerID);
    const QStringList titles = tw::test::labelTexts(page, SettingsKit::rowTitleID);
    EXPECT_EQ(headers, (QStringList{QStringLiteral("Where grabs go"), QStringLiteral("File name"),
                                    QStringLiteral("History")}));
    EXPECT_EQ(titles, (QStringList{QStringLiteral("Folder"), QStringLiteral("Format"), QStringLiteral("Save every grab"),
                                   QStringLiteral("Keep grabs for"), QStringLiteral("Start over")}));
    EXPECT_EQ(items(settings->formatPopup()), (QStringList{QStringLiteral("PNG"), QStringLiteral("JPEG"),
                                                           QStringLiteral("HEIC"), QStringLiteral("Auto (PNG or JPEG)")}));
    QStringList presets;
    for (const auto& p : Naming::fileNamePresets()) presets << p.title;
    // "Custom" comes after all the presets. With six of them it has index 6, the number the next
    // test uses for it.
    EXPECT_EQ(items(settings->presetPopup()), presets + QStringList{QStringLiteral("Custom")});
    EXPECT_EQ(items(settings->historyKeepPopup()), (QStringList{QStringLiteral("1 Week"), QStringLiteral("30 Days"),
                                                                QStringLiteral("1 Year"), QStringLiteral("Forever")}));
    EXPECT_EQ(settings->patternField()->toolTip(), Naming::tokenCatalog());
    EXPECT_EQ(settings->patternField()->width(), 492);
    bool footnote = false;
    // Any label with exactly this text will do, wherever it stands on the page.
    for (auto* l : page->findChildren<SettingsLabel*>())
        footnote = footnote || l->text() == QStringLiteral("Tokens: {stamp} {method} {app} {size}, and more.");
    EXPECT_TRUE(footnote);
    EXPECT_EQ(settings->formatPopup()->width(), 190);
    EXPECT_EQ(settings->clearHistoryButton()->width(), 120);
    EXPECT_EQ(settings->chooseFolderButton()->width(), 92);
}

// Checks both directions for each control: using it must change the stored value, and a value
// stored behind the window's back must appear after refresh().
TEST_F(SavingTest, EveryControlWritesItsKeyAndShowsItAgain) {
    open();
    // Defaults: Auto, not saving every grab, the Tarnwick pattern, 30 days.
    EXPECT_EQ(settings->formatPopup()->currentIndex(), 3);
    EXPECT_FALSE(settings->saveEveryBox()->isChecked());
    EXPECT_EQ(settings->presetPopup()->currentIndex(), 0);
    EXPECT_EQ(settings->patternField()->text(), QStringLiteral("tarnwick {stamp}-{ss} {method} {app}"));
    EXPECT_EQ(settings->historyKeepPopup()->currentIndex(), 1);
    // The example uses the current time, so only the parts before and after the time can be
    // compared.
    EXPECT_TRUE(settings->previewLabel()->text().startsWith(QStringLiteral("Now: tarnwick ")));
    EXPECT_TRUE(settings->previewLabel()->text().endsWith(QStringLiteral(" area Firefox.png")));

    // Format: every item stores its raw value, the example follows.
    const char* raws[] = {"png", "jpeg", "heic", "auto"};
    // raws is in the order of the popup's items, so the index picks both the item and the value it
    // must store.
    for (int i = 0; i < 4; ++i) {
        choose(settings->formatPopup(), i);
        EXPECT_EQ(d().stringValue(QStringLiteral("saveFormat")), QString::fromLatin1(raws[i]));
    }
    choose(settings->formatPopup(), 1);
    EXPECT_TRUE(settings->previewLabel()->text().endsWith(QStringLiteral(".jpg")));
    d().set(QStringLiteral("saveFormat"), QStringLiteral("heic"));
    settings->refresh();
    EXPECT_EQ(settings->formatPopup()->currentIndex(), 2);
    EXPECT_TRUE(settings->previewLabel()->text().endsWith(QStringLiteral(".heic")));
    // A stored format the popup doesn't know is shown as Auto, the same as when nothing is stored.
    d().set(QStringLiteral("saveFormat"), QStringLiteral("bmp"));
    settings->refresh();
    EXPECT_EQ(settings->formatPopup()->currentIndex(), 3);

    // Save every grab.
    settings->saveEveryBox()->click();
    EXPECT_EQ(d().boolValue(QStringLiteral("saveEveryGrab")), true);
    settings->saveEveryBox()->click();
    EXPECT_EQ(d().boolValue(QStringLiteral("saveEveryGrab")), false);
    d().set(QStringLiteral("saveEveryGrab"), true);
    settings->refresh();
    EXPECT_TRUE(settings->saveEveryBox()->isChecked());

    // Presets: the pattern is stored and shown; "Custom" changes nothing.
    choose(settings->presetPopup(), 4);
    EXPECT_EQ(d().stringValue(QStringLiteral("fileNamePattern")), QStringLiteral("SCR-{yyyy}{MM}{dd}-{code}"));
    EXPECT_EQ(settings->patternField()->text(), QStringLiteral("SCR-{yyyy}{MM}{dd}-{code}"));
    EXPECT_TRUE(settings->previewLabel()->text().startsWith(QStringLiteral("Now: SCR-")));
    // "Custom" has no pattern of its own, so the one from the preset chosen before it must
    // survive.
    choose(settings->presetPopup(), 6);
    EXPECT_EQ(d().stringValue(QStringLiteral("fileNamePattern")), QStringLiteral("SCR-{yyyy}{MM}{dd}-{code}"));
    EXPECT_EQ(settings->patternField()->text(), QStringLiteral("SCR-{yyyy}{MM}{dd}-{code}"));

    // Typing: stored as typed on every key; the preset follows the text.
    QLineEdit* field = settings->patternField();
    // An empty field is stored as empty, not replaced by the default pattern. No preset matches
    // it, so the popup goes to "Custom", while the example already shows the default name a grab
    // would get.
    emptyField(field);
    EXPECT_EQ(d().stringValue(QStringLiteral("fileNamePattern")), QString());
    EXPECT_EQ(settings->presetPopup()->currentIndex(), 6);
    EXPECT_TRUE(settings->previewLabel()->text().startsWith(QStringLiteral("Now: tarnwick ")));
    // Once the last key is in, the text equals the pattern of preset 1 and the popup moves there
    // by itself.
    QTest::keyClicks(field, QStringLiteral("{stamp}- {method} {app}"));
    EXPECT_EQ(d().stringValue(QStringLiteral("fileNamePattern")), QStringLiteral("{stamp}- {method} {app}"));
    EXPECT_EQ(settings->presetPopup()->currentIndex(), 1);
    // One trailing space is enough to stop matching the preset. The space must be stored untrimmed
    // while typing, or the field could not take the space between two tokens.
    QTest::keyClicks(field, QStringLiteral(" "));
    EXPECT_EQ(d().stringValue(QStringLiteral("fileNamePattern")), QStringLiteral("{stamp}- {method} {app} "));
    EXPECT_EQ(settings->presetPopup()->currentIndex(), 6);
    // Reloaded: the stored pattern read as a grab reads it (trimmed), and its preset.
    settings->refresh();
    EXPECT_EQ(field->text(), QStringLiteral("{stamp}- {method} {app}"));
    EXPECT_EQ(settings->presetPopup()->currentIndex(), 1);

    // Retention: the pair of each choice.
    const std::pair<int64_t, int64_t> limits[] = {{7, 5000}, {30, 5000}, {365, 50000}, {36500, 1000000}};
    for (int i = 0; i < 4; ++i) {
        choose(settings->historyKeepPopup(), i);
        EXPECT_EQ(d().intValue(QStringLiteral("retentionDays")), limits[i].first);
        EXPECT_EQ(d().intValue(QStringLiteral("retentionMaxRows")), limits[i].second);
        // The selection is cleared first, so refresh() has to work the index out from the stored
        // pair and can't pass on what choose() left behind.
        settings->historyKeepPopup()->setCurrentIndex(-1);
        settings->refresh();
        EXPECT_EQ(settings->historyKeepPopup()->currentIndex(), i);
    }
    // Text where a number belongs counts as no valid limit, and the popup falls back to 30 Days.
    d().set(QStringLiteral("retentionDays"), QStringLiteral("a week"));
    settings->refresh();
    EXPECT_EQ(settings->historyKeepPopup()->currentIndex(), 1);
}

TEST_F(SavingTest, TheFolderChooserStoresTheFolderAndTheRowShowsItShort) {
    const QString home = QDir::homePath();
    // With nothing stored the save folder is ~/Desktop. It is made here because the chooser is
    // expected to open in it, and the home folder of a test run may lack it.
    ASSERT_TRUE(QDir().mkpath(home + QStringLiteral("/Desktop")));
    open();
    EXPECT_EQ(settings->folderLabel()->text(), QStringLiteral("~/Desktop"));
    EXPECT_EQ(settings->folderLabel()->toolTip(), QStringLiteral("~/Desktop"));
    const QString grabs = home + QStringLiteral("/Grabs of the day");
    // In Directory mode the panel accepts only a folder that exists, so the one typed below is
    // made first.
    ASSERT_TRUE(QDir().mkpath(grabs));

    settings->chooseFolderButton()->click();
    QFileDialog* panel = nullptr;
    // The click returns while the panel is open, so the test polls for it by object name and goes
    // on once it is visible.
    ASSERT_TRUE(waitFor([&] {
        panel = settings->window()->findChild<QFileDialog*>(QStringLiteral("saveFolderPanel"));
        return panel && panel->isVisible();
    }));
    EXPECT_EQ(panel->fileMode(), QFileDialog::Directory);
    EXPECT_EQ(panel->labelText(QFileDialog::Accept), QStringLiteral("Choose"));
    EXPECT_EQ(QDir(panel->directory()).absolutePath(), home + QStringLiteral("/Desktop"));
    // Cancel changes nothing.
    panel->reject();
    // Checks the key itself and not just the folder: Cancel must not even store the default.
    EXPECT_FALSE(d().contains(QStringLiteral("saveFolder")));

    settings->chooseFolderButton()->click();
    ASSERT_TRUE(waitFor([&] {
        panel = settings->window()->findChild<QFileDialog*>(QStringLiteral("saveFolderPanel"));
        // The cancelled panel may remain a child of the window for a moment. Asking for a visible
        // one keeps the poll going until the lookup gives the new panel.
        return panel && panel->isVisible();
    }));
    // The user goes home and types the folder's name.
    panel->setDirectory(home);
    // This is the object name Qt gives the name field in its own file dialog. A native dialog has
    // no such child, so the test depends on the panel being Qt's.
    auto* name = panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(name, nullptr);
    QTest::keyClicks(name, QStringLiteral("Grabs of the day"));
    // The panel's own "Choose" button.
    QPushButton* chooseButton = nullptr;
    // The accept button is found by its changed label, which the test checked on the first panel.
    for (auto* b : panel->findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("Choose")) chooseButton = b;
    ASSERT_NE(chooseButton, nullptr);
    chooseButton->click();
    // Read through AppSettings, so the comparison is with the path that readers of the setting
    // get, while the label shows the same folder with ~ for home.
    EXPECT_EQ(AppSettings::saveFolder(d()), grabs);
    EXPECT_EQ(settings->folderLabel()->text(), QStringLiteral("~/Grabs of the day"));
    EXPECT_EQ(settings->folderLabel()->toolTip(), QStringLiteral("~/Grabs of the day"));

    // A long path stays on one line, cut in the middle.
    const QString deep = home + QStringLiteral("/") + QString(40, QLatin1Char('a')) + QStringLiteral("/") +
                         QString(40, QLatin1Char('b')) + QStringLiteral("/") + QString(40, QLatin1Char('c')) +
                         QStringLiteral("/end");
    QDir().mkpath(deep);
    // Written 128 characters long once home is shortened to ~, too long for the row to show whole.
    AppSettings::setSaveFolder(deep);
    settings->refresh();
    tw::test::spin(20);
    // shownText() is what is drawn after the cut. The start and the end must both survive, with an
    // ellipsis (U+2026) between them, and the tooltip keeps the full path.
    const QString shown = settings->folderLabel()->shownText();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("~/aaa")));
    EXPECT_TRUE(shown.endsWith(QStringLiteral("/end")));
    EXPECT_TRUE(shown.contains(QChar(0x2026)));
    EXPECT_EQ(settings->folderLabel()->toolTip(), QStringLiteral("~") + deep.mid(home.size()));
}

// Three rows tell the kinds of file apart: a copy of ours with a saved file beside it, a copy of
// ours alone, and a picture outside our folder. All the rows must go, but only the files in the
// store's own images folder may go with them.
TEST_F(SavingTest, ClearHistoryRemovesTheRowsAndOurCopiesOnly) {
    const QString dir = tw::test::freshDir(QStringLiteral("history"));
    auto opened = HistoryStore::open(dir + QStringLiteral("/history.sqlite"));
    ASSERT_TRUE(opened.has_value());
    std::shared_ptr<HistoryStore> store = *opened;
    const QString images = store->ownImagesDirectory();
    const QString ownA = images + QStringLiteral("/a.png"), ownB = images + QStringLiteral("/b.png");
    // The user's own files: a picture saved to the Desktop, and one a row
    // points at outside our folder.
    const QString saved = tw::test::freshDir(QStringLiteral("desk")) + QStringLiteral("/tarnwick grab.png");
    const QString userPicture = tw::test::freshDir(QStringLiteral("mine")) + QStringLiteral("/holiday.png");
    for (const QString& p : {ownA, ownB, saved, userPicture}) writeFile(p);
    // Seconds since the epoch with a fraction, the unit the rows are given below. The rows are
    // only seconds old, so their age gives no reason to remove them.
    const double now = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    // Carries two paths: our copy, which must go, and the user's saved file, which must stay.
    ASSERT_TRUE(store->insert(QStringLiteral("image"), std::nullopt, ownA, std::nullopt, std::nullopt,
                              QStringLiteral("s1"), saved, std::nullopt, now - 30));
    ASSERT_TRUE(store->insert(QStringLiteral("image"), std::nullopt, ownB, std::nullopt, std::nullopt,
                              QStringLiteral("s2"), std::nullopt, std::nullopt, now - 20));
    // The row's own picture path points outside the images folder, so clearing must drop the row
    // and leave the file.
    ASSERT_TRUE(store->insert(QStringLiteral("pin_image"), std::nullopt, userPicture, std::nullopt, std::nullopt,
                              QStringLiteral("s3"), std::nullopt, std::nullopt, now - 10));
    ASSERT_EQ(store->count(), 3);

    // A closed card could bring its grab back until History is cleared.
    CapturedShot last;
    // The stack is shared by the whole process, so the test first makes sure there is a closed
    // card to be forgotten.
    ThumbnailStack::shared().cardClosed(nullptr, last);
    ASSERT_TRUE(ThumbnailStack::shared().lastClosed().has_value());

    open(store);
    settings->clearHistoryButton()->click();
    QMessageBox* alert = waitForAlert(settings->window());
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->text(), QStringLiteral("Clear History?"));
    EXPECT_EQ(alert->informativeText(), QStringLiteral("3 grabs leave History. Files you saved stay where they are."));
    EXPECT_EQ(buttonTexts(alert), (QStringList{QStringLiteral("Cancel"), QStringLiteral("Clear History")}));
    // Blocks only the settings window the alert belongs to.
    EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
    clickButton(alert, QStringLiteral("Cancel"));
    // Gives a clear started by mistake time to run, since a count taken at once could still read
    // 3.
    tw::test::spin(50);
    EXPECT_EQ(store->count(), 3);
    EXPECT_TRUE(ThumbnailStack::shared().lastClosed().has_value());

    settings->clearHistoryButton()->click();
    alert = waitForAlert(settings->window());
    ASSERT_NE(alert, nullptr);
    clickButton(alert, QStringLiteral("Clear History"));
    // Checked right after the click, without waiting: the closed card must be forgotten at once
    // and not only when the rows are gone.
    EXPECT_FALSE(ThumbnailStack::shared().lastClosed().has_value());
    // This line is the signal that clearing is finished. The count and the files are looked at
    // only after it, as the work may still be going on when the click returns.
    ASSERT_TRUE(waitFor([&] { return logged(QStringLiteral("history cleared from Settings: 3 rows")); }));
    EXPECT_EQ(store->count(), 0);
    EXPECT_FALSE(QFile::exists(ownA));
    EXPECT_FALSE(QFile::exists(ownB));
    EXPECT_TRUE(QFile::exists(saved));
    EXPECT_TRUE(QFile::exists(userPicture));

    // An empty History: one OK, and nothing is swept.
    settings->clearHistoryButton()->click();
    alert = waitForAlert(settings->window());
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->text(), QStringLiteral("History is empty"));
    EXPECT_EQ(alert->informativeText(), QStringLiteral("History is already empty."));
    EXPECT_EQ(buttonTexts(alert), QStringList{QStringLiteral("OK")});
    clickButton(alert, QStringLiteral("OK"));
    // Time for a wrongly started sweep to write its line, which the checks below would then find.
    tw::test::spin(50);
    {
        // The list is read directly under the lock. Calling logged() in this block would lock the
        // same mutex twice on one thread, which std::mutex doesn't allow.
        std::lock_guard g(logMu);
        EXPECT_EQ(logLines.count(QStringLiteral("history cleared from Settings: 3 rows")), 1);
        EXPECT_FALSE(logLines.contains(QStringLiteral("history cleared from Settings: 0 rows")));
    }
}

TEST_F(SavingTest, AShorterRetentionRemovesOlderGrabsInTheBackground) {
    const QString dir = tw::test::freshDir(QStringLiteral("retention"));
    auto opened = HistoryStore::open(dir + QStringLiteral("/history.sqlite"));
    ASSERT_TRUE(opened.has_value());
    std::shared_ptr<HistoryStore> store = *opened;
    const QString oldCopy = store->ownImagesDirectory() + QStringLiteral("/old.png");
    writeFile(oldCopy);
    const double now = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    // Ten days old, at 86,400 seconds a day: inside the 30 days that apply by default, so opening
    // the tab gives no reason to remove it, but past the limit of one week chosen below.
    ASSERT_TRUE(store->insert(QStringLiteral("image"), std::nullopt, oldCopy, std::nullopt, std::nullopt, std::nullopt,
                              std::nullopt, std::nullopt, now - 10 * 86400.0));
    // A minute old and without a picture file: the row that must outlive both choices.
    ASSERT_TRUE(store->insert(QStringLiteral("image"), std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                              std::nullopt, std::nullopt, std::nullopt, now - 60));
    open(store);
    choose(settings->historyKeepPopup(), 3); // Forever keeps both
    // Nothing should happen here, so there is nothing to wait for. The pause gives a wrong removal
    // the chance to show.
    tw::test::spin(100);
    EXPECT_EQ(store->count(), 2);
    // The limit becomes 7 days and 5,000 rows. Two rows are far below the second number, so age
    // alone decides, and only the row of ten days goes.
    choose(settings->historyKeepPopup(), 0); // 1 Week
    EXPECT_TRUE(waitFor([&] { return store->count() == 1; }));
    // Waited for separately, as the file may disappear a little later than its row.
    EXPECT_TRUE(waitFor([&] { return !QFile::exists(oldCopy); }));

    // Without a store only the keys change.
    settings->setHistoryStore(nullptr);
    choose(settings->historyKeepPopup(), 2);
    EXPECT_EQ(d().intValue(QStringLiteral("retentionDays")), 365);
    settings->clearHistoryButton()->click();
    tw::test::spin(50);
    // No alert at all, not even the one for an empty History. No earlier step of this test opened
    // one, so any box found here would come from this click.
    EXPECT_EQ(settings->window()->findChild<QMessageBox*>(QStringLiteral("clearHistoryAlert")), nullptr);
}
