#pragma once
// Which windows the overlay can pick while window picking is on: the
// ordinary, visible application windows of other processes that are at
// least 40 by 40 points, front-most first, with their frames in global
// points (y up). Read from the window list of the session's snapshot when
// it is recent, else from the window server once.
#include "capture/selection_geometry.h"
#include "platform/windows.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace tw {

class WindowListSnapshot;

namespace WindowCandidates {

// A snapshot older than this is read again.
inline constexpr double kSnapshotMaxAge = 120;
// Smaller windows are not offered for picking.
inline constexpr double kMinimumSide = 40;

// The candidates of a window list in its order; `primaryHeight` is the
// height of the primary display, `ownPid` this process's identifier.
std::vector<OverlayWindowCandidate> fromList(const WindowList& list, double primaryHeight, int32_t ownPid);

struct Sources {
    WindowListSnapshot* snapshot = nullptr;                  // the shared snapshot when null
    std::function<std::optional<WindowList>()> readNow;     // the window server when empty
    std::function<int32_t()> ownPid;                        // this process when empty
};
// The session's candidates: from the snapshot when it was stored at most
// 120 s ago, otherwise from a fresh read (which is not stored back);
// nothing when the list cannot be read.
std::vector<OverlayWindowCandidate> load(double primaryHeight, const Sources& sources = {});

// The first candidate whose rectangle contains the point (minimum edges in,
// maximum edges out).
std::optional<OverlayWindowCandidate> at(const std::vector<OverlayWindowCandidate>& list, const Point& global);

} // namespace WindowCandidates
} // namespace tw
