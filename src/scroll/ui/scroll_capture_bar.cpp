/*
 * Puts an outline and a control bar beside a screen area and turns clicks and keys into onDone and
 * onCancel. show() builds both panels and takes the keys, update() writes the status and marks
 * that a frame has come, and dismiss() takes it all down again. doneAction() and cancelAction()
 * run their callback at once when the session can take it; otherwise defer() parks the action in
 * pending_, and a timer calls runPending() until it can run. framed_ decides whether Done may
 * finish, and clearPending() goes before each callback so that no action runs twice.
 */
#include "scroll/ui/scroll_capture_bar.h"

#include "platform/widget_png.h"

#include "capture/capture_bar_look.h"
#include "cards/banner_views.h"
#include "platform/appearance.h"
#include "platform/panels.h"
#include "platform/screens.h"
#include "system/log.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QWindow>
#include <cmath>
#include <memory>

namespace tw {

namespace {

// Converts from the y-up global space to the coordinates Qt places windows in. Origin and size are
// rounded separately, halves away from zero: a width of 350.5 becomes 351.
QRect listRect(const Rect& global) {
    const Rect r = screens::globalToList(global, screens::mainHeight());
    return QRect(int(std::lround(r.minX())), int(std::lround(r.minY())), int(std::lround(r.width())),
                 int(std::lround(r.height())));
}

// The accent ring drawn inside the outline panel's edge.
class OutlineView : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor accent = Appearance::color(ColorRole::ControlAccent, Appearance::effectiveLook(this));
        // The pen is centred on its path, so the path moves in by half the width, 1 point, to keep
        // the whole 2-point stroke inside the widget.
        const double half = ScrollCaptureBar::kBorderWidth / 2;
        p.setPen(QPen(accent, ScrollCaptureBar::kBorderWidth));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(half, half, -half, -half), ScrollCaptureBar::kCornerRadius,
                          ScrollCaptureBar::kCornerRadius);
    }
};

// A one-line label that cuts its text at the tail to fit.
class StatusLabel : public QLabel {
public:
    using QLabel::QLabel;

protected:
    // The cut is made afresh at each paint from the current width; text() keeps the full string.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setPen(palette().color(QPalette::WindowText));
        p.setFont(font());
        const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, width());
        p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, shown);
    }
    // A minimum width of zero lets the layout squeeze the label below its text width, so a long
    // status is cut instead of pushing against the buttons.
    QSize minimumSizeHint() const override { return QSize(0, QLabel::minimumSizeHint().height()); }
};

// The ring the outline panel is cut to: its edge, kBorderWidth wide.
QRegion ring(const QSize& size) {
    // The region works in whole units, so the width is rounded up. A 906 x 626 outline gets a 902
    // x 622 hole, and as the outline lies 3 outside the area, the ring stays 1 clear of it.
    const int w = int(std::ceil(ScrollCaptureBar::kBorderWidth));
    const QRegion outer = FloatingPanel::roundedRegion(size, ScrollCaptureBar::kCornerRadius);
    const QRect inner = QRect(QPoint(0, 0), size).adjusted(w, w, -w, -w);
    // At 4 units or less across there is no room for a hole, and the whole rounded shape is kept.
    return inner.isEmpty() ? outer : outer.subtracted(QRegion(inner));
}

// The colour is looked up for the label's present look and stored in its palette, so it stays as
// it is until the next call; update() makes one each time.
void setLabelColour(QLabel* label, bool lost) {
    QPalette p = label->palette();
    const Look look = Appearance::effectiveLook(label);
    p.setColor(QPalette::WindowText, Appearance::color(lost ? ColorRole::SystemRed : ColorRole::Label, look));
    label->setPalette(p);
    label->update();
}

} // namespace

ScrollCaptureBar::ScrollCaptureBar(KeyRoute keys, QObject* parent) : QObject(parent), keys_(std::move(keys)) {
    // A deferred Done or Cancel looks every few milliseconds whether the
    // session can take it now.
    pendingTimer_ = new QTimer(this);
    // Only the interval is set here; defer() starts the timer and clearPending() stops it.
    pendingTimer_->setInterval(20);
    connect(pendingTimer_, &QTimer::timeout, this, [this] { runPending(); });
}

// The panels are created without a parent, so nothing else here would take them down with this
// object.
ScrollCaptureBar::~ScrollCaptureBar() { dismiss(); }

FloatingPanel* ScrollCaptureBar::framePanel() const { return framePanel_; }
FloatingPanel* ScrollCaptureBar::barPanel() const { return barPanel_; }
QLabel* ScrollCaptureBar::statusLabel() const { return statusLabel_; }

