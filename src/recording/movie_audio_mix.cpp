/*
 * Rewrites a movie so that its sound tracks become one, then renames the result over the old file.
 * mergeAudioTracks runs mixNow on a queue; mixNow reads the packets once, in stored order, copies
 * those of the first video track and decodes the sound ones into a Mixer with one Feed per source
 * track. The Mixer writes as far as all feeds are known and drops what it has written, so memory
 * holds mainly the stretch by which one track runs ahead of another.
 */
#include "recording/movie_audio_mix.h"

#include "media/media.h"
#include "recording/queue_future.h"

#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <qcoro/qcorofuture.h>
#include <unistd.h>

namespace tw::MovieAudioMix {

namespace {

using media::Nanos;

constexpr int kRate = 48000;
constexpr int kChannels = 2;
constexpr int kBitRate = 192000;
constexpr int64_t kBlock = 4096;  // frames mixed at a time

const QString kCouldNotRead = QStringLiteral("The movie's sound could not be read.");
const QString kCouldNotWrite = QStringLiteral("The movie's sound could not be written.");
const QString kCouldNotMix = QStringLiteral("The movie's sound could not be mixed.");

// One source track's decoded sound, from the frame `start` of the timeline.
struct Feed {
    std::vector<float> samples;  // interleaved stereo
    // Set from the first piece's time; afterwards only dropBefore moves it, so it stays the
    // timeline position of samples[0].
    int64_t start = -1;          // unknown until the first piece
    int64_t length = INT64_MAX;  // the track's stated length: decoder padding after it is cut
    // Frames accepted so far, counted against `length`; dropping written samples does not lower
    // it.
    int64_t taken = 0;
    bool ended = false;

    int64_t frames() const { return int64_t(samples.size()) / kChannels; }
    // How far this feed is known: silence after its end once it has ended.
    int64_t knownUntil() const { return ended ? INT64_MAX : start < 0 ? INT64_MIN : start + frames(); }
};

// Sums the feeds frame by frame, clamped to full scale, and hands the mix on
// as far as every feed is known.
class Mixer {
public:
    explicit Mixer(size_t feeds) : feeds_(feeds) {}

    Feed& feed(size_t i) { return feeds_[i]; }

    void add(size_t i, const media::TimedSound& piece) {
        Feed& f = feeds_[i];
        // Only the first piece's time counts, later pieces are joined on without a gap.
        // Nanoseconds are rounded to the nearest frame: 21,333,333 ns gives 1024, where plain
        // division would give 1023.
        if (f.start < 0) f.start = std::max<int64_t>(0, piece.time < 0 ? 0 : (piece.time * kRate + media::kSecond / 2) / media::kSecond);
        // With a stated length of 48000 frames, 46 pieces of 1024 leave 896, so the 47th is cut to
        // that and later ones add nothing.
        const int64_t take = std::min<int64_t>(std::max<int64_t>(0, f.length - f.taken), piece.sound.frames());
        f.samples.insert(f.samples.end(), piece.sound.samples.cbegin(), piece.sound.samples.cbegin() + qsizetype(take) * kChannels);
        f.taken += take;
    }

    // Writes what can be mixed; at the end, everything.
    bool drain(media::MovieWriter& writer, int track, bool all) {
        int64_t limit = INT64_MAX;
        // A feed that has neither begun nor ended answers INT64_MIN and holds everything back.
        // With feeds known to 5000 and 3000 the mix stops at 3000, since the second may still
        // bring sound for what follows.
        for (const Feed& f : feeds_) limit = std::min(limit, f.knownUntil());
        // Once all feeds have ended the minimum is INT64_MAX, which is no place to stop, so the
        // end of the longest feed is taken instead.
        if (all || limit == INT64_MAX) {
            limit = pos_;
            for (const Feed& f : feeds_)
                if (f.start >= 0) limit = std::max(limit, f.start + f.frames());
        }
        while (pos_ < limit) {
            const int64_t n = std::min(kBlock, limit - pos_);
            media::Sound out;
            out.sampleRate = kRate;
            out.channels = kChannels;
            out.samples.fill(0.0f, qsizetype(n * kChannels));
            float* mixed = out.samples.data();
            for (const Feed& f : feeds_) {
                if (f.start < 0) continue;
                // The overlap of block and feed. Where there is none, `to` is not beyond `from`,
                // the loop adds nothing and the block's zeros stay as silence.
                const int64_t from = std::max(pos_, f.start);
                const int64_t to = std::min(pos_ + n, f.start + f.frames());
                const float* in = f.samples.data() + (from - f.start) * kChannels;
                float* o = mixed + (from - pos_) * kChannels;
                for (int64_t k = 0; k < (to - from) * kChannels; ++k) o[k] += in[k];
            }
            // Clamped after the whole sum, so that feeds of opposite sign can cancel first; 0.7 +
            // 0.6 becomes 1.0.
            for (qsizetype k = 0; k < out.samples.size(); ++k) mixed[k] = std::clamp(mixed[k], -1.0f, 1.0f);
            // Worked out from the frame position, not by adding up block lengths, so rounding does
            // not accumulate: frame 4096 is at 85,333,333 ns.
            if (!writer.writeSound(track, out, pos_ * media::kSecond / kRate)) return false;
            pos_ += n;
            dropBefore(pos_);
        }
        return true;
    }

private:
    // Frees the frames already written and moves `start` up by as many, which keeps it in step
    // with samples[0]. A feed that ends before `pos` is emptied and rests at its own end.
    void dropBefore(int64_t pos) {
        for (Feed& f : feeds_) {
            if (f.start < 0 || pos <= f.start) continue;
            const int64_t gone = std::min(pos - f.start, f.frames());
            f.samples.erase(f.samples.begin(), f.samples.begin() + gone * kChannels);
            f.start += gone;
        }
    }

