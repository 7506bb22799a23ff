/*
 * Lets a GUI-thread object drive a movie decoder that lives on one serial worker queue. Jobs carry
 * the decoder's state by shared pointer and post results back to the GUI thread, where a guarded
 * pointer and a generation number drop those that come too late. While playing, a timer compares
 * the clock with the one picture decoded ahead; showing or skipping it asks for the next, whose
 * arrival runs the same check again.
 */
#include "recording/take_player.h"

#include "media/media_frames.h"
#include "system/async.h"

#include <QPointer>
#include <QTimer>

#include <atomic>

namespace tw {

// Shared with each queued job, so it lasts as long as the last of them. `frames` stays null when
// the movie fails to open, which later jobs check for.
struct TakePlayer::State {
    std::unique_ptr<media::VideoFrames> frames;
    std::atomic<bool> closing{false};  // the player is going: the strip's pictures stop
};

TakePlayer::TakePlayer(QString path, QObject* parent)
    : QObject(parent), path_(std::move(path)), state_(std::make_shared<State>()),
      worker_(std::make_unique<SerialQueue>("tw.take-player")) {
    ticker_ = new QTimer(this);
    ticker_->setInterval(10);
    ticker_->setTimerType(Qt::PreciseTimer);
    connect(ticker_, &QTimer::timeout, this, &TakePlayer::tick);

    QPointer<TakePlayer> self(this);
    std::shared_ptr<State> state = state_;
    const uint64_t generation = generation_;
    worker_->async([self, state, generation, path = path_] {
        auto frames = media::VideoFrames::open(path);
        if (!frames) {
            const QString why = frames.error().text;
            onMain([self, why] {
                if (self) self->opened(0, {}, 0, why);
            });
            return;
        }
        state->frames = std::move(*frames);
        media::VideoFrames& f = *state->frames;
        const media::Nanos duration = f.duration();
        const QSize size = f.size();
        const double rate = f.frameRate();
        auto first = f.at(0);
        if (!first || !*first) {
            const QString why = first ? QStringLiteral("The movie contains no playable video.") : first.error().text;
            onMain([self, why] {
                if (self) self->opened(0, {}, 0, why);
            });
            return;
        }
        QImage picture = std::move((*first)->image);
        // The movie's facts are delivered whatever happened meanwhile, but the picture only if no
        // seek has come since: that seek brings its own.
        onMain([self, duration, size, rate, picture, generation] {
            if (!self) return;
            self->opened(duration, size, rate, {});
            if (self->generation_ == generation) self->show(picture);
        });
        // The strip: the keyframe nearest each slot is close enough, and
        // cheap. Reading goes on from the start afterwards.
        for (int i = 0; i < kThumbnails && !state->closing; ++i) {
            // The middle of each slot: for a 16 s take the eight times are 1, 3, 5 ... 15 s.
            const media::Nanos at = duration * (2 * i + 1) / (2 * kThumbnails);
            auto near = f.near(at);
            if (!near || !*near) break;
            QImage small = (*near)->image.scaledToHeight(kThumbnailHeight, Qt::SmoothTransformation);
            onMain([self, small] {
                if (!self) return;
                self->thumbnails_.push_back(small);
                Q_EMIT self->thumbnailsChanged();
            });
        }
        if (!state->closing) (void)f.at(0);
    });
}

TakePlayer::~TakePlayer() {
    ++generation_;
    // Set before the wait below, which would otherwise last until the whole strip is made.
    state_->closing = true;
    worker_.reset();  // waits for the picture being decoded
}

void TakePlayer::opened(media::Nanos duration, QSize size, double rate, QString error) {
    if (!error.isEmpty()) {
        error_ = std::move(error);
        return;
    }
    duration_ = duration;
    size_ = size;
    frameRate_ = rate;
    ready_ = true;
    Q_EMIT readyChanged();
}

void TakePlayer::show(QImage picture) {
    picture_ = std::move(picture);
    Q_EMIT pictureChanged();
}

void TakePlayer::seek(media::Nanos time) {
    pause();
    // Until the movie has opened the duration is 0, so any time lands on 0. In a 10 s take, 12 s
    // becomes 10 s.
    position_ = std::clamp<media::Nanos>(time, 0, std::max<media::Nanos>(duration_, 0));
    Q_EMIT positionChanged();
    const uint64_t generation = ++generation_;
    ahead_.reset();
    // The answer to an outstanding request is now stale and returns without clearing this flag;
    // left set, it would block requestNext() for good.
    decoding_ = false;
    atEnd_ = false;
    QPointer<TakePlayer> self(this);
    std::shared_ptr<State> state = state_;
    const media::Nanos at = position_;
    worker_->async([self, state, generation, at] {
        if (!state->frames) return;
        auto shown = state->frames->at(at);
        if (!shown || !*shown) return;
        QImage picture = std::move((*shown)->image);
        onMain([self, generation, picture] {
            if (self && self->generation_ == generation) self->show(picture);
        });
    });
}

void TakePlayer::play(media::Nanos until) {
    if (!ready_ || playing_) return;
    playUntil_ = std::min(until, duration_);
    if (position_ >= playUntil_) return;
    playing_ = true;
    playFrom_ = position_;
    clock_.start();
    ticker_->start();
    Q_EMIT playingChanged();
    // Does nothing if a picture is left over from before a pause; tick() shows that one when it is
    // due.
    requestNext();
}

void TakePlayer::pause() {
    if (!playing_) return;
    playing_ = false;
    ticker_->stop();
    Q_EMIT playingChanged();
}

void TakePlayer::requestNext() {
    if (decoding_ || atEnd_ || ahead_) return;
    decoding_ = true;
    QPointer<TakePlayer> self(this);
    std::shared_ptr<State> state = state_;
    const uint64_t generation = generation_;
    worker_->async([self, state, generation] {
        std::optional<media::TimedPicture> next;
        if (state->frames)
            if (auto read = state->frames->next(); read) next = std::move(*read);
        onMain([self, generation, next = std::move(next)]() mutable {
            // A stale answer leaves decoding_ alone, as it may by now stand for a newer request.
            if (!self || self->generation_ != generation) return;
            self->decoding_ = false;
            // Both the end of the movie and a failed read arrive as no picture. The clock still
            // runs on to playUntil_, and only a seek allows reading again.
            if (!next) {
                self->atEnd_ = true;
                return;
            }
            self->ahead_ = std::move(next);
            // Shows a picture that is already due without waiting for the next timer beat.
            self->tick();
        });
    });
}

void TakePlayer::tick() {
    if (!playing_) return;
    // Capped so that playing stops exactly at the end: from 2 s until 5 s, 3.004 s on the clock
    // gives 5 s.
    const media::Nanos now = std::min<media::Nanos>(playFrom_ + clock_.nsecsElapsed(), playUntil_);
    // A picture stamped before where playing started belongs before it: it
    // was the one shown already.
    while (ahead_ && ahead_->time <= now) {
        if (ahead_->time >= playFrom_ || picture_.isNull()) show(std::move(ahead_->image));
        // Emptied first, since requestNext() returns at once while a picture is waiting.
        ahead_.reset();
        requestNext();
    }
    position_ = now;
    Q_EMIT positionChanged();
    if (now >= playUntil_) pause();
}

} // namespace tw
