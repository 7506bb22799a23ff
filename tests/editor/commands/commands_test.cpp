// The editor window's commands on the offscreen platform: the key table and
// the window's key filter, the colour keys, saving (numbering, races with
// the delivery's writer), Save As, printing to a PDF file, Rasterize and
// Add Capture against the session-file rules, and the More menu.
#include "../window/window_fixtures.h"

#include "cards/banner.h"
#include "cards/banner_views.h"
#include "core/app_paths.h"
#include "core/app_settings.h"
#include "core/image_writer.h"
#include "editor/canvas/canvas_controller.h"
#include "editor/canvas/view/annotation_overlay_view.h"
#include "editor/window/backdrop_inspector.h"
#include "editor/window/editor_output.h"
#include "editor/window/editor_registry.h"
#include "editor/window/editor_status_bar.h"
#include "editor/window/editor_upload.h"
#include "editor/window/palette_icon_button.h"
#include "platform/clipboard.h"
#include "system/async.h"
#include "system/defaults.h"
#include "system/files.h"
#include "upload/s3_settings.h"
#include "support/made_clipboard.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPrinter>
#include <QPushButton>
#include <QUndoStack>
#include <gtest/gtest.h>
#include <atomic>
#include <set>
#include <thread>

namespace tw::test {
namespace {

using A = EditorKeys::Action;
// Shortcut::command is the modifier spelled Ctrl here: code 1 with kCmd | kShift is saveAs, whose
// text is "Ctrl+Shift+S". Shortcut::control is therefore a different key from Ctrl, and goes by
// kSuper in these tests.
constexpr uint32_t kCmd = Shortcut::command, kShift = Shortcut::shift, kAlt = Shortcut::option,
                   kSuper = Shortcut::control;

// Settings and hooks are shared by the whole process, so one test's leftovers would steer the
// next. The fixture calls this on both sides of a test: before, for known defaults, and after, to
// drop what the test stored. A test that stores a key outside these prefixes and names must remove
// it itself or add it here.
void resetSettings() {
    Defaults& d = Defaults::standard();
    for (const QString& key : d.keys())
        if (key.startsWith(QStringLiteral("editor.")) || key.startsWith(QStringLiteral("upload.")) ||
            key == QStringLiteral("journey.editor") || key == QStringLiteral("saveFolder") ||
            key == QStringLiteral("saveFormat") || key == QStringLiteral("fileNamePattern"))
            d.remove(key);
    // The tests' hooks capture locals and the fixture by reference. Replacing the whole set keeps
    // a later editor from calling into a test that has ended.
    EditorRegistry::shared().hooks() = EditorHooks();
}

// Gives each test a save folder of its own, the file stem "Shot", the png format and a list that
// collects alerts. Outputs are made after the call that asks for them, so tests wait with
// waitFor() for the result they expect, then with madeAll() before they check that nothing more
// was written.
class EditorCommands : public ::testing::Test {
protected:
    void SetUp() override {
        resetSettings();
        clearSessions();
        // The two lower levels are left unmade on purpose, so a save has to make them. A test that
        // puts files there itself, or writes there from its own threads, calls mkpath first.
        folder = freshDir(QStringLiteral("saves")) + QStringLiteral("/deeper/still");
        Defaults& d = Defaults::standard();
        d.set(QString(settings_key::saveFolder), PlistValue(folder));
        d.set(QString(settings_key::fileNamePattern), PlistValue(QStringLiteral("Shot")));
        d.set(QString(settings_key::saveFormat), PlistValue(QStringLiteral("png")));
        // Must come after resetSettings(), which replaces the hooks. Collecting the alerts lets a
        // test check both that a failure was told and that nothing else was.
        EditorRegistry::shared().hooks().alert = [this](const QString& title, const QString& text) {
            alerts << title + QStringLiteral(": ") + text;
        };
    }
    void TearDown() override {
        // The current banner is shared between tests. One left open would satisfy the next test's
        // wait for a banner before its own save was done.
        if (auto b = Banner::current()) b->close(false);
        // The alert hook holds this fixture's pointer, so it has to go before the fixture does.
        resetSettings();
    }

    // A shown editor with the keyboard on its canvas.
    std::unique_ptr<EditorWindowController> shownEditor(const QImage& picture, std::optional<int64_t> row = {}) {
        // The row names the grab whose session file the editor works with: row 41 goes with
        // sessionFile(41). Left empty, the editor has no grab behind it.
        auto e = std::make_unique<EditorWindowController>(picture, row, std::nullopt, false, 1,
                                                          Rect(0, 0, 1920, 1080));
        e->window()->show();
        // Qt reports a focus widget only within the active window. Without this step the canvas
        // would not hold the focus and the assertion in press() would fail.
        QApplication::setActiveWindow(e->window());
        e->overlay()->setFocus();
        return e;
    }

    // Hidden files are listed too, so that a temporary with a leading dot is seen. The order is by
    // name, and a space sorts before a dot: "Shot 2.png" and "Shot 3.png" come before "Shot.png".
    QStringList saved() const { return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name); }
    // Every output asked so far is made and said: none is kept for a next start.
    static bool madeAll() {
        // The order matters: until a record is on disk the folder holds no asked-* file, and the
        // wait below would end at once with the output still to be made. The result is false if
        // records remain after ten seconds.
        EditorSessionStore::waitForWrites();  // each record asked is written first
        return waitFor([] { return QDir(sessionFolder()).entryList({QStringLiteral("asked-*")}, QDir::Files).isEmpty(); },
                       10000);
    }

    // The save folder's path, stored as the setting in SetUp(). It may not exist yet, in which
    // case saved() gives an empty list.
    QString folder;
    // One "title: text" entry for each call of the alert hook, in order of arrival.
    QStringList alerts;
};

// A key press delivered as the desktop delivers it: to the focus widget.
void press(QWidget* to, Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString& text = {}) {
    // The widget must be visible and in the active window to take the focus. The assertion below
    // leaves only this function, not the calling test, which goes on with its own checks.
    to->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), to);
    QKeyEvent down(QEvent::KeyPress, key, mods, text);
    // sendEvent returns after the handlers have run, so what a key does directly can be checked
    // right after press(). The release goes to the same widget even if the press moved the focus
    // or closed the editor, so that widget must outlive the press.
    QApplication::sendEvent(to, &down);
    QKeyEvent up(QEvent::KeyRelease, key, mods, text);
    QApplication::sendEvent(to, &up);
}

