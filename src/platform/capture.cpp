#include "platform/capture.h"

#include "platform/x11.h"

#include <QColorSpace>
#include <QPainter>
#include <QRegion>
#include <QThread>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/composite.h>
#include <xcb/shape.h>
#include <xcb/shm.h>

namespace tw::xcapture {

struct ShmSegment {
    int shmid = -1;
    void* addr = nullptr;
    size_t size = 0;
    uint32_t seg = 0;
};

namespace {

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeDeleter>;

// Segments are kept for reuse: a fresh one costs page faults on every grab.
constexpr size_t kPoolKeep = 3;
std::mutex gPoolMu;
std::vector<ShmSegment*> gPool;

void destroySegment(x11::Connection& x, ShmSegment* s) {
    xcb_shm_detach(x.c(), s->seg);
    xcb_flush(x.c());
    shmdt(s->addr);
    delete s;
}

ShmSegment* createSegment(x11::Connection& x, size_t size) {
    const int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (id < 0) return nullptr;
    void* addr = shmat(id, nullptr, 0);
    if (addr == reinterpret_cast<void*>(-1)) {
        shmctl(id, IPC_RMID, nullptr);
        return nullptr;
    }
    auto* s = new ShmSegment{id, addr, size, xcb_generate_id(x.c())};
    Reply<xcb_generic_error_t> err{xcb_request_check(x.c(), xcb_shm_attach_checked(x.c(), s->seg, id, 0))};
    // Marked for removal now; the kernel frees it once both sides detached.
    shmctl(id, IPC_RMID, nullptr);
    if (err) {
        shmdt(addr);
        delete s;
        return nullptr;
    }
    return s;
}

std::shared_ptr<ShmSegment> acquire(x11::Connection& x, size_t size) {
    ShmSegment* got = nullptr;
    {
        std::lock_guard<std::mutex> g(gPoolMu);
        auto best = gPool.end();
        for (auto it = gPool.begin(); it != gPool.end(); ++it)
            if ((*it)->size >= size && (best == gPool.end() || (*it)->size < (*best)->size)) best = it;
        if (best != gPool.end()) {
            got = *best;
            gPool.erase(best);
        }
    }
    if (!got) got = createSegment(x, size);
    if (!got) return nullptr;
    return std::shared_ptr<ShmSegment>(got, [xp = &x](ShmSegment* s) {
        std::lock_guard<std::mutex> g(gPoolMu);
        if (gPool.size() < kPoolKeep) gPool.push_back(s);
        else destroySegment(*xp, s);
    });
}

int bitsPerPixel(x11::Connection& x, uint8_t depth) {
    const xcb_setup_t* setup = xcb_get_setup(x.c());
    for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it))
        if (it.data->depth == depth) return it.data->bits_per_pixel;
    return 0;
}

QImage::Format formatFor(uint8_t depth) {
    return depth == 32 ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
}

QImage tagged(QImage img) {
    img.setColorSpace(QColorSpace::SRgb);
    return img;
}

} // namespace

