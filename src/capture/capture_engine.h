#pragma once
// Turns a capture target, a window or a display into one still picture.
// The primary road reads the root window through MIT-SHM and leaves chosen
// windows out (directly when none of them is in the way, else composed from
// XComposite window pixmaps, else hidden for the grab); a plain GetImage of
// the display is the fallback of an area grab. The engine keeps no state:
// every grab lists the windows afresh. Grabs block; run them off the GUI
// thread (runOn) except where noted.
#include "capture/capture_error.h"
#include "capture/frozen_picture.h"
#include "core/screen_geometry.h"
#include "system/defaults.h"

#include <QImage>
#include <QSize>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>
#include <tl/expected.hpp>
#include <vector>

namespace tw {

using CaptureResult = tl::expected<QImage, CaptureError>;

class CaptureEngine {
public:
    static CaptureEngine& shared();
    CaptureEngine();

    // Screen-capture access now; asks for it when missing.
    bool ensurePermission();
    // True exactly once after access was seen off and is now on.
    static bool lastAskNoteDue(bool granted, Defaults& defaults);

    // GUI thread: resolves a global rectangle against the current screens,
    // then grabs it on a background pool.
    QCoro::Task<CaptureResult> capture(Rect globalRect, std::vector<uint32_t> excluding);
    // The area grab with its fallback.
    CaptureResult capture(const CaptureTarget& target, const std::vector<uint32_t>& excluding);
    // The primary road only.
    CaptureResult captureSCK(const CaptureTarget& target, const std::vector<uint32_t>& excluding);
    // The same, kept in shared memory for a frozen picture when nothing had to
    // be left out (a copy otherwise). Its memory is a file where it can be
    // (xcapture::Backing::file): a grab delivered from it is kept by naming it.
    tl::expected<xcapture::PixelBuffer, CaptureError> captureBuffer(const CaptureTarget& target,
                                                                    const std::vector<uint32_t>& excluding);
    // One window alone, at `scale`, with the shadow look or without.
    CaptureResult captureWindow(uint32_t windowID, double scale, bool keepShadow);
    // The desktop picture of one display.
    std::optional<QImage> wallpaperPicture(uint32_t displayID, double scale);

    struct SelfTest {
        bool ok = false;
        QString detail;
    };
    // GUI thread: a tiny grab of the main screen's top strip; ok when it
    // gives a picture of the asked size.
    QCoro::Task<SelfTest> selfTestGrab();
    static int distinctColors(const QImage& picture, int limit);

    // The shadow-size search over one grab step: at most three grabs with
    // the shadow, then one without.
    using WindowGrab = std::function<CaptureResult(const QSize& asked, bool shadow)>;
    static CaptureResult searchShadowSize(const QSize& wanted, const WindowGrab& grab);

    // The tier that served the last area grab on this thread ("direct",
    // "compose", "hide" or "fallback"), for tests and the debug log.
    static QString lastTier();
};

} // namespace tw
