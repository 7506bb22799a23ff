#pragma once
// The frozen grab: still pictures of whole displays, leaving a list of
// windows out, kept as shared-memory pictures read in place and keyed by
// display id. All displays are grabbed at once, one background grab each,
// awaited from a task on the GUI thread; the first failure cancels the
// others and fails the whole grab. Also the rules around it: which display
// is frozen first (the one under the pointer), which windows are left out
// (the overlay's own windows, the after-grab cards and, when the user hides
// them, the desktop icons), and when an earlier picture may stand in for a
// fresh grab. Nothing is kept between calls.
#include "capture/capture_error.h"
#include "capture/display_content_cache.h"
#include "capture/frozen_picture.h"
#include "core/screen_geometry.h"
#include "platform/windows.h"

#include <QFuture>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <set>
#include <tl/expected.hpp>
#include <vector>

namespace tw {

// Display id -> its frozen picture.
using PictureMap = std::map<uint32_t, FrozenPicture>;

namespace FrozenGrab {

using PictureResult = tl::expected<FrozenPicture, CaptureError>;
using MapResult = tl::expected<PictureMap, CaptureError>;
// Set once the grab's result is no longer wanted; a display grab that has
// not started yet then does not start.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;
inline CancelFlag makeCancelFlag() { return std::make_shared<std::atomic<bool>>(false); }

// What a frozen grab talks to, replaceable in tests (a fake per-display
// grabber decides when each display completes and whether it fails).
struct Env {
    // Starts one display's grab; the future completes with its picture.
    std::function<QFuture<PictureResult>(const CaptureTarget&, const WindowList& excluding, CancelFlag)> grab;
    // The number of active displays; 0 when it cannot be read.
    std::function<int()> activeDisplayCount;
    // The display list; the shared cache when null.
    DisplayContentCache* cache = nullptr;
    // GUI thread: the window numbers of the after-grab cards, in card order.
    std::function<std::vector<int64_t>()> cardWindowNumbers;
    // Any thread: this process's windows on screen, or nothing when they cannot be read.
    std::function<std::optional<WindowList>()> processWindows;
};
Env& env();
// Back to the real grabs and listings.
void resetEnv();

// A window number can name a window to the grab only when it fits 32 bits and is not 0.
bool usableWindowNumber(int64_t n);

// Pure. The order in which displays are frozen: the first frame holding the
// pointer (minimum edges in, maximum edges out), then the others ascending.
std::vector<int> freezeOrder(const std::vector<Rect>& frames, Point pointer);
// Pure. The target's display alone, when the map holds a picture of exactly
// the target's pixel size.
std::optional<PictureMap> preparedPicture(const PictureMap& pictures, const CaptureTarget& target);
// Pure. One target per screen's own frame, in the screens' order.
std::vector<CaptureTarget> wholeDisplayTargets(const std::vector<ScreenGeometry::ScreenInfo>& screens);
// GUI thread. The same for the current screens, taken-over displays left out.
std::vector<CaptureTarget> wholeDisplayTargets(const DisplayIDSet& taken);

// GUI thread. The entry point of every frozen grab: one picture per target.
QCoro::Task<MapResult> captureDisplays(std::vector<CaptureTarget> targets, WindowList excluding,
                                       CancelFlag cancel = {});
// The same over a display list already read.
QCoro::Task<MapResult> captureDisplays(std::vector<CaptureTarget> targets, DisplayContentCache::Displays displays,
                                       WindowList excluding, CancelFlag cancel);
// Blocking, off the GUI thread: the real grab of one display.
PictureResult capturePicture(const CaptureTarget& target, const WindowList& excluding);

// GUI thread. The listed windows of exactly these ids of this process, or
// nothing when any is missing.
QCoro::Task<std::optional<WindowList>> ownWindows(std::set<uint32_t> ids);
// GUI thread. The after-grab cards' windows by their ids, in card order (maybe empty).
QCoro::Task<WindowList> cardWindows();
// GUI thread. own windows, then the cards, then the desktop icons when hidden.
QCoro::Task<WindowList> frozenExclusions(WindowList own);
// GUI thread. Every current display grabbed before the overlay comes up;
// empty when nothing was grabbed.
QCoro::Task<PictureMap> pictureBeforeActivation();

} // namespace FrozenGrab
} // namespace tw