tl::expected<PixelBuffer, QString> grabDrawable(uint32_t drawable, const QRect& area, uint8_t depth) {
    x11::Connection* xp = x11::Connection::shared();
    if (!xp || !xp->ok()) return tl::unexpected(QStringLiteral("no X display"));
    x11::Connection& x = *xp;
    if (area.isEmpty()) return tl::unexpected(QStringLiteral("empty area"));
    if (bitsPerPixel(x, depth) != 32) return tl::unexpected(QStringLiteral("unsupported pixel depth %1").arg(depth));
    const size_t stride = size_t(area.width()) * 4;
    const size_t bytes = stride * size_t(area.height());

    if (x.hasShm()) {
        if (std::shared_ptr<ShmSegment> seg = acquire(x, bytes)) {
            xcb_generic_error_t* e = nullptr;
            Reply<xcb_shm_get_image_reply_t> r{xcb_shm_get_image_reply(
                x.c(),
                xcb_shm_get_image(x.c(), drawable, area.x(), area.y(), area.width(), area.height(), ~0u,
                                  XCB_IMAGE_FORMAT_Z_PIXMAP, seg->seg, 0),
                &e)};
            Reply<xcb_generic_error_t> err{e};
            if (r && !err) {
                // The picture reads the segment in place and holds it.
                auto* hold = new std::shared_ptr<ShmSegment>(seg);
                QImage img(static_cast<uchar*>(seg->addr), area.width(), area.height(), qsizetype(stride),
                           formatFor(r->depth), [](void* p) { delete static_cast<std::shared_ptr<ShmSegment>*>(p); },
                           hold);
                return PixelBuffer{tagged(std::move(img)), seg};
            }
            if (err && err->error_code != XCB_MATCH) {
                // Fall through to the plain road below.
            } else if (err) {
                return tl::unexpected(QStringLiteral("the area lies outside the drawable"));
            }
        }
    }
    xcb_generic_error_t* e = nullptr;
    Reply<xcb_get_image_reply_t> r{xcb_get_image_reply(
        x.c(),
        xcb_get_image(x.c(), XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, area.x(), area.y(), area.width(), area.height(),
                      ~0u),
        &e)};
    Reply<xcb_generic_error_t> err{e};
    if (!r || err) return tl::unexpected(QStringLiteral("GetImage failed (X error %1)").arg(err ? err->error_code : 0));
    if (size_t(xcb_get_image_data_length(r.get())) < bytes) return tl::unexpected(QStringLiteral("short GetImage reply"));
    QImage img(area.width(), area.height(), formatFor(r->depth));
    const uint8_t* src = xcb_get_image_data(r.get());
    for (int y = 0; y < area.height(); ++y) std::memcpy(img.scanLine(y), src + y * stride, stride);
    return PixelBuffer{tagged(std::move(img)), nullptr};
}

tl::expected<PixelBuffer, QString> grabRootShm(const QRect& native) {
    x11::Connection* x = x11::Connection::shared();
    if (!x || !x->ok()) return tl::unexpected(QStringLiteral("no X display"));
    if (!x->hasShm()) return tl::unexpected(QStringLiteral("the X server has no MIT-SHM"));
    const QRect root(0, 0, x->screen()->width_in_pixels, x->screen()->height_in_pixels);
    if (!root.contains(native)) return tl::unexpected(QStringLiteral("the area lies outside the screen"));
    auto r = grabDrawable(x->root(), native, x->screen()->root_depth);
    if (r && !r->shm) return tl::unexpected(QStringLiteral("MIT-SHM grab failed"));
    return r;
}

tl::expected<QImage, QString> grabRootPlain(const QRect& native) {
    x11::Connection* xp = x11::Connection::shared();
    if (!xp || !xp->ok()) return tl::unexpected(QStringLiteral("no X display"));
    x11::Connection& x = *xp;
    const QRect root(0, 0, x.screen()->width_in_pixels, x.screen()->height_in_pixels);
    const QRect area = native.intersected(root);
    if (area.isEmpty()) return tl::unexpected(QStringLiteral("the area lies outside the screen"));
    xcb_generic_error_t* e = nullptr;
    Reply<xcb_get_image_reply_t> r{xcb_get_image_reply(
        x.c(),
        xcb_get_image(x.c(), XCB_IMAGE_FORMAT_Z_PIXMAP, x.root(), area.x(), area.y(), area.width(), area.height(), ~0u),
        &e)};
    Reply<xcb_generic_error_t> err{e};
    if (!r || err || bitsPerPixel(x, r->depth) != 32) return tl::unexpected(QStringLiteral("GetImage failed"));
    const size_t stride = size_t(area.width()) * 4;
    QImage img(area.width(), area.height(), formatFor(r->depth));
    const uint8_t* src = xcb_get_image_data(r.get());
    for (int y = 0; y < area.height(); ++y) std::memcpy(img.scanLine(y), src + y * stride, stride);
    return tagged(std::move(img));
}

bool ensureRedirected() {
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] {
        x11::Connection* x = x11::Connection::shared();
        if (!x || !x->ok() || !x->hasComposite()) return;
        if (x->compositingManagerRunning()) {
            ok = true;  // it redirects every top-level window itself
            return;
        }
        Reply<xcb_generic_error_t> err{xcb_request_check(
            x->c(), xcb_composite_redirect_subwindows_checked(x->c(), x->root(), XCB_COMPOSITE_REDIRECT_AUTOMATIC))};
        ok = !err || err->error_code == XCB_ACCESS;  // BadAccess: someone redirects them manually
    });
    return ok;
}

