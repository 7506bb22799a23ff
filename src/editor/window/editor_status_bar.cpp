/*
 * Keeps a line of text at the left and three text buttons at the right in step with what the owner
 * sets. What stands at the left is chosen by standing(): a notice before an activity, an activity
 * before the hint. While the flash timer runs, new hints and activities are only stored, and
 * flashEnded() brings up whatever stands by then. A change of a button's text ends in layoutBar(),
 * as a resize does, since widths follow the titles. Clicks leave through the owner's callbacks,
 * which may be left unset.
 */
#include "editor/window/editor_status_bar.h"

#include "platform/appearance.h"
#include "platform/appearance_widgets.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <algorithm>

namespace tw {

namespace {

// Sized in pixels, not points, so the text keeps fitting the fixed row heights of layoutBar().
QFont barFont(QFont::Weight weight) {
    QFont f;
    f.setPixelSize(11);
    f.setWeight(weight);
    return f;
}

// The quiet ink of secondary texts.
QColor quietInk(const QWidget* w) { return Appearance::ink(0.65, Appearance::effectiveLook(w)); }

} // namespace

StatusTextButton::StatusTextButton(QWidget* parent) : QAbstractButton(parent) {
    setFocusPolicy(Qt::NoFocus);
    setFont(barFont(QFont::Medium));
    setCursor(Qt::PointingHandCursor);
}

// The text is drawn centred, so the 4 leaves 2 on either side; layoutBar() hides a button whose
// width is 0.
int StatusTextButton::fittingWidth() const {
    return text().isEmpty() ? 0 : fontMetrics().horizontalAdvance(text()) + 4;
}

QSize StatusTextButton::sizeHint() const { return QSize(fittingWidth(), 18); }

void StatusTextButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QColor ink = quietInk(this);
    if (isDown()) ink.setAlphaF(ink.alphaF() * 0.6f);
    p.setPen(ink);
    p.setFont(font());
    p.drawText(rect(), Qt::AlignCenter, text());
}

EditorStatusBar::EditorStatusBar(QWidget* parent)
    : QWidget(parent),
      hintLabel_(new QLabel(this)),
      colorDot_(new QWidget(this)),
      colorButton_(new StatusTextButton(this)),
      sizeButton_(new StatusTextButton(this)),
      zoomButton_(new StatusTextButton(this)),
      flashTimer_(new QTimer(this)) {
    hintLabel_->setFont(barFont(QFont::Normal));
    hintLabel_->setTextFormat(Qt::PlainText);
    hintLabel_->setObjectName(QStringLiteral("hint"));
    colorDot_->hide();
    colorDot_->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    colorDot_->setObjectName(QStringLiteral("colorDot"));
    colorButton_->setObjectName(QStringLiteral("colorButton"));
    sizeButton_->setObjectName(QStringLiteral("sizeButton"));
    zoomButton_->setObjectName(QStringLiteral("zoomButton"));
    colorButton_->setToolTip(QStringLiteral("Change the Color Format"));
    sizeButton_->setToolTip(QStringLiteral("Resize the Output"));
    zoomButton_->setToolTip(QStringLiteral("Click to Fit, Alt-Click for Actual Size"));
    connect(colorButton_, &QAbstractButton::clicked, this, [this] {
        if (onColor) onColor();
    });
    connect(sizeButton_, &QAbstractButton::clicked, this, [this] {
        if (onSize) onSize(sizeButton_);
    });
    connect(zoomButton_, &QAbstractButton::clicked, this,
            [this] { zoomTapped(QGuiApplication::keyboardModifiers()); });
    // A repeating timer would stay active after the first flash, and setHint() and setActivity()
    // would go on holding their texts back.
    flashTimer_->setSingleShot(true);
    connect(flashTimer_, &QTimer::timeout, this, &EditorStatusBar::flashEnded);
    // The label's ink and the dot's rim follow the look.
    paintsWithAppearance(this, [this](QWidget*) {
        QPalette pal = hintLabel_->palette();
        pal.setColor(QPalette::WindowText, quietInk(this));
        hintLabel_->setPalette(pal);
        update();
    });
    layoutBar();
}