    std::vector<Feed> feeds_;
    int64_t pos_ = 0;
};

// Removes the temporary file on every way out but success.
struct TemporaryFile {
    QString path;
    bool kept = false;
    ~TemporaryFile() {
        if (!kept) ::unlink(QFile::encodeName(path).constData());
    }
};

RecordingError failure(const QString& text) { return RecordingError::exportFailed(text); }

tl::expected<void, RecordingError> mixNow(const QString& path) {
    auto opened = media::MovieReader::open(path);
    if (!opened) return tl::unexpected(failure(opened.error().text));
    media::MovieReader& reader = **opened;
    const QList<int> sounds = reader.tracks(media::MovieReader::Kind::Audio);
    if (sounds.size() < 2) return {};
    const QList<int> videos = reader.tracks(media::MovieReader::Kind::Video);
    if (videos.isEmpty()) return {};

    // Placed in the movie's own folder because rename() cannot cross file systems, and declared
    // before the writer so that its destructor runs after the writer's.
    TemporaryFile temp;
    temp.path = QFileInfo(path).absolutePath() + QStringLiteral("/merging-") +
                QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".mp4");

    // One rate and channel count for all tracks lets the Mixer add samples index by index. A track
    // that cannot be opened fails here, before any file is created.
    for (int s : sounds)
        if (!reader.openSound(s, kRate, kChannels)) return tl::unexpected(failure(kCouldNotRead));

    auto created = media::MovieWriter::create(temp.path);
    if (!created) {
        temp.kept = created.error().is(Error::Code::exists);  // not ours to remove
        return tl::unexpected(failure(created.error().text));
    }
    media::MovieWriter& writer = **created;
    const int videoTrack = writer.addCopy(reader, videos.first());
    const int soundTrack = videoTrack < 0 ? -1 : writer.addSound({kRate, kChannels, kBitRate});
    if (videoTrack < 0 || soundTrack < 0) return tl::unexpected(failure(kCouldNotWrite));
    if (!writer.start()) {
        const QString text = writer.error().text;
        return tl::unexpected(failure(text.isEmpty() ? kCouldNotMix : text));
    }

    Mixer mixer(size_t(sounds.size()));
    for (qsizetype i = 0; i < sounds.size(); ++i) {
        Feed& f = mixer.feed(size_t(i));
        // An empty track never gets a start; unless marked as ended it would hold drain() back
        // until the last call, with the other tracks' sound piling up.
        f.ended = reader.isEmpty(sounds[i]);
        if (const Nanos length = reader.duration(sounds[i]); length > 0) f.length = (length * kRate + media::kSecond / 2) / media::kSecond;
    }
    bool refused = false;
    QString readError;
    while (!refused && readError.isEmpty()) {
        auto next = reader.readPacket();
        if (!next) {
            readError = next.error().text;
            break;
        }
        if (!*next) break;
        const int track = **next;
        if (track == videos.first()) {
            refused = !writer.writeCopy(videoTrack, reader);
            continue;
        }
        const qsizetype i = sounds.indexOf(track);
        if (i < 0) continue;
        auto pieces = reader.decodeSound(track);
        if (!pieces) {
            readError = pieces.error().text;
            break;
        }
        for (const media::TimedSound& piece : *pieces) mixer.add(size_t(i), piece);
        refused = !mixer.drain(writer, soundTrack, false);
    }
    // The decoders may still hold sound after the last packet. It is added before the feed is
    // marked as ended, since an ended feed counts as silence from there on.
    for (qsizetype i = 0; i < sounds.size() && !refused && readError.isEmpty(); ++i) {
        auto rest = reader.decodeSound(sounds[i], true);
        if (!rest) {
            readError = rest.error().text;
            break;
        }
        for (const media::TimedSound& piece : *rest) mixer.add(size_t(i), piece);
        mixer.feed(size_t(i)).ended = true;
    }
    if (!refused && readError.isEmpty()) refused = !mixer.drain(writer, soundTrack, true);

    if (refused || !readError.isEmpty()) {
        QString text = writer.error().text;
        if (text.isEmpty()) text = readError;
        writer.cancel();
        return tl::unexpected(failure(text.isEmpty() ? kCouldNotMix : text));
    }
    if (!writer.finish(std::nullopt)) {
        const QString text = writer.error().text;
        return tl::unexpected(failure(text.isEmpty() ? kCouldNotMix : text));
    }
    // One rename: readers see the old movie or the mixed one, never a torn one.
    if (std::rename(QFile::encodeName(temp.path).constData(), QFile::encodeName(path).constData()) != 0)
        return tl::unexpected(failure(QStringLiteral("The mixed movie could not replace the take (%1).")
                                          .arg(QString::fromLocal8Bit(strerror(errno)))));
    temp.kept = true;
    return {};
}

} // namespace

QCoro::Task<tl::expected<void, RecordingError>> mergeAudioTracks(QString path) {
    // Its own serial queue, so a long mix holds no shared pool thread.
    auto queue = std::make_shared<SerialQueue>("tw.rec.mix");
    // The job has its own copy of the path, and `queue` lives in the coroutine's frame until the
    // result has come.
    QFuture<tl::expected<void, RecordingError>> work = onQueue(*queue, [path] { return mixNow(path); });
    const tl::expected<void, RecordingError> result = co_await work;
    co_return result;
}

} // namespace tw::MovieAudioMix
