/*
 * Steps through a movie's first video track by feeding the reader's packets to its decoder.
 * Decoded pictures wait in ready_; next() hands them out in turn, but first gives pending_, the
 * one picture at() read too far. at() and near() begin with seek(), which drops both and clears
 * ended_, so nothing from the old position is handed out.
 */
#include "media/media_frames.h"

namespace tw::media {

VideoFrames::VideoFrames(std::unique_ptr<MovieReader> reader, int track) : reader_(std::move(reader)), track_(track) {}

Result<std::unique_ptr<VideoFrames>> VideoFrames::open(const QString& path) {
    auto reader = MovieReader::open(path);
    if (!reader) return tl::unexpected(reader.error());
    const QList<int> video = (*reader)->tracks(MovieReader::Kind::Video);
    if (video.isEmpty()) return fail(Error(Error::Code::invalid, QStringLiteral("The movie contains no playable video.")));
    if (auto opened = (*reader)->openVideo(video.first()); !opened) return tl::unexpected(opened.error());
    return std::unique_ptr<VideoFrames>(new VideoFrames(std::move(*reader), video.first()));
}

QSize VideoFrames::size() const { return reader_->videoSize(track_); }
double VideoFrames::frameRate() const { return reader_->frameRate(track_); }
bool VideoFrames::isTransformed() const { return reader_->isTransformed(track_); }

Nanos VideoFrames::duration() const {
    const Nanos movie = reader_->movieDuration();
    return movie > 0 ? movie : reader_->duration(track_);
}

Result<void> VideoFrames::seek(Nanos time) {
    ready_.clear();
    pending_.reset();
    ended_ = false;
    return reader_->seek(track_, time);
}

Result<std::optional<TimedPicture>> VideoFrames::next() {
    if (pending_) {
        std::optional<TimedPicture> out = std::move(pending_);
        // A moved-from optional still counts as filled, so without the reset the next call would
        // hand out an emptied picture.
        pending_.reset();
        return out;
    }
    // One packet can give no picture or several, so this reads on until one is there or the
    // decoder was flushed at the end.
    while (ready_.empty() && !ended_) {
        auto packet = reader_->readPacket();
        if (!packet) return tl::unexpected(packet.error());
        const bool flush = !packet->has_value();
        if (!flush && **packet != track_) continue;
        auto pictures = reader_->decodeVideo(track_, flush);
        if (!pictures) return tl::unexpected(pictures.error());
        for (TimedPicture& p : *pictures) ready_.push_back(std::move(p));
        ended_ = flush;
    }
    if (ready_.empty()) return std::optional<TimedPicture>();
    std::optional<TimedPicture> out = std::move(ready_.front());
    ready_.pop_front();
    return out;
}

Result<std::optional<TimedPicture>> VideoFrames::at(Nanos time) {
    if (auto sought = seek(time); !sought) return tl::unexpected(sought.error());
    std::optional<TimedPicture> shown;
    while (true) {
        auto picture = next();
        if (!picture) return tl::unexpected(picture.error());
        if (!*picture) return shown;
        // With pictures at 0, 40 and 80 and a time of 50, the loop stops at 80, returns 40 and
        // keeps 80 for next().
        if ((*picture)->time > time) {
            if (!shown) return picture;  // nothing before it: the first one shows
            pending_ = std::move(*picture);
            return shown;
        }
        shown = std::move(*picture);
    }
}

Result<std::optional<TimedPicture>> VideoFrames::near(Nanos time) {
    if (auto sought = seek(time); !sought) return tl::unexpected(sought.error());
    return next();
}

} // namespace tw::media
