/*
 * Turns one screen area into a paced run of pictures. start() fixes the grab rectangle and whether
 * to scale, open() sets up the X connection, the event watches and the buffers, and run() then
 * uses them on its own thread until stop() has joined it. Each turn waits for a deadline, drains
 * events, decides whether something changed, fills a free slot through grabInto(), draws pointer
 * and rings and calls the frame handler. Other threads touch the stop flag and click queue under
 * mu, the atomic counters, the slots' busy flags, and settings fixed before the thread starts.
 */
#include "platform/capture_stream.h"

#include "platform/access.h"
#include "platform/capture.h"
#include "platform/screens.h"
#include "platform/windows.h"
#include "platform/x11.h"
#include "system/log.h"

#include <QPainter>
#include <QRegion>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <pthread.h>
#include <set>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <thread>
#include <xcb/damage.h>
#include <xcb/randr.h>
#include <xcb/shape.h>
#include <xcb/shm.h>
#include <xcb/xfixes.h>

namespace tw {

using media::Nanos;

// Rounds the two edges rather than the width, so neighbouring areas meet without a gap or overlap.
// At scale 1.25, points 1 to 2 become pixels 1 to 3 and points 2 to 3 become pixels 3 to 4.
std::optional<QRect> nativeRectOnDisplay(uint32_t displayID, double minX, double minY, double maxX, double maxY) {
    const auto area = screens::area(displayID);
    if (!area) return std::nullopt;
    const double s = area->scale;
    const auto px = [s](double v) { return int(std::lround(v * s)); };
    const int x0 = px(minX), y0 = px(minY), x1 = px(maxX), y1 = px(maxY);
    // An empty or inverted input still gives one pixel per side here; only the clip to the display
    // can then leave nothing.
    const QRect r = QRect(area->native.x() + x0, area->native.y() + y0, std::max(1, x1 - x0), std::max(1, y1 - y0))
                        .intersected(area->native);
    if (r.isEmpty()) return std::nullopt;
    return r;
}

namespace {

// xcb hands out replies and errors as malloc'd memory, so they must go back through free, not
// delete.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeDeleter>;

// How long a click ring shows, and how it grows (points).
constexpr Nanos kRingLife = media::kSecond / 2;
constexpr double kRingStartRadius = 8;
constexpr double kRingEndRadius = 24;
constexpr double kRingWidth = 3;

// Rows per request of a shared-memory grab (about 1 MB): each strip is made
// opaque while the server copies the next, still in cache.
constexpr size_t kStripPixels = size_t(1) << 18;

// The stream's buffers: shared-memory segments the server writes into and
// the pictures read in place. Shared with every picture still alive, so it
// outlives the stream when a consumer keeps a frame.
struct FramePool {
    // One buffer of the pool. The shm flag decides both how the screen is read into it (shmGrab or
    // plainGrab) and how the memory is given back.
    struct Slot {
        void* addr = nullptr;
        uint32_t seg = 0;  // the server's name for it on the grab connection
        bool shm = false;
        // Set by take() on the grab thread and cleared by whichever thread drops the last copy of
        // a picture, hence atomic.
        std::atomic<bool> busy{false};
    };
    // Held by pointer, so a Slot keeps its address while a Hold or the grab thread refers to it.
    std::vector<std::unique_ptr<Slot>> slots;
    size_t bytes = 0;

    // Runs when the stream and the last Hold have both let go of the pool, so no picture still
    // reads this memory.
    ~FramePool() {
        for (const auto& s : slots) {
            if (s->shm) shmdt(s->addr);
            else std::free(s->addr);
        }
    }
    // Claims the first free slot by flipping busy from false to true in one step. Returns null
    // when all are taken; run() then counts a busy deadline instead of waiting.
    Slot* take() {
        for (const auto& s : slots) {
            bool expected = false;
            if (s->busy.compare_exchange_strong(expected, true)) return s.get();
        }
        return nullptr;
    }
};

// Travels with one delivered picture as its clean-up argument. The shared pointer keeps the pool,
// and with it the slot's memory, alive after the stream has gone.
struct Hold {
    std::shared_ptr<FramePool> pool;
    FramePool::Slot* slot;
};

// QImage calls this when the last copy of the picture is gone. The slot is marked free before the
// Hold is deleted, because that delete may drop the last reference to the pool and destroy the
// slot with it.
void releaseSlot(void* info) {
    auto* hold = static_cast<Hold*>(info);
    hold->slot->busy = false;
    delete hold;
}

// A window left out of the frames, followed through its configure and
// shape events. A shaped window counts only where its shape shows: the
// outline drawn around the area, cut to a ring, does not lie over it.
struct LeftOut {
    uint32_t top = 0;
    uint32_t client = 0;  // the window named, when the top-level is its frame
    QRect rect;           // root pixels, border included
    int border = 0;
    std::optional<QRegion> shape;  // where it shows when shaped, from its origin inside the border
    bool mapped = false;
    Nanos hiddenAt = 0;  // when it was last unmapped or destroyed

