/*
 * Implements the widgets that make up an after-grab card: its panel, the ground that reports
 * hovering and swipes, the draggable picture, the buttons and a fading label. Input leaves through
 * callbacks such as onSwipe, onDragStart and onClick, which are tested before use and may be left
 * unset. Setters store a value and ask for a repaint; the paint handlers then work out colours
 * from the current state and the widget's effective look, and the painted widgets also repaint
 * when Appearance reports a change. Card geometry is given with y growing upward and is flipped
 * when a child is placed.
 */
#include "cards/thumbnail_views.h"

#include "cards/banner_views.h"
#include "platform/symbols.h"
#include "platform/appearance.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QWheelEvent>

#include <cmath>

namespace tw {

namespace {

// Replaces the colour's alpha rather than multiplying it, so the result has exactly the alpha
// asked for.
QColor withAlpha(QColor c, double a) {
    c.setAlphaF(float(a));
    return c;
}

// `c` blended toward black by `fraction`.
QColor towardBlack(const QColor& c, double fraction) {
    // Alpha is left alone; only the channels shrink. With a fraction of 0.3, a channel of 0.8
    // becomes 0.56.
    const double k = 1 - fraction;
    return QColor::fromRgbF(float(c.redF() * k), float(c.greenF() * k), float(c.blueF() * k), c.alphaF());
}

QColor label(const QWidget* w) {
    return Appearance::color(ColorRole::Label, Appearance::effectiveLook(w));
}

QColor label(const QWidget* w, double alpha) {
    return withAlpha(label(w), alpha);
}

} // namespace

// Converts a y-up frame to Qt's y-down geometry: in a parent 100 high, a frame at y 10 with height
// 20 gets its top at 70. The parent's height is read at the time of the call, so children must be
// placed again after the parent changes height. Without a parent the height counts as 0.
void placeInViewSpace(QWidget* child, const QRectF& frame) {
    const double H = child->parentWidget() ? child->parentWidget()->height() : 0;
    child->setGeometry(QRectF(frame.x(), H - frame.y() - frame.height(), frame.width(), frame.height()).toRect());
}

// The inverse of placeInViewSpace(), but it starts from whole-pixel geometry, so a fractional
// frame comes back rounded.
QRectF frameInViewSpace(const QWidget* child) {
    const double H = child->parentWidget() ? child->parentWidget()->height() : 0;
    const QRect g = child->geometry();
    return QRectF(g.x(), H - g.y() - g.height(), g.width(), g.height());
}

// ---------------------------------------------------------------- panel

ThumbnailPanel::ThumbnailPanel(bool takesFocus)
    // A panel that takes the keyboard is a tool window: window managers do
    // not focus notifications.
    : FloatingPanel(PanelStyle{takesFocus ? PanelKind::Utility : PanelKind::Notification, takesFocus, kCornerRadius}) {}

// ---------------------------------------------------------------- container

ThumbnailContainerView::ThumbnailContainerView(QWidget* parent) : QWidget(parent) {
    idle_ = new QTimer(this);
    // Single shot, and started anew by each step without a phase, so it fires only once the steps
    // have paused for the whole interval.
    idle_->setSingleShot(true);
    idle_->setInterval(kSwipeIdleMs);
    connect(idle_, &QTimer::timeout, this, [this] { idleEnd(); });
    connect(&Appearance::instance(), &Appearance::changed, this, [this] { update(); });
}

ThumbnailContainerView::~ThumbnailContainerView() = default;

void ThumbnailContainerView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // Takes the radius from the panel, which passes the same one in its style, so the painted
    // corners match the window's.
    paintPanelGround(p, this, ThumbnailPanel::kCornerRadius);
}

void ThumbnailContainerView::enterEvent(QEnterEvent*) {
    if (onHover)
        onHover(true);
}

void ThumbnailContainerView::leaveEvent(QEvent*) {
    if (onHover)
        onHover(false);
}

void ThumbnailContainerView::idleEnd() {
    if (!synthesizing_)
        return;
    // Cleared before the callback, so a wheel step handled while it runs would begin a new swipe.
    synthesizing_ = false;
    if (onSwipe)
        onSwipe(0, SwipePhase::Ended);
}