QString hint(EditorWindowController& e) { return e.statusBar()->hintLabel()->text(); }

// The table is asked directly, without a window. The rows without an action matter as much as the
// others: they are near misses, a known key with one modifier too many or too few, and an unknown
// result must be nullopt so that the key is left to others.
TEST(EditorKeysTable, EachShortcutAndNothingElse) {
    const struct {
        uint16_t code;
        uint32_t mods;
        std::optional<A> action;
    } cases[] = {
        {53, 0, A::escape},
        {13, kCmd, A::close},
        {8, kCmd, A::copy},
        {1, kCmd, A::save},
        {1, kCmd | kShift, A::saveAs},
        {32, kCmd, A::upload},
        {31, kCmd, A::copyText},
        {35, kCmd | kShift, A::print},
        {31, kCmd | kShift, A::openImage},
        {9, kCmd | kShift, A::openClipboard},
        {43, kCmd, A::openSettings},
        // Caps Lock (and other flags) do not count.
        {1, kCmd | 0x400, A::save},
        {53, 0x400, A::escape},
        // Modifiers must match exactly.
        {53, kShift, std::nullopt},
        {35, kCmd, std::nullopt},
        {8, kCmd | kShift, std::nullopt},
        {1, kCmd | kAlt, std::nullopt},
        {13, kCmd | kSuper, std::nullopt},
        {9, kCmd, std::nullopt},
        {12, kCmd, std::nullopt},
    };
    // SCOPED_TRACE adds the code and modifiers to a failure message, which would otherwise not say
    // which row it came from.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.code << ":" << c.mods);
        EXPECT_EQ(EditorKeys::action(c.code, c.mods), c.action);
    }
    // Linux spelling in menus and tooltips.
    EXPECT_EQ(EditorKeys::keyText(A::saveAs), QStringLiteral("Ctrl+Shift+S"));
    EXPECT_EQ(EditorKeys::keyText(A::print), QStringLiteral("Ctrl+Shift+P"));
    EXPECT_EQ(EditorKeys::keyText(A::copy), QStringLiteral("Ctrl+C"));
    EXPECT_EQ(EditorKeys::keyText(A::openSettings), QStringLiteral("Ctrl+,"));
    EXPECT_EQ(EditorKeys::keyText(A::escape), QStringLiteral("Esc"));
    // One row per action, in order.
    for (size_t i = 0; i < EditorKeys::table().size(); ++i) EXPECT_EQ(int(EditorKeys::table()[i].action), int(i));
}

