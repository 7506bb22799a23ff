// The editor window: its size for a picture on screens of several sizes,
// where it goes, where its chrome sits, what its strips hold, how it
// closes (the receipt, Reopen's picture, the session file, Escape's copy),
// and how it looks in light and dark.
#include "window_fixtures.h"

#include "cards/global_space.h"
#include "editor/canvas/canvas_controller.h"
#include "editor/canvas/view/annotation_overlay_view.h"
#include "editor/window/editor_geometry.h"
#include "editor/window/editor_registry.h"
#include "editor/window/editor_status_bar.h"
#include "editor/window/editor_strips.h"
#include "platform/symbols.h"
#include "editor/window/palette_icon_button.h"
#include "platform/appearance.h"
#include "platform/clipboard.h"
#include "support/given_back.h"
#include "system/async.h"
#include "system/defaults.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QEnterEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QUndoStack>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace tw::test {
namespace {

using EditorGeometry::contentSize;

// Makes the folder before returning a path in it, because QImage::save does not create missing
// directories and the render tests assert that their saves succeed.
QString renderPath(const QString& name) {
    const QString dir = qEnvironmentVariable("TW_TEST_TMP", QDir::tempPath()) + QStringLiteral("/editor-window");
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name;
}

// Clears by the "editor." prefix plus the one receipt key, so other settings stay. That prefix
// also covers "editor.pikoraImportDone": after a reset the next on-screen editor counts as the
// user's first again.
void resetEditorSettings() {
    Defaults& d = Defaults::standard();
    for (const QString& key : d.keys())
        if (key.startsWith(QStringLiteral("editor.")) || key == QStringLiteral("journey.editor")) d.remove(key);
}

// The on-screen editors in these tests work on the process-wide Defaults::standard() and one
// session folder, so whatever a test stores there would be seen by the next. Tests that need a
// stored value write it themselves, after SetUp and before they build an editor.
class EditorWindow : public ::testing::Test {
protected:
    void SetUp() override {
        resetEditorSettings();
        clearSessions();
    }
    // Clears only the settings. Session files stay on disk until the next SetUp removes the
    // folder.
    void TearDown() override { resetEditorSettings(); }
};

// The expected sizes can be worked out by hand. Pixels are divided by the scale to get points; the
// canvas then adds 28 points on each side (56), and the bars add 52 + 40 + 30 = 122 in height. So
// 2400x1200 at scale 2 is 1200x600 points, and the content is 1200 + 56 = 1256 by 600 + 178 = 778.
TEST(EditorGeometry, ContentSizeFollowsThePictureAndTheScreen) {
    // The height stops at 90 % of the visible area, and the picture's width shrinks with it. For
    // the 4K row, 0.9 * 2160 = 1944 leaves 1944 - 178 = 1766 for 2160 rows of picture, so the
    // width is 3840 * 1766 / 2160 + 56 = 3195.6, rounded to 3196. The minimum of 980x620 is
    // applied after this, and 96 % of the screen caps even that: 0.96 * 600 = 576.
    const struct {
        const char* what;
        Size pixels;
        double scale;
        Size visible;
        Size content;
    } cases[] = {
        // The minimum width wins; 609.5 rounds up.
        {"a large grab on a laptop", {3000, 2000}, 2, {1440, 875}, {980, 788}},
        {"fits at full size", {2400, 1200}, 2, {1920, 1080}, {1256, 778}},
        {"a tiny picture is not enlarged", {40, 30}, 2, {1440, 875}, {980, 620}},
        {"an empty picture", {0, 0}, 2, {1440, 875}, {980, 620}},
        {"a scale below 1 counts as 1", {800, 600}, 0.5, {1920, 1080}, {980, 778}},
        {"a 4K screen at scale 1", {3840, 2160}, 1, {3840, 2160}, {3196, 1944}},
        // 96 % of a small screen is less than the minimum.
        {"a small screen", {1600, 1200}, 1, {1024, 600}, {980, 576}},
        {"a tall scroll grab", {1200, 9000}, 2, {1920, 1080}, {980, 972}},
    };
    for (const auto& c : cases) {
        // Names the row in a failure message, since every row fails at the same EXPECT line.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(contentSize(c.pixels, c.scale, c.visible), c.content);
    }
}

TEST(EditorGeometry, TheWindowIsHeldWithinTheScreenAreaAndCentredOnIt) {
    // Larger than the area: cut to it, centred.
    EXPECT_EQ(EditorGeometry::placed(Size(2000, 1400), Rect(0, 40, 1440, 835)), Rect(0, 40, 1440, 835));
    // Smaller: centred, its origin in whole points.
    EXPECT_EQ(EditorGeometry::placed(Size(981, 621), Rect(1920, 0, 1920, 1055)), Rect(2390, 217, 981, 621));
    // A screen to the left of the main one has negative coordinates. Here x is -1440 + (1440 -
    // 980) / 2 = -1210, and y is 25 + 127.5 = 152.5, which rounds up to 153.
    EXPECT_EQ(EditorGeometry::placed(Size(980, 620), Rect(-1440, 25, 1440, 875)), Rect(-1210, 153, 980, 620));
}

TEST(EditorGeometry, ChromeSitsInItsRowsAndTheStripsKeepApart) {
    const QSize tool(600, 28), out(126, 28);
    // Wide: the tool strip is centred; the output strip 16 points from the right.
    auto c = EditorGeometry::chrome(QSize(1400, 900), tool, out, false);
    // Centred in the whole window: (1400 - 600) / 2 = 400. The vertical 12 is (52 - 28) / 2, the
    // strip centred in the title row.
    EXPECT_EQ(c.toolStrip, QRect(400, 12, 600, 28));
    EXPECT_EQ(c.outputStrip, QRect(1400 - 16 - 126, 12, 126, 28));
    EXPECT_EQ(c.propertiesBar, QRect(0, 52, 1400, 40));
    EXPECT_EQ(c.statusBar, QRect(0, 870, 1400, 30));
    // The canvas takes what the bars leave: it starts at 52 + 40 = 92 and ends at the status bar's
    // top, 870, which makes 778.
    EXPECT_EQ(c.canvas, QRect(0, 92, 1400, 778));
    EXPECT_EQ(c.inspector.width(), 0);
    // Narrower: the tool strip keeps 12 points left of the output strip.
    c = EditorGeometry::chrome(QSize(900, 700), tool, out, true);
    // This comes to 146, just less than the centred position (900 - 600) / 2 = 150, so the gap to
    // the output strip decides and not the centring.
    EXPECT_EQ(c.toolStrip.x(), 900 - 16 - 126 - 12 - 600);
    EXPECT_EQ(c.canvas, QRect(0, 92, 900 - 276, 578));
    EXPECT_EQ(c.inspector, QRect(900 - 276, 92, 276, 578));
    // Too narrow for both: the tool strip stays 84 points in and pushes the output strip right.
    c = EditorGeometry::chrome(QSize(700, 700), tool, out, false);
    // Keeping clear of the output strip would put the tool strip at 700 - 16 - 126 - 12 - 600 =
    // -54, so the left limit of 84 takes over and the output strip gives way instead.
    EXPECT_EQ(c.toolStrip.x(), 84);
    EXPECT_EQ(c.outputStrip.x(), 84 + 600 + 12);
    // Strips of another height stay centred in the 52-point row.
    c = EditorGeometry::chrome(QSize(1400, 900), QSize(600, 30), QSize(126, 31), false);
    EXPECT_EQ(c.toolStrip.y(), 11);
    EXPECT_EQ(c.outputStrip.y(), 11);  // 10.5 rounds away from zero
}

TEST_F(EditorWindow, IsSizedAndCentredForItsScreenAreaWithItsChromeInPlace) {
    const Rect visible(0, 0, 1440, 875);
    // The arguments after the picture are the row id that names the session file, the stamp state,
    // whether the editor is offscreen, the picture's scale and the visible screen area. The
    // 3000x2000 picture on this area is the first row of the size table above.
    EditorWindowController e(desk(3000, 2000), std::nullopt, std::nullopt, true, 2, visible);
    QWidget* w = e.window();
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Tarnwick Editor"));
    EXPECT_EQ(w->size(), QSize(980, 788));
    // Centred on the area: (1440 - 980) / 2 = 230 and (875 - 788) / 2 = 43.5, rounded to 44. The
    // expected rectangle goes through GlobalSpace::toQt because QWidget geometry is in Qt's own
    // screen coordinates.
    EXPECT_EQ(w->geometry(), GlobalSpace::toQt(Rect(230, 44, 980, 788)));
    EXPECT_EQ(w->minimumSize(), QSize(980, 620));
    EXPECT_FALSE(w->isVisible()) << "built, not shown";

    // A stamp's caption rows count in the height.
    StampSpec caption;
    caption.text = QStringLiteral("2024-05-01 10:00");
    caption.position = StampPosition::CaptionBelow;
    EditorWindowController stamped(desk(2400, 1200), std::nullopt, EditorStampState{caption, true}, true, 2,
                                   Rect(0, 0, 1920, 1080));
    // 778 is what this picture gets without a stamp, as in the size table, so any excess comes
    // from the caption.
    EXPECT_GT(stamped.window()->height(), 778);

    // A screen area smaller than the smallest window: the window fits it.
    EditorWindowController small(desk(1600, 1200), std::nullopt, std::nullopt, true, 1, Rect(0, 0, 900, 560));
    // 96 % of the area: 0.96 * 900 = 864 and 0.96 * 560 = 537.6, rounded to 538.
    EXPECT_EQ(small.window()->size(), QSize(864, 538));
    // The minimum size has to come down along with the window. Qt enforces a widget's minimum, so
    // one left at 980x620 would push the window back out past the screen area.
    EXPECT_LE(small.window()->minimumWidth(), 864);
    EXPECT_LE(small.window()->minimumHeight(), 538);

    // The chrome: strips in the title row, the canvas between the bars.
    w->resize(1300, 800);
    e.layoutChrome();  // a hidden window gets its resize event when shown
    const QRect tool = e.paletteBar()->geometry(), out = e.outputBar()->geometry();
    EXPECT_EQ(tool.top(), 12);
    EXPECT_EQ(tool.height(), 28);
    // QRect::right() is x + width - 1, hence the extra 1 after the 16-point margin.
    EXPECT_EQ(out.right(), 1300 - 16 - 1);
    EXPECT_LE(tool.right() + 12, out.left());
    EXPECT_EQ(e.propertiesRow()->geometry(), QRect(0, 52, 1300, 40));
    EXPECT_EQ(e.statusBar()->geometry(), QRect(0, 770, 1300, 30));
    EXPECT_EQ(e.overlay()->geometry(), QRect(0, 92, 1300, 678));
    ASSERT_TRUE(e.inspector());
    // isHidden() tells whether the inspector itself was hidden. isVisible() would be false for any
    // child here, as the window is not shown, and would prove nothing.
    EXPECT_TRUE(e.inspector()->isHidden()) << "the inspector waits for the backdrop button";
    // Shown, it takes 276 points at the right of the canvas.
    e.inspector()->show();
    // Showing the inspector in a hidden window does not lay anything out at once, so the layout is
    // run by hand again before the canvas is expected to be narrower.
    e.layoutChrome();
    EXPECT_EQ(e.inspector()->geometry(), QRect(1300 - 276, 92, 276, 678));
    EXPECT_EQ(e.overlay()->geometry(), QRect(0, 92, 1300 - 276, 678));
}

TEST_F(EditorWindow, TheCanvasIsSetUpForThePicture) {
    Backdrop stored;
    stored.enabled = true;
    stored.padding = 0.12;
    // Stored before the editor is built, because the on-screen editor takes up the user's backdrop
    // as it is constructed.
    stored.persist(Defaults::standard());
    const QImage picture = desk(600, 400);
    EditorWindowController e(picture, 4, std::nullopt, false, 2, Rect(0, 0, 1920, 1080));
    CanvasController& c = *e.canvas();
    // Equal cache keys mean that the canvas shares the caller's pixels; a deep copy would have a
    // key of its own.
    EXPECT_EQ(c.baseImage().cacheKey(), picture.cacheKey());
    EXPECT_EQ(c.pointScale(), 2);
    // At scale 2 a picture shown at its true size has half a point per pixel, so fitting stops at
    // 1 / 2 and does not enlarge it further.
    EXPECT_DOUBLE_EQ(c.fitCap(), 0.5);
    EXPECT_EQ(c.canvasInset(), 28);
    EXPECT_TRUE(c.showsPictureShadow());
    EXPECT_EQ(c.backdrop(), stored) << "the user's backdrop";
    // Compares addresses: canvas and controller must use one and the same memory object, or a
    // choice made through one would be missed by the other.
    EXPECT_EQ(&c.memory(), &e.memory());
    EXPECT_EQ(c.currentTool(), AnnotationTool::crop) << "the last tool, crop when none";

    // Offscreen editors start plain, with the select tool and their own memory.
    EditorWindowController off(picture, 4, std::nullopt, true, 2, Rect(0, 0, 1920, 1080));
    // The enabled backdrop stored above is still in the standard settings here, so a plain one
    // shows that the offscreen editor ignores them.
    EXPECT_EQ(off.canvas()->backdrop(), Backdrop());
    EXPECT_FALSE(off.canvas()->showsPictureShadow());
    EXPECT_EQ(off.canvas()->currentTool(), AnnotationTool::select);
    // Separate settings keep a render from changing what the user's next editor starts with.
    EXPECT_NE(&off.memory().defaults(), &Defaults::standard());
}

TEST_F(EditorWindow, StripsHoldTheirButtonsInOrder) {
    EditorWindowController plain(desk(400, 300), std::nullopt, std::nullopt, true, 1, std::nullopt);
    std::vector<QWidget*> views = plain.stripViews();
    // 21 in the tool strip (no stamp), 4 in the output strip.
    ASSERT_EQ(views.size(), 25u);
    QStringList names;
    // Separators are not PaletteIconButtons, so the cast gives null and they appear as a bar in
    // the joined text.
    for (QWidget* v : views) names << (qobject_cast<PaletteIconButton*>(v) ? v->objectName() : QStringLiteral("|"));
    EXPECT_EQ(names.join(QLatin1Char(' ')),
              QStringLiteral("undo redo | crop arrow line rect ellipse pen highlighter text step spotlight magnifier "
                             "erase blur mosaic measure | backdrop more dragOut pin save copy"));

    // Index 3 follows undo, redo and the first separator.
    auto* crop = qobject_cast<PaletteIconButton*>(views[3]);
    EXPECT_EQ(crop->toolTip(), QStringLiteral("Crop (V)"));
    EXPECT_EQ(crop->accessibleName(), QStringLiteral("Crop"));
    EXPECT_EQ(crop->symbolName(), std::optional<QString>(QStringLiteral("crop")));
    EXPECT_EQ(plain.paletteButtons().at(AnnotationTool::measure)->toolTip(), QStringLiteral("Ruler (U)"));
    EXPECT_EQ(plain.paletteButtons().at(AnnotationTool::rect)->toolTip(), QStringLiteral("Box (R)"));
    EXPECT_EQ(plain.undoButton()->toolTip(), QStringLiteral("Undo (Ctrl+Z)"));
    EXPECT_FALSE(plain.undoButton()->isEnabled());
    EXPECT_FALSE(plain.redoButton()->isEnabled());
    for (QWidget* v : views) {
        // A click on a strip button must not take keyboard focus, or key presses such as Escape
        // would no longer reach the canvas.
        EXPECT_EQ(v->focusPolicy(), Qt::NoFocus) << v->objectName().toStdString();
        if (auto* b = qobject_cast<PaletteIconButton*>(v)) {
            EXPECT_EQ(b->size(), QSize(30, 28));
            EXPECT_TRUE(b->symbolName() && Symbols::exists(*b->symbolName())) << b->objectName().toStdString();
        }
    }

    StampSpec spec;
    spec.text = QStringLiteral("2024-05-01 10:00");
    EditorWindowController stamped(desk(400, 300), std::nullopt, EditorStampState{spec, true}, true, 1, std::nullopt);
    // One more than the plain editor's 25: the stamp button.
    EXPECT_EQ(stamped.stripViews().size(), 26u);
    ASSERT_TRUE(stamped.stampButton());
    EXPECT_EQ(stamped.stampButton()->toolTip(), QStringLiteral("Stamp 2024-05-01 10:00 on This Grab"));
    EXPECT_TRUE(stamped.stampButton()->isChecked());
    EXPECT_EQ(stamped.stampButton()->symbolInk(),
              Appearance::color(ColorRole::ControlAccent, Appearance::effectiveLook(stamped.stampButton())));
    EXPECT_FALSE(stamped.stampButton()->background()) << "a toggle shows no fill";
}

TEST_F(EditorWindow, ButtonsShowHoverExceptOnTheSelectedTool) {
    EditorWindowController e(desk(400, 300), std::nullopt, std::nullopt, true, 1, std::nullopt);
    e.setTool(AnnotationTool::arrow, false);
    PaletteIconButton* arrow = e.paletteButtons().at(AnnotationTool::arrow);
    PaletteIconButton* line = e.paletteButtons().at(AnnotationTool::line);
    const Look look = Appearance::effectiveLook(arrow);
    const QColor selected = arrow->background().value_or(QColor());
    EXPECT_NE(selected, PaletteIconButton::hoverFill(look));

    // sendEvent delivers synchronously and does not take ownership, so these stack events can be
    // sent to several buttons in turn.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(arrow, &enter);
    // The hover fill and the selection fill are kept apart: paintedFill() stays empty on the
    // selected tool while background() still reports the selection colour.
    EXPECT_FALSE(arrow->paintedFill()) << "no hover fill on the selected tool";
    EXPECT_EQ(arrow->background(), selected);
    QCoreApplication::sendEvent(line, &enter);
    EXPECT_EQ(line->background(), std::optional<QColor>(PaletteIconButton::hoverFill(look)));
    QCoreApplication::sendEvent(line, &leave);
    EXPECT_FALSE(line->background());
    // A look change while the pointer rests repaints the fill for the new look.
    QCoreApplication::sendEvent(line, &enter);
    const Look other = look == Look::Dark ? Look::Light : Look::Dark;
    Appearance::setLook(line, other);
    EXPECT_EQ(line->paintedFill(), std::optional<QColor>(PaletteIconButton::hoverFill(other)));
    // Takes the look override off again, so that the button follows its surroundings once more.
    Appearance::setLook(line, std::nullopt);
}

TEST_F(EditorWindow, ClosingHandsInTheReceiptLeavesThePictureAndSavesTheSession) {
    EditorRegistry registry;
    auto owned = std::make_unique<EditorWindowController>(desk(300, 200), 21, std::nullopt, false, 1, std::nullopt);
    // The registry takes ownership below; this raw pointer is good only until the deferred delete
    // at the end of the test.
    EditorWindowController* e = owned.get();
    EditorUseRecord use;
    use.at = 1000;
    use.handedMarks = 1;
    e->setUse(use);
    // Moves the opening time 2.25 seconds into the past, so the receipt shows a measurable time
    // without the test having to wait. The check further down accepts 2.2 to 5 seconds to leave
    // room for a slow machine.
    e->setOpenedAt(EditorWindowController::steadyNow() - 2.25);
    registry.add(std::move(owned));
    // commitChange takes the marks before, the marks after and a name for the step. It goes
    // through the undo history, unlike setAnnotations.
    e->canvas()->commitChange({}, {arrowOf(1)}, QStringLiteral("arrow"));
    // A QPointer turns null when its object is destroyed, so it can be tested safely after the
    // controller has gone.
    QPointer<EditorWindowController> alive(e);

    e->close();
    EXPECT_TRUE(registry.openEditors().empty());
    // The session is written at once, before the delayed save is due.
    const auto saved = EditorSessionStore::load(21, sessionFolder());
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->annotations, std::vector<Annotation>{arrowOf(1)});
    // An ASSERT, because the lines below read through the value. It holds both the marks and the
    // picture, which Reopen needs to bring the editor back.
    ASSERT_TRUE(registry.lastClosed());
    EXPECT_EQ(registry.lastClosed()->session.annotations.size(), 1u);
    EXPECT_EQ(registry.lastClosed()->image.size(), QSize(300, 200));

