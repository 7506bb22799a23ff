/*
 * Makes small synthetic movies and reads movies back through ffprobe and ffmpeg, so that tests
 * judge the stored file. The makers draw a frame's number into its picture and add a sine tone;
 * the readers run a tool, take its JSON or raw bytes from standard output and turn them into
 * streams, pictures, samples or the numbers drawn in. Raw output has no header, so the width and
 * height passed to a reader must be those of the movie. Further helpers build capture samples and
 * hand them to a recording output on its queue.
 */
#include "movie_check.h"

#include "support/test_env.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPainter>
#include <QProcess>
#include <QThread>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>

namespace tw::test {

namespace {
// A tool that fails marks the test as failed but does not stop it; the caller carries on with
// whatever output arrived, often none.
QByteArray tool(const QString& program, const QStringList& args) {
    QByteArray out;
    const int rc = run(program, args, &out, 60000);
    EXPECT_EQ(rc, 0) << program.toStdString() << " " << args.join(QLatin1Char(' ')).toStdString();
    return out;
}
} // namespace

QJsonObject probe(const QString& movie) {
    const QByteArray json = tool(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-print_format"),
                                                             QStringLiteral("json"), QStringLiteral("-show_format"),
                                                             QStringLiteral("-show_streams"), QStringLiteral("-count_frames"), movie});
    return QJsonDocument::fromJson(json).object();
}

// A probe that failed has no "streams" array, which reads as an empty one, so the result is then
// an empty list.
std::vector<QJsonObject> streamsOf(const QJsonObject& probed, const QString& kind) {
    std::vector<QJsonObject> out;
    for (const QJsonValue& s : probed.value(QStringLiteral("streams")).toArray())
        if (s.toObject().value(QStringLiteral("codec_type")).toString() == kind) out.push_back(s.toObject());
    return out;
}

std::vector<PacketTime> videoPackets(const QString& movie) {
    const QByteArray json =
        tool(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-print_format"), QStringLiteral("json"),
                                         QStringLiteral("-select_streams"), QStringLiteral("v:0"), QStringLiteral("-show_entries"),
                                         QStringLiteral("packet=pts_time,duration_time,flags"), movie});
    // ffprobe prints times as text, hence the step through a string; a missing time becomes 0. The
    // flags of a keyframe begin with K, as in "K__".
    std::vector<PacketTime> out;
    for (const QJsonValue& p : QJsonDocument::fromJson(json).object().value(QStringLiteral("packets")).toArray())
        out.push_back({p.toObject().value(QStringLiteral("pts_time")).toString().toDouble(),
                       p.toObject().value(QStringLiteral("duration_time")).toString().toDouble(),
                       p.toObject().value(QStringLiteral("flags")).toString().startsWith(u'K')});
    return out;
}

namespace {
// Every stored video frame decoded to raw pixels of the given format, back to back.
QByteArray rawFrames(const QString& movie, const QString& pixelFormat) {
    // Passthrough stops ffmpeg from repeating or dropping pictures to even out the rate; without
    // it the number of pictures would not be the number stored.
    return tool(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), movie,
                                           QStringLiteral("-map"), QStringLiteral("0:v:0"), QStringLiteral("-fps_mode"),
                                           QStringLiteral("passthrough"), QStringLiteral("-f"), QStringLiteral("rawvideo"),
                                           QStringLiteral("-pix_fmt"), pixelFormat, QStringLiteral("-")});
}
} // namespace

std::vector<QByteArray> greyFrames(const QString& movie, int width, int height) {
    const QByteArray raw = rawFrames(movie, QStringLiteral("gray"));
    std::vector<QByteArray> out;
    // Grey takes one byte a pixel, so a 320 x 180 picture is 57600 bytes. An incomplete picture at
    // the end is left out.
    const qsizetype size = qsizetype(width) * height;
    for (qsizetype at = 0; at + size <= raw.size(); at += size) out.push_back(raw.mid(at, size));
    return out;
}