// The same key has a different meaning by focus. With the canvas focused, Ctrl+S saves; with a
// line edit focused it belongs to the field, while Ctrl+Shift+O and Ctrl+W still reach the window.
TEST_F(EditorCommands, TheWindowTakesItsKeysBeforeTheCanvasAndLeavesTextFieldsAlone) {
    auto e = shownEditor(desk(300, 200));
    int opened = 0;
    EditorRegistry::shared().hooks().openImage = [&] { ++opened; };

    press(e->overlay(), Qt::Key_S, Qt::ControlModifier);
    EXPECT_TRUE(waitFor([&] { return saved() == QStringList{QStringLiteral("Shot.png")}; }, 10000))
        << saved().join(u',').toStdString();
    // The save's banner comes once the file is made, and takes the activation
    // as it shows here: the editor's window is given it back.
    EXPECT_TRUE(waitFor([] { return Banner::current() != nullptr; }, 10000));
    if (auto b = Banner::current()) b->close(false);
    QApplication::setActiveWindow(e->window());
    // Alt+Ctrl+S is no shortcut: nothing saved.
    press(e->overlay(), Qt::Key_S, Qt::ControlModifier | Qt::AltModifier);
    // An unchanged file count proves something only when no output is outstanding. A save asked by
    // mistake would still be on its way here and would show up after this wait.
    EXPECT_TRUE(madeAll());
    EXPECT_EQ(saved().size(), 1);

    // A field of the bars: Ctrl+S types there, Ctrl+Shift keys still work,
    // Ctrl+W closes the editor.
    auto* field = new QLineEdit(e->window());
    // A child added to a window that is already shown stays hidden until it is shown itself, and a
    // hidden widget cannot take the focus that press() needs.
    field->show();
    press(field, Qt::Key_S, Qt::ControlModifier);
    EXPECT_TRUE(madeAll());
    EXPECT_EQ(saved().size(), 1);
    press(field, Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(opened, 1);
    // Comes last because it closes the editor. The controller belongs to the test's unique_ptr, so
    // it can still be asked afterwards whether it is closed.
    press(field, Qt::Key_W, Qt::ControlModifier);
    EXPECT_TRUE(e->isClosed());
}

TEST_F(EditorCommands, AKeyTypedAfterAClickInABarGoesToTheCanvas) {
    auto e = shownEditor(desk(300, 200));
    auto* bar = new QPushButton(QStringLiteral("bar"), e->window());
    bar->setFocusPolicy(Qt::StrongFocus);
    bar->show();
    // The key starts at the button, since press() gives it the focus. One press has to do both
    // things: move the focus to the canvas and choose the rect tool there, so that the typed
    // letter is not lost.
    press(bar, Qt::Key_R, Qt::NoModifier, QStringLiteral("r"));
    EXPECT_EQ(QApplication::focusWidget(), e->overlay());
    EXPECT_EQ(e->canvas()->currentTool(), AnnotationTool::rect);
}

// Sets up four things Escape can end and checks that each press ends just one, in the order panel,
// region, selection, window. After every press the next thing in line is checked to be still
// there, which would catch a press that took two steps.
TEST_F(EditorCommands, EscapeTakesOneStepAPress) {
    auto e = shownEditor(desk(300, 200));
    int copies = 0;
    takeCopies(*e, [&](const QImage&) { ++copies; });
    CanvasController& c = *e->canvas();
    c.commitChange({}, {arrowOf(1)}, QStringLiteral("arrow"));
    c.previewSetSelected(arrowOf(1).id);
    c.setRegionSelection(Rect(10, 10, 50, 40));
    // A panel hanging from the window goes first, alone.
    auto* panel = new QWidget(e->window(), Qt::Tool);
    // A Qt::Tool child is a window of its own, not part of the editor's layout, so it needs its
    // own show() before it counts as open.
    panel->show();

    press(e->overlay(), Qt::Key_Escape);
    EXPECT_FALSE(panel->isVisible());
    EXPECT_TRUE(c.regionSelection().has_value());
    press(e->overlay(), Qt::Key_Escape);
    EXPECT_FALSE(c.regionSelection().has_value());
    EXPECT_TRUE(c.selectedID().has_value());
    press(e->overlay(), Qt::Key_Escape);
    EXPECT_FALSE(c.selectedID().has_value());
    EXPECT_FALSE(e->isClosed());
    press(e->overlay(), Qt::Key_Escape);
    EXPECT_TRUE(e->isClosed());
    // Edited, and Escape copies by default: made after the close.
    EXPECT_TRUE(waitFor([&] { return copies == 1; }, 10000));
    // The wait above ends at the first copy. Letting the outstanding outputs finish before the
    // count is checked again would reveal a second copy made by the same close.
    EXPECT_TRUE(madeAll());
    EXPECT_EQ(copies, 1);
}

TEST_F(EditorCommands, CopyPutsThePictureAndTheSelectedMarkOnTheClipboard) {
    auto e = shownEditor(desk(300, 200));
    // With no handler for copies, the result is read from the system clipboard itself.
    e->onCopy = nullptr;
    // The counters live in the use record, and use() is dereferenced below, so the editor must be
    // given one first.
    e->setUse(EditorUseRecord{});
    e->canvas()->commitChange({}, {arrowOf(1)}, QStringLiteral("arrow"));
    e->canvas()->previewSetSelected(arrowOf(1).id);
    press(e->overlay(), Qt::Key_C, Qt::ControlModifier);
    // The formats are checked right after the key, before the wait for "Copied". The clipboard has
    // to offer the picture and the mark at once, although the picture itself is still being made.
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_TRUE(data);
    EXPECT_TRUE(data->hasFormat(QStringLiteral("image/png")));
    EXPECT_TRUE(data->hasFormat(QString::fromLatin1(clipboard::kMarkType)));
    // "Copied" once the picture is made.
    EXPECT_TRUE(waitFor([&] { return hint(*e) == QStringLiteral("Copied"); }, 10000)) << hint(*e).toStdString();
    EXPECT_EQ(e->use()->copies, 1);
    // A region selection asks the text commands for the region instead.
    std::vector<EditorTextCommand> asked;
    // Both keys should come out as text commands while a region is selected: Ctrl+C as
    // copySelection and Ctrl+O as copyText. Just one of them counts as a copy, so the counter goes
    // from 1 to 2, not to 3.
    QObject::connect(e.get(), &EditorWindowController::textCommandAsked,
                     [&](EditorTextCommand command) { asked.push_back(command); });
    e->canvas()->setRegionSelection(Rect(10, 10, 40, 40));
    press(e->overlay(), Qt::Key_C, Qt::ControlModifier);
    press(e->overlay(), Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(asked, (std::vector{EditorTextCommand::copySelection, EditorTextCommand::copyText}));
    // The region went onto the clipboard in the picture's place.
    EXPECT_EQ(e->use()->copies, 2);
    // The region's image is also made after the key press, so its size can be read only once the
    // clipboard has been filled. A region of 40 by 40 in a picture at scale 1 gives 40 by 40
    // pixels.
    ASSERT_TRUE(madeClipboard());
    EXPECT_EQ(QGuiApplication::clipboard()->image().size(), QSize(40, 40));
}

TEST_F(EditorCommands, ColourKeysCopyAndHoldColours) {
    auto e = shownEditor(flat(200, 100, QColor(255, 0, 0)));
    e->hoverChanged(RGB8{255, 0, 0}, Point(5, 5));
    e->run(EditorCommand::copyPixelColor);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("#FF0000"));
    EXPECT_EQ(hint(*e), QStringLiteral("Copied #FF0000"));

    // The picture is red all over, yet black is reported as hovered. The held colour must follow
    // the report, so #000000 shows that it is not read from the picture again.
    e->hoverChanged(RGB8{0, 0, 0}, Point(5, 5));
    e->run(EditorCommand::holdTextColor);
    EXPECT_EQ(e->heldTextColor(), (RGB8{0, 0, 0}));
    EXPECT_EQ(hint(*e), QStringLiteral("Holding #000000 as the text color"));

    // The average is taken from the picture's pixels inside the region and not from the hovered
    // colour: black is still hovered here, and the result is #FF0000.
    e->canvas()->setRegionSelection(Rect(10, 10, 50, 40));
    e->run(EditorCommand::copyAverageColor);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("#FF0000"));
    EXPECT_EQ(hint(*e), QStringLiteral("Copied the average, #FF0000"));

    // Without a hovered colour, region or mark nothing is copied (a beep).
    QGuiApplication::clipboard()->setText(QStringLiteral("kept"));
    // Both sources have to be cleared, the hovered colour for the first command and the region for
    // the second. The text put on the clipboard before would be overwritten if either still found
    // a colour.
    e->hoverChanged(std::nullopt, std::nullopt);
    e->canvas()->setRegionSelection(std::nullopt);
    e->run(EditorCommand::copyPixelColor);
    e->run(EditorCommand::copyAverageColor);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("kept"));
}

