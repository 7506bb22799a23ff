/*
 * Builds the floating row of region buttons and draws it by hand. One table supplies each button's
 * title, symbol, tooltip and action, and the position in that table is the tag that ties a button
 * to its action. A click travels from the button through tapped() to the onAction callback, which
 * the owner sets. Colours are looked up at paint time, so nothing here stores a look.
 */
#include "editor/canvas/view/region_action_bar.h"

#include "platform/appearance.h"
#include "platform/appearance_widgets.h"
#include "platform/symbols.h"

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
    // Rounded up before the fixed padding goes on, so the title never loses a fraction of a pixel.
    // A title 40.3 wide gives 14 + 4 + 40.3 + 8 = 66.3, then 67, and a button 81 wide.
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
    // Pressing dims both symbol and title, since they share this ink; hovering only adds the shade
    // behind them.
    const QColor ink = Appearance::color(isDown() ? ColorRole::SecondaryLabel : ColorRole::Label, look);
    const QFontMetricsF metrics(font());
    const double content = kSymbolSide + kSymbolGap + metrics.horizontalAdvance(text());
    // Symbol and title are centred as one block. In a button 81 wide with a title of 40.3, the
    // block is 58.3 and starts at 11.35.
    const double x = (width() - content) / 2;
    const QImage sym = Symbols::render(symbol_, kSymbolSide, ink, devicePixelRatioF());
    if (!sym.isNull()) p.drawImage(QPointF(x, (height() - kSymbolSide) / 2), sym);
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
    // The order here is the order on the bar and sets the tags, from 0 for Crop to 5 for Copy. The
    // shortcut strings only feed the tooltips. Adding a row means enlarging the arrays of six in
    // the header too.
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
        // The tag is captured by value because the loop variable is gone by the time a click
        // arrives.
        connect(b, &QAbstractButton::clicked, this, [this, tag] { tapped(tag); });
        stack_->addWidget(b);
        // Both arrays must be filled at the same index, as button() and tapped() rely on it.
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
    // Comes after the buttons are added, so that the layout's hint counts them. The height is 4 +
    // 26 + 4 = 34.
    resize(fittingSize());
}

QSize RegionActionBar::fittingSize() const { return stack_->sizeHint(); }

RegionActionButton* RegionActionBar::button(RegionAction action) const {
    for (size_t i = 0; i < actions_.size(); ++i)
        if (actions_[i] == action) return buttons_[i];
    return nullptr;
}

void RegionActionBar::tapped(int tag) {
    // Calling an empty std::function would throw, so without a callback a click does nothing; a
    // tag out of range is ignored too.
    if (tag < 0 || tag >= int(actions_.size()) || !onAction) return;
    onAction(actions_[size_t(tag)]);
}

void RegionActionBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const Look look = Appearance::effectiveLook(this);
    QPainterPath body;
    // The inset is half the 0.5 pen width, which keeps the whole border inside the widget.
    body.addRoundedRect(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25), 10, 10);
    p.fillPath(body, Appearance::color(ColorRole::WindowBackground, look));
    p.setPen(QPen(Appearance::color(ColorRole::Separator, look), 0.5));
    p.drawPath(body);
}

} // namespace tw
