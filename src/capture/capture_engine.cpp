/*
 * Produces still pictures of a screen area, a single window or a display's desktop background. An
 * area grab runs from capture through captureSCK to captureBuffer, which tries in order a direct
 * read of the root window, a composition from window pixmaps and a grab with our own windows
 * hidden. If that chain fails, capture makes one plain read instead. Targets arrive in points, are
 * turned into X pixels for the read, and leave the primary road at the target's exact pixel size.
 * Window and wallpaper grabs have their own paths and do not touch the tier name.
 */
#include "capture/capture_engine.h"

#include "capture/desktop_clutter.h"
#include "capture/window_capture_look.h"
#include "platform/access.h"
#include "platform/capture.h"
#include "platform/panels.h"
#include "platform/screens.h"
#include "platform/windows.h"
#include "system/async.h"
#include "system/log.h"

#include <QPainter>
#include <qcoro/qcorofuture.h>
#include <set>
#include <unordered_set>

namespace tw {

namespace {

// Each thread has its own copy, so a grab run on the background pool records its tier there, and
// lastTier() called on the GUI thread does not see it.
thread_local QString tLastTier;

const QString kWindowGone = QStringLiteral("The window is no longer on screen.");

// The target's rectangle in X pixels on its display, or nothing when the
// display is gone.
std::optional<QRect> nativeRect(const CaptureTarget& t) {
    const auto area = screens::area(t.displayID);
    if (!area) return std::nullopt;
    const double s = area->scale;
    const Rect& l = t.localRect;
    // The edges are rounded, not the width, so rectangles that share an edge in points also share
    // it in pixels. At scale 1.5, points 1 to 4 become pixels 2 to 6, four wide; rounding the
    // width 4.5 by itself would give five.
    const int x0 = int(std::lround(l.minX() * s)), y0 = int(std::lround(l.minY() * s));
    const int x1 = int(std::lround(l.maxX() * s)), y1 = int(std::lround(l.maxY() * s));
    QRect r(area->native.x() + x0, area->native.y() + y0, std::max(1, x1 - x0), std::max(1, y1 - y0));
    // Whatever hangs over the display's edge is cut off. A target wholly outside leaves an empty
    // rectangle, which captureBuffer reports as noDisplay.
    r = r.intersected(area->native);
    if (r.isEmpty()) return std::nullopt;
    return r;
}

// Gives back the same image when the size already fits, else stretches it to exactly pixelWidth by
// pixelHeight without keeping the proportions. selfTestGrab relies on this exact size.
QImage toPixelSize(QImage img, const CaptureTarget& t) {
    const QSize want(t.pixelWidth, t.pixelHeight);
    if (img.size() == want) return img;
    return img.scaled(want, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

bool hideDesktopIcons() {
    return Defaults::standard().boolValue(QStringLiteral("hideDesktopIcons")).value_or(false);
}

} // namespace

CaptureEngine& CaptureEngine::shared() {
    // Created on the first call and never deleted, so a pointer to it, as a background grab or
    // DesktopPicture holds, stays valid until the process ends.
    static CaptureEngine* e = new CaptureEngine();
    return *e;
}

CaptureEngine::CaptureEngine() {
    // Built on the GUI thread: fill the pixel map the grabs read elsewhere.
    if (isMainThread()) screens::pixelMap();
}

QString CaptureEngine::lastTier() { return tLastTier; }

// Returns the state from before the request: a call that triggers the request still answers false,
// even if access is granted in response, and the caller has to ask again.
bool CaptureEngine::ensurePermission() {
    const bool granted = access::screenCaptureGranted();
    if (!granted) access::requestScreenCapture();
    return granted;
}

// Works from two stored flags, so the answer survives a restart. Calls with granted as false,
// true, true give false, true, false: the first sets SeenOff, the second sets LastAskDone, the
// third finds it set. LastAskDone is not cleared here, so losing access again does not bring the
// note back. An unset flag counts as not true.
bool CaptureEngine::lastAskNoteDue(bool granted, Defaults& d) {
    if (!granted) {
        d.set(QStringLiteral("screenRecordingSeenOff"), true);
        return false;
    }
    if (d.boolValue(QStringLiteral("screenRecordingSeenOff")) != true) return false;
    if (d.boolValue(QStringLiteral("screenRecordingLastAskDone")) == true) return false;
    d.set(QStringLiteral("screenRecordingLastAskDone"), true);
    return true;
}

tl::expected<xcapture::PixelBuffer, CaptureError> CaptureEngine::captureBuffer(const CaptureTarget& target,
                                                                            const std::vector<uint32_t>& asked) {
    // Has to come before visibleWindows() below, so that the list of our panels is taken after
    // they have settled.
    OwnPanels::awaitSettled();
    // Our own floating panels never appear in a grab, whoever asks for it.
    std::vector<uint32_t> excluding = asked;
    for (uint32_t id : OwnPanels::visibleWindows())
        if (std::find(excluding.begin(), excluding.end(), id) == excluding.end()) excluding.push_back(id);
    const auto native = nativeRect(target);
    if (!native) return tl::unexpected(CaptureError::noDisplay());
    const bool hiding = hideDesktopIcons();

    // Shared by the two cases that need no window left out: nothing was asked for, or nothing
    // asked for touches the area.
    auto direct = [&]() -> tl::expected<xcapture::PixelBuffer, CaptureError> {
        tLastTier = QStringLiteral("direct");
        twLog.debug("capture: direct grab of %{public}s", ScreenGeometry::rectString(target.localRect));
        // Into a file: a grab delivered is kept by naming it.
        auto r = xcapture::grabRootShm(*native, xcapture::Backing::file);
        if (!r) return tl::unexpected(CaptureError::sckFailed(r.error().text));
        // A rescaled picture is a new image outside the grab's memory, so its buffer carries a
        // null second member. Only a grab of the exact size is passed on with its backing.
        if (r->image.size() != QSize(target.pixelWidth, target.pixelHeight))
            return xcapture::PixelBuffer{toPixelSize(r->image, target), nullptr};
        return *r;
    };
    // With nothing to leave out the window list is not read at all, which keeps the common grab
    // short and free of that failure.
    if (excluding.empty() && !hiding) return direct();

    WindowListOptions opts;
    // Desktop elements must be listed, because isDesktopIconWindow accepts nothing else and the
    // icons could not be found without them.
    opts.excludeDesktopElements = false;
    const auto list = windows::read(opts);
    if (!list) return tl::unexpected(CaptureError::sckFailed(QStringLiteral("The window list cannot be read.")));

    // The listed windows named by the caller (ids not on screen are ignored),
    // then the desktop icons.
    WindowList leaveOut;
    for (const WindowRecord& w : *list)
        for (uint32_t id : excluding)
            if (w.is(id)) {
                leaveOut.push_back(w);
                break;
            }
    for (const WindowRecord& w : DesktopClutter::windows(*list, hiding)) leaveOut.push_back(w);
    // X11 has no top strip to patch back.
    (void)DesktopClutter::menuBarPatch(leaveOut, target, std::nullopt, false);

    // A set, since a window can be in leaveOut twice, once as asked for and once as a desktop icon
    // window.
    std::set<uint32_t> ids;
    bool inTheWay = false;
    for (const WindowRecord& w : leaveOut) {
        ids.insert(*w.number);
        inTheWay = inTheWay || w.native.intersects(*native);
    }
    // Windows to leave out that lie elsewhere cannot show in this area, so the plain root read
    // gives the same picture without composing.
    if (!inTheWay) return direct();

    auto composed = xcapture::composeWithout(*native, *list, ids, xcapture::Backing::file);
    if (composed) {
        tLastTier = QStringLiteral("compose");
        twLog.debug("capture: composed %{public}s without %{public}d windows",
                    ScreenGeometry::rectString(target.localRect), int(ids.size()));
        return xcapture::PixelBuffer{toPixelSize(*composed, target), nullptr};
    }
    // Only our own windows may be hidden for a moment.
    std::vector<uint32_t> own;
    // Windows without a known pid, or with that of another process, are not touched.
    for (const WindowRecord& w : leaveOut)
        if (w.pid && *w.pid == windows::ownPid()) own.push_back(*w.number);
    tLastTier = QStringLiteral("hide");
    twLog.debug("capture: composing failed (%{public}s); hiding %{public}d windows for the grab", composed.error(),
                int(own.size()));
    auto hidden = xcapture::hideGrabRestore(*native, own);
    if (!hidden) return tl::unexpected(CaptureError::sckFailed(hidden.error().text));
    return xcapture::PixelBuffer{toPixelSize(*hidden, target), nullptr};
}

CaptureResult CaptureEngine::captureSCK(const CaptureTarget& target, const std::vector<uint32_t>& excluding) {
    auto r = captureBuffer(target, excluding);
    if (!r) return tl::unexpected(r.error());
    return r->image;
}

// The tier is set before the plain read, so it says "fallback" even when that read fails too. The
// error returned then is cgFallbackFailed; the first failure is found only in the log.
CaptureResult CaptureEngine::capture(const CaptureTarget& target, const std::vector<uint32_t>& excluding) {
    auto r = captureSCK(target, excluding);
    if (r) return r;
    twLog.error("X11 capture failed: %{public}s; trying GetImage fallback", r.error().description());
    tLastTier = QStringLiteral("fallback");
    const auto native = nativeRect(target);
    if (native) {
        auto plain = xcapture::grabRootPlain(*native);
        if (plain) return *plain;
    }
    return tl::unexpected(
        CaptureError::cgFallbackFailed(QStringLiteral("GetImage returned nothing (check the X server connection)")));
}

QCoro::Task<CaptureResult> CaptureEngine::capture(Rect globalRect, std::vector<uint32_t> excluding) {
    const auto target = ScreenGeometry::target(globalRect, ScreenGeometry::currentScreens());
    if (!target) co_return tl::unexpected(CaptureError::noDisplay());
    const CaptureTarget t = *target;
    // The target and the list are captured by value because the lambda runs on another thread. The
    // screens were already resolved above, on the calling thread.
    auto grab = [this, t, excluding] { return capture(t, excluding); };
    QFuture<CaptureResult> grabbing = runOn(Priority::UserInitiated, std::move(grab));
    CaptureResult r = co_await grabbing;
    co_return r;
}

// Grabs with the shadow, measures the margins around the opaque body and asks again with a
// corrected size until nextShadowSize has no correction left. Passes 1 and 2 may each change the
// size; if pass 3 still wants a change, the result is a grab without shadow at the wanted size. A
// picture with no measurable margins goes there at once, and a failed shadow grab is returned as
// it is.
CaptureResult CaptureEngine::searchShadowSize(const QSize& wanted, const WindowGrab& grab) {
    auto plain = [&] { return grab(wanted, false); };
    QSize asked = wanted;
    for (int pass = 1;; ++pass) {
        auto pic = grab(asked, true);
        if (!pic) return pic;
        const auto m = WindowCaptureLook::opaqueMargins(*pic, 250);
        if (!m) return plain();
        const auto next = WindowCaptureLook::nextShadowSize(asked, *m, wanted);
        if (!next) return pic;
        if (pass >= 3) return plain();
        asked = *next;
    }
}

CaptureResult CaptureEngine::captureWindow(uint32_t windowID, double scale, bool keepShadow) {
    const auto list = windows::read();
    if (!list) return tl::unexpected(CaptureError::sckFailed(QStringLiteral("The window list cannot be read.")));
    const WindowRecord* win = nullptr;
    for (const WindowRecord& w : *list)
        if (w.is(windowID)) win = &w;
    if (!win || !win->bounds) return tl::unexpected(CaptureError::sckFailed(kWindowGone));
    // A scale of zero or less counts as 1. A window of 301 x 200 points at 1.5 gives 452 x 300
    // pixels, as lround takes 451.5 away from zero.
    const double s = scale > 0 ? scale : 1;
    const QSize wanted(std::max(1, int(std::lround(win->bounds->width() * s))),
                       std::max(1, int(std::lround(win->bounds->height() * s))));
    // One read of the window's pixels; each step below renders from it.
    auto pixels = xcapture::grabWindow(*win->number);
    if (!pixels) {
        // Unmapped or destroyed since the list was read.
        const auto again = windows::read();
        // A second listing tells the two failures apart: a window still listed reports the grab's
        // own error, one that has vanished reports kWindowGone. An unreadable list counts as
        // vanished.
        bool still = false;
        for (const WindowRecord& w : again.value_or(WindowList{})) still = still || w.is(windowID);
        return tl::unexpected(CaptureError::sckFailed(still ? pixels.error().text : kWindowGone));
    }
    const QImage body = *pixels;
    // Captures by reference, so it must not outlive this call. Every pass renders from the same
    // body, so the shadow search cannot mix two states of a changing window.
    WindowGrab grab = [&](const QSize& asked, bool shadow) -> CaptureResult {
        const QSize size(std::max(1, asked.width()), std::max(1, asked.height()));
        if (shadow) return WindowCaptureLook::withShadow(body, size, s);
        if (body.size() == size) return body;
        return body.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    };
    if (!keepShadow) return grab(wanted, false);
    return searchShadowSize(wanted, grab);
}

std::optional<QImage> CaptureEngine::wallpaperPicture(uint32_t displayID, double scale) {
    WindowListOptions opts;
    opts.onScreenOnly = false;
    opts.excludeDesktopElements = false;
    const auto list = windows::read(opts);
    if (!list) return std::nullopt;
    const auto area = screens::area(displayID);
    if (!area) return std::nullopt;
    // The display in points: 3840 x 2160 pixels at display scale 2 give 1920 x 1080. The scale
    // argument only sets the output size, so a scale of 1 shrinks the native picture to 1920 x
    // 1080 at the end.
    const Rect frame(area->logicalOrigin.x, area->logicalOrigin.y, area->native.width() / area->scale,
                     area->native.height() / area->scale);
    std::vector<WindowCaptureLook::WindowRow> rows;
    for (const WindowRecord& w : *list)
        if (w.number && w.layer && w.bounds) rows.push_back({*w.number, *w.layer, *w.bounds});
    const auto ids = WindowCaptureLook::wallpaperWindowIDs(rows, frame, WindowLevel::Desktop);
    const double s = scale > 0 ? scale : 1;
    const QSize out(std::max(1, int(std::lround(frame.width() * s))), std::max(1, int(std::lround(frame.height() * s))));

    QImage pic;
    if (!ids.empty()) {
        pic = QImage(area->native.size(), QImage::Format_ARGB32_Premultiplied);
        pic.fill(Qt::transparent);
        QPainter p(&pic);
        bool any = false;
        // Drawn from the end of the list to its start, so a window listed earlier covers those
        // listed later. A window that cannot be read is skipped.
        for (auto it = list->rbegin(); it != list->rend(); ++it) {
            if (!it->number || std::find(ids.begin(), ids.end(), *it->number) == ids.end()) continue;
            auto img = xcapture::grabWindow(*it->number);
            if (!img) continue;
            // Both corners are in X pixels of the whole desktop; their difference places the
            // window on this display's picture.
            p.drawImage(it->native.topLeft() - area->native.topLeft(), *img);
            any = true;
        }
        // The painter must be finished before pic is replaced or scaled, since it paints into that
        // image.
        p.end();
        if (!any) pic = QImage();
    }
    if (pic.isNull()) {
        // A desktop without a desktop window draws on the root pixmap.
        auto root = xcapture::rootPixmapPicture(area->native);
        if (!root) return std::nullopt;
        pic = *root;
    }
    if (pic.size() != out) pic = pic.scaled(out, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return pic;
}

// Counts on a reduced copy of at most 600 x 60 pixels, which bounds the work but blends fine
// detail. The answer lies between 0 and limit, and counting stops once limit is reached.
int CaptureEngine::distinctColors(const QImage& picture, int limit) {
    if (picture.isNull() || limit <= 0) return 0;
    const int w = std::min(600, picture.width()), h = std::min(60, picture.height());
    QImage small = picture.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                       .convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    if (small.isNull()) return 0;
    std::unordered_set<uint32_t> seen;
    for (int y = 0; y < small.height(); ++y) {
        const uchar* row = small.constScanLine(y);
        for (int x = 0; x < small.width(); ++x) {
            const uchar* p = row + 4 * x;
            const uint32_t word = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
            // The mask drops alpha and the low three bits of each channel, so near shades count as
            // one: 200 and 207 both become 200, while 208 stays apart.
            seen.insert(word & 0xF8F8F8u);
            if (int(seen.size()) >= limit) return limit;
        }
    }
    return int(seen.size());
}

QCoro::Task<CaptureEngine::SelfTest> CaptureEngine::selfTestGrab() {
    const auto all = screens::list();
    if (all.empty()) co_return SelfTest{false, QStringLiteral("no display")};
    const Rect f = all.front().frame;
    const Rect strip(f.minX(), f.maxY() - 30, std::min(f.width(), 900.0), 30);
    const auto target = ScreenGeometry::target(strip, ScreenGeometry::currentScreens());
    if (!target) co_return SelfTest{false, QStringLiteral("no target")};
    const CaptureTarget t = *target;
    // Calls captureSCK and not capture, so that the fallback cannot hide a failure of the primary
    // road.
    auto grab = [this, t] { return captureSCK(t, std::vector<uint32_t>()); };
    QFuture<CaptureResult> grabbing = runOn(Priority::UserInitiated, std::move(grab));
    const CaptureResult r = co_await grabbing;
    if (!r) co_return SelfTest{false, QStringLiteral("sck error ") + r.error().description()};
    // X11 has no grant that would hand back only the wallpaper: a picture of
    // the asked size is a working grab, however flat the strip it shows.
    // The colour count stays in the detail.
    const int n = distinctColors(*r, 64);
    const bool ok = r->size() == QSize(t.pixelWidth, t.pixelHeight);
    co_return SelfTest{ok, QStringLiteral("sck %1x%2 colors=%3").arg(r->width()).arg(r->height()).arg(n)};
}

} // namespace tw