namespace {

// A part of a top-level window's own pixmap (window coordinates).
tl::expected<QImage, QString> windowPixmapArea(uint32_t topLevel, const std::optional<QRect>& part) {
    x11::Connection* xp = x11::Connection::shared();
    if (!xp || !xp->ok()) return tl::unexpected(QStringLiteral("no X display"));
    if (!ensureRedirected()) return tl::unexpected(QStringLiteral("XComposite is not available"));
    x11::Connection& x = *xp;
    const xcb_pixmap_t pix = xcb_generate_id(x.c());
    Reply<xcb_generic_error_t> err{
        xcb_request_check(x.c(), xcb_composite_name_window_pixmap_checked(x.c(), topLevel, pix))};
    if (err) return tl::unexpected(QStringLiteral("the window has no contents to read"));
    Reply<xcb_get_geometry_reply_t> g{xcb_get_geometry_reply(x.c(), xcb_get_geometry(x.c(), pix), nullptr)};
    tl::expected<QImage, QString> out = tl::unexpected(QStringLiteral("the window has no contents to read"));
    if (g) {
        const QRect whole(0, 0, g->width, g->height);
        const QRect area = part ? part->intersected(whole) : whole;
        if (!area.isEmpty()) {
            auto r = grabDrawable(pix, area, g->depth);
            // A copy: the pixmap and the segment are given back right away.
            if (r) out = r->image.copy();
            else out = tl::unexpected(r.error());
        }
    }
    xcb_free_pixmap(x.c(), pix);
    xcb_flush(x.c());
    return out;
}

} // namespace

tl::expected<QImage, QString> grabWindow(uint32_t topLevel) { return windowPixmapArea(topLevel, std::nullopt); }

std::optional<QImage> rootPixmapPicture(const QRect& native) {
    x11::Connection* xp = x11::Connection::shared();
    if (!xp || !xp->ok()) return std::nullopt;
    x11::Connection& x = *xp;
    for (const char* name : {"_XROOTPMAP_ID", "ESETROOT_PMAP_ID"}) {
        const auto v = x11::cardinals(x, x.root(), x.atom(name), XCB_ATOM_PIXMAP, 1);
        if (!v || v->empty() || (*v)[0] == 0) continue;
        const xcb_pixmap_t pix = (*v)[0];
        Reply<xcb_get_geometry_reply_t> g{xcb_get_geometry_reply(x.c(), xcb_get_geometry(x.c(), pix), nullptr)};
        if (!g) continue;  // a stale id
        const QRect area = native.intersected(QRect(0, 0, g->width, g->height));
        if (area.isEmpty()) continue;
        auto r = grabDrawable(pix, area, g->depth);
        if (!r) continue;
        if (area == native) return r->image.copy();
        QImage out(native.size(), QImage::Format_RGB32);
        out.fill(Qt::black);
        QPainter p(&out);
        p.drawImage(area.topLeft() - native.topLeft(), r->image);
        p.end();
        return tagged(out);
    }
    return std::nullopt;
}

tl::expected<QImage, QString> composeWithout(const QRect& native, const WindowList& frontToBack,
                                             const std::set<uint32_t>& leaveOut) {
    QRegion hidden;
    QRegion covered;
    for (const WindowRecord& w : frontToBack) {
        if (!w.number) continue;
        if (leaveOut.count(*w.number)) hidden += w.native.intersected(native);
    }
    if (hidden.isEmpty()) {
        auto r = grabRootShm(native);
        if (!r) return tl::unexpected(r.error());
        return r->image.copy();
    }
    if (!ensureRedirected()) return tl::unexpected(QStringLiteral("XComposite is not available"));
    for (const WindowRecord& w : frontToBack)
        if (w.number && !leaveOut.count(*w.number)) covered += w.native;
    const QRegion bare = hidden - covered;

    auto base = grabRootShm(native);
    if (!base) return tl::unexpected(base.error());
    QImage out = base->image.convertToFormat(QImage::Format_RGB32);
    QPainter p(&out);
    p.translate(-native.topLeft());
    p.setClipRegion(hidden);
    if (!bare.isEmpty()) {
        // Nothing lies under part of a left-out window: the desktop shows there.
        const auto desk = rootPixmapPicture(native);
        if (!desk) return tl::unexpected(QStringLiteral("the desktop under the window cannot be read"));
        p.drawImage(native.topLeft(), *desk);
    }
    x11::Connection* x = x11::Connection::shared();
    const bool cm = x && x->compositingManagerRunning();
    for (auto it = frontToBack.rbegin(); it != frontToBack.rend(); ++it) {
        const WindowRecord& w = *it;
        if (!w.number || leaveOut.count(*w.number)) continue;
        const QRect part = w.native.intersected(hidden.boundingRect());
        if (part.isEmpty()) continue;
        auto img = windowPixmapArea(*w.number, part.translated(-w.native.topLeft()));
        if (!img) continue;  // closed meanwhile
        p.setOpacity(cm ? w.alpha.value_or(1.0) : 1.0);
        p.drawImage(part.topLeft(), *img);
    }
    p.end();
    return tagged(out);
}