// A notice or activity that is set but empty still counts, and leaves the place blank.
QString EditorStatusBar::standing() const { return notice_.value_or(activity_.value_or(hint_)); }

QString EditorStatusBar::shown() const { return hintLabel_->text(); }

void EditorStatusBar::setHint(const QString& hint) {
    hint_ = hint;
    if (!flashTimer_->isActive()) hintLabel_->setText(standing());
}

void EditorStatusBar::setActivity(const std::optional<QString>& message) {
    activity_ = message;
    if (!flashTimer_->isActive()) hintLabel_->setText(standing());
}

void EditorStatusBar::notice(const QString& message) {
    notice_ = message;
    // It is the news: a flash showing gives way to it.
    flashTimer_->stop();
    // With the timer left running, a clearNotice() soon after would not touch the label, and the
    // old notice would stay until the timeout.
    hintLabel_->setText(standing());
}

void EditorStatusBar::clearNotice() {
    if (!notice_) return;
    notice_.reset();
    if (!flashTimer_->isActive()) hintLabel_->setText(standing());
}

// Without a text the button's width becomes 0, which hides it. The bar paints the dot itself,
// hence the update().
void EditorStatusBar::setColorText(const std::optional<QString>& text) {
    colorText_ = text;
    colorButton_->setText(text.value_or(QString()));
    colorDot_->setVisible(text.has_value());
    layoutBar();
    update();
}

void EditorStatusBar::setColorSwatch(const QColor& colour) {
    colorSwatch_ = colour;
    update();
}

void EditorStatusBar::setSizeText(const QString& text) {
    sizeText_ = text;
    sizeButton_->setText(text);
    layoutBar();
}

void EditorStatusBar::setZoomText(const QString& text) {
    zoomText_ = text;
    zoomButton_->setText(text);
    layoutBar();
}

void EditorStatusBar::flash(const QString& message) {
    hintLabel_->setText(message);
    flashTimer_->start(kFlashMs);  // a newer flash restarts the time
}

void EditorStatusBar::flashEnded() { hintLabel_->setText(standing()); }

// Alt without an onZoomActual callback does nothing; it does not fall back to onZoom.
void EditorStatusBar::zoomTapped(Qt::KeyboardModifiers modifiers) {
    if (modifiers & Qt::AltModifier) {
        if (onZoomActual) onZoomActual();
    } else if (onZoom) {
        onZoom();
    }
}

// Places from the right edge inwards, with a gap of 12 only after a button that shows. At width
// 600 with zoom 40, size 80 and colour 60 wide, they start at 544, 452 and 380; x ends at 368, the
// dot fills 370 to 380, and the hint runs from 16 to 356.
void EditorStatusBar::layoutBar() {
    const int W = width(), H = height();
    int x = W - 16;
    auto place = [&](StatusTextButton* b) {
        const int w = b->fittingWidth();
        x -= w;
        b->setGeometry(x, (H - 18) / 2, w, 18);
        b->setVisible(w > 0);
        return w;
    };
    if (place(zoomButton_) > 0) x -= 12;
    if (place(sizeButton_) > 0) x -= 12;
    if (place(colorButton_) > 0) x -= 12;
    colorDot_->setGeometry(x + 2, (H - 10) / 2, 10, 10);
    hintLabel_->setGeometry(16, (H - 16) / 2, std::max(x - 28, 0), 16);
}

void EditorStatusBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutBar();
}

void EditorStatusBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const Look look = Appearance::effectiveLook(this);
    p.fillRect(QRectF(0, 0, width(), 1), Appearance::color(ColorRole::Separator, look));
    // The dot's widget only holds the place and the hidden flag. The inset of half a pixel keeps
    // the rim, 1 wide, inside its 10 x 10 square.
    if (!colorDot_->isHidden()) {
        // The dot: the colour under the pointer in a faint rim.
        const QRectF dot = QRectF(colorDot_->geometry()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setRenderHint(QPainter::Antialiasing);
        QColor rim = Appearance::color(ColorRole::Label, look);
        rim.setAlphaF(0.35f);
        p.setPen(QPen(rim, 1));
        p.setBrush(colorSwatch_);
        p.drawEllipse(dot);
    }
}

} // namespace tw
