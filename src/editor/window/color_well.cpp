/*
 * Shows a colour as a button and lets the user change it in a colour dialog that is built on the
 * first click and destroyed on closing. The dialog's signals and an application-wide event filter
 * both lead to one method, which stores the colour, repaints and calls the handler; the filter is
 * installed along with the dialog and removed when the dialog or the well goes. The second widget
 * only paints a ring of hues with an optional colour in the middle.
 */
#include "editor/window/color_well.h"

#include "platform/appearance.h"

#include <QApplication>
#include <QColorDialog>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <numbers>

namespace tw {

EditorColorWell::EditorColorWell(QWidget* parent) : QAbstractButton(parent) {
    setFocusPolicy(Qt::NoFocus);
    connect(this, &QAbstractButton::clicked, this, &EditorColorWell::openPanel);
}

EditorColorWell::~EditorColorWell() {
    if (watching_) qApp->removeEventFilter(this);
    // The panel is a child of the window, not of the well, so it would otherwise stay open after
    // the well is gone.
    if (panel_) panel_->deleteLater();
}

QColorDialog* EditorColorWell::panel() const { return panel_.data(); }

void EditorColorWell::setColor(const QColor& colour) {
    color_ = colour;
    if (panel_) {
        // Without the blocker the panel would emit currentColorChanged and the new colour would
        // come back through picked() as if the user had chosen it.
        const QSignalBlocker quiet(panel_.data());
        panel_->setCurrentColor(colour);
    }
    update();
}

void EditorColorWell::setInvisible(bool on) {
    invisible_ = on;
    update();
}

void EditorColorWell::picked(const QColor& colour, bool finished) {
    color_ = colour.toRgb();
    update();
    if (handler_) handler_(color_, finished);
}

void EditorColorWell::openPanel() {
    // The pointer clears itself once a closed panel is deleted, so the next click builds a new one
    // from the current colour. While a panel is open, a click only brings it to the front.
    if (!panel_) {
        panel_ = new QColorDialog(color_, window());
        panel_->setObjectName(QStringLiteral("colorPanel"));
        // The event filter relies on this: a native dialog's controls are not Qt widgets, and
        // their releases would not pass through it.
        panel_->setOption(QColorDialog::DontUseNativeDialog, true);
        panel_->setAttribute(Qt::WA_DeleteOnClose, true);
        // Every move in the panel is a pick; one made while the left button
        // is down is unfinished, and the button's release closes the run.
        connect(panel_, &QColorDialog::currentColorChanged, this, [this](const QColor& c) {
            picked(c, !(QApplication::mouseButtons() & Qt::LeftButton));
        });
        connect(panel_, &QColorDialog::colorSelected, this, [this](const QColor& c) { picked(c, true); });
        connect(panel_, &QObject::destroyed, this, [this] {
            if (watching_) qApp->removeEventFilter(this);
            watching_ = false;
        });
        qApp->installEventFilter(this);
        watching_ = true;
    }
    panel_->show();
    panel_->raise();
}

bool EditorColorWell::eventFilter(QObject* watched, QEvent* event) {
    // The event type is tested before the cast, and the widget test passes over the QWindow that
    // receives the same release first.
    if (event->type() == QEvent::MouseButtonRelease && panel_ && watched->isWidgetType() &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        auto* w = static_cast<QWidget*>(watched);
        if (w == panel_ || panel_->isAncestorOf(w)) {
            // After the panel has taken the release, report its colour as finished.
            QPointer<EditorColorWell> self(this);
            QMetaObject::invokeMethod(
                this,
                [self] {
                    // Both are checked again because the panel or the well may have gone by the
                    // time this queued call runs.
                    if (self && self->panel_) self->picked(self->panel_->currentColor(), true);
                },
                Qt::QueuedConnection);
        }
    }
    return false;
}

void EditorColorWell::paintEvent(QPaintEvent*) {
    if (invisible_) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const Look look = Appearance::effectiveLook(this);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
    p.fillPath(path, color_);
    p.setPen(QPen(Appearance::color(ColorRole::Separator, look), 1));
    p.drawPath(path);
}

AnyColorMark::AnyColorMark(QWidget* parent) : QWidget(parent) {
    // Clicks go to the well beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
}

void AnyColorMark::setHeld(std::optional<QColor> colour) {
    held_ = std::move(colour);
    update();
}

void AnyColorMark::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF ring = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath band;
    // With this rule the inner ellipse becomes a hole, leaving a band 3 pixels wide as the clip.
    band.setFillRule(Qt::OddEvenFill);
    band.addEllipse(ring);
    band.addEllipse(ring.adjusted(3, 3, -3, -3));
    p.save();
    p.setClipPath(band);
    const QPointF c = ring.center();
    // Twice the ring's radius, so the wedges reach past the band and the clip gives them their
    // edge.
    const double r = width();
    // Thirty-six wedges of hue; each overlaps the next a little so no seam shows.
    for (int i = 0; i < 36; ++i) {
        const double a0 = i / 36.0 * 2 * std::numbers::pi;
        const double a1 = (i + 1) / 36.0 * 2 * std::numbers::pi + 0.02;
        QPainterPath wedge;
        wedge.moveTo(c);
        // Qt measures arcs in degrees, anticlockwise from three o'clock; the minus signs make the
        // hues run clockwise. Wedge 9 starts at 90 degrees, at the bottom, with hue 0.25.
        wedge.arcTo(QRectF(c.x() - r, c.y() - r, 2 * r, 2 * r), -a0 * 180 / std::numbers::pi,
                    -(a1 - a0) * 180 / std::numbers::pi);
        wedge.closeSubpath();
        p.fillPath(wedge, QColor::fromHsvF(float(i / 36.0), 0.85f, 1.0f));
    }
    p.restore();
    if (held_) {
        p.setPen(Qt::NoPen);
        p.setBrush(*held_);
        p.drawEllipse(ring.adjusted(4.5, 4.5, -4.5, -4.5));
    }
}

} // namespace tw