// Follows several saves through everything they touch: the missing folder, the numbered names, the
// confirm hook, the use record and the banner.
TEST_F(EditorCommands, SavesAreNumberedIntoAFolderMadeOnTheWay) {
    auto e = shownEditor(desk(300, 200));
    e->setUse(EditorUseRecord{});
    int confirmed = 0;
    EditorRegistry::shared().hooks().confirmSaved = [&] { ++confirmed; };
    // The three saves are asked without waiting in between, so a later one can be asked while an
    // earlier is unfinished. The names must still come out as Shot, Shot 2 and Shot 3, with no
    // file overwritten.
    for (int i = 0; i < 3; ++i) e->doSave();
    // Made one after another in the order asked: the first asked has the first name.
    EXPECT_TRUE(waitFor([&] { return confirmed == 3; }, 20000));
    EXPECT_EQ(saved(), (QStringList{QStringLiteral("Shot 2.png"), QStringLiteral("Shot 3.png"), QStringLiteral("Shot.png")}));
    EXPECT_EQ(confirmed, 3);
    EXPECT_EQ(e->use()->saves, 3);
    EXPECT_EQ(e->use()->outcome, QStringLiteral("saved"));
    // The latest "Saved" banner replaced the earlier ones.
    ASSERT_TRUE(Banner::current());
    EXPECT_EQ(Banner::current()->content().title, QStringLiteral("Saved"));
    EXPECT_EQ(Banner::current()->content().body, QStringLiteral("Shot 3.png"));
    EXPECT_TRUE(alerts.isEmpty());
    // A file name alone does not show that the content was written. Reading one of the numbered
    // files back at full size does.
    const QImage back(QDir(folder).filePath(QStringLiteral("Shot 2.png")));
    EXPECT_EQ(back.size(), QSize(300, 200));
}

TEST_F(EditorCommands, ASaveIntoAFolderThatCannotBeMadeSaysSoAndWritesNothing) {
    const QString file = freshDir(QStringLiteral("blocked")) + QStringLiteral("/plain");
    // A regular file stands where a folder would be needed. No directory can be made beneath it,
    // so the save fails whatever the user's rights are.
    writeAll(file, "x");
    Defaults::standard().set(QString(settings_key::saveFolder), PlistValue(file + QStringLiteral("/inside")));
    auto e = shownEditor(desk(300, 200));
    e->setUse(EditorUseRecord{});
    e->doSave();
    EXPECT_TRUE(waitFor([&] { return !alerts.isEmpty(); }, 10000));
    // Also waits for the failed output to be done with. After that, exactly one alert and a save
    // count of 0 show that the failure was told once and not counted as a save.
    EXPECT_TRUE(madeAll());
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_TRUE(alerts[0].startsWith(QStringLiteral("Save failed: "))) << alerts[0].toStdString();
    EXPECT_EQ(e->use()->saves, 0);
}

TEST_F(EditorCommands, SavesRacingOnOneStemGiveDistinctWholeFiles) {
    // Two editors save on the GUI thread while the delivery's writer
    // publishes grabs of the same stem from the background.
    auto red = shownEditor(flat(120, 80, QColor(200, 0, 0)));
    auto blue = shownEditor(flat(120, 80, QColor(0, 0, 200)));
    // The expected total is 4 x 6 = 24 grabs from the threads plus 2 x 6 = 12 saves from the two
    // editors, 36 files, all competing for names that start with "Shot".
    constexpr int kWriters = 4, kEach = 6, kEditorSaves = 6;
    std::vector<QImage> grabs;
    // The width identifies the grab: they run from 64 to 87, one apart, and the index is the width
    // less 64. The height of 48 keeps them apart from the editors' pictures, which are 80 high.
    for (int i = 0; i < kWriters * kEach; ++i) grabs.push_back(flat(64 + i, 48, QColor(i * 9, 255 - i * 9, 40)));
    // The writer threads publish straight into this folder and may get there before the first
    // editor save has made it.
    QDir().mkpath(folder);
    // Counted by several threads at once, hence atomic. The threads only count, and the test's own
    // thread does the checking after they are joined.
    std::atomic<int> failures{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        // The writer's number is captured by value because the loop changes it while the thread
        // runs. The rest is captured by reference and stays alive until the joins below.
        writers.emplace_back([&, w] {
            for (int i = 0; i < kEach; ++i) {
                const QImage& grab = grabs[size_t(w * kEach + i)];
                const ImageWriter::Encoded enc{*ImageWriter::pngData(grab), QStringLiteral("png")};
                if (!ImageWriter::publishNumbered(folder, QStringLiteral("Shot"), enc)) ++failures;
            }
        });
    }
    for (int i = 0; i < kEditorSaves; ++i) {
        red->doSave();
        blue->doSave();
    }
    // Joining first means the grabs are all published and the failure count is final. What remains
    // to be waited for are the editors' saves.
    for (auto& t : writers) t.join();
    // saved() lists temporaries as well, so the count can be reached while a file is still being
    // written. That is why madeAll() follows and the size is asserted again on a fresh list.
    EXPECT_TRUE(waitFor([&] { return saved().size() == kWriters * kEach + 2 * kEditorSaves; }, 30000));
    EXPECT_TRUE(madeAll());
    EXPECT_EQ(failures.load(), 0);
    EXPECT_TRUE(alerts.isEmpty()) << alerts.join(QLatin1Char('\n')).toStdString();

    const QStringList files = saved();
    ASSERT_EQ(files.size(), kWriters * kEach + 2 * kEditorSaves) << files.join(QLatin1Char(',')).toStdString();
    int reds = 0, blues = 0;
    std::set<int> widths;
    for (const QString& name : files) {
        EXPECT_FALSE(name.startsWith(QLatin1Char('.'))) << "a temporary was left: " << name.toStdString();
        const QImage back(QDir(folder).filePath(name));
        ASSERT_FALSE(back.isNull()) << name.toStdString();
        if (back.size() == QSize(120, 80)) {
            const QColor c = back.pixelColor(60, 40);
            reds += c == QColor(200, 0, 0);
            blues += c == QColor(0, 0, 200);
        } else {
            // PNG keeps pixels exactly, so the colour must match the grab of that width. A
            // mismatch would mean one writer's content ended up under another's file.
            EXPECT_EQ(back.pixelColor(1, 1), grabs[size_t(back.width() - 64)].pixelColor(1, 1));
            widths.insert(back.width());
        }
    }
    EXPECT_EQ(reds, kEditorSaves);
    EXPECT_EQ(blues, kEditorSaves);
    // A set drops duplicates, so 24 different widths mean that no grab was lost or written twice
    // in place of another.
    EXPECT_EQ(int(widths.size()), kWriters * kEach);
}