// Turns fine horizontal scrolling into swipe steps. Momentum and whole-notch wheel turns go to the
// base class, which ignores them so that they travel on to the parent.
void ThumbnailContainerView::wheelEvent(QWheelEvent* e) {
    if (!onSwipe || e->phase() == Qt::ScrollMomentum) {
        QWidget::wheelEvent(e);
        return;
    }
    // A mouse wheel turns in whole notches of 120; touchpads scroll finely.
    const QPoint angle = e->angleDelta();
    // Pixel deltas mark a fine device at once. Without them the angle decides: 120 or 240 is a
    // plain wheel, while 30 is a touchpad step.
    const bool precise = !e->pixelDelta().isNull() || angle.x() % 120 != 0 || angle.y() % 120 != 0;
    if (!precise) {
        QWidget::wheelEvent(e);
        return;
    }
    // Angles come in eighths of a degree, so without pixel deltas the distance is in degrees: an
    // angle of 40 becomes 5.
    const QPointF delta = !e->pixelDelta().isNull() ? QPointF(e->pixelDelta()) : QPointF(angle) / 8.0;
    SwipePhase phase = SwipePhase::Changed;
    switch (e->phase()) {
    case Qt::ScrollBegin: phase = SwipePhase::Began; break;
    case Qt::ScrollUpdate: phase = SwipePhase::Changed; break;
    case Qt::ScrollEnd: phase = SwipePhase::Ended; break;
    default:
        // No gesture phases (X11): the first step after a pause begins a
        // swipe, and a pause ends it.
        phase = synthesizing_ ? SwipePhase::Changed : SwipePhase::Began;
        synthesizing_ = true;
        idle_->start();
        break;
    }
    // Accepted before the direction test, so that a dropped vertical step does not reach the
    // parent either.
    e->accept();
    // With 10 across, 14 down still counts as a swipe (15 is not below 14), but 16 down is
    // dropped. Only Changed steps are filtered, so a beginning or an end that gets this far is
    // reported whatever its direction.
    if (phase == SwipePhase::Changed && 1.5 * std::abs(delta.x()) < std::abs(delta.y()))
        return;  // mostly vertical: neither a swipe nor a scroll of what lies beneath
    // The sign follows the fingers whatever the scroll direction setting.
    const double distance = e->inverted() ? delta.x() : -delta.x();
    onSwipe(distance, phase);
}

// ---------------------------------------------------------------- picture

ThumbnailImageView::ThumbnailImageView(QWidget* parent) : QWidget(parent) {
    setToolTip(QStringLiteral("Drag into any app"));
    connect(&Appearance::instance(), &Appearance::changed, this, [this] { update(); });
}

void ThumbnailImageView::setImage(const QImage& image) {
    image_ = image;
    update();
}

void ThumbnailImageView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // The clip rounds the picture's corners. The faint ground under it shows when there is no
    // image or where the image is transparent.
    const QRectF r(rect());
    QPainterPath clip;
    clip.addRoundedRect(r, kCornerRadius, kCornerRadius);
    p.setClipPath(clip);
    p.fillRect(r, label(this, 0.1));
    if (!image_.isNull())
        p.drawImage(r, image_);  // scaled to the view on both axes
    // The hairline is drawn unclipped, or the clip's own edge would eat into it.
    p.setClipping(false);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(label(this, 0.18), 0.5));
    // Moving in by 0.25, half the pen's width, keeps the whole line inside the widget; the radius
    // shrinks by the same amount so the curves stay parallel.
    p.drawRoundedRect(r.adjusted(0.25, 0.25, -0.25, -0.25), kCornerRadius - 0.25, kCornerRadius - 0.25);
}

// While downPoint_ is set, the press can still become a click or a drag. It is kept in window
// coordinates, and mouseMoveEvent() measures from it in the same space.
void ThumbnailImageView::mousePressEvent(QMouseEvent* e) {
    downPoint_ = e->scenePosition();
    held_ = true;
    e->accept();
}

void ThumbnailImageView::mouseMoveEvent(QMouseEvent* e) {
    e->accept();
    if (!downPoint_)
        return;
    const QPointF d = e->scenePosition() - *downPoint_;
    if (std::hypot(d.x(), d.y()) > kDragDistance) {
        // Forgotten before the callback, so one press starts at most one drag and its release no
        // longer counts as a click. held_ stays set until the release.
        downPoint_.reset();
        if (onDragStart)
            onDragStart(this, e);
    }
}

void ThumbnailImageView::mouseReleaseEvent(QMouseEvent* e) {
    e->accept();
    // The point survives only if the pointer never went beyond the drag distance, which makes this
    // a click. The press state is reset before onClick runs, so the handler finds it finished.
    const bool click = downPoint_.has_value();
    downPoint_.reset();
    held_ = false;
    if (click && onClick)
        onClick();
}

// ---------------------------------------------------------------- action button

ThumbnailActionButton::ThumbnailActionButton(const QString& title, const QString& symbol, QWidget* parent)
    : QAbstractButton(parent), symbol_(symbol) {
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
    setText(title);
    setAccessibleName(title);
    setToolTip(title);
    // The shade and the inks depend on isDown(), so both edges of a press need a repaint.
    // qOverload<> picks the update() without arguments.
    connect(this, &QAbstractButton::pressed, this, qOverload<>(&QWidget::update));
    connect(this, &QAbstractButton::released, this, qOverload<>(&QWidget::update));
    connect(&Appearance::instance(), &Appearance::changed, this, [this] { update(); });
}

