// The state hub: the strip shows the current tool and a palette tool is
// remembered however it was chosen; the status bar reads the output size,
// the zoom and the colour under the pointer; the backdrop and property edits
// land where they belong; and the session file follows the marks a second
// after the first change of each burst.
#include "window_fixtures.h"

#include "editor/canvas/canvas_controller.h"
#include "editor/canvas/view/annotation_overlay_view.h"
#include "editor/window/editor_status_bar.h"
#include "editor/window/palette_icon_button.h"
#include "system/defaults.h"

#include <QCoreApplication>
#include <QLabel>
#include <QElapsedTimer>
#include <QUndoStack>
#include <gtest/gtest.h>

namespace tw::test {
namespace {

void resetEditorSettings() {
    Defaults& d = Defaults::standard();
    for (const QString& key : d.keys())
        if (key.startsWith(QStringLiteral("editor."))) d.remove(key);
}

class EditorHub : public ::testing::Test {
protected:
    void SetUp() override {
        resetEditorSettings();
        clearSessions();
    }
    void TearDown() override { resetEditorSettings(); }
    // A user's editor (not offscreen) of a grab without a row.
    static std::unique_ptr<EditorWindowController> editor(std::optional<int64_t> row = std::nullopt) {
        return std::make_unique<EditorWindowController>(desk(600, 400), row, std::nullopt, false, 2,
                                                         Rect(0, 0, 1920, 1080));
    }
    static QString lastTool() {
        return Defaults::standard().stringValue(QStringLiteral("editor.lastTool")).value_or(QString());
    }
};

TEST_F(EditorHub, TheStripShowsTheToolAndPaletteToolsAreRemembered) {
    auto e = editor();
    PaletteIconButton* crop = e->paletteButtons().at(AnnotationTool::crop);
    PaletteIconButton* arrow = e->paletteButtons().at(AnnotationTool::arrow);

    // A letter on the canvas (the canvas switches its tool) is remembered
    // like a click on the strip.
    e->canvas()->setTool(AnnotationTool::arrow);
    EXPECT_EQ(lastTool(), QStringLiteral("arrow"));
    EXPECT_TRUE(arrow->background());
    EXPECT_FALSE(crop->background());

    e->canvas()->setTool(AnnotationTool::select);
    EXPECT_TRUE(crop->background()) << "select shows on the crop button";
    EXPECT_FALSE(arrow->background());
    EXPECT_EQ(lastTool(), QStringLiteral("arrow")) << "select is not remembered";

    e->paletteButtons().at(AnnotationTool::blur)->click();
    EXPECT_EQ(e->canvas()->currentTool(), AnnotationTool::blur);
    EXPECT_EQ(lastTool(), QStringLiteral("blur"));

    // A control that names no tool does nothing.
    QAbstractButton* undo = e->undoButton();
    e->toolSelected(undo);
    e->toolSelected(nullptr);
    EXPECT_EQ(e->canvas()->currentTool(), AnnotationTool::blur);

    // An offscreen editor remembers nothing.
    EditorWindowController off(desk(100, 100), std::nullopt, std::nullopt, true, 1, std::nullopt);
    off.canvas()->setTool(AnnotationTool::pen);
    EXPECT_EQ(lastTool(), QStringLiteral("blur"));
}

TEST_F(EditorHub, UndoButtonsFollowTheUndoStack) {
    auto e = editor();
    e->canvas()->commitChange({}, {arrowOf(1)}, QStringLiteral("arrow"));
    QCoreApplication::processEvents();
    EXPECT_TRUE(e->undoButton()->isEnabled());
    EXPECT_FALSE(e->redoButton()->isEnabled());
    e->undoButton()->setEnabled(true);
    e->undoButton()->click();
    QCoreApplication::processEvents();
    EXPECT_TRUE(e->canvas()->annotations().empty());
    EXPECT_FALSE(e->undoButton()->isEnabled());
    EXPECT_TRUE(e->redoButton()->isEnabled());
    e->redoButton()->click();
    EXPECT_EQ(e->canvas()->annotations().size(), 1u);
}

TEST_F(EditorHub, TheStatusBarReadsSizeZoomAndHint) {
    EXPECT_EQ(EditorWindowController::sizeText(Size(1201, 801), 0.5), QStringLiteral("601 \u00D7 401"));
    EXPECT_EQ(EditorWindowController::sizeText(Size(1201, 801), std::nullopt), QStringLiteral("1201 \u00D7 801"));
    EXPECT_EQ(EditorWindowController::zoomText(0.25, 2), QStringLiteral("50%"));
    EXPECT_EQ(EditorWindowController::zoomText(1.0 / 3, 1), QStringLiteral("33%"));

    auto e = editor();
    e->window()->resize(1200, 800);
    e->layoutChrome();  // a hidden window gets its resize event when shown
    e->setOutputScale(0.5);
    e->stateChanged();
    EditorStatusBar& bar = *e->statusBar();
    EXPECT_EQ(bar.sizeText(), QStringLiteral("300 \u00D7 200"));
    EXPECT_EQ(bar.sizeButton()->text(), bar.sizeText());
    // Fitted at one picture pixel per screen pixel (the fit cap at scale 2).
    EXPECT_EQ(bar.zoomText(), QStringLiteral("100%"));
    e->canvas()->setZoom(0.125);
    EXPECT_EQ(bar.zoomText(), QStringLiteral("25%"));
    bar.onZoom();
    EXPECT_FALSE(e->canvas()->zoomScale());
    EXPECT_EQ(bar.zoomText(), QStringLiteral("100%"));
    bar.zoomTapped(Qt::AltModifier);
    EXPECT_EQ(e->canvas()->zoomScale(), std::optional<double>(0.5));
    EXPECT_FALSE(bar.hint().isEmpty()) << "the tool's shortcut hints";

    // A flash takes the hint's place; a hint set meanwhile waits for its end.
    bar.flash(QStringLiteral("Copied"));
    bar.setHint(QStringLiteral("later"));
    EXPECT_EQ(bar.hintLabel()->text(), QStringLiteral("Copied"));
}

TEST_F(EditorHub, TheColourReadoutCyclesItsFormatAndReadsContrastAgainstAHeldColour) {
    auto e = editor();
    EditorStatusBar& bar = *e->statusBar();
    e->hoverChanged(RGB8{255, 0, 0}, Point(3, 4));
    EXPECT_EQ(bar.colorText(), std::optional<QString>(QStringLiteral("#FF0000")));
    EXPECT_EQ(bar.colorSwatch(), QColor(255, 0, 0));
    EXPECT_TRUE(bar.colorDot()->isVisibleTo(&bar));
    for (const char* expected : {"FF0000", "rgb(255, 0, 0)", "oklch(", "#FF0000"}) {
        bar.colorButton()->click();
        EXPECT_TRUE(bar.colorText()->startsWith(QString::fromLatin1(expected))) << bar.colorText()->toStdString();
    }
    // An unknown stored word counts as hex: the first step goes to bare hex.
    Defaults::standard().set(QStringLiteral("editor.colorFormat"), PlistValue(QStringLiteral("cmyk")));
    e->cycleColorFormat();
    EXPECT_EQ(bar.colorText(), std::optional<QString>(QStringLiteral("FF0000")));

    e->setHeldTextColor(RGB8{0, 0, 0});
    e->hoverChanged(RGB8{255, 255, 255}, Point(1, 1));
    EXPECT_EQ(bar.colorText(), std::optional<QString>(ColorContrast::summary(RGB8{0, 0, 0}, RGB8{255, 255, 255})));
    e->hoverChanged(std::nullopt, std::nullopt);
    EXPECT_FALSE(bar.colorText());
    EXPECT_FALSE(bar.colorDot()->isVisibleTo(&bar));
    EXPECT_EQ(bar.colorButton()->fittingWidth(), 0);
}

TEST_F(EditorHub, BackdropEditsReachTheCanvasAndOnlyUsersSettings) {
    Backdrop on;
    on.enabled = true;
    on.style = BackdropStyle::ocean;
    EditorWindowController off(desk(200, 100), std::nullopt, std::nullopt, true, 1, std::nullopt);
    const QImage before = off.flatten();
    off.backdropEdited(on);
    EXPECT_EQ(off.canvas()->backdrop(), on);
    EXPECT_NE(off.flatten().size(), before.size()) << "the picture is framed";
    EXPECT_EQ(Backdrop::load(Defaults::standard()), Backdrop()) << "renders leave the settings alone";
    EXPECT_TRUE(off.backdropButton()->isChecked());

    auto e = editor();
    e->backdropEdited(on);
    EXPECT_EQ(Backdrop::load(Defaults::standard()), on);
    auto next = editor();
    EXPECT_EQ(next->backdrop(), on) << "the next editor opens with it";
}

TEST_F(EditorHub, PropertyEditsAreOneUndoStepAndTheToolsStyle) {
    auto e = editor();
    CanvasController& c = *e->canvas();
    const Annotation a = arrowOf(1);
    c.commitChange({}, {a}, QStringLiteral("arrow"));
    c.setTool(AnnotationTool::select);
    c.previewSetSelected(a.id);
    const int steps = c.annotationUndoManager().count();
    e->overlay()->clearFocus();
    ASSERT_NE(e->window()->focusWidget(), e->overlay());
    for (double width : {7.0, 9.0})
        e->propertiesChanged(false, [width](ToolStyle& s) { s.width = width; },
                             [width](Annotation& m) { m.strokeWidth = width; });
    e->propertiesChanged(true, [](ToolStyle& s) { s.width = 12; }, [](Annotation& m) { m.strokeWidth = 12; });
    EXPECT_EQ(c.annotationUndoManager().count(), steps + 1);
    EXPECT_EQ(c.annotations()[0].strokeWidth, 12);
    EXPECT_EQ(e->memory().style(AnnotationTool::arrow).width, 12);
    EXPECT_EQ(e->window()->focusWidget(), e->overlay()) << "the keyboard goes back to the canvas";
    c.performUndo();
    EXPECT_EQ(c.annotations()[0].strokeWidth, a.strokeWidth);

    e->propertiesCropRatio(16.0 / 9);
    EXPECT_DOUBLE_EQ(*e->memory().cropRatio(), 16.0 / 9);
    e->propertiesCropRatio(std::nullopt);
    EXPECT_FALSE(Defaults::standard().contains(QStringLiteral("editor.cropRatio")));
}

TEST_F(EditorHub, AMarkerWithoutTextSaysSoWhenItSnapsToText) {
    auto e = editor();
    CanvasController& c = *e->canvas();
    Annotation marker = rectMark(AnnotationTool::highlighter, Rect(10, 10, 100, 20), 12, 3);
    marker.points = {Point(10, 20), Point(110, 20)};
    c.commitChange({}, {marker}, QStringLiteral("marker"));
    c.setTool(AnnotationTool::select);
    c.previewSetSelected(marker.id);
    e->propertiesTextOnlyChanged();
    EXPECT_EQ(e->statusBar()->hintLabel()->text(), QStringLiteral("No text under this mark"));
}

TEST_F(EditorHub, TheSessionIsWrittenASecondAfterTheFirstChangeOfABurst) {
    auto e = editor(7);
    CanvasController& c = *e->canvas();
    QCoreApplication::processEvents();
    QElapsedTimer clock;
    clock.start();
    std::vector<Annotation> marks;
    // A burst of changes every 300 ms for 2.1 s: a write that waited for the
    // burst to end would come after it; this one comes a second after its start.
    qint64 firstWrite = -1;
    std::vector<Annotation> written;
    for (int i = 1; i <= 7; ++i) {
        const std::vector<Annotation> old = marks;
        marks.push_back(arrowOf(i));
        c.commitChange(old, marks, QStringLiteral("arrow"));
        QElapsedTimer step;
        step.start();
        // The next change 300 ms on; the file looked for meanwhile.
        waitFor([&] {
            if (firstWrite < 0 && QFile::exists(sessionFile(7))) {
                firstWrite = clock.elapsed();
                written = EditorSessionStore::load(7, sessionFolder())->annotations;
            }
            return step.elapsed() >= 300;
        }, 1000);
    }
    ASSERT_GE(firstWrite, 0) << "no write during the burst";
    EXPECT_GE(firstWrite, 950);
    EXPECT_LT(firstWrite, 2000);
    // The marks as they were when the write ran (four changes in).
    EXPECT_GE(written.size(), 3u);
    EXPECT_LE(written.size(), 5u);

    // The burst's later changes reach the file with the next write.
    ASSERT_TRUE(waitFor([&] {
        const auto s = EditorSessionStore::load(7, sessionFolder());
        return s && s->annotations.size() == 7;
    }, 10000));
    // Undoing every mark removes the file at the next write.
    while (c.annotationUndoManager().canUndo()) c.performUndo();
    EXPECT_TRUE(waitFor([] { return !QFile::exists(sessionFile(7)); }, 10000));
}

} // namespace
} // namespace tw::test
