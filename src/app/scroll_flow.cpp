// Scroll Capture: the area chosen on a live selection is watched by a frame
// stream while the user scrolls it by hand; the stitch coordinator reads
// frames (single grabs when the stream gives none), the bar shows progress
// and takes Done, Cancel and Escape, the scroll wheel tells the coordinator
// the user is scrolling, and the long picture is delivered like any grab.
// Return and Escape are the session's from the mouse-up that chooses the
// area: the overlay's keyboard passes to a key hold of our own before it
// lets go, and from that hold to the bar's.
#include "app/app_delegate.h"
#include "app/user_msg.h"
#include "capture/overlay_controller.h"
#include "cards/thumbnail_stack.h"
#include "platform/access.h"
#include "platform/input.h"
#include "scroll/scroll_frame_stream.h"
#include "scroll/scroll_stitch_coordinator.h"
#include "scroll/ui/scroll_capture_bar.h"
#include "system/async.h"
#include "system/log.h"

#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QPointer>
#include <chrono>
#include <memory>
#include <optional>
#include <utility>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotimer.h>

namespace tw {

namespace {

const QString kScrollFailed = QStringLiteral("Scroll capture failed");
const QString kNoPicture = QStringLiteral("No picture came");
constexpr uint32_t kReturnKeyCode = 36;
constexpr uint32_t kEnterKeyCode = 76;  // the keypad's
constexpr uint32_t kEscapeKeyCode = 53;

// Return (either key) finishes and Escape discards, whatever modifiers are
// held: the session gives them no meaning of their own.
std::unique_ptr<InputWatch> holdSessionKeys(std::function<void()> onReturn, std::function<void()> onEscape) {
    return GlobalInput::shared().holdKeys(
        {{kReturnKeyCode, onReturn}, {kEnterKeyCode, onReturn}, {kEscapeKeyCode, std::move(onEscape)}});
}

// One read for the coordinator: the stream's next picture, else one grab
// of the rectangle with the same windows left out. Everything it needs is
// held by value: the read may outlive the session that asked for it.
QCoro::Task<ScrollStitchCoordinator::ReadResult> stitchRead(std::shared_ptr<ScrollFrameStream> stream, Rect rect,
                                                            std::vector<uint32_t> leaveOut) {
    if (stream) {
        QFuture<std::optional<ScrollFrameRead>> reading = stream->nextAsync();
        const std::optional<ScrollFrameRead> frame = co_await reading;
        if (frame) co_return *frame;
    }
    const auto target = ScreenGeometry::target(rect, ScreenGeometry::currentScreens());
    if (!target) co_return tl::unexpected(CaptureError::noDisplay().description());
    CaptureEngine* engine = &CaptureEngine::shared();
    const CaptureTarget t = *target;
    auto grab = [engine, t, leaveOut] { return engine->capture(t, leaveOut); };
    QFuture<CaptureResult> grabbing = runOn(Priority::UserInitiated, std::move(grab));
    const CaptureResult picture = co_await grabbing;
    if (!picture) co_return tl::unexpected(picture.error().description());
    ScrollFrameRead grabbed;
    grabbed.image = *picture;
    grabbed.waitedForChange = false;
    co_return grabbed;
}

} // namespace

// Return and Escape from the mouse-up that ends the area choice until the
// bar holds them. Held from before the overlay lets go of the keyboard, so
// no press in between reaches the window in front; a press the X server had
// already sent to the overlay's window arrives once the overlay is gone,
// and counts too. What was pressed waits for the session; Escape wins over
// Return, as on the bar.
class AppDelegate::StitchKeys final : public QObject {
public:
    enum class Pressed { none, done, cancel };