tl::expected<QImage, QString> hideGrabRestore(const QRect& native, const std::vector<uint32_t>& ownTopLevels) {
    x11::Connection* xp = x11::Connection::shared();
    if (!xp || !xp->ok()) return tl::unexpected(QStringLiteral("no X display"));
    x11::Connection& x = *xp;
    struct Saved {
        xcb_window_t w;
        bool shaped;
        std::vector<xcb_rectangle_t> rects;
        std::optional<std::vector<uint32_t>> opacity;
    };
    // A compositing manager paints from its own copies and may not follow
    // shape changes: it is told through the opacity it honours.
    const bool cm = x.compositingManagerRunning();
    const xcb_atom_t aOpacity = x.atom("_NET_WM_WINDOW_OPACITY");
    std::vector<Saved> saved;
    for (uint32_t w : ownTopLevels) {
        Reply<xcb_shape_query_extents_reply_t> ext{
            xcb_shape_query_extents_reply(x.c(), xcb_shape_query_extents(x.c(), w), nullptr)};
        if (!ext) continue;
        Saved s{w, bool(ext->bounding_shaped), {}, std::nullopt};
        if (s.shaped) {
            Reply<xcb_shape_get_rectangles_reply_t> r{xcb_shape_get_rectangles_reply(
                x.c(), xcb_shape_get_rectangles(x.c(), w, XCB_SHAPE_SK_BOUNDING), nullptr)};
            if (r) {
                const xcb_rectangle_t* rr = xcb_shape_get_rectangles_rectangles(r.get());
                s.rects.assign(rr, rr + xcb_shape_get_rectangles_rectangles_length(r.get()));
            }
        }
        // An empty bounding shape: the window stays mapped but shows nothing.
        xcb_shape_rectangles(x.c(), XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, XCB_CLIP_ORDERING_UNSORTED, w, 0, 0, 0,
                             nullptr);
        if (cm) {
            s.opacity = x11::cardinals(x, w, aOpacity, XCB_ATOM_CARDINAL, 1);
            const uint32_t zero = 0;
            xcb_change_property(x.c(), XCB_PROP_MODE_REPLACE, w, aOpacity, XCB_ATOM_CARDINAL, 32, 1, &zero);
        }
        saved.push_back(std::move(s));
    }
    Reply<xcb_get_input_focus_reply_t> sync{xcb_get_input_focus_reply(x.c(), xcb_get_input_focus(x.c()), nullptr)};
    // Windows below repaint what was uncovered; give their owners a moment.
    if (!saved.empty()) QThread::msleep(cm ? 120 : 60);
    auto r = grabRootShm(native);
    tl::expected<QImage, QString> out = r ? tl::expected<QImage, QString>(r->image.copy())
                                          : tl::expected<QImage, QString>(tl::unexpected(r.error()));
    for (const Saved& s : saved) {
        if (s.shaped)
            xcb_shape_rectangles(x.c(), XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, XCB_CLIP_ORDERING_UNSORTED, s.w, 0, 0,
                                 uint32_t(s.rects.size()), s.rects.data());
        else
            xcb_shape_mask(x.c(), XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, s.w, 0, 0, XCB_PIXMAP_NONE);
        if (!cm) continue;
        if (s.opacity && !s.opacity->empty())
            xcb_change_property(x.c(), XCB_PROP_MODE_REPLACE, s.w, aOpacity, XCB_ATOM_CARDINAL, 32, 1, s.opacity->data());
        else
            xcb_delete_property(x.c(), s.w, aOpacity);
    }
    xcb_flush(x.c());
    return out;
}

} // namespace tw::xcapture
