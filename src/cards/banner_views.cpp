/*
 * Draws a banner and lays it out: icon, name, title, wrapped body, action button, close mark and a
 * thin countdown bar, on a panel that screen readers take as a notification. BannerView::apply()
 * is the centre: it pushes the content into the children, measures the texts, derives the size,
 * places the children and returns the size for the panel. Painting afterwards uses the same fonts
 * as measuring, so the two agree. Input leaves the view through its callback members, while the
 * countdown bar runs on a deadline of its own and closes nothing.
 */
#include "cards/banner_views.h"

#include "core/app_mark.h"
#include "core/brand.h"
#include "platform/appearance.h"
#include "system/motion.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace tw {

QFont systemFont(int pixelSize, QFont::Weight weight) {
    QFont f = QApplication::font();
    f.setPixelSize(pixelSize);
    f.setWeight(weight);
    return f;
}

namespace {

QColor withAlpha(QColor c, double a) {
    c.setAlphaF(float(a));
    return c;
}

} // namespace

// ---------------------------------------------------------------- icon

BannerIconView::BannerIconView(QWidget* parent) : QWidget(parent) {
    // Presses on the icon, the labels and the countdown bar pass through to the view, so they
    // count as clicks on the banner.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void BannerIconView::setImage(QImage image) {
    image_ = std::move(image);
    update();
}

void BannerIconView::paintEvent(QPaintEvent*) {
    if (image_.isNull())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setRenderHint(QPainter::Antialiasing);
    // Counts pixels as logical units: an 80 by 80 image with ratio 2 measures 40 by 40. The scaled
    // size keeps the proportions, so 100 by 50 in a 40 by 40 widget becomes 40 by 20, drawn 10
    // down.
    const QSizeF logical = QSizeF(image_.size()) / image_.devicePixelRatio();
    QSizeF fitted = logical.scaled(QSizeF(size()), Qt::KeepAspectRatio);
    const QRectF target(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
    p.drawImage(target, image_);
}

// ---------------------------------------------------------------- panel

void paintPanelGround(QPainter& p, const QWidget* view, double r) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // Opaque even where the window could be see-through: nothing blurs what
    // lies behind, so any of it showing through would be read with our text.
    QColor fill = Appearance::color(ColorRole::PanelBackground);
    fill.setAlphaF(1);
    const QRectF bounds(view->rect());
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(bounds, r, r);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(Appearance::color(ColorRole::Separator), 0.5));
    // Half the pen width inside the edge: a stroke centred on the edge itself would lose its outer
    // half to clipping. The radius shrinks by the same 0.25 to keep both curves parallel.
    p.drawRoundedRect(bounds.adjusted(0.25, 0.25, -0.25, -0.25), r - 0.25, r - 0.25);
    p.restore();
}


namespace {

// Screen readers speak a notification when it is shown; Qt's AT-SPI bridge
// forwards a window's show as "showing" but drops alert events, so the
// panel itself is the notification, named by its title.
QAccessibleInterface* bannerAccessible(const QString& className, QObject* object) {
    // Qt asks for each class name up the inheritance chain, and a null answer passes the question
    // on, so other widgets keep their usual interface.
    if (className == QLatin1String(BannerPanel::staticMetaObject.className()) && object && object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Notification);
    return nullptr;
}

} // namespace

BannerPanel::BannerPanel()
    : FloatingPanel(PanelStyle{PanelKind::Notification, false, kCornerRadius}) {
    static const bool installed = [] {
        QAccessible::installFactory(bannerAccessible);
        return true;
    }();
    Q_UNUSED(installed);
}

// ---------------------------------------------------------------- countdown

BannerCountdownBar::BannerCountdownBar(QWidget* parent, ReduceMotion reduceMotion)
    : QWidget(parent), reduceMotion_(std::move(reduceMotion)) {
    if (!reduceMotion_)
        reduceMotion_ = [] { return Motion::reduce(); };
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setVisible(false);
    connect(&Motion::instance(), &Motion::changed, this, [this] { updateRefreshTimer(); });
    connect(&Appearance::instance(), &Appearance::changed, this, [this] { update(); });
}

