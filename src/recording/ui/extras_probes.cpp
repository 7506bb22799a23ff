// The "--camera-probe" and "--keystroke-probe" diagnostics: a real take of
// the main display through the screen recorder, with the bubble or the
// keystroke display over it, and plain lines on standard output for an
// outside checker (the "ready" lines are flushed, so a script can start
// pressing keys or dragging then).
#include "cards/global_space.h"
#include "core/screen_geometry.h"
#include "media/camera.h"
#include "media/media_still.h"
#include "platform/input.h"
#include "recording/camera_bubble_layout.h"
#include "recording/screen_recorder.h"
#include "recording/take_source.h"
#include "recording/ui/camera_bubble.h"
#include "recording/ui/keystroke_overlay.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <qcoro/qcorotimer.h>

namespace tw {

namespace {

// The line may stay in the output buffer until flushOut(); lines that another program waits for
// need that call after them.
void say(const QString& line) {
    std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
}

void flushOut() { std::fflush(stdout); }

// The format must take exactly one double. Text beyond 63 characters is cut, not written past the
// buffer.
QString fmt(const char* format, double value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, value);
    return QString::fromLatin1(buf);
}

// The probes write into `dir`, made when it is missing; a folder that cannot
// be made ends the probe with a line that says so.
bool makeFolder(const QString& probe, const QString& dir) {
    if (QDir().mkpath(dir)) return true;
    say(probe + QStringLiteral(" FAILED: the folder cannot be made: ") + QDir::toNativeSeparators(dir));
    return false;
}

// The seconds are padded to four characters, so 1.0 gives frame-01.0.png and 12.5 gives
// frame-12.5.png, and below 100 seconds the names sort by time.
QString framePath(const QString& dir, double seconds) { return dir + QStringLiteral("/frame-") + fmt("%04.1f", seconds) + QStringLiteral(".png"); }

// The main screen's frame in the global space; none without a screen.
std::optional<Rect> mainFrame() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return std::nullopt;
    return GlobalSpace::fromQt(screen->geometry());
}

// Passes a missing rectangle on as a missing target, so the probes have a single check for having
// no screen.
std::optional<CaptureTarget> targetOf(const std::optional<Rect>& rect) {
    if (!rect) return std::nullopt;
    return ScreenGeometry::target(*rect, ScreenGeometry::currentScreens());
}

// When both words are given, large wins; with neither the size is medium.
CameraBubbleSize sizeOption(const QSet<QString>& options) {
    if (options.contains(QStringLiteral("large"))) return CameraBubbleSize::large;
    if (options.contains(QStringLiteral("small"))) return CameraBubbleSize::small;
    return CameraBubbleSize::medium;
}

// A take of the whole target at 30 frames per second, without pointer,
// clicks or sound: the probes look at what the extras draw, nothing else.
RecordingOptions probeOptions() { return RecordingOptions(30, false, false, false); }

// Cut to whole milliseconds, and waits without blocking the event loop, so dragging, key presses
// and painting go on meanwhile.
QCoro::Task<> pause(double seconds) {
    QCoro::Task<> sleeping = QCoro::sleepFor(std::chrono::milliseconds(int64_t(seconds * 1000)));
    co_await sleeping;
}

} // namespace