    // The region in root pixels. Shape rectangles count from inside the border: with rect at (98,
    // 98) and a border of 2, a shape rectangle at (0, 0) lands at (100, 100). A shape without
    // rectangles gives an empty region, which lies over nothing.
    QRegion visible() const {
        if (!shape) return QRegion(rect);
        return shape->translated(rect.topLeft() + QPoint(border, border)).intersected(rect);
    }
};

struct Ring {
    QPoint at;
    Nanos time = 0;
};

} // namespace

// Once the thread has started, the connection, the left-out list, the cursor state and the taking
// of slots belong to run(); stop() touches x again only after the join.
struct CaptureStream::Impl {
    CaptureStreamConfig config;
    Handlers handlers;
    QRect grabRect;  // what each grab reads: the frame size from the area's corner, or the whole area to scale
    QSize frameSize;
    bool scaling = false;

    std::unique_ptr<x11::Connection> x;
    xcb_damage_damage_t damage = 0;
    // First event code of each extension, assigned by the server at run time; drainEvents() adds
    // the extension's own event number to recognise an event.
    uint8_t damageEvent = 0, randrEvent = 0, shapeEvent = 0;
    bool hasDamage = false, hasRandr = false, hasCursor = false, hasShape = false;
    std::shared_ptr<FramePool> pool;
    std::vector<LeftOut> leftOut;
    // A compositing manager shows a window a little while after the server
    // has unmapped it: the root's pixels still hold it until the next repaint.
    bool composited = false;

    std::thread thread;
    // Guards stopRequested and clicks, the two plain members that other threads write while the
    // grab thread runs.
    std::mutex mu;
    std::condition_variable cv;
    bool stopRequested = false;
    std::deque<Ring> clicks;  // under mu

    std::atomic<qint64> frames{0}, idle{0}, late{0}, busy{0}, composed{0};
    std::atomic<Nanos> grabTime{0};

    // Grab-thread state.
    struct CursorSeen {
        int x = 0, y = 0;
        uint32_t serial = 0;
        bool inArea = false;
        // False until the first cursor reply, so that the first one counts as a move.
        bool valid = false;
    } cursor;
    bool composeFailedLogged = false;

