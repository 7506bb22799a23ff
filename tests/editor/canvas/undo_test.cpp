// The canvas's one undo history: every change replaces the mark list, runs
// of style edits of one mark merge into one step, and a change that changes
// nothing leaves no step.
#include "canvas_fixtures.h"

#include <QUndoStack>
#include <gtest/gtest.h>

namespace tw::test {
namespace {

// Checks the canvas's undo steps through a controller with a fake host and a 200 by 100 picture.
// Marks enter through commitChange, so each added mark is already one step and the counts in the
// tests start from there. Style edits instead go through editSelected, which shows the change at
// once and leaves it pending until the run closes. The two counters tell how often the controller
// reported a change.
struct Canvas {
    FakeHost host;
    // Declared after the host it is given, so it is destroyed before that host.
    CanvasController c;
    int marksChanged = 0;
    int stateChanged = 0;
    Canvas() {
        c.setHost(&host);
        c.setBaseImage(placePicture(200, 100));
        // The callbacks capture this fixture's address, so a Canvas must stay where it was built.
        c.onMarksChanged = [this] { ++marksChanged; };
        c.onStateChange = [this] { ++stateChanged; };
    }
    QUndoStack& undo() { return c.annotationUndoManager(); }
    void add(const Annotation& m, const QString& label = QStringLiteral("arrow")) {
        std::vector<Annotation> next = c.annotations();
        next.push_back(m);
        c.commitChange(c.annotations(), next, label);
    }
};

TEST(CanvasUndo, UndoThenRedoReturnsTheExactListAndNotifiesEachTime) {
    Canvas k;
    const Annotation a = arrow(Point(10, 10), Point(50, 40), 1);
    const Annotation b = box(AnnotationTool::rect, Rect(60, 20, 30, 30), 2);
    k.add(a);
    k.add(b, QStringLiteral("rect"));
    ASSERT_EQ(k.undo().count(), 2);
    EXPECT_EQ(k.undo().text(1), QStringLiteral("rect"));
    const std::vector<Annotation> both = k.c.annotations();
    // Adding the marks already raised the counters, so only the difference from here on is
    // compared.
    const int marks = k.marksChanged, states = k.stateChanged;

    k.c.performUndo();
    EXPECT_EQ(k.c.annotations(), std::vector<Annotation>{a});
    EXPECT_EQ(k.marksChanged, marks + 1);
    EXPECT_EQ(k.stateChanged, states + 1);
    k.c.performRedo();
    EXPECT_EQ(k.c.annotations(), both);
    EXPECT_EQ(k.marksChanged, marks + 2);
    EXPECT_EQ(k.stateChanged, states + 2);
    EXPECT_FALSE(k.undo().canRedo());
}

TEST(CanvasUndo, UndoingTheAddedSelectedMarkClearsTheSelectionButAMoveKeepsIt) {
    Canvas k;
    const Annotation a = arrow(Point(10, 10), Point(50, 40), 1);
    k.add(a);
    k.c.previewSetSelected(a.id);
    // The selection is held by id. Undoing the move leaves a mark with that id in the list, while
    // undoing the add takes it away.
    std::vector<Annotation> moved{Annotation::moved(a, Point(5, 5))};
    k.c.commitChange(k.c.annotations(), moved, QStringLiteral("move"));
    k.c.performUndo();
    EXPECT_EQ(k.c.selectedID(), a.id);
    k.c.performUndo();
    EXPECT_FALSE(k.c.selectedID());
}

TEST(CanvasUndo, AChangeThatChangesNothingRecordsNoStep) {
    Canvas k;
    k.add(arrow(Point(10, 10), Point(50, 40), 1));
    const int marks = k.marksChanged;
    // The lists before and after are equal, so neither a step nor a notification follows; the one
    // step counted is the add.
    k.c.commitChange(k.c.annotations(), k.c.annotations(), QStringLiteral("move"));
    EXPECT_EQ(k.undo().count(), 1);
    EXPECT_EQ(k.marksChanged, marks);
}

TEST(CanvasUndo, ARunOfUnfinishedEditsIsOneStepThatUndoesToBeforeTheRun) {
    Canvas k;
    Annotation a = arrow(Point(10, 10), Point(50, 40), 1, 3);
    k.add(a);
    k.c.previewSetSelected(a.id);
    // False means the edit is not finished: the width in the list follows from 4 to 12, but the
    // stack still holds only the add.
    for (int w = 4; w <= 12; ++w) k.c.editSelected(false, [w](Annotation& m) { m.strokeWidth = w; });
    EXPECT_EQ(k.undo().count(), 1) << "nothing recorded while the slider moves";
    EXPECT_DOUBLE_EQ(k.c.annotations()[0].strokeWidth, 12);
    // True closes the run and takes this last edit into it. The step spans width 3 to 14, so undo
    // goes back to 3 and not to 12.
    k.c.editSelected(true, [](Annotation& m) { m.strokeWidth = 14; });
    ASSERT_EQ(k.undo().count(), 2);
    EXPECT_EQ(k.undo().text(1), QStringLiteral("style"));
    EXPECT_DOUBLE_EQ(k.c.annotations()[0].strokeWidth, 14);
    k.c.performUndo();
    EXPECT_DOUBLE_EQ(k.c.annotations()[0].strokeWidth, 3);
    k.c.performRedo();
    EXPECT_DOUBLE_EQ(k.c.annotations()[0].strokeWidth, 14);
}

TEST(CanvasUndo, EditingAnotherMarkClosesThePendingRunAsItsOwnStep) {
    Canvas k;
    const Annotation a = arrow(Point(10, 10), Point(50, 40), 1);
    const Annotation b = arrow(Point(100, 10), Point(150, 40), 2);
    k.add(a);
    k.add(b);
    k.c.previewSetSelected(a.id);
    k.c.editSelected(false, [](Annotation& m) { m.strokeWidth = 9; });
    k.c.editSelected(false, [](Annotation& m) { m.strokeWidth = 10; });
    k.c.previewSetSelected(b.id);
    EXPECT_EQ(k.undo().count(), 2) << "selecting another mark does not close the run by itself";
    // A pending run belongs to one mark. This first edit of b pushes a's run as the third step,
    // and b's own run stays open until finishStyleEdit makes it the fourth.
    k.c.editSelected(false, [](Annotation& m) { m.opacity = 0.5; });
    ASSERT_EQ(k.undo().count(), 3) << "A's run recorded at B's first edit";
    k.c.finishStyleEdit();
    ASSERT_EQ(k.undo().count(), 4);
    k.c.performUndo();  // B's run
    EXPECT_DOUBLE_EQ(k.c.annotations()[1].opacity, 1);
    EXPECT_DOUBLE_EQ(k.c.annotations()[0].strokeWidth, 10);
    k.c.performUndo();  // A's run
    EXPECT_DOUBLE_EQ(k.c.annotations()[0].strokeWidth, 4);
}

TEST(CanvasUndo, EditsThatCancelOutRecordNothing) {
    Canvas k;
    const Annotation a = arrow(Point(10, 10), Point(50, 40), 1);
    k.add(a);
    k.c.previewSetSelected(a.id);
    const AnnotationRGBA red = a.strokeColor;
    k.c.editSelected(false, [](Annotation& m) { m.strokeColor = {0, 0, 1, 1}; });
    // The run goes from red to blue and back, so its end equals its start and closing it adds no
    // step.
    k.c.editSelected(true, [red](Annotation& m) { m.strokeColor = red; });
    EXPECT_EQ(k.undo().count(), 1);
    EXPECT_EQ(k.c.annotations()[0], a);
}

TEST(CanvasUndo, UndoDuringARunRecordsTheRunFirstThenUndoesIt) {
    Canvas k;
    const Annotation a = arrow(Point(10, 10), Point(50, 40), 1);
    k.add(a);
    k.c.previewSetSelected(a.id);
    k.c.editSelected(false, [](Annotation& m) { m.strokeWidth = 20; });
    // The pending run must become a step before it can be undone. The count is then 2, as an
    // undone step stays on the stack for redo.
    k.c.performUndo();
    EXPECT_EQ(k.c.annotations(), std::vector<Annotation>{a});
    EXPECT_EQ(k.undo().count(), 2);
    EXPECT_TRUE(k.undo().canRedo());
}

TEST(CanvasUndo, EditsWithoutASelectionDoNothing) {
    Canvas k;
    k.add(arrow(Point(10, 10), Point(50, 40), 1));
    k.c.editSelected(true, [](Annotation& m) { m.strokeWidth = 20; });
    // An id that no mark has is treated like no selection, for edits and nudges alike.
    k.c.previewSetSelected(QUuid::createUuid());
    k.c.editSelected(true, [](Annotation& m) { m.strokeWidth = 20; });
    k.c.nudgeSelected(1, 1);
    EXPECT_EQ(k.undo().count(), 1);
    EXPECT_DOUBLE_EQ(k.c.annotations()[0].strokeWidth, 4);
}

TEST(CanvasUndo, EveryNudgeIsItsOwnStep) {
    Canvas k;
    const Annotation a = box(AnnotationTool::rect, Rect(10, 10, 20, 20), 1);
    k.add(a);
    k.c.previewSetSelected(a.id);
    // Unlike style edits, nudges do not merge: x goes from 10 to 40 and y from 10 to 7 in three
    // steps, on top of the add.
    for (int i = 0; i < 3; ++i) k.c.nudgeSelected(10, -1);
    EXPECT_EQ(*k.c.annotations()[0].rect, Rect(40, 7, 20, 20));
    EXPECT_EQ(k.undo().count(), 4);
    for (int i = 0; i < 3; ++i) k.c.performUndo();
    EXPECT_EQ(k.c.annotations()[0], a);
}

// Restored marks go on top of what the canvas holds: one step each, and
// the marks already there stay.
TEST(CanvasUndo, RestoreMarksChainsFromTheCurrentList) {
    Canvas k;
    const Annotation kept = arrow(Point(1, 1), Point(30, 30), 1);
    k.add(kept);
    const std::vector<Annotation> saved = {arrow(Point(10, 10), Point(50, 40), 2),
                                           box(AnnotationTool::rect, Rect(5, 5, 20, 20), 3),
                                           box(AnnotationTool::ellipse, Rect(50, 50, 20, 20), 4)};
    k.c.restoreMarks(saved);
    ASSERT_EQ(k.c.annotations().size(), 4u);
    EXPECT_EQ(k.c.annotations()[0], kept);
    EXPECT_EQ(k.c.annotations()[3], saved[2]);
    ASSERT_EQ(k.undo().count(), 4);
    // Step 0 is the add of the kept mark, so the restored ones are steps 1 to 3.
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(k.undo().text(i), QStringLiteral("Restore Marks"));
    k.c.performUndo();
    ASSERT_EQ(k.c.annotations().size(), 3u);
    // Only the last restored mark went, leaving kept, saved[0] and saved[1].
    EXPECT_EQ(k.c.annotations()[2], saved[1]);
    const int steps = k.undo().count();
    k.c.restoreMarks({});
    EXPECT_EQ(k.undo().count(), steps);
}

TEST(CanvasUndo, GrowAndShrinkStep) {
    Annotation text = mark(AnnotationTool::text, 1);
    text.fontSize = 12;
    // 12 - 10 would be 2, but the font size stops at 6.
    CanvasController::growOrShrinkStep(text, -10);
    EXPECT_DOUBLE_EQ(text.fontSize, 6);
    Annotation a = arrow(Point(0, 0), Point(9, 9), 2, 3);
    // For an arrow the step changes the stroke width: 3 - 5 would be -2 and is held at 1. The next
    // step counts from that held value, so 1 + 10 gives 11.
    CanvasController::growOrShrinkStep(a, -5);
    EXPECT_DOUBLE_EQ(a.strokeWidth, 1);
    CanvasController::growOrShrinkStep(a, 10);
    EXPECT_DOUBLE_EQ(a.strokeWidth, 11);
}

} // namespace
} // namespace tw::test
