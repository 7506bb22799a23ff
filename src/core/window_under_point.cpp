/*
 * Walks a window list in order and answers with the first record that passes the filters, so the
 * list has to run front to back. The overloads that take a height do the search; the others fetch
 * the screen height and the list, then hand over to them.
 */
#include "core/window_under_point.h"

#include "platform/screens.h"

namespace tw::WindowUnderPoint {

std::optional<Hit> window(const Point& at, const WindowList& list, double H, int32_t ownPid) {
    // The point has y up and the list has y down: with H 1080, y 1000 becomes 80.
    const Point p(at.x, H - at.y);
    for (const WindowRecord& w : list) {
        // A record without a layer is skipped, while one without a pid or alpha stays a candidate.
        if (!w.layer || *w.layer != 0) continue;
        if (w.pid && *w.pid == ownPid) continue;
        if (w.alpha && !(*w.alpha > 0)) continue;
        if (!w.number || *w.number < 1) continue;
        if (!w.bounds || w.bounds->isNull()) continue;
        if (w.bounds->width() < 40 || w.bounds->height() < 40) continue;
        // A window rejected by a filter does not end the search; one further back may still match.
        if (!w.bounds->contains(p)) continue;
        Hit h;
        h.windowID = *w.number;
        h.frame = screens::listToGlobal(*w.bounds, H);
        h.ownerName = w.ownerName;
        return h;
    }
    return std::nullopt;
}

std::optional<Hit> window(const Point& at) {
    const auto all = screens::list();
    if (all.empty()) return std::nullopt;
    const double H = all.front().frame.height();
    const auto list = windows::read();
    if (!list) return std::nullopt;
    return window(at, *list, H, windows::ownPid());
}

std::optional<QString> appName(const Point& at, const WindowList& list, double mainHeight, int32_t ownPid) {
    const Point p(at.x, mainHeight - at.y);
    for (const WindowRecord& w : list) {
        if (!w.layer || *w.layer != 0) continue;
        if (w.pid && *w.pid == ownPid) continue;
        if (!w.bounds || w.bounds->isNull()) continue;
        // Size, alpha and number are not tested here, so this can name the owner of a window that
        // window() passes over. The first match decides, even when its owner name is empty.
        if (w.bounds->contains(p)) return w.ownerName;
    }
    return std::nullopt;
}

std::optional<QString> appName(const Point& at, const std::optional<WindowList>& list) {
    const double H = screens::mainHeight();
    if (H <= 0) return std::nullopt;
    if (list) return appName(at, *list, H);
    const auto read = windows::read();
    if (!read) return std::nullopt;
    return appName(at, *read, H);
}

} // namespace tw::WindowUnderPoint
