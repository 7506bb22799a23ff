/*
 * Builds the tab bar, draws its symbols and switches the pages beneath it. The controller appends
 * a button to the bar and a page to the stack in the same call, so one index serves for both. A
 * click or a direct call goes through setSelectedIndex, which moves the page, then the checked
 * marks, then asks for a new window size. The buttons paint themselves and take their picture from
 * drawSettingsSymbol, whose shapes are fractions of a box and so scale with it.
 */
#include "settings/settings_tabs.h"

#include "platform/appearance.h"
#include "platform/appearance_widgets.h"
#include "settings/settings_kit.h"

#include <QBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QStackedWidget>
#include <cmath>

namespace tw {

namespace {

// Keeps red, green and blue and sets alpha to 1, so a colour that arrives partly transparent still
// draws as solid ink.
QColor opaque(QColor c) {
    c.setAlphaF(1);
    return c;
}

// The toolbar: the tab buttons in a centred row over a separator line.
class SettingsToolbar : public QWidget {
public:
    SettingsToolbar() {
        paintsWithAppearance(this, [](QWidget*) {});
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        // The separator is the bottom pixel row. It lies within the layout's lower margin of 6, so
        // no button covers it.
        p.fillRect(QRect(0, height() - 1, width(), 1),
                   Appearance::color(ColorRole::Separator, Appearance::effectiveLook(this)));
    }
};

QPainterPath gear(const QRectF& b) {
    const QPointF c = b.center();
    const double outer = b.width() * 0.46, inner = b.width() * 0.35;
    QPainterPath path;
    constexpr int teeth = 8;
    // Each tooth adds four points: inner, outer, outer, inner. Teeth sit 2π/8, about 0.785
    // radians, apart and span 0.52 at the root, so a straight edge bridges the remaining 0.265 to
    // the next one. Only the very first point uses moveTo; another would start a new subpath and
    // break the outline.
    for (int i = 0; i < teeth; ++i) {
        const double a = i * 2 * M_PI / teeth;
        const double angles[] = {a - 0.26, a - 0.15, a + 0.15, a + 0.26};
        const double radii[] = {inner, outer, outer, inner};
        for (int k = 0; k < 4; ++k) {
            const QPointF pt(c.x() + radii[k] * std::cos(angles[k]), c.y() + radii[k] * std::sin(angles[k]));
            if (i == 0 && k == 0)
                path.moveTo(pt);
            else
                path.lineTo(pt);
        }
    }
    path.closeSubpath();
    // The hub is a second subpath, added once the outline is closed. The caller draws with no
    // brush, so it shows as a ring.
    path.addEllipse(c, b.width() * 0.14, b.width() * 0.14);
    return path;
}

// Maps fractions of the box to painter coordinates, y growing downwards. In a box at (10, 6) with
// side 22, (0.5, 0.5) gives (21, 17).
QPointF at(const QRectF& b, double x, double y) {
    return {b.left() + x * b.width(), b.top() + y * b.height()};
}

} // namespace

void drawSettingsSymbol(QPainter& p, const QString& symbol, const QRectF& b, const QColor& ink) {
    // Some branches swap the pen for a solid brush, so the painter's state is saved here and
    // restored at the end for the caller.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // The stroke grows with the box: a side of 22 gives about 1.57. Below a side of 16.8 the
    // minimum of 1.2 holds.
    QPen pen(ink, std::max(1.2, b.width() / 14.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const double s = b.width();
    if (symbol == QStringLiteral("gearshape")) {
        p.drawPath(gear(b));
    } else if (symbol == QStringLiteral("keyboard")) {
        p.drawRoundedRect(QRectF(at(b, 0.06, 0.24), at(b, 0.94, 0.78)), s * 0.08, s * 0.08);
        p.setPen(Qt::NoPen);
        p.setBrush(ink);
        const double k = s * 0.085;
        // Keys are 0.085 wide at a step of 0.125, which leaves 0.04 between them. The upper six
        // run from 0.15 to 0.86, the lower five from 0.21 to 0.795.
        for (int i = 0; i < 6; ++i) p.drawRect(QRectF(at(b, 0.15 + i * 0.125, 0.34), QSizeF(k, k)));
        for (int i = 0; i < 5; ++i) p.drawRect(QRectF(at(b, 0.21 + i * 0.125, 0.47), QSizeF(k, k)));
        p.drawRect(QRectF(at(b, 0.3, 0.61), at(b, 0.7, 0.61 + 0.085)));
    } else if (symbol == QStringLiteral("square.and.arrow.down")) {
        QPainterPath tray;
        tray.moveTo(at(b, 0.34, 0.38));
        tray.lineTo(at(b, 0.18, 0.38));
        tray.lineTo(at(b, 0.18, 0.9));
        tray.lineTo(at(b, 0.82, 0.9));
        tray.lineTo(at(b, 0.82, 0.38));
        tray.lineTo(at(b, 0.66, 0.38));
        p.drawPath(tray);
        p.drawLine(at(b, 0.5, 0.06), at(b, 0.5, 0.64));
        p.drawPolyline(QPolygonF({at(b, 0.36, 0.5), at(b, 0.5, 0.64), at(b, 0.64, 0.5)}));
    } else if (symbol == QStringLiteral("clock")) {
        p.drawEllipse(b.center(), s * 0.42, s * 0.42);
        p.drawPolyline(QPolygonF({at(b, 0.5, 0.24), at(b, 0.5, 0.5), at(b, 0.68, 0.6)}));
    } else if (symbol == QStringLiteral("text.viewfinder")) {
        const double c = 0.24;
        p.drawPolyline(QPolygonF({at(b, 0.08, 0.08 + c), at(b, 0.08, 0.08), at(b, 0.08 + c, 0.08)}));
        p.drawPolyline(QPolygonF({at(b, 0.92 - c, 0.08), at(b, 0.92, 0.08), at(b, 0.92, 0.08 + c)}));
        p.drawPolyline(QPolygonF({at(b, 0.08, 0.92 - c), at(b, 0.08, 0.92), at(b, 0.08 + c, 0.92)}));
        p.drawPolyline(QPolygonF({at(b, 0.92 - c, 0.92), at(b, 0.92, 0.92), at(b, 0.92, 0.92 - c)}));
        p.drawLine(at(b, 0.3, 0.36), at(b, 0.7, 0.36));
        p.drawLine(at(b, 0.3, 0.5), at(b, 0.7, 0.5));
        p.drawLine(at(b, 0.3, 0.64), at(b, 0.56, 0.64));
    } else if (symbol == QStringLiteral("record.circle")) {
        p.drawEllipse(b.center(), s * 0.42, s * 0.42);
        p.setPen(Qt::NoPen);
        p.setBrush(ink);
        p.drawEllipse(b.center(), s * 0.21, s * 0.21);
    } else if (symbol == QStringLiteral("icloud.and.arrow.up")) {
        QPainterPath cloud;
        cloud.addEllipse(at(b, 0.27, 0.6), s * 0.16, s * 0.16);
        cloud.addEllipse(at(b, 0.5, 0.46), s * 0.23, s * 0.23);
        cloud.addEllipse(at(b, 0.74, 0.6), s * 0.16, s * 0.16);
        QPainterPath base;
        base.addRect(QRectF(at(b, 0.27, 0.5), at(b, 0.74, 0.76)));
        // Uniting the circles with the rectangle removes the edges inside the cloud, so only its
        // outer contour is stroked.
        p.drawPath(cloud.united(base).simplified());
        p.drawLine(at(b, 0.5, 0.68), at(b, 0.5, 0.42));
        p.drawPolyline(QPolygonF({at(b, 0.4, 0.52), at(b, 0.5, 0.42), at(b, 0.6, 0.52)}));
    } else {
        // An unknown symbol name still draws something: a rounded square inset by a tenth on each
        // side.
        p.drawRoundedRect(b.adjusted(s * 0.1, s * 0.1, -s * 0.1, -s * 0.1), s * 0.1, s * 0.1);
    }
    p.restore();
}

// ---- SettingsTabButton

SettingsTabButton::SettingsTabButton(const QString& title, const QString& symbol, QWidget* parent)
    : SettingsButton(parent),
      symbol_(symbol) {
    setText(title);
    setCheckable(true);
    // The controller keeps one button checked itself, in setSelectedIndex.
    setAutoExclusive(false);
    // The Tab key reaches the button but a click does not focus it, so clicking a tab leaves the
    // keyboard focus where it was.
    setFocusPolicy(Qt::TabFocus);
    setFont(SettingsKit::font(11));
    setAccessibleName(title);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    paintsWithAppearance(this, [](QWidget*) {});
}

QSize SettingsTabButton::sizeHint() const {
    // The title gets 10 on either side but the button is never narrower than 56: an advance of 30
    // gives 56, one of 60 gives 80. The height of 52 holds the symbol from 6 to 28 and the title
    // from 32 to 48, as paintEvent places them.
    const int advance = fontMetrics().horizontalAdvance(text());
    return {std::max(56, advance + 20), 52};
}

void SettingsTabButton::enterEvent(QEnterEvent* event) {
    hovering_ = true;
    update();
    SettingsButton::enterEvent(event);
}

void SettingsTabButton::leaveEvent(QEvent* event) {
    hovering_ = false;
    update();
    SettingsButton::leaveEvent(event);
}

void SettingsTabButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const Look look = Appearance::effectiveLook(this);
    const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
    if (isChecked() || isDown() || hovering_) {
        p.setPen(Qt::NoPen);
        p.setBrush(Appearance::ink(isChecked() || isDown() ? (look == Look::Dark ? 0.1 : 0.07) : 0.04, look));
        p.drawRoundedRect(r, 6, 6);
    }
    const QColor ink = isChecked() ? opaque(Appearance::color(ColorRole::ControlAccent, look))
                                   : SettingsKit::textColor(SettingsTextRole::Label, look);
    const double box = 22;
    drawSettingsSymbol(p, symbol_, QRectF((width() - box) / 2.0, 6, box, box), ink);
    p.setPen(ink);
    p.setFont(font());
    p.drawText(QRectF(0, 32, width(), 16), Qt::AlignHCenter | Qt::AlignTop, text());
    if (showsFocusRing()) {
        QColor ring = opaque(Appearance::color(ColorRole::ControlAccent, look));
        ring.setAlphaF(0.5f);
        p.setPen(QPen(ring, 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(r, 6, 6);
    }
}

// ---- SettingsTabController

SettingsTabController::SettingsTabController(QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    bar_ = new SettingsToolbar;
    barLayout_ = new QHBoxLayout(bar_);
    barLayout_->setContentsMargins(8, 5, 8, 6);
    barLayout_->setSpacing(2);
    // Two stretches stand here from the start; the tabs go between them, which keeps the row
    // centred.
    barLayout_->addStretch(1);
    barLayout_->addStretch(1);
    column->addWidget(bar_);
    stack_ = new QStackedWidget;
    column->addWidget(stack_, 0, Qt::AlignLeft | Qt::AlignTop);
    column->addStretch(1);
}

void SettingsTabController::addTab(QWidget* page, const QString& title, const QString& symbol) {
    const int index = int(buttons_.size());
    auto* button = new SettingsTabButton(title, symbol);
    button->setObjectName(QStringLiteral("settings-tab-") + title.toLower());
    buttons_ << button;
    // Inserting before the last item keeps the closing stretch last: the first tab goes in at 1 of
    // 2 items, the next at 2 of 3.
    barLayout_->insertWidget(barLayout_->count() - 1, button);
    stack_->addWidget(page);
    // A checkable button flips its state before clicked arrives, so a click on the selected tab
    // unchecks it, and setSelectedIndex then returns early. The setChecked call puts the mark
    // back. The captured index stays right because tabs are only appended.
    connect(button, &QAbstractButton::clicked, this, [this, index] {
        setSelectedIndex(index);
        // A click on the selected tab leaves it selected.
        buttons_[index]->setChecked(true);
    });
    // The first tab is selected directly, not through setSelectedIndex, so fitToTab does not run
    // for it.
    if (selected_ < 0) {
        selected_ = index;
        button->setChecked(true);
        stack_->setCurrentIndex(index);
    }
}

int SettingsTabController::count() const {
    return int(buttons_.size());
}

QWidget* SettingsTabController::page(int index) const {
    return index >= 0 && index < count() ? stack_->widget(index) : nullptr;
}

SettingsTabButton* SettingsTabController::tabButton(int index) const {
    return index >= 0 && index < count() ? buttons_[index] : nullptr;
}

void SettingsTabController::setTabShown(int index, bool shown) {
    // Only the button is hidden. The page keeps its place in the stack, so the indexes of the
    // other tabs do not shift.
    if (auto* b = tabButton(index)) b->setVisible(shown);
}

void SettingsTabController::setSelectedIndex(int index) {
    // An index out of range is ignored, and so is the present one, so fitToTab runs only on a real
    // change.
    if (index < 0 || index >= count() || index == selected_) return;
    selected_ = index;
    stack_->setCurrentIndex(index);
    for (int i = 0; i < count(); ++i) buttons_[i]->setChecked(i == index);
    if (fitToTab) fitToTab(index);
}

void SettingsTabController::setPreferredContentSize(const QSize& size) {
    preferred_ = size;
    // The fixed size holds the page area still whatever the pages ask for; the stretch below it
    // takes spare height.
    stack_->setFixedSize(size);
}

int SettingsTabController::barHeight() const {
    // Taken from the layout's hint, so it is right before the window is shown: margins of 5 and 6
    // around a button of 52 give 63.
    return bar_->sizeHint().height();
}

} // namespace tw
