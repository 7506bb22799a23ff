#pragma once
// One scroll-capture session: while the user scrolls the area by hand it
// reads pictures of the area through a read callback, tells the stitch
// engine where the pointer is, feeds it each picture, reports progress, and
// decides when the session is over (the page stood still long enough, the
// user keeps scrolling a page that no longer moves, the frame or time budget
// is spent, or a stop from outside). The stitched picture, sized in points,
// goes to the completion exactly once.
//
// GUI thread only: the loop is a task on the GUI thread that suspends only
// inside the read and the pause. Destroying the coordinator ends its loop
// without callbacks.
#include "scroll/scroll_frame_stream.h"
#include "scroll/stitch_engine.h"
#include "system/geometry.h"

#include <QImage>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>
#include <tl/expected.hpp>

namespace tw {

// A progress event of a session.
struct StitchSessionEvent {
    enum class Kind {
        frame,     // a read succeeded; `progress` is the engine's verdict
        failed,    // a read failed, or a second session was refused; `text` says why
        started,   // start() accepted the session
        cancelled, // stop() ended a running session
    };
    Kind kind = Kind::started;
    StitchProgress progress = StitchProgress::needMore;
    QString text;

    static StitchSessionEvent frame(StitchProgress p) { return {Kind::frame, p, {}}; }
    static StitchSessionEvent failed(const QString& why) { return {Kind::failed, StitchProgress::needMore, why}; }
    static StitchSessionEvent started() { return {Kind::started, StitchProgress::needMore, {}}; }
    static StitchSessionEvent cancelled() { return {Kind::cancelled, StitchProgress::needMore, {}}; }
    bool operator==(const StitchSessionEvent&) const = default;
};

class ScrollStitchCoordinator : public QObject {
    Q_OBJECT
public:
    using ReadResult = tl::expected<ScrollFrameRead, QString>;
    // Reads one picture of a global rectangle (points, y up).
    using Read = std::function<QCoro::Task<ReadResult>(Rect)>;
    // Waits between reads, in seconds.
    using Pause = std::function<QCoro::Task<>(double)>;
    // Seconds on a monotonic clock.
    using Clock = std::function<double()>;
    // The pointer in the global space (points, y up).
    using PointerSource = std::function<Point()>;
    using EventSink = std::function<void(const StitchSessionEvent&)>;
    // The stitched picture with its device pixel ratio set to pixels per
    // point, so its size in points is the area's width by the page's height;
    // none when nothing was stitched.
    using Complete = std::function<void(std::optional<QImage>)>;

    // A session without the bar.
    static constexpr double defaultPollInterval = 0.35;
    static constexpr int defaultMaxFrames = 40;
    static constexpr double defaultTimeout = 30;
    // A session with the scroll-capture bar (60 frames a second for 180 s).
    static constexpr double barPollInterval = 0.12;
    static constexpr int barMaxFrames = 10800;
    static constexpr double barTimeout = 180;
    static constexpr double barSettlePause = 2.5;
    static constexpr double barStuckScrollSpan = 1;
    // Scroll input at most this old means the user is scrolling now.
    static constexpr double scrollInputFreshness = 0.5;

    struct Limits {
        double pollInterval = defaultPollInterval;
        int maxFrames = defaultMaxFrames;
        double timeout = defaultTimeout;
        double settlePause = barSettlePause;
        std::optional<double> stuckScrollSpan;
    };
    static Limits barLimits() { return {barPollInterval, barMaxFrames, barTimeout, barSettlePause, barStuckScrollSpan}; }

    // The pause the application uses: a sleep on the GUI thread for a
    // positive duration, otherwise one turn of the event loop.
    static Pause standardPause();
    static Clock monotonicClock();
    // The system pointer, in the global space.
    static Point systemPointer();

    explicit ScrollStitchCoordinator(Read read, Pause pause = standardPause(), QObject* parent = nullptr);
    ~ScrollStitchCoordinator() override;

    void setClock(Clock clock) { clock_ = std::move(clock); }
    void setPointerLocation(PointerSource source) { pointerLocation_ = std::move(source); }

    // Starts a session over `regionRect`. A session already running refuses:
    // `onFrame` gets "a scroll session is already running" and `onComplete`
    // no picture, and the running one goes on untouched.
    void start(const Rect& regionRect, Limits limits, EventSink onFrame, Complete onComplete);
    // A scroll-wheel step inside the area at `at` (the coordinator's clock).
    void noteScrollInput(double at);
    void noteScrollInput() { noteScrollInput(clock_()); }
    // The picture stitched so far; the session goes on.
    std::optional<QImage> currentResult() const;
    // Ends a running session: "cancelled", then the completion with the
    // picture so far (deliver) or none. Nothing when idle.
    void stop(bool deliver);
    void cancel() { stop(true); }

    bool isRunning() const { return session_ != 0; }
    Rect regionRect() const { return regionRect_; }
    // The height of the picture stitched so far, in pixels.
    int stitchedPixelHeight() const { return engine_.pixelHeight(); }
    bool isLost() const { return engine_.isLost(); }
    const StitchEngine& engine() const { return engine_; }

private:
    QCoro::Task<> run(uint64_t session, Limits limits);
    void finish(std::optional<QImage> image);
    void send(const StitchSessionEvent& event);

    StitchEngine engine_;
    Read read_;
    Pause pause_;
    Clock clock_;
    PointerSource pointerLocation_;
    uint64_t session_ = 0;     // the running session's number; 0 when idle
    uint64_t lastSession_ = 0;
    Rect regionRect_;
    EventSink onEvent_;
    Complete onComplete_;
    std::optional<double> settledSince_;
    std::optional<double> lastScrollInputAt_;
    std::optional<double> stuckSince_;
};

} // namespace tw