    const auto receipts = UseReceipts::records<EditorUseRecord>(QStringLiteral("journey.editor"), Defaults::standard());
    ASSERT_EQ(receipts.size(), 1u);
    // Counted from the canvas at closing; handedMarks, by contrast, is the value given to setUse
    // above, passed through unchanged.
    EXPECT_EQ(receipts[0].marks, 1);
    EXPECT_EQ(receipts[0].handedMarks, 1);
    ASSERT_TRUE(receipts[0].seconds);
    EXPECT_GE(*receipts[0].seconds, 2.2);
    EXPECT_LE(*receipts[0].seconds, 5.0);
    EXPECT_EQ(receipts[0].outcome, QStringLiteral("closed"));

    // The controller goes once the event loop has it back.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(alive);
}

// The user's first editor carries Pikora's editor habits over from its
// preferences, as the application reads them, once; renders never do.
TEST_F(EditorWindow, TheFirstEditorImportsPikorasEditorHabitsOnce) {
    int reads = 0;
    // This is the registry shared by the whole process, so a hook left in it would stay in force
    // for later tests.
    EditorHooks& hooks = EditorRegistry::shared().hooks();
    hooks.pikoraDomain = [&reads]() -> std::optional<PlistDict> {
        ++reads;
        PlistDict d;
        d.insert(QStringLiteral("defaultColor"), PlistValue(QStringLiteral("#FF8800")));
        d.insert(QStringLiteral("copyOnEsc"), PlistValue(false));
        d.insert(QStringLiteral("bdrConfig"),
                 PlistValue(QStringLiteral(R"({"colors":"#AABBCC,#DDEEFF","padding":20,"innerRadius":5,)"
                                           R"("outerRadius":0,"noise":0,"shadowIntensity":0})")));
        return d;
    };
    EditorWindowController render(desk(300, 200), std::nullopt, std::nullopt, true, 1, Rect(0, 0, 1920, 1080));
    EXPECT_EQ(reads, 0) << "an offscreen editor imports nothing";

    EditorWindowController first(desk(300, 200), std::nullopt, std::nullopt, false, 1, Rect(0, 0, 1920, 1080));
    EXPECT_EQ(reads, 1);
    // #FF8800 split into channels from 0 to 1: FF is 1, 88 is 136 / 255 = 0.533, and 00 is 0.
    EXPECT_EQ(first.memory().color(), (AnnotationRGBA{1, 0x88 / 255.0, 0, 1}));
    EXPECT_FALSE(first.memory().escapeCopies());
    const Backdrop b = first.backdrop();
    EXPECT_FALSE(b.enabled) << "stored, left off";
    EXPECT_EQ(b.style, BackdropStyle::custom);
    // The first of the two colours in the imported list.
    EXPECT_EQ(b.customFrom, 0xAABBCCu);
    EXPECT_DOUBLE_EQ(b.padding, 0.1);
    EXPECT_DOUBLE_EQ(b.cornerRadius, 10);
    EXPECT_FALSE(b.shadow);
    EXPECT_TRUE(Defaults::standard().boolean(QStringLiteral("editor.pikoraImportDone")));

    // Switched on, the imported ground is what the finished picture stands on.
    first.backdropToggled();
    const QImage framed = first.flatten();
    const Size insets = first.backdrop().groundInsets(Size(300, 200));
    // The ground must be wide enough for column 1 to lie on it; otherwise the next check would
    // read the picture's own pixels.
    ASSERT_GT(insets.width, 2);
    EXPECT_EQ(framed.pixelColor(1, framed.height() / 2).rgba(), qRgba(0xAA, 0xBB, 0xCC, 255));

    // Once only: the next editor reads nothing.
    EditorWindowController second(desk(300, 200), std::nullopt, std::nullopt, false, 1, Rect(0, 0, 1920, 1080));
    // The flag stored by the first editor stops the second one, though the hook is still set.
    EXPECT_EQ(reads, 1);
    first.close();
    second.close();
    // The hook captures the local `reads` by reference, so it must be gone before this function
    // returns.
    hooks.pikoraDomain = nullptr;
}