// Y grows upwards, so minY is the bottom edge. With the visible frame starting at 0, an area
// bottom at 100 puts the bar at 100 - 3 - 8 - 40 = 49, below the outline. A bottom at 50 gives -1,
// under the margin of 8, so the bar goes above; if it does not fit there either, it goes inside
// the area.
Rect ScrollCaptureBar::barFrame(const Rect& area, const Rect& visible) {
    double y = area.minY() - kOutlineOutset - kGap - kBarHeight;
    if (y < visible.minY() + kMargin) {
        y = area.maxY() + kOutlineOutset + kGap;
        if (y + kBarHeight > visible.maxY() - kMargin) y = std::max(area.minY(), visible.minY()) + kMargin;
    }
    double x = area.midX() - kBarWidth / 2;
    x = std::max(x, visible.minX() + kMargin);
    // Applied last, so the right margin wins when the frame is narrower than the 366 points the
    // bar and both margins need.
    x = std::min(x, visible.maxX() - kBarWidth - kMargin);
    return Rect(x, y, kBarWidth, kBarHeight);
}

// A lost page outranks the height. Scales below 1 count as 1, which also rules out dividing by
// zero. 2468 pixels at scale 2 give 1234 points, shown with the locale's grouping.
QString ScrollCaptureBar::statusText(int pixelHeight, double scale, bool lost, const QLocale& locale) {
    if (lost) return QStringLiteral("Lost the page. Scroll back up");
    if (pixelHeight < 1) return QStringLiteral("Scroll the area");
    const long points = std::lround(double(pixelHeight) / std::max(scale, 1.0));
    QString digits = locale.toString(qlonglong(points));
    if (digits.isEmpty()) digits = QString::number(points);
    return digits + QStringLiteral(" pt captured");
}

// Also points statusLabel_ at the new label, which is how update() reaches it. The caller takes
// the returned widget: show() gives it to the panel, renderForPreview() holds it itself.
QWidget* ScrollCaptureBar::buildBar(const QSize& size) {
    CaptureBarContainer* container = CaptureBarLook::container(size);
    auto* label = new StatusLabel(QStringLiteral("Scroll the area"));
    label->setFont(systemFont(12, QFont::Medium));
    setLabelColour(label, false);
    statusLabel_ = label;
    // dismiss() deletes the panels later, so the buttons can outlive this object; the guarded
    // pointer turns their handlers into no-ops then.
    QPointer<ScrollCaptureBar> self(this);
    auto* cancel = CaptureBarLook::button(QStringLiteral("Cancel"), [self] {
        if (self) self->cancelAction();
    });
    cancel->setToolTip(QStringLiteral("Discard this scroll capture (Esc)"));
    auto* done = new CaptureBarPrimaryButton(QStringLiteral("Done"), [self] {
        if (self) self->doneAction();
    });
    done->applyLook();
    done->setToolTip(QStringLiteral("Finish and copy the long image"));
    done->setObjectName(QStringLiteral("scroll-bar-done"));
    cancel->setObjectName(QStringLiteral("scroll-bar-cancel"));
    CaptureBarLook::layOut({label, cancel, done}, label, container, 8);
    return container;
}

// The old panels go first, along with any action still held for them, and framed_ is reset so that
// a Done for the new area waits for a frame of its own.
void ScrollCaptureBar::show(const Rect& area, const Rect& visibleFrame) {
    dismiss();
    framed_ = false;

    // The outline: grown by its outset, cut to a ring, clicks and wheel
    // going through to the page below.
    const double o = kOutlineOutset;
    const QRect outline = listRect(Rect(area.minX() - o, area.minY() - o, area.width() + 2 * o, area.height() + 2 * o));
    auto* frame = new FloatingPanel(PanelStyle{PanelKind::Utility, false, 0});
    frame->setObjectName(QStringLiteral("scroll-capture-outline"));
    frame->setAttribute(Qt::WA_TransparentForMouseEvents);
    // A widget has no window handle until its native window exists, hence the check.
    if (QWindow* w = frame->windowHandle()) w->setFlag(Qt::WindowTransparentForInput, true);
    frame->setGeometry(outline);
    frame->setContentView(new OutlineView());
    frame->setMask(ring(outline.size()));
    frame->orderFront();
    framePanel_ = frame;

    auto* bar = new FloatingPanel(PanelStyle{PanelKind::Utility, true, CaptureBarContainer::kCornerRadius});
    bar->setObjectName(QStringLiteral("scroll-capture-bar"));
    const QRect barRect = listRect(barFrame(area, visibleFrame));
    bar->setGeometry(barRect);
    bar->setContentView(buildBar(barRect.size()));
    bar->installEventFilter(this);
    bar->orderFront();
    barPanel_ = bar;

    // The route is optional. Without it, Return still works through eventFilter() when the bar
    // itself gets the key press.
    if (keys_) {
        QPointer<ScrollCaptureBar> self(this);
        heldKeys_ = keys_([self] {
            // With no bar up, doneAction() would skip deferring and call onDone directly, so a key
            // that arrives after dismissal is dropped here.
            if (self && self->barPanel_) self->doneAction();
        }, [self] {
            if (self && self->barPanel_) self->cancelAction();
        });
    }
}

