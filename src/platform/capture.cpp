#include "platform/capture.h"

#include "platform/access.h"
#include "platform/x11.h"
#include "system/async.h"
#include "system/files.h"
#include "system/log.h"

#include <QColorSpace>
#include <QPainter>
#include <QRegion>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <chrono>
#include <atomic>
#include <poll.h>
#include <unistd.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/render.h>
#include <xcb/shape.h>
#include <xcb/shm.h>

namespace tw::xcapture {

struct ShmSegment {
    int shmid = -1;
    void* addr = nullptr;
    size_t size = 0;
    uint32_t seg = 0;
    // A file's, when the segment is made from one (the server maps the
    // same file); -1 for a System V segment.
    int fd = -1;
    // The file took a name (a grab kept in it): never handed out again,
    // as the next grab would write over what that name holds. Under the
    // pool's lock.
    bool named = false;
    // The folder of a segment's file: named only there.
    QString folder;
};

namespace {

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeDeleter>;

// In a Wayland session no grab request goes to the X server at all.
std::optional<Error> refused() {
    if (const auto why = access::sessionRefusal()) return Error(Error::Code::unsupported, *why);
    return std::nullopt;
}

// GetImage and its kin carry 16-bit coordinates and sizes; an area past them
// would be cut to another one on the wire.
bool fitsTheWire(const QRect& area) {
    return area.x() >= 0 && area.y() >= 0 && area.right() <= INT16_MAX && area.bottom() <= INT16_MAX;
}

// Segments are kept for reuse: a fresh one costs page faults on every grab.
constexpr size_t kPoolKeep = 3;
struct SegmentPool {
    std::mutex mu;
    std::vector<ShmSegment*> segments;
    // Where segments made from files are made (keepGrabsIn), and every such
    // segment alive, pooled or not: a picture is found in them by its memory.
    QString folder;
    std::vector<ShmSegment*> files;
};
// Never torn down: a spare being made on a worker, or a picture let go
// late, may still reach it while the exit destroys the program's statics.
SegmentPool& segmentPool() {
    static auto* pool = new SegmentPool;
    return *pool;
}

bool isFile(const ShmSegment* s) { return s->fd >= 0; }

void destroySegment(x11::Connection& x, ShmSegment* s) {
    xcb_shm_detach(x.c(), s->seg);
    xcb_flush(x.c());
    if (isFile(s)) {
        {
            auto& pool = segmentPool();
            std::lock_guard<std::mutex> g(pool.mu);
            std::erase(pool.files, s);
        }
        // The file goes with its last mapping, unless a kept grab named it.
        munmap(s->addr, s->size);
        close(s->fd);
    } else {
        shmdt(s->addr);
    }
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
    auto* s = new ShmSegment{id, addr, size, xcb_generate_id(x.c()), -1, false, {}};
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

// Whether the server maps a segment from a file this process hands it
// (MIT-SHM 1.2, over a local socket, which alone passes descriptors).
bool serverTakesFiles(x11::Connection& x) {
    static std::once_flag once;
    static bool takes = false;
    std::call_once(once, [&x] {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (getsockname(xcb_get_file_descriptor(x.c()), reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
            address.ss_family != AF_UNIX)
            return;
        Reply<xcb_shm_query_version_reply_t> v{xcb_shm_query_version_reply(x.c(), xcb_shm_query_version(x.c()), nullptr)};
        takes = v && (v->major_version > 1 || (v->major_version == 1 && v->minor_version >= 2));
    });
    return takes;
}

// A segment made from a file of the grab folder that has no name yet: what
// the server writes into it is that file's, so keeping a grab is naming
// the file. Nothing without a folder, where the server cannot map files,
// or where the folder's file system cannot promise the file its room (the
// segment is then made of memory, and a kept grab written out).
ShmSegment* createFileSegment(x11::Connection& x, size_t size) {
    QString folder;
    {
        auto& pool = segmentPool();
        std::lock_guard<std::mutex> g(pool.mu);
        folder = pool.folder;
    }
    if (folder.isEmpty() || !serverTakesFiles(x)) return nullptr;
    files::OwnFolder::Options options;
    options.closeToOthers = true;
    const Result<files::OwnFolder> opened = files::OwnFolder::open(folder, options);
    const Result<int> fd = opened ? opened->createUnnamed(qint64(size)) : Result<int>(fail(opened.error()));
    if (!fd) {
        static std::once_flag said;
        std::call_once(said, [&fd] { twLog.info("grabs go into memory, not files: %{public}s", fd.error().text); });
        return nullptr;
    }
    void* addr = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, *fd, 0);
    if (addr == MAP_FAILED) {
        close(*fd);
        return nullptr;
    }
    auto* s = new ShmSegment{-1, addr, size, xcb_generate_id(x.c()), *fd, false, folder};
    // The request takes the descriptor it sends.
    Reply<xcb_generic_error_t> err{
        xcb_request_check(x.c(), xcb_shm_attach_fd_checked(x.c(), s->seg, fcntl(*fd, F_DUPFD_CLOEXEC, 0), 0))};
    if (err) {
        munmap(addr, size);
        close(*fd);
        delete s;
        return nullptr;
    }
    auto& pool = segmentPool();
    std::lock_guard<std::mutex> g(pool.mu);
    pool.files.push_back(s);
    return s;
}

ShmSegment* createSegment(x11::Connection& x, size_t size, Backing backing) {
    return backing == Backing::file ? createFileSegment(x, size) : createSegment(x, size);
}

// Segments from this size up are screen-sized grabs: one is kept ready.
constexpr size_t kSpareFrom = size_t(4) << 20;
std::atomic<bool> gSpareUnderWay{false};

// A segment back in the pool; the smallest goes when the pool is full: a
// screen-sized segment is the one that costs a grab its page faults when it
// has to be made again.
void giveBack(x11::Connection& x, ShmSegment* s) {
    ShmSegment* drop = s;
    {
        auto& pool = segmentPool();
        std::lock_guard<std::mutex> g(pool.mu);
        // A file of a folder grabs no longer go to (a spare made as the
        // folder changed, a grab held meanwhile) could not be named there.
        if (!s->named && (!isFile(s) || s->folder == pool.folder)) {
            pool.segments.push_back(s);
            drop = nullptr;
        }
        if (pool.segments.size() > kPoolKeep) {
            auto smallest = std::min_element(pool.segments.begin(), pool.segments.end(),
                                              [](const ShmSegment* a, const ShmSegment* b) { return a->size < b->size; });
            drop = *smallest;
            pool.segments.erase(smallest);
        }
    }
    if (drop) destroySegment(x, drop);
}

// A grab took the last pooled segment of its size: while its picture is
// held (a card shows it, the text index reads it), the next grab would make
// a fresh one and pay its page faults, about as long as the grab itself.
// Unless the segment came back meanwhile, a spare is made and faulted in a
// moment later, once the grab's own encoding and presentation had the
// machine, at the thread's usual priority (a lowered one starves on a busy
// machine, and the next grab pays all the same); the pool keeps it like
// any other.
constexpr auto kSpareAfter = std::chrono::milliseconds(400);

// Whether a pooled segment serves a request: large enough, and made from
// a file when one is asked for (a grab made to be kept). A grab of memory
// never takes a file's segment, which it would only hold from the next
// grab to be kept.
bool serves(const ShmSegment* s, size_t size, Backing backing, size_t maxSize = SIZE_MAX) {
    return s->size >= size && s->size <= maxSize && isFile(s) == (backing == Backing::file);
}

bool pooled(size_t size, Backing backing) {
    auto& pool = segmentPool();
    std::lock_guard<std::mutex> g(pool.mu);
    return std::any_of(pool.segments.begin(), pool.segments.end(),
                       [&](const ShmSegment* s) { return serves(s, size, backing); });
}

// A spare of `size` made and faulted in a moment later, unless one serving
// it came back meanwhile; `replacing` a segment a kept grab took for good,
// whatever the pool holds then (another display's segment coming back is
// not this one's).
void makeSpare(x11::Connection& x, size_t size, Backing backing, bool replacing = false) {
    if (size < kSpareFrom || (!replacing && gSpareUnderWay.exchange(true))) return;
    runOn(Priority::Background, [xp = &x, size, backing, replacing] {
        std::this_thread::sleep_for(kSpareAfter);
        ShmSegment* s = pooled(size, backing) && !replacing ? nullptr : createSegment(*xp, size, backing);
        if (s) {
            auto* bytes = static_cast<volatile unsigned char*>(s->addr);
            const size_t page = size_t(std::max(4096L, sysconf(_SC_PAGESIZE)));
            for (size_t at = 0; at < size; at += page) bytes[at] = 0;
            // The server's side of the segment faults in on its first write
            // too: one read of the screen into it does that now.
            const xcb_screen_t* screen = xp->screen();
            const size_t stride = size_t(screen->width_in_pixels) * 4;
            const auto rows = uint16_t(std::min<size_t>(screen->height_in_pixels, size / stride));
            if (rows > 0)
                free(xcb_shm_get_image_reply(xp->c(),
                                             xcb_shm_get_image(xp->c(), xp->root(), 0, 0, screen->width_in_pixels, rows,
                                                               ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, s->seg, 0),
                                             nullptr));
            giveBack(*xp, s);
        }
        if (!replacing) gSpareUnderWay.store(false);
    });
}

// The smallest pooled segment that serves the request, taken out of the
// pool; whether another one serving it is left.
ShmSegment* takePooled(size_t size, Backing backing, size_t maxSize, bool& spareLeft) {
    auto& pool = segmentPool();
    std::lock_guard<std::mutex> g(pool.mu);
    auto best = pool.segments.end();
    for (auto it = pool.segments.begin(); it != pool.segments.end(); ++it)
        if (serves(*it, size, backing, maxSize) && (best == pool.segments.end() || (*it)->size < (*best)->size))
            best = it;
    ShmSegment* got = nullptr;
    if (best != pool.segments.end()) {
        got = *best;
        pool.segments.erase(best);
    }
    spareLeft = std::any_of(pool.segments.begin(), pool.segments.end(),
                            [&](const ShmSegment* s) { return serves(s, size, backing); });
    return got;
}

std::shared_ptr<ShmSegment> acquire(x11::Connection& x, size_t size, Backing backing = Backing::memory,
                                    size_t maxSize = SIZE_MAX) {
    bool spareLeft = false;
    ShmSegment* got = takePooled(size, backing, maxSize, spareLeft);
    if (!got) got = createSegment(x, size, backing);
    // No file can be made now: a segment of memory still makes the grab.
    if (!got && backing == Backing::file) return acquire(x, size, Backing::memory);
    if (!got) return nullptr;
    if (!spareLeft) makeSpare(x, size, backing);
    return std::shared_ptr<ShmSegment>(got, [xp = &x](ShmSegment* s) { giveBack(*xp, s); });
}

} // namespace

void releasePooledSegments(size_t keep) {
    x11::Connection* x = x11::Connection::shared();
    if (!x) return;
    std::vector<ShmSegment*> going;
    {
        auto& pool = segmentPool();
        auto& segments = pool.segments;
        std::lock_guard<std::mutex> g(pool.mu);
        std::sort(segments.begin(), segments.end(), [](const ShmSegment* a, const ShmSegment* b) { return a->size > b->size; });
        while (segments.size() > keep) {
            going.push_back(segments.back());
            segments.pop_back();
        }
    }
    for (ShmSegment* s : going) destroySegment(*x, s);
}

void keepGrabsIn(const QString& folder) {
    std::vector<ShmSegment*> going;
    {
        auto& pool = segmentPool();
        std::lock_guard<std::mutex> g(pool.mu);
        if (pool.folder == folder) return;
        pool.folder = folder;
        // Files of another folder could not be named in this one.
        for (auto it = pool.segments.begin(); it != pool.segments.end();)
            if (isFile(*it)) {
                going.push_back(*it);
                it = pool.segments.erase(it);
            } else {
                ++it;
            }
    }
    if (x11::Connection* x = x11::Connection::shared())
        for (ShmSegment* s : going) destroySegment(*x, s);
}

std::optional<Result<qint64>> nameFileOf(const QImage& picture, const files::OwnFolder& folder, const QString& name) {
    if (picture.isNull() || picture.depth() != 32) return std::nullopt;
    // Read without a detach: the picture's own memory.
    const uchar* first = picture.constBits();
    const size_t span = size_t(picture.bytesPerLine()) * size_t(picture.height() - 1) + size_t(picture.width()) * 4;
    ShmSegment* found = nullptr;
    auto& pool = segmentPool();
    {
        std::lock_guard<std::mutex> g(pool.mu);
        for (ShmSegment* s : pool.files) {
            const auto* base = static_cast<const uchar*>(s->addr);
            if (first >= base && first + span <= base + s->size) found = s;
        }
    }
    if (!found) return std::nullopt;
    // The picture holds its segment: it stays while the name is given.
    if (const Result<void> linked = folder.link(found->fd, name); !linked) return fail(linked.error());
    {
        std::lock_guard<std::mutex> g(pool.mu);
        found->named = true;
    }
    // Named, the segment never comes back to the pool: one takes its place,
    // so the next press still finds one ready for each display.
    if (x11::Connection* x = x11::Connection::shared()) makeSpare(*x, found->size, Backing::file, true);
    return qint64(first - static_cast<const uchar*>(found->addr));
}

namespace {

// A 32-bit picture's rows copied into a segment as large, and the picture
// that reads them there (holding the segment).
PixelBuffer copiedInto(std::shared_ptr<ShmSegment> seg, const QImage& src) {
    const size_t stride = size_t(src.width()) * 4;
    for (int y = 0; y < src.height(); ++y)
        std::memcpy(static_cast<uchar*>(seg->addr) + stride * size_t(y), src.constScanLine(y), stride);
    auto* hold = new std::shared_ptr<ShmSegment>(seg);
    QImage img(static_cast<uchar*>(seg->addr), src.width(), src.height(), qsizetype(stride), src.format(),
               [](void* p) { delete static_cast<std::shared_ptr<ShmSegment>*>(p); }, hold);
    img.setColorSpace(src.colorSpace());
    return PixelBuffer{std::move(img), std::move(seg)};
}

} // namespace

std::optional<PixelBuffer> fileCopy(const QImage& picture) {
    x11::Connection* xp = x11::Connection::shared();
    if (!xp || !xp->ok() || !xp->hasShm() || picture.isNull()) return std::nullopt;
    const QImage::Format f = picture.format();
    const bool asIs = f == QImage::Format_RGB32 || f == QImage::Format_ARGB32 || f == QImage::Format_ARGB32_Premultiplied;
    const QImage src = asIs ? picture : picture.convertToFormat(QImage::Format_ARGB32);
    const size_t stride = size_t(src.width()) * 4;
    const size_t size = stride * size_t(src.height());
    // A pooled segment much larger is left for the grab it was made for.
    std::shared_ptr<ShmSegment> seg = acquire(*xp, size, Backing::file, size * 2);
    if (!seg || !isFile(seg.get())) return std::nullopt;
    return copiedInto(std::move(seg), src);
}

QImage partOf(const QImage& picture, const QRect& part) {
    const QRect r = part.intersected(picture.rect());
    if (r != part || r.isEmpty() || picture.depth() != 32) return picture.copy(part);
    auto* whole = new QImage(picture);
    const uchar* first = whole->constBits() + qsizetype(r.y()) * whole->bytesPerLine() + qsizetype(r.x()) * 4;
    QImage out(first, r.width(), r.height(), whole->bytesPerLine(), whole->format(),
               [](void* p) { delete static_cast<QImage*>(p); }, whole);
    out.setColorSpace(picture.colorSpace());
    out.setDevicePixelRatio(picture.devicePixelRatio());
    out.setDotsPerMeterX(picture.dotsPerMeterX());
    out.setDotsPerMeterY(picture.dotsPerMeterY());
    return out;
}

namespace {

int bitsPerPixel(x11::Connection& x, uint8_t depth) {
    const xcb_setup_t* setup = xcb_get_setup(x.c());
    for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it))
        if (it.data->depth == depth) return it.data->bits_per_pixel;
    return 0;
}

QImage::Format formatFor(uint8_t depth) {
    return depth == 32 ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
}

// Pixels per strip of a shared-memory grab (1 MB): small enough to be
// still in cache when this thread makes it opaque.
constexpr size_t kStripPixels = size_t(1) << 18;

// Sixteen pixels a step through the compiler's generic vectors (SSE2 or
// NEON, whatever the target has), unaligned loads and stores.
using Vec16 = uint32_t __attribute__((vector_size(64)));

void opaqueRun(uint32_t* to, const uint32_t* from, size_t begin, size_t end) {
    const Vec16 alpha = Vec16{} | 0xFF000000u;
    size_t i = begin;
    for (; i + 16 <= end; i += 16) {
        Vec16 v;
        std::memcpy(&v, from + i, sizeof v);
        v |= alpha;
        std::memcpy(to + i, &v, sizeof v);
    }
    for (; i < end; ++i) to[i] = from[i] | 0xFF000000u;
}

QImage tagged(QImage img) {
    img.setColorSpace(QColorSpace::SRgb);
    return img;
}

} // namespace

