/*
 * Puts a dashed outline and a small control bar on screen for a take, then turns the first press
 * of Stop or Cancel into one callback. show() clears the previous run through dismiss(), builds
 * both panels and starts a timer that feeds updateElapsed(). Both buttons go through press(),
 * which shares one flag, actionTaken_, with dismiss(), so whichever comes first shuts out later
 * presses until the next show(). Panels, label, buttons and timer are held in QPointers, since Qt
 * may delete them on its own schedule.
 */
#include "recording/ui/recording_control_bar.h"

#include "platform/widget_png.h"

#include "capture/capture_bar_look.h"
#include "cards/global_space.h"
#include "platform/appearance.h"
#include "platform/appearance_widgets.h"
#include "platform/panels.h"

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QRegion>
#include <QTimer>
#include <QWindow>

#include <chrono>
#include <cmath>
#include <memory>

namespace tw {

namespace {

// A steady clock, so a change of the system's time cannot make the recording time jump. Its zero
// point is arbitrary: only differences between two readings mean anything.
double uptimeSeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// The red dot before the clock.
class RecordingDot : public QWidget {
public:
    RecordingDot() {
        setFixedSize(8, 8);
        setAccessibleName(QStringLiteral("Recording"));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Appearance::color(ColorRole::SystemRed));
        p.drawEllipse(QRectF(0, 0, 8, 8));
    }
};

// The dashed red line 1 point inside the outline's panel, 1 point wide:
// 4 points drawn and 3 left out, from the top left corner clockwise all
// the way round. The dashes are whole points, so the panel's shape can be
// exactly the dashes.
class RecordingOutlineView : public QWidget {
public:
    RecordingOutlineView() {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_TranslucentBackground);
    }

    // Where the dashes are, in the view's points.
    static QRegion dashes(const QSize& size) {
        // The line sits on x = 1 and x = width - 2, y = 1 and y = height - 2. A panel under 3
        // points either way has no room for it and gets an empty region.
        const int right = size.width() - 2, bottom = size.height() - 2;
        if (right < 1 || bottom < 1) return {};
        // The line's points in order, one straight run per side.
        struct Side {
            QPoint from, step;
            int count;
        };
        // Corners belong to one side only, so the dash count does not stumble there. For 10 by 10,
        // right and bottom are 8 and the sides have 8, 7, 7 and 6 points: 28 in all, four full
        // periods of 7.
        const Side sides[] = {{{1, 1}, {1, 0}, right},
                              {{right, 2}, {0, 1}, std::max(0, bottom - 1)},
                              {{right - 1, bottom}, {-1, 0}, std::max(0, right - 1)},
                              {{1, bottom - 1}, {0, -1}, std::max(0, bottom - 2)}};
        QRegion region;
        // Runs on across the sides, so a dash can turn a corner. In the 10 by 10 case point 7 is
        // the top right corner and starts a dash that goes on down the right side for three more
        // points.
        int i = 0;
        for (const Side& side : sides) {
            QRect run;
            for (int k = 0; k < side.count; ++k, ++i) {
                const QPoint p = side.from + side.step * k;
                if (i % 7 >= 4) {
                    if (!run.isNull()) region += run;
                    run = QRect();
                    continue;
                }
                run = run.isNull() ? QRect(p, QSize(1, 1)) : run.united(QRect(p, QSize(1, 1)));
            }
            // A run must end with its side: united() gives the bounding rectangle, which across a
            // corner would fill a block instead of an L.
            if (!run.isNull()) region += run;
        }
        return region;
    }

protected:
    // Paints the same dashes that show() cuts the panel to. The mask is set once there, so
    // resizing the panel later would need a new mask as well.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const QColor red = Appearance::color(ColorRole::SystemRed);
        for (const QRect& r : dashes(size())) p.fillRect(r, red);
    }
};

// Common set-up of both panels: a frameless tool window above the others,
// on every desktop, never taking the focus.
FloatingPanel* makePanel(double cornerRadius) {
    PanelStyle style;
    style.kind = PanelKind::Utility;
    style.takesFocus = false;
    style.cornerRadius = cornerRadius;
    // Made without a parent; show() keeps it in a QPointer and dropPanel() deletes it.
    return new FloatingPanel(style);
}

void dropPanel(QPointer<QWidget>& panel) {
    if (!panel) return;
    panel->hide();
    // A button of the panel may be what is calling.
    panel->deleteLater();
    panel = nullptr;
}

} // namespace