void ThumbnailActionButton::setSymbol(const QString& symbol) {
    symbol_ = symbol;
    update();
}

// An empty value hands the colours back to the button's state.
void ThumbnailActionButton::setTintOverride(std::optional<QColor> tint) {
    tint_ = tint;
    update();
}

void ThumbnailActionButton::setOn(bool on) {
    on_ = on;
    update();
}

void ThumbnailActionButton::setPrimary(bool primary) {
    primary_ = primary;
    update();
}

void ThumbnailActionButton::setTitle(const QString& title) {
    setText(title);
    update();
}

QFont ThumbnailActionButton::titleFont() {
    QFont f = QApplication::font();
    // Sized in pixels rather than points, so the title does not grow with the font DPI.
    f.setPixelSize(10);
    f.setWeight(QFont::Medium);
    return f;
}

bool ThumbnailActionButton::isDark() const {
    return Appearance::effectiveLook(this) == Look::Dark;
}

// Pairs with the primary fill in paintEvent(): white ink on the accent colour in the light look, a
// darkened accent on near-white in the dark look.
QColor ThumbnailActionButton::primaryInk() const {
    if (!isDark())
        return Qt::white;
    return towardBlack(Appearance::color(ColorRole::ControlAccent, Look::Dark), 0.3);
}

// A press outranks hovering, and a disabled button gets no hover shade. Zero tells paintEvent() to
// draw no ground.
double ThumbnailActionButton::pressShade() const {
    if (isDown())
        return 0.18;
    if (hovering_ && isEnabled())
        return 0.09;
    return 0;
}

ThumbnailActionButton::Inks ThumbnailActionButton::inks() const {
    // The first case that applies: tint, primary, on, active, idle, disabled.
    if (tint_)
        return {*tint_, *tint_};
    if (primary_)
        return {primaryInk(), primaryInk()};
    if (on_)
        return {label(this), label(this)};
    // Tested before hovering, so a disabled button under the pointer stays dim. Tinted, primary
    // and on buttons have returned by now and keep their ink even when disabled.
    if (!isEnabled())
        return {label(this, 0.26), label(this, 0.26)};  // the tertiary label colour
    if (hovering_ || isDown())
        return {label(this), label(this, 0.95)};
    return {label(this, 0.82), label(this, 0.7)};
}

QColor ThumbnailActionButton::symbolInk() const {
    return inks().symbol;
}

QColor ThumbnailActionButton::titleColor() const {
    return inks().title;
}

// Paints from back to front: one ground at most (primary, on, or the press shade), then the focus
// ring, the symbol and the title.
void ThumbnailActionButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF b(rect());
    const double shade = pressShade();
    p.setPen(Qt::NoPen);
    if (primary_) {
        QColor fill = isDark() ? QColor::fromRgbF(1, 1, 1, 0.96f)
                               : Appearance::color(ColorRole::ControlAccent, Look::Light);
        if (isDown())
            fill = towardBlack(fill, 0.15);
        p.setBrush(fill);
        p.drawRoundedRect(b.adjusted(6, 3, -6, -3), 9, 9);
    } else if (on_) {
        p.setBrush(label(this, isDown() ? 0.22 : 0.14));
        p.drawRoundedRect(b.adjusted(2, 1, -2, -1), 9, 9);
    } else if (shade > 0) {
        p.setBrush(label(this, shade));
        p.drawRoundedRect(b.adjusted(2, 1, -2, -1), 9, 9);
    }
    // The keyboard focus (quick edit's buttons take Tab): an accent ring.
    if (hasFocus()) {
        QColor ring = Appearance::color(ColorRole::ControlAccent, isDark() ? Look::Dark : Look::Light);
        if (primary_) ring.setAlphaF(0.6f);
        p.setPen(QPen(ring, 2));
        p.setBrush(Qt::NoBrush);
        // Around a primary fill the ring sits further out: its inner edge is 4 points from the
        // sides while the fill starts at 6, which leaves a visible gap.
        p.drawRoundedRect(primary_ ? b.adjusted(3, 1, -3, -1) : b.adjusted(2, 1, -2, -1), 10, 10);
        p.setPen(Qt::NoPen);
    }

    // The symbol, centred, its top edge 8 points below the button's top.
    const QImage sym = Symbols::render(symbol_, 18, symbolInk(), devicePixelRatioF());
    if (!sym.isNull()) {
        // Converts pixels back to points before centring: 36 pixels at a ratio of 2 count as 18,
        // so a button 60 wide draws the symbol at x 21.
        const QSizeF s = QSizeF(sym.size()) / sym.devicePixelRatio();
        p.drawImage(QPointF((b.width() - s.width()) / 2, 8), sym);
    }

    // The title, centred, its line box 6 points above the bottom edge.
    const QFont f = titleFont();
    const QFontMetricsF fm(f);
    const QString t = fm.elidedText(text(), Qt::ElideRight, b.width());
    const double tw = fm.horizontalAdvance(t);
    p.setFont(f);
    p.setPen(titleColor());
    // drawText() takes the baseline, so the descent is subtracted as well: with a height of 48 and
    // a descent of 2, the baseline is at 40.
    p.drawText(QPointF((b.width() - tw) / 2, b.height() - 6 - fm.descent()), t);
}