std::vector<uint32_t> ScrollCaptureBar::windowIDs() const {
    std::vector<uint32_t> ids;
    for (const FloatingPanel* p : {framePanel_.data(), barPanel_.data()}) {
        if (!p) continue;
        const WId id = p->winId();
        // WId can be wider than the 32 bits returned, so zero and values that would be truncated
        // are left out.
        if (id >= 1 && id <= 4294967295u) ids.push_back(uint32_t(id));
    }
    return ids;
}

// Each call counts as a frame, even with lost set or a height of 0. A waiting Done runs onDone
// from inside this call, so the caller must expect the bar to be dismissed before it returns.
void ScrollCaptureBar::update(int pixelHeight, double scale, bool lost) {
    if (!statusLabel_) return;
    statusLabel_->setText(statusText(pixelHeight, scale, lost));
    setLabelColour(statusLabel_, lost);
    framed_ = true;
    // A Done that waited for this first frame finishes with it now.
    if (pending_ == Pending::done) runPending();
}

// Does nothing when no panel is up, so repeated calls are harmless. The call may come from a click
// inside the bar, so the panels are hidden at once but deleted only when the event loop gets to
// them.
void ScrollCaptureBar::dismiss() {
    if (!framePanel_ && !barPanel_) return;
    clearPending();
    heldKeys_.reset();
    for (FloatingPanel* p : {framePanel_.data(), barPanel_.data()}) {
        if (!p) continue;
        p->orderOut();
        p->deleteLater();
    }
    framePanel_ = nullptr;
    barPanel_ = nullptr;
    statusLabel_ = nullptr;
}

void ScrollCaptureBar::doneAction() {
    // Nothing read yet: finishing now would give no picture at all.
    if (barPanel_ && (!framed_ || !onDone)) return defer(Pending::done);
    // Drops an action still held, so the timer does not run it again after the callback.
    clearPending();
    if (onDone) onDone();
}

// Unlike Done, Cancel needs no frame; it waits only until onCancel is set.
void ScrollCaptureBar::cancelAction() {
    if (barPanel_ && !onCancel) return defer(Pending::cancel);
    clearPending();
    if (onCancel) onCancel();
}

void ScrollCaptureBar::defer(Pending action) {
    // Discarding wins over finishing, whichever came first.
    if (pending_ == Pending::cancel) return;
    // Only the first held action is logged; pressing Done again, or Cancel after Done, adds no
    // line.
    if (pending_ == Pending::none)
        twLog.info("scroll bar: %{public}s before the session could take it; held",
                   action == Pending::done ? "Done" : "Cancel");
    pending_ = action;
    if (!pendingTimer_->isActive()) pendingTimer_->start();
}

void ScrollCaptureBar::clearPending() {
    pending_ = Pending::none;
    pendingTimer_->stop();
    // Makes the next deferred Done start its wait from zero.
    waitingForFrame_.invalidate();
}

// Called by the timer every 20 ms, and by update() when a Done is waiting for its frame.
void ScrollCaptureBar::runPending() {
    // Each path clears the pending action before running it: the callback
    // may end the session and dismiss the bar, or even delete it later.
    if (pending_ == Pending::cancel) {
        if (!onCancel) return;  // the session is not wired to the bar yet
        clearPending();
        onCancel();
    } else if (pending_ == Pending::done) {
        if (!onDone) return;
        if (framed_) {
            clearPending();
            onDone();
            return;
        }
        // Wired, but nothing read yet: the first frame is usually a moment
        // away; when none comes, there is nothing to finish with.
        if (!waitingForFrame_.isValid()) waitingForFrame_.start();
        // The clock starts at the first look that finds onDone set, not at the key press. If the
        // session is wired 500 ms after Done, the wait ends about 2500 ms after it.
        if (waitingForFrame_.elapsed() < kFirstFrameWaitMs) return;
        twLog.error("scroll bar: no frame came within %{public}d ms of Done; no picture", kFirstFrameWaitMs);
        clearPending();
        // With neither callback set the action is simply dropped and the bar stays up.
        if (onNoFrame)
            onNoFrame();
        else if (onCancel)
            onCancel();
    } else {
        pendingTimer_->stop();
    }
}

// Takes both the main Return key and the keypad's Enter; returning true keeps the press from the
// bar's own handling.
bool ScrollCaptureBar::eventFilter(QObject* watched, QEvent* event) {
    // Return on the bar is Done, as its key equivalent.
    if (watched == barPanel_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            doneAction();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace tw

namespace tw {

// No panel is made, so nothing is deferred and no keys are taken. The content is declared after
// the bar and so is destroyed before it. The 390 x 80 ground leaves 20 points around the 350 x 40
// bar.
std::optional<QByteArray> ScrollCaptureBar::renderForPreview(int pixelHeight) {
    ScrollCaptureBar bar;
    std::unique_ptr<QWidget> content(bar.buildBar(QSize(int(kBarWidth), int(kBarHeight))));
    bar.update(pixelHeight, 2, false);
    return widgetpng::hostedPNG(content.get(), QSize(390, 80), QPoint(20, 20), QColor::fromRgbF(0.85f, 0.85f, 0.85f));
}

} // namespace tw