// Records a bubble in two places, one for each half of the take, then reads a frame of each from
// the finished movie and measures how much magenta lies inside and outside the bubble's shape. A
// setup or recording failure, or a frame that cannot be read, ends it early with a FAILED line and
// false; a finished measurement ends with PASS or FAIL.
QCoro::Task<bool> CameraBubble::probe(QString dir, QSet<QString> options, double seconds) {
    const CameraBubbleSize size = sizeOption(options);
    const CameraBubbleShape shape =
        options.contains(QStringLiteral("square")) ? CameraBubbleShape::roundedSquare : CameraBubbleShape::circle;
    const std::optional<CaptureTarget> target = targetOf(mainFrame());
    if (!target) {
        say(QStringLiteral("camera-probe FAILED: no main display"));
        co_return false;
    }
    const std::shared_ptr<CameraProvider> cameras = systemCameraProvider();
    // This line reports the system's cameras; the take below uses the magenta pattern, so the
    // probe runs with no camera or without access to it.
    say(QStringLiteral("camera-probe access=%1 cameras=%2")
            .arg(cameras->access() == CameraAccess::authorized ? 3 : 2)
            .arg(cameras->cameras().size()));

    if (!makeFolder(QStringLiteral("camera-probe"), dir)) co_return false;
    const QString movie = dir + QStringLiteral("/camera-take.mp4");
    // A movie left by an earlier run goes first, so the frames measured below cannot come from it.
    QFile::remove(movie);
    ScreenRecorder recorder(systemTakeSource());
    // The picture is plain magenta; no camera is used.
    const std::shared_ptr<CameraProvider> magenta = patternCameraProvider([](int) {
        QImage image(64, 64, QImage::Format_RGB32);
        image.fill(QColor::fromRgbF(1, 0, 1));
        return image;
    });
    CameraBubble bubble(target->globalRect, target->visibleFrame, size, shape, magenta);
    const std::optional<double> d = CameraBubbleLayout::diameter(target->globalRect, size);
    const std::optional<CameraDevice> pattern = magenta->defaultCamera();
    if (!d || !pattern) {
        say(QStringLiteral("camera-probe FAILED: no room"));
        co_return false;
    }
    // Shown before the recorder starts, so the bubble is already in place when the first frames
    // are taken.
    bubble.show(*d, magenta->open(*pattern));
    // Kept for two later uses: to tell whether somebody moved the bubble, and as the place where
    // the first frame is measured.
    const Rect first = bubble.frame();

    QCoro::Task<tl::expected<void, RecordingError>> starting =
        recorder.start(*target, {}, probeOptions(), QUrl::fromLocalFile(movie));
    const tl::expected<void, RecordingError> started = co_await starting;
    if (!started) {
        bubble.stop();
        say(QStringLiteral("camera-probe FAILED: ") + started.error().description());
        co_return false;
    }
    say(QStringLiteral("camera-probe display=%1 first=%2 size=%3 shape=%4")
            .arg(ScreenGeometry::rectString(target->globalRect), ScreenGeometry::rectString(first),
                 rawValue(size), rawValue(shape)));
    say(QStringLiteral("camera-probe ready"));
    flushOut();

    // The movie's frame at kFirstLook shows the bubble's first place: said
    // once the take is past it, for whoever moves the bubble (a test's drag)
    // to wait for, however late a busy machine gets there.
    constexpr double kFirstLook = 1.0;
    QElapsedTimer sinceReady;
    sinceReady.start();
    // Waits until the take is 0.1 seconds past the first sample, but for no more than half the
    // probe's time: with seconds = 6 the second condition ends the loop after 3000 ms, even if the
    // recorder's clock stands still.
    while (recorder.elapsed() < kFirstLook + 0.1 && sinceReady.elapsed() < qint64(seconds * 500)) {
        QCoro::Task<> tick = pause(0.05);
        co_await tick;
    }
    say(QStringLiteral("camera-probe first place recorded"));
    flushOut();
    // Only what is left of the first half: with seconds = 6 and 1.2 seconds gone, 1.8 more. The
    // lower bound of 0 covers a wait above that ran slightly over the half.
    QCoro::Task<> half = pause(std::max(0.0, seconds / 2 - double(sinceReady.elapsed()) / 1000));
    co_await half;
    // An unchanged frame means that no drag came in, so the probe makes the move itself; the
    // output line further down prints the opposite of this value.
    const bool movedByProbe = bubble.frame() == first;
    // The point is 500 beyond the top-right corner in y-up coordinates, and dragTo() clamps it.
    // The move thus also tries the rule that the bubble stays in the area.
    if (movedByProbe)
        bubble.dragTo(Point(target->globalRect.maxX() + 500, target->globalRect.maxY() + 500));
    QCoro::Task<> rest = pause(seconds / 2);
    co_await rest;
    // Has to be read before stop(), after which there is no panel and no frame.
    const Rect second = bubble.panel() ? bubble.frame() : Rect();
    const double corner = bubble.cornerRadius();
    bubble.stop();
    QCoro::Task<tl::expected<QUrl, RecordingError>> stopping = recorder.stop();
    const tl::expected<QUrl, RecordingError> stopped = co_await stopping;
    if (!stopped) {
        say(QStringLiteral("camera-probe FAILED: ") + stopped.error().description());
        co_return false;
    }
    say(QStringLiteral("camera-probe moved_by_input=%1 second=%2")
            .arg(movedByProbe ? QStringLiteral("false") : QStringLiteral("true"), ScreenGeometry::rectString(second)));

    const Rect area = target->globalRect;
    bool ok = area.contains(first) && area.contains(second);
    // Each time is paired with the place the bubble had then: with seconds = 6 the frames are at
    // 1.0 and 5.5, on either side of the move at about 3. A much shorter probe would bring the
    // samples too close to the move, or to the wrong side of it.
    const std::pair<double, Rect> samples[] = {{kFirstLook, first}, {seconds - 0.5, second}};
    for (const auto& [at, rect] : samples) {
        const Result<QImage> frame = media::pictureAt(stopped->toLocalFile(), media::Nanos(at * double(media::kSecond)));
        if (!frame) {
            say(QStringLiteral("camera-probe FAILED: no frame at ") + fmt("%.1f", at));
            co_return false;
        }
        // Saved before it is judged, so the picture is there to look at when the measurement
        // fails.
        frame->save(framePath(dir, at), "PNG");
        const auto [inside, outside] = CameraBubbleLayout::magentaShare(*frame, rect, area, corner);
        say(QStringLiteral("camera-probe frame=%1 inside=%2 outside=%3")
                .arg(fmt("%.1f", at), fmt("%.3f", inside), fmt("%.3f", outside)));
        // Both limits must hold in both frames: 0.97 inside with 0.02 outside passes, 0.85 inside
        // fails. A failing first frame does not end the loop, so the second is still measured and
        // printed.
        ok = ok && outside < 0.1 && inside > 0.9;
    }
    say(QStringLiteral("camera-probe ") + (ok ? QStringLiteral("PASS") : QStringLiteral("FAIL")));
    flushOut();
    co_return ok;
}