BannerCountdownBar::~BannerCountdownBar() = default;  // the timer is a child

void BannerCountdownBar::start(double duration, Clock::time_point deadline) {
    stop();
    if (!(duration > 0) || !std::isfinite(duration))
        return;
    duration_ = duration;
    deadline_ = deadline;
    pausedFraction_ = 1;
    setVisible(true);
    updateRefreshTimer();
}

void BannerCountdownBar::pause() {
    // Taken while the deadline still stands, because without one remainingFraction() returns
    // pausedFraction_ itself. Pausing 1.5 s before the end of 6 s freezes the bar at 0.25.
    pausedFraction_ = remainingFraction(Clock::now());
    deadline_.reset();
    delete refreshTimer_;
    refreshTimer_ = nullptr;
    update();
}

void BannerCountdownBar::stop() {
    delete refreshTimer_;
    refreshTimer_ = nullptr;
    deadline_.reset();
    pausedFraction_ = 0;
    setVisible(false);
    update();
}

// Clamped, so a moment after the deadline gives 0 and one more than duration_ before it gives 1.
// duration_ is above zero whenever a deadline is set, since start() sets both after its check.
double BannerCountdownBar::remainingFraction(Clock::time_point at) const {
    if (!deadline_)
        return pausedFraction_;
    const double left = std::chrono::duration<double>(*deadline_ - at).count();
    return std::clamp(left / duration_, 0.0, 1.0);
}

bool BannerCountdownBar::isRefreshing() const {
    return refreshTimer_ != nullptr;
}

void BannerCountdownBar::updateRefreshTimer() {
    delete refreshTimer_;
    refreshTimer_ = nullptr;
    update();
    // isHidden() looks at the bar's own flag, not at whether the window is on screen, so the timer
    // can also start before the panel is shown. With reduced motion the bar does not shrink and
    // needs no repainting on a timer.
    if (isHidden() || !deadline_ || reduceMotion_())
        return;
    refreshTimer_ = new QTimer(this);
    refreshTimer_->setInterval(std::chrono::milliseconds(33));
    connect(refreshTimer_, &QTimer::timeout, this, [this] {
        update();
        if (remainingFraction(Clock::now()) <= 0) {
            // This runs inside the timer's own timeout signal, so deletion has to wait for the
            // event loop; elsewhere the timer is deleted directly.
            refreshTimer_->deleteLater();
            refreshTimer_ = nullptr;
        }
    });
    refreshTimer_->start();
}

// With reduced motion the bar stays full while it is shown, in the fainter tint that fillColor()
// picks, and so does not tell the time left.
double BannerCountdownBar::drawnFraction() const {
    return reduceMotion_() ? 1.0 : remainingFraction(Clock::now());
}

QColor BannerCountdownBar::fillColor() const {
    return withAlpha(Appearance::color(ColorRole::Label), reduceMotion_() ? 0.18 : 0.35);
}

void BannerCountdownBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(QRectF(0, 0, width() * drawnFraction(), height()), fillColor());
}

// ---------------------------------------------------------------- button

BannerButton::BannerButton(QWidget* parent) : QAbstractButton(parent) {
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::ArrowCursor);
    connect(this, &QAbstractButton::pressed, this, qOverload<>(&QWidget::update));
    connect(this, &QAbstractButton::released, this, qOverload<>(&QWidget::update));
    connect(&Appearance::instance(), &Appearance::changed, this, [this] { update(); });
}

QFont BannerButton::titleFont() {
    return systemFont(13, QFont::DemiBold);
}

QColor BannerButton::titleColor() {
    // The button is filled with the label colour, so the title takes the opposite end: near black
    // in the dark look, near white in the light one.
    const double white = Appearance::isDark() ? 0.12 : 0.98;
    return QColor::fromRgbF(float(white), float(white), float(white), 1.0f);
}

void BannerButton::setTitle(const QString& title) {
    setText(title);
    setAccessibleName(title);
    update();
}

double BannerButton::titleWidth() const {
    return QFontMetricsF(titleFont()).horizontalAdvance(text());
}

void BannerButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(withAlpha(Appearance::color(ColorRole::Label), isDown() ? 0.70 : 0.88));
    p.drawRoundedRect(QRectF(rect()), 8, 8);
    p.setFont(titleFont());
    p.setPen(titleColor());
    const QFontMetricsF fm(titleFont());
    p.drawText(QRectF(rect()), Qt::AlignCenter, fm.elidedText(text(), Qt::ElideRight, width()));
}

// ---------------------------------------------------------------- labels

BannerLineLabel::BannerLineLabel(Role role, QWidget* parent) : QWidget(parent), role_(role) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFont(role == Role::Name ? BannerView::nameFont() : BannerView::titleFont());
}

void BannerLineLabel::setText(const QString& t) {
    text_ = t;
    setAccessibleName(t);
    update();
}

QString BannerLineLabel::shownText() const {
    QString oneLine = text_;
    oneLine.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return QFontMetricsF(font(), this).elidedText(oneLine, Qt::ElideRight, width());
}

void BannerLineLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setFont(font());
    p.setPen(role_ == Role::Name ? Appearance::ink(0.6) : Appearance::color(ColorRole::Label));
    const QFontMetricsF fm(font());
    // drawText() at a point takes the baseline, so the ascent puts the top of the line at the
    // widget's top.
    p.drawText(QPointF(0, fm.ascent()), shownText());
}

BannerBodyLabel::BannerBodyLabel(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFont(bodyFont());
}

QFont BannerBodyLabel::bodyFont() {
    return systemFont(12, QFont::Normal);
}

QColor BannerBodyLabel::textColor() {
    return withAlpha(Appearance::color(ColorRole::Label), 0.7);
}

void BannerBodyLabel::setTextStyle(const QFont& font, double alpha) {
    setFont(font);
    alpha_ = alpha;
    update();
}

void BannerBodyLabel::setText(const QString& t) {
    text_ = t;
    setAccessibleName(t);
    update();
}

void BannerBodyLabel::setLineLimit(int lines, bool middleTruncation) {
    lineLimit_ = std::max(lines, 1);
    middle_ = middleTruncation;
    update();
}

double BannerBodyLabel::lineHeight() const {
    const QFontMetricsF fm(font());
    return fm.ascent() + fm.descent() + fm.leading();
}

// Splits the text into the lines to draw in `width`; a limit of 0 means no limit. In middle mode
// the limit is not consulted: the whole text becomes one line with the ellipsis in its middle,
// which keeps the start and the end readable.
QStringList BannerBodyLabel::wrappedLines(double width, int limit) const {
    QStringList out;
    if (text_.isEmpty())
        return out;
    const QFontMetricsF fm(font());
    if (middle_) {
        QString oneLine = text_;
        oneLine.replace(QLatin1Char('\n'), QLatin1Char(' '));
        out << fm.elidedText(oneLine, Qt::ElideMiddle, width);
        return out;
    }
    QString text = text_;
    // QTextLayout breaks at the line separator character, not at a newline.
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(text, font());
    QTextOption opt;
    opt.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(opt);
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        const bool last = limit > 0 && out.size() == limit - 1;
        const int start = line.textStart();
        if (last && start + line.textLength() < text.size()) {
            // More text follows: the last visible line takes the rest, cut with an ellipsis.
            QString rest = text.mid(start);
            rest.replace(QChar::LineSeparator, QLatin1Char(' '));
            out << fm.elidedText(rest, Qt::ElideRight, width);
            break;
        }
        QString lineText = text.mid(start, line.textLength());
        // The line's range includes its separator and the spaces it wrapped at, neither of which
        // should be drawn.
        lineText.remove(QChar::LineSeparator);
        while (lineText.endsWith(QLatin1Char(' ')))
            lineText.chop(1);
        out << lineText;
        if (last)
            break;
    }
    layout.endLayout();
    return out;
}

double BannerBodyLabel::fittedHeight(double width) const {
    if (text_.isEmpty())
        return 0;
    // Measures the full text without the line limit; apply() caps the result afterwards.
    return double(wrappedLines(width, middle_ ? 1 : 0).size()) * lineHeight();
}

QStringList BannerBodyLabel::shownLines() const {
    return wrappedLines(width(), lineLimit_);
}

void BannerBodyLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setFont(font());
    p.setPen(withAlpha(Appearance::color(ColorRole::Label), alpha_));
    const QFontMetricsF fm(font());
    const double lh = lineHeight();
    double y = fm.ascent();
    for (const QString& line : shownLines()) {
        p.drawText(QPointF(0, y), line);
        y += lh;
    }
}

BannerCloseMark::BannerCloseMark(QWidget* parent) : QAbstractButton(parent) {
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(QStringLiteral("Close"));
    setAccessibleDescription(QStringLiteral("Close"));
}

void BannerCloseMark::paintEvent(QPaintEvent*) {
    const qreal dpr = devicePixelRatioF();
    // Painted into a separate image first, since clearing directly on the widget would erase the
    // panel ground already painted beneath it. The image has device pixels, 32 by 32 for a 16 by
    // 16 mark at ratio 2, and its ratio lets the painter work in widget units.
    QImage img(QSize(width(), height()) * dpr, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    img.setDevicePixelRatio(dpr);
    {
        QPainter m(&img);
        m.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        m.setPen(Qt::NoPen);
        m.setBrush(BannerView::closeMarkTint());
        m.drawEllipse(r);
        // The cross is cut out of the disc, so the panel shows through it.
        m.setCompositionMode(QPainter::CompositionMode_Clear);
        m.setPen(QPen(Qt::black, 1.6, Qt::SolidLine, Qt::RoundCap));
        const QPointF c = r.center();
        const double k = r.width() * 0.17;
        m.drawLine(c + QPointF(-k, -k), c + QPointF(k, k));
        m.drawLine(c + QPointF(-k, k), c + QPointF(k, -k));
    }
    QPainter p(this);
    p.drawImage(QPointF(0, 0), img);
}

// ---------------------------------------------------------------- view

QFont BannerView::nameFont() {
    return systemFont(11, QFont::Medium);
}

QFont BannerView::titleFont() {
    return systemFont(13, QFont::DemiBold);
}

QColor BannerView::closeMarkTint() {
    return Appearance::ink(0.6);
}

// Rounded up to whole pixels, so 14.4 becomes 15 and integer geometry does not cut the descenders.
int BannerView::lineHeight(const QFont& font) {
    const QFontMetricsF fm(font);
    return int(std::ceil(fm.ascent() + fm.descent() + fm.leading()));
}

BannerView::BannerView(QWidget* parent) : QWidget(parent) {
    setMouseTracking(false);
    setAttribute(Qt::WA_Hover, false);

    auto* icon = new BannerIconView(this);
    icon->setImage(AppMark::iconImage());
    iconView_ = icon;

    nameField_ = new BannerLineLabel(BannerLineLabel::Role::Name, this);
    nameField_->setText(Brand::name());
    titleField_ = new BannerLineLabel(BannerLineLabel::Role::Title, this);
    bodyField_ = new BannerBodyLabel(this);

    button_ = new BannerButton(this);
    // The callback is looked up at click time, so it may be set after construction, as
    // Banner::wireView() does.
    connect(button_, &QAbstractButton::clicked, this, [this] {
        if (onButton)
            onButton();
    });

    closeButton_ = new BannerCloseMark(this);
    closeButton_->setVisible(false);
    connect(closeButton_, &QAbstractButton::clicked, this, [this] {
        if (onClose)
            onClose();
    });

    countdownBar_ = new BannerCountdownBar(this);

    connect(&Appearance::instance(), &Appearance::changed, this, [this, icon] {
        icon->setImage(AppMark::iconImage());  // the drawn mark follows the look
        update();
    });
}

void BannerView::place(QWidget* child, double x, double y, double w, double h) {
    // y-up frame inside a view of our height -> Qt geometry.
    const double H = height();
    // With a height of 64, the close mark at y 42 and 16 high comes out 64 - 42 - 16 = 6 from the
    // top.
    child->setGeometry(QRectF(x, H - y - h, w, h).toRect());
}

QRectF BannerView::frameInViewSpace(const QWidget* child) const {
    const QRect g = child->geometry();
    return QRectF(g.x(), height() - g.y() - g.height(), g.width(), g.height());
}

QSize BannerView::apply(const BannerContent& content, bool clickable) {
    clickable_ = clickable;
    hasButton_ = content.buttonTitle.has_value();
    titleField_->setText(content.title);
    nameField_->setVisible(content.showsAppName);
    bodyField_->setText(content.body);
    // A limit of exactly 1 switches the body to middle truncation; 2 or more wraps and cuts at the
    // end.
    bodyField_->setLineLimit(std::max(content.maxBodyLines, 1), content.maxBodyLines == 1);
    const bool bodyShown = !content.body.isEmpty();
    bodyField_->setVisible(bodyShown);
    button_->setVisible(hasButton_);
    if (content.buttonTitle)
        button_->setTitle(*content.buttonTitle);
    setToolTip(clickable ? QStringLiteral("Click for more") : QString());

    // 14 of padding on both sides with a minimum of 84: a title 40.3 wide gives 41 + 28 = 69 and
    // so 84, one 90 wide gives 118.
    const double b = hasButton_ ? std::max(std::ceil(button_->titleWidth()) + 28, 84.0) : 0;
    // The text column beside the icon (and the button); a title that does
    // not fit widens the banner rather than being cut.
    const double chrome = kWidth - 300 + (hasButton_ ? b + 12 : 0);
    // chrome is all of the width that is not text, so at kWidth without a button the text gets
    // 300. A button 84 wide takes 96 off that; a title of 250 then makes W kWidth + 46 and w 250
    // again, unless kMaxWidth stops it and the title is elided.
    const double W = std::clamp(std::ceil(titleTextWidth()) + chrome, kWidth, kMaxWidth);
    const double w = W - chrome;
    const double t = lineHeight(titleField_->font());
    double h = 0;
    if (bodyShown) {
        h = std::ceil(bodyField_->fittedHeight(w));
        // fittedHeight() counts all wrapped lines: five of 14.4 are 72, which a limit of 2 caps at
        // 15 * 2 = 30.
        h = std::min(h, double(lineHeight(bodyField_->font()) * bodyField_->lineLimit()));
    }
    const double n = content.showsAppName ? lineHeight(nameFont()) : 0;
    const double E = t + n + (h > 0 ? h + 2 : 0);
    const double H = std::max(std::ceil(E) + 28, 64.0);
    // The text block is centred, and `top` is the bottom edge of the name in y-up terms. With t
    // 16, n 14 and h 30, E is 62, H 90 and top 62: the name spans 62 to 76, the title 46 to 62 and
    // the body 14 to 44, leaving 14 above and below.
    const double top = H - (H - E) / 2 - n;

    // place() flips y with height(), so the view needs its new size before any child is placed.
    resize(int(W), int(H));
    place(iconView_, 14, (H - 40) / 2, 40, 40);
    place(nameField_, 66, top, w, n);
    place(titleField_, 66, top - t, w, t);
    place(bodyField_, 66, top - t - 2 - h, w, h);
    place(button_, W - 14 - b, (H - 32) / 2, b, 32);
    place(closeButton_, 6, H - 22, 16, 16);
    place(countdownBar_, 14, 1, W - 28, 2);
    update();
    return QSize(int(W), int(H));
}

double BannerView::titleTextWidth() const {
    QString oneLine = titleField_->text();
    oneLine.replace(QLatin1Char('\n'), QLatin1Char(' '));
    // The label's own font on the label's own device: the face it draws with.
    return QFontMetricsF(titleField_->font(), titleField_).horizontalAdvance(oneLine);
}

void BannerView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintPanelGround(p, this, BannerPanel::kCornerRadius);
}

void BannerView::enterEvent(QEnterEvent*) {
    closeButton_->setVisible(true);
    if (onHover)
        onHover(true);
}

void BannerView::leaveEvent(QEvent*) {
    closeButton_->setVisible(false);
    if (onHover)
        onHover(false);
}

// Acts on the press, not the release. A clickable banner hands the press to onClick alone, any
// other asks to close; the action button and the close mark take left presses themselves.
void BannerView::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(e);
        return;
    }
    e->accept();
    if (clickable_) {
        if (onClick)
            onClick();
    } else if (onClose) {
        onClose();
    }
}

} // namespace tw
