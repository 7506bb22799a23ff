/*
 * Combines Qt's screen list with the RandR monitors to build one entry per screen, and converts
 * rectangles between X pixels and window-list points. list() does the building; storeMap() reduces
 * its result to the pixel map, the state shared between threads under gMapMu. The conversions work
 * on copies of that map, so they need no Qt screen access once it has been filled. The watcher,
 * created by the first list() call that finds an application, refreshes the map before it
 * announces a change.
 */
#include "platform/screens.h"

#include "platform/x11.h"

#include <QGuiApplication>
#include <QScreen>
#include <QThread>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <xcb/randr.h>

namespace tw::screens {

namespace {

// xcb replies are allocated with malloc and belong to the caller, so they go back through free()
// and not delete.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

struct Monitor {
    QString name;
    QRect native;
    uint32_t id = 0;
};

// The RandR monitors (outputs in use) with their first output as identifier.
std::vector<Monitor> randrMonitors() {
    std::vector<Monitor> out;
    x11::Connection* x = x11::Connection::shared();
    if (!x || !x->hasRandr()) return out;
    std::unique_ptr<xcb_randr_get_monitors_reply_t, FreeDeleter> r{
        xcb_randr_get_monitors_reply(x->c(), xcb_randr_get_monitors(x->c(), x->root(), 1), nullptr)};
    if (!r) return out;
    // The monitor records lie inside the reply buffer, so r must outlive the loop; what is kept is
    // copied into Monitor.
    for (auto it = xcb_randr_get_monitors_monitors_iterator(r.get()); it.rem; xcb_randr_monitor_info_next(&it)) {
        const xcb_randr_monitor_info_t* m = it.data;
        Monitor mon;
        mon.name = x->atomName(m->name);
        mon.native = QRect(m->x, m->y, m->width, m->height);
        const int n = xcb_randr_monitor_info_outputs_length(m);
        // A monitor without an output (a user-made split) still needs a stable
        // number: its name atom lives as long as the monitor does.
        mon.id = n > 0 ? xcb_randr_monitor_info_outputs(m)[0] : m->name;
        out.push_back(mon);
    }
    return out;
}

// Guards gMap and gMapFilled together. The flag tells a map that was never stored from one stored
// while there were no screens.
std::mutex gMapMu;
std::vector<PixelArea> gMap;
bool gMapFilled = false;

bool onGuiThread() {
    return qApp && QThread::currentThread() == qApp->thread();
}

} // namespace

static void storeMap(const std::vector<SystemScreen>& all);

std::vector<SystemScreen> list() {
    std::vector<SystemScreen> out;
    if (!qApp) return out;
    Watcher::instance();
    const QList<QScreen*> qs = QGuiApplication::screens();
    if (qs.isEmpty()) return out;
    // Flipping y needs the main screen's height. With H = 1080 and a 40-point panel at the top,
    // the available area starts at y 40 with height 1040 and becomes global y 1080 - 1080 = 0.
    const double H = qs.first()->geometry().height();
    const std::vector<Monitor> mons = randrMonitors();
    for (QScreen* s : qs) {
        SystemScreen e;
        e.screen = s;
        e.name = s->name();
        e.scale = s->devicePixelRatio();
        const QRect g = s->geometry();
        const QRect a = s->availableGeometry();
        e.bounds = Rect(g.x(), g.y(), g.width(), g.height());
        e.frame = listToGlobal(e.bounds, H);
        e.visibleFrame = listToGlobal(Rect(a.x(), a.y(), a.width(), a.height()), H);
        // A first estimate that scales the size but leaves the origin alone: 1920x1080 points at
        // scale 2 give 3840x2160 pixels. It serves as a matching key below and stays as the result
        // if no monitor matches.
        e.nativeGeometry = QRect(g.topLeft(), QSize(qRound(g.width() * e.scale), qRound(g.height() * e.scale)));
        const Monitor* hit = nullptr;
        for (const Monitor& m : mons)
            if (m.name == e.name) hit = &m;
        // Geometry is tried only when no name matched, and a lone monitor is paired with a lone
        // screen as the last resort. Otherwise displayID stays empty.
        if (!hit)
            for (const Monitor& m : mons)
                if (m.native == e.nativeGeometry) hit = &m;
        if (!hit && mons.size() == 1 && qs.size() == 1) hit = &mons.front();
        if (hit) {
            e.displayID = hit->id;
            e.nativeGeometry = hit->native;
        }
        out.push_back(e);
    }
    // The flag is copied out and the lock released first, because storeMap() takes the same
    // non-recursive mutex. Only the first fill happens here; later updates come through
    // refreshPixelMap().
    bool filled;
    {
        std::lock_guard<std::mutex> g(gMapMu);
        filled = gMapFilled;
    }
    if (!filled) storeMap(out);
    return out;
}

// Rebuilds the whole list on each call and compares pointers only, so a screen that is no longer
// listed gives nullopt.
std::optional<SystemScreen> info(QScreen* screen) {
    for (const SystemScreen& s : list())
        if (s.screen == screen) return s;
    return std::nullopt;
}

double mainHeight() {
    if (!qApp) return 0;
    const QList<QScreen*> qs = QGuiApplication::screens();
    return qs.isEmpty() ? 0 : qs.first()->geometry().height();
}

static void storeMap(const std::vector<SystemScreen>& all) {
    std::vector<PixelArea> map;
    for (const SystemScreen& s : all) {
        PixelArea a;
        a.native = s.nativeGeometry;
        a.logicalOrigin = s.bounds.origin;
        // nativeToList() and listToNative() divide by this scale, so it must never be zero.
        a.scale = s.scale > 0 ? s.scale : 1;
        a.displayID = s.displayID.value_or(0);
        map.push_back(a);
    }
    // The new map is built before locking, so readers on other threads wait only for the move.
    std::lock_guard<std::mutex> g(gMapMu);
    gMap = std::move(map);
    gMapFilled = true;
}

void refreshPixelMap() { storeMap(list()); }

// Returns a copy, so callers can iterate without the lock. Before the first fill, the GUI thread
// builds the map on demand, while other threads get an empty one because they must not read the
// screens.
std::vector<PixelArea> pixelMap() {
    {
        std::lock_guard<std::mutex> g(gMapMu);
        if (gMapFilled) return gMap;
    }
    if (onGuiThread()) {
        refreshPixelMap();
        std::lock_guard<std::mutex> g(gMapMu);
        return gMap;
    }
    return {};
}

// The result points into map, so the caller must keep that vector alive while using it. It is null
// only for an empty map.
static const PixelArea* areaFor(const QRect& native, const std::vector<PixelArea>& map) {
    if (map.empty()) return nullptr;
    const QPoint c = native.center();
    for (const PixelArea& a : map)
        if (a.native.contains(c)) return &a;
    // The one it overlaps most, else the main one.
    const PixelArea* best = &map.front();
    long long bestArea = 0;
    for (const PixelArea& a : map) {
        const QRect i = a.native.intersected(native);
        const long long ar = i.isEmpty() ? 0 : 1LL * i.width() * i.height();
        // The strict comparison keeps the earlier area on a tie, and the front one when nothing
        // overlaps.
        if (ar > bestArea) {
            bestArea = ar;
            best = &a;
        }
    }
    return best;
}

Rect nativeToList(const QRect& native, const std::vector<PixelArea>& map) {
    const PixelArea* a = areaFor(native, map);
    if (!a) return Rect(native.x(), native.y(), native.width(), native.height());
    const double s = a->scale;
    // With an area at pixel x 1920, logical x 1920 and scale 2, pixel x 2120 becomes 1920 + 200 /
    // 2 = 2020, and a width of 400 becomes 200.
    return Rect(a->logicalOrigin.x + (native.x() - a->native.x()) / s,
                a->logicalOrigin.y + (native.y() - a->native.y()) / s, native.width() / s, native.height() / s);
}

Rect nativeToList(const QRect& native) { return nativeToList(native, pixelMap()); }

std::optional<PixelArea> area(uint32_t displayID) {
    for (const PixelArea& a : pixelMap())
        if (a.displayID == displayID) return a;
    return std::nullopt;
}

QRect listToNative(const Rect& r, std::optional<uint32_t> displayID) {
    const std::vector<PixelArea> map = pixelMap();
    const PixelArea* a = nullptr;
    // An identifier that isn't in the map is not an error: the search falls through to the centre,
    // then to the front area. With an empty map, points are just rounded to pixels at scale 1.
    if (displayID) {
        for (const PixelArea& m : map)
            if (m.displayID == *displayID) a = &m;
    }
    if (!a) {
        const Point c = r.center();
        for (const PixelArea& m : map) {
            const Rect l(m.logicalOrigin.x, m.logicalOrigin.y, m.native.width() / m.scale, m.native.height() / m.scale);
            if (l.contains(c)) a = &m;
        }
    }
    if (!a && !map.empty()) a = &map.front();
    const double s = a ? a->scale : 1;
    const double ox = a ? a->logicalOrigin.x : 0, oy = a ? a->logicalOrigin.y : 0;
    const double nx = a ? a->native.x() : 0, ny = a ? a->native.y() : 0;
    const double x0 = nx + (r.minX() - ox) * s, y0 = ny + (r.minY() - oy) * s;
    const double x1 = nx + (r.maxX() - ox) * s, y1 = ny + (r.maxY() - oy) * s;
    // Edges are rounded rather than the width, so neighbours still meet. At scale 1.5 from origin
    // 0, points 0-1 and 1-2 become pixels 0-2 and 2-3; rounding each width of 1.5 would give 2
    // twice and overlap.
    const int ix0 = static_cast<int>(std::lround(x0)), iy0 = static_cast<int>(std::lround(y0));
    return QRect(ix0, iy0, static_cast<int>(std::lround(x1)) - ix0, static_cast<int>(std::lround(y1)) - iy0);
}

Watcher* Watcher::instance() {
    static Watcher* w = new Watcher();
    return w;
}

// Must not call list() or refreshPixelMap() directly: both reach instance(), whose static is still
// being initialised at this point.
Watcher::Watcher() : QObject(qApp) {
    auto changedNow = [this] {
        // Refresh before emitting, so that slots reading pixelMap() already see the new layout.
        refreshPixelMap();
        Q_EMIT changed();
    };
    connect(qApp, &QGuiApplication::screenAdded, this, [this, changedNow](QScreen* s) {
        hook(s);
        changedNow();
    });
    // Qt may still list the screen while it announces its removal: look after.
    connect(qApp, &QGuiApplication::screenRemoved, this, changedNow, Qt::QueuedConnection);
    // A new primary screen moves the origin and changes the front area used as fallback, even if
    // no geometry changed.
    connect(qApp, &QGuiApplication::primaryScreenChanged, this, changedNow);
    for (QScreen* s : QGuiApplication::screens()) hook(s);
}

// Called once for each screen, at start or when added. Qt drops these connections when the screen
// object is destroyed, so there is no matching unhook.
void Watcher::hook(QScreen* s) {
    auto changedNow = [this] {
        refreshPixelMap();
        Q_EMIT changed();
    };
    connect(s, &QScreen::geometryChanged, this, changedNow);
    connect(s, &QScreen::availableGeometryChanged, this, changedNow);
    connect(s, &QScreen::physicalDotsPerInchChanged, this, changedNow);
}

} // namespace tw::screens