    // Returns an empty string on success, otherwise the reason that start() passes on.
    QString open();
    bool allocatePool();
    void watchLeftOut();
    void readShape(LeftOut& w);
    void run();
    bool waitUntil(Nanos deadline);
    // Reads the pending events; false with a reason when the stream must end.
    bool drainEvents(bool& dirty, QString& reason);
    bool areaOnSomeMonitor();
    bool leftOutOverArea() const;
    Result<void> grabInto(FramePool::Slot& slot, QImage& out);
    bool shmGrab(FramePool::Slot& slot, const QRect& r);
    bool plainGrab(void* to, const QRect& r);
    void drawCursor(QImage& img, const xcb_xfixes_get_cursor_image_reply_t* c) const;
    void drawRings(QImage& img, const std::vector<Ring>& rings, Nanos now) const;
    std::vector<Ring> liveRings(Nanos now);
};

// ---------------------------------------------------------------- set-up

QString CaptureStream::Impl::open() {
    x.reset(x11::Connection::open());
    if (!x || !x->ok()) return QStringLiteral("The X server cannot be reached.");
    xcb_connection_t* c = x->c();
    const QRect root(0, 0, x->screen()->width_in_pixels, x->screen()->height_in_pixels);
    if (!root.contains(config.native)) return QStringLiteral("The area lies outside the screen.");
    // A frame a pixel larger than the area at the screen's edge is read a
    // pixel further in.
    grabRect.translate(std::min(0, root.right() - grabRect.right()), std::min(0, root.bottom() - grabRect.bottom()));
    // Checked again after the shift, which can push the left or top edge out when the frame is
    // larger than the screen itself.
    if (!root.contains(grabRect)) return QStringLiteral("The area lies outside the screen.");
    // The rest of the code reads a pixel as four bytes and a row as width * 4, which suits these
    // depths.
    if (x->screen()->root_depth != 24 && x->screen()->root_depth != 32)
        return QStringLiteral("The screen's pixel depth is not supported.");

    const auto* dmg = xcb_get_extension_data(c, &xcb_damage_id);
    const auto* fix = xcb_get_extension_data(c, &xcb_xfixes_id);
    const auto* rr = xcb_get_extension_data(c, &xcb_randr_id);
    // Both extensions want their version negotiated before other requests are made. The two
    // queries go out together, before either reply is waited for.
    auto dmgCookie = dmg && dmg->present ? xcb_damage_query_version(c, 1, 1) : xcb_damage_query_version_cookie_t{};
    auto fixCookie = fix && fix->present ? xcb_xfixes_query_version(c, 4, 0) : xcb_xfixes_query_version_cookie_t{};
    if (dmg && dmg->present) {
        Reply<xcb_damage_query_version_reply_t> r{xcb_damage_query_version_reply(c, dmgCookie, nullptr)};
        hasDamage = bool(r);
    }
    if (fix && fix->present) {
        Reply<xcb_xfixes_query_version_reply_t> r{xcb_xfixes_query_version_reply(c, fixCookie, nullptr)};
        // The request for the cursor's image exists from XFixes version 1 on.
        hasCursor = r && r->major_version >= 1;
    }
    if (hasDamage) {
        damageEvent = dmg->first_event;
        // Raw rectangles report each drawing as it happens, so the damage never has to be
        // subtracted to get the next event. The area is tested against each rectangle in
        // drainEvents().
        damage = xcb_generate_id(c);
        xcb_damage_create(c, damage, x->root(), XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
    } else {
        twLog.error("capture stream: no DAMAGE extension; every deadline grabs");
    }
    if (rr && rr->present && x->hasRandr()) {
        hasRandr = true;
        randrEvent = rr->first_event;
        xcb_randr_select_input(c, x->root(),
                               XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                                   XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE);
    }
    if (const auto* shape = xcb_get_extension_data(c, &xcb_shape_id); shape && shape->present) {
        hasShape = true;
        shapeEvent = shape->first_event;
    }
    if (config.showsCursor && !hasCursor) twLog.error("capture stream: no XFixes cursor image; the pointer is left out");
    // Comes before the compositor check, which matters only when there is a window to leave out.
    // That check is made once, here; a compositing manager started later is not noticed.
    watchLeftOut();
    composited = !leftOut.empty() && x->compositingManagerRunning();
    xcb_flush(c);
    if (!allocatePool()) return QStringLiteral("The capture buffers cannot be made.");
    return {};
}

// Makes at least one buffer even when config.buffers is zero or negative. Each slot falls back to
// ordinary memory by itself when its segment cannot be made or attached, so a pool may hold both
// kinds.
bool CaptureStream::Impl::allocatePool() {
    pool = std::make_shared<FramePool>();
    pool->bytes = size_t(grabRect.width()) * size_t(grabRect.height()) * 4;
    for (int i = 0; i < std::max(1, config.buffers); ++i) {
        auto slot = std::make_unique<FramePool::Slot>();
        if (x->hasShm()) {
            const int id = shmget(IPC_PRIVATE, pool->bytes, IPC_CREAT | 0600);
            // shmat reports failure as the pointer value -1, not as null; a failed shmget is
            // mapped to the same value so that one test covers both.
            void* addr = id >= 0 ? shmat(id, nullptr, 0) : reinterpret_cast<void*>(-1);
            if (addr != reinterpret_cast<void*>(-1)) {
                const uint32_t seg = xcb_generate_id(x->c());
                // Waits for the server's answer, so the server has either attached or refused
                // before the segment is marked for removal below.
                Reply<xcb_generic_error_t> err{
                    xcb_request_check(x->c(), xcb_shm_attach_checked(x->c(), seg, uint32_t(id), 0))};
                if (!err) {
                    slot->addr = addr;
                    slot->seg = seg;
                    slot->shm = true;
                } else {
                    shmdt(addr);
                }
            }
            // Freed by the kernel once both sides have let go.
            if (id >= 0) shmctl(id, IPC_RMID, nullptr);
        }
        if (!slot->addr) {
            slot->addr = std::malloc(pool->bytes);
            // Slots made so far are in the pool already and are freed by its destructor.
            if (!slot->addr) return false;
        }
        pool->slots.push_back(std::move(slot));
    }
    // The first write into a fresh segment costs page faults on both sides
    // (80-145 ms for a large area): pay them now, not in the first frames.
    for (const auto& s : pool->slots) {
        std::memset(s->addr, 0, pool->bytes);
        if (s->shm) shmGrab(*s, grabRect);
    }
    return true;
}

// Finds the top-level window of each id and records where it is, so that later events only need to
// update the record. Geometry, map state and position are asked for in one batch and then read,
// which saves round trips per window.
void CaptureStream::Impl::watchLeftOut() {
    xcb_connection_t* c = x->c();
    // Two ids with the same top-level give one entry; the first one named is kept as the client.
    std::map<uint32_t, uint32_t> tops;  // top-level -> the window named
    for (uint32_t id : config.leaveOut)
        if (id) tops.emplace(windows::topLevelOf(id), id);
    for (const auto& [top, named] : tops) {
        const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        // Events are selected before the state is read: a move in between is then either in the
        // replies or waiting in the event queue, not lost.
        xcb_change_window_attributes(c, top, XCB_CW_EVENT_MASK, &mask);
        auto g = xcb_get_geometry(c, top);
        auto a = xcb_get_window_attributes(c, top);
        auto t = xcb_translate_coordinates(c, top, x->root(), 0, 0);
        Reply<xcb_get_geometry_reply_t> geo{xcb_get_geometry_reply(c, g, nullptr)};
        Reply<xcb_get_window_attributes_reply_t> attrs{xcb_get_window_attributes_reply(c, a, nullptr)};
        Reply<xcb_translate_coordinates_reply_t> at{xcb_translate_coordinates_reply(c, t, nullptr)};
        if (!geo || !attrs || !at) continue;  // gone already
        LeftOut w;
        w.top = top;
        // Zero means the named window is itself the top-level, so there is no inner window to ask
        // for a shape.
        w.client = named != top ? named : 0;
        w.border = geo->border_width;
        // The translated point is the corner inside the border. For a 400 x 300 window at (100,
        // 100) with a border of 2, the rect is 404 x 304 at (98, 98).
        w.rect = QRect(at->dst_x - w.border, at->dst_y - w.border, geo->width + 2 * w.border,
                       geo->height + 2 * w.border);
        w.mapped = attrs->map_state == XCB_MAP_STATE_VIEWABLE;
        if (hasShape) {
            xcb_shape_select_input(c, top, 1);
            if (w.client) xcb_shape_select_input(c, w.client, 1);
            readShape(w);
        }
        leftOut.push_back(w);
    }
}

// Asks the server afresh instead of using the event's contents. No value means unshaped, and
// visible() then uses the whole rectangle; a failed reply is treated the same way.
void CaptureStream::Impl::readShape(LeftOut& w) {
    xcb_connection_t* c = x->c();
    const auto shapeOf = [c](xcb_window_t win) -> std::optional<QRegion> {
        Reply<xcb_shape_query_extents_reply_t> e{xcb_shape_query_extents_reply(c, xcb_shape_query_extents(c, win), nullptr)};
        if (!e || !e->bounding_shaped) return std::nullopt;
        Reply<xcb_shape_get_rectangles_reply_t> r{
            xcb_shape_get_rectangles_reply(c, xcb_shape_get_rectangles(c, win, XCB_SHAPE_SK_BOUNDING), nullptr)};
        if (!r) return std::nullopt;
        QRegion region;
        const xcb_rectangle_t* rects = xcb_shape_get_rectangles_rectangles(r.get());
        for (int i = 0; i < xcb_shape_get_rectangles_rectangles_length(r.get()); ++i)
            region += QRect(rects[i].x, rects[i].y, rects[i].width, rects[i].height);
        return region;
    };
    w.shape = shapeOf(w.top);
    // A window manager's frame may leave the shape on the window it holds.
    if (!w.shape && w.client)
        if (std::optional<QRegion> inner = shapeOf(w.client)) {
            Reply<xcb_translate_coordinates_reply_t> at{
                xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, w.client, w.top, 0, 0), nullptr)};
            // The client's shape counts from the client's own corner, so it is moved by the
            // client's place inside the frame. With the client at (5, 30), a rectangle at (0, 0)
            // becomes (5, 30).
            if (at) w.shape = inner->translated(at->dst_x, at->dst_y);
        }
}

