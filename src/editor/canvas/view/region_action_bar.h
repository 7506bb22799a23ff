#pragma once
// The small floating bar of what can be done with the crop tool's region:
// crop to it, erase, blur or pixellate it, copy its text, copy it as a
// picture. It only reports the action chosen; the canvas's owner does it.
// Its buttons never take the keyboard from the canvas.
#include "editor/canvas/canvas_types.h"

#include <QAbstractButton>
#include <QWidget>
#include <array>
#include <functional>

class QHBoxLayout;

namespace tw {

// A flat button of the bar (symbol beside title) with a hover shade.
class RegionActionButton : public QAbstractButton {
    Q_OBJECT
public:
    RegionActionButton(const QString& title, const QString& symbol, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    bool hovered() const { return hovered_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QString symbol_;
    bool hovered_ = false;
};

class RegionActionBar : public QWidget {
    Q_OBJECT
public:
    explicit RegionActionBar(QWidget* parent = nullptr);

    std::function<void(RegionAction)> onAction;

    // The size the canvas gives the bar.
    QSize fittingSize() const;
    QSize sizeHint() const override { return fittingSize(); }
    RegionActionButton* button(RegionAction action) const;
    // The button's action, as a click would.
    void tapped(int tag);

    // The title, symbol name and shortcut text of each action, in bar order.
    struct Entry {
        const char* title;
        const char* symbol;
        RegionAction action;
        const char* shortcut;
    };
    static const std::array<Entry, 6>& entries();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QHBoxLayout* stack_;
    std::array<RegionActionButton*, 6> buttons_{};
    std::array<RegionAction, 6> actions_{};
};

} // namespace tw
