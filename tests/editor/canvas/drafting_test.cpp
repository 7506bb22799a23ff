// Drafting new marks through the controller's pointer: what every tool's
// mark is made of (its remembered style, the drawing colour or the fixed
// red), the Shift, Space and Ctrl modifiers, the size limits under which a
// mark is dropped, stroke continuation, step numbers, the pixel ruler's
// imprint, the magnifier's lens and holding a rectangle inside the picture.
#include "canvas_fixtures.h"

#include <QUndoStack>
#include <cmath>
#include <functional>
#include <numbers>
#include <gtest/gtest.h>

namespace tw::test {
namespace {

// Plays pointer gestures against a CanvasController and reads back the marks, the undo stack and
// the hint counts they leave. Points are written in picture coordinates with y upward; k.v turns
// them into the view points that press, drag and release take, and the finished marks come back in
// picture coordinates. The table test sends a fresh fixture through runCase for each tool, while
// the later tests script their own sequences where one gesture depends on what the previous one
// left. Colour, point scale and style are set before the press, and modifiers go in through
// setGestureEvent ahead of the pointer call they belong to.
constexpr AnnotationRGBA kBlue{0, 0, 1, 1};
// The blur and spotlight cases expect this colour although the drawing colour is blue, so a region
// mark that picked up the drawing colour would fail.
constexpr AnnotationRGBA kFixedRed{0.93, 0.21, 0.21, 1};

// A 100 x 100 picture at one view point per pixel; the drawing colour blue.
struct Drafting : ScriptedCanvas {
    explicit Drafting(AnnotationTool tool, double pointScale = 2) : ScriptedCanvas(placePicture(100, 100)) {
        c.memory().setColor(kBlue);
        c.setPointScale(pointScale);
        c.setTool(tool);
    }
    // Reads the remembered style, edits it and writes it back whole, so the fields a case leaves
    // alone keep the values the tool already had. Call it before the press.
    void style(AnnotationTool tool, const std::function<void(ToolStyle&)>& edit) {
        ToolStyle s = c.memory().style(tool);
        edit(s);
        c.memory().setStyle(s, tool);
    }
};

// In degrees, counted from the positive x axis; with y upward, a drag up and to the right gives an
// angle between 0 and 90.
double angleOf(Point from, Point to) { return std::atan2(to.y - from.y, to.x - from.x) * 180 / std::numbers::pi; }

// One gesture and what it must leave. A case without a label expects the mark to be dropped, and
// its check would not be run, so a case with a check needs a label too.
struct DraftCase {
    const char* name;
    AnnotationTool tool;
    std::vector<Point> path;
    Modifiers flags = {};
    // Scales the drawn widths by half its value: at 2 a style's width is used as it stands (pen
    // 5), at 1 it is halved (2.5). Region tools such as blur ignore it.
    double pointScale = 2;
    std::function<void(ToolStyle&)> style = {};     // the tool's remembered style, edited first
    const char* label = nullptr;                // the undo step; none when the mark is dropped
    std::function<void(const Annotation&)> check = {}; // of the mark added
};

// Builds its own fixture, so a style edited for one case cannot reach the next. A failed ASSERT in
// here returns from this function alone, and the loop in the caller goes on with the remaining
// cases.
void runCase(const DraftCase& t) {
    SCOPED_TRACE(t.name);
    Drafting k(t.tool, t.pointScale);
    if (t.style) k.style(t.tool, t.style);
    k.c.setGestureEvent(t.flags);
    k.c.press(k.v(t.path.front()));
    // Starts at 1 because the press has used the first point. A path of one point therefore has no
    // drag at all and is a plain click.
    for (size_t i = 1; i < t.path.size(); ++i) {
        k.c.setGestureEvent(t.flags);
        k.c.drag(k.v(t.path[i]));
    }
    k.c.setGestureEvent(t.flags);
    k.c.release(k.v(t.path.back()));
    // The draft and the gesture must be over after the release whether the mark was kept or
    // dropped.
    EXPECT_FALSE(k.c.draft());
    EXPECT_FALSE(k.c.inGesture());
    // A dropped mark leaves no undo step either; otherwise the user would have to undo something
    // that was never seen.
    if (!t.label) {
        EXPECT_TRUE(k.c.annotations().empty());
        EXPECT_EQ(k.undo().count(), 0);
        return;
    }
    ASSERT_EQ(k.c.annotations().size(), 1u);
    EXPECT_EQ(k.undo().count(), 1);
    EXPECT_EQ(k.lastStep(), QString::fromLatin1(t.label));
    const Annotation& m = k.c.annotations().front();
    EXPECT_EQ(m.tool, t.tool);
    // A new mark is selected as soon as it is drawn. That does not make the next press on it a
    // move, as the test of drawing over a stroke shows.
    EXPECT_EQ(k.c.selectedID(), m.id);
    EXPECT_EQ(k.c.drawnSelectionID(), m.id);
    // The same for every tool in the table and for both point scales: the font size does not
    // follow the halving of widths.
    EXPECT_EQ(m.fontSize, 28);
    if (t.check) t.check(m);
}

TEST(CanvasDrafting, EveryToolMakesItsMarkFromItsStyleAndKeepsItOnlyAboveItsSize) {
    const std::vector<DraftCase> cases = {
        {"a pen stroke keeps every point, width 5 at point scale 2", AnnotationTool::pen,
         {{10, 10}, {20, 15}, {30, 30}}, {}, 2, nullptr, "pen",
         [](const Annotation& m) {
             EXPECT_EQ(m.points, (std::vector<Point>{{10, 10}, {20, 15}, {30, 30}}));
             EXPECT_EQ(m.strokeColor, kBlue);
             EXPECT_EQ(m.strokeWidth, 5);
             EXPECT_EQ(m.opacity, 1);
             EXPECT_FALSE(m.variableWidth);
             EXPECT_FALSE(m.smoothing);
             EXPECT_FALSE(m.regions);
         }},
        {"a pen takes varied width and smoothing; widths halve at point scale 1", AnnotationTool::pen,
         {{10, 10}, {30, 30}}, {}, 1,
         [](ToolStyle& s) {
             s.variableWidth = true;
             s.smoothing = 3;
         },
         "pen",
         [](const Annotation& m) {
             EXPECT_EQ(m.strokeWidth, 2.5);
             EXPECT_EQ(m.variableWidth, true);
             EXPECT_EQ(m.smoothing, 3);
         }},
        {"a pen click is a dot", AnnotationTool::pen, {{10, 10}}, {}, 2, nullptr, "pen",
         [](const Annotation& m) { EXPECT_EQ(m.points, (std::vector<Point>{{10, 10}, {10.6, 10.6}})); }},
        {"a pen with Shift is one straight segment at 45 degrees", AnnotationTool::pen,
         {{10, 10}, {20, 12}, {40, 38}}, Modifiers::shift, 2, nullptr, "pen",
         [](const Annotation& m) {
             // The middle point (20, 12) is gone: Shift keeps the start and one end. The drag of
             // (30, 28) lies at about 43 degrees and is turned to 45 with its length of about
             // 41.04 kept, which puts the end near (39.02, 39.02).
             ASSERT_EQ(m.points.size(), 2u);
             EXPECT_EQ(m.points[0], Point(10, 10));
             EXPECT_NEAR(angleOf(m.points[0], m.points[1]), 45, 1e-9);
             EXPECT_NEAR(std::hypot(m.points[1].x - 10, m.points[1].y - 10), std::hypot(30, 28), 1e-9);
         }},
        {"a marker is see-through and wide; flat ends from its style", AnnotationTool::highlighter,
         {{10, 50}, {60, 50}}, {}, 2, [](ToolStyle& s) { s.flatCap = true; }, "highlighter",
         [](const Annotation& m) {
             EXPECT_EQ(m.opacity, 0.45);
             EXPECT_EQ(m.strokeWidth, 30);
             EXPECT_EQ(m.flatCap, true);
             EXPECT_EQ(m.strokeColor, kBlue);
             EXPECT_FALSE(m.regions) << "no word reader, no text";
         }},
        {"an arrow points at where the drag ended", AnnotationTool::arrow, {{10, 10}, {30, 20}, {50, 40}}, {}, 2,
         [](ToolStyle& s) {
             s.arrowStyle = ArrowStyle::tapered;
             s.handDrawn = true;
         },
         "arrow",
         [](const Annotation& m) {
             // The middle point of the drag, (30, 20), is not kept: an arrow holds its two ends,
             // where a pen would hold all three points.
             EXPECT_EQ(m.points, (std::vector<Point>{{10, 10}, {50, 40}}));
             EXPECT_EQ(m.strokeWidth, 6);
             EXPECT_EQ(m.arrowStyle, ArrowStyle::tapered);
             EXPECT_EQ(m.handDrawn, true);
         }},
        {"Ctrl at the release points the arrow at its start", AnnotationTool::arrow, {{10, 10}, {50, 40}},
         Modifiers::command, 2, nullptr, "arrow",
         [](const Annotation& m) { EXPECT_EQ(m.points, (std::vector<Point>{{50, 40}, {10, 10}})); }},
        {"an arrow shorter than 2 pixels is dropped", AnnotationTool::arrow, {{10, 10}, {11.5, 10}}},
        {"an arrow of exactly 2 pixels is kept", AnnotationTool::arrow, {{10, 10}, {12, 10}}, {}, 2, nullptr,
         "arrow"},
        {"a line with Shift lies flat", AnnotationTool::line, {{10, 10}, {40, 12}}, Modifiers::shift, 2, nullptr,
         "line",
         [](const Annotation& m) {
             // The drag of (30, 2) rises by about 4 degrees and is laid level at its full length,
             // so the end is at x = 40.07 and not under the pointer at 40.
             ASSERT_EQ(m.points.size(), 2u);
             EXPECT_NEAR(m.points[1].x, 10 + std::hypot(30, 2), 1e-9);
             EXPECT_NEAR(m.points[1].y, 10, 1e-9);
             EXPECT_FALSE(m.handDrawn);
         }},
        {"a box with Shift is a square grown toward the pointer", AnnotationTool::rect, {{10, 10}, {4, 30}},
         Modifiers::shift, 2, nullptr, "rect",
         [](const Annotation& m) {
             // The drag is 6 to the left and 20 up. The longer side sets the square and each
             // direction is kept, so x runs from 10 down to -10, past the picture's left edge, and
             // y from 10 to 30.
             EXPECT_EQ(*m.rect, Rect(-10, 10, 20, 20));
             EXPECT_FALSE(m.fill);
             EXPECT_FALSE(m.cornerRadius);
         }},
        {"a box dragged up-left is stored standardised", AnnotationTool::rect, {{50, 50}, {20, 30}}, {}, 2, nullptr,
         "rect", [](const Annotation& m) { EXPECT_EQ(*m.rect, Rect(20, 30, 30, 20)); }},
        {"a box 1 pixel wide is dropped", AnnotationTool::rect, {{10, 10}, {11, 40}}},
        {"a box of 2 x 2 is kept", AnnotationTool::rect, {{10, 10}, {12, 12}}, {}, 2, nullptr, "rect"},
        {"an oval takes fill and corner radius from its style", AnnotationTool::ellipse, {{10, 10}, {40, 30}}, {}, 1,
         [](ToolStyle& s) {
             s.fillOpacity = 0.3;
             s.cornerRadius = 8;
         },
         "ellipse",
         [](const Annotation& m) {
             // At point scale 1 the corner radius is halved like the stroke width, 8 to 4 and 5 to
             // 2.5, while the fill opacity is a share and stays at 0.3.
             EXPECT_TRUE(m.fill);
             EXPECT_EQ(m.fillOpacity, 0.3);
             EXPECT_EQ(m.cornerRadius, 4);
             EXPECT_EQ(m.strokeWidth, 2.5);
         }},
        {"a blur of 7 x 50 is dropped", AnnotationTool::blur, {{10, 10}, {17, 60}}},
        {"a blur of 8 x 8 is kept at its style's strength, in the fixed red", AnnotationTool::blur,
         {{10, 10}, {18, 18}}, {}, 1, nullptr, "blur",
         [](const Annotation& m) {
             EXPECT_EQ(*m.rect, Rect(10, 10, 8, 8));
             EXPECT_EQ(m.strokeWidth, 14) << "no width factor for region tools";
             EXPECT_EQ(m.strokeColor, kFixedRed);
             EXPECT_FALSE(m.textOnly);
         }},
        {"a mosaic", AnnotationTool::mosaic, {{10, 10}, {40, 40}}, {}, 2, nullptr, "mosaic"},
        {"a text-only erase finds no text without a reader", AnnotationTool::erase, {{10, 10}, {40, 40}}, {}, 2,
         [](ToolStyle& s) { s.textOnly = true; }, "erase",
         [](const Annotation& m) {
             EXPECT_EQ(m.textOnly, true);
             // Set but empty, which is not the same as unset: this mark was asked to cover text
             // alone and found none. The pen and marker cases leave regions unset.
             ASSERT_TRUE(m.regions);
             EXPECT_TRUE(m.regions->empty());
         }},
        {"a spotlight takes its dim", AnnotationTool::spotlight, {{10, 10}, {40, 40}}, {}, 2,
         [](ToolStyle& s) { s.dim = 0.7; }, "spotlight",
         [](const Annotation& m) {
             EXPECT_EQ(m.dim, 0.7);
             EXPECT_EQ(m.strokeWidth, 3);
             EXPECT_EQ(m.strokeColor, kFixedRed);
         }},
        {"a spotlight of 8 x 7 is dropped", AnnotationTool::spotlight, {{10, 10}, {18, 17}}},
        {"a magnifier keeps its zoom and gets its lens", AnnotationTool::magnifier, {{0, 45}, {10, 55}}, {}, 2,
         [](ToolStyle& s) { s.zoom = 2; }, "magnifier",
         [](const Annotation& m) {
             EXPECT_EQ(m.zoom, 2);
             // The single point is the centre of the lens, not a corner of the drag. The area is
             // 10 x 10 at (0, 45), the first case of the lens test below, where the same centre is
             // expected.
             ASSERT_EQ(m.points.size(), 1u);
             EXPECT_NEAR(m.points[0].x, 22.4, 1e-9);
             EXPECT_NEAR(m.points[0].y, 61, 1e-9);
         }},
        {"a text drag adds nothing itself", AnnotationTool::text, {{10, 10}, {60, 30}}},
        {"the image tool draws nothing", AnnotationTool::overlay, {{10, 10}, {60, 30}}},
    };
    for (const DraftCase& t : cases) runCase(t);
}

TEST(CanvasDrafting, ATextDragOpensTheEditorAtItsTopLeftWrappingFrom24Pixels) {
    struct Case {
        Point to;
        std::optional<double> wrap;
    };
    // The width is measured from x = 10: 33.9 gives 23.9 and no wrapping, 34 gives exactly 24 and
    // wraps there, and the last case does not move at all. The first two drags run down from y =
    // 30, which makes the press their top left corner.
    for (const Case& t : {Case{{33.9, 5}, std::nullopt}, Case{{34, 5}, 24.0}, Case{{10, 30}, std::nullopt}}) {
        Drafting k(AnnotationTool::text);
        k.drag(Point(10, 30), t.to);
        EXPECT_EQ(k.c.textAnchor(), Point(10, 30));
        EXPECT_EQ(k.c.textWrapWidth(), t.wrap);
        EXPECT_TRUE(k.c.annotations().empty());
    }
}

TEST(CanvasDrafting, TextOnlyMarksTakeTheBoxesOfTheTextUnderThem) {
    Drafting k(AnnotationTool::blur);
    k.style(AnnotationTool::blur, [](ToolStyle& s) { s.textOnly = true; });
    std::vector<Rect> asked;
    // The reader gets the area in picture coordinates together with the whole picture, and answers
    // in the same coordinates; its boxes are stored on the mark as they come.
    k.c.setTextBoxReader([&](const Rect& r, const QImage& picture) {
        asked.push_back(r);
        EXPECT_EQ(picture.size(), QSize(100, 100));
        return std::vector<Rect>{Rect(r.minX() + 2, r.minY() + 2, 10, 4)};
    });
    k.drag(Point(40, 40), Point(10, 20));
    // The drag ran down and to the left, yet the reader sees a rectangle with positive sides. A
    // single entry means the text was read once for the mark.
    ASSERT_EQ(asked, std::vector<Rect>{Rect(10, 20, 30, 20)});
    ASSERT_EQ(k.c.annotations().size(), 1u);
    EXPECT_EQ(k.c.annotations()[0].regions, std::vector<Rect>{Rect(12, 22, 10, 4)});
}

TEST(CanvasDrafting, SpaceMovesTheMarkBeingDrawnInsteadOfGrowingIt) {
    Drafting k(AnnotationTool::rect);
    k.c.press(k.v(10, 10));
    k.c.drag(k.v(30, 30));
    k.c.keyDown(code(Qt::Key_Space));
    k.c.drag(k.v(40, 35));
    // The pointer went from (30, 30) to (40, 35) with Space held, so the box moves by (10, 5) from
    // (10, 10) and keeps its 20 x 20. The next drag adds (5, 5) more, each step counting from the
    // previous pointer position.
    EXPECT_EQ(*k.c.draft()->rect, Rect(20, 15, 20, 20));
    k.c.drag(k.v(45, 40));
    EXPECT_EQ(*k.c.draft()->rect, Rect(25, 20, 20, 20));
    k.c.keyUp(code(Qt::Key_Space));
    k.c.drag(k.v(60, 70));  // grows again from the moved start
    k.c.release(k.v(60, 70));
    ASSERT_EQ(k.c.annotations().size(), 1u);
    // The start was carried along to (25, 20), so growing to (60, 70) gives 35 x 50; measured from
    // the original press it would have been 50 x 60.
    EXPECT_EQ(*k.c.annotations()[0].rect, Rect(25, 20, 35, 50));
    EXPECT_EQ(k.c.memory().hintUses(QStringLiteral("space")), 1) << "one use however many events";
}

TEST(CanvasDrafting, AShiftedDragCountsItsHintOncePerMark) {
    Drafting k(AnnotationTool::arrow);
    k.path({{10, 10}, {20, 21}, {30, 29}, {40, 41}, {50, 52}}, Modifiers::shift);
    EXPECT_EQ(k.c.memory().hintUses(QStringLiteral("shift")), 1);
    // A second mark counts again, so the count belongs to the mark and is neither per drag event
    // nor once for the whole session.
    k.path({{10, 60}, {40, 61}}, Modifiers::shift);
    EXPECT_EQ(k.c.memory().hintUses(QStringLiteral("shift")), 2);
}

TEST(CanvasDrafting, APressOnTheStrokeJustDrawnDrawsAnotherAndAClickThereSelectsIt) {
    Drafting k(AnnotationTool::pen);
    k.path({{10, 50}, {50, 50}, {90, 50}});
    ASSERT_EQ(k.c.annotations().size(), 1u);
    const QUuid first = k.c.annotations()[0].id;

    // Drawing over it adds a second stroke; the first does not move.
    k.path({{50, 50}, {50, 80}});
    ASSERT_EQ(k.c.annotations().size(), 2u);
    // The press at (50, 50) was on the first stroke, which was still selected from being drawn.
    // Had it been taken as a move, this point would have shifted.
    EXPECT_EQ(k.c.annotations()[0].points.front(), Point(10, 50));
    const QUuid second = k.c.annotations()[1].id;

    // A click on the stroke just drawn selects it and adds nothing ...
    k.click(Point(50, 70));
    EXPECT_EQ(k.c.annotations().size(), 2u);
    EXPECT_EQ(k.c.selectedID(), second);
    // Still the two strokes: selecting a mark is not an undo step.
    EXPECT_EQ(k.undo().count(), 2);
    // ... and a press on it then moves it.
    k.drag(Point(50, 70), Point(60, 70));
    EXPECT_EQ(k.lastStep(), QStringLiteral("move"));
    // The stroke began at (50, 50) and the drag went 10 to the right, so its first point follows
    // to (60, 50).
    EXPECT_EQ(k.c.annotations().back().points.front(), Point(60, 50));
    EXPECT_EQ(k.c.annotations().back().id, second);
    EXPECT_NE(first, second);
}

TEST(CanvasDrafting, AltOnTheStrokeJustDrawnMovesACopyOfIt) {
    Drafting k(AnnotationTool::highlighter);
    k.path({{10, 50}, {90, 50}});
    // With Alt the press takes hold of the fresh stroke without a click to select it first, where
    // a plain press would draw. The original stays at y = 50 and the copy lands 25 lower.
    k.drag(Point(50, 50), Point(50, 25), Modifiers::option);
    ASSERT_EQ(k.c.annotations().size(), 2u);
    EXPECT_EQ(k.c.annotations()[0].points.front(), Point(10, 50));
    EXPECT_EQ(k.c.annotations()[1].points.front(), Point(10, 25));
    EXPECT_EQ(k.lastStep(), QStringLiteral("move"));
}

TEST(CanvasDrafting, StepsCountOnFromTheLargestNumberAtThePress) {
    Drafting k(AnnotationTool::step);
    std::vector<Annotation> steps;
    // The gap between 2 and 7 matters: counting the marks would give 4, while following the
    // largest number gives 8.
    for (const char* n : {"1", "2", "7"}) {
        Annotation s = mark(AnnotationTool::step, int(steps.size()) + 1);
        s.text = QString::fromLatin1(n);
        steps.push_back(s);
    }
    k.c.setAnnotations(steps);
    k.style(AnnotationTool::step, [](ToolStyle& s) { s.width = 4; });
    k.c.press(k.v(30, 40));
    ASSERT_EQ(k.c.annotations().size(), 4u) << "made at the press";
    k.c.drag(k.v(60, 60));
    k.c.release(k.v(60, 60));
    ASSERT_EQ(k.c.annotations().size(), 4u);
    const Annotation& s = k.c.annotations().back();
    EXPECT_EQ(s.text, QStringLiteral("8"));
    // The step stays where the press was; dragging on to (60, 60) neither moves it nor gives it a
    // size.
    EXPECT_EQ(s.points, std::vector<Point>{Point(30, 40)});
    EXPECT_EQ(s.strokeWidth, 4);
    EXPECT_EQ(s.strokeColor, kBlue);
    EXPECT_FALSE(s.rect);
    EXPECT_EQ(k.lastStep(), QStringLiteral("step"));
    // The steps put in by setAnnotations leave no undo step, so the one counted here is the new
    // mark's.
    EXPECT_EQ(k.undo().count(), 1);
    EXPECT_EQ(k.c.selectedID(), s.id);
}

TEST(CanvasDrafting, InsideACropNewMarksStayInTheCrop) {
    Drafting k(AnnotationTool::arrow);
    k.c.setAnnotations({box(AnnotationTool::crop, Rect(20, 20, 50, 50), 1)});
    k.drag(Point(30, 30), Point(95, 5));
    ASSERT_EQ(k.c.annotations().size(), 2u);
    // The crop spans 20 to 70 on both axes and each coordinate is held by itself: 95 comes back to
    // 70 and 5 goes up to 20. The crop is a mark too, so the arrow is at index 1.
    EXPECT_EQ(k.c.annotations()[1].points[1], Point(70, 20));
    EXPECT_EQ(k.c.annotations()[1].tool, AnnotationTool::arrow);
}

TEST(CanvasDrafting, ACancelledOrAbandonedDraftAddsNothing) {
    Drafting k(AnnotationTool::rect);
    k.c.press(k.v(10, 10));
    k.c.drag(k.v(50, 50));
    EXPECT_TRUE(k.c.cancelActiveGesture());
    EXPECT_FALSE(k.c.draft());
    // The button is still down when a gesture is cancelled, so its release arrives afterwards and
    // must not bring the mark back.
    k.c.release(k.v(50, 50));
    EXPECT_TRUE(k.c.annotations().empty());

    k.c.setTool(AnnotationTool::pen);
    k.c.press(k.v(10, 10));
    k.c.drag(k.v(50, 50));
    // Leaving the window in the middle of a draft drops it just as cancelling does, and the late
    // release is ignored again.
    k.c.leftWindow();
    k.c.release(k.v(50, 50));
    EXPECT_TRUE(k.c.annotations().empty());
    EXPECT_EQ(k.undo().count(), 0);
}

TEST(CanvasDrafting, TheLensGoesWhereThereIsMoreRoomAndStaysInside) {
    struct Case {
        Rect area;
        double zoom;
        std::optional<Rect> bounds;
        Point lens;
    };
    const Rect picture(0, 0, 100, 100);
    // The first two cases mirror each other: 17.4 across and 11 up or down from the area's centre,
    // toward the roomier side. In the third a lens of 80 must have its centre between 40 and 60 to
    // fit, so it is held at 60. In the last a lens of 160 cannot fit, and its centre at 80 puts it
    // flush with the left and bottom edges.
    for (const Case& t : {Case{Rect(0, 45, 10, 10), 2, picture, Point(22.4, 61)},
                          Case{Rect(85, 85, 10, 10), 2, picture, Point(72.6, 79)},
                          Case{Rect(0, 0, 40, 40), 2, picture, Point(60, 60)},
                          Case{Rect(10, 10, 10, 20), 2.5, std::nullopt, Point(50, 20)},
                          Case{Rect(0, 0, 80, 10), 2, picture, Point(80, 80)}}) {
        const Point p = CanvasController::lensCenter(t.area, t.zoom, t.bounds);
        EXPECT_NEAR(p.x, t.lens.x, 1e-9) << ::testing::PrintToString(t.area);
        EXPECT_NEAR(p.y, t.lens.y, 1e-9) << ::testing::PrintToString(t.area);
    }
}

TEST(CanvasDrafting, AMagnifierDrawnAtZoom3PlacesALensOfThreeTimesItsSide) {
    Drafting k(AnnotationTool::magnifier);
    k.style(AnnotationTool::magnifier, [](ToolStyle& s) { s.zoom = 3; });
    k.drag(Point(20, 20), Point(30, 28));
    ASSERT_EQ(k.c.annotations().size(), 1u);
    const Annotation& m = k.c.annotations()[0];
    EXPECT_EQ(m.zoom, 3);
    // Worked out through lensCenter itself, so this checks that drawing hands over the dragged
    // area, the style's zoom and the picture's bounds; the numbers are checked in the test above.
    EXPECT_EQ(m.points, std::vector<Point>{CanvasController::lensCenter(Rect(20, 20, 10, 8), 3, Rect(0, 0, 100, 100))});
    EXPECT_EQ(Annotation::lensRect(m).width(), 30);
}

TEST(CanvasDrafting, ClampedShiftsARectangleIntoThePicture) {
    ScriptedCanvas k(placePicture(100, 100));
    struct Case {
        Rect in, out;
    };
    // The size is kept and the position shifts: a right edge at 130 brings x from 80 back to 50. A
    // rectangle wider than the picture keeps its x, and one with a negative height is first turned
    // into y 75 to 95, which already fits.
    for (const Case& t : {Case{Rect(-20, 10, 50, 10), Rect(0, 10, 50, 10)},
                          Case{Rect(80, 10, 50, 10), Rect(50, 10, 50, 10)},
                          Case{Rect(-20, 10, 120, 10), Rect(-20, 10, 120, 10)},
                          Case{Rect(30, 95, 10, -20), Rect(30, 75, 10, 20)}})
        EXPECT_EQ(k.c.clamped(t.in), t.out) << ::testing::PrintToString(t.in);
    CanvasController bare;
    EXPECT_EQ(bare.clamped(Rect(-20, 10, 50, 10)), Rect(-20, 10, 50, 10)) << "no picture, no change";
}

// Loose enough for a pixel slightly blended with its surroundings, while white fails on its red
// and green.
bool isBlue(const QColor& c) { return c.blue() > 180 && c.red() < 90 && c.green() < 90; }

TEST(CanvasDrafting, MarksDrawnWithThePointerShowOnTheCanvas) {
    ScriptedCanvas k(desk(320, 200));
    // Exactly the 320 x 200 picture at zoom 2. The 400 given to deviceAt below is this height in
    // view points, so the two must change together.
    k.host.size = Size(640, 400);
    k.c.setZoomScale(2);
    k.c.memory().setColor(kBlue);
    k.c.setPointScale(1);
    auto with = [&](AnnotationTool tool, std::initializer_list<Point> path, Modifiers flags = {}) {
        k.c.setTool(tool);
        k.path(path, flags);
    };
    with(AnnotationTool::arrow, {{20, 170}, {60, 150}, {120, 120}});
    with(AnnotationTool::rect, {{150, 110}, {210, 170}});
    with(AnnotationTool::ellipse, {{220, 110}, {300, 180}}, Modifiers::shift);
    with(AnnotationTool::pen, {{20, 20}, {40, 50}, {60, 30}, {80, 60}, {100, 40}});
    with(AnnotationTool::highlighter, {{120, 40}, {200, 40}});
    with(AnnotationTool::step, {{30, 100}});
    with(AnnotationTool::step, {{60, 100}});
    with(AnnotationTool::blur, {{220, 20}, {300, 80}});
    with(AnnotationTool::line, {{130, 90}, {200, 93}}, Modifiers::shift);
    ASSERT_EQ(k.c.annotations().size(), 9u);
    EXPECT_EQ(k.undo().count(), 9);
    k.c.setTool(AnnotationTool::select);
    const QImage shot = render(k.c, k.host.size, 2);
    ASSERT_TRUE(shot.save(shotPath(QStringLiteral("drafted.png"))));
    // Blue ink on the arrow's shaft, the box's edge and the straightened line.
    EXPECT_TRUE(isBlue(deviceAt(shot, k.v(90, 135), 400))) << deviceAt(shot, k.v(90, 135), 400).name().toStdString();
    EXPECT_TRUE(isBlue(deviceAt(shot, k.v(150, 140), 400)));
    EXPECT_TRUE(isBlue(deviceAt(shot, k.v(145, 90), 400)));
    EXPECT_FALSE(isBlue(deviceAt(shot, k.v(145, 93), 400))) << "the line was held level";
}

// --- The pixel ruler ---------------------------------------------------------------

// White with a 40 x 20 red block at (20, 30) and one black pixel at (80, 80).
QImage rulerPicture() {
    QImage img = whiteWithBlock(100, 100, Rect(20, 30, 40, 20), QColor(220, 30, 30));
    // Image rows count from the top, so the pixel covering y 80 to 81 is in row 100 - 81 = 19.
    img.setPixel(80, 100 - 81, qRgb(0, 0, 0));
    return img;
}

TEST(CanvasRuler, AClickImprintsTheHorizontalThenTheVerticalMeasureAsOneStep) {
    ScriptedCanvas k(rulerPicture());
    k.c.memory().setColor(kBlue);
    k.c.setTool(AnnotationTool::measure);
    k.click(Point(30.5, 40.5));
    ASSERT_EQ(k.c.annotations().size(), 2u);
    // Two marks but one step, so a single undo takes back the whole click.
    EXPECT_EQ(k.undo().count(), 1);
    EXPECT_EQ(k.lastStep(), QStringLiteral("measure"));
    const Annotation& h = k.c.annotations()[0];
    const Annotation& v = k.c.annotations()[1];
    EXPECT_EQ(h.tool, AnnotationTool::measure);
    // The click is in pixel (30, 40) of the block, which spans x 20 to 60 and y 30 to 50. The
    // horizontal measure lies on that pixel's upper edge, y = 41, and the vertical one on its left
    // edge, x = 30; their lengths give the 40 px and 20 px.
    EXPECT_EQ(h.points, (std::vector<Point>{{20, 41}, {60, 41}}));
    EXPECT_EQ(h.text, QStringLiteral("40 px"));
    EXPECT_EQ(v.points, (std::vector<Point>{{30, 50}, {30, 30}}));
    EXPECT_EQ(v.text, QStringLiteral("20 px"));
    EXPECT_EQ(h.fontSize, 26);
    EXPECT_EQ(h.strokeColor, kBlue);
    EXPECT_EQ(h.strokeWidth, 3);
    EXPECT_FALSE(h.rect);
    EXPECT_EQ(k.c.memory().hintUses(QStringLiteral("click-ruler")), 1);
    // Unlike a drawn mark, an imprinted measure is not selected.
    EXPECT_FALSE(k.c.selectedID());
}

TEST(CanvasRuler, ALockedAxisImprintsOneMeasureAndAOnePixelRunReadsOnePixel) {
    ScriptedCanvas k(rulerPicture());
    k.c.setTool(AnnotationTool::measure);
    k.c.keyDown(typed(u'd', Modifiers::option));  // the horizontal guide
    k.click(Point(30.5, 40.5));
    ASSERT_EQ(k.c.annotations().size(), 1u);
    EXPECT_EQ(k.c.annotations()[0].text, QStringLiteral("40 px"));
    // Goes straight from one lock to the other: the vertical guide replaces the horizontal one, so
    // the next click adds one measure and not two.
    k.c.keyDown(typed(u's', Modifiers::option));  // the vertical guide
    k.click(Point(80.5, 80.5));
    ASSERT_EQ(k.c.annotations().size(), 2u);
    EXPECT_EQ(k.c.annotations()[1].text, QStringLiteral("1 px"));
    // The ends are the pixel's upper and lower edges, 81 - 80 = 1; measured between pixel centres
    // a single pixel would read 0.
    EXPECT_EQ(k.c.annotations()[1].points, (std::vector<Point>{{80, 81}, {80, 80}}));
    EXPECT_EQ(k.undo().count(), 2);
}

TEST(CanvasRuler, WithoutAPictureAClickImprintsNothing) {
    // Declared before the controller, which is given a pointer to it, so that it is destroyed
    // after the controller.
    FakeHost host;
    CanvasController c;
    c.setHost(&host);
    c.setTool(AnnotationTool::measure);
    c.press(Point(100, 100));
    c.release(Point(100, 100));
    EXPECT_TRUE(c.annotations().empty());
}

} // namespace
} // namespace tw::test