// ---------------------------------------------------------------- the loop

bool CaptureStream::Impl::waitUntil(Nanos deadline) {
    // The flag is tested before sleeping, so a stop is seen even when the deadline has already
    // passed; without a stop, a past deadline returns at once.
    std::unique_lock lock(mu);
    // Reads the deadline as nanoseconds on steady_clock, so monotonicNow() must count from the
    // same epoch.
    const auto at = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(deadline));
    cv.wait_until(lock, at, [this] { return stopRequested; });
    return !stopRequested;
}

// The root must still hold the whole area, but it is enough that some part of it touches one
// monitor. Called after a screen change and after a failed grab.
bool CaptureStream::Impl::areaOnSomeMonitor() {
    xcb_connection_t* c = x->c();
    const QRect root(0, 0, x->screen()->width_in_pixels, x->screen()->height_in_pixels);
    if (!hasRandr) return root.intersects(config.native);
    // The root's size may have changed with the monitors.
    Reply<xcb_get_geometry_reply_t> g{xcb_get_geometry_reply(c, xcb_get_geometry(c, x->root()), nullptr)};
    const QRect rootNow = g ? QRect(0, 0, g->width, g->height) : root;
    if (!rootNow.contains(config.native)) return false;
    Reply<xcb_randr_get_monitors_reply_t> m{
        xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, x->root(), 1), nullptr)};
    if (!m) return true;  // no monitor list: the root still holds the area
    for (auto it = xcb_randr_get_monitors_monitors_iterator(m.get()); it.rem; xcb_randr_monitor_info_next(&it))
        if (QRect(it.data->x, it.data->y, it.data->width, it.data->height).intersects(config.native)) return true;
    return false;
}