void makeOpaque(uint32_t* pixels, size_t count) {
    opaqueRun(pixels, pixels, 0, count);
}

void copyOpaque(uint32_t* to, const uint32_t* from, size_t count) {
    opaqueRun(to, from, 0, count);
}

namespace {

// Copies a GetImage reply's rows (tightly packed) into a picture of the
// reply's depth; a depth-24 picture is made opaque in the same pass.
QImage pictureFromReply(const uint8_t* src, const QSize& size, uint8_t depth) {
    QImage img(size, formatFor(depth));
    const size_t stride = size_t(size.width()) * 4;
    if (depth == 32) {
        for (int y = 0; y < size.height(); ++y) std::memcpy(img.scanLine(y), src + y * stride, stride);
    } else if (size_t(img.bytesPerLine()) == stride) {
        copyOpaque(reinterpret_cast<uint32_t*>(img.bits()), reinterpret_cast<const uint32_t*>(src),
                   size_t(size.width()) * size_t(size.height()));
    } else {
        for (int y = 0; y < size.height(); ++y)
            copyOpaque(reinterpret_cast<uint32_t*>(img.scanLine(y)), reinterpret_cast<const uint32_t*>(src + y * stride),
                       size_t(size.width()));
    }
    return img;
}

} // namespace

std::optional<PixelBuffer> sharedCopy(const QImage& picture) {
    x11::Connection* xp = x11::Connection::shared();
    if (!xp || !xp->ok() || !xp->hasShm() || picture.isNull()) return std::nullopt;
    const QImage src = picture.format() == QImage::Format_RGB32 ? picture
                                                                : picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const size_t stride = size_t(src.width()) * 4;
    std::shared_ptr<ShmSegment> seg = acquire(*xp, stride * size_t(src.height()));
    if (!seg) return std::nullopt;
    return copiedInto(std::move(seg), src);
}