    StitchKeys() {
        hold_ = holdSessionKeys([this] { note(Pressed::done); }, [this] { note(Pressed::cancel); });
        if (QCoreApplication* app = QCoreApplication::instance()) app->installEventFilter(this);
    }
    ~StitchKeys() override {
        if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(this);
    }
    Pressed pressed() const { return pressed_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // A key event reaches the filter once per receiver: take it at its window.
        if (event->type() == QEvent::KeyPress && watched->isWindowType()) {
            const auto* e = static_cast<QKeyEvent*>(event);
            if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
                note(Pressed::done);
                return true;
            }
            if (e->key() == Qt::Key_Escape) {
                note(Pressed::cancel);
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void note(Pressed p) {
        if (pressed_ == Pressed::cancel || pressed_ == p) return;
        twLog.info("scroll capture: %{public}s with the area choice; kept for the session",
                   p == Pressed::done ? "Return" : "Escape");
        pressed_ = p;
    }

    std::unique_ptr<InputWatch> hold_;
    Pressed pressed_ = Pressed::none;
};

struct AppDelegate::StitchSession {
    CaptureTarget target;
    QPointer<ScrollStitchCoordinator> coordinator;
    QPointer<ScrollCaptureBar> bar;
    std::shared_ptr<ScrollFrameStream> stream;
    std::unique_ptr<InputWatch> wheel;
    std::function<void()> restoreCards;
    bool cancelled = false;
};

ScrollStitchCoordinator* AppDelegate::stitchCoordinator() const { return stitch_ ? stitch_->coordinator.data() : nullptr; }
ScrollCaptureBar* AppDelegate::scrollBar() const { return stitch_ ? stitch_->bar.data() : nullptr; }

void AppDelegate::scrollCaptureAction() {
    if (captureRefused()) return;
    if (!grantedOrAsked()) return;
    clearCards();
    startStitchCapture();
}

void AppDelegate::startStitchCapture() {
    QPointer<AppDelegate> self(this);
    // Filled in by the overlay's hand-over, just before it lets go of the keyboard.
    auto keys = std::make_shared<std::shared_ptr<StitchKeys>>();
    OverlayController::shared().begin(
        OverlayController::Kind::scroll,
        [self, keys](const Rect& rect) {
            if (self) self->runStitchFlow(rect, std::exchange(*keys, nullptr));
        },
        {}, [keys] { *keys = std::make_shared<StitchKeys>(); });
}

void AppDelegate::runStitchFlow(const Rect& rect) { runStitchFlow(rect, nullptr); }

void AppDelegate::runStitchFlow(const Rect& rect, std::shared_ptr<StitchKeys> keys) {
    setBusy(true);
    ThumbnailStack::Hidden hidden = ThumbnailStack::shared().hideForGrab();
    stitchFlowTask(rect, std::move(hidden.restore), std::move(keys));
}

QCoro::Task<> AppDelegate::stitchFlowTask(Rect rect, std::function<void()> restoreCards,
                                          std::shared_ptr<StitchKeys> keys) {
    QPointer<AppDelegate> self(this);
    auto restore = [&restoreCards] {
        if (auto r = std::exchange(restoreCards, {})) r();
    };
    auto settling = QCoro::sleepFor(std::chrono::milliseconds(kSettleNs / 1'000'000));
    co_await settling;
    if (!self) co_return;
    // An Escape that came with the area choice discards before anything shows.
    if (keys && keys->pressed() == StitchKeys::Pressed::cancel) {
        twLog.info("scroll capture: discarded before it began");
        setBusy(false);
        restore();
        co_return;
    }
    if (!access::screenCaptureGranted()) {
        access::requestScreenCapture();
        setBusy(false);
        restore();
        showPermissionMessage();
        co_return;
    }
    const auto found = ScreenGeometry::target(rect, ScreenGeometry::currentScreens());
    if (!found) {
        setBusy(false);
        restore();
        UserMsg::show(kScrollFailed, CaptureError::noDisplay().description());
        co_return;
    }
    const CaptureTarget target = *found;

    // The bar, holding Return (Done) and Escape (Cancel) for the whole
    // session: the page under the area never sees either.
    auto* bar = new ScrollCaptureBar(&holdSessionKeys, this);
    bar->show(target.globalRect, target.visibleFrame);
    // The bar holds the keys now; a press that came before it is its own.
    if (keys) {
        const StitchKeys::Pressed early = keys->pressed();
        keys.reset();
        if (early == StitchKeys::Pressed::done) bar->doneAction();
        if (early == StitchKeys::Pressed::cancel) bar->cancelAction();
    }

    // The cards and the bar stay out of every frame, also where the bar
    // has to sit inside the area (it would be stitched in as a footer).
    std::vector<uint32_t> leaveOut = ThumbnailStack::shared().cardWindowNumbers();
    for (uint32_t id : bar->windowIDs()) leaveOut.push_back(id);

    auto starting = [target, leaveOut, asked = std::chrono::steady_clock::now()]() -> std::shared_ptr<ScrollFrameStream> {
        const auto began = std::chrono::steady_clock::now();
        auto started = ScrollFrameStream::start(target, leaveOut);
        // Keys held by the bar wait for this: a slow start is worth a line.
        using std::chrono::duration_cast, std::chrono::milliseconds;
        const auto now = std::chrono::steady_clock::now();
        if (now - asked > std::chrono::seconds(1))
            twLog.info("scroll frame stream: started %{public}lld ms after it was asked for (%{public}lld ms queued)",
                       (long long)duration_cast<milliseconds>(now - asked).count(),
                       (long long)duration_cast<milliseconds>(began - asked).count());
        if (!started) {
            twLog.error("scroll frame stream not started: %{public}s; reading single grabs", started.error());
            return nullptr;
        }
        return std::shared_ptr<ScrollFrameStream>(std::move(*started));
    };
    QFuture<std::shared_ptr<ScrollFrameStream>> streaming = runOn(Priority::UserInitiated, std::move(starting));
    std::shared_ptr<ScrollFrameStream> stream = co_await streaming;
    if (!self) {
        if (stream) stream->stop();
        delete bar;
        restore();
        co_return;
    }

    auto session = std::make_shared<StitchSession>();
    session->target = target;
    session->stream = stream;
    session->bar = bar;
    session->restoreCards = std::exchange(restoreCards, {});
    auto* coordinator = new ScrollStitchCoordinator(
        [stream, leaveOut](Rect r) { return stitchRead(stream, r, leaveOut); }, ScrollStitchCoordinator::standardPause(),
        this);
    session->coordinator = coordinator;
    stitch_ = session;

    // Scrolling with the pointer inside the area counts as the user working
    // the page, although the wheel goes to the application under it.
    QPointer<ScrollStitchCoordinator> weakCoordinator(coordinator);
    const Rect region = target.globalRect;
    session->wheel = GlobalInput::shared().watchWheel([weakCoordinator, region](const WheelStep& step) {
        if (step.dy == 0 || !weakCoordinator) return;
        if (region.contains(ScrollStitchCoordinator::systemPointer())) weakCoordinator->noteScrollInput();
    });

    std::weak_ptr<StitchSession> weakSession = session;
    bar->onDone = [weakCoordinator] {
        // Said apart from a page that settled, which ends the session too.
        twLog.info("scroll capture: finished by Done");
        if (weakCoordinator) weakCoordinator->stop(true);
    };
    bar->onCancel = [weakSession, weakCoordinator] {
        if (auto s = weakSession.lock()) s->cancelled = true;
        if (weakCoordinator) weakCoordinator->stop(false);
    };
    // A Done that no frame ever came for has nothing to deliver: the bar
    // goes, and a banner says why.
    bar->onNoFrame = [weakSession, weakCoordinator] {
        if (auto s = weakSession.lock()) s->cancelled = true;
        UserMsg::notice(kNoPicture, QStringLiteral("No frame of the area came within %1 seconds of Done; nothing was copied.")
                                        .arg(ScrollCaptureBar::kFirstFrameWaitMs / 1000));
        if (weakCoordinator) weakCoordinator->stop(false);
    };
    QPointer<ScrollCaptureBar> weakBar(bar);
    const double scale = target.scale;
    // The first frame's height, until the page is first seen to move.
    auto firstHeight = std::make_shared<std::optional<int>>();
    auto progress = [weakCoordinator, weakBar, scale, firstHeight, moved = std::make_shared<bool>(false)](
                        const StitchSessionEvent& e) {
        if (e.kind != StitchSessionEvent::Kind::frame || !weakCoordinator || !weakBar) return;
        const int height = weakCoordinator->stitchedPixelHeight();
        if (!*firstHeight) {
            twLog.info("scroll capture: first frame");
            *firstHeight = height;
        } else if (!*moved && height > **firstHeight) {
            twLog.info("scroll capture: the page moved");
            *moved = true;
        }
        weakBar->update(height, scale, weakCoordinator->isLost());
    };
    auto end = [self, session](std::optional<QImage> picture) {
        session->wheel.reset();
        if (session->stream) session->stream->stop();
        if (auto r = std::exchange(session->restoreCards, {})) r();
        if (!self) return;
        if (session->bar) {
            session->bar->dismiss();
            session->bar->deleteLater();
        }
        self->setBusy(false);
        if (session->coordinator) session->coordinator->deleteLater();
        if (self->stitch_ == session) self->stitch_.reset();
        if (session->cancelled) {
            twLog.info("scroll capture: discarded");
            return;
        }
        if (picture && !picture->isNull()) {
            self->deliverImage(*picture, session->target, QStringLiteral("stitch"), CaptureMethod::Scroll, std::nullopt);
            return;
        }
        UserMsg::show(kScrollFailed, QStringLiteral("No frames could be captured for the selected area."));
    };
    coordinator->start(region, ScrollStitchCoordinator::barLimits(), std::move(progress), std::move(end));
}

} // namespace tw
