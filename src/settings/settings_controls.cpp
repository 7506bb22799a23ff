/*
 * Paints the switch and the colour well by hand and keeps the small state behind them. The base
 * button notes in focusInEvent whether focus came from the keyboard, and both paint methods ask
 * for that before drawing a ring. Both look up their appearance colours on each paint, so none are
 * cached. The well makes its colour panel on first use; a pick travels from the panel into color_
 * and then out as colorPicked, while setColor() only stores and repaints.
 */
#include "settings/settings_controls.h"

#include "platform/appearance.h"
#include "platform/appearance_widgets.h"

#include <QColorDialog>
#include <QFocusEvent>
#include <QPainter>
#include <QPainterPath>

namespace tw {

namespace {

QColor opaque(QColor c) {
    c.setAlphaF(1);
    return c;
}

// The pen is 2 wide and centred on its path, so the inset of 1 keeps the outer edge of the stroke
// on r instead of past it.
void drawFocusRing(QPainter& p, const QRectF& r, double radius, Look look) {
    QColor ring = opaque(Appearance::color(ColorRole::ControlAccent, look));
    ring.setAlphaF(0.5f);
    p.setPen(QPen(ring, 2));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(r.adjusted(1, 1, -1, -1), radius, radius);
}

} // namespace

// ---- SettingsButton

void SettingsButton::focusInEvent(QFocusEvent* event) {
    ring_ = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason ||
            event->reason() == Qt::ShortcutFocusReason;
    QAbstractButton::focusInEvent(event);
}

void SettingsButton::focusOutEvent(QFocusEvent* event) {
    ring_ = false;
    QAbstractButton::focusOutEvent(event);
}

// ---- SettingsSwitch

SettingsSwitch::SettingsSwitch(QWidget* parent) : SettingsButton(parent) {
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    paintsWithAppearance(this, [](QWidget*) {});
}

void SettingsSwitch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const Look look = Appearance::effectiveLook(this);
    const QSizeF s = sizeHint();
    // Centred at the hinted size even when a layout gives more room: in a widget 50 wide the 38
    // wide track starts at 6.
    const QRectF track((width() - s.width()) / 2.0, (height() - s.height()) / 2.0, s.width(), s.height());
    if (!isEnabled()) p.setOpacity(0.45);
    const double r = track.height() / 2;
    QColor fill = isChecked() ? opaque(Appearance::color(ColorRole::ControlAccent, look))
                              : Appearance::ink(look == Look::Dark ? 0.22 : 0.12, look);
    if (isDown()) fill = fill.darker(110);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(track, r, r);
    // The knob, with a thin edge that reads on a light track.
    const double d = track.height() - 4;
    // On a track 22 high the knob is 18 across. With the track at 0 it starts at 2 when off and at
    // 38 - 2 - 18 = 18 when on, a gap of 2 at either end.
    const double x = isChecked() ? track.right() - 2 - d : track.left() + 2;
    const QRectF knob(x, track.top() + 2, d, d);
    p.setPen(QPen(QColor(0, 0, 0, 40), 0.5));
    p.setBrush(QColor(255, 255, 255));
    p.drawEllipse(knob);
    if (showsFocusRing()) drawFocusRing(p, track.adjusted(-2, -2, 2, 2), r + 2, look);
}

// ---- ColorWell

ColorWell::ColorWell(QWidget* parent) : SettingsButton(parent), color_(Qt::gray) {
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    paintsWithAppearance(this, [](QWidget*) {});
    connect(this, &QAbstractButton::clicked, this, &ColorWell::openPanel);
}

ColorWell::~ColorWell() {
    // The panel's parent is the window, not the well, so it would outlive the well without this.
    // If the window deleted it first, the QPointer is null and the delete does nothing.
    delete panel_.data();
}

void ColorWell::setColor(const QColor& color) {
    if (!color.isValid() || color == color_) return;
    color_ = color;
    update();
}

void ColorWell::openPanel() {
    if (!panel_) {
        panel_ = new QColorDialog(color_, window());
        panel_->setOptions(QColorDialog::NoButtons | QColorDialog::DontUseNativeDialog);
        panel_->setWindowTitle(QStringLiteral("Colors"));
        panel_->setObjectName(QStringLiteral("settings-color-panel"));
        connect(panel_.data(), &QColorDialog::currentColorChanged, this, [this](const QColor& c) {
            if (!c.isValid() || c == color_) return;
            // Stored before the signal, so a slot that calls setColor() with the same colour
            // returns early.
            color_ = c;
            update();
            Q_EMIT colorPicked(c);
        });
    } else {
        const QSignalBlocker quiet(panel_.data());
        panel_->setCurrentColor(color_);
    }
    panel_->show();
    panel_->raise();
    panel_->activateWindow();
}

QColorDialog* ColorWell::panel() const {
    return panel_.data();
}

bool ColorWell::isPanelOpen() const {
    return panel_ && panel_->isVisible();
}

void ColorWell::closePanel() {
    if (panel_) panel_->close();
}

void ColorWell::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const Look look = Appearance::effectiveLook(this);
    // Half a pixel in, so the 1 wide pen covers whole pixels: a well 44 wide gets an outline from
    // 0.5 to 43.5.
    const QRectF outer = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (!isEnabled()) p.setOpacity(0.45);
    p.setPen(QPen(Appearance::color(ColorRole::Separator, look).darker(look == Look::Dark ? 100 : 130), 1));
    p.setBrush(Appearance::ink(isDown() ? 0.12 : 0.05, look));
    p.drawRoundedRect(outer, 6, 6);
    const QRectF swatch = outer.adjusted(4, 4, -4, -4);
    p.setPen(QPen(Appearance::ink(0.15, look), 0.5));
    p.setBrush(color_);
    p.drawRoundedRect(swatch, 3, 3);
    if (showsFocusRing()) drawFocusRing(p, outer, 6, look);
}

} // namespace tw