// Only ever raises dirty, never clears it, so a change found while every buffer is busy lasts
// until a frame is made.
bool CaptureStream::Impl::drainEvents(bool& dirty, QString& reason) {
    xcb_connection_t* c = x->c();
    bool screensChanged = false;
    while (xcb_generic_event_t* ev = xcb_poll_for_event(c)) {
        // The top bit only marks events sent by another client. Errors of unchecked requests also
        // arrive here, with type 0; they match no branch and are just freed.
        const uint8_t type = ev->response_type & 0x7f;
        if (hasDamage && type == damageEvent + XCB_DAMAGE_NOTIFY) {
            const auto* d = reinterpret_cast<xcb_damage_notify_event_t*>(ev);
            const QRect r(d->area.x, d->area.y, d->area.width, d->area.height);
            dirty = dirty || r.intersects(config.native);
        } else if (hasRandr &&
                   (type == randrEvent + XCB_RANDR_SCREEN_CHANGE_NOTIFY || type == randrEvent + XCB_RANDR_NOTIFY)) {
            screensChanged = true;
        } else if (type == XCB_CONFIGURE_NOTIFY) {
            const auto* e = reinterpret_cast<xcb_configure_notify_event_t*>(ev);
            for (LeftOut& w : leftOut)
                if (w.top == e->window) {
                    const int bw = e->border_width;
                    const QRect moved(e->x - bw, e->y - bw, e->width + 2 * bw, e->height + 2 * bw);
                    // Where it was and where it is both change the frame.
                    const bool before = w.visible().intersects(config.native);
                    w.rect = moved;
                    w.border = bw;
                    if (w.mapped && (before || w.visible().intersects(config.native))) dirty = true;
                }
        } else if (type == XCB_MAP_NOTIFY || type == XCB_UNMAP_NOTIFY || type == XCB_DESTROY_NOTIFY) {
            const uint32_t win = type == XCB_MAP_NOTIFY     ? reinterpret_cast<xcb_map_notify_event_t*>(ev)->window
                                 : type == XCB_UNMAP_NOTIFY ? reinterpret_cast<xcb_unmap_notify_event_t*>(ev)->window
                                                            : reinterpret_cast<xcb_destroy_notify_event_t*>(ev)->window;
            for (LeftOut& w : leftOut)
                if (w.top == win) {
                    // Taken only on the step from mapped to hidden, so a destroy that follows an
                    // unmap does not restart the compositor's grace time.
                    if (w.mapped && type != XCB_MAP_NOTIFY) w.hiddenAt = monotonicNow();
                    w.mapped = type == XCB_MAP_NOTIFY;
                }
        } else if (hasShape && type == shapeEvent + XCB_SHAPE_NOTIFY) {
            const auto* e = reinterpret_cast<xcb_shape_notify_event_t*>(ev);
            for (LeftOut& w : leftOut)
                if (e->shape_kind == XCB_SHAPE_SK_BOUNDING && (w.top == e->affected_window || w.client == e->affected_window)) {
                    // The old outline is tested before readShape() replaces it: a window that
                    // shrinks away from the area changes the frame as much as one that grows over
                    // it.
                    const bool before = w.visible().intersects(config.native);
                    readShape(w);
                    if (w.mapped && (before || w.visible().intersects(config.native))) dirty = true;
                }
        }
        std::free(ev);
    }
    // An empty queue and a broken connection both end the loop with null, so the connection is
    // asked which it was.
    if (xcb_connection_has_error(c)) {
        reason = QStringLiteral("The connection to the X server was lost.");
        return false;
    }
    // Checked once after the whole queue is read, since one change of monitors can send several
    // events and each check costs round trips.
    if (screensChanged && !areaOnSomeMonitor()) {
        reason = QStringLiteral("The display of the recorded area is gone.");
        return false;
    }
    return true;
}

// Decides between the plain grab and composition for one frame.
bool CaptureStream::Impl::leftOutOverArea() const {
    // Long enough for a busy compositing manager's repaint.
    constexpr Nanos kCompositorLag = 500'000'000;
    const Nanos now = monotonicNow();
    for (const LeftOut& w : leftOut) {
        // With a compositing manager, a window hidden at 2.0 s still counts until 2.5 s. A
        // hiddenAt of 0 means it was never seen to hide, so a window unmapped from the start does
        // not count.
        const bool shown = w.mapped || (composited && w.hiddenAt && now - w.hiddenAt < kCompositorLag);
        if (shown && w.visible().intersects(config.native)) return true;
    }
    return false;
}

// Sends the requests for all strips first and then collects the replies in order. A width of 1920
// gives 262144 / 1920 = 136 rows a strip, so 1080 rows take eight strips, the last of 128 rows.
bool CaptureStream::Impl::shmGrab(FramePool::Slot& slot, const QRect& r) {
    xcb_connection_t* c = x->c();
    const size_t stride = size_t(r.width()) * 4;
    // An area wider than the strip size would give zero rows, and the loop below would not
    // advance; the clamp keeps at least one.
    const int rows = std::clamp(int(kStripPixels / size_t(r.width())), 1, r.height());
    std::vector<xcb_shm_get_image_cookie_t> cookies;
    for (int y = 0; y < r.height(); y += rows)
        cookies.push_back(xcb_shm_get_image(c, x->root(), int16_t(r.x()), int16_t(r.y() + y), uint16_t(r.width()),
                                            uint16_t(std::min(rows, r.height() - y)), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP,
                                            slot.seg, uint32_t(stride * size_t(y))));
    bool ok = true;
    // Goes on after a failed strip: every reply is still collected, so the server is no longer
    // writing into the slot when the caller frees it.
    for (size_t i = 0; i < cookies.size(); ++i) {
        xcb_generic_error_t* e = nullptr;
        Reply<xcb_shm_get_image_reply_t> reply{xcb_shm_get_image_reply(c, cookies[i], &e)};
        std::free(e);
        if (!reply || e) {
            ok = false;
            continue;
        }
        if (!config.opaque) continue;
        const int y = int(i) * rows;
        // Only touched after the strip's reply, which tells that the server has finished writing
        // these rows.
        auto* strip = static_cast<uint32_t*>(slot.addr) + size_t(r.width()) * size_t(y);
        xcapture::makeOpaque(strip, size_t(r.width()) * size_t(std::min(rows, r.height() - y)));
    }
    return ok;
}