RecordingControlBar::RecordingControlBar(std::function<double()> elapsed, QObject* parent)
    : QObject(parent), elapsedProvider_(std::move(elapsed)) {}

RecordingControlBar::~RecordingControlBar() { dismiss(); }

void RecordingControlBar::show(const Rect& area, const Rect& visibleFrame) {
    dismiss();
    // Has to follow dismiss(), which sets the flag; the other way round both buttons would be
    // dead.
    actionTaken_ = false;
    shownAt_ = uptimeSeconds();

    // The outline: lets every click through and shows only its dashes.
    const Rect outline = area.insetBy(-kOutlineInset, -kOutlineInset);
    FloatingPanel* o = makePanel(0);
    outlinePanel_ = o;
    // No input at all: an empty input shape on X11. A window manager that
    // frames the panel may still take a click on the dashes themselves.
    o->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Set before the panel is first shown, because Qt hides a visible widget when its window flags
    // change.
    o->setWindowFlag(Qt::WindowTransparentForInput, true);
    o->setGeometry(GlobalSpace::toQt(outline));
    o->setContentView(new RecordingOutlineView);
    // Taken from the panel's size after setGeometry(), so the shape matches what the view paints.
    o->setMask(RecordingOutlineView::dashes(o->size()));
    o->orderFront();

    const Rect frame = barFrame(area, visibleFrame, Size(barSize().width(), barSize().height()));
    FloatingPanel* b = makePanel(CaptureBarContainer::kCornerRadius);
    barPanel_ = b;
    b->setGeometry(GlobalSpace::toQt(frame));
    // Built for the size the panel really has, which is below barSize() when the visible frame is
    // smaller than the bar.
    b->setContentView(buildBar(b->size()));
    b->orderFront();

    // Fills in the time at once; the timer's first tick comes only after kClockMs.
    updateElapsed();
    auto* timer = new QTimer(this);
    timer->setInterval(kClockMs);
    connect(timer, &QTimer::timeout, this, &RecordingControlBar::updateElapsed);
    timer->start();
    timer_ = timer;
}

std::vector<uint32_t> RecordingControlBar::windowIDs() const {
    std::vector<uint32_t> out;
    for (QWidget* panel : {barPanel_.data(), outlinePanel_.data()}) {
        if (!panel) continue;
        // winId() creates the native window if there is none yet. The range check keeps the cast
        // to 32 bits from cutting a number short.
        const WId id = panel->winId();
        if (id > 0 && id <= 0xFFFFFFFFu) out.push_back(uint32_t(id));
    }
    return out;
}

FloatingPanel* RecordingControlBar::barPanel() const { return static_cast<FloatingPanel*>(barPanel_.data()); }
FloatingPanel* RecordingControlBar::outlinePanel() const { return static_cast<FloatingPanel*>(outlinePanel_.data()); }
QLabel* RecordingControlBar::timeLabel() const { return static_cast<QLabel*>(timeLabel_.data()); }

QList<QPushButton*> RecordingControlBar::buttons() const {
    QList<QPushButton*> out;
    for (const QPointer<QPushButton>& b : buttons_)
        if (b) out << b.data();
    return out;
}

void RecordingControlBar::stopClock() {
    if (timer_) {
        timer_->stop();
        timer_->deleteLater();
    }
    // Cleared at once, so a second call, such as dismiss() after press(), finds nothing to do.
    timer_ = nullptr;
}

void RecordingControlBar::dismiss() {
    stopClock();
    dropPanel(barPanel_);
    dropPanel(outlinePanel_);
    timeLabel_ = nullptr;
    buttons_.clear();
    actionTaken_ = true;
}

// Also points timeLabel_ and buttons_ at the new content, so calling it on a bar that is on screen
// would take the clock and the button handling away from the visible one.
QWidget* RecordingControlBar::buildBar(const QSize& size) {
    CaptureBarContainer* container = CaptureBarLook::container(size);

    auto* dot = new RecordingDot;
    CaptureBarLook::breathe(dot);

    auto* clock = new QLabel(QStringLiteral("0:00"));
    QFont font = QApplication::font();
    font.setPixelSize(12);
    font.setWeight(QFont::Medium);
    clock->setFont(font);
    clock->setAccessibleName(QStringLiteral("Recording time"));
    timeLabel_ = clock;

    // The content can outlive the bar object, as dropPanel() only schedules the panel's deletion;
    // a click then finds self null.
    QPointer<RecordingControlBar> self(this);
    auto* stop = new CaptureBarPrimaryButton(QStringLiteral("Stop"), [self] {
        if (self) self->stopAction();
    });
    const double dpr = qApp ? qApp->devicePixelRatio() : 1.0;
    stop->setIcon(QIcon(QPixmap::fromImage(CaptureBarLook::stopMark(dpr))));
    stop->setIconSize(QSize(10, 8));
    stop->setToolTip(QStringLiteral("Finish and save the recording"));
    stop->isMain = true;
    stop->applyLook();

    CaptureBarPrimaryButton* cancel = CaptureBarLook::button(QStringLiteral("Cancel"), [self] {
        if (self) self->cancelAction();
    });
    cancel->setToolTip(QStringLiteral("Discard the recording"));

    buttons_ = {stop, cancel};
    CaptureBarLook::layOut({dot, clock, stop, cancel}, clock, container, 8);
    return container;
}

