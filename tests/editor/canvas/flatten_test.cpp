// The framed canvas's background flattens: at most one job of each kind,
// nothing queued, and results for another picture, another gesture or a
// canvas that is gone dropped when they arrive.
#include "canvas_fixtures.h"

#include "editor/compositor/editor_compositor.h"
#include "editor/compositor/ground_images.h"
#include "support/test_env.h"

#include <QUndoStack>
#include <gtest/gtest.h>
#include <memory>

namespace tw::test {
namespace {

Backdrop framedBackdrop() {
    Backdrop b;
    b.enabled = true;
    b.shadow = false;
    return b;
}

struct Framed {
    FakeHost host;
    std::unique_ptr<CanvasController> c = std::make_unique<CanvasController>();
    HeldJobs jobs{*c};
    Framed() {
        c->setHost(&host);
        c->setBaseImage(desk(160, 100));
        c->setBackdrop(framedBackdrop());
    }
    size_t base = 0;
    void paint() { render(*c, host.size, 1); }
    // The first framed redraw: its settle made, the held output shown. The
    // jobs counted from here on.
    void firstPaint() {
        paint();
        jobs.finishOne();
        paint();
        base = jobs.started();
    }
    size_t started() const { return jobs.started() - base; }
    void add(const Annotation& m) {
        std::vector<Annotation> next = c->annotations();
        next.push_back(m);
        c->commitChange(c->annotations(), next, QStringLiteral("add"));
    }
    // Selects a mark with the select tool and starts moving it: the view
    // point of the mark's first point.
    Point viewOf(Point image) const { return c->toViewPoint(image); }
};

TEST(CanvasFlatten, FirstFramedRedrawShowsThePlainPictureUntilItsSettleComes) {
    Framed k;
    // A flat green ground, to tell the frame from what stands in for it.
    Backdrop green = framedBackdrop();
    green.style = BackdropStyle::custom;
    green.customFill = BackdropFill::flat;
    green.customFrom = 0x00FF00;
    k.c->setBackdrop(green);
    const QImage plain = render(*k.c, k.host.size, 1);
    EXPECT_EQ(k.c->mainThreadFlattens(), 0) << "the first framed redraw flattened on the GUI thread";
    EXPECT_FALSE(k.c->lastFlatten());
    EXPECT_EQ(k.jobs.waiting(), 1u);
    EXPECT_TRUE(k.c->settleInFlight());
    k.paint();
    EXPECT_EQ(k.jobs.started(), 1u) << "a redraw while the settle runs starts no second one";
    k.jobs.finishOne();
    ASSERT_TRUE(k.c->lastFlatten());
    const QImage framed = render(*k.c, k.host.size, 1);
    ASSERT_TRUE(k.c->previewCache());
    EXPECT_EQ(k.c->mainThreadFlattens(), 0);
    // The output's corner shows the frame's ground once it came, and not before.
    const Rect out = *k.c->fittedOutputRect();
    const Point corner(out.minX() + 1, out.minY() + 1);
    const QColor ground(0, 255, 0);
    const auto distance = [](const QColor& a, const QColor& b) {
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
    };
    EXPECT_LE(distance(deviceAt(framed, corner, k.host.size.height), ground), 6);
    EXPECT_GT(distance(deviceAt(plain, corner, k.host.size.height), ground), 30) << "a frame shown before it was made";
    // The picture itself shows at once, at the place it takes in the frame.
    const Point middle = k.c->toViewPoint(Point(80, 50));
    EXPECT_LE(distance(deviceAt(plain, middle, k.host.size.height), deviceAt(framed, middle, k.host.size.height)), 9);

    // A new arrow: the held output shows with the arrow drawn over it, and
    // one settle starts.
    k.add(arrow(Point(20, 20), Point(120, 80), 1));
    EXPECT_FALSE(k.c->previewCache());
    k.paint();
    EXPECT_EQ(k.c->mainThreadFlattens(), 0);
    EXPECT_EQ(k.jobs.waiting(), 1u);
    EXPECT_TRUE(k.c->settleInFlight());
    k.paint();
    EXPECT_EQ(k.jobs.started(), 2u) << "a redraw while a settle runs starts no second one";

    k.jobs.finishOne();
    EXPECT_FALSE(k.c->settleInFlight());
    ASSERT_TRUE(k.c->previewCache());
    EXPECT_EQ(k.c->lastFlatten()->marks, k.c->annotations());
    const QImage expected =
        EditorCompositor::flatten(k.c->baseImage(), k.c->annotations(), k.c->backdrop(), std::nullopt, std::nullopt,
                                  std::nullopt);
    EXPECT_EQ(k.c->previewCache()->size(), expected.size());
    k.paint();
    EXPECT_EQ(k.jobs.started(), 2u);
    EXPECT_EQ(k.c->mainThreadFlattens(), 0);
}

TEST(CanvasFlatten, TwoEditsDuringOneSettleRefreshTheHeldOutputAndStartTheNext) {
    Framed k;
    k.firstPaint();
    k.add(arrow(Point(20, 20), Point(120, 80), 1));
    k.paint();
    k.add(arrow(Point(30, 60), Point(90, 10), 2));
    k.paint();
    EXPECT_EQ(k.started(), 1u);
    k.jobs.finishOne();
    EXPECT_FALSE(k.c->previewCache()) << "made before the second edit";
    EXPECT_EQ(k.c->lastFlatten()->marks.size(), 1u);
    k.paint();
    EXPECT_EQ(k.started(), 2u);
    k.jobs.finishOne();
    EXPECT_TRUE(k.c->previewCache());
}

TEST(CanvasFlatten, ABlurIsNotDrawnOverTheHeldOutput) {
    Framed k;
    k.firstPaint();
    const Flatten held = *k.c->lastFlatten();
    k.add(box(AnnotationTool::blur, Rect(10, 10, 60, 40), 4));
    EXPECT_FALSE(k.c->marksMissing(held));
    k.add(arrow(Point(20, 20), Point(120, 80), 1));
    EXPECT_FALSE(k.c->marksMissing(held));
}

TEST(CanvasFlatten, MarksMissingNamesOnlyTheMarksAddedSince) {
    Framed k;
    k.add(arrow(Point(20, 20), Point(120, 80), 1));
    k.firstPaint();
    const Flatten held = *k.c->lastFlatten();
    ASSERT_TRUE(k.c->marksMissing(held));
    EXPECT_TRUE(k.c->marksMissing(held)->empty());
    const Annotation added = box(AnnotationTool::rect, Rect(5, 5, 30, 30), 2);
    k.add(added);
    ASSERT_TRUE(k.c->marksMissing(held));
    EXPECT_EQ(*k.c->marksMissing(held), std::vector<Annotation>{added});
    // A held mark changed, or another backdrop: the held output cannot stand in.
    k.c->previewSetSelected(k.c->annotations()[0].id);
    k.c->editSelected(true, [](Annotation& m) { m.strokeWidth = 9; });
    EXPECT_FALSE(k.c->marksMissing(held));
    Backdrop other = framedBackdrop();
    other.padding = 0.2;
    k.c->setBackdrop(other);
    EXPECT_FALSE(k.c->previewCache());
    EXPECT_FALSE(k.c->marksMissing(*k.c->lastFlatten()));
}

// A settle overtaken by a new picture is dropped when it comes. The redraws
// while it ran asked for no settle of their own (one was running), so its
// arrival asks for a redraw, which asks for the new picture's: the frame
// comes without any input.
TEST(CanvasFlatten, ASettleOvertakenByANewPictureIsDroppedAndTheNewPictureGetsItsOwn) {
    Framed k;
    k.firstPaint();
    k.add(arrow(Point(20, 20), Point(120, 80), 1));
    k.paint();
    ASSERT_EQ(k.jobs.waiting(), 1u);
    QImage next(160, 100, QImage::Format_RGB32);
    next.fill(QColor(30, 60, 220));
    k.c->setBaseImage(next);
    k.paint();
    EXPECT_EQ(k.jobs.waiting(), 1u) << "a redraw while a settle runs starts no second one";
    const int64_t redraws = k.host.redraws;
    k.jobs.finishOne();
    EXPECT_FALSE(k.c->settleInFlight());
    EXPECT_FALSE(k.c->lastFlatten()) << "a flatten of the old picture kept";
    EXPECT_FALSE(k.c->previewCache());
    EXPECT_GT(k.host.redraws, redraws) << "the dropped settle asked for no redraw: nothing asks for the new picture's";
    k.paint();
    ASSERT_EQ(k.jobs.waiting(), 1u) << "the redraw asked for no settle of the new picture";
    k.jobs.finishOne();
    ASSERT_TRUE(k.c->previewCache());
    const QImage expected =
        EditorCompositor::flatten(next, k.c->annotations(), k.c->backdrop(), std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(k.c->previewCache()->convertToFormat(QImage::Format_ARGB32_Premultiplied),
              expected.convertToFormat(QImage::Format_ARGB32_Premultiplied));
}

TEST(CanvasFlatten, ASettleForAPictureNoLongerFramedIsDropped) {
    Framed k;
    k.firstPaint();
    k.add(arrow(Point(20, 20), Point(120, 80), 1));
    k.paint();
    k.c->setBackdrop(Backdrop{});
    k.paint();  // the plain mode keeps no held output
    k.jobs.finishOne();
    EXPECT_FALSE(k.c->lastFlatten());
    EXPECT_FALSE(k.c->previewCache());
}

TEST(CanvasFlatten, AResultForACanvasThatIsGoneIsDropped) {
    Framed k;
    k.firstPaint();
    k.add(arrow(Point(20, 20), Point(120, 80), 1));
    k.paint();
    ASSERT_EQ(k.jobs.waiting(), 1u);
    k.jobs.runOne();
    k.c.reset();
    HeldJobs::deliver();  // must not touch the destroyed canvas
    SUCCEED();
}

TEST(CanvasFlatten, OffScreenCanvasesFlattenOnTheGuiThreadUnlessTestsAllowOtherwise) {
    Framed k;
    k.host.visible = false;
    k.paint();
    k.add(arrow(Point(20, 20), Point(120, 80), 1));
    k.paint();
    EXPECT_EQ(k.c->mainThreadFlattens(), 2);
    EXPECT_EQ(k.jobs.started(), 0u);
    k.c->setSettlesOffMainForTests(true);
    k.add(arrow(Point(30, 60), Point(90, 10), 2));
    k.paint();
    EXPECT_EQ(k.c->mainThreadFlattens(), 2);
    EXPECT_EQ(k.jobs.started(), 1u);
    k.c->setFlattensOnMainForCheck(true);
    k.jobs.finishOne();
    k.add(arrow(Point(40, 60), Point(90, 30), 3));
    k.paint();
    EXPECT_EQ(k.c->mainThreadFlattens(), 3);
}

TEST(CanvasFlatten, PlainPicturesKeepNoFlattenAndStartNoLiveJob) {
    FakeHost host;
    CanvasController c;
    HeldJobs jobs(c);
    c.setHost(&host);
    c.setBaseImage(desk(160, 100));
    c.setAnnotations({box(AnnotationTool::spotlight, Rect(20, 20, 60, 40), 1)});
    render(c, host.size, 1);
    EXPECT_FALSE(c.lastFlatten());
    EXPECT_EQ(c.mainThreadFlattens(), 0);
    c.press(c.toViewPoint(Point(50, 40)));
    c.drag(c.toViewPoint(Point(60, 45)));
    EXPECT_FALSE(c.gestureFlattensLive());
    EXPECT_EQ(jobs.started(), 0u);
}

// Moving an arrow on a framed picture: the rest is flattened once, at the
// press; the arrow is drawn live at every move.
TEST(CanvasFlatten, MovingALiveMarkAsksForOneUnderlayAtThePress) {
    Framed k;
    const Annotation a = arrow(Point(20, 20), Point(120, 80), 1);
    k.add(a);
    k.firstPaint();
    ASSERT_TRUE(k.c->lastFlatten());
    k.c->press(k.viewOf(Point(70, 50)));
    EXPECT_TRUE(k.c->inGesture());
    EXPECT_EQ(k.c->selectedID(), a.id);
    EXPECT_EQ(k.started(), 1u);
    ASSERT_TRUE(k.c->underlayInFlight());
    // Until it comes, the held output stands in; no second underlay starts.
    for (int i = 1; i <= 5; ++i) {
        k.c->drag(k.viewOf(Point(70 + i, 50)));
        k.paint();
    }
    EXPECT_EQ(k.started(), 1u);
    k.jobs.finishOne();
    ASSERT_TRUE(k.c->gestureUnderlay());
    ASSERT_TRUE(k.c->movingMarkDrawnLive());
    k.c->drag(k.viewOf(Point(90, 50)));
    k.paint();
    EXPECT_EQ(k.started(), 1u);
    EXPECT_EQ(k.c->mainThreadFlattens(), 0);
    k.c->release(k.viewOf(Point(90, 50)));
    EXPECT_FALSE(k.c->gestureUnderlay());
    ASSERT_TRUE(k.c->lastFlatten());
    EXPECT_TRUE(k.c->lastFlatten()->marks.empty()) << "the underlay is held without the moved mark";
    ASSERT_EQ(k.c->annotationUndoManager().count(), 2);
    EXPECT_EQ(k.c->annotationUndoManager().text(1), QStringLiteral("move"));
}

TEST(CanvasFlatten, AnUnderlayArrivingAfterItsGestureIsDropped) {
    Framed k;
    const Annotation a = arrow(Point(20, 20), Point(120, 80), 1);
    k.add(a);
    k.firstPaint();
    k.c->press(k.viewOf(Point(70, 50)));
    k.c->drag(k.viewOf(Point(80, 50)));
    k.paint();
    ASSERT_EQ(k.jobs.waiting(), 1u);
    k.c->release(k.viewOf(Point(80, 50)));
    k.jobs.finishOne();
    EXPECT_FALSE(k.c->gestureUnderlay());
    EXPECT_FALSE(k.c->underlayInFlight());

    // Made during one gesture, arriving during the next: dropped too.
    k.paint();
    k.c->press(k.viewOf(Point(80, 50)));
    k.c->drag(k.viewOf(Point(85, 50)));
    k.paint();
    const size_t queued = k.jobs.waiting();
    ASSERT_GE(queued, 1u);
    while (k.jobs.waiting() > 1) k.jobs.finishOne();  // a settle left from the redraw
    k.c->release(k.viewOf(Point(85, 50)));
    k.c->press(k.viewOf(Point(85, 50)));
    k.c->drag(k.viewOf(Point(90, 50)));
    EXPECT_EQ(k.jobs.waiting(), 1u) << "the new gesture's underlay asked while the old one ran";
    const int64_t redraws = k.host.redraws;
    k.jobs.finishOne();
    EXPECT_FALSE(k.c->gestureUnderlay());
    // The new gesture's own is asked by the redraw the dropped one asks for.
    EXPECT_GT(k.host.redraws, redraws);
    k.paint();
    ASSERT_EQ(k.jobs.waiting(), 1u);
    k.jobs.finishOne();
    EXPECT_TRUE(k.c->gestureUnderlay());
}

// Moving a spotlight (shown only through the compositor): live flattens,
// at most one at a time, the newest state flattened when one returns.
TEST(CanvasFlatten, LivePreviewsOfACompositedMoveRunOneAtATimeWithOneFollowUp) {
    Framed k;
    const Annotation spot = box(AnnotationTool::spotlight, Rect(40, 30, 60, 40), 5);
    k.add(spot);
    k.firstPaint();
    k.c->press(k.viewOf(Point(70, 50)));
    for (int i = 1; i <= 10; ++i) k.c->drag(k.viewOf(Point(70 + i, 50)));
    EXPECT_TRUE(k.c->gestureFlattensLive());
    EXPECT_EQ(k.started(), 1u);
    k.jobs.finishOne();
    EXPECT_TRUE(k.c->livePreview());
    EXPECT_EQ(k.started(), 2u) << "one follow-up for the latest state";
    k.jobs.finishOne();
    EXPECT_EQ(k.started(), 2u);
    EXPECT_EQ(k.c->lastFlatten()->marks, k.c->annotations());
    k.c->release(k.viewOf(Point(80, 50)));
}

TEST(CanvasFlatten, ALiveResultAfterTheDragEndedIsDroppedAndAnotherGestureGetsItsOwn) {
    Framed k;
    k.add(box(AnnotationTool::spotlight, Rect(40, 30, 60, 40), 5));
    k.firstPaint();
    k.c->press(k.viewOf(Point(70, 50)));
    k.c->drag(k.viewOf(Point(75, 50)));
    ASSERT_EQ(k.jobs.waiting(), 1u);
    k.c->release(k.viewOf(Point(75, 50)));
    k.jobs.finishOne();
    EXPECT_FALSE(k.c->livePreview());
    EXPECT_FALSE(k.c->liveInFlight());
    EXPECT_EQ(k.started(), 1u);

    // A new drag starts before the result of the first comes back.
    k.c->press(k.viewOf(Point(75, 50)));
    k.c->drag(k.viewOf(Point(80, 50)));
    ASSERT_EQ(k.jobs.waiting(), 1u);
    k.c->release(k.viewOf(Point(80, 50)));
    k.c->press(k.viewOf(Point(80, 50)));
    k.c->drag(k.viewOf(Point(84, 50)));
    EXPECT_EQ(k.started(), 2u) << "the first drag's job still runs";
    k.jobs.finishOne();
    EXPECT_FALSE(k.c->livePreview()) << "made for the earlier gesture";
    EXPECT_EQ(k.started(), 3u) << "the current gesture's job starts at once";
    k.jobs.finishOne();
    EXPECT_TRUE(k.c->livePreview());
    k.c->release(k.viewOf(Point(84, 50)));
}

TEST(CanvasFlatten, RegionLayerIsComputedOncePerSetOfRegionMarks) {
    FakeHost host;
    CanvasController c;
    c.setHost(&host);
    c.setBaseImage(desk(160, 100));
    EXPECT_EQ(c.regionLayer()->cacheKey(), c.baseImage().cacheKey()) << "no region marks: the picture itself";
    c.setAnnotations({box(AnnotationTool::blur, Rect(10, 10, 60, 40), 1)});
    EXPECT_FALSE(c.cachedRegions());
    const qint64 first = c.regionLayer()->cacheKey();
    EXPECT_EQ(c.cachedRegions()->cacheKey(), first);
    c.setAnnotations({box(AnnotationTool::blur, Rect(10, 10, 60, 40), 1), arrow(Point(0, 0), Point(5, 5), 2)});
    EXPECT_EQ(c.regionLayer()->cacheKey(), first) << "other marks do not touch it";
    c.setAnnotations({box(AnnotationTool::blur, Rect(10, 10, 61, 40), 1)});
    EXPECT_NE(c.regionLayer()->cacheKey(), first);
}

// An image ground's picture is read off the draw. Until it comes the canvas
// shows the editor as not ready (neither the flat fall-back nor any other
// ground) and flattens nothing, marks drawn meanwhile included; the first
// redraw once it came shows exactly what an output with it holds.
TEST(CanvasFlatten, AGroundPictureThatComesLateIsWaitedForNotShownAsTheFallBack) {
    const QString dir = freshDir(QStringLiteral("late-ground"));
    const QString red = dir + QStringLiteral("/red.png");
    ASSERT_TRUE(flat(16, 16, QColor(255, 0, 0)).save(red, "PNG"));
    Backdrop b = framedBackdrop();
    b.style = BackdropStyle::image;
    b.imagePath = red;
    // The view point of a ground pixel, left of and below the picture.
    const auto groundColour = [](Framed& k) {
        const QImage shot = render(*k.c, k.host.size, 1);
        return deviceAt(shot, k.c->toViewPoint(Point(-4, -4)), k.host.size.height);
    };
    const auto isRed = [](const QColor& c) { return c.red() > 240 && c.green() < 15 && c.blue() < 15; };
    const auto isFallBack = [](const QColor& c) {
        return std::abs(c.red() - 0x6F) <= 2 && std::abs(c.green() - 0x89) <= 2 && std::abs(c.blue() - 0x8B) <= 2;
    };

    const struct {
        const char* name;
        bool markDrawn;  // a mark drawn before the picture came
    } cases[] = {{"nothing drawn meanwhile", false}, {"a mark drawn meanwhile", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Framed k;
        k.c->setBackdrop(b);
        EXPECT_TRUE(k.c->groundPending());
        // Drawn before the read is delivered: not ready.
        const QColor before = groundColour(k);
        EXPECT_FALSE(isFallBack(before)) << "the fall-back shown as the ground";
        EXPECT_FALSE(isRed(before));
        if (c.markDrawn) {
            k.add(arrow(Point(20, 20), Point(120, 80), 1));
            k.paint();
        }
        EXPECT_EQ(k.jobs.waiting(), 0u) << "a flatten made without the picture";
        EXPECT_FALSE(k.c->previewCache());
        ASSERT_TRUE(waitFor([&] { return k.c->ground() != nullptr; }, 10000));
        EXPECT_FALSE(k.c->groundPending());
        // The first redraw with it asks for its flatten in the background,
        // still showing no ground it would not output; the next shows it.
        EXPECT_FALSE(isFallBack(groundColour(k)));
        ASSERT_EQ(k.jobs.waiting(), 1u);
        k.jobs.finishOne();
        EXPECT_TRUE(isRed(groundColour(k)));
        ASSERT_TRUE(k.c->previewCache());
        EXPECT_TRUE(isRed(at(*k.c->previewCache(), 0, 0)));
        // The canvas shows exactly what an output with its ground holds.
        const QImage output = EditorCompositor::flatten(k.c->baseImage(), k.c->annotations(), k.c->backdrop(),
                                                        std::nullopt, std::nullopt, std::nullopt, k.c->ground());
        EXPECT_EQ(k.c->previewCache()->convertToFormat(QImage::Format_ARGB32_Premultiplied),
                  output.convertToFormat(QImage::Format_ARGB32_Premultiplied));
    }
}

} // namespace
} // namespace tw::test