// The way without shared memory: each band comes back over the connection and is copied, one round
// trip per band. It stops at the first failure. The copy sets the fourth byte whatever
// config.opaque says.
bool CaptureStream::Impl::plainGrab(void* to, const QRect& r) {
    xcb_connection_t* c = x->c();
    const size_t stride = size_t(r.width()) * 4;
    // Bands keep each reply well under the request size limit.
    const int rows = std::clamp(int(kStripPixels / size_t(r.width())), 1, r.height());
    for (int y = 0; y < r.height(); y += rows) {
        const int h = std::min(rows, r.height() - y);
        xcb_generic_error_t* e = nullptr;
        Reply<xcb_get_image_reply_t> reply{xcb_get_image_reply(
            c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, x->root(), int16_t(r.x()), int16_t(r.y() + y),
                             uint16_t(r.width()), uint16_t(h), ~0u),
            &e)};
        std::free(e);
        // A reply shorter than the band's rows at four bytes a pixel would make the copy read past
        // its end.
        if (!reply || e || size_t(xcb_get_image_data_length(reply.get())) < stride * size_t(h)) return false;
        xcapture::copyOpaque(static_cast<uint32_t*>(to) + size_t(r.width()) * size_t(y),
                   reinterpret_cast<const uint32_t*>(xcb_get_image_data(reply.get())), size_t(r.width()) * size_t(h));
    }
    return true;
}

// Fills the slot and makes out a view of it, not a copy, so out must be dropped before the slot is
// given up. When composition fails, control falls through to the plain grab and the frame holds
// the windows after all.
Result<void> CaptureStream::Impl::grabInto(FramePool::Slot& slot, QImage& out) {
    const QRect& r = grabRect;
    out = QImage(static_cast<uchar*>(slot.addr), r.width(), r.height(), qsizetype(r.width()) * 4, QImage::Format_RGB32);
    if (leftOutOverArea()) {
        WindowListOptions opts;
        opts.excludeDesktopElements = false;
        std::set<uint32_t> ids;
        // Top-level ids, not the ones named in the config.
        for (const LeftOut& w : leftOut) ids.insert(w.top);
        const auto list = windows::read(opts);
        auto picture = list ? xcapture::composeWithout(r, *list, ids)
                            : Result<QImage>(tl::unexpected(Error(QStringLiteral("no window list"))));
        // Rows are copied at the grab's width, so a picture of another size cannot be used and
        // counts as a failure.
        if (picture && picture->size() == r.size()) {
            const QImage rgb = picture->format() == QImage::Format_RGB32 || picture->format() == QImage::Format_ARGB32 ||
                                       picture->format() == QImage::Format_ARGB32_Premultiplied
                                   ? *picture
                                   : picture->convertToFormat(QImage::Format_RGB32);
            // Copied row by row because the two pictures may pad their rows differently.
            // scanLine() writes straight into the slot, since out is the only QImage on that
            // memory.
            for (int y = 0; y < r.height(); ++y)
                xcapture::copyOpaque(reinterpret_cast<uint32_t*>(out.scanLine(y)),
                           reinterpret_cast<const uint32_t*>(rgb.constScanLine(y)), size_t(r.width()));
            ++composed;
            return {};
        }
        if (!composeFailedLogged) {
            twLog.error("capture stream: leaving windows out failed (%{public}s); grabbing them in",
                        picture ? QStringLiteral("size") : picture.error().text);
            composeFailedLogged = true;
        }
    }
    if (slot.shm ? shmGrab(slot, r) : plainGrab(slot.addr, r)) return {};
    return tl::unexpected(Error(QStringLiteral("The screen could not be read.")));
}

// Draws onto the grabbed pixels by hand, clipped at each edge so that a pointer half outside the
// area is cut. The hot spot is subtracted because the reply gives the position of the tip, not of
// the image's corner.
void CaptureStream::Impl::drawCursor(QImage& img, const xcb_xfixes_get_cursor_image_reply_t* cur) const {
    const auto* px = xcb_xfixes_get_cursor_image_cursor_image(cur);
    const int left = cur->x - cur->xhot - grabRect.x();
    const int top = cur->y - cur->yhot - grabRect.y();
    for (int cy = 0; cy < cur->height; ++cy) {
        const int y = top + cy;
        if (y < 0 || y >= img.height()) continue;
        auto* line = reinterpret_cast<uint32_t*>(img.scanLine(y));
        for (int cx = 0; cx < cur->width; ++cx) {
            const int x0 = left + cx;
            if (x0 < 0 || x0 >= img.width()) continue;
            // Premultiplied ARGB over an opaque pixel.
            const uint32_t s = px[size_t(cy) * cur->width + size_t(cx)];
            const uint32_t a = s >> 24;
            if (a == 0) continue;
            uint32_t& d = line[x0];
            if (a == 255) {
                d = s;
                continue;
            }
            const uint32_t k = 255 - a;
            auto ch = [&](int shift) {
                // The source is already multiplied by its alpha, so only the pixel below is
                // weighted; 127 rounds the division. With alpha 128, a source of 128 over 100
                // gives 128 + (100 * 127 + 127) / 255 = 178. The cap below stops a channel from
                // spilling into the next.
                const uint32_t v = ((s >> shift) & 0xFF) + (((d >> shift) & 0xFF) * k + 127) / 255;
                return std::min<uint32_t>(v, 255) << shift;
            };
            d = 0xFF000000u | ch(16) | ch(8) | ch(0);
        }
    }
}