Result<PixelBuffer> grabDrawable(uint32_t drawable, const QRect& area, uint8_t depth, Backing backing) {
    if (const auto no = refused()) return fail(*no);
    x11::Connection* xp = x11::Connection::shared();
    if (!xp || !xp->ok()) return fail(Error(Error::Code::unsupported, QStringLiteral("no X display")));
    x11::Connection& x = *xp;
    if (area.isEmpty()) return fail(Error(Error::Code::invalid, QStringLiteral("empty area")));
    if (!fitsTheWire(area)) return fail(Error(Error::Code::invalid, QStringLiteral("the area lies outside the drawable")));
    if (bitsPerPixel(x, depth) != 32) return fail(QStringLiteral("unsupported pixel depth %1").arg(depth));
    const size_t stride = size_t(area.width()) * 4;
    const size_t bytes = stride * size_t(area.height());

    if (x.hasShm()) {
        if (std::shared_ptr<ShmSegment> seg = acquire(x, bytes, backing)) {
            // Asked for in strips, all sent at once: the server copies the
            // next strips while this thread makes the last one opaque, so
            // the pass hides inside the grab (and reads what is still in cache).
            const int rows = depth == 32 ? area.height()
                                         : std::clamp(int(kStripPixels / size_t(area.width())), 1, area.height());
            std::vector<xcb_shm_get_image_cookie_t> cookies;
            for (int y = 0; y < area.height(); y += rows)
                cookies.push_back(xcb_shm_get_image(x.c(), drawable, int16_t(area.x()), int16_t(area.y() + y),
                                                    uint16_t(area.width()), uint16_t(std::min(rows, area.height() - y)),
                                                    ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, seg->seg, uint32_t(stride * size_t(y))));
            Reply<xcb_generic_error_t> err;
            uint8_t gotDepth = depth;
            for (size_t i = 0; i < cookies.size(); ++i) {
                xcb_generic_error_t* e = nullptr;
                Reply<xcb_shm_get_image_reply_t> r{xcb_shm_get_image_reply(x.c(), cookies[i], &e)};
                if (e && !err) err.reset(e);
                else free(e);
                if (!r || err) continue;
                gotDepth = r->depth;
                if (r->depth == 32) continue;
                const int y = int(i) * rows;
                const size_t n = size_t(area.width()) * size_t(std::min(rows, area.height() - y));
                uint32_t* strip = static_cast<uint32_t*>(seg->addr) + size_t(area.width()) * size_t(y);
                opaqueRun(strip, strip, 0, n);
            }
            if (!err) {
                // The picture reads the segment in place and holds it.
                auto* hold = new std::shared_ptr<ShmSegment>(seg);
                QImage img(static_cast<uchar*>(seg->addr), area.width(), area.height(), qsizetype(stride),
                           formatFor(gotDepth), [](void* p) { delete static_cast<std::shared_ptr<ShmSegment>*>(p); },
                           hold);
                return PixelBuffer{tagged(std::move(img)), seg};
            }
            if (err && err->error_code != XCB_MATCH) {
                // Fall through to the plain road below.
            } else if (err) {
                return fail(Error(Error::Code::invalid, QStringLiteral("the area lies outside the drawable")));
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
    if (!r || err) return fail(QStringLiteral("GetImage failed (X error %1)").arg(err ? err->error_code : 0));
    if (size_t(xcb_get_image_data_length(r.get())) < bytes) return fail(QStringLiteral("short GetImage reply"));
    return PixelBuffer{tagged(pictureFromReply(xcb_get_image_data(r.get()), area.size(), r->depth)), nullptr};
}

namespace {

// The Render road: the server copies the root into a 32-bit pixmap that
// lives in our shared segment, filling the fourth byte as it goes (a source
// without alpha reads as opaque), so the picture is opaque in the server's
// one pass and no pass of ours touches it.
struct RenderRoad {
    bool ok = false;
    xcb_render_pictformat_t argb = 0;
    xcb_render_picture_t root = 0;
};

const RenderRoad& renderRoad(x11::Connection& x) {
    static RenderRoad road;
    static std::once_flag once;
    std::call_once(once, [&x] {
        if (!x.shmPixmaps() || x.screen()->root_depth != 24) return;
        Reply<xcb_render_query_pict_formats_reply_t> f{
            xcb_render_query_pict_formats_reply(x.c(), xcb_render_query_pict_formats(x.c()), nullptr)};
        if (!f) return;
        xcb_render_pictformat_t rootFormat = 0;
        for (auto it = xcb_render_query_pict_formats_formats_iterator(f.get()); it.rem;
             xcb_render_pictforminfo_next(&it)) {
            const xcb_render_pictforminfo_t& i = *it.data;
            if (i.type == XCB_RENDER_PICT_TYPE_DIRECT && i.depth == 32 && i.direct.alpha_mask == 0xff &&
                i.direct.alpha_shift == 24 && i.direct.red_shift == 16 && i.direct.green_shift == 8 &&
                i.direct.blue_shift == 0)
                road.argb = i.id;
        }
        for (auto s = xcb_render_query_pict_formats_screens_iterator(f.get()); s.rem && !rootFormat;
             xcb_render_pictscreen_next(&s))
            for (auto d = xcb_render_pictscreen_depths_iterator(s.data); d.rem && !rootFormat; xcb_render_pictdepth_next(&d))
                for (auto v = xcb_render_pictdepth_visuals_iterator(d.data); v.rem; xcb_render_pictvisual_next(&v))
                    if (v.data->visual == x.screen()->root_visual) rootFormat = v.data->format;
        if (!road.argb || !rootFormat) return;
        road.root = xcb_generate_id(x.c());
        const uint32_t include = XCB_SUBWINDOW_MODE_INCLUDE_INFERIORS;
        Reply<xcb_generic_error_t> err{xcb_request_check(
            x.c(), xcb_render_create_picture_checked(x.c(), road.root, x.root(), rootFormat, XCB_RENDER_CP_SUBWINDOW_MODE,
                                                     &include))};
        road.ok = !err;
    });
    return road;
}

std::optional<PixelBuffer> grabRootRender(x11::Connection& x, const QRect& area, Backing backing) {
    const RenderRoad& road = renderRoad(x);
    if (!road.ok) return std::nullopt;
    const size_t stride = size_t(area.width()) * 4;
    std::shared_ptr<ShmSegment> seg = acquire(x, stride * size_t(area.height()), backing);
    if (!seg) return std::nullopt;
    const xcb_pixmap_t pix = xcb_generate_id(x.c());
    xcb_shm_create_pixmap(x.c(), pix, x.root(), uint16_t(area.width()), uint16_t(area.height()), 32, seg->seg, 0);
    const xcb_render_picture_t to = xcb_generate_id(x.c());
    xcb_render_create_picture(x.c(), to, pix, road.argb, 0, nullptr);
    xcb_render_composite(x.c(), XCB_RENDER_PICT_OP_SRC, road.root, XCB_NONE, to, int16_t(area.x()), int16_t(area.y()),
                         0, 0, 0, 0, uint16_t(area.width()), uint16_t(area.height()));
    xcb_render_free_picture(x.c(), to);
    xcb_free_pixmap(x.c(), pix);
    // A round trip: once it returns the server has written the segment.
    xcb_generic_error_t* e = nullptr;
    Reply<xcb_get_input_focus_reply_t> sync{xcb_get_input_focus_reply(x.c(), xcb_get_input_focus(x.c()), &e)};
    Reply<xcb_generic_error_t> err{e};
    if (!sync || err) return std::nullopt;
    auto* hold = new std::shared_ptr<ShmSegment>(seg);
    QImage img(static_cast<uchar*>(seg->addr), area.width(), area.height(), qsizetype(stride), QImage::Format_RGB32,
               [](void* p) { delete static_cast<std::shared_ptr<ShmSegment>*>(p); }, hold);
    return PixelBuffer{tagged(std::move(img)), seg};
}

} // namespace

Result<PixelBuffer> grabRootShm(const QRect& native, Backing backing) {
    if (const auto no = refused()) return fail(*no);
    x11::Connection* x = x11::Connection::shared();
    if (!x || !x->ok()) return fail(Error(Error::Code::unsupported, QStringLiteral("no X display")));
    if (!x->hasShm()) return fail(Error(Error::Code::unsupported, QStringLiteral("the X server has no MIT-SHM")));
    const QRect root(0, 0, x->screen()->width_in_pixels, x->screen()->height_in_pixels);
    if (!root.contains(native)) return fail(Error(Error::Code::invalid, QStringLiteral("the area lies outside the screen")));
    if (auto viaRender = grabRootRender(*x, native, backing)) return std::move(*viaRender);
    auto r = grabDrawable(x->root(), native, x->screen()->root_depth, backing);
    if (r && !r->shm) return fail(QStringLiteral("MIT-SHM grab failed"));
    return r;
}

Result<QImage> grabRootPlain(const QRect& native) {
    if (const auto no = refused()) return fail(*no);
    x11::Connection* xp = x11::Connection::shared();
    if (!xp || !xp->ok()) return fail(Error(Error::Code::unsupported, QStringLiteral("no X display")));
    x11::Connection& x = *xp;
    const QRect root(0, 0, x.screen()->width_in_pixels, x.screen()->height_in_pixels);
    const QRect area = native.intersected(root);
    if (area.isEmpty()) return fail(Error(Error::Code::invalid, QStringLiteral("the area lies outside the screen")));
    xcb_generic_error_t* e = nullptr;
    Reply<xcb_get_image_reply_t> r{xcb_get_image_reply(
        x.c(),
        xcb_get_image(x.c(), XCB_IMAGE_FORMAT_Z_PIXMAP, x.root(), area.x(), area.y(), area.width(), area.height(), ~0u),
        &e)};
    Reply<xcb_generic_error_t> err{e};
    if (!r || err || bitsPerPixel(x, r->depth) != 32) return fail(QStringLiteral("GetImage failed"));
    if (size_t(xcb_get_image_data_length(r.get())) < size_t(area.width()) * 4 * size_t(area.height()))
        return fail(QStringLiteral("short GetImage reply"));
    return tagged(pictureFromReply(xcb_get_image_data(r.get()), area.size(), r->depth));
}

bool ensureRedirected() {
    static std::once_flag once;
    static bool ok = false;
    if (refused()) return false;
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
Result<QImage> windowPixmapArea(uint32_t topLevel, const std::optional<QRect>& part) {
    if (const auto no = refused()) return fail(*no);
    x11::Connection* xp = x11::Connection::shared();
    if (!xp || !xp->ok()) return fail(Error(Error::Code::unsupported, QStringLiteral("no X display")));
    if (!ensureRedirected()) return fail(Error(Error::Code::unsupported, QStringLiteral("XComposite is not available")));
    x11::Connection& x = *xp;
    const xcb_pixmap_t pix = xcb_generate_id(x.c());
    Reply<xcb_generic_error_t> err{
        xcb_request_check(x.c(), xcb_composite_name_window_pixmap_checked(x.c(), topLevel, pix))};
    if (err) return fail(QStringLiteral("the window has no contents to read"));
    Reply<xcb_get_geometry_reply_t> g{xcb_get_geometry_reply(x.c(), xcb_get_geometry(x.c(), pix), nullptr)};
    Result<QImage> out = fail(QStringLiteral("the window has no contents to read"));
    if (g) {
        const QRect whole(0, 0, g->width, g->height);
        const QRect area = part ? part->intersected(whole) : whole;
        if (!area.isEmpty()) {
            auto r = grabDrawable(pix, area, g->depth);
            // A copy: the pixmap and the segment are given back right away.
            if (r) out = r->image.copy();
            else out = fail(r.error());
        }
    }
    xcb_free_pixmap(x.c(), pix);
    xcb_flush(x.c());
    return out;
}

} // namespace

Result<QImage> grabWindow(uint32_t topLevel) { return windowPixmapArea(topLevel, std::nullopt); }

std::optional<QImage> rootPixmapPicture(const QRect& native) {
    if (refused()) return std::nullopt;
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

namespace {

// Everything the viewable top-level windows cover, whoever owns them (the
// window manager's own and unmanaged ones too), by their rectangles grown by
// `margin` on every side.
std::optional<QRegion> coveredByWindows(x11::Connection& x, int margin) {
    Reply<xcb_query_tree_reply_t> tree{xcb_query_tree_reply(x.c(), xcb_query_tree(x.c(), x.root()), nullptr)};
    if (!tree) return std::nullopt;
    const xcb_window_t* kids = xcb_query_tree_children(tree.get());
    const int n = xcb_query_tree_children_length(tree.get());
    std::vector<xcb_get_window_attributes_cookie_t> attrs;
    std::vector<xcb_get_geometry_cookie_t> geos;
    for (int i = 0; i < n; ++i) {
        attrs.push_back(xcb_get_window_attributes(x.c(), kids[i]));
        geos.push_back(xcb_get_geometry(x.c(), kids[i]));
    }
    QRegion covered;
    for (int i = 0; i < n; ++i) {
        Reply<xcb_get_window_attributes_reply_t> a{xcb_get_window_attributes_reply(x.c(), attrs[size_t(i)], nullptr)};
        Reply<xcb_get_geometry_reply_t> g{xcb_get_geometry_reply(x.c(), geos[size_t(i)], nullptr)};
        if (!a || !g || a->_class == XCB_WINDOW_CLASS_INPUT_ONLY || a->map_state != XCB_MAP_STATE_VIEWABLE) continue;
        covered += QRect(g->x, g->y, g->width + 2 * g->border_width, g->height + 2 * g->border_width)
                       .adjusted(-margin, -margin, margin, margin);
    }
    return covered;
}

// The colour last read for the manager that owned the selection then.
struct KeptFill {
    std::mutex mu;
    xcb_window_t manager = XCB_WINDOW_NONE;
    QRgb colour = 0;
};
KeptFill& keptFill() {
    static KeptFill k;
    return k;
}

// A compositing manager that finds no root pixmap paints the desktop in one
// colour of its own, where the root's own background never shows. Read
// where no window covers the screen, at places spread over it: the colour
// when at least two were seen and all agree. Not right beside a window:
// there a manager paints shadows, and leaves behind what a window showed
// while it slid in (a banner's trail) until something else is drawn there.
// When no place can be seen (our see-through overlay lies over all of it),
// the colour read last for the same manager.
std::optional<QRgb> managerFill(x11::Connection& x) {
    constexpr int kBesideWindow = 48;
    const xcb_window_t manager = x.compositingManager();
    if (manager == XCB_WINDOW_NONE) return std::nullopt;
    auto placesAway = [&x](int margin) -> std::optional<std::vector<QPoint>> {
        const auto covered = coveredByWindows(x, margin);
        if (!covered) return std::nullopt;
        const QRegion bare = QRegion(0, 0, x.screen()->width_in_pixels, x.screen()->height_in_pixels) - *covered;
        std::vector<QRect> parts(bare.begin(), bare.end());
        std::sort(parts.begin(), parts.end(), [](const QRect& a, const QRect& b) {
            return int64_t(a.width()) * a.height() > int64_t(b.width()) * b.height();
        });
        std::vector<QPoint> at;
        for (const QRect& r : parts) {
            if (at.size() >= 12) break;
            at.push_back(r.center());
            if (r.width() > 8 && r.height() > 8) {
                at.emplace_back(r.left() + r.width() / 4, r.top() + r.height() / 4);
                at.emplace_back(r.left() + 3 * r.width() / 4, r.top() + 3 * r.height() / 4);
            }
        }
        return at;
    };
    auto places = placesAway(kBesideWindow);
    if (!places) return std::nullopt;
    // A screen nearly filled by windows (one maximised) has no desktop that
    // far from them: then any bare place, as long as all of them agree.
    if (places->size() < 2) places = placesAway(0);
    if (!places) return std::nullopt;
    const std::vector<QPoint>& at = *places;
    KeptFill& kept = keptFill();
    if (at.size() < 2) {
        std::lock_guard<std::mutex> g(kept.mu);
        if (kept.manager == manager) return kept.colour;
        return std::nullopt;
    }
    std::vector<xcb_get_image_cookie_t> asks;
    for (const QPoint& pt : at)
        asks.push_back(xcb_get_image(x.c(), XCB_IMAGE_FORMAT_Z_PIXMAP, x.root(), int16_t(pt.x()), int16_t(pt.y()), 1, 1, ~0u));
    std::optional<QRgb> seen;
    bool agree = true;
    for (xcb_get_image_cookie_t ask : asks) {
        Reply<xcb_get_image_reply_t> r{xcb_get_image_reply(x.c(), ask, nullptr)};
        if (!r || xcb_get_image_data_length(r.get()) < 4 || bitsPerPixel(x, r->depth) != 32) {
            agree = false;
            continue;
        }
        uint32_t px;
        std::memcpy(&px, xcb_get_image_data(r.get()), 4);
        const QRgb rgb = px | 0xFF000000u;
        if (seen && *seen != rgb) agree = false;
        seen = rgb;
    }
    std::lock_guard<std::mutex> g(kept.mu);
    if (!agree || !seen) {
        kept.manager = XCB_WINDOW_NONE;
        return std::nullopt;
    }
    kept.manager = manager;
    kept.colour = *seen;
    return seen;
}

// The rectangles a region is read in: its own while they are few, else the
// box around them.
std::vector<QRect> readingRects(const QRegion& r) {
    if (r.rectCount() <= 8) return std::vector<QRect>(r.begin(), r.end());
    return {r.boundingRect()};
}

// The desktop, painted through `p` (root coordinates) over `where`: the
// root pixmap a wallpaper setter names; else, with a compositing manager,
// the colour it fills the desktop with; else what the root window shows.
bool paintDesktop(QPainter& p, const QRegion& where) {
    const QRect box = where.boundingRect();
    if (const auto desk = rootPixmapPicture(box)) {
        p.drawImage(box.topLeft(), *desk);
        return true;
    }
    x11::Connection* x = x11::Connection::shared();
    if (!x || !x->ok()) return false;
    if (x->compositingManagerRunning()) {
        const auto fill = managerFill(*x);
        if (!fill) return false;
        for (const QRect& r : where) p.fillRect(r, QColor(*fill));
        return true;
    }
    for (const QRect& r : readingRects(where)) {
        const auto own = rootBackground(r);
        if (!own) return false;
        p.drawImage(r.topLeft(), *own);
    }
    return true;
}

} // namespace

std::optional<QImage> rootBackground(const QRect& area) {
    if (refused()) return std::nullopt;
    x11::Connection* xp = x11::Connection::shared();
    if (!xp || !xp->ok() || area.isEmpty() || !fitsTheWire(area)) return std::nullopt;
    x11::Connection& x = *xp;
    // With a compositing manager the window would be painted by it, not by
    // the server: only automatic redirection (ours) paints it whole.
    if (x.compositingManagerRunning() || !ensureRedirected()) return std::nullopt;
    const xcb_window_t w = xcb_generate_id(x.c());
    const uint32_t attributes[] = {XCB_BACK_PIXMAP_PARENT_RELATIVE, 1};
    const xcb_void_cookie_t made = xcb_create_window_checked(
        x.c(), XCB_COPY_FROM_PARENT, w, x.root(), int16_t(area.x()), int16_t(area.y()), uint16_t(area.width()),
        uint16_t(area.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
        XCB_CW_BACK_PIXMAP | XCB_CW_OVERRIDE_REDIRECT, attributes);
    // Under every other window before it is mapped: where it can be seen it
    // shows what the root showed there, so the screen does not change.
    const uint32_t bottom = XCB_STACK_MODE_BELOW;
    xcb_configure_window(x.c(), w, XCB_CONFIG_WINDOW_STACK_MODE, &bottom);
    xcb_map_window(x.c(), w);
    // Redirected, it is drawn whole in its own pixmap, covered or not. A new
    // pixmap starts as a copy of what the screen showed (our panel): the
    // background is painted over all of it once more.
    xcb_clear_area(x.c(), 0, w, 0, 0, 0, 0);
    const xcb_pixmap_t pix = xcb_generate_id(x.c());
    const xcb_void_cookie_t named = xcb_composite_name_window_pixmap_checked(x.c(), w, pix);
    std::optional<QImage> out;
    Reply<xcb_generic_error_t> makeErr{xcb_request_check(x.c(), made)};
    Reply<xcb_generic_error_t> nameErr{xcb_request_check(x.c(), named)};
    if (!makeErr && !nameErr) {
        auto r = grabDrawable(pix, QRect(QPoint(0, 0), area.size()), x.screen()->root_depth);
        if (r) out = r->image.copy();
        xcb_free_pixmap(x.c(), pix);
    }
    xcb_destroy_window(x.c(), w);
    xcb_flush(x.c());
    return out;
}

void learnDesktopFill() {
    if (refused()) return;
    x11::Connection* x = x11::Connection::shared();
    if (x && x->ok() && x->compositingManagerRunning()) (void)managerFill(*x);
}

Result<QImage> composeWithout(const QRect& native, const WindowList& frontToBack, const std::set<uint32_t>& leaveOut,
                              Backing backing) {
    if (const auto no = refused()) return fail(*no);
    QRegion hidden;
    QRegion covered;
    for (const WindowRecord& w : frontToBack) {
        if (!w.number) continue;
        if (leaveOut.count(*w.number)) hidden += w.native.intersected(native);
    }
    if (hidden.isEmpty()) {
        auto r = grabRootShm(native, backing);
        if (!r) return fail(r.error());
        // A grab to be kept stays in its file; one of memory gives its
        // segment back at once.
        return backing == Backing::file ? r->image : r->image.copy();
    }
    if (!ensureRedirected()) return fail(Error(Error::Code::unsupported, QStringLiteral("XComposite is not available")));
    for (const WindowRecord& w : frontToBack)
        if (w.number && !leaveOut.count(*w.number)) covered += w.native;
    const QRegion bare = hidden - covered;

    auto base = grabRootShm(native, backing);
    if (!base) return fail(base.error());
    // Painted in place: the picture reads a shared segment of its own.
    QImage out = std::move(base->image);
    base->shm.reset();
    if (out.format() != QImage::Format_RGB32) out = out.convertToFormat(QImage::Format_RGB32);
    QPainter p(&out);
    p.translate(-native.topLeft());
    p.setClipRegion(hidden);
    x11::Connection* x = x11::Connection::shared();
    const bool cm = x && x->compositingManagerRunning();
    // Where nothing lies under a left-out window the desktop shows. A
    // compositing manager blends windows over what lies below them, down to
    // the desktop: with one the desktop goes under every left-out part.
    const QRegion desktop = cm ? hidden : bare;
    if (!desktop.isEmpty() && !paintDesktop(p, desktop) && !bare.isEmpty())
        return fail(QStringLiteral("the desktop under the window cannot be read"));
    // Without a compositing manager every window shows opaque, so only the
    // part of a window that none in front of it covers is read. A manager
    // blends them: all of each part under the left-out ones, bottom to top.
    std::vector<QRegion> seen(frontToBack.size());
    QRegion inFront;
    for (size_t i = 0; i < frontToBack.size(); ++i) {
        const WindowRecord& w = frontToBack[i];
        if (!w.number || leaveOut.count(*w.number)) continue;
        seen[i] = hidden.intersected(w.native);
        if (!cm) seen[i] -= inFront;
        inFront += w.native;
    }
    for (size_t i = frontToBack.size(); i-- > 0;) {
        const WindowRecord& w = frontToBack[i];
        if (seen[i].isEmpty()) continue;
        p.setOpacity(cm ? w.alpha.value_or(1.0) : 1.0);
        bool gone = false;
        for (const QRect& part : readingRects(seen[i])) {
            auto img = windowPixmapArea(*w.number, part.translated(-w.native.topLeft()));
            if (!img) {
                gone = true;
                break;
            }
            p.drawImage(part.topLeft(), *img);
        }
        // Closed meanwhile: never our panel where it was, the desktop instead.
        p.setOpacity(1.0);
        if (gone && !paintDesktop(p, seen[i]))
            return fail(QStringLiteral("a window under the left-out ones went during the grab"));
    }
    p.end();
    return tagged(std::move(out));
}

RepaintWatch::RepaintWatch(const std::vector<uint32_t>& drawnWindows) {
    c_ = xcb_connect(nullptr, nullptr);
    if (!c_ || xcb_connection_has_error(c_)) return;
    const auto* ext = xcb_get_extension_data(c_, &xcb_damage_id);
    if (!ext || !ext->present) return;
    Reply<xcb_damage_query_version_reply_t> v{
        xcb_damage_query_version_reply(c_, xcb_damage_query_version(c_, 1, 1), nullptr)};
    if (!v) return;
    event_ = uint8_t(ext->first_event + XCB_DAMAGE_NOTIFY);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    const xcb_window_t root = screen->root;
    rootRect_ = QRect(0, 0, screen->width_in_pixels, screen->height_in_pixels);
    damage_ = xcb_generate_id(c_);
    xcb_damage_create(c_, damage_, root, XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
    // A window gone meanwhile only earns an error event, which the wait skips.
    for (uint32_t w : drawnWindows) {
        const uint32_t d = xcb_generate_id(c_);
        xcb_damage_create(c_, d, w, XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
        drawn_.push_back(d);
    }
    // Watching from here on: a repaint after this round trip is seen. What
    // came before it goes, the report of the whole window that every new
    // damage object starts with included.
    Reply<xcb_get_input_focus_reply_t> sync{xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)};
    ok_ = bool(sync) && !xcb_connection_has_error(c_);
    while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) std::free(e);
}

RepaintWatch::~RepaintWatch() {
    if (!c_) return;
    if (damage_) xcb_damage_destroy(c_, damage_);
    xcb_disconnect(c_);
}

bool RepaintWatch::waitFor(const QRegion& area, std::chrono::milliseconds bound) {
    if (!ok_) return false;
    // Nothing is painted off the screen.
    const QRegion onScreen = area.intersected(rootRect_);
    QRegion left = onScreen;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    if (!drawn_.empty()) {
        // Every drawing the server took so far is reported before this reply:
        // the last one read below is the last there is.
        Reply<xcb_get_input_focus_reply_t> sync{xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)};
        if (!sync) return false;
    }
    while (true) {
        // Events come in the order the server made them.
        while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
            if ((e->response_type & 0x7f) == event_) {
                const auto* d = reinterpret_cast<const xcb_damage_notify_event_t*>(e);
                if (d->damage == damage_)
                    left -= QRect(d->area.x, d->area.y, d->area.width, d->area.height);
                else
                    left = onScreen;
            }
            std::free(e);
        }
        if (left.isEmpty()) break;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline || xcb_connection_has_error(c_)) return false;
        pollfd fd{xcb_get_file_descriptor(c_), POLLIN, 0};
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        ::poll(&fd, 1, int(std::max<long long>(1, wait)));
    }
    return true;
}

namespace {

// A top-level window's rectangle on the root, border included.
std::optional<QRect> rootRect(x11::Connection& x, xcb_window_t w) {
    auto g = xcb_get_geometry(x.c(), w);
    auto t = xcb_translate_coordinates(x.c(), w, x.root(), 0, 0);
    Reply<xcb_get_geometry_reply_t> geo{xcb_get_geometry_reply(x.c(), g, nullptr)};
    Reply<xcb_translate_coordinates_reply_t> at{xcb_translate_coordinates_reply(x.c(), t, nullptr)};
    if (!geo || !at) return std::nullopt;
    const int b = geo->border_width;
    return QRect(at->dst_x - b, at->dst_y - b, geo->width + 2 * b, geo->height + 2 * b);
}

} // namespace

Result<QImage> hideGrabRestore(const QRect& native, const std::vector<uint32_t>& ownTopLevels) {
    if (const auto no = refused()) return fail(*no);
    x11::Connection* xp = x11::Connection::shared();
    if (!xp || !xp->ok()) return fail(Error(Error::Code::unsupported, QStringLiteral("no X display")));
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
    // Only windows over the area are hidden; none, and the grab is direct.
    std::vector<Saved> saved;
    QRegion uncovered;
    std::unique_ptr<RepaintWatch> watch;
    for (uint32_t w : ownTopLevels) {
        const auto at = rootRect(x, w);
        if (!at || !at->intersects(native)) continue;
        Reply<xcb_shape_query_extents_reply_t> ext{
            xcb_shape_query_extents_reply(x.c(), xcb_shape_query_extents(x.c(), w), nullptr)};
        if (!ext) continue;
        // Watching before the first window goes, so no repaint is missed.
        if (!watch && !cm) watch = std::make_unique<RepaintWatch>();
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
        uncovered += at->intersected(native);
        saved.push_back(std::move(s));
    }
    Reply<xcb_get_input_focus_reply_t> sync{xcb_get_input_focus_reply(x.c(), xcb_get_input_focus(x.c()), nullptr)};
    // What lay beneath is painted again: by the server from the windows'
    // own pixels, or by their owners; grab once all of it was, or after a
    // short bound. A compositing manager repaints on its own schedule, and
    // the server's first paint of the uncovered root is not yet what it
    // shows: there the grab waits its time.
    if (!saved.empty()) {
        if (cm || !watch || !watch->ok()) std::this_thread::sleep_for(std::chrono::milliseconds(cm ? 120 : 60));
        else watch->waitFor(uncovered, std::chrono::milliseconds(40));
    }
    auto r = grabRootShm(native);
    Result<QImage> out = r ? Result<QImage>(r->image.copy())
                                          : Result<QImage>(fail(r.error()));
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
