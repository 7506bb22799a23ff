#include "editor/canvas/view/region_action_bar.h"

#include "platform/appearance.h"
#include "platform/appearance_widgets.h"

#include <QEnterEvent>
#include <QFontMetricsF>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPen>

namespace tw {

namespace {

constexpr double kSymbolSide = 14;
constexpr double kSymbolGap = 4;

QFont buttonFont() {
    QFont f;
    f.setPixelSize(12);
    f.setWeight(QFont::Medium);
    return f;
}

// The bar's line symbols, drawn here so they look alike on every desktop
// whatever its icon theme holds. `b` is the symbol's square, y down.
void drawSymbol(QPainter& p, const QString& name, const QRectF& b, const QColor& color) {
    const double s = b.width();
    auto at = [&](double x, double y) { return QPointF(b.left() + x * s, b.top() + y * s); };
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color, std::max(1.0, s * 0.085), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    if (name == QLatin1String("crop")) {
        QPainterPath path;
        path.moveTo(at(0.25, 0.02));
        path.lineTo(at(0.25, 0.75));
        path.lineTo(at(0.98, 0.75));
        path.moveTo(at(0.02, 0.25));
        path.lineTo(at(0.75, 0.25));
        path.lineTo(at(0.75, 0.98));
        p.drawPath(path);
    } else if (name == QLatin1String("eraser")) {
        QPainterPath body;
        body.moveTo(at(0.08, 0.62));
        body.lineTo(at(0.52, 0.18));
        body.lineTo(at(0.9, 0.56));
        body.lineTo(at(0.56, 0.9));
        body.lineTo(at(0.36, 0.9));
        body.closeSubpath();
        p.drawPath(body);
        p.drawLine(at(0.3, 0.4), at(0.68, 0.78));
        p.drawLine(at(0.56, 0.9), at(0.96, 0.9));
    } else if (name == QLatin1String("drop")) {
        QPainterPath drop;
        drop.moveTo(at(0.5, 0.04));
        drop.cubicTo(at(0.62, 0.28), at(0.84, 0.46), at(0.84, 0.64));
        drop.cubicTo(at(0.84, 0.84), at(0.68, 0.96), at(0.5, 0.96));
        drop.cubicTo(at(0.32, 0.96), at(0.16, 0.84), at(0.16, 0.64));
        drop.cubicTo(at(0.16, 0.46), at(0.38, 0.28), at(0.5, 0.04));
        p.drawPath(drop);
    } else if (name == QLatin1String("square.grid.3x3")) {
        p.drawRoundedRect(QRectF(at(0.06, 0.06), at(0.94, 0.94)), s * 0.1, s * 0.1);
        for (double k : {0.353, 0.647}) {
            p.drawLine(at(k, 0.06), at(k, 0.94));
            p.drawLine(at(0.06, k), at(0.94, k));
        }
    } else if (name == QLatin1String("text.viewfinder")) {
        const double c = 0.26;
        for (auto [x, y, dx, dy] : {std::array<double, 4>{0.06, 0.06, 1, 1}, {0.94, 0.06, -1, 1},
                                    {0.06, 0.94, 1, -1}, {0.94, 0.94, -1, -1}}) {
            QPainterPath corner;
            corner.moveTo(at(x, y + dy * c));
            corner.lineTo(at(x, y));
            corner.lineTo(at(x + dx * c, y));
            p.drawPath(corner);
        }
        p.drawLine(at(0.3, 0.36), at(0.7, 0.36));
        p.drawLine(at(0.3, 0.52), at(0.7, 0.52));
        p.drawLine(at(0.3, 0.68), at(0.56, 0.68));
    } else if (name == QLatin1String("doc.on.doc")) {
        p.drawRoundedRect(QRectF(at(0.3, 0.04), at(0.94, 0.74)), s * 0.08, s * 0.08);
        QPainterPath back;
        back.moveTo(at(0.3, 0.26));
        back.lineTo(at(0.06, 0.26));
        back.lineTo(at(0.06, 0.96));
        back.lineTo(at(0.7, 0.96));
        back.lineTo(at(0.7, 0.74));
        p.drawPath(back);
    }
    p.restore();
}

} // namespace

// --- RegionActionButton ----------------------------------------------------------

RegionActionButton::RegionActionButton(const QString& title, const QString& symbol, QWidget* parent)
    : QAbstractButton(parent), symbol_(symbol) {
    setText(title);
    setFont(buttonFont());
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
    setFixedHeight(26);
    setAccessibleName(title);
}

QSize RegionActionButton::sizeHint() const {
    // The usual content (symbol, gap, title, small margins) widened by 14 points.
    const QFontMetricsF metrics(font());
    const double content = kSymbolSide + kSymbolGap + metrics.horizontalAdvance(text()) + 8;
    return QSize(int(std::ceil(content)) + 14, 26);
}

void RegionActionButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const Look look = Appearance::effectiveLook(this);
    if (hovered_) {
        QColor fill = Appearance::color(ColorRole::Label, look);
        fill.setAlphaF(0.09f);
        QPainterPath shade;
        shade.addRoundedRect(QRectF(rect()), 6, 6);
        p.fillPath(shade, fill);
    }
    const QColor ink = Appearance::color(isDown() ? ColorRole::SecondaryLabel : ColorRole::Label, look);
    const QFontMetricsF metrics(font());
    const double content = kSymbolSide + kSymbolGap + metrics.horizontalAdvance(text());
    const double x = (width() - content) / 2;
    drawSymbol(p, symbol_, QRectF(x, (height() - kSymbolSide) / 2, kSymbolSide, kSymbolSide), ink);
    p.setPen(ink);
    p.setFont(font());
    p.drawText(QRectF(x + kSymbolSide + kSymbolGap, 0, width(), height()), Qt::AlignLeft | Qt::AlignVCenter, text());
}

