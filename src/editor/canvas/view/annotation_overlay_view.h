#pragma once
// The editor canvas's widget: it turns the desktop's events into the
// controller's view points (origin at the bottom-left, y up), paints through
// the controller, and holds the region bar. Everything the canvas knows and
// does lives in its CanvasController.
#include "editor/canvas/canvas_controller.h"

#include <QPointer>
#include <QWidget>

class QKeyEvent;

namespace tw {

class MarkTextView;
class RegionActionBar;

class AnnotationOverlayView : public QWidget, private CanvasHost {
    Q_OBJECT
public:
    explicit AnnotationOverlayView(QWidget* parent = nullptr);
    ~AnnotationOverlayView() override;

    CanvasController& controller() const { return *controller_; }
    RegionActionBar& regionBar() const { return *regionBar_; }
    // The open text editor; none when no text is being typed.
    MarkTextView* textView() const;

    // A widget position as a view point of the canvas, and back.
    Point viewPoint(const QPointF& widget) const { return Point(widget.x(), height() - widget.y()); }
    QPointF widgetPoint(Point view) const { return QPointF(view.x, height() - view.y); }
    // Modifier keys as the canvas names them (Ctrl is command, Alt option,
    // Super control).
    static Modifiers modifiers(Qt::KeyboardModifiers keys);
    // A key event as the canvas reads it: the key code, what the key types
    // without Ctrl, Alt or Super, the modifiers and the physical key.
    static KeyEvent keyEvent(const QKeyEvent& event);
    static Qt::CursorShape cursorShape(CanvasCursor cursor);
    // How often the canvas asked to be redrawn; the drag bench draws only
    // after a new request, as the window would.
    int64_t displayRequests() const { return displayRequests_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool event(QEvent* event) override;

private:
    // CanvasHost
    Size viewSize() const override;
    void needsDisplay() override;
    bool windowVisible() const override;
    double backingScale() const override;
    Size regionBarSize() const override;
    void placeRegionBar(std::optional<Rect> frame) override;
    void focusCanvas() override;
    void openTextView(const TextViewLook& look) override;
    void placeTextView(const Rect& frame, bool wraps) override;
    QString textViewText() const override;
    void closeTextView() override;
    // The cursor for where the pointer rests now (after a key changed what
    // a press would do).
    void refreshCursor();

    CanvasController* controller_;
    RegionActionBar* regionBar_;
    QPointer<MarkTextView> textView_;
    int wheelRest_ = 0;  // eighths of a degree not yet a whole notch
    bool leftDown_ = false;
    int64_t displayRequests_ = 0;
};

} // namespace tw
