#include "recording/take_source.h"

#include "platform/capture_stream.h"
#include "platform/input.h"
#include "platform/screens.h"
#include "platform/windows.h"
#include "recording/recording_output.h"
#include "recording/take_sound.h"
#include "system/async.h"
#include "system/defaults.h"
#include "system/log.h"

#include <qcoro/qcorofuture.h>

namespace tw {

TakeStream::~TakeStream() = default;
TakeSource::~TakeSource() = default;

QCoro::Task<> TakeStream::stopPictures() { co_return; }

std::shared_ptr<TakeSound> TakeSource::openSound(const RecordingOptions&) { return nullptr; }

namespace {

// How long the first picture waits for a source that has not yet sent any
// sound: as long as the live mix waits for a late one.
constexpr media::Nanos kFirstSoundWait = media::MovieWriter::kMixWait;

// The take's pictures from the X server and its sound from the sound
// server, all handed to the writer on the writer's queue.
class SystemTakeStream final : public TakeStream {
public:
    SystemTakeStream(TakeStreamSetup setup, std::shared_ptr<RecordingOutput> output)
        : setup_(std::move(setup)), output_(std::move(output)) {}
    ~SystemTakeStream() override { halt(); }

    QCoro::Task<tl::expected<void, StreamFailure>> start() override;
    QCoro::Task<> stopPictures() override;
    QCoro::Task<tl::expected<void, QString>> stop() override;

private:
    struct Running {
        std::shared_ptr<CaptureStream> video;
        std::shared_ptr<TakeSound> sound;
    };
    // Stops what runs (joins the grab and sound threads).
    static void halt(const Running& r);
    void halt() { halt(running_); }

    TakeStreamSetup setup_;
    std::shared_ptr<RecordingOutput> output_;
    Running running_;
    std::unique_ptr<InputWatch> clicks_;
};

void SystemTakeStream::halt(const Running& r) {
    if (r.video) r.video->stop();
    if (r.sound) r.sound->stop();
}

QCoro::Task<tl::expected<void, StreamFailure>> SystemTakeStream::start() {
    const RecordingOptions options = setup_.options;
    // The sound first, running before the first picture is asked for: what
    // a source played before its first sound reached us is never heard.
    // A sound source that cannot start is named, so the take can go on
    // without it alone; the other keeps running for that take.
    std::shared_ptr<TakeSound> sound = setup_.sound;
    if (sound && !sound->serves(options)) sound.reset();
    if (!sound) sound = TakeSound::open(options);
    if (sound) {
        QCoro::Task<tl::expected<void, StreamFailure>> opening = sound->opened(options);
        const tl::expected<void, StreamFailure> opened = co_await opening;
        if (!opened) co_return tl::unexpected(opened.error());
        QFuture<void> narrowing = runOn(Priority::UserInitiated, [sound, options] { sound->keepOnly(options); });
        co_await narrowing;
        sound->attach(output_);
        running_.sound = sound;
        QCoro::Task<> flowing = sound->flowing(kFirstSoundWait);
        co_await flowing;
    }

    // The writer outlives every job queued on its own queue (its queue runs
    // them before it goes), and the stream stops before it lets the writer go.
    RecordingOutput* out = output_.get();
    CaptureStreamConfig config;
    config.native = setup_.plan.pixels;
    config.size = QSize(setup_.width, setup_.height);
    config.interval = setup_.frameInterval;
    config.showsCursor = options.showsCursor;
    config.showsClicks = options.showsClicks;
    config.scale = setup_.plan.scale;
    config.leaveOut = setup_.plan.leaveOut;
    config.opaque = false;  // the movie's converter reads only the colour
    CaptureStream::Handlers handlers;
    // The first picture starts the movie; the sound held until then
    // follows it, so nothing of the sound comes before the picture.
    handlers.frame = [out, sound](StreamFrame frame) {
        out->queue().async([out, frame = std::move(frame)] {
            CaptureSample sample;
            sample.time = frame.time;
            sample.frameStatus = int(FrameStatus::complete);
            sample.image = frame.image;
            out->consume(sample, StreamOutputType::screen);
        });
        if (sound) sound->passOn();
    };
    handlers.stopped = [out](const QString& why) { out->streamStopped(why); };

    QFuture<tl::expected<std::shared_ptr<CaptureStream>, StreamFailure>> starting =
        runOn(Priority::UserInitiated, [config, handlers]() -> tl::expected<std::shared_ptr<CaptureStream>, StreamFailure> {
            auto video = CaptureStream::start(config, handlers);
            if (!video) return tl::unexpected(StreamFailure(video.error().text));
            return std::shared_ptr<CaptureStream>(std::move(*video));
        });
    const tl::expected<std::shared_ptr<CaptureStream>, StreamFailure> started = co_await starting;
    if (!started) co_return tl::unexpected(started.error());
    running_.video = *started;
    if (options.showsClicks) {
        const std::shared_ptr<CaptureStream> video = running_.video;
        clicks_ = GlobalInput::shared().watchButtons(
            [video](const ButtonPress& press) { video->click(press.root, press.time); });
    }
    co_return {};
}

QCoro::Task<> SystemTakeStream::stopPictures() {
    clicks_.reset();
    const std::shared_ptr<CaptureStream> video = std::move(running_.video);
    if (!video) co_return;
    QFuture<void> stopping = runOn(Priority::UserInitiated, [video] { video->stop(); });
    co_await stopping;
}

QCoro::Task<tl::expected<void, QString>> SystemTakeStream::stop() {
    clicks_.reset();
    const Running r = running_;
    running_ = {};
    QFuture<void> stopping = runOn(Priority::UserInitiated, [r] { halt(r); });
    co_await stopping;
    co_return {};
}

class SystemTakeSource final : public TakeSource {
public:
    explicit SystemTakeSource(CaptureRules rules) : rules_(std::move(rules)) {}

