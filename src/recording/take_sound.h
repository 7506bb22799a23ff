#pragma once
// A take's sound sources (the computer's sound, the microphone), opened
// ahead of its pictures so that they run from its first frame. A source may
// take a second or two to send its first sound (an output renders that far
// ahead, and its monitor hears only what it renders next), and what played
// before then is never heard: so the sources are opened while the area is
// chosen when they can be, else as the take sets up, and the first picture
// is asked for once each has sent some sound. Until the first picture is on
// the writer's queue the sound waits here, so that the movie starts with its
// picture; then it follows the picture to the writer.
#include "media/media.h"
#include "recording/recording_options.h"
#include "recording/take_source.h"

#include <QFuture>
#include <array>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <qcoro/qcorotask.h>
#include <tl/expected.hpp>

namespace tw {

class RecordingOutput;

namespace audio {
class SoundCapture;
struct SoundPiece;
}

class TakeSound : public std::enable_shared_from_this<TakeSound> {
public:
    // Starts opening the sources `options` asks for on a worker thread and
    // returns at once; none when it asks for no sound.
    static std::shared_ptr<TakeSound> open(const RecordingOptions& options);
    ~TakeSound();  // stops what runs
    TakeSound(const TakeSound&) = delete;
    TakeSound& operator=(const TakeSound&) = delete;

    // Whether it serves a take with `options`: it opened every source they
    // ask for (the same microphone) and still runs. A take started again
    // without a source that failed keeps the other one running.
    bool serves(const RecordingOptions& options) const;
    // Waits until the sources are open: the first of those `options` asks
    // for that could not start (the computer's before the microphone's),
    // named, or nothing.
    QCoro::Task<tl::expected<void, StreamFailure>> opened(RecordingOptions options);
    // Stops the sources `options` does not ask for. Blocks: off the GUI thread.
    void keepOnly(const RecordingOptions& options);
    // Hands the sound to the take's writer, where it goes from passOn() on.
    // A source that ends from here on ends the take as its stream.
    void attach(std::shared_ptr<RecordingOutput> output);
    // The take's first picture is on the writer's queue: the sound held so
    // far follows it, and all that comes after. Cheap once done.
    void passOn();
    // Waits until every source has sent some sound, at most `bound`.
    QCoro::Task<> flowing(media::Nanos bound);
    // Ends every source: nothing reaches the writer after it. Blocks: off
    // the GUI thread. Idempotent.
    void stop();

private:
    TakeSound() = default;
    enum { kComputer, kMicrophone, kSources };
    struct Held {
        int source = kComputer;
        media::Nanos time = 0;
        media::Nanos end = 0;
        media::Sound sound;
    };
    struct Opened {
        std::shared_ptr<audio::SoundCapture> capture;
        std::optional<StreamFailure> failure;
    };

    void openAll(const RecordingOptions& options);
    tl::expected<void, StreamFailure> failureFor(const RecordingOptions& options) const;
    void arrived(int source, audio::SoundPiece piece);
    void ended(const QString& why);
    void send(RecordingOutput* out, const Held& piece) const;

    RecordingOptions options_;  // fixed once opened
    QFuture<void> opening_;

    mutable std::mutex mu_;
    std::array<Opened, kSources> sources_;
    std::shared_ptr<RecordingOutput> output_;
    bool passedOn_ = false;
    bool stopped_ = false;
    std::deque<Held> held_;
    std::optional<QString> endedWhy_;  // a source ended before the take had its writer
    std::atomic<bool> passing_{false};
    std::array<std::atomic<bool>, kSources> heard_{};
};

} // namespace tw