std::vector<QImage> colourFrames(const QString& movie, int width, int height) {
    const QByteArray raw = rawFrames(movie, QStringLiteral("rgb24"));
    std::vector<QImage> out;
    const qsizetype size = qsizetype(width) * height * 3;
    for (qsizetype at = 0; at + size <= raw.size(); at += size) {
        QImage img(width, height, QImage::Format_RGB888);
        // Copied row by row because QImage pads its rows to a multiple of four bytes while the raw
        // data is packed: at width 321 a row has 963 bytes but takes 964 in the image.
        for (int y = 0; y < height; ++y)
            std::memcpy(img.scanLine(y), raw.constData() + at + qsizetype(y) * width * 3, size_t(width) * 3);
        out.push_back(img);
    }
    return out;
}

Yuv storedYuv(const QString& movie, int width, int height, int x, int y) {
    const QByteArray raw = tool(QStringLiteral("ffmpeg"),
                                {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), movie, QStringLiteral("-frames:v"),
                                 QStringLiteral("1"), QStringLiteral("-f"), QStringLiteral("rawvideo"), QStringLiteral("-pix_fmt"),
                                 QStringLiteral("yuv420p"), QStringLiteral("-")});
    // The planes follow each other: full-size Y, then U and V at half the width and height. At 320
    // x 180, pixel (10, 21) has its Y at 21 * 320 + 10 = 6730 and its chroma at 10 * 160 + 5 =
    // 1605 within each plane, so U is at 59205 and V at 73605. Width and height have to be even
    // for this.
    const qsizetype luma = qsizetype(width) * height;
    if (raw.size() < luma * 3 / 2) return {};
    const qsizetype chroma = qsizetype(width / 2) * (height / 2);
    const qsizetype c = qsizetype(y / 2) * (width / 2) + x / 2;
    return {uint8_t(raw[qsizetype(y) * width + x]), uint8_t(raw[luma + c]), uint8_t(raw[luma + chroma + c])};
}

std::vector<float> decodedSound(const QString& movie, int audioIndex) {
    const QByteArray raw =
        tool(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), movie, QStringLiteral("-map"),
                                        QStringLiteral("0:a:%1").arg(audioIndex), QStringLiteral("-f"), QStringLiteral("f32le"),
                                        QStringLiteral("-ac"), QStringLiteral("2"), QStringLiteral("-ar"), QStringLiteral("48000"),
                                        QStringLiteral("-")});
    // Left and right samples alternate, so one second gives 96000 floats. The bytes are copied as
    // they are, which needs a little-endian machine.
    std::vector<float> out(size_t(raw.size()) / sizeof(float));
    if (!out.empty()) std::memcpy(out.data(), raw.constData(), out.size() * sizeof(float));
    return out;
}

// The packets are copied, not decoded, so a video encoded anew gives another hash even if it looks
// the same.
QByteArray videoPacketHash(const QString& movie) {
    return tool(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), movie,
                                           QStringLiteral("-map"), QStringLiteral("0:v:0"), QStringLiteral("-c"), QStringLiteral("copy"),
                                           QStringLiteral("-f"), QStringLiteral("md5"), QStringLiteral("-")})
        .trimmed();
}

QImage counterFrame(int width, int height, int counter, QColor fill) {
    QImage img(width, height, QImage::Format_RGB32);
    img.fill(fill);
    QPainter p(&img);
    // Bit 0 is the leftmost cell: counter 5 paints cells 0 and 2 white. The 16 cells fill 320
    // pixels, exactly the width of the tests' takes; a narrower picture would lose the high bits.
    for (int bit = 0; bit < 16; ++bit)
        p.fillRect(bit * 20, kCounterRow, 20, 20, (counter >> bit) & 1 ? Qt::white : Qt::black);
    return img;
}

int readCounter(const QByteArray& grey, int width) {
    int value = 0;
    for (int bit = 0; bit < 16; ++bit) {
        // Reads the middle of each cell, ten pixels from its edges, where blur from the encoder
        // does not reach a neighbour's value. White at x = 10 and x = 50 gives 1 + 4 = 5. The grey
        // bytes must cover x = 310 and row 70.
        const int x = bit * 20 + 10;
        const int y = kCounterRow + 10;
        if (uint8_t(grey[qsizetype(y) * width + x]) > 128) value |= 1 << bit;
    }
    return value;
}