    QCoro::Task<tl::expected<TakePlan, RecordingError>> prepare(CaptureTarget target,
                                                                std::vector<uint32_t> excluding) override {
        const bool hiding = Defaults::standard().boolValue(QStringLiteral("hideDesktopIcons")).value_or(false);
        const CaptureRules rules = rules_;
        QFuture<tl::expected<TakePlan, RecordingError>> planning =
            runOn(Priority::UserInitiated, [target, excluding, hiding, rules] { return plan(target, excluding, hiding, rules); });
        const tl::expected<TakePlan, RecordingError> planned = co_await planning;
        co_return planned;
    }

    std::shared_ptr<TakeSound> openSound(const RecordingOptions& options) override { return TakeSound::open(options); }

    std::unique_ptr<TakeStream> takeStream(const TakeStreamSetup& setup, std::shared_ptr<RecordingOutput> output) override {
        return std::make_unique<SystemTakeStream>(setup, std::move(output));
    }

    // An X desktop draws no strip over the icons' windows: nothing to patch back.
    std::unique_ptr<TakeStream> stripStream(const TakeStreamSetup&, const MenuBarStrip::Plan&,
                                            std::shared_ptr<RecordingOutput>) override {
        return nullptr;
    }

    std::function<bool(QImage&, const QImage&)> patchTopRows() const override { return rules_.patchTopRows; }

private:
    static tl::expected<TakePlan, RecordingError> plan(const CaptureTarget& target, const std::vector<uint32_t>& excluding,
                                                       bool hiding, const CaptureRules& rules) {
        const Rect& l = target.localRect;
        const auto pixels = nativeRectOnDisplay(target.displayID, l.minX(), l.minY(), l.maxX(), l.maxY());
        const auto display = screens::area(target.displayID);
        if (!pixels || !display) return tl::unexpected(RecordingError::noDisplay());
        TakePlan p;
        p.pixels = *pixels;
        p.scale = display->scale;
        if (excluding.empty() && !hiding) return p;
        WindowListOptions opts;
        opts.excludeDesktopElements = false;
        const auto list = windows::read(opts);
        if (!list) return tl::unexpected(RecordingError::captureFailed(QStringLiteral("The window list cannot be read.")));
        for (const WindowRecord& w : *list)
            for (uint32_t id : excluding)
                if (w.is(id) && w.number) {
                    p.leaveOut.push_back(*w.number);
                    break;
                }
        if (rules.desktopIconWindows)
            for (const WindowRecord& w : rules.desktopIconWindows(*list, hiding))
                if (w.number) p.leaveOut.push_back(*w.number);
        return p;
    }

    CaptureRules rules_;
};

} // namespace

std::shared_ptr<TakeSource> systemTakeSource(CaptureRules rules) {
    return std::make_shared<SystemTakeSource>(std::move(rules));
}

} // namespace tw
