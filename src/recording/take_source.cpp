#include "recording/take_source.h"

#include "media/audio.h"
#include "platform/capture_stream.h"
#include "platform/input.h"
#include "platform/screens.h"
#include "platform/windows.h"
#include "recording/recording_output.h"
#include "system/async.h"
#include "system/defaults.h"
#include "system/log.h"

#include <qcoro/qcorofuture.h>

namespace tw {

TakeStream::~TakeStream() = default;
TakeSource::~TakeSource() = default;

namespace {

// The take's pictures from the X server and its sound from the sound
// server, all handed to the writer on the writer's queue.
class SystemTakeStream final : public TakeStream {
public:
    SystemTakeStream(TakeStreamSetup setup, std::shared_ptr<RecordingOutput> output)
        : setup_(std::move(setup)), output_(std::move(output)) {}
    ~SystemTakeStream() override { halt(); }

    QCoro::Task<tl::expected<void, StreamFailure>> start() override;
    QCoro::Task<tl::expected<void, QString>> stop() override;

private:
    struct Running {
        std::shared_ptr<CaptureStream> video;
        std::shared_ptr<audio::SoundCapture> computer;
        std::shared_ptr<audio::SoundCapture> microphone;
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
    if (r.computer) r.computer->stop();
    if (r.microphone) r.microphone->stop();
}

QCoro::Task<tl::expected<void, StreamFailure>> SystemTakeStream::start() {
    // The writer outlives every job queued on its own queue (its queue runs
    // them before it goes), and the stream stops before it lets the writer go.
    RecordingOutput* out = output_.get();
    CaptureStreamConfig config;
    config.native = setup_.plan.pixels;
    config.size = QSize(setup_.width, setup_.height);
    config.interval = setup_.frameInterval;
    config.showsCursor = setup_.options.showsCursor;
    config.showsClicks = setup_.options.showsClicks;
    config.scale = setup_.plan.scale;
    config.leaveOut = setup_.plan.leaveOut;
    config.opaque = false;  // the movie's converter reads only the colour
    CaptureStream::Handlers handlers;
    handlers.frame = [out](StreamFrame frame) {
        out->queue().async([out, frame = std::move(frame)] {
            CaptureSample sample;
            sample.time = frame.time;
            sample.frameStatus = int(FrameStatus::complete);
            sample.image = frame.image;
            out->consume(sample, StreamOutputType::screen);
        });
    };
    handlers.stopped = [out](const QString& why) { out->streamStopped(why); };

    const RecordingOptions options = setup_.options;
    const auto soundHandlers = [out](StreamOutputType type) {
        audio::SoundCapture::Handlers h;
        h.sound = [out, type](audio::SoundPiece piece) {
            out->queue().async([out, type, piece = std::move(piece)] {
                CaptureSample sample;
                sample.time = piece.time;
                sample.duration = piece.sound.duration();
                sample.sound = piece.sound;
                out->consume(sample, type);
            });
        };
        h.failed = [out](const QString& why) { out->streamStopped(why); };
        return h;
    };
    // The pictures first: sound stamped before the first frame is dropped,
    // so the movie starts with a picture.
    // A sound source that cannot start is named, so the take can go on
    // without it alone.
    QFuture<tl::expected<Running, StreamFailure>> starting = runOn(Priority::UserInitiated, [config, handlers, options,
                                                                                               soundHandlers]()
                                                                                                  -> tl::expected<Running, StreamFailure> {
        Running r;
        auto video = CaptureStream::start(config, handlers);
        if (!video) return tl::unexpected(StreamFailure(video.error().text));
        r.video = std::move(*video);
        if (options.capturesSystemAudio) {
            auto sound = audio::SoundCapture::start(audio::SourceKind::systemSound, std::nullopt,
                                                    soundHandlers(StreamOutputType::audio));
            if (!sound) {
                halt(r);
                return tl::unexpected(StreamFailure(
                    SoundSource::computer,
                    QStringLiteral("The computer's sound cannot be recorded: %1").arg(sound.error().text),
                    sound.error().text));
            }
            r.computer = std::move(*sound);
        }
        if (options.capturesMicrophone) {
            auto mic = audio::SoundCapture::start(audio::SourceKind::microphone, options.microphoneDeviceID,
                                                  soundHandlers(StreamOutputType::microphone));
            if (!mic) {
                halt(r);
                return tl::unexpected(StreamFailure(SoundSource::microphone,
                                                   QStringLiteral("The microphone cannot be recorded: %1").arg(mic.error().text),
                                                   mic.error().text));
            }
            r.microphone = std::move(*mic);
        }
        return r;
    });
    const tl::expected<Running, StreamFailure> started = co_await starting;
    if (!started) co_return tl::unexpected(started.error());
    running_ = *started;
    if (options.showsClicks) {
        const std::shared_ptr<CaptureStream> video = running_.video;
        clicks_ = GlobalInput::shared().watchButtons(
            [video](const ButtonPress& press) { video->click(press.root, press.time); });
    }
    co_return {};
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