// Drops old clicks from the front, which relies on their arriving roughly in time order. An
// expired one behind a younger one stays a little longer, but drawRings() gives it zero opacity.
std::vector<Ring> CaptureStream::Impl::liveRings(Nanos now) {
    std::lock_guard lock(mu);
    while (!clicks.empty() && now - clicks.front().time > kRingLife) clicks.pop_front();
    std::vector<Ring> live;
    // A click stamped after now was read waits for the next deadline.
    for (const Ring& r : clicks)
        if (r.time <= now) live.push_back(r);
    return live;
}

void CaptureStream::Impl::drawRings(QImage& img, const std::vector<Ring>& rings, Nanos now) const {
    if (rings.empty()) return;
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(Qt::NoBrush);
    const double sx = double(img.width()) / double(grabRect.width());
    for (const Ring& ring : rings) {
        // Age from 0 to 1. Halfway, the radius is 8 + 16 * 0.5 = 16 points and the opacity 0.75 *
        // 0.5 = 0.375.
        const double t = std::clamp(double(now - ring.time) / double(kRingLife), 0.0, 1.0);
        const double radius = (kRingStartRadius + (kRingEndRadius - kRingStartRadius) * t) * config.scale * sx;
        QColor ink(40, 40, 40);
        ink.setAlphaF(float(0.75 * (1 - t)));
        p.setPen(QPen(ink, kRingWidth * config.scale * sx));
        const QPointF at(double(ring.at.x() - grabRect.x()) * sx, double(ring.at.y() - grabRect.y()) * sx);
        p.drawEllipse(at, radius, radius);
    }
}

