/*
 * Draws the parts of the capture bar: a rounded panel, flat buttons, the app mark, a pulse and a
 * red square. The panel and the buttons paint from colours kept in fields, which callbacks given
 * to paintsWithAppearance fill from the current look. CaptureBarLook::button makes the quiet kind
 * ready to use; a button constructed directly starts as the main kind and gets its font, height
 * and colours from applyLook. layOut builds the row, with the mark first and the spare width given
 * to one view or left at the end.
 */
#include "capture/capture_bar_look.h"

#include "core/app_mark.h"
#include "platform/appearance_widgets.h"
#include "system/motion.h"

#include <QApplication>
#include <QEasingCurve>
#include <QEvent>
#include <QFontMetricsF>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPropertyAnimation>
#include <QSequentialAnimationGroup>

#include <cmath>

namespace tw {

namespace {

QColor grey(double g, double alpha) { return QColor::fromRgbF(float(g), float(g), float(g), float(alpha)); }

// Sized in pixels, whatever point size the application font has, to go with the bar's fixed pixel
// heights.
QFont barFont(QFont::Weight weight) {
    QFont f = QApplication::font();
    f.setPixelSize(12);
    f.setWeight(weight);
    return f;
}

} // namespace

// The main button is near white on dark and near black on light, with ink of the opposite tone.
// The quiet fill is a tint, 16% white or 8% black, so the panel shows through it.
QColor CaptureBarLook::color(CaptureBarColor which, Look look) {
    const bool dark = look == Look::Dark;
    switch (which) {
    case CaptureBarColor::PrimaryFill: return dark ? grey(0.96, 1) : grey(0.12, 1);
    case CaptureBarColor::PrimaryInk: return dark ? grey(0.08, 1) : grey(1.0, 1);
    case CaptureBarColor::QuietFill: return dark ? grey(1.0, 0.16) : grey(0.0, 0.08);
    case CaptureBarColor::QuietInk: return dark ? grey(0.96, 1) : grey(0.12, 1);
    }
    return {};
}

// ---- container

CaptureBarContainer::CaptureBarContainer(const QSize& size, QWidget* parent) : QWidget(parent) {
    setGeometry(QRect(QPoint(0, 0), size));
    setAttribute(Qt::WA_TranslucentBackground);
    maskCorners(this, kCornerRadius);
    // The callback receives a plain QWidget; the cast holds because it is registered on this very
    // object.
    paintsWithAppearance(this, [](QWidget* w) {
        auto* self = static_cast<CaptureBarContainer*>(w);
        self->border_ = Appearance::color(ColorRole::Separator);
        // Opaque: the bar's words must read over whatever lies behind it.
        self->fill_ = Appearance::color(ColorRole::PanelBackground);
        self->fill_.setAlphaF(1);
        // Labels and other plain controls in the bar take the bar's look.
        self->setPalette(Appearance::palette(Appearance::current()));
    });
}

void CaptureBarContainer::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A stroke is centred on its path, so the outline runs half a border width inside; on the
    // widget's edge its outer half would be clipped.
    const QRectF r = QRectF(rect()).adjusted(kBorderWidth / 2, kBorderWidth / 2, -kBorderWidth / 2, -kBorderWidth / 2);
    QPainterPath path;
    path.addRoundedRect(r, kCornerRadius, kCornerRadius);
    p.fillPath(path, fill_);
    p.setPen(QPen(border_, kBorderWidth));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
}

CaptureBarContainer* CaptureBarLook::container(const QSize& size, QWidget* parent) {
    return new CaptureBarContainer(size, parent);
}

// ---- buttons

CaptureBarPrimaryButton::CaptureBarPrimaryButton(QWidget* parent) : QPushButton(parent) {
    isMain = true;
    init();
}

CaptureBarPrimaryButton::CaptureBarPrimaryButton(const QString& title, std::function<void()> action, QWidget* parent)
    : QPushButton(title, parent) {
    isMain = true;
    init();
    // An empty action is not connected, since calling an empty std::function throws.
    if (action) connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
}

