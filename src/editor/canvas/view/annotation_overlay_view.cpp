#include "editor/canvas/view/annotation_overlay_view.h"

#include "editor/canvas/view/region_action_bar.h"
#include "platform/appearance.h"
#include "platform/appearance_widgets.h"

#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QWheelEvent>

namespace tw {

AnnotationOverlayView::AnnotationOverlayView(QWidget* parent)
    : QWidget(parent), controller_(new CanvasController(this)), regionBar_(new RegionActionBar(this)) {
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent, true);
    regionBar_->hide();
    regionBar_->onAction = [c = controller_](RegionAction a) { c->regionActionChosen(a); };
    controller_->setHost(this);
    // The ground and chrome colours are read at each redraw; a change of look repaints.
    paintsWithAppearance(this, [](QWidget*) {});
}

AnnotationOverlayView::~AnnotationOverlayView() { controller_->setHost(nullptr); }

Modifiers AnnotationOverlayView::modifiers(Qt::KeyboardModifiers keys) {
    uint8_t bits = 0;
    if (keys & Qt::ShiftModifier) bits |= Modifiers::shift;
    if (keys & Qt::ControlModifier) bits |= Modifiers::command;
    if (keys & Qt::AltModifier) bits |= Modifiers::option;
    if (keys & Qt::MetaModifier) bits |= Modifiers::control;
    return Modifiers(bits);
}

// --- CanvasHost ---------------------------------------------------------------

Size AnnotationOverlayView::viewSize() const { return Size(width(), height()); }

void AnnotationOverlayView::needsDisplay() {
    // The canvas's ground covers the whole view: nothing beneath it needs painting first.
    if (testAttribute(Qt::WA_OpaquePaintEvent) != controller_->drawsGround())
        setAttribute(Qt::WA_OpaquePaintEvent, controller_->drawsGround());
    update();
}

bool AnnotationOverlayView::windowVisible() const {
    const QWidget* w = window();
    return isVisible() && w && w->isVisible() && !w->isMinimized();
}

double AnnotationOverlayView::backingScale() const { return window() ? devicePixelRatioF() : 0; }

Size AnnotationOverlayView::regionBarSize() const {
    const QSize s = regionBar_->fittingSize();
    return Size(s.width(), s.height());
}

void AnnotationOverlayView::placeRegionBar(std::optional<Rect> frame) {
    if (!frame) {
        regionBar_->hide();
        return;
    }
    const QPointF topLeft = widgetPoint(Point(frame->minX(), frame->maxY()));
    regionBar_->setGeometry(QRectF(topLeft, QSizeF(frame->width(), frame->height())).toRect());
    regionBar_->show();
    regionBar_->raise();
}

void AnnotationOverlayView::focusCanvas() { setFocus(Qt::OtherFocusReason); }

// --- Events ---------------------------------------------------------------------

void AnnotationOverlayView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const Look look = Appearance::effectiveLook(this);
    CanvasController::PaintContext ctx;
    ctx.dark = look == Look::Dark;
    ctx.accent = Appearance::color(ColorRole::ControlAccent, look);
    ctx.guideRed = Appearance::color(ColorRole::SystemRed, look);
    controller_->paint(p, ctx);
}

void AnnotationOverlayView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    controller_->viewResized();
}

void AnnotationOverlayView::mousePressEvent(QMouseEvent* event) {
    const Point at = viewPoint(event->position());
    if (event->button() == Qt::RightButton) {
        controller_->rightMouseDown(at);
        return;
    }
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    setFocus(Qt::MouseFocusReason);
    leftDown_ = true;
    controller_->setGestureEvent(modifiers(event->modifiers()), 1);
    controller_->press(at);
}

void AnnotationOverlayView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return mousePressEvent(event);
    // The second press of a double click.
    setFocus(Qt::MouseFocusReason);
    leftDown_ = true;
    controller_->setGestureEvent(modifiers(event->modifiers()), 2);
    controller_->press(viewPoint(event->position()));
}

void AnnotationOverlayView::mouseMoveEvent(QMouseEvent* event) {
    const Point at = viewPoint(event->position());
    controller_->hover(at);
    if (event->buttons() & Qt::RightButton) controller_->rightMouseDragged(at);
    if (leftDown_ && (event->buttons() & Qt::LeftButton)) {
        controller_->setGestureEvent(modifiers(event->modifiers()), 1);
        controller_->drag(at);
    }
}

void AnnotationOverlayView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton) {
        controller_->rightMouseUp();
        return;
    }
    if (event->button() != Qt::LeftButton || !leftDown_) return QWidget::mouseReleaseEvent(event);
    leftDown_ = false;
    controller_->setGestureEvent(modifiers(event->modifiers()), 1);
    controller_->release(viewPoint(event->position()));
}

void AnnotationOverlayView::wheelEvent(QWheelEvent* event) {
    const Point at = viewPoint(event->position());
    const QPoint pixels = event->pixelDelta();
    if (!pixels.isNull()) {
        controller_->scrollWheel(pixels.x(), pixels.y(), true, at);
    } else {
        // A notch is 120 eighths of a degree; finer wheels add up to one.
        wheelRest_ += event->angleDelta().y();
        while (std::abs(wheelRest_) >= 120) {
            const int step = wheelRest_ > 0 ? 120 : -120;
            wheelRest_ -= step;
            controller_->scrollWheel(0, step, false, at);
        }
    }
    event->accept();
}

void AnnotationOverlayView::leaveEvent(QEvent* event) {
    controller_->hover(std::nullopt);
    QWidget::leaveEvent(event);
}

bool AnnotationOverlayView::event(QEvent* event) {
    if (event->type() == QEvent::NativeGesture) {
        auto* g = static_cast<QNativeGestureEvent*>(event);
        if (g->gestureType() == Qt::ZoomNativeGesture) {
            controller_->magnify(g->value(), viewPoint(g->position()));
            return true;
        }
    }
    if (event->type() == QEvent::ParentChange && !parentWidget()) controller_->leftWindow();
    return QWidget::event(event);
}

} // namespace tw
