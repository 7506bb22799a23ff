#pragma once
// Plays a take silently through our own decoder, for trimming: it opens the
// movie on a worker thread, shows the picture at any time it is sent to
// (the latest request wins), plays from where it stands to a given end at
// the movie's pace, and makes a strip of small pictures across the take.
// Pictures are decoded one ahead of the clock, on the worker; everything
// else, signals included, happens on the GUI thread.
#include "media/media.h"

#include <QElapsedTimer>
#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

class QTimer;

namespace tw {

class SerialQueue;

class TakePlayer : public QObject {
    Q_OBJECT
public:
    // How many small pictures the strip has, and their height in pixels.
    static constexpr int kThumbnails = 8;
    static constexpr int kThumbnailHeight = 72;

    explicit TakePlayer(QString path, QObject* parent = nullptr);
    ~TakePlayer() override;

    // Ready once the movie opened and its first picture is decoded; a movie
    // that cannot be read never becomes ready and says why in error().
    bool isReady() const { return ready_; }
    QString error() const { return error_; }
    QString path() const { return path_; }
    media::Nanos duration() const { return duration_; }
    QSize size() const { return size_; }
    double frameRate() const { return frameRate_; }

    // Where the player stands, and the picture it shows there.
    media::Nanos position() const { return position_; }
    const QImage& picture() const { return picture_; }
    // The strip's pictures so far, evenly across the take.
    const std::vector<QImage>& thumbnails() const { return thumbnails_; }

    // Shows the picture at `time` (held within the take) and stops playing.
    void seek(media::Nanos time);
    // Plays from where the player stands until `until`, where it stops.
    void play(media::Nanos until);
    void pause();
    bool isPlaying() const { return playing_; }

Q_SIGNALS:
    void readyChanged();
    void pictureChanged();
    void positionChanged();
    void playingChanged();
    void thumbnailsChanged();

private:
    struct State;
    void opened(media::Nanos duration, QSize size, double rate, QString error);
    void show(QImage picture);
    void requestNext();
    void tick();

    QString path_;
    std::shared_ptr<State> state_;  // the decoder, used on the worker only
    std::unique_ptr<SerialQueue> worker_;
    uint64_t generation_ = 0;       // answers of an older request are dropped
    bool ready_ = false;
    QString error_;
    media::Nanos duration_ = 0;
    QSize size_;
    double frameRate_ = 0;
    media::Nanos position_ = 0;
    QImage picture_;
    std::vector<QImage> thumbnails_;
    // Playing: the clock from where it started, the end, the picture decoded
    // ahead and whether one is being decoded.
    bool playing_ = false;
    media::Nanos playFrom_ = 0;
    media::Nanos playUntil_ = 0;
    QElapsedTimer clock_;
    QTimer* ticker_ = nullptr;
    std::optional<media::TimedPicture> ahead_;
    bool decoding_ = false;
    bool atEnd_ = false;
};

} // namespace tw