// Records the display, or a part of it, while the overlay shows the keys pressed, then prints the
// texts shown and saves a frame for every half second. The frames are for looking at and are not
// judged here: the result rests only on whether the key watch started and whether any text was
// shown.
QCoro::Task<bool> KeystrokeOverlay::probe(QString dir, double seconds, QSet<QString> options) {
    const KeystrokePlace place = options.contains(QStringLiteral("top")) ? KeystrokePlace::top : KeystrokePlace::bottom;
    const CameraBubbleSize bubbleSize = sizeOption(options);
    // The same size words as for the bubble, carried over to the keystroke sizes one to one.
    const KeystrokeSize size = bubbleSize == CameraBubbleSize::large   ? KeystrokeSize::large
                               : bubbleSize == CameraBubbleSize::small ? KeystrokeSize::small
                                                                       : KeystrokeSize::medium;
    std::optional<Rect> rect = mainFrame();
    // The inset is a quarter of each dimension: a 1920 by 1080 screen gets 480 across and 270
    // down.
    if (rect && options.contains(QStringLiteral("area")))
        *rect = rect->insetBy(rect->width() / 4, rect->height() / 4);
    const std::optional<CaptureTarget> target = targetOf(rect);
    if (!target) {
        say(QStringLiteral("keystroke-probe FAILED: no main display"));
        co_return false;
    }
    say(QStringLiteral("keystroke-probe listen_access=") +
        (GlobalInput::shared().canWatchKeys() ? QStringLiteral("true") : QStringLiteral("false")));

    if (!makeFolder(QStringLiteral("keystroke-probe"), dir)) co_return false;
    const QString movie = dir + QStringLiteral("/keys-take.mp4");
    QFile::remove(movie);
    ScreenRecorder recorder(systemTakeSource());
    KeystrokeOverlay overlay(target->globalRect, target->visibleFrame, KeystrokeMode::all, place, size);
    say(QStringLiteral("keystroke-probe area=%1 place=%2 size=%3")
            .arg(ScreenGeometry::rectString(target->globalRect), rawValue(place),
                 rawValue(size)));

    QCoro::Task<tl::expected<void, RecordingError>> starting =
        recorder.start(*target, {}, probeOptions(), QUrl::fromLocalFile(movie));
    const tl::expected<void, RecordingError> started = co_await starting;
    if (!started) {
        say(QStringLiteral("keystroke-probe FAILED: ") + started.error().description());
        co_return false;
    }
    // Started once the recorder runs. A watch that fails does not end the probe: the take is still
    // made and the failure shows in this line and in the result.
    const bool watching = overlay.start();
    say(QStringLiteral("keystroke-probe tap_started=") + (watching ? QStringLiteral("true") : QStringLiteral("false")));
    say(QStringLiteral("keystroke-probe ready"));
    flushOut();

    QCoro::Task<> waiting = pause(seconds);
    co_await waiting;
    // Takes the panel down, but the list of shown texts is kept and read after the recording has
    // ended.
    overlay.stop();
    QCoro::Task<tl::expected<QUrl, RecordingError>> stopping = recorder.stop();
    const tl::expected<QUrl, RecordingError> stopped = co_await stopping;
    if (!stopped) {
        say(QStringLiteral("keystroke-probe FAILED: ") + stopped.error().description());
        co_return false;
    }
    QStringList shown;
    for (const QString& text : overlay.shown()) shown << QLatin1Char('[') + text + QLatin1Char(']');
    say(QStringLiteral("keystroke-probe shown=") + shown.join(QLatin1Char(' ')));
    // The last frame lies half a second before the end: with seconds = 4, i runs from 1 to 7 and
    // the times from 0.5 to 3.5.
    for (int i = 1; i <= int(seconds * 2) - 1; ++i) {
        const double at = i * 0.5;
        const Result<QImage> frame = media::pictureAt(stopped->toLocalFile(), media::Nanos(at * double(media::kSecond)));
        // A time without a frame is skipped and leaves the result as it is.
        if (frame) frame->save(framePath(dir, at), "PNG");
    }
    flushOut();
    co_return watching && !overlay.shown().isEmpty();
}

} // namespace tw
