/*
 * Turns the system's window list into the windows the overlay can pick. `load` gets a list from
 * the snapshot or a fresh read, `fromList` filters and converts it, and `at` finds the window
 * under a point. List order is kept throughout, and `at` relies on it to prefer the front-most
 * window.
 */
#include "capture/window_candidates.h"

#include "capture/window_list_snapshot.h"

namespace tw::WindowCandidates {

std::vector<OverlayWindowCandidate> fromList(const WindowList& list, double H, int32_t ownPid) {
    std::vector<OverlayWindowCandidate> out;
    for (const WindowRecord& w : list) {
        // Normal level only: menus, docks, panels kept above and the
        // overlays themselves (override-redirect) sit at other levels.
        if (!w.layer || *w.layer != WindowLevel::Normal) continue;
        // A record without layer, alpha or bounds is dropped, but one without a pid is kept.
        if (!w.alpha || !(*w.alpha > 0)) continue;
        if (w.pid && *w.pid == ownPid) continue;
        if (!w.bounds || w.bounds->isNull()) continue;
        const Rect b = *w.bounds;
        if (b.width() < kMinimumSide || b.height() < kMinimumSide) continue;
        OverlayWindowCandidate c;
        // Flips y from down to up: with H 900, a window from 100 to 400 gets its lower edge at
        // 500.
        c.rect = Rect(b.minX(), H - b.maxY(), b.width(), b.height());
        c.ownerName = w.ownerName;
        c.windowID = w.number;
        out.push_back(std::move(c));
    }
    return out;
}

std::vector<OverlayWindowCandidate> load(double H, const Sources& sources) {
    WindowListSnapshot& snapshot = sources.snapshot ? *sources.snapshot : WindowListSnapshot::shared();
    std::optional<WindowList> list = snapshot.recentList(kSnapshotMaxAge);
    if (!list) list = sources.readNow ? sources.readNow() : windows::read(WindowListOptions{true, true});
    if (!list) return {};
    return fromList(*list, H, sources.ownPid ? sources.ownPid() : windows::ownPid());
}

std::optional<OverlayWindowCandidate> at(const std::vector<OverlayWindowCandidate>& list, const Point& p) {
    for (const OverlayWindowCandidate& c : list)
        if (c.rect.contains(p)) return c;
    return std::nullopt;
}

} // namespace tw::WindowCandidates
