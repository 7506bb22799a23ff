#include "recording/gif_exporter.h"

#include "media/gif_palette.h"
#include "media/media_frames.h"
#include "media/media_gif.h"
#include "system/async.h"
#include "system/files.h"
#include "system/work_threads.h"

#include <QDir>
#include <QFileInfo>
#include <QFuture>
#include <QThreadPool>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <unistd.h>

namespace tw::GIFExporter {

namespace {

const QString kNoVideo = QStringLiteral("The movie contains no playable video.");

tl::unexpected<RecordingError> failed(const QString& text) { return tl::unexpected(RecordingError::exportFailed(text)); }

bool taken(const QString& path) {
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// The delay of frame i in centiseconds; -1 for a last frame folded into the
// one before it.
int delayOf(int64_t i, double seconds, int fps, int64_t count) {
    auto cs = [&](int64_t k) { return std::llround(100.0 * (k < count ? double(k) / fps : seconds)); };
    if (count >= 2) {
        const int64_t last = cs(count) - cs(count - 1);
        if (last < 2) {
            if (i == count - 1) return -1;
            if (i == count - 2) return int(std::clamp<int64_t>(cs(count) - cs(i), 0, 65535));
        }
    }
    return int(std::clamp<int64_t>(cs(i + 1) - cs(i), 0, 65535));
}

// The smallest rectangle holding every pixel that differs; empty when none.
QRect changedRect(const QImage& before, const QImage& after) {
    if (before.size() != after.size()) return after.rect();
    int top = -1, bottom = -1, left = after.width(), right = -1;
    for (int y = 0; y < after.height(); ++y) {
        const auto* a = reinterpret_cast<const QRgb*>(before.constScanLine(y));
        const auto* b = reinterpret_cast<const QRgb*>(after.constScanLine(y));
        int first = -1, last = -1;
        for (int x = 0; x < after.width(); ++x)
            if ((a[x] ^ b[x]) & 0xffffff) {
                if (first < 0) first = x;
                last = x;
            }
        if (first < 0) continue;
        if (top < 0) top = y;
        bottom = y;
        left = std::min(left, first);
        right = std::max(right, last);
    }
    return top < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

} // namespace

std::optional<int64_t> frameCount(double seconds, int fps) {
    const double n = std::ceil(seconds * fps);
    if (!(n < 9.2e18)) return std::nullopt;
    return std::max<int64_t>(1, int64_t(n));
}

std::vector<int> delays(double seconds, int fps, int64_t count) {
    std::vector<int> out;
    for (int64_t i = 0; i < count; ++i)
        if (const int d = delayOf(i, seconds, fps, count); d >= 0) out.push_back(d);
    return out;
}

QSize scaledSize(QSize size, int maxPixelWidth) {
    if (size.width() <= maxPixelWidth) return size;
    const double h = std::round(double(maxPixelWidth) * size.height() / size.width());
    return QSize(maxPixelWidth, std::max(1, int(h)));
}

std::optional<RecordingError> check(const Request& r) {
    const QString movie = QDir::cleanPath(r.movie), to = QDir::cleanPath(r.destination);
    if (r.movie.isEmpty() || r.destination.isEmpty() || !QDir::isAbsolutePath(r.movie) ||
        !QDir::isAbsolutePath(r.destination) || movie == to || r.framesPerSecond < 1 || r.maxPixelWidth < 1)
        return RecordingError::invalidOptions(QStringLiteral("Choose valid movie and GIF files, frame rate and width."));
    if (taken(r.destination)) return RecordingError::outputExists();
    return std::nullopt;
}

tl::expected<void, RecordingError> run(const Request& r, const std::atomic<bool>* cancel) {
    if (auto bad = check(r)) return tl::unexpected(*bad);
    auto cancelled = [cancel] { return cancel && cancel->load(); };
    if (cancelled()) return tl::unexpected(RecordingError::cancelled());

    auto opened = media::VideoFrames::open(r.movie);
    if (!opened) return failed(opened.error().text);
    media::VideoFrames& frames = **opened;
    const media::Nanos start = r.range ? r.range->start : 0;
    const double seconds = r.range ? r.range->seconds() : double(frames.duration()) / media::kSecond;
    if (!std::isfinite(seconds) || !(seconds > 0)) return failed(kNoVideo);
    const std::optional<int64_t> count = frameCount(seconds, r.framesPerSecond);
    if (!count) return failed(QStringLiteral("The movie is too long to export."));
    if (frames.isTransformed()) return failed(QStringLiteral("A rotated movie can not be made a GIF."));

    // Built under a name of its own, removed on every way out; after a good
    // move nothing is left there to remove.
    const QString folder = r.tempFolder.isEmpty() ? QFileInfo(r.movie).absolutePath() : r.tempFolder;
    const QString temp = folder + QStringLiteral("/.tarnwick-") +
                         QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".gif");
    struct Remove {
        QString path;
        ~Remove() { ::unlink(QFile::encodeName(path).constData()); }
    } removeTemp{temp};

    const QSize canvas = scaledSize(frames.size(), r.maxPixelWidth);
    if (canvas.isEmpty()) return failed(kNoVideo);
    opened->reset();  // what it told is all it was needed for
    // Pictures are decoded ahead and converted straight to the GIF's size,
    // only those a GIF frame shows.
    auto sampled = media::GifFrameSampler::open(r.movie, canvas);
    if (!sampled) return failed(sampled.error().text);
    media::GifFrameSampler& sampler = **sampled;
    if (r.range) {
        if (auto sought = sampler.seek(start); !sought) return failed(sought.error().text);
    }

    auto writer = media::GifWriter::create(temp, canvas, 0);
    if (!writer) return failed(QStringLiteral("The GIF output could not be created."));

    // Frames are decoded and shrunk here, ahead of the writer; each is cut
    // to its palette and packed on a pool of its own (the costly part), and
    // written in order as it comes back. A window of frames in flight
    // bounds memory; three threads keep up with the decoding, and more would
    // only hold more frames at once.
    QThreadPool pool;
    work::setUp(pool, work::OwnedPool::gifPacking);
    const int window = pool.maxThreadCount() + 1;
    struct Job {
        QFuture<std::optional<media::PackedFrame>> encoded;
        int delay = 0;
    };
    std::deque<Job> inFlight;
    const auto writeOldest = [&]() -> tl::expected<void, RecordingError> {
        Job job = std::move(inFlight.front());
        inFlight.pop_front();
        const std::optional<media::PackedFrame> packed = job.encoded.takeResult();
        if (!packed) return failed(QStringLiteral("A GIF frame could not be made."));
        if (!(*writer)->addFrame(*packed, job.delay)) return failed((*writer)->error().text);
        return {};
    };
    // Outstanding work ends before the pool goes, whatever way out is taken.
    struct Drain {
        std::deque<Job>& jobs;
        ~Drain() {
            for (Job& j : jobs) j.encoded.waitForFinished();
        }
    } drain{inFlight};

    QImage picture, written;
    for (int64_t i = 0; i < *count; ++i) {
        if (cancelled()) return tl::unexpected(RecordingError::cancelled());
        const media::Nanos target = start + media::Nanos(std::llround(double(i) * media::kSecond / r.framesPerSecond));
        const auto changed = sampler.moveTo(target);
        if (!changed) return failed(changed.error().text);
        if (picture.isNull() || *changed) {
            auto made = sampler.picture();
            if (!made) return failed(made.error().text);
            picture = std::move(*made);
        }
        const int delay = delayOf(i, seconds, r.framesPerSecond, *count);
        if (delay < 0) continue;
        // Only what changed since the last frame is written again; an
        // unchanged frame is one pixel that stays as it was.
        Job job;
        job.delay = delay;
        job.encoded = QtConcurrent::run(&pool, [before = written, after = picture] {
            QRect rect = before.isNull() ? after.rect() : changedRect(before, after);
            if (rect.isEmpty()) rect = QRect(0, 0, 1, 1);
            return media::pack(GifPalette::quantize(after, rect), rect.topLeft());
        });
        inFlight.push_back(std::move(job));
        written = picture;
        while (int(inFlight.size()) >= window || (!inFlight.empty() && inFlight.front().encoded.isFinished()))
            if (auto done = writeOldest(); !done) return done;
    }
    while (!inFlight.empty())
        if (auto done = writeOldest(); !done) return done;
    if (cancelled()) return tl::unexpected(RecordingError::cancelled());
    if (!(*writer)->finish())
        return failed((*writer)->error().native ? (*writer)->error().text : QStringLiteral("The GIF could not be finalized."));
    if (cancelled()) return tl::unexpected(RecordingError::cancelled());
    if (auto moved = files::moveNoReplace(temp, r.destination); !moved) {
        if (moved.error().is(Error::Code::exists)) return tl::unexpected(RecordingError::outputExists());
        return failed(moved.error().text);
    }
    return {};
}

QCoro::Task<tl::expected<void, RecordingError>> exportGIF(Request request, CancelFlag cancel) {
    if (std::optional<RecordingError> bad = check(request)) co_return tl::unexpected(*bad);
    CancelFlag flag = cancel ? cancel : std::make_shared<std::atomic<bool>>(false);
    auto work = [request, flag] { return run(request, flag.get()); };
    QFuture<tl::expected<void, RecordingError>> running = runOn(Priority::UserInitiated, work);
    tl::expected<void, RecordingError> result = co_await running;
    co_return result;
}

} // namespace tw::GIFExporter
