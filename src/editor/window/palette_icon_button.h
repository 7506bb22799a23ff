#pragma once
// The buttons of the editor's title-row strips: a borderless 30 x 28 point
// button showing one symbol, never taking the keyboard from the canvas. A
// button may carry a background (the current tool's selection fill, set by
// its owner) and paints a faint hover fill of its own while the pointer is
// on it, unless it already has a background. A checkable button is a
// toggle: on, its symbol takes the accent colour; it never shows a fill.
// `PaletteDivider` is the thin line between groups of buttons.
#include "platform/appearance.h"

#include <QAbstractButton>
#include <QColor>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

namespace tw {

class PaletteIconButton : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int kWidth = 30;
    static constexpr int kHeight = 28;
    static constexpr double kCornerRadius = 7;
    static constexpr double kSymbolSide = 18;

    explicit PaletteIconButton(QWidget* parent = nullptr);

    // The symbol the button shows (none until a strip builder sets it).
    const std::optional<QString>& symbolName() const { return symbolName_; }
    void setSymbolName(const QString& name);

    // The label colour at alpha 0.09 in a look: the hover fill.
    static QColor hoverFill(Look look);
    // The hover fill this button painted itself, for its current look;
    // none while it shows none.
    std::optional<QColor> paintedFill() const;

    // The background the owner gives the button (the selected tool's fill),
    // as a colour for each look; none clears it.
    using Fill = std::function<QColor(Look)>;
    void setBackground(Fill fill);
    // What fills the button now, for its current look: the owner's
    // background, else its own hover fill, else none.
    std::optional<QColor> background() const;

    // The ink of the symbol now: the accent for a toggle that is on, a
    // quieter label colour when disabled.
    QColor symbolInk() const;

    QSize sizeHint() const override { return QSize(kWidth, kHeight); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    std::optional<QString> symbolName_;
    Fill background_;      // the owner's
    bool hoverPainted_ = false;  // the hover fill is this button's own
};

class PaletteDivider : public QWidget {
    Q_OBJECT
public:
    explicit PaletteDivider(QWidget* parent = nullptr);
    QSize sizeHint() const override { return QSize(17, 18); }

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace tw
