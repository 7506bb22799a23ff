/*
 * Works out which screens may be used and where a global rectangle or the pointer falls on them. A
 * display snapshot and a window list go into the taken-over rule, whose result is a set of display
 * numbers; the screen lists leave those displays out, asking the installed provider when the
 * caller passes no set. The rectangle lookup then picks one screen from such a list and converts
 * to its local space and pixels. Frames here have y growing upward, while the local rectangle and
 * Qt's pointer have y growing downward, hence the flips.
 */
#include "core/screen_geometry.h"

#include "platform/screens.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>
#include <cmath>
#include <cstdio>
#include <mutex>

namespace tw::ScreenGeometry {

namespace {
std::mutex gProviderMu;
std::function<DisplayIDSet()> gProvider;

DisplayIDSet currentTaken() {
    std::function<DisplayIDSet()> p;
    {
        std::lock_guard<std::mutex> g(gProviderMu);
        p = gProvider;
    }
    // Called after the mutex is released, so a slow provider holds nobody up and one that installs
    // another provider doesn't deadlock.
    return p ? p() : DisplayIDSet{};
}
} // namespace

void setTakenOverProvider(std::function<DisplayIDSet()> provider) {
    std::lock_guard<std::mutex> g(gProviderMu);
    gProvider = std::move(provider);
}

std::vector<DisplayBounds> displaySnapshot() {
    std::vector<DisplayBounds> out;
    for (const SystemScreen& s : screens::list())
        if (s.displayID) out.push_back({*s.displayID, s.bounds});
    return out;
}

DisplayIDSet takenOverIDs(const std::vector<DisplayBounds>& displays, const WindowList& windows, int32_t ownPid,
                          int screenSaverLevel) {
    if (displays.size() <= 1) return {};
    std::vector<WindowSample> samples;
    for (const WindowRecord& w : windows) {
        // A window without owner, layer or bounds can't be judged and is dropped; a missing alpha
        // counts as opaque.
        if (!w.pid || !w.layer || !w.bounds || w.bounds->isNull()) continue;
        samples.push_back({*w.pid, *w.layer, w.alpha.value_or(1.0), *w.bounds});
    }
    DisplayIDSet taken;
    for (const DisplayBounds& d : displays) {
        if (d.bounds.width() < 1 || d.bounds.height() < 1) continue;
        for (const WindowSample& s : samples) {
            if (s.pid == ownPid || s.layer < screenSaverLevel || s.alpha < 0.99) continue;
            // One point of slack on each side, so a window that misses the display's edge by a
            // fraction still counts as covering it.
            if (s.bounds.insetBy(-1, -1).contains(d.bounds)) {
                taken.insert(d.id);
                break;
            }
        }
    }
    // With every display covered the answer is none, so the screen lists don't end up empty: two
    // of two taken gives an empty set, one of two is kept.
    if (taken.size() < displays.size()) return taken;
    return {};
}

DisplayIDSet readTakenOverDisplayIDs(const std::vector<DisplayBounds>& displays) {
    if (displays.size() <= 1) return {};
    const auto list = windows::read();
    if (!list) return {};
    return takenOverIDs(displays, *list, windows::ownPid());
}

QList<QScreen*> usableScreens(const std::optional<DisplayIDSet>& taken) {
    // An empty set passed in is not the same as no set: it excludes nothing and the provider isn't
    // asked.
    const DisplayIDSet set = taken ? *taken : currentTaken();
    QList<QScreen*> out;
    for (const SystemScreen& s : screens::list()) {
        // A screen without a display number can't be matched against the set and stays in, whereas
        // currentScreens() drops it because its records need the number.
        if (!set.empty() && s.displayID && set.count(*s.displayID)) continue;
        out.append(s.screen);
    }
    return out;
}

std::vector<ScreenInfo> currentScreens(const std::optional<DisplayIDSet>& taken) {
    const DisplayIDSet set = taken ? *taken : currentTaken();
    std::vector<ScreenInfo> out;
    for (const SystemScreen& s : screens::list()) {
        if (!s.displayID) continue;
        if (!set.empty() && set.count(*s.displayID)) continue;
        out.push_back({*s.displayID, s.frame, s.visibleFrame, s.scale});
    }
    return out;
}

std::optional<CaptureTarget> target(const Rect& rect, const std::vector<ScreenInfo>& screens) {
    const ScreenInfo* best = nullptr;
    Rect bestI;
    double bestArea = 0;
    for (const ScreenInfo& s : screens) {
        const Rect i = s.frame.intersection(rect);
        if (i.isNull() || i.isEmpty() || i.width() < 1 || i.height() < 1) continue;
        const double area = i.width() * i.height();
        // Strictly larger, so on equal areas the earlier screen in the list wins.
        if (!best || area > bestArea) {
            best = &s;
            bestI = i;
            bestArea = area;
        }
    }
    if (!best) return std::nullopt;
    const Rect& F = best->frame;
    CaptureTarget t;
    t.displayID = best->displayID;
    t.globalRect = bestI;
    // Flips y by measuring down from the frame's top: in a frame from y 0 to 900, a piece from y
    // 100 to 300 gets local y 900 - 300 = 600.
    t.localRect = Rect(bestI.minX() - F.minX(), F.maxY() - bestI.maxY(), bestI.width(), bestI.height());
    t.scale = best->scale > 0 ? best->scale : 1;
    // At least one pixel even at a small scale; 100.3 points at scale 2 make 200.6, so 201 pixels.
    t.pixelWidth = std::max(1, static_cast<int>(roundHalfAway(t.scale * bestI.width())));
    t.pixelHeight = std::max(1, static_cast<int>(roundHalfAway(t.scale * bestI.height())));
    t.screenFrame = F;
    t.visibleFrame = best->visibleFrame;
    return t;
}

QString rectString(const Rect& r) {
    // The C library's formatting, not Qt's: an exact half rounds to even there.
    char buf[128];
    std::snprintf(buf, sizeof buf, "%.0f,%.0f %.0fx%.0f", r.minX(), r.minY(), r.width(), r.height());
    return QString::fromLatin1(buf);
}

QString label(const CaptureTarget& t) {
    return QStringLiteral("display%1 %2x%3")
        .arg(t.displayID)
        .arg(static_cast<long long>(std::trunc(t.screenFrame.width())))
        .arg(static_cast<long long>(std::trunc(t.screenFrame.height())));
}

std::optional<uint32_t> displayID(QScreen* screen) {
    if (auto s = screens::info(screen)) return s->displayID;
    return std::nullopt;
}

std::optional<SystemScreen> screenHoldingPointer() {
    const std::vector<SystemScreen> list = screens::list();
    if (list.empty()) return std::nullopt;
    const double H = list.front().frame.height();
    const QPoint p = QCursor::pos();
    // Flipped about the first screen's height: with 900, a pointer at Qt y 0 becomes 900 and must
    // count as inside, which is why the test below takes the top edge in.
    const Point g(p.x(), H - p.y());
    for (const SystemScreen& s : list) {
        const Rect& f = s.frame;
        // The unflipped pointer test: left and top edges in, right and bottom out.
        if (g.x >= f.minX() && g.x < f.maxX() && g.y > f.minY() && g.y <= f.maxY()) return s;
    }
    return std::nullopt;
}

std::optional<Rect> screenUnderPointer() {
    if (auto s = screenHoldingPointer()) return s->frame;
    const std::vector<SystemScreen> list = screens::list();
    if (list.empty()) return std::nullopt;
    // With the pointer on no screen, the focused window's screen is preferred, then the primary
    // one, then the first listed.
    QScreen* main = nullptr;
    if (QWindow* w = QGuiApplication::focusWindow()) main = w->screen();
    if (!main) main = QGuiApplication::primaryScreen();
    for (const SystemScreen& s : list)
        if (s.screen == main) return s.frame;
    return list.front().frame;
}

} // namespace tw::ScreenGeometry
