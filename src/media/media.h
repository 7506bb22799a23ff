#pragma once
// Movie files through FFmpeg, behind small types of our own: an MP4 writer
// (H.264 through libx264 tagged and converted as BT.709 limited range, AAC,
// or packets copied from another movie), written whole at its end or in
// fragments that reach the file as they are made; a reader that lists a
// movie's tracks, hands on its packets in file order, seeks to keyframes and
// decodes its sound and its pictures; and a copy of a movie, or of what can
// be read of one cut short, as a plain MP4.
// An object is used by one thread at a time; a writer's status and error may
// be read from any thread.
#include "system/result.h"

#include <QImage>
#include <QList>
#include <QSize>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace tw::media {

// Times on a movie's timeline or a capture clock, in nanoseconds.
using Nanos = std::int64_t;
inline constexpr Nanos kSecond = 1'000'000'000;

// Sound as interleaved 32-bit float samples.
struct Sound {
    QList<float> samples;
    int sampleRate = 48000;
    int channels = 2;

    qsizetype frames() const { return channels > 0 ? samples.size() / channels : 0; }
    Nanos duration() const { return sampleRate > 0 ? Nanos(frames()) * kSecond / sampleRate : 0; }
};

// Sound and where it starts on its movie's timeline.
struct TimedSound {
    Sound sound;
    Nanos time = 0;
};

// A decoded picture (opaque, Format_RGB32) and when it shows on its movie's
// timeline.
struct TimedPicture {
    QImage image;
    Nanos time = 0;
};

// H.264 in 4:2:0; width and height must be even.
struct VideoEncoding {
    int width = 0;
    int height = 0;
    int framesPerSecond = 30;  // the nominal rate; frames keep their own times
    // How many converted pictures may wait for the encoder at once. Their
    // buffers are made at the start and kept until the writer goes, so a
    // take allocates none while its frames come in.
    int picturesInFlight = 2;
    // Pictures come as they happen (a screen take) and the encoder must keep
    // up: it spends less CPU on each, for a somewhat larger file.
    bool realTime = false;
};

// AAC-LC.
struct SoundEncoding {
    int sampleRate = 48000;
    int channels = 2;
    int bitRate = 128000;
};

class MovieReader;
class MovieWriter;

// A picture converted for one video track of a writer, ready to encode.
class VideoPicture {
public:
    VideoPicture();
    VideoPicture(VideoPicture&&) noexcept;
    VideoPicture& operator=(VideoPicture&&) noexcept;
    ~VideoPicture();
    bool isNull() const { return !d; }

private:
    friend class MovieWriter;
    struct Data;
    explicit VideoPicture(std::unique_ptr<Data> data);
    std::unique_ptr<Data> d;
};

// Writes one MP4 file. Tracks are added before start(); every write names
// its track. Times are on the movie's timeline (0 is its start) and must
// grow within a track. A write after a failure, or after finish or cancel,
// returns false.
class MovieWriter {
public:
    enum class Status { Unknown, Writing, Completed, Failed, Cancelled };

    // Creates the file exclusively: an existing file or link at `path` is
    // refused ("exists", EEXIST) and never touched.
    [[nodiscard]] static Result<std::unique_ptr<MovieWriter>> create(const QString& path);
    ~MovieWriter();  // closes the file; one not finished stays as it was left
    MovieWriter(const MovieWriter&) = delete;
    MovieWriter& operator=(const MovieWriter&) = delete;

    // Each gives the track's number, or -1 with error() set.
    int addVideo(const VideoEncoding& encoding);
    // A sound track of `sources` sounds mixed as they are written: each
    // source keeps its own times, and the track holds their sum, clamped to
    // full scale. The sum goes on as far as every source has sent: a source
    // that is late or sends in bursts is waited for, but never more than
    // kMixWait behind the one ahead. Past that (a source that sends nothing,
    // as some do while the output is quiet) its stretch is silence, and what
    // it sends for that stretch later is left out.
    int addSound(const SoundEncoding& encoding, int sources = 1);
    // Above the longest bursts sound servers deliver in (two seconds, a
    // null output's monitor); a take's file holds the mix this far behind
    // its pictures at most.
    static constexpr Nanos kMixWait = 3 * kSecond;
    // A track whose packets are copied as stored from a reader's track.
    int addCopy(const MovieReader& reader, int readerTrack);

    // Before start(): the movie is written in fragments of about `every`,
    // each handed to the file system once it is whole, so that a file whose
    // writer never finished (the program killed) plays up to its last
    // fragment. Without it the file plays only once finished. The first
    // fragment waits for a packet of every track, but only until the movie
    // is `firstWaitsAtMost` long (see flushFragment).
    void writeInFragments(Nanos every, Nanos firstWaitsAtMost = kSecond / 2);

    // Writes the file's header; the status becomes Writing.
    bool start();

    // Converts a picture (any size; scaled to the track's) to the track's
    // BT.709 4:2:0. May run on another thread than the writes, one thread
    // per track at a time. A null picture when it can not.
    VideoPicture convert(int track, const QImage& picture);
    // Encodes a converted picture.
    bool writeVideo(int track, VideoPicture picture, Nanos time);
    // Before a video track's first picture: runs a few pictures through
    // its encoder that never reach the file, so that the first real ones
    // cost no more than the rest. The track still starts with a keyframe.
    bool warmUp(int track);
    // Both at once.
    bool writeVideo(int track, const QImage& picture, Nanos time);
    // Resamples to the track's format and encodes. The track (and each
    // source of a mixed one) stays gapless: a gap in the times is filled
    // with silence, an overlap is cut off.
    bool writeSound(int track, const Sound& sound, Nanos time, int source = 0);
    // Copies the reader's current packet into a track made by addCopy().
    bool writeCopy(int track, const MovieReader& reader);