void RegionActionButton::enterEvent(QEnterEvent* event) {
    hovered_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void RegionActionButton::leaveEvent(QEvent* event) {
    hovered_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

// --- RegionActionBar ---------------------------------------------------------------

const std::array<RegionActionBar::Entry, 6>& RegionActionBar::entries() {
    static const std::array<Entry, 6> table = {{
        {"Crop", "crop", RegionAction::crop, "Enter"},
        {"Erase", "eraser", RegionAction::erase, "Delete"},
        {"Blur", "drop", RegionAction::blur, "B"},
        {"Mosaic", "square.grid.3x3", RegionAction::mosaic, "M"},
        {"Copy Text", "text.viewfinder", RegionAction::copyText, "Ctrl-O"},
        {"Copy", "doc.on.doc", RegionAction::copy, "Ctrl-C"},
    }};
    return table;
}

RegionActionBar::RegionActionBar(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::NoFocus);
    stack_ = new QHBoxLayout(this);
    stack_->setSpacing(2);
    stack_->setContentsMargins(6, 4, 6, 4);
    const auto& table = entries();
    for (int tag = 0; tag < int(table.size()); ++tag) {
        const Entry& e = table[size_t(tag)];
        const QString title = QString::fromLatin1(e.title);
        auto* b = new RegionActionButton(title, QString::fromLatin1(e.symbol), this);
        b->setToolTip(title + QStringLiteral(" (") + QString::fromLatin1(e.shortcut) + QLatin1Char(')'));
        connect(b, &QAbstractButton::clicked, this, [this, tag] { tapped(tag); });
        stack_->addWidget(b);
        buttons_[size_t(tag)] = b;
        actions_[size_t(tag)] = e.action;
    }
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(20);
    shadow->setOffset(0, 3);
    shadow->setColor(QColor::fromRgbF(0, 0, 0, 0.25f));
    setGraphicsEffect(shadow);
    // Its fill and border are read in paintEvent; a change of look repaints.
    paintsWithAppearance(this, [](QWidget*) {});
    resize(fittingSize());
}

QSize RegionActionBar::fittingSize() const { return stack_->sizeHint(); }

RegionActionButton* RegionActionBar::button(RegionAction action) const {
    for (size_t i = 0; i < actions_.size(); ++i)
        if (actions_[i] == action) return buttons_[i];
    return nullptr;
}

void RegionActionBar::tapped(int tag) {
    if (tag < 0 || tag >= int(actions_.size()) || !onAction) return;
    onAction(actions_[size_t(tag)]);
}

void RegionActionBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const Look look = Appearance::effectiveLook(this);
    QPainterPath body;
    body.addRoundedRect(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25), 10, 10);
    p.fillPath(body, Appearance::color(ColorRole::WindowBackground, look));
    p.setPen(QPen(Appearance::color(ColorRole::Separator, look), 0.5));
    p.drawPath(body);
}

} // namespace tw
