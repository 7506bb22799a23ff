/*
 * Gives a saved take a poster picture and cuts a take down to a time range. apply() drives the
 * trim: it notes the identity of the take's file, writes the shorter file to a temporary path
 * through exportMovie() or the GIF exporter, checks that the take is still the same file, then
 * lets replace() swap the two. exportMovie() pulls packets from one reader and feeds decoded
 * pictures and sound to one writer, with all times shifted so that the range starts at 0. When a
 * record path is given, the record is written before the swap and again once the place in the
 * Trash is known, so that order must stay.
 */
#include "recording/take_trim.h"

#include "media/media_frames.h"
#include "media/media_gif.h"
#include "recording/gif_exporter.h"
#include "recording/take_trim_record.h"
#include "system/async.h"

#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <qcoro/qcorofuture.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <unistd.h>

namespace tw::TakeTrim {

namespace {

const QString kCannotTrim = QStringLiteral("This movie can not be trimmed.");
const QString kStopped = QStringLiteral("The trim stopped.");

tl::unexpected<RecordingError> failed(const QString& text) { return tl::unexpected(RecordingError::exportFailed(text)); }

// The result of unlink is ignored, so calling this for a path that was already moved away or never
// written does no harm.
void removeFile(const QString& path) { ::unlink(QFile::encodeName(path).constData()); }

// A movie's sound tracks as the trim carries them over: the reader's track,
// the writer's, and where the last piece ended (for pieces without a time).
struct SoundTrack {
    int writerTrack = -1;
    media::Nanos next = 0;
    // Set once a piece starts at or after the range's end; the export can end before the end of
    // the file when this holds for every sound track.
    bool done = false;
};

} // namespace

// ---------------------------------------------------------------- poster

std::optional<QImage> posterImage(const SavedTake& take, int maxPixelWidth) {
    const QString path = take.url.toLocalFile();
    if (take.gif) {
        const auto info = media::gif::inspect(path);
        if (!info || info->frameCount < 1) return std::nullopt;
        // The index counts from 0: a GIF of one frame gives frame 0, one of five frames gives
        // frame 2.
        auto frame = media::gif::composedFrame(path, info->frameCount / 2);
        if (!frame) return std::nullopt;
        return *frame;
    }
    auto frames = media::VideoFrames::open(path);
    if (!frames) return std::nullopt;
    // A length that is unknown, infinite or not positive falls back to time 0, the start of the
    // movie.
    const double half = std::isfinite(take.seconds) && take.seconds > 0 ? take.seconds * 0.5 : 0;
    // Rounded to 1/600 s: a take of 3.333 s has its half at 1.6665 s, which is 999.9 and so 1000
    // steps. Multiplying before dividing keeps the integer precision.
    const media::Nanos at = media::Nanos(std::llround(half * 600.0)) * media::kSecond / 600;
    auto picture = (*frames)->at(at);
    if (!picture || !*picture) return std::nullopt;
    QImage image = std::move((*picture)->image);
    // At least 1, so a zero or negative width never asks for an empty picture. The bound holds for
    // both sides: 1000 by 2000 with a bound of 520 becomes 260 by 520.
    const int bound = std::max(1, maxPixelWidth);
    if (image.width() > bound || image.height() > bound)
        image = image.scaled(bound, bound, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    if (image.isNull()) return std::nullopt;
    return image;
}

QCoro::Task<std::optional<QImage>> poster(SavedTake take, int maxPixelWidth) {
    // The take is captured by value, because the work runs on another thread.
    auto work = [take, maxPixelWidth] { return posterImage(take, maxPixelWidth); };
    QFuture<std::optional<QImage>> making = runOn(Priority::Utility, work);
    std::optional<QImage> picture = co_await making;
    co_return picture;
}

// ---------------------------------------------------------------- movie range

tl::expected<void, RecordingError> exportMovie(const QString& from, const TakeRange& range, const QString& to,
                                               int framesPerSecond, const std::atomic<bool>* cancel) {
    if (!(range.duration > 0) || range.start < 0) return failed(kCannotTrim);
    auto opened = media::MovieReader::open(from);
    if (!opened) return failed(kCannotTrim);
    media::MovieReader& reader = **opened;
    const QList<int> videos = reader.tracks(media::MovieReader::Kind::Video);
    if (videos.isEmpty() || !reader.openVideo(videos.first())) return failed(kCannotTrim);
    const int video = videos.first();
    const QSize size = reader.videoSize(video);
    media::VideoEncoding encoding;
    // Clearing the lowest bit rounds an odd side down to even, 1281 to 1280; a side of 1 or less
    // becomes 2.
    encoding.width = std::max(2, size.width() & ~1);
    encoding.height = std::max(2, size.height() & ~1);
    encoding.framesPerSecond =
        framesPerSecond > 0 ? framesPerSecond : std::max(1, int(std::lround(reader.frameRate(video))));

    // A failure here returns without abandon(), since a file that already exists at the path is
    // not ours to remove.
    auto created = media::MovieWriter::create(to);
    if (!created) {
        if (created.error().is(Error::Code::exists)) return tl::unexpected(RecordingError::outputExists());
        return failed(created.error().text);
    }
    media::MovieWriter& writer = **created;
    // From here on a failure leaves nothing at `to`.
    auto abandon = [&](const QString& text) {
        writer.cancel();
        removeFile(to);
        return failed(text.isEmpty() ? kStopped : text);
    };
    const int picturesOut = writer.addVideo(encoding);
    if (picturesOut < 0) return abandon(writer.error().text);
    std::map<int, SoundTrack> sounds;
    for (int track : reader.tracks(media::MovieReader::Kind::Audio)) {
        // A track skipped here never enters the map, so its packets are passed over and allDone()
        // does not wait for it.
        if (reader.isEmpty(track) || !reader.openSound(track, 48000, 2)) continue;
        media::SoundEncoding soundEncoding;
        // The source's bit rate is kept up to 320000; when the reader reports none, the encoding's
        // default stays.
        if (const int64_t rate = reader.bitRate(track); rate > 0) soundEncoding.bitRate = int(std::min<int64_t>(rate, 320000));
        const int out = writer.addSound(soundEncoding);
        if (out < 0) return abandon(writer.error().text);
        sounds[track].writerTrack = out;
    }
    if (!writer.start()) return abandon(writer.error().text);
    // The seek goes by the video track and may land before the start, so takePictures() and
    // takeSound() drop what comes too early.
    if (auto sought = reader.seek(video, range.start); !sought) return abandon(sought.error().text);

    const media::Nanos start = range.start, end = range.end();
    std::optional<media::TimedPicture> held;  // the latest picture at or before the start
    bool wrote = false, picturesDone = false;
    // Relies on pictures coming in time order. With a range from 2 s to 5 s and pictures at 1.9,
    // 2.05, 4.9 and 5.1 s, the first is held, then written at 0 when the second arrives; the next
    // two go in at 0.05 and 2.9 s, and the last ends the pictures.
    auto takePictures = [&](std::vector<media::TimedPicture>& pictures) -> bool {
        for (media::TimedPicture& p : pictures) {
            if (picturesDone) break;
            if (p.time <= start) {
                held = std::move(p);
                continue;
            }
            // This comes before the check against the end, so a held picture is still written when
            // the next one already lies past the range.
            if (held) {
                if (!writer.writeVideo(picturesOut, held->image, 0)) return false;
                held.reset();
                wrote = true;
            }
            if (p.time >= end) {
                picturesDone = true;
                break;
            }
            if (!wrote) {
                // Nothing shows before this picture: it opens the range.
                if (!writer.writeVideo(picturesOut, p.image, 0)) return false;
            } else if (!writer.writeVideo(picturesOut, p.image, p.time - start)) {
                return false;
            }
            wrote = true;
        }
        return true;
    };
    // Keeps the part of each piece that lies inside the range. With a start of 2 s, a piece of
    // 1024 frames at 48000 per second beginning at 1.99 s loses its first 480 frames, and the
    // other 544 are written at 0.
    auto takeSound = [&](SoundTrack& s, std::vector<media::TimedSound>& pieces) -> bool {
        for (media::TimedSound& piece : pieces) {
            const media::Sound& sound = piece.sound;
            const media::Nanos at = piece.time >= 0 ? piece.time : s.next;
            const qsizetype frames = sound.frames();
            // Advanced before any piece is skipped, so that a later piece without a time still
            // lands in the right place.
            s.next = at + sound.duration();
            if (s.done || frames == 0) continue;
            if (at >= end) {
                s.done = true;
                continue;
            }
            auto frameAt = [&](media::Nanos t) {
                return qsizetype(std::clamp<int64_t>((t - at) * sound.sampleRate / media::kSecond, 0, frames));
            };
            const qsizetype first = frameAt(start), last = frameAt(end);
            // A piece wholly before the start has both ends clamped to its frame count, so nothing
            // is left of it.
            if (last <= first) continue;
            media::Sound kept;
            kept.sampleRate = sound.sampleRate;
            kept.channels = sound.channels;
            // Samples of all channels are stored in turn, so frame positions are multiplied by the
            // channel count.
            kept.samples = sound.samples.mid(first * sound.channels, (last - first) * sound.channels);
            const media::Nanos keptAt = at + media::Nanos(first) * media::kSecond / sound.sampleRate;
            if (!writer.writeSound(s.writerTrack, kept, keptAt - start)) return false;
        }
        return true;
    };
    // Pictures are done when one at or after the end is seen, so a range reaching to the last
    // picture reads on to the end of the file.
    auto allDone = [&] {
        if (!picturesDone) return false;
        for (const auto& [track, s] : sounds)
            if (!s.done) return false;
        return true;
    };

    while (!allDone()) {
        // Looked at once per packet. A cancel cleans up as abandon() does but reports its own
        // error, so callers can tell it from a failure.
        if (cancel && cancel->load()) {
            writer.cancel();
            removeFile(to);
            return tl::unexpected(RecordingError::cancelled());
        }
        auto packet = reader.readPacket();
        if (!packet) return abandon(packet.error().text);
        if (!*packet) {
            // The end of the file: what the decoders still hold comes last.
            auto pictures = reader.decodeVideo(video, true);
            if (!pictures) return abandon(pictures.error().text);
            if (!takePictures(*pictures)) return abandon(writer.error().text);
            // Tracks already done are drained too; takeSound() drops their pieces.
            for (auto& [track, s] : sounds) {
                auto pieces = reader.decodeSound(track, true);
                if (!pieces) return abandon(pieces.error().text);
                if (!takeSound(s, *pieces)) return abandon(writer.error().text);
            }
            break;
        }
        const int track = **packet;
        if (track == video) {
            auto pictures = reader.decodeVideo(video);
            if (!pictures) return abandon(pictures.error().text);
            if (!takePictures(*pictures)) return abandon(writer.error().text);
        } else if (auto it = sounds.find(track); it != sounds.end()) {
            auto pieces = reader.decodeSound(track);
            if (!pieces) return abandon(pieces.error().text);
            if (!takeSound(it->second, *pieces)) return abandon(writer.error().text);
        }
    }
    // A range inside the last picture: that picture is the whole trim.
    if (held && !writer.writeVideo(picturesOut, held->image, 0)) return abandon(writer.error().text);
    // held is not cleared by the write just above, so this is true when no picture was found at
    // all.
    if (!wrote && !held) return abandon(kCannotTrim);
    // The length is passed on because the last picture's start does not tell how long it shows.
    if (!writer.finish(range.duration)) return abandon(writer.error().text);
    return {};
}

// ---------------------------------------------------------------- putting it in place

Trash Trash::system() {
    return Trash{[](const QString& path, const Trash::Naming& naming) { return files::trashOnVolume(path, naming); },
                 [](const files::Trashed& trashed, const QString& to) { return files::restoreFromTrash(trashed, to); }};
}

tl::expected<Replaced, RecordingError> replace(const QString& takePath, const QString& newFile, const Trash& trash,
                                               const Trash::Naming& naming) {
    auto trashed = trash.put(takePath, naming);
    if (trashed) {
        // The name is free now; a file that took it meanwhile is never replaced.
        if (auto moved = files::moveNoReplace(newFile, takePath); !moved) {
            // The caller gets the error of the move, whatever comes of the restore.
            if (trash.restore) (void)trash.restore(*trashed, takePath);
            return failed(moved.error().text);
        }
        return Replaced::Trashed;
    }
    // Just the missing Trash goes on to the rename, which gives up the full take; any other error
    // stops here with the take still at its path.
    if (!trashed.error().is(Error::Code::unsupported)) return failed(trashed.error().text);
    // No Trash on this volume: the new file replaces the take in one step.
    if (::rename(QFile::encodeName(newFile).constData(), QFile::encodeName(takePath).constData()) != 0)
        return failed(QStringLiteral("cannot replace %1: %2").arg(takePath, files::errnoText(errno)));
    return Replaced::InPlace;
}

// The same folder as the take puts both on one volume, which rename needs: it cannot move a file
// across file systems.
QString temporaryPath(const SavedTake& take) {
    // The form of every temporary of ours, so a trim cut short by a kill is
    // cleared at the next launch like any other.
    return files::temporaryPath(QFileInfo(take.url.toLocalFile()).absolutePath());
}

tl::expected<Replaced, RecordingError> apply(const SavedTake& take, const TakeRange& range, const Trash& trash,
                                             const QString& record) {
    const QString takePath = take.url.toLocalFile();
    const QString temp = temporaryPath(take);
    // Removes the temporary file on every return from here on. After a successful swap the file
    // has left that name, so there is nothing to unlink.
    struct Remove {
        QString path;
        ~Remove() { removeFile(path); }
    } removeTemp{temp};
    // The file the trim is made from: one put in its place meanwhile is not
    // the take's to replace.
    const std::optional<files::FileIdentity> full = files::identityOf(takePath);
    if (!full) return failed(QStringLiteral("cannot look at %1: %2").arg(takePath, files::errnoText(errno)));
    if (take.gif && take.sourceMovie) {
        GIFExporter::Request request;
        request.movie = take.sourceMovie->toLocalFile();
        request.destination = temp;
        request.framesPerSecond = kGIFFramesPerSecond;
        request.maxPixelWidth = kGIFMaxPixelWidth;
        request.range = range;
        if (auto exported = GIFExporter::run(request); !exported) return tl::unexpected(exported.error());
    } else if (auto exported = exportMovie(takePath, range, temp, take.fps); !exported) {
        return tl::unexpected(exported.error());
    }
    // Checked after the slow export and before the record or the take is touched.
    if (!files::holds(takePath, *full)) return failed(QStringLiteral("The take changed while it was trimmed."));

    // The record is on disk before the take's file changes: whatever moment
    // a kill comes at, the next launch brings the row and the file to agree.
    std::optional<TakeTrimRecord> noted;
    if (!record.isEmpty()) {
        TakeTrimRecord r;
        r.path = record;
        r.take = takePath;
        r.gif = take.gif;
        r.fps = take.fps;
        r.seconds = range.seconds();
        r.full = *full;
        r.trimmed = files::identityOf(temp).value_or(files::FileIdentity{});
        if (take.sourceMovie) r.sourceMovie = take.sourceMovie->toLocalFile();
        // Returning here leaves the take untouched, and noted stays empty, so the steps below that
        // depend on a record do not run.
        if (const Result<void> written = r.write(); !written) return failed(written.error().text);
        noted = r;
    }
    // Called by the Trash before the take moves, to write the record a second time with its
    // destination. It holds noted by reference, so noted must outlive replace().
    const Trash::Naming naming = [&noted](const files::Trashed& trashed) {
        if (!noted) return;
        noted->trashed = trashed;
        (void)noted->write();
    };
    const tl::expected<Replaced, RecordingError> replaced = replace(takePath, temp, trash, naming);
    // The record stays after a successful swap, and also after a failed one that left another file
    // or none at the take's path, since the next launch then needs it.
    if (noted) {
        if (replaced) {
            noted->followInTakeRecord();
        } else if (files::holds(takePath, *full)) {
            // The take is as it was: nothing for a launch to bring up to date.
            noted->remove();
        }
    }
    return replaced;
}

} // namespace tw::TakeTrim
