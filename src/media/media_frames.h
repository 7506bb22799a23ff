#pragma once
// The pictures of a movie's first video track, one after another or the one
// that shows at a given time, decoded by our own reader: posters, GIF
// frames and the trim player all see the same pixels. One thread at a time.
#include "media/media.h"

#include <QSize>
#include <deque>
#include <memory>
#include <optional>
#include <tl/expected.hpp>

namespace tw::media {

class VideoFrames {
public:
    // Opens the movie; a movie without a video track is refused with "The
    // movie contains no playable video.".
    static Result<std::unique_ptr<VideoFrames>> open(const QString& path);

    QSize size() const;
    double frameRate() const;
    // The whole movie's length (the video track's when the file does not say).
    Nanos duration() const;
    bool isTransformed() const;

    // Reading goes on from the keyframe at or before `time`.
    Result<void> seek(Nanos time);
    // The next picture in presentation order; nothing at the end.
    Result<std::optional<TimedPicture>> next();
    // The picture that shows at `time`: the last one whose time is not
    // after it, else the first one. Nothing when the movie has none.
    // Reading then goes on after it.
    Result<std::optional<TimedPicture>> at(Nanos time);
    // The first picture at or after the keyframe before `time`: cheap (one
    // keyframe decoded), for thumbnails that need not be exact.
    Result<std::optional<TimedPicture>> near(Nanos time);

private:
    VideoFrames(std::unique_ptr<MovieReader> reader, int track);
    std::unique_ptr<MovieReader> reader_;
    int track_;
    std::deque<TimedPicture> ready_;
    std::optional<TimedPicture> pending_;  // read ahead by at(), handed out next
    bool ended_ = false;
};

} // namespace tw::media