    // Movies written in fragments: hands the fragment in progress to the
    // file system now, though it is short, so that a still screen keeps
    // nothing back. With `stillUntil` (a time on the movie's timeline), a
    // picture still waiting for the next one to know its length goes too,
    // lasting until then; one that went so already is encoded again from
    // where it ended (a few times a second at most), so the file keeps up
    // with a still screen. The next picture then opens a fragment placed by
    // its own time. The first fragment, which carries the header, waits
    // until every track has a packet: the header places the tracks by their
    // first packets. Once the movie reaches the wait's limit it goes out
    // anyway: a sound track without a packet gets one from silence before
    // the movie's start (cut off as the encoder's delay is), and its own
    // sound, however late it comes, goes at its times.
    bool flushFragment(std::optional<Nanos> stillUntil = std::nullopt);

    // Flushes the encoders, writes the index and syncs the file. With `end`,
    // the last picture of each video track lasts until then.
    bool finish(std::optional<Nanos> end);
    // Stops writing and closes the file without finishing it.
    void cancel();

    Status status() const;
    // The first failure: the sentence a user reads, with the errno behind
    // it when the file system refused.
    Error error() const;
    QString path() const;

    struct Impl;

private:
    explicit MovieWriter(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> d;
};

// Reads one movie file packet by packet, in file order.
class MovieReader {
public:
    enum class Kind { Video, Audio, Other };

    [[nodiscard]] static Result<std::unique_ptr<MovieReader>> open(const QString& path);
    ~MovieReader();
    MovieReader(const MovieReader&) = delete;
    MovieReader& operator=(const MovieReader&) = delete;

    int trackCount() const;
    Kind kind(int track) const;
    QList<int> tracks(Kind kind) const;
    // The track's length as the file states it (0 when unknown).
    Nanos duration(int track) const;
    // Whether the file's index says the track holds no sample at all.
    bool isEmpty(int track) const;
    // The whole movie's length as the file states it (0 when unknown).
    Nanos movieDuration() const;
    // A video track's picture size in pixels (empty for other tracks).
    QSize videoSize(int track) const;
    // A video track's stated frame rate (0 when unknown).
    double frameRate(int track) const;
    // Whether the file asks players to rotate or flip the track's pictures.
    bool isTransformed(int track) const;
    // The track's stated bit rate in bits per second (0 when unknown).
    int64_t bitRate(int track) const;

    // Reads the next packet, which becomes the current one: its track, or
    // nothing at the end of the file.
    [[nodiscard]] Result<std::optional<int>> readPacket();

    // Prepares decoding of a sound track into interleaved floats of the
    // given rate and channel count.
    [[nodiscard]] Result<void> openSound(int track, int sampleRate, int channels);
    // Decodes the current packet when it belongs to the track; with `flush`,
    // drains what the decoder still holds instead.
    [[nodiscard]] Result<std::vector<TimedSound>> decodeSound(int track, bool flush = false);

    // Prepares decoding of a video track into opaque RGB pictures, with the
    // colour conversion the track is tagged with (BT.601 when untagged).
    // Decoding is deterministic: the same file gives the same pixels.
    Result<void> openVideo(int track);
    // Decodes the current packet when it belongs to the track, giving the
    // pictures that came out in presentation order; with `flush`, drains
    // what the decoder still holds instead.
    Result<std::vector<TimedPicture>> decodeVideo(int track, bool flush = false);

    // Moves reading to the last keyframe of the video track at or before
    // `time` (its first one when there is none), with every other track
    // following to about the same time; the decoders forget what they held.
    Result<void> seek(int videoTrack, Nanos time);

    struct Impl;

private:
    friend class MovieWriter;  // copies packets as they are read
    friend struct MovieCopier;
    Impl& impl() const { return *d; }
    explicit MovieReader(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> d;
};

// What a copy of a movie holds.
struct CopiedMovie {
    int64_t pictures = 0;  // video packets copied
    // The source ended inside its data (its writer was killed): the copy
    // holds every packet that lay whole in the file before the cut.
    bool cutShort = false;
};

// Copies the video and sound tracks of the MP4 at `from`, packets as
// stored, into a new MP4 at `to` (created exclusively) in one piece with
// its index at the end: the form every player and editor reads, whether
// the source was written in fragments or not. A source that a kill cut
// short gives what lay whole in it. Synced to disk before it returns; on
// failure nothing is left at `to`.
[[nodiscard]] Result<CopiedMovie> copyMovie(const QString& from, const QString& to);
// Makes the MP4 at `path`, written in fragments (or cut short by a kill
// while it was), one plain movie where it lies: its samples stay where
// they are, an index of them all is added at the end and the fragments'
// headers become free space, so that only headers are written. A movie cut
// short is left as it was unless `acceptCut` (the result says it was cut).
// A kill meanwhile leaves a movie that plays as before and that the next
// call finishes. Fails with the code "unsupported", having changed
// nothing, for a movie it does not know the form of (copyMovie makes a
// plain copy of any).
[[nodiscard]] Result<CopiedMovie> makePlainInPlace(const QString& path, bool acceptCut);


} // namespace tw::media