void ThumbnailActionButton::enterEvent(QEnterEvent* e) {
    hovering_ = true;
    update();
    QAbstractButton::enterEvent(e);
}

void ThumbnailActionButton::leaveEvent(QEvent* e) {
    hovering_ = false;
    update();
    QAbstractButton::leaveEvent(e);
}

void ThumbnailActionButton::changeEvent(QEvent* e) {
    if (e->type() == QEvent::EnabledChange)
        update();
    QAbstractButton::changeEvent(e);
}

// ---------------------------------------------------------------- close button

ThumbnailCloseButton::ThumbnailCloseButton(const QString& symbol, QWidget* parent)
    : QAbstractButton(parent), symbol_(symbol) {
    setFocusPolicy(Qt::NoFocus);
    connect(&Appearance::instance(), &Appearance::changed, this, [this] { update(); });
}

// The widget is larger than the mark by kHitSlop on each side, so that near misses still press it.
// paintEvent() takes the same margin off again, and both must change together.
void ThumbnailCloseButton::setFrame(const QRectF& viewFrame) {
    frame_ = viewFrame;
    placeInViewSpace(this, viewFrame.adjusted(-kHitSlop, -kHitSlop, kHitSlop, kHitSlop));
}

void ThumbnailCloseButton::setAlpha(double alpha) {
    alpha_ = alpha;
    // A faded-out button lets presses through to what lies beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents, alpha_ <= 0.01);
    update();
}

// Uses the same 0.01 limit as setAlpha(). The point is in the parent's y-down coordinates, and the
// area includes the slop. isHidden() reports only explicit hiding, so a parent that is not shown
// yet does not matter.
bool ThumbnailCloseButton::hits(const QPointF& inParent) const {
    return !isHidden() && alpha_ > 0.01 && QRectF(geometry()).contains(inParent);
}

void ThumbnailCloseButton::paintEvent(QPaintEvent*) {
    if (alpha_ <= 0)
        return;
    QPainter p(this);
    p.setOpacity(alpha_);
    const QRectF inner = QRectF(rect()).adjusted(kHitSlop, kHitSlop, -kHitSlop, -kHitSlop);
    // Limited by the inner frame, so a small frame shrinks the mark instead of cutting it off.
    const double side = std::min({kSymbolSize + 2, inner.width(), inner.height()});
    const QImage sym = Symbols::render(symbol_, side, BannerView::closeMarkTint(), devicePixelRatioF());
    if (sym.isNull())
        return;
    p.drawImage(QPointF(inner.center().x() - side / 2, inner.center().y() - side / 2), sym);
}

// ---------------------------------------------------------------- label

ThumbnailFadingLabel::ThumbnailFadingLabel(const QString& text, const QFont& font, double inkAlpha,
                                           Qt::Alignment align, QWidget* parent)
    : QWidget(parent), text_(text), inkAlpha_(inkAlpha), align_(align) {
    setFont(font);
    // The label never takes presses, whatever its alpha; they reach the widget beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAccessibleName(text);
    connect(&Appearance::instance(), &Appearance::changed, this, [this] { update(); });
}

double ThumbnailFadingLabel::naturalWidth() const {
    return QFontMetricsF(font()).horizontalAdvance(text_);
}

void ThumbnailFadingLabel::setAlpha(double alpha) {
    alpha_ = alpha;
    update();
}

void ThumbnailFadingLabel::paintEvent(QPaintEvent*) {
    if (alpha_ <= 0)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    // The fade is applied as painter opacity, on top of the ink's own alpha, so the two can be set
    // independently.
    p.setOpacity(alpha_);
    p.setFont(font());
    p.setPen(Appearance::ink(inkAlpha_, Appearance::effectiveLook(this)));
    const QFontMetricsF fm(font());
    const double w = fm.horizontalAdvance(text_);
    // Anything but right alignment starts at the left edge. Right-aligned text wider than the
    // label gets a negative x and loses its beginning, so size the label from naturalWidth().
    const double x = (align_ & Qt::AlignRight) ? width() - w : 0;
    p.drawText(QPointF(x, fm.ascent()), text_);
}

} // namespace tw
