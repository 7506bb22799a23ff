/*
 * Shows a shrinking number on a floating panel and then hands control to a callback. Constructing
 * a run builds the panel and starts a repeating timer; each tick lowers the count until the
 * closing step hides the panel and schedules the callback on a one-shot timer. The object belongs
 * to itself and ends through deleteLater(), either after that delay or on cancellation. Both
 * endings empty the stored callback, so it cannot run twice.
 */
#include "app/countdown.h"

#include "platform/panels.h"

#include <QCursor>
#include <QFont>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <cmath>

namespace tw {

namespace {

// The square's ground: dark whatever the desktop's look, like a heads-up
// display, so the white number reads over any picture.
class CountdownView : public QWidget {
public:
    explicit CountdownView(bool translucent) : translucent_(translucent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), Countdown::kCornerRadius, Countdown::kCornerRadius);
        // Alpha 224 of 255 lets a little of the desktop through; a panel that is not translucent
        // gets a solid fill.
        p.fillPath(shape, QColor(28, 28, 30, translucent_ ? 224 : 255));
    }

private:
    bool translucent_;
};

} // namespace

// The returned QPointer turns null once the run has deleted itself, so a caller can keep it
// without owning the run.
QPointer<Countdown> Countdown::run(int seconds, std::function<void()> then) {
    return QPointer<Countdown>(new Countdown(seconds, std::move(then)));
}

Countdown::Countdown(int seconds, std::function<void()> then) : left_(seconds), then_(std::move(then)) {
    PanelStyle style;
    style.kind = PanelKind::Notification;
    style.takesFocus = false;
    style.cornerRadius = kCornerRadius;
    panel_ = new FloatingPanel(style);
    panel_->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Clicks go through to whatever lies under the square.
    if (QWindow* w = panel_->windowHandle()) w->setFlag(Qt::WindowTransparentForInput, true);
    panel_->setAccessibleName(QStringLiteral("Countdown"));

    auto* view = new CountdownView(panel_->isTranslucent());
    label_ = new QLabel(view);
    QFont font = label_->font();
    font.setPixelSize(56);
    font.setWeight(QFont::DemiBold);
    font.setStyleHint(QFont::SansSerif);
    label_->setFont(font);
    label_->setAlignment(Qt::AlignCenter);
    QPalette pal = label_->palette();
    pal.setColor(QPalette::WindowText, Qt::white);
    label_->setPalette(pal);
    label_->setGeometry(0, kSide - 25 - 70, kSide, 70);  // 25 pt up from the bottom edge, 70 tall
    label_->setText(QString::number(left_));
    panel_->setContentView(view);
    panel_->setGeometry(frameUnderPointer());
    panel_->orderFront();

    timer_ = new QTimer(this);
    // Qt's default coarse timer may be off by about 5%, some 50 ms on each one-second tick.
    timer_->setTimerType(Qt::PreciseTimer);
    timer_->setInterval(kTickMs);
    connect(timer_, &QTimer::timeout, this, &Countdown::tick);
    timer_->start();
}

Countdown::~Countdown() {
    delete panel_.data();
}

// Halves are rounded before the half side is taken off: a 1920 x 1080 screen at the origin gives x
// = 960 - 60 = 900 and y = 540 - 60 = 480. With no screen at all, the square is centred on the
// origin.
QRect Countdown::frameUnderPointer() {
    const QPoint pointer = QCursor::pos();
    QScreen* screen = QGuiApplication::screenAt(pointer);
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return QRect(-kSide / 2, -kSide / 2, kSide, kSide);
    const QRect s = screen->geometry();
    const int x = s.x() + int(std::lround(s.width() / 2.0)) - kSide / 2;
    const int y = s.y() + int(std::lround(s.height() / 2.0)) - kSide / 2;
    return QRect(x, y, kSide, kSide);
}

QString Countdown::text() const { return label_->text(); }

QRect Countdown::frame() const { return panel_ ? panel_->geometry() : QRect(); }

FloatingPanel* Countdown::panel() const { return panel_.data(); }

bool Countdown::isShown() const { return panel_ && panel_->isVisible(); }

// Starting from 3, the ticks show 2, then 1, and the third one ends the count, so 0 is never drawn
// here. A start of 1 or less ends on the first tick.
void Countdown::tick() {
    --left_;
    if (left_ < 1) {
        finish();
        return;
    }
    label_->setText(QString::number(left_));
}

void Countdown::finish() {
    timer_->stop();
    if (panel_) panel_->orderOut();
    // Having this object as context drops the call if the run is destroyed during the delay.
    QTimer::singleShot(kAfterMs, this, [this] {
        // Moved to a local so that the callback outlives the member and may itself call cancel()
        // without destroying the function being run.
        std::function<void()> then = std::move(then_);
        then_ = nullptr;
        deleteLater();
        if (then) then();
    });
}

void Countdown::cancel() {
    timer_->stop();
    // Cleared because the delayed call from finish() may already be pending; it then finds nothing
    // to run.
    then_ = nullptr;
    delete panel_.data();  // off the screen now, even with no event loop left to run
    deleteLater();
}

} // namespace tw
