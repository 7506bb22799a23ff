#include "media/png_encoder.h"

#include "system/async.h"
#include "system/work_threads.h"

#include <QColorSpace>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>
#include <zlib.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tw::images {

namespace {

// Raw bytes per strip: big enough that a strip's missing history costs
// little compression, small enough that 4K splits into dozens of strips to
// share out evenly. The strips depend on the picture only, so the bytes do
// not depend on the machine's core count.
constexpr size_t kStripBytes = 512 * 1024;

using Bytes = std::vector<uchar>;

enum class Layout { Grey, Rgb, Rgba };

void put32(Bytes& out, uint32_t v) {
    const uchar b[4] = {uchar(v >> 24), uchar(v >> 16), uchar(v >> 8), uchar(v)};
    out.insert(out.end(), b, b + 4);
}

void putChunk(Bytes& out, const char type[4], const uchar* data, size_t size) {
    put32(out, uint32_t(size));
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    if (size) out.insert(out.end(), data, data + size);
    put32(out, uint32_t(crc32(0, out.data() + start, uInt(out.size() - start))));
}

// Runs work(0..count-1) on the encodes' pool with up to `threads` threads,
// the caller being one of them: never on the pools whose threads a grab,
// the overlay or the canvas wait for, which an 8K picture's strips would
// hold for seconds. Each thread makes its own worker
// (its buffers live across the items it takes). The caller takes items too,
// so the work finishes even when the pool has no thread free (as when the
// caller is itself a pool thread); helpers that start late find nothing left.
using Worker = std::function<void(int)>;
void parallelFor(int count, int threads, const std::function<Worker()>& makeWorker) {
    struct Job {
        std::atomic<int> next{0};
        int count = 0;
        int done = 0;
        std::mutex mu;
        std::condition_variable cv;
        const std::function<Worker()>* make = nullptr;
        void run() {
            Worker worker;
            for (int i; (i = next.fetch_add(1)) < count;) {
                // An overlay opening on a hot key has the cores first.
                giveWayToUserMoments();
                if (!worker) worker = (*make)(); // only while an item is open, so the caller still waits
                worker(i);
                std::lock_guard lock(mu);
                if (++done == count) cv.notify_all();
            }
        }
    };
    auto job = std::make_shared<Job>();
    job->count = count;
    job->make = &makeWorker;
    const int helpers = std::min(threads, count) - 1;
    for (int h = 0; h < helpers; ++h) startOn(work::pool(work::Pool::encodes), [job] { job->run(); });
    job->run();
    std::unique_lock lock(job->mu);
    job->cv.wait(lock, [&] { return job->done == job->count; });
}

bool opaque(const QImage& image, int threads) {
    const QImage::Format f = image.format();
    if (f == QImage::Format_RGB32 || f == QImage::Format_RGBX8888 || f == QImage::Format_RGB888) return true;
    // The alpha byte of ARGB32 words and of RGBA8888 bytes read as words.
    const bool bytes = f == QImage::Format_RGBA8888 || f == QImage::Format_RGBA8888_Premultiplied;
    const uint32_t alphaMask = (!bytes || Q_BYTE_ORDER == Q_LITTLE_ENDIAN) ? 0xFF000000u : 0x000000FFu;
    const int rowsPer = 256, w = image.width(), h = image.height();
    const int parts = (h + rowsPer - 1) / rowsPer;
    std::atomic<bool> seen{false};
    parallelFor(parts, threads, [&] {
        return [&](int part) {
            const int y1 = std::min(h, (part + 1) * rowsPer);
            for (int y = part * rowsPer; y < y1 && !seen.load(std::memory_order_relaxed); ++y) {
                const auto* row = reinterpret_cast<const uint32_t*>(image.constScanLine(y));
                uint32_t all = alphaMask;
                for (int x = 0; x < w; ++x) all &= row[x];
                if (all != alphaMask) seen = true;
            }
        };
    });
    return !seen;
}

// How the rows are read: straight from the picture's memory ("domain"
// bytes, `step` bytes a pixel), and which domain bytes make each PNG sample.
// Filters are byte-wise with a one-pixel offset, so they can run on the
// domain bytes (4-byte pixels even for RGB output, where they vectorize)
// and only the chosen row is packed into PNG order.
struct RowPlan {
    int step = 4;              // domain bytes a pixel
    int channels = 3;          // PNG samples a pixel
    int map[4] = {0, 1, 2, 3}; // domain byte of each PNG sample
    bool identity = false;     // PNG bytes are the domain bytes
    bool convert = false;      // premultiplied rows: converted by Qt first
};

RowPlan planFor(const QImage& image, Layout layout) {
    RowPlan plan;
    const QImage::Format f = image.format();
    // Byte positions of red, green, blue and alpha in an ARGB32 word.
    constexpr bool le = Q_BYTE_ORDER == Q_LITTLE_ENDIAN;
    const int argb[4] = {le ? 2 : 1, le ? 1 : 2, le ? 0 : 3, le ? 3 : 0};
    const int rgba[4] = {0, 1, 2, 3};
    if (layout == Layout::Grey || f == QImage::Format_RGB888) {
        plan.step = plan.channels = layout == Layout::Grey ? 1 : 3;
        plan.identity = true;
        return plan;
    }
    plan.channels = layout == Layout::Rgb ? 3 : 4;
    const bool words =
        f == QImage::Format_RGB32 || f == QImage::Format_ARGB32 || f == QImage::Format_ARGB32_Premultiplied;
    const bool premultiplied = f == QImage::Format_ARGB32_Premultiplied || f == QImage::Format_RGBA8888_Premultiplied;
    if (layout == Layout::Rgba && premultiplied) {
        plan.convert = true; // to RGBA8888
        plan.identity = true;
        return plan;
    }
    const int* order = words ? argb : rgba;
    std::copy(order, order + 4, plan.map);
    plan.identity = layout == Layout::Rgba && !words;
    return plan;
}

inline uint32_t residue(uchar v) {
    return std::min<uint32_t>(v, uchar(-v));
}

inline int paethScalar(int a, int b, int c) {
    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    return (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
}

#if defined(__SSE2__)
// Sixteen bytes at a time with SSE2, which every x86-64 has.
inline __m128i load(const uchar* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void store(uchar* p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}
inline __m128i abs16(__m128i v) {
    return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v));
}
inline __m128i select(__m128i mask, __m128i yes, __m128i no) {
    return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}
// The Paeth predictor of eight bytes widened to 16 bits.
inline __m128i paeth8(__m128i a, __m128i b, __m128i c) {
    const __m128i pa = abs16(_mm_sub_epi16(b, c)), pb = abs16(_mm_sub_epi16(a, c));
    const __m128i pc = abs16(_mm_sub_epi16(_mm_add_epi16(a, b), _mm_add_epi16(c, c)));
    const __m128i takeA = _mm_cmpgt_epi16(pa, _mm_min_epi16(pb, pc)); // set: not a
    const __m128i takeC = _mm_cmpgt_epi16(pb, pc);                    // set: c over b
    return select(takeA, select(takeC, c, b), a);
}
inline __m128i paeth16(__m128i a, __m128i b, __m128i c) {
    const __m128i z = _mm_setzero_si128();
    const __m128i lo = paeth8(_mm_unpacklo_epi8(a, z), _mm_unpacklo_epi8(b, z), _mm_unpacklo_epi8(c, z));
    const __m128i hi = paeth8(_mm_unpackhi_epi8(a, z), _mm_unpackhi_epi8(b, z), _mm_unpackhi_epi8(c, z));
    return _mm_packus_epi16(lo, hi);
}
// Sum of absolute residues of sixteen bytes, as two 64-bit halves.
inline __m128i residues(__m128i v, __m128i mask) {
    const __m128i r = _mm_min_epu8(v, _mm_sub_epi8(_mm_setzero_si128(), v));
    return _mm_sad_epu8(_mm_and_si128(r, mask), _mm_setzero_si128());
}
inline uint32_t total(__m128i v) {
    return uint32_t(_mm_cvtsi128_si32(v) + _mm_cvtsi128_si32(_mm_srli_si128(v, 8)));
}
#endif

// Sums of absolute residues of None, Sub, Up and Paeth over one row of domain
// bytes (`prev` is a zero row above the first); `mask` zeroes bytes that are
// not written (the alpha of an opaque picture). The filter of the smallest
// sum wins: the heuristic of libpng's adaptive filtering.
int chooseFilter(int step, const uchar* row, const uchar* prev, size_t n, const uchar* mask) {
    uint32_t sNone = 0, sSub = 0, sUp = 0, sPaeth = 0;
    const size_t first = std::min<size_t>(size_t(step), n);
    for (size_t i = 0; i < first; ++i) {
        sNone += residue(row[i]) & mask[i];
        sSub += residue(row[i]) & mask[i];
        sUp += residue(uchar(row[i] - prev[i])) & mask[i];
        sPaeth += residue(uchar(row[i] - prev[i])) & mask[i];
    }
    size_t i = first;
#if defined(__SSE2__)
    __m128i vNone = _mm_setzero_si128(), vSub = vNone, vUp = vNone, vPaeth = vNone;
    for (; i + 16 <= n; i += 16) {
        const __m128i x = load(row + i), a = load(row + i - step), b = load(prev + i), c = load(prev + i - step);
        const __m128i m = load(mask + i);
        vNone = _mm_add_epi64(vNone, residues(x, m));
        vSub = _mm_add_epi64(vSub, residues(_mm_sub_epi8(x, a), m));
        vUp = _mm_add_epi64(vUp, residues(_mm_sub_epi8(x, b), m));
        vPaeth = _mm_add_epi64(vPaeth, residues(_mm_sub_epi8(x, paeth16(a, b, c)), m));
    }
    sNone += total(vNone), sSub += total(vSub), sUp += total(vUp), sPaeth += total(vPaeth);
#endif
    for (; i < n; ++i) {
        const int x = row[i], a = row[i - step], b = prev[i], c = prev[i - step];
        const uchar m = mask[i];
        sNone += residue(uchar(x)) & m;
        sSub += residue(uchar(x - a)) & m;
        sUp += residue(uchar(x - b)) & m;
        sPaeth += residue(uchar(x - paethScalar(a, b, c))) & m;
    }
    int type = 0;
    uint32_t best = sNone;
    if (sSub < best) best = sSub, type = 1;
    if (sUp < best) best = sUp, type = 2;
    if (sPaeth < best) type = 4;
    return type;
}

// The row filtered with one filter, in domain bytes, into `out`.
void filterRow(int step, int type, const uchar* row, const uchar* prev, size_t n, uchar* out) {
    if (type == 0) {
        std::memcpy(out, row, n);
        return;
    }
    const size_t first = std::min<size_t>(size_t(step), n);
    for (size_t i = 0; i < first; ++i) out[i] = type == 1 ? row[i] : uchar(row[i] - prev[i]);
    size_t i = type == 2 ? 0 : first;
#if defined(__SSE2__)
    for (; i + 16 <= n; i += 16) {
        const __m128i x = load(row + i);
        if (type == 1)
            store(out + i, _mm_sub_epi8(x, load(row + i - step)));
        else if (type == 2)
            store(out + i, _mm_sub_epi8(x, load(prev + i)));
        else
            store(out + i, _mm_sub_epi8(x, paeth16(load(row + i - step), load(prev + i), load(prev + i - step))));
    }
#endif
    for (; i < n; ++i) {
        if (type == 1)
            out[i] = uchar(row[i] - row[i - step]);
        else if (type == 2)
            out[i] = uchar(row[i] - prev[i]);
        else
            out[i] = uchar(row[i] - paethScalar(row[i - step], prev[i], prev[i - step]));
    }
}

// Each thread's buffers and deflate state, kept across its strips.
struct StripWorker {
    z_stream zs{};
    bool ready = false;
    Bytes filtered, domain, zero, mask, scratch;
    ~StripWorker() {
        if (ready) deflateEnd(&zs);
    }
};

struct Strip {
    Bytes chunk; // one whole IDAT chunk
    uLong adler = 1;
    size_t rawSize = 0;
    bool ok = false;
};

// Filters and deflates rows [y0, y1) into one IDAT chunk: the zlib header
// in front for the first strip, a full flush at the end of every strip but
// the last, which finishes the stream (its Adler-32 goes in a chunk of its own).
void encodeStrip(const QImage& image, const RowPlan& plan, int y0, int y1, bool first, bool last, int level,
                 StripWorker& wk, Strip& out) {
    const int w = image.width();
    const size_t n = size_t(w) * size_t(plan.step); // domain bytes a row
    const size_t rb = size_t(w) * size_t(plan.channels);
    const int rows = y1 - y0;

    // Premultiplied rows (and the one above) are made straight by Qt.
    QImage straight;
    const int from = y0 > 0 ? y0 - 1 : y0;
    if (plan.convert) {
        const QImage view(image.constScanLine(from), w, y1 - from, image.bytesPerLine(), image.format());
        straight = view.convertToFormat(QImage::Format_RGBA8888);
        if (straight.isNull()) throw std::bad_alloc();
    }
    auto domainRow = [&](int y) -> const uchar* {
        return plan.convert ? straight.constScanLine(y - from) : image.constScanLine(y);
    };

    if (wk.zero.size() < n) wk.zero.assign(n, 0);
    if (wk.mask.size() != n) {
        wk.mask.assign(n, 0);
        for (int x = 0; x < w; ++x)
            for (int k = 0; k < plan.channels; ++k) wk.mask[size_t(x) * plan.step + plan.map[k]] = 0xFF;
        if (plan.identity) std::fill(wk.mask.begin(), wk.mask.end(), uchar(0xFF));
    }
    wk.scratch.resize(n);
    wk.filtered.resize((rb + 1) * size_t(rows));
    for (int y = y0; y < y1; ++y) {
        const uchar* row = domainRow(y);
        const uchar* prev = y > 0 ? domainRow(y - 1) : wk.zero.data();
        const int type = chooseFilter(plan.step, row, prev, n, wk.mask.data());
        uchar* dst = wk.filtered.data() + (rb + 1) * size_t(y - y0);
        dst[0] = uchar(type);
        if (plan.identity) {
            filterRow(plan.step, type, row, prev, n, dst + 1);
            continue;
        }
        filterRow(plan.step, type, row, prev, n, wk.scratch.data());
        const uchar* s = wk.scratch.data();
        uchar* d = dst + 1;
        const int m0 = plan.map[0], m1 = plan.map[1], m2 = plan.map[2], m3 = plan.map[3];
        if (plan.channels == 3)
            for (int x = 0; x < w; ++x, s += 4, d += 3) d[0] = s[m0], d[1] = s[m1], d[2] = s[m2];
        else
            for (int x = 0; x < w; ++x, s += 4, d += 4) d[0] = s[m0], d[1] = s[m1], d[2] = s[m2], d[3] = s[m3];
    }
    const size_t rawSize = wk.filtered.size();
    out.rawSize = rawSize;
    out.adler = adler32_z(1, wk.filtered.data(), rawSize);

    if (!wk.ready) {
        if (deflateInit2(&wk.zs, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return;
        wk.ready = true;
    } else if (deflateReset(&wk.zs) != Z_OK) {
        return;
    }
    z_stream& zs = wk.zs;
    const size_t head = 8 + (first ? 2 : 0);
    out.chunk.resize(head + deflateBound(&zs, uLong(rawSize)) + 64);
    size_t pos = head;
    if (first) {
        // CMF: deflate with a 32 KiB window; FLG: the level class and the check bits.
        const int flevel = level <= 1 ? 0 : level <= 5 ? 1 : level == 6 ? 2 : 3;
        const int cmf = 0x78, flg0 = flevel << 6;
        out.chunk[8] = uchar(cmf);
        out.chunk[9] = uchar(flg0 + (31 - (cmf * 256 + flg0) % 31));
    }
    zs.next_in = wk.filtered.data();
    zs.avail_in = uInt(rawSize);
    const int flush = last ? Z_FINISH : Z_FULL_FLUSH;
    int rc = Z_OK;
    for (;;) {
        if (pos == out.chunk.size()) out.chunk.resize(out.chunk.size() * 2);
        zs.next_out = out.chunk.data() + pos;
        zs.avail_out = uInt(out.chunk.size() - pos);
        rc = deflate(&zs, flush);
        pos = out.chunk.size() - zs.avail_out;
        if (rc == Z_STREAM_ERROR) return;
        if (last ? rc == Z_STREAM_END : (zs.avail_in == 0 && zs.avail_out > 0)) break;
    }
    const size_t dataSize = pos - 8;
    out.chunk.resize(pos + 4);
    const uchar len[4] = {uchar(dataSize >> 24), uchar(dataSize >> 16), uchar(dataSize >> 8), uchar(dataSize)};
    std::memcpy(out.chunk.data(), len, 4);
    std::memcpy(out.chunk.data() + 4, "IDAT", 4);
    const uLong crc = crc32_z(0, out.chunk.data() + 4, pos - 4);
    const uchar c[4] = {uchar(crc >> 24), uchar(crc >> 16), uchar(crc >> 8), uchar(crc)};
    std::memcpy(out.chunk.data() + pos, c, 4);
    // The buffer was sized for the worst case, about the strip's raw size;
    // kept so, every strip of a picture would hold its pixels again.
    out.chunk.shrink_to_fit();
    out.ok = true;
}

// The ICC profile name: printable Latin-1, 1 to 79 characters.
QByteArray profileName(const QColorSpace& space) {
    QByteArray name;
    for (const QChar ch : space.description()) {
        const ushort u = ch.unicode();
        if ((u >= 32 && u <= 126) || (u >= 161 && u <= 255)) name.append(char(u));
    }
    name = name.trimmed().left(79).trimmed();
    return name.isEmpty() ? QByteArrayLiteral("ICC profile") : name;
}

void putHeaderChunks(Bytes& out, const QImage& image, Layout layout) {
    static const uchar signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    out.insert(out.end(), signature, signature + 8);
    Bytes ihdr;
    put32(ihdr, uint32_t(image.width()));
    put32(ihdr, uint32_t(image.height()));
    const uchar rest[5] = {8, uchar(layout == Layout::Grey ? 0 : layout == Layout::Rgb ? 2 : 6), 0, 0, 0};
    ihdr.insert(ihdr.end(), rest, rest + 5);
    putChunk(out, "IHDR", ihdr.data(), ihdr.size());

    // An RGB profile does not describe grey samples (readers then refuse or
    // misread the file): a grey picture goes without one.
    if (layout != Layout::Grey && image.colorSpace().isValid()) {
        const QByteArray icc = image.colorSpace().iccProfile();
        if (!icc.isEmpty()) {
            Bytes iccp;
            const QByteArray name = profileName(image.colorSpace());
            iccp.insert(iccp.end(), name.begin(), name.end());
            iccp.push_back(0);
            iccp.push_back(0); // deflate
            uLongf size = compressBound(uLong(icc.size()));
            Bytes packed(size);
            if (compress2(packed.data(), &size, reinterpret_cast<const Bytef*>(icc.constData()), uLong(icc.size()),
                          6) == Z_OK) {
                iccp.insert(iccp.end(), packed.begin(), packed.begin() + qsizetype(size));
                putChunk(out, "iCCP", iccp.data(), iccp.size());
            }
        }
    }
    if (image.dotsPerMeterX() > 0 && image.dotsPerMeterY() > 0) {
        Bytes phys;
        put32(phys, uint32_t(image.dotsPerMeterX()));
        put32(phys, uint32_t(image.dotsPerMeterY()));
        phys.push_back(1); // per metre
        putChunk(out, "pHYs", phys.data(), phys.size());
    }
}

} // namespace

Result<QByteArray> encodePngStrips(const QImage& input, const PngOptions& options) {
    if (input.isNull()) return fail(Error(Error::Code::invalid, QStringLiteral("the image is empty")));
    const int threads =
        options.threads > 0 ? options.threads : std::max(1, work::pool(work::Pool::encodes)->maxThreadCount());
    const int level = std::clamp(options.level, 1, 9);

    QImage image = input;
    switch (image.format()) {
    case QImage::Format_Grayscale8:
    case QImage::Format_RGB888:
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
    case QImage::Format_RGBX8888:
    case QImage::Format_RGBA8888:
    case QImage::Format_RGBA8888_Premultiplied: break;
    default:
        image = image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
        if (image.isNull()) return fail(QStringLiteral("out of memory for the image"));
    }
    const Layout layout = image.format() == QImage::Format_Grayscale8 ? Layout::Grey
                          : opaque(image, threads)                    ? Layout::Rgb
                                                                      : Layout::Rgba;
    const RowPlan plan = planFor(image, layout);
    const size_t rb = size_t(image.width()) * size_t(plan.channels);
    const int h = image.height();
    const int rowsPer = int(std::clamp<size_t>(kStripBytes / (rb + 1), 1, size_t(h)));
    const int count = (h + rowsPer - 1) / rowsPer;

    std::vector<Strip> strips(static_cast<size_t>(count));
    parallelFor(count, threads, [&]() -> Worker {
        auto wk = std::make_shared<StripWorker>();
        return [&, wk](int i) {
            const int y0 = i * rowsPer, y1 = std::min(h, y0 + rowsPer);
            try {
                encodeStrip(image, plan, y0, y1, i == 0, i == count - 1, level, *wk, strips[size_t(i)]);
            } catch (const std::bad_alloc&) {
                strips[size_t(i)].ok = false; // reported below
            }
        };
    });

    Bytes head;
    putHeaderChunks(head, image, layout);
    uLong adler = strips[0].adler;
    size_t total = head.size() + 12 + 4 + 12;
    for (size_t i = 0; i < strips.size(); ++i) {
        if (!strips[i].ok) return fail(QStringLiteral("the PNG compressor failed"));
        if (i > 0) adler = adler32_combine(adler, strips[i].adler, z_off_t(strips[i].rawSize));
        total += strips[i].chunk.size();
    }
    Bytes tail;
    const uchar sum[4] = {uchar(adler >> 24), uchar(adler >> 16), uchar(adler >> 8), uchar(adler)};
    putChunk(tail, "IDAT", sum, 4);
    putChunk(tail, "IEND", nullptr, 0);

    QByteArray out;
    out.reserve(qsizetype(total));
    out.append(reinterpret_cast<const char*>(head.data()), qsizetype(head.size()));
    for (const Strip& s : strips) out.append(reinterpret_cast<const char*>(s.chunk.data()), qsizetype(s.chunk.size()));
    out.append(reinterpret_cast<const char*>(tail.data()), qsizetype(tail.size()));
    return out;
}

} // namespace tw::images