TEST_F(EditorWindow, ClosingWithoutMarksRemovesTheRowsSession) {
    // Puts a session on disk first, so that closing has something to remove.
    EditorSessionStore::save({arrowOf(1)}, 22, sessionFolder());
    EditorWindowController e(desk(300, 200), 22, std::nullopt, false, 1, std::nullopt);
    e.close();
    EXPECT_FALSE(QFile::exists(sessionFile(22)));
    // Editors of files and the clipboard (no row) and offscreen ones write none.
    EditorWindowController file(desk(300, 200), std::nullopt, std::nullopt, false, 1, std::nullopt);
    file.canvas()->commitChange({}, {arrowOf(1)}, QStringLiteral("arrow"));
    // Has a row id, unlike the editor above, so only being offscreen keeps it from writing a
    // session.
    EditorWindowController off(desk(300, 200), 23, std::nullopt, true, 1, std::nullopt);
    off.canvas()->commitChange({}, {arrowOf(1)}, QStringLiteral("arrow"));
    EXPECT_FALSE(off.sessionSaveQueued());
    file.close();
    off.close();
    // Passes when the folder is missing or empty; either way no session file was left.
    EXPECT_FALSE(QDir(sessionFolder()).exists() && !QDir(sessionFolder()).isEmpty());
}

