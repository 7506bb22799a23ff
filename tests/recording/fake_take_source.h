#pragma once
// Take sources and streams the tests drive: starts and stops that wait at a
// gate the test opens, starts that fail, and a journal of what was made.
// Each stream hands its writer one picture when it starts, as a capture's
// first frame comes at once. Plus the helpers the recording tests share.
#include "movie_check.h"
#include "platform/capture_stream.h"
#include "recording/menu_bar_strip.h"
#include "recording/recording_output.h"
#include "recording/take_source.h"
#include "system/log.h"

#include <QFuture>
#include <QPromise>
#include <memory>
#include <optional>
#include <qcoro/qcorofuture.h>
#include <vector>

namespace tw::test {

// A door a fake's work waits at until the test opens it.
class Gate {
public:
    Gate() { promise_.start(); }
    QFuture<void> future() { return promise_.future(); }
    void open() {
        if (!opened_) promise_.finish();
        opened_ = true;
    }

private:
    QPromise<void> promise_;
    bool opened_ = false;
};

// What the fakes did, for the tests to look at.
struct Journal {
    int streamsMade = 0;
    int starts = 0;
    int stops = 0;
    int stripStarts = 0;
    int stripStops = 0;
    std::vector<std::shared_ptr<RecordingOutput>> outputs;
    std::vector<TakeStreamSetup> setups;
};

class FakeStream final : public TakeStream {
public:
    FakeStream(Journal& j, std::shared_ptr<RecordingOutput> out, std::shared_ptr<Gate> startGate,
               std::shared_ptr<Gate> stopGate, std::optional<StreamFailure> startError, bool strip,
               std::optional<media::Nanos> firstFrameLate = std::nullopt)
        : j_(j), out_(std::move(out)), startGate_(std::move(startGate)), stopGate_(std::move(stopGate)),
          startError_(std::move(startError)), strip_(strip), firstFrameLate_(firstFrameLate) {}

    QCoro::Task<tl::expected<void, StreamFailure>> start() override {
        ++(strip_ ? j_.stripStarts : j_.starts);
        if (startGate_) {
            QFuture<void> waiting = startGate_->future();
            co_await waiting;
        }
        if (startError_) co_return tl::unexpected(*startError_);
        if (!strip_) {
            // One picture, as a stream's first frame comes at once.
            RecordingOutput* out = out_.get();
            const media::Nanos now = monotonicNow();
            if (firstFrameLate_) {
                // A busy machine: the first frame reaches the writer late,
                // the next one (lasting a frame) on time.
                const CaptureSample late = screenSample(counterFrame(test::W, test::H, 1), now - *firstFrameLate_);
                const CaptureSample next =
                    screenSample(counterFrame(test::W, test::H, 2), now, media::Nanos(media::kSecond / 30));
                out->queue().async([out, late, next] {
                    out->consume(late, StreamOutputType::screen);
                    out->consume(next, StreamOutputType::screen);
                });
                co_return tl::expected<void, StreamFailure>{};
            }
            const CaptureSample frame = screenSample(counterFrame(test::W, test::H, 1), now);
            out->queue().async([out, frame] { out->consume(frame, StreamOutputType::screen); });
        }
        co_return tl::expected<void, StreamFailure>{};
    }
    QCoro::Task<tl::expected<void, QString>> stop() override {
        ++(strip_ ? j_.stripStops : j_.stops);
        if (stopGate_) {
            QFuture<void> waiting = stopGate_->future();
            co_await waiting;
        }
        co_return tl::expected<void, QString>{};
    }

private:
    Journal& j_;
    std::shared_ptr<RecordingOutput> out_;
    std::shared_ptr<Gate> startGate_, stopGate_;
    std::optional<StreamFailure> startError_;
    bool strip_;
    std::optional<media::Nanos> firstFrameLate_;
};

class FakeSource final : public TakeSource {
public:
    Journal journal;
    std::shared_ptr<Gate> startGate, stopGate;
    std::optional<StreamFailure> startError;
    // How many streams fail with `startError`; every one when negative.
    int startErrors = -1;
    // A sound source that cannot start: every stream that asks for it fails
    // and names it, with the sound server's reason.
    std::optional<SoundSource> brokenSound;
    QString brokenSoundReason = QStringLiteral("No microphone was found.");
    std::optional<RecordingError> prepareError;
    std::optional<Rect> strip;               // the platform's strip, when it draws one
    std::optional<QString> stripStartError;  // the strip stream failing to start
    // How late the first frame of each take reaches the writer.
    std::optional<media::Nanos> firstFrameLate;

    QCoro::Task<tl::expected<TakePlan, RecordingError>> prepare(CaptureTarget target, std::vector<uint32_t> excluding) override {
        if (prepareError) co_return tl::unexpected(*prepareError);
        TakePlan p;
        p.pixels = QRect(0, 0, target.pixelWidth, target.pixelHeight);
        p.leaveOut = excluding;
        p.strip = strip;
        co_return p;
    }
    std::unique_ptr<TakeStream> takeStream(const TakeStreamSetup& setup, std::shared_ptr<RecordingOutput> output) override {
        ++journal.streamsMade;
        journal.outputs.push_back(output);
        journal.setups.push_back(setup);
        std::optional<StreamFailure> error = startError;
        if (startErrors == 0) error.reset();
        else if (startErrors > 0) --startErrors;
        const bool asked = brokenSound == SoundSource::computer ? setup.options.capturesSystemAudio
                                                                : setup.options.capturesMicrophone;
        if (!error && brokenSound && asked)
            error = StreamFailure(*brokenSound, QStringLiteral("That sound cannot be recorded: ") + brokenSoundReason,
                                  brokenSoundReason);
        return std::make_unique<FakeStream>(journal, output, startGate, stopGate, error, false, firstFrameLate);
    }
    std::unique_ptr<TakeStream> stripStream(const TakeStreamSetup&, const MenuBarStrip::Plan&,
                                            std::shared_ptr<RecordingOutput> output) override {
        return std::make_unique<FakeStream>(journal, output, nullptr, nullptr, stripStartError, true);
    }
    std::function<bool(QImage&, const QImage&)> patchTopRows() const override { return {}; }
};

// Log lines at error level seen while the object lives.
struct ErrorLines {
    std::shared_ptr<std::vector<QString>> lines = std::make_shared<std::vector<QString>>();
    ErrorLines() {
        auto l = lines;
        Log::setSink([l](LogLevel level, const QString& line) {
            if (level == LogLevel::Error) l->push_back(line);
        });
    }
    ~ErrorLines() { Log::setSink(nullptr); }
    bool has(const QString& start) const {
        for (const QString& l : *lines)
            if (l.contains(start)) return true;
        return false;
    }
};

// A task started now whose answer is kept when it comes.
template <typename T> std::shared_ptr<std::optional<T>> launch(QCoro::Task<T> task) {
    auto out = std::make_shared<std::optional<T>>();
    [](QCoro::Task<T> t, std::shared_ptr<std::optional<T>> o) -> QCoro::Task<> {
        T value = co_await t;
        *o = std::move(value);
    }(std::move(task), out);
    return out;
}
inline std::shared_ptr<bool> launch(QCoro::Task<> task) {
    auto done = std::make_shared<bool>(false);
    [](QCoro::Task<> t, std::shared_ptr<bool> d) -> QCoro::Task<> {
        co_await t;
        *d = true;
    }(std::move(task), done);
    return done;
}

} // namespace tw::test