int counterOf(const QImage& picture) {
    const QImage grey = picture.convertToFormat(QImage::Format_Grayscale8);
    QByteArray bytes;
    // Joins the rows without QImage's padding, since readCounter() finds a pixel at y * width + x.
    for (int y = 0; y < grey.height(); ++y) bytes.append(reinterpret_cast<const char*>(grey.constScanLine(y)), grey.width());
    return readCounter(bytes, grey.width());
}

std::vector<int> counters(const QString& movie, int width, int height) {
    std::vector<int> out;
    // Numbers come in stored order, so a dropped, repeated or swapped picture shows up as a gap, a
    // repeat or a step back.
    for (const QByteArray& f : greyFrames(movie, width, height)) out.push_back(readCounter(f, width));
    return out;
}

QString counterMovie(const QString& path, int frames, int fps, int width, int height, bool sound) {
    auto made = media::MovieWriter::create(path);
    EXPECT_TRUE(made.has_value());
    if (!made) return path;
    media::MovieWriter& w = **made;
    const int video = w.addVideo({width, height, fps});
    const int audio = sound ? w.addSound({}) : -1;
    EXPECT_TRUE(w.start());
    for (int i = 0; i < frames; ++i) {
        // Multiplying before dividing keeps rounding from adding up: at 30 fps, frame 3 falls
        // exactly on a tenth of a second.
        const media::Nanos at = media::Nanos(i) * media::kSecond / fps;
        EXPECT_TRUE(w.writeVideo(video, counterFrame(width, height, i), at));
        if (sound) {
            // A whole number of sound frames per picture, 1600 at 30 fps. Sound and picture stay
            // equally long only if `fps` divides 48000.
            const int per = 48000 / fps;
            EXPECT_TRUE(w.writeSound(audio, sine(440, 0.5, int64_t(i) * per, per), at));
        }
    }
    EXPECT_TRUE(w.finish(media::Nanos(frames) * media::kSecond / fps));
    return path;
}

QString killedMovie(const QString& path, int frames, int fps, qint64 cutBytes, bool sound) {
    {
        // The inner block destroys the writer without finish() before the file is measured and cut
        // below.
        auto made = media::MovieWriter::create(path);
        EXPECT_TRUE(made.has_value());
        if (!made) return path;
        media::MovieWriter& w = **made;
        const int video = w.addVideo({W, H, fps});
        const int audio = sound ? w.addSound({}) : -1;
        // Set before start(), with a fragment length of a tenth of a second, or three pictures at
        // 30 fps.
        w.writeInFragments(media::kSecond / 10);
        EXPECT_TRUE(w.start());
        for (int i = 0; i < frames; ++i) {
            const media::Nanos at = media::Nanos(i) * media::kSecond / fps;
            EXPECT_TRUE(w.writeVideo(video, counterFrame(W, H, i), at));
            if (sound) {
                const int per = 48000 / fps;
                EXPECT_TRUE(w.writeSound(audio, sine(440, 0.5, int64_t(i) * per, per), at));
            }
        }
        // Gone without finishing: what the file system has is what stays.
    }
    QFile f(path);
    // A cut larger than the file leaves it empty instead of asking for a negative size.
    EXPECT_TRUE(f.resize(std::max<qint64>(0, f.size() - cutBytes)));
    return path;
}

QString decodeComplaints(const QString& movie) {
    QProcess p;
    // Every frame decoded, nothing written: only the reading can complain.
    p.start(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-count_frames"),
                                        QStringLiteral("-show_entries"), QStringLiteral("stream=nb_read_frames"), movie});
    // Also false when ffprobe could not be started, so that counts as a complaint too.
    if (!p.waitForFinished(60000)) return QStringLiteral("ffprobe did not end");
    const QString said = QString::fromUtf8(p.readAllStandardError()).trimmed();
    // A failure without a message gets a text of its own, because callers take an empty result to
    // mean that the movie reads well.
    if (p.exitCode() != 0 && said.isEmpty()) return QStringLiteral("ffprobe failed");
    return said;
}