TEST_F(EditorWindow, EscapeCopiesOnlyWhatWasEdited) {
    int copies = 0;
    QImage copied;
    // The copy is caught before the editor is told to close. `copies` and `copied` are captured by
    // reference and written later, from the event loop, so they are declared outside the helper.
    auto escape = [&](EditorWindowController& e) {
        takeCopies(e, [&](const QImage& picture) {
            ++copies;
            copied = picture;
        });
        e.closeEditor();
    };
    EditorWindowController untouched(desk(300, 200), std::nullopt, std::nullopt, false, 1, std::nullopt);
    escape(untouched);
    EXPECT_EQ(copies, 0);
    EXPECT_TRUE(untouched.isClosed());

    EditorWindowController marked(desk(300, 200), std::nullopt, std::nullopt, false, 1, std::nullopt);
    marked.setUse(EditorUseRecord{});
    // The box spans x 10 to 110 and y 10 to 90, so (10, 50) is the middle of its left edge, inside
    // the 6-wide stroke. That is the pixel compared below.
    marked.canvas()->commitChange({}, {rectMark(AnnotationTool::rect, Rect(10, 10, 100, 80), 6, 1)},
                                  QStringLiteral("rect"));
    escape(marked);
    // Made after the window closed.
    EXPECT_TRUE(waitFor([&] { return copies == 1; }, 10000));
    EXPECT_EQ(copies, 1);
    EXPECT_EQ(copied.size(), QSize(300, 200));
    EXPECT_NE(at(copied, 10, 50), at(desk(300, 200), 10, 50)) << "the mark is in the copy";
    const auto receipts = UseReceipts::records<EditorUseRecord>(QStringLiteral("journey.editor"), Defaults::standard());
    ASSERT_FALSE(receipts.empty());
    EXPECT_EQ(receipts.back().copies, 1);
    EXPECT_EQ(receipts.back().outcome, QStringLiteral("copied"));

    // The Escape key on the canvas, with nothing there to step back from.
    EditorWindowController keyed(desk(300, 200), std::nullopt, std::nullopt, false, 1, std::nullopt);
    takeCopies(keyed, [&](const QImage&) { ++copies; });
    keyed.canvas()->commitChange({}, {arrowOf(1)}, QStringLiteral("arrow"));
    QKeyEvent escapeKey(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // Sent to the overlay and not to closeEditor(), so the canvas's own key handling is on the
    // path as well.
    QCoreApplication::sendEvent(keyed.overlay(), &escapeKey);
    EXPECT_TRUE(keyed.isClosed());
    EXPECT_TRUE(waitFor([&] { return copies == 2; }, 10000));

    // An edit of the picture itself counts: Rasterize leaves no marks, no
    // backdrop and no output size, and Escape puts the rasterized picture
    // on the clipboard (the program's own road: no copy hook).
    clipboard::setText(QStringLiteral("before"));
    EditorWindowController rasterized(desk(300, 200), std::nullopt, std::nullopt, false, 1, std::nullopt);
    rasterized.canvas()->commitChange({}, {rectMark(AnnotationTool::rect, Rect(10, 10, 100, 80), 6, 1)},
                                      QStringLiteral("rect"));
    rasterized.doRasterize();
    // With no marks left, only the changed picture can make this editor count as edited.
    ASSERT_TRUE(rasterized.canvas()->annotations().empty());
    QCoreApplication::sendEvent(rasterized.overlay(), &escapeKey);
    EXPECT_TRUE(rasterized.isClosed());
    ASSERT_TRUE(clipboard::contents() && clipboard::contents()->hasFormat(QString::fromLatin1(clipboard::kPngType)))
        << "nothing was copied";
    // Its bytes once made (read before, the clipboard would wait for them here).
    ASSERT_TRUE(waitFor([] { return !clipboard::inMaking(clipboard::contents()); }, 10000));
    copied = QImage::fromData(clipboard::contents()->data(QString::fromLatin1(clipboard::kPngType)), "PNG");
    EXPECT_EQ(copied.size(), QSize(300, 200));
    EXPECT_NE(at(copied, 10, 50), at(desk(300, 200), 10, 50)) << "the rasterized mark is in the copy";
    // (150, 100) lies outside the box, which ends at x 110, so rasterizing must have left it as it
    // was.
    EXPECT_EQ(at(copied, 150, 100), at(desk(300, 200), 150, 100));
    EXPECT_EQ(qAlpha(copied.pixel(150, 100)), 255);

    // The user's setting turns it off.
    EditorWindowController off(desk(300, 200), std::nullopt, std::nullopt, false, 1, std::nullopt);
    off.memory().setEscapeCopies(false);
    off.canvas()->commitChange({}, {arrowOf(1)}, QStringLiteral("arrow"));
    escape(off);
    EXPECT_EQ(copies, 2);
}

TEST_F(EditorWindow, FlattenUsesTheCanvasPictureAndTheSessionFollowsOnlyTheGrab) {
    EditorRegistry registry;
    auto owned = std::make_unique<EditorWindowController>(desk(300, 200), 31, std::nullopt, false, 1, std::nullopt);
    EditorWindowController* e = owned.get();
    registry.add(std::move(owned));
    e->canvas()->commitChange({}, {arrowOf(1)}, QStringLiteral("arrow"));
    // Writes the queued save now, so the file can be read without waiting for its delay.
    e->flushSessionSave();
    const QByteArray kept = readAll(sessionFile(31));
    ASSERT_FALSE(kept.isEmpty());

    // A command puts a new picture under the marks (as Rasterize does).
    const QImage baked = flat(300, 260, Qt::darkCyan);
    e->canvas()->setBaseImage(baked);
    EXPECT_FALSE(e->editsTheGrab());
    EXPECT_EQ(e->flatten().size(), QSize(300, 260));
    // Clearing the marks would normally remove the row's session, as closing without marks does.
    // Here the marks no longer stand on the grab, so the file must stay byte for byte.
    e->canvas()->commitChange(e->canvas()->annotations(), {}, QStringLiteral("clear"));
    e->flushSessionSave();
    EXPECT_EQ(readAll(sessionFile(31)), kept) << "neither rewritten nor removed";
    e->close();
    EXPECT_EQ(readAll(sessionFile(31)), kept);
    ASSERT_TRUE(registry.lastClosed());
    // QImage's comparison also fails on differing pixel formats, so both sides are brought to the
    // same one and only the colours count.
    EXPECT_EQ(registry.lastClosed()->image.image().convertToFormat(QImage::Format_RGB32),
              baked.convertToFormat(QImage::Format_RGB32));
}

TEST_F(EditorWindow, DrawsItselfForTheStoreArtwork) {
    EditorWindowController e(desk(1200, 800), std::nullopt, std::nullopt, true, 2, Rect(0, 0, 1440, 875));
    const auto png = e.renderForStore({arrowMark(Point(100, 100), Point(900, 600), 12, 1)}, AnnotationTool::arrow);
    ASSERT_TRUE(png);
    const QImage shot = QImage::fromData(*png, "PNG");
    // Drawn at two pixels per point: the picture is 600x400 points, the window takes its minimum
    // of 980x620, and the image is 1960x1240.
    EXPECT_EQ(shot.size(), e.window()->size() * 2);
    EXPECT_FALSE(shot.hasAlphaChannel());
    EXPECT_EQ(e.canvas()->annotations().size(), 1u);
    // The marks must not leave an undo step behind, or the artwork would show an enabled undo
    // button.
    EXPECT_FALSE(e.canvas()->annotationUndoManager().canUndo()) << "put on directly";
    EXPECT_TRUE(e.paletteButtons().at(AnnotationTool::arrow)->background());
    ASSERT_TRUE(shot.save(renderPath(QStringLiteral("store.png"))));
}

TEST_F(EditorWindow, RendersInLightAndDark) {
    StampSpec spec;
    spec.text = QStringLiteral("2024-05-01 10:00");
    for (Look look : {Look::Light, Look::Dark}) {
        // The row id writes no session file here, as the editor is offscreen.
        EditorWindowController e(desk(1600, 1000), 1, EditorStampState{spec, false}, true, 2, Rect(0, 0, 1440, 875));
        Appearance::setLook(e.window(), look);
        e.canvas()->setAnnotations({arrowMark(Point(200, 200), Point(900, 700), 10, 1),
                                    rectMark(AnnotationTool::rect, Rect(1000, 300, 400, 300), 8, 2)});
        e.setTool(AnnotationTool::arrow, false);
        // Dropping the box through commitChange leaves one step to undo, so the undo button is
        // drawn enabled.
        e.canvas()->commitChange(e.canvas()->annotations(), {arrowMark(Point(200, 200), Point(900, 700), 10, 1)},
                                 QStringLiteral("arrow"));
        e.hoverChanged(RGB8{0x33, 0x66, 0x99}, Point(10, 10));
        QCoreApplication::processEvents();
        const QImage shot = e.window()->grab().toImage();
        ASSERT_FALSE(shot.isNull());
        ASSERT_TRUE(shot.save(renderPath(QStringLiteral("editor-%1.png").arg(Appearance::name(look)))));
        // The title row has the window's own colour; the strips are on it.
        const QColor ground = Appearance::color(ColorRole::WindowBackground, look);
        // (4, 4) lies above and to the left of both strips, which start at y 12, so only the
        // window's ground is there.
        EXPECT_EQ(shot.pixelColor(4, 4).rgb(), ground.rgb());
        // The button's geometry is relative to its strip; adding the strip's position gives window
        // coordinates, which are the ones the grabbed image uses.
        const QRect undo = e.undoButton()->geometry().translated(e.paletteBar()->pos());
        bool inked = false;
        for (int y = undo.top(); y <= undo.bottom(); ++y)
            for (int x = undo.left(); x <= undo.right(); ++x)
                if (shot.pixelColor(x, y).rgb() != ground.rgb()) inked = true;
        EXPECT_TRUE(inked) << "the undo symbol is drawn";
    }
}

// An editor closed and gone gives its picture's memory back on another
// thread: giving back a huge picture takes a thread a good part of 150 ms.
TEST_F(EditorWindow, AClosedEditorsPictureIsGivenBackOffTheGuiThread) {
    // Outlives the test: a test that stops early leaves the picture to the process.
    static GivenBack back;
    // 48 million pixels, which at four bytes each is 192 MB: enough for giving it back on the GUI
    // thread to be felt as a stall.
    constexpr int kW = 8000, kH = 6000;
    {
        QImage picture = givenBackPicture(back, kW, kH, QColor(200, 40, 160));
        ASSERT_FALSE(picture.isNull());
        auto e = std::make_unique<EditorWindowController>(picture, std::nullopt, std::nullopt, false, 1,
                                                          Rect(0, 0, 1920, 1080));
        // Drops the test's own reference. QImage shares its pixels, so while this one lived the
        // editor's end could not free them and `back` would not be told.
        picture = QImage();
        e->window()->show();
        ASSERT_TRUE(waitFor([&] { return e->window()->isVisible(); }));
        e->close();
        ASSERT_TRUE(waitFor([&] { return !e->window()->isVisible(); })) << "the editor never closed";
        // What the close started on the pools (the session, Reopen's picture) has ended.
        ASSERT_TRUE(drainPools(std::chrono::seconds(10)));
        e.reset();
        // Runs the deletions that were put off until the event loop, so that objects still holding
        // the picture let go of it.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    EXPECT_TRUE(waitFor([] { return back.done.load(); }, 10000)) << "the picture was never given back";
    // Read after `done` has been seen, since before that the thread giving the picture back has
    // not reported.
    EXPECT_FALSE(back.onGuiThread) << "the picture's memory went back on the GUI thread";
}

} // namespace
} // namespace tw::test
