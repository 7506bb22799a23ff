#pragma once
// Widgets that keep colours of their own (not read afresh in paintEvent)
// attach a paint routine with `paintsWithAppearance`: it runs at once and
// again, under the widget's effective look, each time that look changes.
// Panels keep rounded corners with `maskCorners`.
#include "platform/appearance.h"

#include <QObject>
#include <functional>

class QWidget;

namespace tw {

// The watcher of one widget: a child object (never a widget, so it takes no
// click, no room and no accessibility focus) holding the paint routine.
class AppearanceFollower : public QObject {
    Q_OBJECT
public:
    using Paint = std::function<void(QWidget*)>;
    explicit AppearanceFollower(QWidget* view);

    void setPaint(Paint paint) { paint_ = std::move(paint); }
    bool hasPaint() const { return bool(paint_); }
    // Runs the paint routine for the widget under its effective look and
    // schedules a repaint; nothing without a widget or a routine.
    void repaint();
    // How many times the routine ran (checks count repaints).
    int paintCount() const { return paintCount_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void lookMayHaveChanged();
    QWidget* view() const;

    Paint paint_;
    Look last_;
    int paintCount_ = 0;
};

// Attaches `paint` to `view` (replacing an earlier routine; a widget has at
// most one follower) and runs it now. The routine receives the widget.
AppearanceFollower* paintsWithAppearance(QWidget* view, AppearanceFollower::Paint paint);
AppearanceFollower* appearanceFollower(const QWidget* view);

// Keeps rounded corners of radius r on the widget at any size (the mask of
// cornerMaskImage, stretched and re-cut on every resize).
void maskCorners(QWidget* view, double radius);

} // namespace tw
