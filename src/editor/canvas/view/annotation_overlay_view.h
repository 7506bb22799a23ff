#pragma once
// The editor canvas's widget: it turns the desktop's events into the
// controller's view points (origin at the bottom-left, y up), paints through
// the controller, and holds the region bar. Everything the canvas knows and
// does lives in its CanvasController.
#include "editor/canvas/canvas_controller.h"

#include <QWidget>

namespace tw {

class RegionActionBar;

class AnnotationOverlayView : public QWidget, private CanvasHost {
    Q_OBJECT
public:
    explicit AnnotationOverlayView(QWidget* parent = nullptr);
    ~AnnotationOverlayView() override;

    CanvasController& controller() const { return *controller_; }
    RegionActionBar& regionBar() const { return *regionBar_; }

    // A widget position as a view point of the canvas, and back.
    Point viewPoint(const QPointF& widget) const { return Point(widget.x(), height() - widget.y()); }
    QPointF widgetPoint(Point view) const { return QPointF(view.x, height() - view.y); }
    // Modifier keys as the canvas names them (Ctrl is command, Alt option,
    // Super control).
    static Modifiers modifiers(Qt::KeyboardModifiers keys);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void leaveEvent(QEvent* event) override;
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

    CanvasController* controller_;
    RegionActionBar* regionBar_;
    int wheelRest_ = 0;  // eighths of a degree not yet a whole notch
    bool leftDown_ = false;
};

} // namespace tw
