#include "editor/canvas/view/annotation_overlay_view.h"

#include "editor/canvas/view/mark_text_view.h"
#include "editor/canvas/view/region_action_bar.h"
#include "platform/appearance.h"
#include "platform/appearance_widgets.h"
#include "platform/drag_in.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QScrollBar>
#include <QPainter>
#include <QTextCursor>
#include <QWheelEvent>
#include <QWindow>

namespace tw {

AnnotationOverlayView::AnnotationOverlayView(QWidget* parent)
    : QWidget(parent), controller_(new CanvasController(this)), regionBar_(new RegionActionBar(this)) {
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent, true);
    setAcceptDrops(true);
    regionBar_->hide();
    // The bar's buttons take clicks: over it the pointer is the plain arrow.
    regionBar_->setCursor(Qt::ArrowCursor);
    regionBar_->onAction = [c = controller_](RegionAction a) { c->regionActionChosen(a); };
    controller_->setHost(this);
    // Another program's drop is taken before Qt would wait for its data on
    // the GUI thread: it is read in the background.
    drag::takeOutsideDrops(
        this,
        [this](QWindow* w, const QStringList& offered, QPoint at) {
            if (!isVisible() || window()->windowHandle() != w) return false;
            QWidget* hit = window()->childAt(window()->mapFromGlobal(at));
            while (hit && hit != this) hit = hit->parentWidget();
            return hit == this && controller_->canTakeDrop(offered);
        },
        [this](const drag::OutsideDrop& drop) {
            controller_->takeOutsideDrop(drop, viewPoint(mapFromGlobal(QPointF(drop.at))));
        });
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

KeyEvent AnnotationOverlayView::keyEvent(const QKeyEvent& event) {
    KeyEvent k;
    k.key = event.key();
    k.modifiers = modifiers(event.modifiers());
    // Shift-Tab arrives as its own key.
    if (k.key == Qt::Key_Backtab) {
        k.key = Qt::Key_Tab;
        k.modifiers = Modifiers(k.modifiers.bits | Modifiers::shift);
    }
    // The key code already carries Shift and the layout (Shift-] is "}"),
    // and a Latin letter while Ctrl is held; the typed text would be a
    // control character under Ctrl. Keys without a character code (dead
    // keys, unknown keys) fall back to the text.
    const int code = k.key;
    if (code >= 0x20 && code < 0x110000 && !(code >= 0xD800 && code < 0xE000) && code != Qt::Key_unknown) {
        k.text = QString::fromUcs4(reinterpret_cast<const char32_t*>(&code), 1);
    } else {
        const QString typed = event.text();
        if (!typed.isEmpty() && typed.at(0).isPrint()) k.text = typed;
    }
    k.scanCode = event.nativeScanCode();
    k.autoRepeat = event.isAutoRepeat();
    return k;
}

Qt::CursorShape AnnotationOverlayView::cursorShape(CanvasCursor cursor) {
    switch (cursor) {
    case CanvasCursor::arrow: return Qt::ArrowCursor;
    case CanvasCursor::openHand: return Qt::OpenHandCursor;
    case CanvasCursor::pointingHand: return Qt::PointingHandCursor;
    case CanvasCursor::crosshair: return Qt::CrossCursor;
    case CanvasCursor::iBeam: return Qt::IBeamCursor;
    case CanvasCursor::resizeUpDown: return Qt::SizeVerCursor;
    case CanvasCursor::resizeLeftRight: return Qt::SizeHorCursor;
    }
    return Qt::ArrowCursor;
}

// --- CanvasHost ---------------------------------------------------------------

Size AnnotationOverlayView::viewSize() const { return Size(width(), height()); }

void AnnotationOverlayView::needsDisplay() {
    ++displayRequests_;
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

MarkTextView* AnnotationOverlayView::textView() const { return textView_; }

void AnnotationOverlayView::openTextView(const TextViewLook& look) {
    if (textView_) closeTextView();
    auto* view = new MarkTextView(*this);
    // The canvas's point is a pixel of this widget; the font is measured at
    // 72 dots an inch, the widget at its own.
    QFont font = look.font;
    const int dpi = logicalDpiY() > 0 ? logicalDpiY() : 96;
    font.setPointSizeF(std::max(look.font.pointSizeF() * 72.0 / dpi, 1.0));
    view->setFont(font);
    const QColor border = Appearance::color(ColorRole::ControlAccent, Appearance::effectiveLook(this));
    const QColor ground = look.ground.value_or(QColor(Qt::transparent));
    view->setStyleSheet(QStringLiteral("QPlainTextEdit#markTextView { border: 1px solid %1; border-radius: 4px;"
                                       " background: %2; color: %3; padding: 0; }")
                            .arg(border.name(QColor::HexArgb), ground.name(QColor::HexArgb),
                                 look.ink.name(QColor::HexArgb)));
    view->setPlainText(look.text);
    view->selectAll();
    textView_ = view;
    view->show();
    view->raise();
    view->setFocus(Qt::OtherFocusReason);
}

void AnnotationOverlayView::placeTextView(const Rect& frame, bool wraps) {
    if (!textView_) return;
    textView_->setLineWrapMode(wraps ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
    const QPointF topLeft = widgetPoint(Point(frame.minX(), frame.maxY()));
    textView_->setGeometry(QRectF(topLeft, QSizeF(frame.width(), frame.height())).toRect());
    // Grown to hold its text: the first line stays in view.
    textView_->verticalScrollBar()->setValue(0);
}

QString AnnotationOverlayView::textViewText() const { return textView_ ? textView_->toPlainText() : QString(); }

void AnnotationOverlayView::closeTextView() {
    if (!textView_) return;
    MarkTextView* view = textView_;
    textView_ = nullptr;
    // This may run inside the view's own key event: it goes once that is over.
    view->hide();
    view->deleteLater();
    setFocus(Qt::OtherFocusReason);
}

void AnnotationOverlayView::refreshCursor() {
    if (const std::optional<Point> at = controller_->hoverView())
        setCursor(cursorShape(controller_->cursorAt(*at, modifiers(QGuiApplication::keyboardModifiers()))));
}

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
    // A press on the open text that its view leaves alone (the middle
    // button's paste, the right button's menu) is the text's own.
    if (textView_ && textView_->isVisible() && textView_->geometry().contains(event->position().toPoint())) {
        event->accept();
        return;
    }
    // Only the left press keeps an open text by itself.
    if (event->button() != Qt::LeftButton) controller_->commitTextEditor(true);
    if (event->button() == Qt::RightButton) {
        controller_->rightMouseDown(at);
        return;
    }
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    leftDown_ = true;
    controller_->setGestureEvent(modifiers(event->modifiers()), 1);
    // Pressed first: a press while a text is open keeps that text and does
    // nothing else, before the canvas takes the keyboard from the text.
    controller_->press(at);
    setFocus(Qt::MouseFocusReason);
}

void AnnotationOverlayView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return mousePressEvent(event);
    // The second press of a double click.
    leftDown_ = true;
    controller_->setGestureEvent(modifiers(event->modifiers()), 2);
    controller_->press(viewPoint(event->position()));
    // A double click that opened a text leaves the keyboard with it.
    if (!controller_->textEditorOpen()) setFocus(Qt::MouseFocusReason);
}

void AnnotationOverlayView::mouseMoveEvent(QMouseEvent* event) {
    const Point at = viewPoint(event->position());
    // The canvas follows the pointer only while its window is the active one.
    if (event->buttons() == Qt::NoButton && isActiveWindow())
        setCursor(cursorShape(controller_->mouseMoved(at, modifiers(event->modifiers()))));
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
    controller_->mouseExited();
    setCursor(Qt::ArrowCursor);
    QWidget::leaveEvent(event);
}

void AnnotationOverlayView::keyPressEvent(QKeyEvent* event) {
    if (!controller_->keyDown(keyEvent(*event))) return QWidget::keyPressEvent(event);
    event->accept();
    refreshCursor();
}

void AnnotationOverlayView::keyReleaseEvent(QKeyEvent* event) {
    if (!controller_->keyUp(keyEvent(*event))) return QWidget::keyReleaseEvent(event);
    event->accept();
    refreshCursor();
}

void AnnotationOverlayView::focusOutEvent(QFocusEvent* event) {
    // The release of a key held for panning or zooming goes elsewhere now.
    controller_->focusLost();
    refreshCursor();
    QWidget::focusOutEvent(event);
}

// Tab and Shift-Tab are the canvas's own keys (colour commands) where it has
// them, not focus moves; elsewhere they move the focus as in any window.
bool AnnotationOverlayView::focusNextPrevChild(bool next) {
    KeyEvent tab;
    tab.key = Qt::Key_Tab;
    if (!next) tab.modifiers = Modifiers(Modifiers::shift);
    if (controller_->takesKey(tab)) return false;
    return QWidget::focusNextPrevChild(next);
}

void AnnotationOverlayView::dragEnterEvent(QDragEnterEvent* event) {
    if (!controller_->canTakeDrop(event->mimeData())) return event->ignore();
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void AnnotationOverlayView::dragMoveEvent(QDragMoveEvent* event) {
    if (!controller_->canTakeDrop(event->mimeData())) return event->ignore();
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void AnnotationOverlayView::dropEvent(QDropEvent* event) {
    if (!controller_->performDrop(event->mimeData(), viewPoint(event->position()))) return event->ignore();
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

bool AnnotationOverlayView::event(QEvent* event) {
    // The window's shortcuts leave the keys of the canvas's own key map to it.
    if (event->type() == QEvent::ShortcutOverride &&
        controller_->takesKey(keyEvent(*static_cast<QKeyEvent*>(event)))) {
        event->accept();
        return true;
    }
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