void CaptureBarPrimaryButton::init() {
    setFlat(true);
    setCursor(Qt::ArrowCursor);
    // A click on the bar leaves the keyboard focus where it was.
    setFocusPolicy(Qt::NoFocus);
}

// Must run again after isMain changes: the font weight is picked here, while the colour callback
// reads isMain whenever it is called.
void CaptureBarPrimaryButton::applyLook() {
    setFont(barFont(isMain ? QFont::DemiBold : QFont::Medium));
    paintsWithAppearance(this, [](QWidget* w) {
        auto* self = static_cast<CaptureBarPrimaryButton*>(w);
        self->fill_ = CaptureBarLook::color(self->isMain ? CaptureBarColor::PrimaryFill : CaptureBarColor::QuietFill,
                                            Appearance::current());
        self->ink_ = CaptureBarLook::color(self->isMain ? CaptureBarColor::PrimaryInk : CaptureBarColor::QuietInk,
                                           Appearance::current());
    });
    setFixedHeight(kHeight);
    // The new font can change sizeHint, so the layout is told to ask again.
    updateGeometry();
}

namespace {
constexpr double kIconGap = 4;
}

// Adds up the same icon, gap and text that paintEvent lays out, so a change to one needs the
// other. A 16 wide icon with 40 of text gives 60.
double CaptureBarPrimaryButton::platformWidth() const {
    double w = QFontMetricsF(font()).horizontalAdvance(text());
    if (!icon().isNull()) w += iconSize().width() + (text().isEmpty() ? 0 : kIconGap);
    return w;
}

QSize CaptureBarPrimaryButton::sizeHint() const {
    // Rounded up so that a fractional text width is not cut, plus 10 on each side: 52.3 becomes
    // 73.
    return {int(std::ceil(platformWidth())) + 20, kHeight};
}

double CaptureBarPrimaryButton::alphaValue() const {
    // Pressed dims the whole button while it is enabled.
    return !isEnabled() ? 0.45 : (isDown() ? 0.72 : 1.0);
}

void CaptureBarPrimaryButton::changeEvent(QEvent* e) {
    QPushButton::changeEvent(e);
    // The opacity depends on the enabled state, so a change of it needs a repaint.
    if (e->type() == QEvent::EnabledChange) update();
}

void CaptureBarPrimaryButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(alphaValue());
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 6, 6);
    p.fillPath(path, fill_);
    p.setFont(font());
    p.setPen(ink_);
    if (icon().isNull()) {
        p.drawText(rect(), Qt::AlignCenter, text());
        return;
    }
    // The image before the title, the pair centred.
    const QSize is = icon().actualSize(iconSize());
    const double textWidth = QFontMetricsF(font()).horizontalAdvance(text());
    const double gap = text().isEmpty() ? 0 : kIconGap;
    // In a button 80 wide, a 16 wide icon, the gap of 4 and 40 of text leave 20 over: the icon
    // starts at 10 and the text at 30.
    const double left = (width() - (is.width() + gap + textWidth)) / 2;
    const QRectF iconRect(left, (height() - is.height()) / 2.0, is.width(), is.height());
    icon().paint(&p, iconRect.toAlignedRect(), Qt::AlignCenter, isEnabled() ? QIcon::Normal : QIcon::Disabled);
    // The extra pixel keeps rounding from clipping the last letter.
    p.drawText(QRectF(iconRect.right() + gap, 0, textWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

CaptureBarPrimaryButton* CaptureBarLook::button(const QString& title, std::function<void()> action, QWidget* parent) {
    auto* b = new CaptureBarPrimaryButton(title, std::move(action), parent);
    // The constructor sets isMain, so it is cleared before applyLook reads it.
    b->isMain = false;
    b->applyLook();
    return b;
}

// ---- mark, layout, pulse, stop square

QLabel* CaptureBarLook::mark() {
    auto* label = new QLabel;
    label->setObjectName(QString::fromLatin1(kMarkID));
    label->setAccessibleName(QStringLiteral("Tarnwick"));
    label->setFixedSize(20, 20);
    label->setAlignment(Qt::AlignCenter);
    const QImage icon = AppMark::iconImage();
    if (!icon.isNull()) {
        // Scaled to device pixels and then tagged with the ratio: at 2 the icon fits 40 by 40
        // pixels and still shows as 20 by 20.
        const double dpr = label->devicePixelRatioF();
        QPixmap pm = QPixmap::fromImage(icon.scaled(QSize(int(20 * dpr), int(20 * dpr)), Qt::KeepAspectRatio,
                                                    Qt::SmoothTransformation));
        pm.setDevicePixelRatio(dpr);
        label->setPixmap(pm);
    }
    return label;
}

void CaptureBarLook::layOut(const QList<QWidget*>& views, QWidget* stretch, QWidget* container, int spacing) {
    if (!container) return;
    // A widget takes no second layout, so the old one goes first; deleting it leaves the views
    // alive to be added again.
    delete container->layout();
    if (stretch) {
        QSizePolicy policy = stretch->sizePolicy();
        policy.setHorizontalPolicy(QSizePolicy::Expanding);
        policy.setHorizontalStretch(1);
        stretch->setSizePolicy(policy);
        stretch->setMinimumWidth(0);
    }
    auto* row = new QHBoxLayout(container);
    row->setContentsMargins(10, 0, 8, 0);
    row->setSpacing(spacing);
    row->addWidget(mark(), 0, Qt::AlignVCenter);
    // Aligned only vertically, so the stretching view still fills its width.
    for (QWidget* v : views) row->addWidget(v, v == stretch ? 1 : 0, Qt::AlignVCenter);
    // With no stretching view the spare width gathers at the right end and the row stays packed to
    // the left.
    if (!stretch) row->addStretch(1);
}

void CaptureBarLook::breathe(QWidget* view) {
    if (!view || Motion::reduce()) return;
    // A second call replaces the running pulse, so two groups never drive the same opacity.
    if (auto* old = view->findChild<QSequentialAnimationGroup*>(QStringLiteral("breathe"),
                                                                 Qt::FindDirectChildrenOnly))
        delete old;
    // A widget holds one graphics effect: an opacity effect already there is reused, and one of
    // another kind is replaced.
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(view->graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect(view);
        view->setGraphicsEffect(effect);
    }
    QEasingCurve easeInOut(QEasingCurve::BezierSpline);
    easeInOut.addCubicBezierSegment(QPointF(0.42, 0), QPointF(0.58, 1), QPointF(1, 1));
    auto* group = new QSequentialAnimationGroup(view);
    group->setObjectName(QStringLiteral("breathe"));
    // Fades to 0.35 and back, 900 ms each way; the 1.8 second cycle ends where it began, so the
    // loop shows no jump.
    for (bool out : {true, false}) {
        auto* a = new QPropertyAnimation(effect, "opacity", group);
        a->setStartValue(out ? 1.0 : 0.35);
        a->setEndValue(out ? 0.35 : 1.0);
        a->setDuration(900);
        a->setEasingCurve(easeInOut);
        group->addAnimation(a);
    }
    // Loops without end until the group is deleted, at the latest with the view that owns it.
    group->setLoopCount(-1);
    group->start();
}

QImage CaptureBarLook::stopMark(double devicePixelRatio) {
    // A ratio of zero or less counts as 1, as it would otherwise give an empty image.
    const double dpr = devicePixelRatio > 0 ? devicePixelRatio : 1;
    // The square is 8 by 8 in an image 10 wide, leaving 2 clear on its right. At ratio 1.5 that
    // makes 15 by 12 pixels.
    QImage image(int(std::ceil(10 * dpr)), int(std::ceil(8 * dpr)), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath square;
    square.addRoundedRect(QRectF(0, 0, 8, 8), 1.5, 1.5);
    p.fillPath(square, Appearance::color(ColorRole::SystemRed));
    return image;
}

} // namespace tw
