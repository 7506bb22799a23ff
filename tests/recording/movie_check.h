#pragma once
// Reading movies back the way a user's player would: ffprobe for what the
// file says, ffmpeg for what it decodes to. Plus synthetic takes: frames
// with a counter drawn in, and sine tones.
#include "recording/recording_output.h"

#include <QImage>
#include <QJsonObject>
#include <QString>
#include <atomic>
#include <vector>

namespace tw::test {

// The tests' takes are this small, so that they stay quick.
inline constexpr int W = 320;
inline constexpr int H = 180;

// ffprobe's format and streams (frames counted) as JSON; empty on failure.
QJsonObject probe(const QString& movie);
// The streams of one kind ("video", "audio") in file order.
std::vector<QJsonObject> streamsOf(const QJsonObject& probed, const QString& kind);
// Each video packet's time and duration in seconds, and whether it is a
// keyframe, in file order.
struct PacketTime {
    double time = 0;
    double duration = 0;
    bool keyframe = false;
};
std::vector<PacketTime> videoPackets(const QString& movie);
// Every decoded picture as grey bytes (w x h each), one per stored frame.
std::vector<QByteArray> greyFrames(const QString& movie, int width, int height);
// Every decoded picture in colour, one per stored frame.
std::vector<QImage> colourFrames(const QString& movie, int width, int height);
// The first frame's Y, U and V bytes at a pixel, as stored (no conversion).
struct Yuv {
    int y = 0, u = 0, v = 0;
};
Yuv storedYuv(const QString& movie, int width, int height, int x, int y);
// One sound track decoded to 48 kHz stereo floats.
std::vector<float> decodedSound(const QString& movie, int audioIndex);
// An MD5 of the video packets as stored.
QByteArray videoPacketHash(const QString& movie);

// A counter is drawn as 16 cells of 20 x 20 pixels, white for a set bit,
// starting at row `counterRow`; the rest of the picture is `fill`.
inline constexpr int kCounterRow = 60;
QImage counterFrame(int width, int height, int counter, QColor fill = QColor(255, 0, 0));
int readCounter(const QByteArray& grey, int width);
// The counter of a picture drawn by counterFrame().
int counterOf(const QImage& picture);
std::vector<int> counters(const QString& movie, int width, int height);

// Writes a take of `frames` counter frames at `fps`, optionally with a
// tone, straight through the movie writer; its path.
QString counterMovie(const QString& path, int frames, int fps, int width = W, int height = H, bool sound = false);

// What a kill leaves of a take: `frames` counter frames at `fps` (with a
// tone when asked) written in fragments as takes are, the writer never
// finished; then `cutBytes` cut off the end, as a write torn by the kill.
QString killedMovie(const QString& path, int frames, int fps, qint64 cutBytes = 0, bool sound = false);
// What ffprobe says, at its error level, while it decodes the whole movie
// ("" when it reads it without a complaint).
QString decodeComplaints(const QString& movie);
// The top-level boxes of an MP4 file, in order ("ftyp", "moov", "moof", ...).
QStringList topLevelBoxes(const QString& movie);

// Sine tone pieces of `frames` stereo frames at 48 kHz.
media::Sound sine(double hz, double amplitude, int64_t firstFrame, int frames);

// Samples as the capture stream gives them.
CaptureSample screenSample(const QImage& picture, media::Nanos time, std::optional<media::Nanos> duration = {},
                           std::optional<int> status = int(FrameStatus::complete));
CaptureSample soundSample(const media::Sound& sound, media::Nanos time);

// Hands a sample to the output on its queue once its input is free, as a
// stream paced by the encoder would.
void deliver(RecordingOutput& out, const CaptureSample& sample, StreamOutputType type);

// A movie settings block for the tests' small takes; with `clock`, the
// take's length is measured on that value instead of the real uptime.
RecordingOutput::Settings takeSettings(const QString& path, int fps = 30, bool audio = false, bool microphone = false,
                                       const std::atomic<media::Nanos>* clock = nullptr);

// The names in a folder that start with a prefix.
QStringList filesStartingWith(const QString& dir, const QString& prefix);

} // namespace tw::test
