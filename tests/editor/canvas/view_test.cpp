// The canvas's widget: its events reach the controller as view points (y up),
// it paints what the controller draws, and it carries the region bar.
// Renders at fit and at 200 % are written to $TW_TEST_TMP/canvas/ to look at.
#include "canvas_fixtures.h"

#include "editor/canvas/view/annotation_overlay_view.h"
#include "editor/canvas/view/region_action_bar.h"
#include "support/test_env.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QUndoStack>
#include <QWheelEvent>
#include <cstdlib>
#include <gtest/gtest.h>

namespace tw::test {
namespace {

void sendMouse(QWidget& w, QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons,
               Qt::KeyboardModifiers keys = Qt::NoModifier) {
    QMouseEvent e(type, at, w.mapToGlobal(at), button, buttons, keys);
    QCoreApplication::sendEvent(&w, &e);
}

struct Editor {
    AnnotationOverlayView view;
    CanvasController& c = view.controller();
    Annotation arrowMark = arrow(Point(200, 500), Point(900, 300), 1, 8);
    Editor() {
        view.resize(640, 420);
        c.setBaseImage(desk(1280, 800));
        c.setPointScale(2);
        c.setCanvasInset(20);
        c.setShowsPictureShadow(true);
        Annotation text = box(AnnotationTool::text, Rect(760, 560, 420, 90), 2);
        text.text = QStringLiteral("Release notes");
        text.fontSize = 56;
        Annotation step = mark(AnnotationTool::step, 3);
        step.points = {Point(1100, 200)};
        step.text = QStringLiteral("1");
        step.strokeWidth = 5;
        c.setAnnotations({box(AnnotationTool::blur, Rect(80, 80, 300, 160), 4), arrowMark,
                          box(AnnotationTool::rect, Rect(640, 140, 360, 220), 5, 8), text, step});
        c.previewSetSelected(arrowMark.id);
        view.show();
    }
};

TEST(CanvasView, EventsBecomeViewPointsWithYUp) {
    AnnotationOverlayView view;
    view.resize(300, 200);
    EXPECT_EQ(view.viewPoint(QPointF(10, 20)), Point(10, 180));
    EXPECT_EQ(view.widgetPoint(Point(10, 180)), QPointF(10, 20));
    EXPECT_EQ(AnnotationOverlayView::modifiers(Qt::ControlModifier | Qt::ShiftModifier),
              Modifiers(Modifiers::command | Modifiers::shift));
    EXPECT_EQ(AnnotationOverlayView::modifiers(Qt::AltModifier), Modifiers(Modifiers::option));
    EXPECT_EQ(AnnotationOverlayView::modifiers(Qt::MetaModifier), Modifiers(Modifiers::control));
}

TEST(CanvasView, DraggingAMarkWithTheMouseMovesItAsOneStep) {
    Editor e;
    const double s = e.c.scale();
    const QPointF from = e.view.widgetPoint(e.c.toViewPoint(Point(375, 450)));  // on the arrow, off its grips
    const QPointF to = from + QPointF(40, 30);                                   // right and down
    sendMouse(e.view, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    EXPECT_TRUE(e.c.inGesture());
    EXPECT_EQ(e.c.pressesSeen(), 1);
    sendMouse(e.view, QEvent::MouseMove, from + QPointF(20, 15), Qt::NoButton, Qt::LeftButton);
    sendMouse(e.view, QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
    sendMouse(e.view, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
    EXPECT_FALSE(e.c.inGesture());
    const Annotation moved = e.c.annotations().back();  // a moved mark comes to the top
    ASSERT_EQ(moved.id, e.arrowMark.id);
    EXPECT_NEAR(moved.points[0].x - 200, 40 / s, 3 / s);  // snapping may pull it a little
    EXPECT_NEAR(moved.points[0].y - 500, -30 / s, 3 / s);
    ASSERT_EQ(e.c.annotationUndoManager().count(), 1);
    EXPECT_EQ(e.c.annotationUndoManager().text(0), QStringLiteral("move"));
    EXPECT_GT(e.c.longestGestureEdgeMs(), 0);
}

TEST(CanvasView, WheelNotchesZoomAndTrackpadScrollsPanOnlyWhenZoomed) {
    Editor e;
    const double fit = e.c.fitScale();
    const QPointF at(320, 210);
    QWheelEvent half(at, e.view.mapToGlobal(at), QPoint(), QPoint(0, 60), Qt::NoButton, Qt::NoModifier,
                     Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&e.view, &half);
    EXPECT_FALSE(e.c.zoomScale()) << "half a notch is not a step yet";
    QCoreApplication::sendEvent(&e.view, &half);
    ASSERT_TRUE(e.c.zoomScale());
    EXPECT_NEAR(*e.c.zoomScale(), fit * 1.1, 1e-9);
    e.c.fit();
    QWheelEvent pad(at, e.view.mapToGlobal(at), QPoint(5, 7), QPoint(0, 7), Qt::NoButton, Qt::NoModifier,
                    Qt::ScrollUpdate, false);
    QCoreApplication::sendEvent(&e.view, &pad);
    EXPECT_FALSE(e.c.zoomScale());
    EXPECT_EQ(e.c.pan(), Point(0, 0));
}

TEST(CanvasView, RegionBarSitsUnderTheRegionAndReportsItsActions) {
    Editor e;
    RegionActionBar& bar = e.view.regionBar();
    EXPECT_FALSE(bar.isVisible());
    e.c.setTool(AnnotationTool::crop);
    e.c.setRegionSelection(Rect(300, 300, 500, 300));
    ASSERT_TRUE(bar.isVisible());
    const Rect frame = *e.c.regionBarFrame();
    EXPECT_EQ(bar.geometry(), QRectF(e.view.widgetPoint(Point(frame.minX(), frame.maxY())),
                                     QSizeF(frame.width(), frame.height()))
                                  .toRect());
    // Under the region in the view (y down: a larger y).
    const Rect region = e.c.toViewRect(Rect(300, 300, 500, 300));
    EXPECT_NEAR(bar.geometry().top(), e.view.height() - region.minY() + 12, 1);

    EXPECT_EQ(bar.button(RegionAction::copyText)->toolTip(), QStringLiteral("Copy Text (Ctrl-O)"));
    EXPECT_EQ(bar.button(RegionAction::crop)->toolTip(), QStringLiteral("Crop (Enter)"));
    for (const auto& entry : RegionActionBar::entries())
        EXPECT_EQ(bar.button(entry.action)->focusPolicy(), Qt::NoFocus);

    bar.button(RegionAction::blur)->click();  // no handler: nothing happens
    std::vector<RegionAction> chosen;
    e.c.onSelectionAction = [&](RegionAction a) { chosen.push_back(a); };
    bar.button(RegionAction::blur)->click();
    bar.button(RegionAction::copy)->click();
    EXPECT_EQ(chosen, (std::vector<RegionAction>{RegionAction::blur, RegionAction::copy}));

    e.c.setTool(AnnotationTool::select);
    EXPECT_FALSE(bar.isVisible());
}

TEST(CanvasView, RegionButtonsShadeOneAtATime) {
    RegionActionBar bar;
    bar.resize(bar.fittingSize());
    bar.show();
    auto* crop = bar.button(RegionAction::crop);
    auto* erase = bar.button(RegionAction::erase);
    QEnterEvent enter(QPointF(3, 3), QPointF(3, 3), QPointF(3, 3));
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(crop, &enter);
    EXPECT_TRUE(crop->hovered());
    QCoreApplication::sendEvent(crop, &leave);
    QCoreApplication::sendEvent(erase, &enter);
    EXPECT_FALSE(crop->hovered());
    EXPECT_TRUE(erase->hovered());
    QCoreApplication::sendEvent(erase, &leave);
    EXPECT_FALSE(erase->hovered());
    EXPECT_GT(bar.fittingSize().width(), 6 * 40);
    EXPECT_EQ(bar.fittingSize().height(), 26 + 8);
}

// Renders to look at: the plain canvas at fit and at 200 %, a region
// selection with its bar, and a framed picture once its settle is in.
TEST(CanvasView, RendersAtFitAndAtTwoHundredPercent) {
    Editor e;
    const QImage fit = e.view.grab().toImage();
    ASSERT_TRUE(fit.save(shotPath(QStringLiteral("fit.png"))));
    // The picture's centre is at the view's centre when fitted.
    const Rect R = *e.c.fittedImageRect();
    EXPECT_NEAR(R.midX(), 320, 1);
    EXPECT_NEAR(R.midY(), 210, 1);
    // The corner shows the ground: the picture's shadow (blur 34, drop 10,
    // 0.28 black) reaches it at half a level, so it may round a level darker.
    const QColor corner = fit.pixelColor(2, 2), ground = CanvasController::canvasGround(false);
    EXPECT_LE(std::abs(corner.red() - ground.red()) + std::abs(corner.green() - ground.green()) +
                  std::abs(corner.blue() - ground.blue()),
              3)
        << std::hex << corner.rgb() << " against " << ground.rgb();

    e.c.setZoom(1.0, e.c.toViewPoint(Point(640, 400)));  // 200 % at a point scale of 2
    EXPECT_EQ(e.c.zoomPercent(), 200);
    const QImage zoomed = e.view.grab().toImage();
    ASSERT_TRUE(zoomed.save(shotPath(QStringLiteral("zoom200.png"))));
    EXPECT_NE(zoomed.pixelColor(2, 2).rgb(), CanvasController::canvasGround(false).rgb()) << "the picture fills the view";

    e.c.fit();
    e.c.setTool(AnnotationTool::crop);
    e.c.setRegionSelection(Rect(300, 260, 520, 320));
    ASSERT_TRUE(e.view.grab().toImage().save(shotPath(QStringLiteral("region.png"))));

    e.c.setTool(AnnotationTool::select);
    Backdrop b;
    b.enabled = true;
    b.style = BackdropStyle::ocean;
    e.c.setBackdrop(b);
    e.c.previewSetSelected(e.arrowMark.id);
    e.view.grab();  // the first framed redraw shows the plain picture; a settle starts
    e.c.nudgeSelected(40, 0);
    e.view.grab();
    EXPECT_TRUE(waitFor([&] {
        e.view.grab();  // the held output plus the moved arrow, and the next settle
        return e.c.previewCache().has_value();
    }, 20000));
    ASSERT_TRUE(e.view.grab().toImage().save(shotPath(QStringLiteral("framed.png"))));
    EXPECT_EQ(e.c.mainThreadFlattens(), 0) << "a framed redraw of a shown window flattened on the GUI thread";
}

} // namespace
} // namespace tw::test
