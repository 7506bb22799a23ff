// The canvas's key map driven through the controller: a table of keys with
// the state they meet and what they must do, then the commands behind the
// keys (Escape, arrows, delete, duplicate, quick values, stroke toggles) and
// the Space and Z modes, which end on their key-up in any layout and when
// the canvas loses the keyboard.
#include "canvas_fixtures.h"

#include "editor/model/editor_memory.h"

#include <QUndoStack>
#include <functional>
#include <gtest/gtest.h>
#include <vector>

namespace tw::test {
namespace {

// A 200 x 100 picture at one view point per pixel in a 500 x 500 view.
struct Canvas {
    // Members are destroyed in reverse order of declaration, so the host, declared before the
    // controller that is given its address, outlives it.
    FakeHost host;
    CanvasController c;
    // Counts the Escape presses that reach the owner. It stays 0 when the canvas had something of
    // its own to step back from.
    int escapes = 0;
    std::vector<EditorCommand> commands;
    std::vector<QString> flashes;
    Canvas() {
        c.setHost(&host);
        c.setBaseImage(placePicture(200, 100));
        // With the zoom fixed at 1, a step in view points equals the same step in picture points,
        // and the zoom cases can expect plain factors such as 1.25 and 0.8.
        c.setZoomScale(1);
        // The callbacks capture this, so a Canvas has to stay where it was built. The tests keep
        // it as a local and hand it on by reference.
        c.onEscape = [this] { ++escapes; };
        c.onCommand = [this](EditorCommand e) { commands.push_back(e); };
        c.onFlash = [this](const QString& s) { flashes.push_back(s); };
    }
    // On a QUndoStack text(0) names the oldest step, and count() includes steps that were undone
    // but can still be redone.
    QUndoStack& undo() { return c.annotationUndoManager(); }
    int64_t hint(const char* id) const { return c.memory().hintUses(QLatin1String(id)); }
    // Goes through setAnnotations, which leaves no undo step. A test can therefore put marks in
    // place and still find the key's own step at text(0).
    void add(const Annotation& m) {
        std::vector<Annotation> next = c.annotations();
        next.push_back(m);
        c.setAnnotations(next);
    }
    // The mark is added before it is picked, so that its id already names one of the canvas's
    // marks.
    void select(const Annotation& m) {
        add(m);
        c.previewSetSelected(m.id);
    }
    // Sets the crop tool before the region. Cases that expect crop afterwards thus check that the
    // key left the tool alone.
    void region(const Rect& r) {
        c.setTool(AnnotationTool::crop);
        c.setRegionSelection(r);
    }
};

// The case names say Ctrl and Alt for the modifiers that are called command and option here.
constexpr Modifiers kCmd{Modifiers::command};
constexpr Modifiers kShift{Modifiers::shift};
constexpr Modifiers kAlt{Modifiers::option};
constexpr Modifiers kCmdShift{Modifiers::command | Modifiers::shift};

// One row of the key map: the state to build, the key to send, whether the canvas claims it, and
// what must hold afterwards.
struct KeyCase {
    const char* name;
    // Left empty when a fresh Canvas is already the state wanted; the test skips an empty
    // function, since calling one would throw.
    std::function<void(Canvas&)> setup;
    KeyEvent key;
    // Expected from both takesKey and keyDown. True means only that the key goes no further:
    // Ctrl-2 with nothing to zoom to is taken and changes nothing.
    bool taken;
    // Left empty when being passed on is all the case has to show.
    std::function<void(Canvas&)> check;
};

// Spans x 40 to 100 and y 20 to 60, with y running upward. It is wider than tall and off the
// picture's edges, so a mixed-up side or corner gives a different number.
const Rect kRegion(40, 20, 60, 40);

// Builds the table anew on each call. The lambdas outlive this function, so those that need the
// arrow capture it by value; a reference would dangle once the vector is returned.
std::vector<KeyCase> keyCases() {
    const Annotation arrowMark = arrow(Point(20, 20), Point(80, 60), 1);
    return {
        {"v picks crop", {}, typed(u'v'), true, [](Canvas& k) { EXPECT_EQ(k.c.currentTool(), AnnotationTool::crop); }},
        {"each palette letter picks its tool",
         {},
         typed(u'g'),
         true,
         [](Canvas& k) { EXPECT_EQ(k.c.currentTool(), AnnotationTool::magnifier); }},
        {"a without a region picks the arrow",
         {},
         typed(u'a'),
         true,
         [](Canvas& k) { EXPECT_EQ(k.c.currentTool(), AnnotationTool::arrow); }},
        {"a with a region trims it to its content", [](Canvas& k) { k.region(Rect(0, 0, 200, 100)); }, typed(u'a'),
         true,
         [](Canvas& k) {
             // The same letter picks the arrow tool when there is no region, so staying on crop
             // and counting the "a" hint are what show that the region branch ran.
             EXPECT_EQ(k.c.currentTool(), AnnotationTool::crop);
             EXPECT_EQ(k.hint("a"), 1);
         }},
        {"b with a region blurs it", [](Canvas& k) { k.region(kRegion); }, typed(u'b'), true,
         [](Canvas& k) {
             // A failed ASSERT returns from this lambda only. The indexing below is then skipped
             // on an empty vector, and the table goes on with its next case.
             ASSERT_EQ(k.c.annotations().size(), 1u);
             EXPECT_EQ(k.c.annotations()[0].tool, AnnotationTool::blur);
             EXPECT_EQ(*k.c.annotations()[0].rect, kRegion);
             // The region is used up by the mark made from it.
             EXPECT_FALSE(k.c.regionSelection());
             EXPECT_EQ(k.undo().text(0), QStringLiteral("blur"));
             EXPECT_EQ(k.hint("b"), 1);
         }},
        {"m with a region makes a mosaic", [](Canvas& k) { k.region(kRegion); }, typed(u'm'), true,
         [](Canvas& k) {
             ASSERT_EQ(k.c.annotations().size(), 1u);
             EXPECT_EQ(k.c.annotations()[0].tool, AnnotationTool::mosaic);
             EXPECT_EQ(k.hint("m"), 1);
         }},
        {"e with a region erases it", [](Canvas& k) { k.region(kRegion); }, typed(u'e'), true,
         [](Canvas& k) {
             ASSERT_EQ(k.c.annotations().size(), 1u);
             EXPECT_EQ(k.c.annotations()[0].tool, AnnotationTool::erase);
             // Erasing by letter counts under the same hint as erasing a region with Backspace,
             // not under one of its own.
             EXPECT_EQ(k.hint("delete"), 1);
             EXPECT_EQ(k.c.currentTool(), AnnotationTool::crop);
         }},
        {"e without a region picks erase",
         {},
         typed(u'e'),
         true,
         [](Canvas& k) {
             EXPECT_EQ(k.c.currentTool(), AnnotationTool::erase);
             EXPECT_TRUE(k.c.annotations().empty());
         }},
        {"5 is a quick value and counts digits", [](Canvas& k) { k.c.setTool(AnnotationTool::rect); }, typed(u'5'),
         true,
         [](Canvas& k) {
             // A digit stands for twice its value in width, so 5 gives 10. No mark is selected, so
             // the value lands in the remembered style of the tool in use.
             EXPECT_EQ(k.c.memory().style(AnnotationTool::rect).width, 10);
             EXPECT_EQ(k.hint("digits"), 1);
         }},
        {"Ctrl-5 is passed on", {}, typed(u'5', kCmd), false, [](Canvas& k) { EXPECT_EQ(k.hint("digits"), 0); }},
        {"Alt-5 is passed on", {}, typed(u'5', kAlt), false, [](Canvas& k) { EXPECT_EQ(k.hint("digits"), 0); }},
        {"0 alone is passed on", {}, typed(u'0'), false, {}},
        {"q without a region is passed on", {}, typed(u'q'), false, {}},
        {"q with a region zooms to its top-left corner", [](Canvas& k) { k.region(kRegion); }, typed(u'q'), true,
         [](Canvas& k) {
             // 40 x 40 image points fill 86 % of the 500-point view.
             EXPECT_DOUBLE_EQ(*k.c.zoomScale(), 500.0 / 40 * 0.86);
             // The corner must land in the middle of the 500-point view, at 250. Since y runs
             // upward, the top-left corner of the region is x 40 and y 20 + 40 = 60.
             const Point centre = k.c.toImagePoint(Point(250, 250), false);
             EXPECT_NEAR(centre.x, 40, 1e-9);
             EXPECT_NEAR(centre.y, 60, 1e-9);
         }},
        {"w with a region zooms to its bottom-right corner", [](Canvas& k) { k.region(Rect(40, 40, 60, 20)); },
         typed(u'w'), true,
         [](Canvas& k) {
             // The opposite corner: x is 40 + 60 = 100, and y is the region's lower edge, 40.
             const Point centre = k.c.toImagePoint(Point(250, 250), false);
             EXPECT_NEAR(centre.x, 100, 1e-9);
             EXPECT_NEAR(centre.y, 40, 1e-9);
         }},
        {"a plain = matches nothing", {}, typed(u'='), false, [](Canvas& k) { EXPECT_EQ(*k.c.zoomScale(), 1); }},
        {"Shift-+ zooms in",
         {},
         typed(u'+', kShift),
         true,
         [](Canvas& k) { EXPECT_DOUBLE_EQ(*k.c.zoomScale(), 1.25); }},
        {"Shift-_ zooms out",
         {},
         typed(u'_', kShift),
         true,
         [](Canvas& k) { EXPECT_DOUBLE_EQ(*k.c.zoomScale(), 0.8); }},
        {"Ctrl-= zooms in", {}, typed(u'=', kCmd), true, [](Canvas& k) { EXPECT_DOUBLE_EQ(*k.c.zoomScale(), 1.25); }},
        {"Ctrl-- zooms out", {}, typed(u'-', kCmd), true, [](Canvas& k) { EXPECT_DOUBLE_EQ(*k.c.zoomScale(), 0.8); }},
        {"Ctrl-0 shows actual pixels",
         {},
         typed(u'0', kCmd),
         true,
         [](Canvas& k) { EXPECT_DOUBLE_EQ(*k.c.zoomScale(), 0.5); }}, // point scale 2
        {"Ctrl-1 fits", {}, typed(u'1', kCmd), true, [](Canvas& k) { EXPECT_FALSE(k.c.zoomScale()); }},
        {"Ctrl-2 zooms to the region", [](Canvas& k) { k.region(kRegion); }, typed(u'2', kCmd), true,
         [](Canvas& k) { EXPECT_DOUBLE_EQ(*k.c.zoomScale(), 500.0 / 60 * 0.86); }},
        {"Ctrl-2 with nothing does nothing",
         {},
         typed(u'2', kCmd),
         true,
         [](Canvas& k) { EXPECT_EQ(*k.c.zoomScale(), 1); }},
        {"Ctrl-A selects the whole picture",
         {},
         typed(u'a', kCmd),
         true,
         [](Canvas& k) {
             EXPECT_EQ(k.c.currentTool(), AnnotationTool::crop);
             // The whole picture in picture points, 200 by 100 from the origin, whatever part of
             // it the view shows.
             EXPECT_EQ(k.c.regionSelection(), Rect(0, 0, 200, 100));
         }},
        {"Ctrl-D duplicates", [arrowMark](Canvas& k) { k.select(arrowMark); }, typed(u'd', kCmd), true,
         [arrowMark](Canvas& k) {
             ASSERT_EQ(k.c.annotations().size(), 2u);
             // At zoom 1 the copy sits 16 to the right and 16 down. With y upward, (20, 20)
             // becomes (20 + 16, 20 - 16) = (36, 4).
             EXPECT_EQ(k.c.annotations()[1].points[0], Point(36, 4));
             // The selection moves to the copy, so a following command acts on the copy and not on
             // the mark it came from.
             EXPECT_EQ(k.c.selectedID(), k.c.annotations()[1].id);
             EXPECT_NE(k.c.annotations()[1].id, arrowMark.id);
             EXPECT_EQ(k.undo().text(0), QStringLiteral("duplicate"));
         }},
        {"Ctrl-X is not the canvas's", {}, typed(u'x', kCmd), false, {}},
        {"x is not the canvas's", {}, typed(u'x'), false, {}},
        {"/ and ? show the keys",
         {},
         typed(u'?', kShift),
         true,
         [](Canvas& k) { EXPECT_EQ(k.commands, std::vector<EditorCommand>{EditorCommand::showKeys}); }},
        {"c copies the average colour",
         {},
         typed(u'c'),
         true,
         [](Canvas& k) { EXPECT_EQ(k.commands, std::vector<EditorCommand>{EditorCommand::copyAverageColor}); }},
        {"Tab copies the pixel colour",
         {},
         code(Qt::Key_Tab),
         true,
         [](Canvas& k) { EXPECT_EQ(k.commands, std::vector<EditorCommand>{EditorCommand::copyPixelColor}); }},
        {"Shift-Tab holds the text colour",
         {},
         code(Qt::Key_Tab, kShift),
         true,
         [](Canvas& k) { EXPECT_EQ(k.commands, std::vector<EditorCommand>{EditorCommand::holdTextColor}); }},
        // Without a window to carry them out (a card's quick edit) the
        // command keys are left to the window: Tab moves its focus.
        {"Tab with no window's commands is left to the window", [](Canvas& k) { k.c.onCommand = nullptr; },
         code(Qt::Key_Tab), false, {}},
        {"Shift-Tab with no window's commands is left to the window", [](Canvas& k) { k.c.onCommand = nullptr; },
         code(Qt::Key_Tab, kShift), false, {}},
        {"c with no window's commands is left to the window", [](Canvas& k) { k.c.onCommand = nullptr; }, typed(u'c'),
         false, {}},
        {"? with no window's commands is left to the window", [](Canvas& k) { k.c.onCommand = nullptr; },
         typed(u'?', kShift), false, {}},
        {"Space holds the pan mode", {}, code(Qt::Key_Space), true, [](Canvas& k) { EXPECT_TRUE(k.c.spaceHeld()); }},
        {"z holds the zoom mode", {}, typed(u'z'), true, [](Canvas& k) { EXPECT_TRUE(k.c.zHeld()); }},
        {"Ctrl-Alt-Z is passed on",
         {},
         typed(u'z', Modifiers(Modifiers::command | Modifiers::option)),
         false,
         [](Canvas& k) { EXPECT_FALSE(k.c.zHeld()); }},
        {"Alt-S locks the vertical guide of the measure tool",
         {},
         typed(u's', kAlt),
         true,
         [](Canvas& k) {
             // The fresh canvas had no measure tool chosen by the setup; the one key both picks
             // the tool and locks its guide.
             EXPECT_EQ(k.c.currentTool(), AnnotationTool::measure);
             EXPECT_EQ(k.c.guideAxis(), GuideAxis::vertical);
         }},
        {"Alt-ß does the same",
         {},
         typed(u'\u00DF', kAlt),
         true,
         [](Canvas& k) { EXPECT_EQ(k.c.guideAxis(), GuideAxis::vertical); }},
        {"Alt-D locks the horizontal guide",
         {},
         typed(u'd', kAlt),
         true,
         [](Canvas& k) { EXPECT_EQ(k.c.guideAxis(), GuideAxis::horizontal); }},
        {"a tool letter clears the guide", [](Canvas& k) { k.c.keyDown(typed(u'd', kAlt)); }, typed(u'u'), true,
         [](Canvas& k) {
             EXPECT_EQ(k.c.currentTool(), AnnotationTool::measure);
             // The setup's Alt-D has already picked the measure tool, so u changes no tool here.
             // The guide must be cleared by the letter itself, not by a change of tool.
             EXPECT_FALSE(k.c.guideAxis());
         }},
        {"Escape clears the region first", [](Canvas& k) { k.region(kRegion); }, code(Qt::Key_Escape), true,
         [](Canvas& k) {
             EXPECT_FALSE(k.c.regionSelection());
             // Each press steps back one level only: clearing the region uses up this one, and the
             // owner is not told.
             EXPECT_EQ(k.escapes, 0);
         }},
        {"Escape deselects a picked mark and stops", [arrowMark](Canvas& k) { k.select(arrowMark); },
         code(Qt::Key_Escape), true,
         [](Canvas& k) {
             EXPECT_FALSE(k.c.selectedID());
             EXPECT_EQ(k.escapes, 0);
         }},
        {"Escape with nothing left is the owner's",
         {},
         code(Qt::Key_Escape),
         true,
         [](Canvas& k) { EXPECT_EQ(k.escapes, 1); }},
        {"Delete with a region erases it even with a mark selected",
         [arrowMark](Canvas& k) {
             // The region comes first and the mark is picked after it, so both are present when
             // the key arrives. The case also relies on picking a mark leaving the region in
             // place.
             k.region(kRegion);
             k.select(arrowMark);
         },
         code(Qt::Key_Backspace), true,
         [arrowMark](Canvas& k) {
             ASSERT_EQ(k.c.annotations().size(), 2u);
             // The erase mark is appended, so it lies at index 1, above the arrow that stays
             // untouched at index 0.
             EXPECT_EQ(k.c.annotations()[1].tool, AnnotationTool::erase);
             EXPECT_EQ(k.c.annotations()[0].id, arrowMark.id);
             EXPECT_EQ(k.hint("delete"), 1);
         }},
        {"Delete removes the selected mark", [arrowMark](Canvas& k) { k.select(arrowMark); }, code(Qt::Key_Delete),
         true,
         [](Canvas& k) {
             EXPECT_TRUE(k.c.annotations().empty());
             EXPECT_EQ(k.undo().text(0), QStringLiteral("delete"));
             EXPECT_EQ(k.hint("delete"), 1);
         }},
        {"Delete with nothing selected does nothing",
         {},
         code(Qt::Key_Backspace),
         true,
         [](Canvas& k) {
             // The key is taken all the same, but an empty delete leaves no undo step and is not
             // counted as a use of the hint.
             EXPECT_EQ(k.undo().count(), 0);
             EXPECT_EQ(k.hint("delete"), 0);
         }},
        {"Left nudges the selected mark", [arrowMark](Canvas& k) { k.select(arrowMark); }, code(Qt::Key_Left), true,
         [](Canvas& k) {
             // A plain arrow key moves the mark by one picture point, 20 - 1 = 19 in x; with Shift
             // it is ten.
             EXPECT_EQ(k.c.annotations()[0].points[0], Point(19, 20));
             EXPECT_EQ(k.undo().text(0), QStringLiteral("nudge"));
             EXPECT_EQ(k.hint("arrows"), 1);
         }},
        {"Shift-Up nudges by ten, upward", [arrowMark](Canvas& k) { k.select(arrowMark); }, code(Qt::Key_Up, kShift),
         true, [](Canvas& k) { EXPECT_EQ(k.c.annotations()[0].points[0], Point(20, 30)); }},
        {"Ctrl-Left keeps a region at least one point wide", [](Canvas& k) { k.region(Rect(40, 20, 1, 40)); },
         code(Qt::Key_Left, kCmd), true, [](Canvas& k) { EXPECT_EQ(k.c.regionSelection(), Rect(40, 20, 1, 40)); }},
        {"Ctrl-Shift-Right grows a region from its origin", [](Canvas& k) { k.region(kRegion); },
         code(Qt::Key_Right, kCmdShift), true,
         [](Canvas& k) { EXPECT_EQ(k.c.regionSelection(), Rect(40, 20, 70, 40)); }},
        {"Right moves a region and keeps it on the picture", [](Canvas& k) { k.region(Rect(135, 20, 60, 40)); },
         code(Qt::Key_Right, kShift), true, [](Canvas& k) { EXPECT_EQ(k.c.regionSelection(), Rect(140, 20, 60, 40)); }},
        // Left to the window, whose default button (a card's Done) takes it.
        {"Return without a region is left to the window",
         {},
         code(Qt::Key_Return),
         false,
         [](Canvas& k) {
             // The hint must not count either, since the key was not used by the canvas.
             EXPECT_TRUE(k.c.annotations().empty());
             EXPECT_EQ(k.hint("return"), 0);
         }},
        {"Enter with a region crops", [](Canvas& k) { k.region(kRegion); }, code(Qt::Key_Enter), true,
         [](Canvas& k) {
             // A crop is kept as a mark with its rectangle in the list of annotations, which is
             // why it can be undone like the other marks.
             ASSERT_EQ(k.c.annotations().size(), 1u);
             EXPECT_EQ(k.c.annotations()[0].tool, AnnotationTool::crop);
             EXPECT_EQ(*k.c.annotations()[0].rect, kRegion);
             EXPECT_EQ(k.undo().text(0), QStringLiteral("crop"));
             EXPECT_EQ(k.hint("return"), 1);
             // No zoom scale means the picture is fitted to the view, so cropping drops the fixed
             // zoom of 1 that the fixture had set.
             EXPECT_FALSE(k.c.zoomScale());
         }},
        {"Ctrl-Return with the crop tool and a region crops", [](Canvas& k) { k.region(kRegion); },
         code(Qt::Key_Return, kCmd), true,
         [](Canvas& k) {
             ASSERT_EQ(k.c.annotations().size(), 1u);
             EXPECT_EQ(k.c.annotations()[0].tool, AnnotationTool::crop);
         }},
        {"Ctrl-Return with the pen toggles its varied width", [](Canvas& k) { k.c.setTool(AnnotationTool::pen); },
         code(Qt::Key_Return, kCmd), true,
         [](Canvas& k) {
             EXPECT_TRUE(k.c.memory().style(AnnotationTool::pen).variableWidth);
             // The pen's toggle has its own hint, apart from the "cmd-return" one that the
             // highlighter's flat ends count under.
             EXPECT_EQ(k.hint("cmd-return-pen"), 1);
         }},
        {"Ctrl-Return with the arrow tool and no region is left to the window",
         [](Canvas& k) { k.c.setTool(AnnotationTool::arrow); }, code(Qt::Key_Return, kCmd), false,
         [](Canvas& k) { EXPECT_EQ(k.hint("cmd-return") + k.hint("cmd-return-pen"), 0); }},
        {"Alt-Down with the arrow tool is a plain Down",
         [arrowMark](Canvas& k) {
             // The arrow is added but not picked, so the key has nothing to move.
             k.c.setTool(AnnotationTool::arrow);
             k.add(arrowMark);
         },
         code(Qt::Key_Down, kAlt), true,
         [](Canvas& k) {
             EXPECT_EQ(k.hint("opt-up-down"), 0);
             // Unlike an empty delete, an arrow key counts as used even when no mark is there to
             // be nudged.
             EXPECT_EQ(k.hint("arrows"), 1);
             EXPECT_EQ(k.undo().count(), 0); // nothing selected to nudge
         }},
        {"Ctrl-Z undoes", [arrowMark](Canvas& k) { k.c.commitChange({}, {arrowMark}, QStringLiteral("arrow")); },
         code(Qt::Key_Z, kCmd), true, [](Canvas& k) { EXPECT_TRUE(k.c.annotations().empty()); }},
        {"Ctrl-Shift-Z redoes",
         [arrowMark](Canvas& k) {
             // commitChange records a step from the first list to the second. Marks put in with
             // setAnnotations would leave nothing to undo.
             k.c.commitChange({}, {arrowMark}, QStringLiteral("arrow"));
             // Redo needs a step that has been undone, so the setup takes the change back and the
             // key has to restore it.
             k.c.performUndo();
         },
         code(Qt::Key_Z, kCmdShift), true, [](Canvas& k) { EXPECT_EQ(k.c.annotations().size(), 1u); }},
    };
}

// Every row gets a Canvas of its own, so undo steps, hint counts and remembered styles do not leak
// between cases. The trace puts the row's name on each failure.
TEST(CanvasKeys, TheKeyMapTakesItsKeysAndPassesOnTheRest) {
    for (const KeyCase& t : keyCases()) {
        SCOPED_TRACE(t.name);
        Canvas k;
        if (t.setup) t.setup(k);
        // Asked before keyDown, because the answer depends on the state that keyDown changes. It
        // must itself change nothing, or the checks that expect a count of 1 or an untouched
        // canvas would fail.
        EXPECT_EQ(k.c.takesKey(t.key), t.taken);
        EXPECT_EQ(k.c.keyDown(t.key), t.taken);
        if (t.check) t.check(k);
    }
}

TEST(CanvasKeys, CtrlZFirstClosesAnOpenStyleEditAndUndoesExactlyThatStep) {
    Canvas k;
    const Annotation a = arrow(Point(20, 20), Point(80, 60), 1);
    k.c.commitChange({}, {a}, QStringLiteral("arrow"));
    k.c.previewSetSelected(a.id);
    // Passing false leaves the edit open, as during the drag of a slider, so the new width is on
    // the mark but not yet on the undo stack.
    k.c.editSelected(false, [](Annotation& m) { m.strokeWidth = 9; });
    EXPECT_TRUE(k.c.keyDown(code(Qt::Key_Z, kCmd)));
    // The key first closes the edit as a second step and then undoes it. The undone step still
    // counts towards 2, and the arrow from step one remains with its old width.
    ASSERT_EQ(k.undo().count(), 2);
    EXPECT_EQ(k.undo().text(1), QStringLiteral("style"));
    EXPECT_EQ(k.c.annotations(), std::vector<Annotation>{a});
    EXPECT_TRUE(k.undo().canRedo());
}

TEST(CanvasKeys, MeasureToleranceStepsByTwoWithinItsBounds) {
    Canvas k;
    k.c.setTool(AnnotationTool::measure);
    std::vector<int> seen;
    // The first step down gives 6, so the tolerance began at 8. Four presses bring it to 0, and
    // the fifth shows that it stops there.
    for (int i = 0; i < 5; ++i) {
        k.c.keyDown(code(Qt::Key_Left, kShift)); // the step plays no part here
        seen.push_back(k.c.measureTolerance());
    }
    EXPECT_EQ(seen, (std::vector<int>{6, 4, 2, 0, 0}));
    // Fifty steps of two would add 100, well past the upper bound of 80.
    for (int i = 0; i < 50; ++i) k.c.keyDown(code(Qt::Key_Up));
    EXPECT_EQ(k.c.measureTolerance(), 80);
    // The tolerance is a setting of the tool and no change to the picture, so it makes no undo
    // step.
    EXPECT_EQ(k.undo().count(), 0);
}

TEST(CanvasKeys, DuplicateOffsetsSixteenViewPointsAtTheZoomInUse) {
    // Once with a fixed zoom and once with none, where the canvas uses the scale that fits the
    // picture to the view.
    for (const std::optional<double> zoom : {std::optional<double>(4.0), std::optional<double>()}) {
        Canvas k;
        k.c.setZoomScale(zoom);
        const Annotation a = box(AnnotationTool::rect, Rect(20, 20, 40, 30), 1);
        k.select(a);
        k.c.duplicateSelected();
        // The offset is fixed on the screen, so it shrinks in picture points as the zoom grows: at
        // 4 it is 16 / 4 = 4, and the copy starts at (24, 16).
        const double d = 16 / (zoom ? *zoom : k.c.fitScale());
        EXPECT_EQ(*k.c.annotations()[1].rect, Rect(20 + d, 20 - d, 40, 30));
    }
}

TEST(CanvasKeys, SpaceAndZEndOnTheirReleaseInAnyLayoutAndOnFocusLoss) {
    Canvas k;
    // z typed by the physical key with X keycode 52; released after the
    // layout changed, so the key-up types something else.
    KeyEvent z = typed(u'z');
    // The scan code names the physical key, whatever letter the layout puts on it. The press must
    // be remembered by this number for the release below to match.
    z.scanCode = 52;
    ASSERT_TRUE(k.c.keyDown(z));
    ASSERT_TRUE(k.c.zHeld());
    KeyEvent otherLayout;
    otherLayout.key = 0x42F; // CYRILLIC CAPITAL LETTER YA
    otherLayout.text = QStringLiteral("я");
    otherLayout.scanCode = 52;
    // Neither the key nor the text says z any more; only the scan code 52 ties this release to the
    // press.
    EXPECT_TRUE(k.c.keyUp(otherLayout));
    EXPECT_FALSE(k.c.zHeld());

    // A repeat's release is not the key coming up.
    KeyEvent space = code(Qt::Key_Space);
    space.scanCode = 65;
    k.c.keyDown(space);
    KeyEvent repeat = space;
    repeat.autoRepeat = true;
    // The repeat's release is taken so that it goes no further, but the mode stays on until a
    // release without the repeat flag arrives.
    EXPECT_TRUE(k.c.keyUp(repeat));
    EXPECT_TRUE(k.c.spaceHeld());
    EXPECT_TRUE(k.c.keyUp(space));
    EXPECT_FALSE(k.c.spaceHeld());

    // Released while another window had the keyboard: never seen here.
    k.c.keyDown(space);
    k.c.keyDown(z);
    // Both modes are on at once here, and a single loss of focus must end the two of them;
    // otherwise the canvas would stay in a mode whose key is already up.
    k.c.focusLost();
    EXPECT_FALSE(k.c.spaceHeld());
    EXPECT_FALSE(k.c.zHeld());
    // Other key-ups are not the canvas's.
    EXPECT_FALSE(k.c.keyUp(typed(u'b')));
}

TEST(CanvasKeys, EscapeCancelsAGestureBeforeAnythingElse) {
    Canvas k;
    const Annotation a = box(AnnotationTool::rect, Rect(20, 20, 40, 30), 1);
    k.select(a);
    // press works in view points, so the point on the box's lower edge, y 20, is converted first.
    k.c.press(k.c.toViewPoint(Point(30, 20))); // on the box's edge: a move begins
    ASSERT_TRUE(k.c.inGesture());
    EXPECT_TRUE(k.c.stepBackOnEscape());
    EXPECT_FALSE(k.c.inGesture());
    // Cancelling the gesture does not also drop the selection; that takes the next Escape.
    EXPECT_EQ(k.c.selectedID(), a.id);
    EXPECT_TRUE(k.c.stepBackOnEscape()); // then the picked mark is let go
    EXPECT_FALSE(k.c.selectedID());
    EXPECT_FALSE(k.c.stepBackOnEscape()); // and Escape is the owner's
}

TEST(CanvasKeys, DeleteByIdRemovesThatMarkAsOneStep) {
    Canvas k;
    const Annotation a = arrow(Point(20, 20), Point(80, 60), 1);
    const Annotation b = arrow(Point(30, 20), Point(90, 60), 2);
    k.add(a);
    k.add(b);
    // No id is a request to delete nothing. It must not leave an empty step either, as the count
    // of 1 below shows.
    k.c.deleteById(std::nullopt);
    EXPECT_EQ(k.c.annotations().size(), 2u);
    // The mark was never selected: the id alone decides, and the other mark stays.
    k.c.deleteById(a.id);
    EXPECT_EQ(k.c.annotations(), std::vector<Annotation>{b});
    ASSERT_EQ(k.undo().count(), 1);
    EXPECT_EQ(k.undo().text(0), QStringLiteral("delete"));
}

// --- Quick values and stroke toggles ---

TEST(CanvasQuickValues, ADigitSetsTheSelectedMarksWidthAndItsToolsStyleOnly) {
    Canvas k;
    // With the select tool in use, the digit has two styles it could write to: that of the tool in
    // use and that of the mark's own tool.
    k.c.setTool(AnnotationTool::select);
    const Annotation a = arrow(Point(20, 20), Point(80, 60), 1);
    k.select(a);
    k.c.keyDown(typed(u'7'));
    // Twice the digit, 2 x 7 = 14, both on the mark and in the arrow tool's remembered style.
    EXPECT_EQ(k.c.annotations()[0].strokeWidth, 14);
    EXPECT_EQ(k.c.memory().style(AnnotationTool::arrow).width, 14);
    EXPECT_EQ(k.c.memory().style(AnnotationTool::select), ToolStyle::defaults(AnnotationTool::select));
    ASSERT_EQ(k.undo().count(), 1);
    EXPECT_EQ(k.undo().text(0), QStringLiteral("style"));
}

TEST(CanvasQuickValues, ADigitDimsASpotlightInsteadOfWideningIt) {
    Canvas k;
    Annotation s = box(AnnotationTool::spotlight, Rect(20, 20, 40, 30), 1);
    // A width of 4 differs from the 6 that a digit 3 would give, so a digit applied to the wrong
    // property shows up.
    s.strokeWidth = 4;
    k.select(s);
    k.c.setQuickValue(3);
    // For a spotlight the digit counts in tenths, so 3 becomes 0.3.
    EXPECT_EQ(k.c.annotations()[0].dim, 0.3);
    EXPECT_EQ(k.c.annotations()[0].strokeWidth, 4);
    EXPECT_EQ(k.c.memory().style(AnnotationTool::spotlight).dim, 0.3);
}

TEST(CanvasQuickValues, BracketsGrowAndShrinkTextSizesWidthsAndRegions) {
    Canvas k;
    Annotation t = box(AnnotationTool::text, Rect(20, 20, 60, 20), 1);
    t.fontSize = 12;
    k.select(t);
    k.c.keyDown(typed(u']'));
    // A bracket changes a text's size by two, from 12 to 14.
    EXPECT_EQ(k.c.annotations()[0].fontSize, 14);
    // Passing true closes the edit at once. The size of 6 is the smallest the bracket goes to, so
    // the next key leaves it as it is.
    k.c.editSelected(true, [](Annotation& m) { m.fontSize = 6; });
    k.c.keyDown(typed(u'['));
    EXPECT_EQ(k.c.annotations()[0].fontSize, 6);

    // Nothing selected: the pen's remembered width, never below 1.
    Canvas p;
    p.c.setTool(AnnotationTool::pen);
    ToolStyle pen = p.c.memory().style(AnnotationTool::pen);
    pen.width = 1;
    p.c.memory().setStyle(pen, AnnotationTool::pen);
    p.c.keyDown(typed(u'['));
    EXPECT_EQ(p.c.memory().style(AnnotationTool::pen).width, 1);
    p.c.keyDown(typed(u'}', kShift));
    // With Shift the step is ten, so the width goes from 1 to 11.
    EXPECT_EQ(p.c.memory().style(AnnotationTool::pen).width, 11);

    // Regions: Shift-[ needs room for 10 on every side.
    Canvas r;
    // Taking 10 off each side of 15 would leave 15 - 20 = -5, so the region stays whole instead of
    // collapsing or turning over.
    r.region(Rect(50, 40, 15, 15));
    r.c.keyDown(typed(u'{', kShift));
    EXPECT_EQ(r.c.regionSelection(), Rect(50, 40, 15, 15));
    r.c.setRegionSelection(Rect(50, 40, 25, 25));
    r.c.keyDown(typed(u'{', kShift));
    // A side of 25 leaves 25 - 20 = 5, and the origin moves inward by 10 both ways, from (50, 40)
    // to (60, 50).
    EXPECT_EQ(r.c.regionSelection(), Rect(60, 50, 5, 5));
    r.c.setRegionSelection(Rect(0, 0, 200, 100));
    r.c.keyDown(typed(u']'));
    // The region already covers the picture, so growing it is cut back to the picture's bounds.
    EXPECT_EQ(r.c.regionSelection(), Rect(0, 0, 200, 100));
}

TEST(CanvasQuickValues, CtrlReturnTogglesASelectedMarkersFlatEndsOneStepEach) {
    Canvas k;
    const Annotation h = arrow(Point(20, 20), Point(80, 20), 1);
    Annotation marker = h;
    marker.tool = AnnotationTool::highlighter;
    k.select(marker);
    k.c.keyDown(code(Qt::Key_Return, kCmd));
    EXPECT_EQ(k.c.annotations()[0].flatCap, true);
    EXPECT_TRUE(k.c.memory().style(AnnotationTool::highlighter).flatCap);
    k.c.keyDown(code(Qt::Key_Enter, kCmd));
    // Switching off clears the value instead of storing false, so the mark is again like one that
    // never had flat ends.
    EXPECT_FALSE(k.c.annotations()[0].flatCap.has_value());
    // Each toggle closes its own edit; two presses in a row do not merge into one step.
    ASSERT_EQ(k.undo().count(), 2);
    EXPECT_EQ(k.undo().text(0), QStringLiteral("style"));
    EXPECT_EQ(k.undo().text(1), QStringLiteral("style"));
    EXPECT_EQ(k.hint("cmd-return"), 2);
}

TEST(CanvasQuickValues, PenSmoothingStopsAtItsLimitsButStillTakesTheKey) {
    Canvas k;
    Annotation pen = arrow(Point(20, 20), Point(80, 20), 1);
    pen.tool = AnnotationTool::pen;
    // This is already the upper limit, so Alt-Up has nothing left to raise.
    pen.smoothing = 5;
    k.select(pen);
    EXPECT_TRUE(k.c.keyDown(code(Qt::Key_Up, kAlt)));
    EXPECT_EQ(k.c.annotations()[0].smoothing, 5);
    // Had the key been refused or read as a plain Up, the selected pen mark would have been nudged
    // instead.
    EXPECT_EQ(k.c.annotations()[0].points[0], Point(20, 20)); // not moved
    EXPECT_EQ(k.hint("opt-up-down"), 1);
    EXPECT_EQ(k.undo().count(), 0);
    // Six presses from 5 run into the lower end and past it, so the last must leave the value
    // where it is.
    for (int i = 0; i < 6; ++i) k.c.keyDown(code(Qt::Key_Down, kAlt));
    // On the mark, no smoothing is stored as no value at all, while the tool's remembered style
    // holds a plain 0.
    EXPECT_FALSE(k.c.annotations()[0].smoothing.has_value());
    EXPECT_EQ(k.c.memory().style(AnnotationTool::pen).smoothing, 0);
}

} // namespace
} // namespace tw::test