void CaptureStream::Impl::run() {
    pthread_setname_np(pthread_self(), "tw.grab");  // at most 15 characters
    xcb_connection_t* c = x->c();
    // At least 1, because the deadline arithmetic at the end of the loop divides by it.
    const Nanos interval = std::max<Nanos>(1, config.interval);
    const Nanos t0 = monotonicNow();
    int64_t k = 0;
    bool dirty = true;  // the first deadline always gives a frame
    bool ringsShown = false;
    QString reason;
    while (true) {
        // Deadlines count from t0, not from the last frame, so small delays do not add up.
        if (!waitUntil(t0 + k * interval)) break;
        if (!drainEvents(dirty, reason)) break;

        // The pointer and the rings are ours to draw: their changes count as
        // changes of the area.
        Reply<xcb_xfixes_get_cursor_image_reply_t> cur;
        // Read at every deadline, even when nothing else changed: this is how a move is noticed,
        // and each fresh grab needs the pointer drawn again.
        if (config.showsCursor && hasCursor) {
            cur.reset(xcb_xfixes_get_cursor_image_reply(c, xcb_xfixes_get_cursor_image(c), nullptr));
            if (cur) {
                const QRect box(cur->x - cur->xhot, cur->y - cur->yhot, cur->width, cur->height);
                const bool inArea = box.intersects(config.native);
                const bool moved = !cursor.valid || cursor.x != cur->x || cursor.y != cur->y ||
                                   cursor.serial != cur->cursor_serial;
                // The previous place counts too: a pointer that has just left the area must
                // disappear from the picture.
                if (moved && (inArea || cursor.inArea)) dirty = true;
                cursor = {cur->x, cur->y, cur->cursor_serial, inArea, true};
            }
        }
        const Nanos now = monotonicNow();
        std::vector<Ring> rings;
        if (config.showsClicks) {
            rings = liveRings(now);
            const bool any = !rings.empty();
            // A ring that just faded out must be painted away once more.
            if (any || ringsShown) dirty = true;
            ringsShown = any;
        }

        if (!dirty) {
            ++idle;
        } else if (FramePool::Slot* slot = pool->take()) {
            // Events were drained before this point, so drawing that happens during the grab stays
            // queued and marks the next deadline as changed.
            const Nanos began = monotonicNow();
            QImage grabbed;
            auto got = grabInto(*slot, grabbed);
            if (!got) {
                // No Hold exists yet that would free the slot, so it is done by hand.
                slot->busy = false;
                // A grab fails when the area left the screen; say that when it did.
                reason = areaOnSomeMonitor() ? got.error().text : QStringLiteral("The display of the recorded area is gone.");
                // Tested last so that it wins: with the connection gone, the monitor check cannot
                // say anything useful.
                if (xcb_connection_has_error(c)) reason = QStringLiteral("The connection to the X server was lost.");
                break;
            }
            if (cur) drawCursor(grabbed, cur.get());
            QImage frame;
            if (scaling) {
                // Drawn before scaling, so that pointer and rings shrink or grow with the area.
                drawRings(grabbed, rings, now);
                frame = grabbed.scaled(frameSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                            .convertToFormat(QImage::Format_RGB32);
                grabbed = QImage();
                // The scaled frame has pixels of its own, so the slot can be used again at once.
                slot->busy = false;
            } else {
                drawRings(grabbed, rings, now);
                grabbed = QImage();
                // Wraps the slot's memory without a copy. This fits only because, without scaling,
                // the frame size equals the grab size. From here on the Hold owns the claim on the
                // slot, and releaseSlot() gives it back.
                frame = QImage(static_cast<uchar*>(slot->addr), frameSize.width(), frameSize.height(),
                               qsizetype(frameSize.width()) * 4, QImage::Format_RGB32, releaseSlot,
                               new Hold{pool, slot});
            }
            grabTime += monotonicNow() - began;
            ++frames;
            // Cleared only once a frame was made; the idle and busy branches leave it as it is.
            dirty = false;
            if (handlers.frame) handlers.frame(StreamFrame{std::move(frame), began});
        } else {
            ++busy;  // the consumer holds every buffer; the change waits for the next deadline
        }

        // The next deadline still ahead; the ones a long grab overran are lost.
        const Nanos after = monotonicNow();
        int64_t next = k + 1;
        // With an interval of 10 ms and a first grab that ends at 35 ms, due is 35 / 10 + 1 = 4
        // while next is 1: three deadlines are counted late and the loop waits for 40 ms. Time
        // spent in the frame handler counts as well.
        const int64_t due = (after - t0) / interval + 1;
        if (due > next) {
            late += due - next;
            next = due;
        }
        k = next;
    }
    // Empty after a requested stop, so the stopped handler is called only when the stream ended by
    // itself.
    if (!reason.isEmpty()) {
        twLog.error("capture stream stopped: %{public}s", reason);
        if (handlers.stopped) handlers.stopped(reason);
    }
}

// ---------------------------------------------------------------- CaptureStream

CaptureStream::CaptureStream(std::unique_ptr<Impl> impl) : d(std::move(impl)) {}

// Joins the thread before the Impl it works on is destroyed.
CaptureStream::~CaptureStream() { stop(); }

// Nothing runs yet when a check or open() fails; the Impl then simply goes away with its
// connection and buffers.
Result<std::unique_ptr<CaptureStream>> CaptureStream::start(CaptureStreamConfig config, Handlers handlers) {
    if (const auto why = access::sessionRefusal()) return fail(Error(Error::Code::unsupported, *why));
    if (config.native.isEmpty()) return fail(Error(Error::Code::invalid, QStringLiteral("The area is empty.")));
    auto impl = std::make_unique<Impl>();
    const QSize want = config.size.isEmpty() ? config.native.size() : config.size;
    // Negative when the frame is larger than the area. An area of 1921 x 1081 with a frame of 1920
    // x 1080 leaves 1 and 1 and is read directly; a frame of 1280 x 720 is scaled.
    const QSize slack = config.native.size() - want;
    // A frame a pixel or two off the area's size (even sizes, rounding at
    // fractional scales) is read straight from the area's corner; other
    // sizes are scaled.
    impl->scaling = std::abs(slack.width()) > 2 || std::abs(slack.height()) > 2;
    impl->grabRect = impl->scaling ? config.native : QRect(config.native.topLeft(), want);
    impl->frameSize = want;
    // Moved only now, after the sizes above were worked out from it.
    impl->config = std::move(config);
    impl->handlers = std::move(handlers);
    const QString error = impl->open();
    if (!error.isEmpty()) return fail(error);
    // The thread keeps a plain pointer. It stays valid because moving the unique_ptr does not move
    // the Impl, and stop() joins before the Impl dies.
    Impl* raw = impl.get();
    impl->thread = std::thread([raw] { raw->run(); });
    return std::unique_ptr<CaptureStream>(new CaptureStream(std::move(impl)));
}

void CaptureStream::stop() {
    // A second call finds the thread already joined and does nothing.
    if (!d || !d->thread.joinable()) return;
    {
        // Set under the lock, so the grab thread cannot test the flag, miss the notification and
        // then sleep until its deadline.
        std::lock_guard lock(d->mu);
        d->stopRequested = true;
    }
    d->cv.notify_all();
    // Must come before the connection is closed, as run() uses it up to its last step.
    d->thread.join();
    // Closing the connection lets the server drop its side of the segments;
    // pictures still alive keep ours.
    d->x.reset();
}

// Only queues the click; the thread is not woken, so the ring appears with the next deadline.
void CaptureStream::click(QPoint rootPixel, Nanos time) {
    if (!d->config.showsClicks) return;
    std::lock_guard lock(d->mu);
    d->clicks.push_back(Ring{rootPixel, time});
}

// Each counter is read by itself, so while the stream runs the numbers may come from slightly
// different moments.
CaptureStream::Stats CaptureStream::stats() const {
    Stats s;
    s.frames = d->frames.load();
    s.idle = d->idle.load();
    s.late = d->late.load();
    s.busy = d->busy.load();
    s.composed = d->composed.load();
    s.grabTime = d->grabTime.load();
    return s;
}

// Needs no lock, because the size is fixed before the thread starts.
QSize CaptureStream::frameSize() const { return d->frameSize; }

} // namespace tw
