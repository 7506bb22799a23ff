/*
 * Paints the flat symbol buttons of a strip and the hairline between their groups. No colour is
 * stored: the fill and the ink are worked out from the current look at each paint, so a change of
 * look or state only has to ask for a repaint.
 */
#include "editor/window/palette_icon_button.h"

#include "platform/symbols.h"

#include <QPainter>
#include <QPainterPath>

namespace tw {

PaletteIconButton::PaletteIconButton(QWidget* parent) : QAbstractButton(parent) {
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(kWidth, kHeight);
    setAttribute(Qt::WA_Hover, true);
    // Repaint on every change of look: the fills and the ink follow it.
    connect(&Appearance::instance(), &Appearance::changed, this, [this] { update(); });
    connect(&Appearance::instance(), &Appearance::widgetLookChanged, this, [this] { update(); });
}

void PaletteIconButton::setSymbolName(const QString& name) {
    symbolName_ = name;
    update();
}

QColor PaletteIconButton::hoverFill(Look look) {
    QColor c = Appearance::color(ColorRole::Label, look);
    c.setAlphaF(0.09f);
    return c;
}

std::optional<QColor> PaletteIconButton::paintedFill() const {
    if (!hoverPainted_) return std::nullopt;
    return hoverFill(Appearance::effectiveLook(this));
}

void PaletteIconButton::setBackground(Fill fill) {
    // The hover flag is left alone, so clearing the background while the pointer is still there
    // brings the hover fill back.
    background_ = std::move(fill);
    // The owner's background replaces a hover fill painted before it.
    update();
}

std::optional<QColor> PaletteIconButton::background() const {
    const Look look = Appearance::effectiveLook(this);
    if (background_) return background_(look);
    if (hoverPainted_) return hoverFill(look);
    return std::nullopt;
}

QColor PaletteIconButton::symbolInk() const {
    const Look look = Appearance::effectiveLook(this);
    // Tested before the enabled state, so a checked toggle keeps the accent even when disabled.
    if (isCheckable() && isChecked()) return Appearance::color(ColorRole::ControlAccent, look);
    return Appearance::ink(isEnabled() ? 0.82 : 0.25, look);
}

void PaletteIconButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (const auto fill = background()) {
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
        p.fillPath(path, *fill);
    }
    if (!symbolName_) return;
    const QImage symbol = Symbols::render(*symbolName_, kSymbolSide, symbolInk(), devicePixelRatioF());
    if (symbol.isNull()) return;  // a name the set lacks shows an empty button
    // Centres the symbol: (30 - 18) / 2 = 6 from the left and (28 - 18) / 2 = 5 from the top.
    p.drawImage(QPointF((width() - kSymbolSide) / 2, (height() - kSymbolSide) / 2), symbol);
}

void PaletteIconButton::enterEvent(QEnterEvent*) {
    // A button with a background of its owner's (the selected tool) shows no hover.
    if (background_) return;
    hoverPainted_ = true;
    update();
}

// Does not ask about the owner's background, so a hover begun before one was set still ends here.
void PaletteIconButton::leaveEvent(QEvent*) {
    if (!hoverPainted_) return;
    hoverPainted_ = false;
    update();
}

PaletteDivider::PaletteDivider(QWidget* parent) : QWidget(parent) {
    setFixedSize(17, 18);
    // Mouse events pass through to the widget beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
    connect(&Appearance::instance(), &Appearance::changed, this, [this] { update(); });
}

void PaletteDivider::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // At 17 wide the line starts at 8.5 - 0.5 = 8, so it fills one whole column and is not smeared
    // over two.
    p.fillRect(QRectF(width() / 2.0 - 0.5, 0, 1, height()), Appearance::color(ColorRole::Separator, Appearance::effectiveLook(this)));
}

} // namespace tw