Rect RecordingControlBar::barFrame(const Rect& area, const Rect& visible, const Size& size) {
    if (visible.width() <= 0 || visible.height() <= 0 || size.width <= 0 || size.height <= 0) return Rect(0, 0, 0, 0);
    const double width = std::min(size.width, visible.width());
    const double height = std::min(size.height, visible.height());
    // The 8 point margin is dropped when the frame cannot hold it on both sides, which keeps lowX
    // <= highX and lowY <= highY for the clamping below.
    const double side = visible.width() >= width + 16 ? 8 : 0;
    const double vertical = visible.height() >= height + 16 ? 8 : 0;
    const double lowX = visible.minX() + side, highX = visible.maxX() - side - width;
    const double lowY = visible.minY() + vertical, highY = visible.maxY() - vertical - height;

    const double x = std::min(std::max(area.midX() - width / 2, lowX), highX);
    const auto fits = [&](double y) { return y >= lowY && y <= highY; };
    // With a visible frame from 0 to 1080 and a height of 40, y may be 8 to 1032. An area from 100
    // up gives 49, under it. One from 50 to 600 gives -1, then 611 over it. One filling the frame
    // fails both and ends at 8, inside.
    double y = area.minY() - 11 - height;  // under the area, 8 points clear of the outline
    if (!fits(y)) {
        y = area.maxY() + 11;  // over it
        if (!fits(y)) y = std::min(std::max(area.minY() + 8, lowY), highY);  // inside, near its bottom
    }
    return Rect(x, y, width, height);
}

QString RecordingControlBar::elapsedText(double seconds) {
    constexpr double kMax = 4611686018427387904.0;  // 2^62
    // NaN and infinity become 0 and larger values are capped, because converting a double outside
    // the range of int64_t is undefined. 125.9 is cut to 125 and gives "2:05".
    if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
    if (seconds > kMax) seconds = kMax;
    const auto s = static_cast<int64_t>(seconds);
    return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

void RecordingControlBar::updateElapsed() {
    double seconds = 0;
    if (elapsedProvider_) {
        seconds = elapsedProvider_();
    } else {
        seconds = uptimeSeconds() - shownAt_;
        if (seconds < 0) seconds = 0;
    }
    if (QLabel* label = timeLabel()) label->setText(elapsedText(seconds));
}

void RecordingControlBar::press(const std::function<void()>& callback) {
    if (actionTaken_) return;
    // Set before the callback runs, which may come back into this object through dismiss() or
    // another press.
    actionTaken_ = true;
    stopClock();  // the clock keeps its last text
    for (const QPointer<QPushButton>& b : buttons_)
        if (b) b->setEnabled(false);
    // Comes last, with no member touched afterwards. Without a callback the press still stops the
    // clock and disables both buttons.
    if (callback) callback();
}

void RecordingControlBar::stopAction() { press(onStop); }
void RecordingControlBar::cancelAction() { press(onCancel); }

} // namespace tw

namespace tw {

// Has no parent, so the caller owns it.
QWidget* RecordingControlBar::outlineView() { return new RecordingOutlineView; }

std::optional<QByteArray> RecordingControlBar::renderForPreview() {
    RecordingControlBar bar(nullptr);
    // Declared after the bar, so the content is destroyed first. show() is never called here, so
    // there is no panel or timer.
    std::unique_ptr<QWidget> content(bar.buildBar(barSize()));
    if (QLabel* clock = bar.timeLabel()) clock->setText(elapsedText(0));
    return widgetpng::hostedPNG(content.get(), QSize(340, 80), QPoint(20, 20), QColor::fromRgbF(0.85f, 0.85f, 0.85f));
}

} // namespace tw