QStringList topLevelBoxes(const QString& movie) {
    QFile f(movie);
    if (!f.open(QIODevice::ReadOnly)) return {};
    QStringList out;
    const qint64 size = f.size();
    qint64 at = 0;
    while (at + 8 <= size && f.seek(at)) {
        // A box starts with a four-byte big-endian length and a four-letter type; the eight bytes
        // after them matter only for a long box. Near the end of the file fewer than 16 may come,
        // and 8 are enough for a short header.
        const QByteArray head = f.read(16);
        if (head.size() < 8) break;
        quint64 length = 0;
        for (int i = 0; i < 4; ++i) length = (length << 8) | uchar(head[i]);
        // Length 1 means that the real length is the 64-bit number after the type.
        if (length == 1 && head.size() == 16) {
            length = 0;
            for (int i = 8; i < 16; ++i) length = (length << 8) | uchar(head[i]);
        }
        if (length == 0) length = quint64(size - at);  // to the end of the file
        out << QString::fromLatin1(head.mid(4, 4));
        // A length shorter than the header itself could keep the loop on the same spot. The name
        // is added before this check, so a damaged box is still listed, as is one whose end was
        // cut off.
        if (length < 8) break;
        at += qint64(length);
    }
    return out;
}

media::Sound sine(double hz, double amplitude, int64_t firstFrame, int frames) {
    media::Sound s;
    s.samples.resize(qsizetype(frames) * 2);
    for (int i = 0; i < frames; ++i) {
        // The phase comes from the frame's position in the whole tone, so a piece starting at
        // frame 1600 continues the one of frames 0 to 1599 without a jump. Both channels get the
        // same value.
        const float v = float(amplitude * std::sin(2 * M_PI * hz * double(firstFrame + i) / 48000.0));
        s.samples[qsizetype(i) * 2] = v;
        s.samples[qsizetype(i) * 2 + 1] = v;
    }
    return s;
}

CaptureSample screenSample(const QImage& picture, media::Nanos time, std::optional<media::Nanos> duration,
                           std::optional<int> status) {
    CaptureSample s;
    s.image = picture;
    s.time = time;
    s.duration = duration;
    s.frameStatus = status;
    return s;
}

CaptureSample soundSample(const media::Sound& sound, media::Nanos time) {
    CaptureSample s;
    s.sound = sound;
    s.time = time;
    return s;
}

void deliver(RecordingOutput& out, const CaptureSample& sample, StreamOutputType type) {
    // Polls about once a millisecond for up to 5000 rounds, then hands the sample over even if the
    // input is still busy, so a stuck output can not hang the test here.
    for (int i = 0; i < 5000 && !out.isReadyForMoreMediaData(type); ++i) QThread::usleep(1000);
    // The lambda refers to the caller's sample and output, so it relies on sync() having run it
    // before returning.
    out.queue().sync([&] { out.consume(sample, type); });
}

RecordingOutput::Settings takeSettings(const QString& path, int fps, bool audio, bool microphone,
                                       const std::atomic<media::Nanos>* clock) {
    RecordingOutput::Settings s;
    s.path = path;
    s.width = W;
    s.height = H;
    s.capturesAudio = audio;
    s.capturesMicrophone = microphone;
    s.frameInterval = media::kSecond / fps;
    // Only the pointer is captured, so the atomic must outlive each copy of this function.
    if (clock) s.clock = [clock] { return clock->load(); };
    return s;
}

QStringList filesStartingWith(const QString& dir, const QString& prefix) {
    // The prefix becomes part of a wildcard pattern, so characters such as * or [ in it would act
    // as wildcards. QDir ignores letter case here, and hidden files are asked for so that
    // leftovers with a leading dot can be found too.
    return QDir(dir).entryList({prefix + QStringLiteral("*")}, QDir::Files | QDir::Hidden);
}

} // namespace tw::test