TEST_F(EditorCommands, SaveAsTakesTheTypedFormatOrAddsTheSettingsOne) {
    // Whether HEIC can be written depends on the encoders installed, so a small trial decides
    // which result the last case expects.
    const bool heicWorks = ImageWriter::lossy(desk(64, 64), SaveFormat::Heic, 0.9).has_value();
    // A typed ending wins over the setting when it names a known format, in either letter case:
    // "Mine.JPEG" stays as typed under png. Another ending counts as part of the name, so
    // "notes.v2" under jpeg becomes "notes.v2.jpg". The first bytes are checked as well, since a
    // right name could still hold the wrong format.
    const struct {
        const char* setting;
        const char* typed;
        const char* written;
        const char* magic;  // the file's first bytes
    } cases[] = {
        {"png", "Mine", "Mine.png", "\x89PNG"},
        {"jpeg", "Mine", "Mine.jpg", "\xFF\xD8\xFF"},
        {"png", "Mine.jpg", "Mine.jpg", "\xFF\xD8\xFF"},
        {"png", "Mine.JPEG", "Mine.JPEG", "\xFF\xD8\xFF"},
        {"jpeg", "Mine.png", "Mine.png", "\x89PNG"},
        {"png", "Mine.txt", "Mine.txt.png", "\x89PNG"},
        {"jpeg", "notes.v2", "notes.v2.jpg", "\xFF\xD8\xFF"},
        // Without an HEIC encoder the file says what it holds.
        {"png", "Mine.heic", heicWorks ? "Mine.heic" : "Mine.png", heicWorks ? "" : "\x89PNG"},
    };
    auto e = shownEditor(desk(300, 200));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        // Starting each case with an empty folder makes the single entry found afterwards the one
        // this case wrote.
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        // The editor is made once, before the loop, so the changed setting must be read when the
        // save is asked, not when the editor opens.
        Defaults::standard().set(QString(settings_key::saveFormat), PlistValue(QString::fromLatin1(c.setting)));
        e->finishSaveAs(QDir(folder).filePath(QString::fromLatin1(c.typed)));
        EXPECT_TRUE(waitFor([&] { return !saved().isEmpty(); }, 10000));
        EXPECT_TRUE(madeAll());
        EXPECT_EQ(saved(), QStringList{QString::fromLatin1(c.written)});
        const QByteArray bytes = readAll(QDir(folder).filePath(QString::fromLatin1(c.written)));
        EXPECT_TRUE(bytes.startsWith(QByteArray(c.magic)));
    }
    // The name the dialog agreed to replace is replaced; one it never showed is numbered.
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    Defaults::standard().set(QString(settings_key::saveFormat), PlistValue(QStringLiteral("png")));
    writeAll(QDir(folder).filePath(QStringLiteral("Old.png")), "old");
    writeAll(QDir(folder).filePath(QStringLiteral("Odd.png")), "odd");
    e->finishSaveAs(QDir(folder).filePath(QStringLiteral("Old.png")));
    // "Odd" becomes "Odd.png" only after the dialog is done, so nobody agreed to replace that
    // file. It keeps its content and the new picture goes to "Odd 2.png", whereas "Old.png" was
    // typed in full and is replaced.
    e->finishSaveAs(QDir(folder).filePath(QStringLiteral("Odd")));
    EXPECT_TRUE(waitFor([&] { return saved().size() == 3; }, 10000));
    EXPECT_TRUE(madeAll());
    EXPECT_TRUE(readAll(QDir(folder).filePath(QStringLiteral("Old.png"))).startsWith("\x89PNG"));
    EXPECT_EQ(readAll(QDir(folder).filePath(QStringLiteral("Odd.png"))), QByteArray("odd"));
    EXPECT_EQ(saved(), (QStringList{QStringLiteral("Odd 2.png"), QStringLiteral("Odd.png"), QStringLiteral("Old.png")}));
    EXPECT_TRUE(alerts.isEmpty());
}

// A Save As into a folder other than the save folder notes it, so that the
// launch cleanup looks there for temporaries a kill left; the save folder
// itself needs no note.
TEST_F(EditorCommands, SaveAsIntoAnotherFolderIsNotedForTheLaunchCleanup) {
    const QString support = AppPaths::appSupportDir();
    // The note is a file that outlasts a test, so an entry from an earlier run would break the
    // check for an empty list.
    QFile::remove(support + QStringLiteral("/save-as-folders"));
    auto e = shownEditor(desk(300, 200));
    QDir().mkpath(folder);
    e->finishSaveAs(QDir(folder).filePath(QStringLiteral("Here")));
    EXPECT_TRUE(waitFor([&] { return QFile::exists(QDir(folder).filePath(QStringLiteral("Here.png"))); }, 10000));
    // Checked once "Here.png" exists, so the save into the save folder has really happened and
    // still left no note.
    EXPECT_TRUE(tw::files::writtenFolders(support).isEmpty());
    const QString other = freshDir(QStringLiteral("other"));
    e->finishSaveAs(other + QStringLiteral("/There"));
    EXPECT_TRUE(waitFor([&] { return QFile::exists(other + QStringLiteral("/There.png")); }, 10000));
    // Compared in the form QDir::cleanPath gives, without doubled or trailing slashes.
    EXPECT_EQ(tw::files::writtenFolders(support), QStringList{QDir::cleanPath(other)});
    EXPECT_TRUE(alerts.isEmpty());
}

