/*
 * Compares what the program captures with the "hideDesktopIcons" setting off and then on. list()
 * reports the icon windows, and without a folder that is the whole run. With a folder, probe()
 * flips the setting, gathers frozen grabs, plain copies and optional recorded takes in one map
 * keyed by kind and suffix, then saves them and counts the pixels that differ. The setting is the
 * user's own stored value, so every return after the first change has to go through restore().
 */
#include "diagnostics/probes/desktop_clutter_probe.h"

#include "capture/capture_engine.h"
#include "capture/desktop_clutter.h"
#include "capture/display_content_cache.h"
#include "capture/frozen_grab.h"
#include "core/screen_geometry.h"
#include "diagnostics/probe_report.h"
#include "media/media_still.h"
#include "platform/access.h"
#include "platform/screens.h"
#include "platform/windows.h"
#include "recording/screen_recorder.h"
#include "recording/take_source.h"
#include "system/async.h"
#include "system/defaults.h"

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <cstdlib>
#include <map>
#include <chrono>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotimer.h>

namespace tw::DesktopClutterProbe {

namespace {

// The probe writes this key in the standard defaults, so the change is visible to whatever else
// reads them until restore() runs.
const QString kKey = QStringLiteral("hideDesktopIcons");

void say(const QString& rest) { printLine(QStringLiteral("desktop-clutter-probe ") + rest); }

QString rectText(const Rect& r) {
    return QStringLiteral("{{%1, %2}, {%3, %4}}").arg(r.minX()).arg(r.minY()).arg(r.width()).arg(r.height());
}

// The icon windows on screen and the verdict: true when there is one to leave out.
bool list() {
    if (!access::screenCaptureGranted()) {
        say(QStringLiteral("FAILED: no Screen Recording grant"));
        return false;
    }
    WindowListOptions opts;
    opts.onScreenOnly = true;
    // Desktop elements are asked for here, unlike in takenOver(), because the icon windows being
    // looked for are among them.
    opts.excludeDesktopElements = false;
    const auto listing = windows::read(opts);
    if (!listing) {
        say(QStringLiteral("FAILED: the window list cannot be read"));
        return false;
    }
    // X draws icons in the desktop window itself: one level for both.
    say(QStringLiteral("normal_layer=%1 icon_layer=%2 desktop_layer=%2").arg(WindowLevel::Normal).arg(WindowLevel::Desktop));
    for (const WindowRecord& w : *listing) {
        // This test only selects what is printed. The verdict comes from the count that
        // DesktopClutter::windows() returns below.
        if (!DesktopClutter::isDesktopIconWindow(w)) continue;
        say(QStringLiteral("finder window=%1 layer=%2 frame=%3 title=%4 left_out=%5")
                .arg(w.number.value_or(w.client))
                .arg(w.layer.value_or(0))
                .arg(w.bounds ? rectText(*w.bounds) : QString(), w.title,
                     w.layer.value_or(0) < WindowLevel::Normal ? QStringLiteral("true") : QStringLiteral("false")));
    }
    const auto n = DesktopClutter::windows(*listing, true).size();
    say(QStringLiteral("left_out_count=%1").arg(n));
    return n > 0;
}

// One 2-second take of `target` with the recorder the program uses (desktop
// icons left out by the same rule); its frame at 1 s, or why there is none.
QCoro::Task<tl::expected<QImage, QString>> take(CaptureTarget target, QString movie) {
    // The arguments are taken by value, so the coroutine owns its target and path across each
    // suspension.
    QFile::remove(movie);  // the recorder refuses an existing file
    CaptureRules rules;
    // The exclusion rules are handed over as functions for the recorder's source to call, so this
    // probe does not work out the windows for a take itself.
    rules.desktopIconWindows = &DesktopClutter::windows;
    rules.patchTopRows = &DesktopClutter::patch;
    ScreenRecorder recorder(systemTakeSource(std::move(rules)));
    QCoro::Task<tl::expected<void, RecordingError>> starting =
        recorder.start(target, {}, RecordingOptions(30, false, false, false), QUrl::fromLocalFile(movie));
    const tl::expected<void, RecordingError> started = co_await starting;
    if (!started) co_return tl::unexpected(started.error().description());
    // Two seconds of recording put the frame read at 1 s in the middle, clear of both the start
    // and the end of the take.
    QCoro::Task<> waiting = QCoro::sleepFor(std::chrono::seconds(2));
    co_await waiting;
    QCoro::Task<tl::expected<QUrl, RecordingError>> stopping = recorder.stop();
    const tl::expected<QUrl, RecordingError> stopped = co_await stopping;
    if (!stopped) co_return tl::unexpected(stopped.error().description());
    // The picture is read back from the finished file, so it can only be asked for once stop() has
    // succeeded.
    const Result<QImage> frame = media::pictureAt(stopped->toLocalFile(), media::kSecond);
    if (!frame) co_return tl::unexpected(frame.error().describe());
    co_return *frame;
}

} // namespace

// Counts pixels, not channels: a pixel that differs in all three colours adds one. Zero means
// alike within the tolerance, and -1 means the sizes differ and nothing was compared.
int differing(const QImage& a, const QImage& b) {
    // Besides giving the -1, this keeps the loops in bounds, since they use the first picture's
    // width and height for both.
    if (a.size() != b.size()) return -1;
    const QImage pa = a.convertToFormat(QImage::Format_RGBA8888);
    const QImage pb = b.convertToFormat(QImage::Format_RGBA8888);
    int n = 0;
    for (int y = 0; y < pa.height(); ++y) {
        const uchar* ra = pa.constScanLine(y);
        const uchar* rb = pb.constScanLine(y);
        for (int x = 0; x < pa.width(); ++x) {
            bool differs = false;
            // Alpha is ignored, and small differences pass: 100 against 116 is the same, 100
            // against 117 differs.
            for (int c = 0; c < 3; ++c) differs = differs || std::abs(int(ra[4 * x + c]) - int(rb[4 * x + c])) > 16;
            n += differs ? 1 : 0;
        }
    }
    return n;
}

QCoro::Task<bool> probe(std::optional<QString> dir, bool record) {
    const bool listed = list();
    // Without a folder the listing's verdict is the result. With one, the result depends on the
    // pictures and takes instead.
    if (!dir) co_return listed;
    // The pictures and takes go into the folder: one that is not there
    // would lose them all while the run looked fine.
    if (!QFileInfo(*dir).isDir()) {
        say(QStringLiteral("FAILED: no folder %1").arg(*dir));
        co_return false;
    }
    QScreen* mainScreen = QGuiApplication::primaryScreen();
    const auto info = mainScreen ? screens::info(mainScreen) : std::nullopt;
    const auto target = info ? ScreenGeometry::target(info->frame, ScreenGeometry::currentScreens()) : std::nullopt;
    if (!target) {
        say(QStringLiteral("FAILED: no main display"));
        co_return false;
    }
    Defaults& defaults = Defaults::standard();
    // The empty case matters: it records that the user never set the key, which is not the same as
    // having set it to false.
    const std::optional<PlistValue> before = defaults.value(kKey);
    // Puts back the old value, or removes the key if there was none, so that its default applies
    // again. A new early return below must call this first.
    auto restore = [&] {
        if (before) defaults.set(kKey, *before);
        else defaults.remove(kKey);
    };
    std::map<QString, QImage> pictures;
    const std::vector<CaptureTarget> targets{*target};
    for (const bool hiding : {false, true}) {
        const QString suffix = hiding ? QStringLiteral("on") : QStringLiteral("off");
        defaults.set(kKey, hiding);
        // The cached display content is dropped after each flip, so that the grabs below do not
        // work from content gathered under the previous setting.
        DisplayContentCache::shared().drop();
        // No windows of our own are passed in, so whatever comes back as an exclusion was added by
        // the frozen grab's own rule.
        QCoro::Task<WindowList> excluding = FrozenGrab::frozenExclusions(WindowList{});
        const WindowList exclusions = co_await std::move(excluding);
        QCoro::Task<FrozenGrab::MapResult> grabbing = FrozenGrab::captureDisplays(targets, exclusions);
        const FrozenGrab::MapResult frozen = co_await std::move(grabbing);
        if (!frozen) {
            say(QStringLiteral("FAILED: ") + frozen.error().description());
            restore();
            co_return false;
        }
        // A display missing from the map is not an error yet. The picture is simply absent, and
        // the comparison further down reports it.
        if (const auto it = frozen->find(target->displayID); it != frozen->end())
            pictures[QStringLiteral("frozen-") + suffix] = it->second.image.copy();
        const CaptureTarget t = *target;
        // The plain copy gets no exclusions from here, so any difference between its two pictures
        // has to come from the setting as the engine reads it.
        auto copying = runOn(Priority::UserInitiated, [t] { return CaptureEngine::shared().capture(t, {}); });
        const CaptureResult copy = co_await copying;
        if (!copy) {
            say(QStringLiteral("FAILED: ") + copy.error().description());
            restore();
            co_return false;
        }
        pictures[QStringLiteral("copy-") + suffix] = *copy;
    }
    // A take asked for and not made fails the run, after the rest is done.
    bool taken = true;
    if (record) {
        for (const bool hiding : {false, true}) {
            const QString suffix = hiding ? QStringLiteral("on") : QStringLiteral("off");
            // Set again for each take, because the loop above finished with the setting on.
            defaults.set(kKey, hiding);
            QCoro::Task<tl::expected<QImage, QString>> taking =
                take(*target, *dir + QStringLiteral("/take-") + suffix + QStringLiteral(".mov"));
            const tl::expected<QImage, QString> frame = co_await taking;
            if (frame) {
                pictures[QStringLiteral("take-") + suffix] = *frame;
            } else {
                // A failed take does not stop the run: the other take and the pictures already
                // gathered are still worth saving and comparing.
                say(QStringLiteral("take %1 FAILED: ").arg(hiding ? QStringLiteral("true") : QStringLiteral("false")) +
                    frame.error());
                taken = false;
            }
        }
        // The takes are compared only when both were made. A missing one has already been reported
        // and has cleared `taken`.
        const auto off = pictures.find(QStringLiteral("take-off"));
        const auto on = pictures.find(QStringLiteral("take-on"));
        // X desktops draw no menu bar over the display: no strip to compare.
        if (off != pictures.end() && on != pictures.end())
            say(QStringLiteral("take size=%1x%2 differing_pixels=%3")
                    .arg(off->second.width())
                    .arg(off->second.height())
                    .arg(differing(off->second, on->second)));
    }
    bool written = true;
    // The map is ordered by name, so the files are written in the same order on each run. One that
    // cannot be saved is reported and the rest are still tried.
    for (const auto& [name, picture] : pictures) {
        const QString file = name + QStringLiteral(".png");
        if (!picture.save(*dir + QLatin1Char('/') + file, "PNG")) {
            say(QStringLiteral("FAILED: %1 not written").arg(file));
            written = false;
        }
    }
    // Comparing comes after saving, so the files are already in the folder if a missing picture
    // ends the run here.
    for (const QString& kind : {QStringLiteral("frozen"), QStringLiteral("copy")}) {
        const auto off = pictures.find(kind + QStringLiteral("-off"));
        const auto on = pictures.find(kind + QStringLiteral("-on"));
        if (off == pictures.end() || on == pictures.end()) {
            say(QStringLiteral("FAILED: no %1 picture").arg(kind));
            restore();
            co_return false;
        }
        // The count is for the reader and does not affect the result: a desktop without icons may
        // rightly give 0.
        say(QStringLiteral("%1 size=%2x%3 differing_pixels=%4")
                .arg(kind)
                .arg(off->second.width())
                .arg(off->second.height())
                .arg(differing(off->second, on->second)));
    }
    restore();
    co_return written && taken;
}

} // namespace tw::DesktopClutterProbe