TEST_F(EditorCommands, SaveAsAsksInADialogStartingAtTheTemplatedName) {
    auto e = shownEditor(desk(300, 200));
    e->setUse(EditorUseRecord{});
    e->doSaveAs();
    // doSaveAs() returns while the dialog is still open, so the test can find it among the
    // window's children and answer it.
    QFileDialog* dialog = e->window()->findChild<QFileDialog*>();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    ASSERT_FALSE(dialog->selectedFiles().isEmpty());
    EXPECT_EQ(QFileInfo(dialog->selectedFiles().first()).fileName(), QStringLiteral("Shot.png"));
    dialog->selectFile(QDir(folder).filePath(QStringLiteral("Chosen")));
    // accept() is protected in QFileDialog, so it is called by name through the meta-object. This
    // takes the same path as the dialog's own button.
    QMetaObject::invokeMethod(dialog, "accept");
    EXPECT_TRUE(waitFor([&] { return e->use()->saves == 1; }, 10000));
    EXPECT_EQ(saved(), QStringList{QStringLiteral("Chosen.png")}) << alerts.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(e->use()->saves, 1);

    // Cancelling writes and counts nothing.
    e->doSaveAs();
    dialog = e->window()->findChild<QFileDialog*>();
    ASSERT_TRUE(dialog);
    dialog->reject();
    EXPECT_EQ(saved().size(), 1);
    EXPECT_EQ(e->use()->saves, 1);
}

TEST_F(EditorCommands, PrintingFillsThePageCentredToAPdfFile) {
    // Left half red, right half blue, twice as wide as high.
    QImage picture(400, 200, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels. The fill makes it red throughout, and the loop then
    // paints columns 200 to 399 blue.
    picture.fill(QColor(220, 0, 0));
    for (int y = 0; y < 200; ++y)
        for (int x = 200; x < 400; ++x) picture.setPixelColor(x, y, QColor(0, 0, 220));
    const QString dir = freshDir(QStringLiteral("print"));
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(dir + QStringLiteral("/page.pdf"));
    printer.setPageSize(QPageSize(QPageSize::A4));
    printer.setPageOrientation(QPageLayout::Portrait);
    printer.setPageMargins(QMarginsF(10, 10, 10, 10), QPageLayout::Millimeter);
    // The printable area is 210 - 20 = 190 mm by 297 - 20 = 277 mm. A picture twice as wide as
    // high is limited by the width: 190 mm by 95 mm, with its top at 10 + (277 - 95) / 2 = 101 mm.
    ASSERT_TRUE(EditorPrint::paint(printer, picture));

    // Read the page back as a picture: 210 x 297 mm at 20 dpi.
    ASSERT_EQ(run(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("20"), QStringLiteral("-png"),
                                                QStringLiteral("-singlefile"), dir + QStringLiteral("/page.pdf"),
                                                dir + QStringLiteral("/page")}),
              0);
    const QImage page(dir + QStringLiteral("/page.png"));
    ASSERT_FALSE(page.isNull());
    // At 20 dpi a pixel covers 25.4 / 20 = 1.27 mm, so the height may be off by about one pixel.
    // The sample points keep at least 3 mm from an edge for the same reason.
    const double mm = page.width() / 210.0;  // pixels per millimetre
    EXPECT_NEAR(page.height() / mm, 297, 1.5);
    // The picture spans the 190 mm between the margins, 95 mm high, centred
    // in the 277 mm the margins leave: from 101 mm to 196 mm down the page.
    auto colourAt = [&](double xmm, double ymm) { return page.pixelColor(int(xmm * mm), int(ymm * mm)); };
    // The page has been through a PDF and a rasterizer, so colours are compared loosely. 40 levels
    // a channel is still far less than the distance between red, blue and white here.
    auto near = [](QColor a, QColor b) {
        return std::abs(a.red() - b.red()) < 40 && std::abs(a.green() - b.green()) < 40 &&
               std::abs(a.blue() - b.blue()) < 40;
    };
    // The halves meet at 105 mm, the middle of the page. The points at 100 and 110 mm lie on
    // either side of it, and those at 13 and 197 mm are 3 mm inside the outer edges at 10 and 200
    // mm, so a picture too small or off centre would miss one.
    EXPECT_TRUE(near(colourAt(13, 148), QColor(220, 0, 0)));
    EXPECT_TRUE(near(colourAt(100, 105), QColor(220, 0, 0)));
    EXPECT_TRUE(near(colourAt(110, 192), QColor(0, 0, 220)));
    EXPECT_TRUE(near(colourAt(197, 148), QColor(0, 0, 220)));
    EXPECT_TRUE(near(colourAt(105, 95), Qt::white));   // above the picture
    EXPECT_TRUE(near(colourAt(105, 203), Qt::white));  // below it
    EXPECT_TRUE(near(colourAt(5, 148), Qt::white));    // in the margin
}

TEST_F(EditorCommands, RasterizeBakesTheMarksAndLeavesTheGrabsSessionFileAlone) {
    // Stands for the marks kept from an earlier edit of grab 41. The bytes read next let the test
    // tell later whether the file was written again.
    EditorSessionStore::save({arrowOf(1)}, 41, sessionFolder());
    const QByteArray before = readAll(sessionFile(41));
    // Stored before the editor is made, because the editor takes its backdrop from the settings as
    // it opens.
    Defaults::standard().set(QStringLiteral("editor.backdrop.enabled"), PlistValue(true));
    auto e = shownEditor(flat(300, 200, Qt::white), 41);
    ASSERT_TRUE(e->backdrop().enabled);
    e->restore(EditorSession{{arrowOf(1)}});
    e->canvas()->commitChange(e->canvas()->annotations(), {arrowOf(1), arrowOf(2)}, QStringLiteral("arrow"));
    // The output before rasterizing is the reference. Both the new base picture and the output
    // made from it have to look like this.
    const QImage expected = e->flatten();

    e->doRasterize();
    CanvasController& c = *e->canvas();
    EXPECT_TRUE(c.annotations().empty());
    // Undoing past this point would bring back marks that are already part of the pixels, so they
    // would be drawn twice.
    EXPECT_FALSE(c.annotationUndoManager().canUndo());
    EXPECT_FALSE(e->editsTheGrab());
    EXPECT_FALSE(e->backdrop().enabled);
    EXPECT_FALSE(e->backdropButton()->isChecked());
    ASSERT_TRUE(e->backdropInspector());
    EXPECT_FALSE(e->backdropInspector()->backdrop().enabled) << "the inspector shows it off";
    // The former backdrop and marks are pixels now; the stored backdrop stays on.
    EXPECT_LE(compare(c.baseImage(), expected, 2).share, 0.001);
    EXPECT_TRUE(Backdrop::load(Defaults::standard()).enabled);
    // Were the backdrop still on in the editor, it would be drawn around a picture that already
    // contains it. The base picture alone would not show that mistake, so the output is compared
    // too.
    EXPECT_LE(compare(e->flatten(), expected, 2).share, 0.001);

    // The marks made before were kept for the grab; after that the file is
    // neither rewritten by later changes nor removed at close.
    const QByteArray kept = readAll(sessionFile(41));
    // The second arrow was added just before rasterizing, yet the file already holds both marks.
    // Rasterizing must therefore write the pending change before it parts the editor from the
    // grab.
    EXPECT_NE(kept, before);
    EXPECT_EQ(EditorSessionStore::load(41, sessionFolder())->annotations.size(), 2u);
    c.commitChange({}, {arrowOf(3)}, QStringLiteral("arrow"));
    // Waits longer than the session's save delay, so a write scheduled by the change above would
    // have taken place by now. The deletion after it and the close then try the other case, in
    // which an editor without marks might remove the file.
    spin(EditorWindowController::kSessionSaveDelayMs + 300);
    c.commitChange(c.annotations(), {}, QStringLiteral("delete"));
    e->close();
    EXPECT_EQ(readAll(sessionFile(41)), kept);
    Defaults::standard().remove(QStringLiteral("editor.backdrop.enabled"));
}

TEST_F(EditorCommands, AddCaptureAppendsTheNewGrabBelowAndItsSessionKeepsIt) {
    auto e = shownEditor(desk(300, 200), 42);
    // Without the application's hook the command and its menu item do nothing.
    e->doAddCapture();
    EXPECT_TRUE(e->canvas()->annotations().empty());
    int asked = 0;
    // This hook delivers its picture before it returns, so the new mark can be checked right after
    // doAddCapture().
    EditorRegistry::shared().hooks().captureForEditor = [&](std::function<void(const QImage&)> done) {
        ++asked;
        done(flat(160, 90, QColor(0, 160, 0)));
    };
    e->doAddCapture();
    EXPECT_EQ(asked, 1);
    ASSERT_EQ(e->canvas()->annotations().size(), 1u);
    const Annotation& added = e->canvas()->annotations().front();
    EXPECT_EQ(added.tool, AnnotationTool::overlay);
    ASSERT_TRUE(added.rect);
    EXPECT_EQ(added.rect->size, Size(160, 90));
    // Picture points have y going up from the bottom edge at 0, so a top edge below 0 puts the
    // whole capture beneath the picture.
    EXPECT_LT(added.rect->maxY(), 0);  // below the picture
    // The grab's picture is unchanged, so its session file follows the marks.
    EXPECT_TRUE(e->editsTheGrab());
    const QImage out = e->flatten();
    // The canvas grows to take in the capture: 200 for the picture, 90 for the capture, and more
    // for the gap between them.
    EXPECT_GT(out.height(), 200 + 90);
    // No save delay is waited for here, so closing has to leave the session file up to date by
    // itself.
    e->close();
    const auto session = EditorSessionStore::load(42, sessionFolder());
    ASSERT_TRUE(session);
    ASSERT_EQ(session->annotations.size(), 1u);
    EXPECT_EQ(session->annotations.front().imagePNG, added.imagePNG);
}

TEST_F(EditorCommands, TheStampToggleDecidesWhetherOutputsCarryTheStamp) {
    StampSpec caption;
    caption.text = QStringLiteral("2024-05-01 10:00");
    caption.position = StampPosition::CaptionBelow;
    EditorWindowController e(desk(300, 200), std::nullopt, EditorStampState{caption, true}, false, 1,
                             Rect(0, 0, 1920, 1080));
    PaletteIconButton* button = e.stampButton();
    ASSERT_TRUE(button);
    EXPECT_TRUE(button->isEnabled());
    // The caption's height depends on the font, so the height is measured and used as the
    // reference instead of a fixed number.
    const int withStamp = e.flatten().height();
    EXPECT_GT(withStamp, 200);
    button->click();  // off
    EXPECT_FALSE(e.stampState()->on);
    EXPECT_EQ(e.flatten().height(), 200);
    EXPECT_FALSE(e.canvas()->stamp().has_value());
    // Rasterize leaves the switch as it was; turned on again, the stamp is drawn once.
    e.canvas()->commitChange({}, {arrowOf(1)}, QStringLiteral("arrow"));
    // The stamp is off at this point, so it must not be baked into the picture. If it were,
    // switching it on again would add a second caption and the height would exceed withStamp.
    e.doRasterize();
    EXPECT_FALSE(e.stampState()->on);
    button->click();  // on
    EXPECT_EQ(e.flatten().height(), withStamp);
    e.close();
}

// Writes a menu as a list of lines so that order, state and shortcut are compared at once. A
// separator becomes "-", and a disabled, checked item would read "text [off] [x]". The tab in a
// text is where Qt splits the label from its shortcut.
QStringList menuTexts(QMenu& menu) {
    QStringList out;
    for (QAction* a : menu.actions())
        out << (a->isSeparator() ? QStringLiteral("-")
                                 : a->text() + (a->isEnabled() ? QString() : QStringLiteral(" [off]")) +
                                       (a->isChecked() ? QStringLiteral(" [x]") : QString()));
    return out;
}

TEST_F(EditorCommands, TheMoreMenuShowsEveryCommandWithLinuxKeys) {
    auto e = shownEditor(desk(300, 200));
    // The caller owns the menu that is returned. Its texts and states are set when it is made, so
    // the test makes a new one after each change instead of reading this one again.
    std::unique_ptr<QMenu> menu(e->makeMoreMenu(S3Settings(Defaults::standard())));
    const QStringList bare = {
        QStringLiteral("Fit to Marks [off]"),
        QStringLiteral("Reset Crop [off]"),
        QStringLiteral("Rasterize"),
        QStringLiteral("-"),
        QStringLiteral("Redact Sensitive Text"),
        QStringLiteral("Copy Text\tCtrl+O"),
        QStringLiteral("Add Capture [off]"),
        QStringLiteral("Paste Image on Top\tCtrl+V"),
        QStringLiteral("Choose Image on Top\u2026"),
        QStringLiteral("-"),
        QStringLiteral("Open Image\u2026\tCtrl+Shift+O"),
        QStringLiteral("Open the Clipboard's Image\tCtrl+Shift+V"),
        QStringLiteral("Save As\u2026\tCtrl+Shift+S"),
        QStringLiteral("Upload\tCtrl+U [off]"),
        QStringLiteral("Before and After GIF\u2026"),
        QStringLiteral("Print\u2026\tCtrl+Shift+P"),
        QStringLiteral("-"),
        QStringLiteral("Esc Copies and Closes [x]"),
        QStringLiteral("Always on Top"),
        QStringLiteral("Keyboard Shortcuts\t?"),
        QStringLiteral("-"),
        QStringLiteral("Tarnwick Settings\u2026\tCtrl+, [off]"),
    };
    EXPECT_EQ(menuTexts(*menu), bare);

    // With marks, a crop, the hooks and a stored secret the items wake up.
    EditorHooks& hooks = EditorRegistry::shared().hooks();
    hooks.captureForEditor = [](std::function<void(const QImage&)>) {};
    hooks.openSettings = [] {};
    auto secrets = std::make_shared<InMemoryS3SecretStore>();
    hooks.uploadSecrets = secrets;
    S3Settings upload;
    upload.bucket = QStringLiteral("shots");
    upload.accessKey = QStringLiteral("AKID");
    upload.save(Defaults::standard());
    // The write is a coroutine. QCoro::waitFor runs the event loop until it is done, so the secret
    // is stored before the editor asks for it.
    ASSERT_TRUE(QCoro::waitFor(secrets->write(QStringLiteral("s3cr3t"), QStringLiteral("AKID"), std::nullopt)));
    e->canvas()->commitChange({}, {arrowOf(1)}, QStringLiteral("arrow"));
    // Cropping to the marks gives the picture a crop, which is what wakes "Reset Crop" as well.
    e->doFitToMarks();
    e->toggleEscape();
    e->toggleOnTop();
    // The answer about the secret comes from the store later; the menu never waits for it.
    menu.reset(e->makeMoreMenu(upload));
    EXPECT_TRUE(menuTexts(*menu).contains(QStringLiteral("Upload\tCtrl+U [off]")));
    // Becoming the active window makes the editor ask the store for the secret. Once the answer is
    // in, ready() turns true and the next menu can offer Upload.
    e->windowDidBecomeKey();
    ASSERT_TRUE(waitFor([&] { return e->uploadFlow().ready(upload); }, 10000));
    menu.reset(e->makeMoreMenu(upload));
    // To look at: $TW_TEST_TMP/editor-commands/more-menu.png.
    const QString renders = qEnvironmentVariable("TW_TEST_TMP", QDir::tempPath()) + QStringLiteral("/editor-commands");
    QDir().mkpath(renders);
    // The menu is never popped up, so it has to be given its size before it can be rendered.
    menu->adjustSize();
    menu->grab().save(renders + QStringLiteral("/more-menu.png"));
    const QStringList lit = menuTexts(*menu);
    // The list is searched for whole texts, so an item with " [off]" behind it would not be found.
    // For the same reason "Esc Copies and Closes" is found only because toggleEscape() took its
    // check mark away.
    for (const char* item : {"Fit to Marks", "Reset Crop", "Add Capture", "Upload\tCtrl+U", "Esc Copies and Closes",
                             "Always on Top [x]", "Tarnwick Settings\u2026\tCtrl+,"})
        EXPECT_TRUE(lit.contains(QString::fromUtf8(item))) << item << "\n" << lit.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(e->window()->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    // Switched back to show that the toggle works in both directions, on the window's flag and on
    // the stored setting.
    e->toggleOnTop();
    EXPECT_FALSE(e->window()->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_FALSE(Defaults::standard().boolean(QString::fromLatin1(EditorKeys::alwaysOnTop)));
}

TEST_F(EditorCommands, TheOutputStripsButtonsRunTheirCommands) {
    auto e = shownEditor(desk(300, 200));
    int pins = 0, copies = 0;
    e->onPin = [&](const QImage&) { ++pins; };
    takeCopies(*e, [&](const QImage&) { ++copies; });
    // The buttons are found by object name, which must stay as it is even if the label or tooltip
    // changes.
    for (const char* id : {"pin", "save", "copy"}) {
        auto* b = e->outputBar()->findChild<QAbstractButton*>(QString::fromLatin1(id));
        ASSERT_TRUE(b) << id;
        EXPECT_TRUE(b->isEnabled()) << id;
        b->click();
    }
    EXPECT_TRUE(waitFor([&] { return pins == 1 && copies == 1 && saved().size() == 1; }, 10000));
    // The wait ends as soon as each count is 1. Finishing what is outstanding first means a click
    // that ran its command twice would show up in the exact counts below.
    EXPECT_TRUE(madeAll());
    EXPECT_EQ(pins, 1);
    EXPECT_EQ(copies, 1);
    EXPECT_EQ(saved(), QStringList{QStringLiteral("Shot.png")});
    EXPECT_EQ(e->outputBar()->findChild<QAbstractButton*>(QStringLiteral("copy"))->toolTip(),
              QStringLiteral("Copy (Ctrl+C)"));
}

} // namespace
} // namespace tw::test
