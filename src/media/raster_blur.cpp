// The Gaussian blur of the raster helpers: Deriche's fourth-order recursive
// approximation, run forwards and backwards along every row and column, so
// its cost per pixel does not grow with sigma. The filter is kept as two
// second-order sections per direction (not one fourth-order polynomial):
// in single precision that stays within a hundredth of a level of the true
// Gaussian for sigma up to 150, where the polynomial form drifts by levels.
#include "media/raster.h"

#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include <sys/mman.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tw::raster {

namespace {

// Four channels of one pixel.
using v4 = float __attribute__((vector_size(16)));

inline v4 splat(float f) { return v4{f, f, f, f}; }

// One second-order section: forwards y[n] = b0 x[n] + b1 x[n-1] - a1 y[n-1] - a2 y[n-2];
// backwards y[n] = c1 x[n+1] + c2 x[n+2] - a1 y[n+1] - a2 y[n+2]. The gains are
// the outputs for a constant input of 1, which start the recursions at an edge.
struct Section {
    float b0, b1, c1, c2, a1, a2;
    float forwardGain, backwardGain;
};

struct Coefficients {
    Section s[2];
};

// The Gaussian exp(-x^2 / 2 sigma^2) as the sum of two damped cosine pairs
// (Deriche 1993), each pair one section; then normalised to unit sum.
Coefficients coefficients(double sigma) {
    using C = std::complex<double>;
    const C alpha[2] = {{0.84, 1.8675}, {-0.34015, -0.1299}};
    const C lambda[2] = {{1.783, 0.6318}, {1.723, 1.997}};
    double b0[2], b1[2], a1[2], a2[2];
    double total = 0;
    for (int k = 0; k < 2; ++k) {
        const C beta = std::exp(-lambda[k] / sigma);
        b0[k] = 2 * alpha[k].real();
        b1[k] = -2 * (alpha[k] * std::conj(beta)).real();
        a1[k] = -2 * beta.real();
        a2[k] = std::norm(beta);
        // Both directions: the forward response sums to B(1)/A(1), the
        // backward one to the same less its first tap.
        total += 2 * (b0[k] + b1[k]) / (1 + a1[k] + a2[k]) - b0[k];
    }
    Coefficients c{};
    for (int k = 0; k < 2; ++k) {
        const double n0 = b0[k] / total, n1 = b1[k] / total;
        const double gain = (n0 + n1) / (1 + a1[k] + a2[k]);
        c.s[k] = Section{float(n0),       float(n1),       float(n1 - n0 * a1[k]), float(-n0 * a2[k]),
                         float(a1[k]),    float(a2[k]),    float(gain),            float(gain - n0)};
    }
    return c;
}

// Filters L lines side by side, read through `load(l, i)`: the outputs for
// positions [o0, o1) go to out[(i - o0) * stride + l] (forward plus backward
// responses). The forward recursion starts at `fs` and the backward one at
// `be` (fs <= o0, o1 <= be), first[l] and last[l] continuing line l beyond
// those starts. A recursion's values do not depend on where its outputs
// begin: the same step runs whether it stores or not. The lines run side by
// side so that the recursions, each waiting on its own previous output,
// overlap; the newest output is subtracted last for the same reason.
template <int L, typename Load>
void filterLines(const Coefficients& c, int fs, int o0, int o1, int be, Load load, const v4* first, const v4* last,
                 v4* out, size_t stride) {
    // Broadcast once: a scalar times a vector would be re-broadcast at every use.
    const v4 pb0 = splat(c.s[0].b0), pb1 = splat(c.s[0].b1), pc1 = splat(c.s[0].c1), pc2 = splat(c.s[0].c2);
    const v4 pa1 = splat(c.s[0].a1), pa2 = splat(c.s[0].a2);
    const v4 qb0 = splat(c.s[1].b0), qb1 = splat(c.s[1].b1), qc1 = splat(c.s[1].c1), qc2 = splat(c.s[1].c2);
    const v4 qa1 = splat(c.s[1].a1), qa2 = splat(c.s[1].a2);
    v4 x1[L], x2[L], py1[L], py2[L], qy1[L], qy2[L];
    for (int l = 0; l < L; ++l) {
        x1[l] = first[l];
        py1[l] = py2[l] = first[l] * c.s[0].forwardGain;
        qy1[l] = qy2[l] = first[l] * c.s[1].forwardGain;
    }
    auto forward = [&](int l, int i) {
        const v4 x = load(l, i);
        const v4 py = (pb0 * x + pb1 * x1[l] - pa2 * py2[l]) - pa1 * py1[l];
        const v4 qy = (qb0 * x + qb1 * x1[l] - qa2 * qy2[l]) - qa1 * qy1[l];
        py2[l] = py1[l], py1[l] = py, qy2[l] = qy1[l], qy1[l] = qy, x1[l] = x;
        return py + qy;
    };
    for (int i = fs; i < o0; ++i)
        for (int l = 0; l < L; ++l) forward(l, i);
    for (int i = o0; i < o1; ++i) {
        v4* o = out + size_t(i - o0) * stride;
        for (int l = 0; l < L; ++l) o[l] = forward(l, i);
    }
    for (int l = 0; l < L; ++l) {
        x1[l] = x2[l] = last[l];
        py1[l] = py2[l] = last[l] * c.s[0].backwardGain;
        qy1[l] = qy2[l] = last[l] * c.s[1].backwardGain;
    }
    auto backward = [&](int l, int i) {
        const v4 py = (pc1 * x1[l] + pc2 * x2[l] - pa2 * py2[l]) - pa1 * py1[l];
        const v4 qy = (qc1 * x1[l] + qc2 * x2[l] - qa2 * qy2[l]) - qa1 * qy1[l];
        py2[l] = py1[l], py1[l] = py, qy2[l] = qy1[l], qy1[l] = qy;
        x2[l] = x1[l], x1[l] = load(l, i);
        return py + qy;
    };
    for (int i = be - 1; i >= o1; --i)
        for (int l = 0; l < L; ++l) backward(l, i);
    for (int i = o1 - 1; i >= o0; --i) {
        v4* o = out + size_t(i - o0) * stride;
        for (int l = 0; l < L; ++l) o[l] += backward(l, i);
    }
}

using u8x4 = uint8_t __attribute__((vector_size(4)));
using u16x4 = uint16_t __attribute__((vector_size(8)));
using i4 = int32_t __attribute__((vector_size(16)));

inline v4 clamp(v4 v, float lo, float hi) {
    v = v < lo ? splat(lo) : v;
    return v > hi ? splat(hi) : v;
}

inline v4 fromBytes(uint32_t px) {
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i b = _mm_cvtsi32_si128(int(px));
    return v4(_mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(b, zero), zero)));
#else
    u8x4 b;
    std::memcpy(&b, &px, 4);
    return __builtin_convertvector(b, v4);
#endif
}

// The intermediate between the passes keeps eight bits below the level, so
// faint tails are not rounded away between the two directions.
constexpr float kFraction = 256.f;

inline v4 fromFixed(const u16x4& f) {
#if defined(__SSE2__)
    __m128i q;
    std::memcpy(&q, &f, 8);
    const __m128i wide = _mm_unpacklo_epi16(_mm_move_epi64(q), _mm_setzero_si128());
    return v4(_mm_cvtepi32_ps(wide)) * (1.f / kFraction);
#else
    return __builtin_convertvector(f, v4) * (1.f / kFraction);
#endif
}

inline u16x4 toFixed(v4 v) {
    v = clamp(v * kFraction + 0.5f, 0.f, 65535.f);
#if defined(__SSE2__)
    // No unsigned 32-to-16 pack before SSE4.1: shift into the signed range and back.
    const __m128i shifted = _mm_sub_epi32(_mm_cvttps_epi32(__m128(v)), _mm_set1_epi32(32768));
    const __m128i packed = _mm_xor_si128(_mm_packs_epi32(shifted, shifted), _mm_set1_epi16(short(0x8000)));
    u16x4 out;
    std::memcpy(&out, &packed, 8);
    return out;
#else
    return __builtin_convertvector(__builtin_convertvector(v, i4), u16x4);
#endif
}

// Back to a premultiplied pixel: each channel rounded and kept within 0 and
// alpha. Byte 3 of the 32-bit word is alpha in ARGB32.
inline uint32_t toPixel(v4 v) {
    v = clamp(v + 0.5f, 0.f, 255.f);
#if defined(__SSE2__)
    const __m128 alpha = _mm_shuffle_ps(__m128(v), __m128(v), _MM_SHUFFLE(3, 3, 3, 3));
    const __m128i i = _mm_cvttps_epi32(_mm_min_ps(__m128(v), alpha));
    const __m128i w = _mm_packs_epi32(i, i);
    return uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(w, w)));
#else
    v = v > v[3] ? splat(v[3]) : v;
    const u8x4 b = __builtin_convertvector(__builtin_convertvector(v, i4), u8x4);
    uint32_t px;
    std::memcpy(&px, &b, 4);
    return px;
#endif
}

// Below this many pixels of work a pass runs on the calling thread alone:
// waking pool threads and handing them bands costs more than it saves.
// Measured on 8 busy cores: a 128 x 128 blur took 0.33 ms on its own thread
// against 0.53 ms (1.2 ms of CPU) shared with the pool, 192 x 192 0.65 ms
// against 0.8 to 1.3 ms; from 256 x 256 the pool wins on time (0.9 against
// 1.1 ms, at twice the CPU) and at 512 x 512 it halves it. Shadows of text,
// steps and lenses are well below; blur marks and picture frames above.
// bench/region_effects_bench (BM_BlurBySize) reports the blur by size.
constexpr int64_t kSerialBelow = int64_t(1) << 16;

// Runs fn(i) for every i in [0, count) on the calling thread, helped by
// whichever pool threads are free when the work (`pixels` in all) is large
// enough to be worth their wake-up. The caller claims bands itself and waits
// only for bands a helper is already running, so it never waits on work
// queued behind busy threads: a pool thread may call this too, however busy
// the pool is. A helper that starts after the last band was claimed finds
// nothing left and leaves without touching fn.
class Bands {
public:
    Bands(int count, std::function<void(int)> fn) : count_(count), fn_(std::move(fn)) {}

    void work() {
        for (int i = next_.fetch_add(1); i < count_; i = next_.fetch_add(1)) {
            fn_(i);
            const std::lock_guard<std::mutex> lock(mu_);
            if (++done_ == count_) allDone_.notify_all();
        }
    }
    void wait() {
        std::unique_lock<std::mutex> lock(mu_);
        allDone_.wait(lock, [this] { return done_ == count_; });
    }

private:
    const int count_;
    const std::function<void(int)> fn_;
    std::atomic<int> next_{0};
    std::mutex mu_;
    std::condition_variable allDone_;
    int done_ = 0;
};

// Helpers at work on Qt's global pool, of every caller together. Qt shares
// the GUI thread's own large fills out to that pool and waits for them: were
// all its threads working through the bands of a huge frame, a redraw would
// wait that long. So one of its threads is always left to Qt.
std::atomic<int> gHelpers{0};

template <typename Fn>
void forEachBand(int count, int64_t pixels, Fn fn) {
    if (count <= 1 || pixels < kSerialBelow) {
        for (int i = 0; i < count; ++i) fn(i);
        return;
    }
    auto bands = std::make_shared<Bands>(count, [&fn](int i) { fn(i); });
    QThreadPool* pool = QThreadPool::globalInstance();
    const int most = pool->maxThreadCount() - 1;
    for (int h = std::min(count - 1, most); h > 0; --h) {
        if (gHelpers.fetch_add(1) >= most) {
            gHelpers.fetch_sub(1);
            break;
        }
        if (!pool->tryStart([bands] {
                bands->work();
                gHelpers.fetch_sub(1);
            })) {
            gHelpers.fetch_sub(1);
            break;
        }
    }
    bands->work();
    bands->wait();
}

// A large scratch buffer on huge pages where the system offers them: a 4K
// intermediate on small pages costs more in page faults, taken by every
// worker at once under one lock, than the filtering itself.
class LargeBuffer {
public:
    explicit LargeBuffer(size_t bytes) {
        constexpr size_t kHuge = size_t(2) << 20;
        size_ = (bytes + kHuge - 1) / kHuge * kHuge;
        data_ = std::aligned_alloc(kHuge, size_);
#if defined(MADV_HUGEPAGE)
        if (data_) madvise(data_, size_, MADV_HUGEPAGE);
#endif
    }
    ~LargeBuffer() { std::free(data_); }
    LargeBuffer(const LargeBuffer&) = delete;
    LargeBuffer& operator=(const LargeBuffer&) = delete;
    void* data() const { return data_; }

private:
    void* data_ = nullptr;
    size_t size_ = 0;
};

// Lines run four side by side. The intermediate between the passes is
// stored column by column, so that both passes read and write memory in
// long runs: a column walked through row-ordered memory would touch a new
// page at every pixel and spend most of its time waiting for memory.
constexpr int kLines = 4;
constexpr int kRowsPerBand = 16;      // a multiple of kLines
constexpr int kColumnsPerStrip = 16;  // a multiple of kLines

// A line is filtered whole, or, for a blur whose parts must match the whole
// picture, in tiles of `tile` positions counted from its start, a tile's
// recursions beginning `margin` positions outside it (or at the line's ends,
// as the edge mode says). What a position gets then depends only on the
// picture and on fixed places along the line, never on which part of the
// picture is asked for: a part blurred on its own has exactly the pixels of
// the whole picture blurred the same way. The margin lets the recursion
// settle to a thousandth of a level (its slowest pole decays as
// exp(-1.72 / sigma) per step) before the tile's first output. Tiles twice
// the margin long cost a whole picture half as much filtering again and keep
// what a small part reads to about two margins round it.
struct Tiling {
    int64_t tile;
    int64_t margin;
};

constexpr Tiling kWholeLines{int64_t(1) << 40, 0};

Tiling anchoredTiling(double sigma) {
    // Capped before the conversion: an absurd sigma (or NaN) has no integer.
    constexpr int64_t kMost = int64_t(1) << 26;
    const double want = std::ceil(8 * sigma) + 8;
    const int64_t margin = want < double(kMost) ? int64_t(want) : kMost;
    return {2 * margin, margin};
}

Tiling tiling(bool anchored, double sigma) { return anchored ? anchoredTiling(sigma) : kWholeLines; }

// The positions of a line of `n` that outputs [o0, o1) read.
std::pair<int, int> reach(const Tiling& t, int n, int o0, int o1) {
    const int64_t first = int64_t(o0) / t.tile * t.tile - t.margin;
    const int64_t last = std::min<int64_t>((int64_t(o1) - 1) / t.tile * t.tile + t.tile, n) + t.margin;
    return {int(std::max<int64_t>(first, 0)), int(std::min<int64_t>(last, n))};
}

// Runs filterLines over lines [start, start + count) of length n for the
// outputs [o0, o1), tile by tile, kLines lines at a time and the rest one by
// one, into out[(i - o0) * stride + (line - start)].
template <typename Load>
void filterTiled(const Coefficients& c, const Tiling& t, int n, bool extend, int start, int count, int o0, int o1,
                 Load load, v4* out, size_t stride) {
    for (int64_t t0 = int64_t(o0) / t.tile * t.tile; t0 < o1; t0 += t.tile) {
        const int t1 = int(std::min<int64_t>(t0 + t.tile, n));
        const int a = std::max(int(t0), o0), b = std::min(t1, o1);
        const int fs = int(std::max<int64_t>(t0 - t.margin, 0)), be = int(std::min<int64_t>(t1 + t.margin, n));
        auto firstOf = [&](int line) { return fs == 0 && !extend ? splat(0) : load(line, fs); };
        auto lastOf = [&](int line) { return be == n && !extend ? splat(0) : load(line, be - 1); };
        v4* at = out + size_t(a - o0) * stride;
        int l0 = 0;
        for (; l0 + kLines <= count; l0 += kLines) {
            v4 first[kLines], last[kLines];
            for (int l = 0; l < kLines; ++l) first[l] = firstOf(start + l0 + l), last[l] = lastOf(start + l0 + l);
            filterLines<kLines>(c, fs, a, b, be, [&](int l, int i) { return load(start + l0 + l, i); }, first, last,
                                at + l0, stride);
        }
        for (; l0 < count; ++l0) {
            const v4 first = firstOf(start + l0), last = lastOf(start + l0);
            filterLines<1>(c, fs, a, b, be, [&](int, int i) { return load(start + l0, i); }, &first, &last, at + l0,
                           stride);
        }
    }
}

// Blurs the part `out` of a w x h grid of pixels read through load(x, y)
// into store(x, y, v) for every (x, y) of `out`; load is asked only for what
// the part reaches. store may write over what load reads: the rows pass has
// read everything before the columns pass stores anything.
template <typename Load, typename Store>
void blurGrid(int w, int h, const QRect& out, double sigma, bool anchored, bool extend, Load load, Store store) {
    const Coefficients c = coefficients(sigma);
    const Tiling t = tiling(anchored, sigma);
    const int x0 = out.left(), x1 = out.right() + 1, y0 = out.top(), y1 = out.bottom() + 1;
    // Named, not bound: lambdas below capture them, which clang 14 refuses for bindings.
    const auto rowsReached = reach(t, h, y0, y1);
    const int ry0 = rowsReached.first, ry1 = rowsReached.second;
    const int cw = x1 - x0, rh = ry1 - ry0;
    // Column-major: pixel (x, y) at (x - x0) * rh + (y - ry0).
    const LargeBuffer mid(size_t(cw) * size_t(rh) * sizeof(u16x4));
    if (!mid.data()) return;
    auto column = [base = static_cast<u16x4*>(mid.data()), x0, rh](int x) { return base + size_t(x - x0) * size_t(rh); };
    const auto colsReached = reach(t, w, x0, x1);
    const int rx0 = colsReached.first, rx1 = colsReached.second;
    const int64_t work = int64_t(rx1 - rx0) * rh;

    // Rows, a band at a time, into the intermediate.
    forEachBand((rh + kRowsPerBand - 1) / kRowsPerBand, work, [&](int band) {
        const int yb = ry0 + band * kRowsPerBand, rows = std::min(ry1, yb + kRowsPerBand) - yb;
        std::unique_ptr<v4[]> buf(new v4[size_t(cw) * kRowsPerBand]);
        filterTiled(c, t, w, extend, yb, rows, x0, x1, [&](int y, int x) { return load(x, y); }, buf.get(),
                    kRowsPerBand);
        for (int x = x0; x < x1; ++x) {
            const v4* in = &buf[size_t(x - x0) * kRowsPerBand];
            u16x4* to = column(x) + (yb - ry0);
            for (int r = 0; r < rows; ++r) to[r] = toFixed(in[r]);
        }
    });

    // Columns, a strip at a time, out through store.
    const int oh = y1 - y0;
    forEachBand((cw + kColumnsPerStrip - 1) / kColumnsPerStrip, int64_t(cw) * rh, [&](int strip) {
        const int xs = x0 + strip * kColumnsPerStrip, cols = std::min(x1, xs + kColumnsPerStrip) - xs;
        std::unique_ptr<v4[]> buf(new v4[size_t(oh) * kColumnsPerStrip]);
        filterTiled(c, t, h, extend, xs, cols, y0, y1,
                    [&](int x, int y) { return fromFixed(column(x)[y - ry0]); }, buf.get(), kColumnsPerStrip);
        for (int y = y0; y < y1; ++y) {
            const v4* in = &buf[size_t(y - y0) * kColumnsPerStrip];
            for (int l = 0; l < cols; ++l) store(xs + l, y, in[l]);
        }
    });
}

// Above this sigma the blur runs at a reduced scale (the factor below): the
// result is so smooth that shrinking by box averages and growing back by
// linear interpolation changes it by well under a level, at a quarter (or a
// sixteenth) of the work.
constexpr double kHalfScaleSigma = 16;
constexpr double kQuarterScaleSigma = 40;

int reduction(double sigma) { return sigma >= kQuarterScaleSigma ? 4 : sigma >= kHalfScaleSigma ? 2 : 1; }

// The pixels a blur reads (rows top-down, 32 bits each) and where it writes
// the part it was asked for: pixel (x, y) of the picture lands at
// (x - origin.x, y - origin.y) of the target, which may be the picture itself.
struct Pixels {
    const uchar* bits;
    qsizetype bpl;
    int w, h;
    const uint32_t* row(int y) const { return reinterpret_cast<const uint32_t*>(bits + qsizetype(y) * bpl); }
};

struct Target {
    uchar* bits;
    qsizetype bpl;
    QPoint origin;
    uint32_t* row(int y) const {
        return reinterpret_cast<uint32_t*>(bits + qsizetype(y - origin.y()) * bpl) - origin.x();
    }
};

// Where pixel x's centre falls among the reduced pixels: between i0 and i1,
// t of the way.
struct Tap {
    int i0, i1;
    float t;
};

Tap tapAt(int x, int f, int ln) {
    const float p = (float(x) + 0.5f) / float(f) - 0.5f;
    const int i = int(std::floor(p));
    return {std::clamp(i, 0, ln - 1), std::clamp(i + 1, 0, ln - 1), p - float(i)};
}

void blurPixels(const Pixels& src, const QRect& area, double sigma, bool anchored, Edges edges, const Target& dst) {
    const int w = src.w, h = src.h;
    const bool extend = edges == Edges::extend;
    auto pixelAt = [&](int x, int y) -> v4 {
        if (x < 0 || y < 0 || x >= w || y >= h) {
            if (!extend) return splat(0);
            x = std::clamp(x, 0, w - 1), y = std::clamp(y, 0, h - 1);
        }
        return fromBytes(src.row(y)[x]);
    };

    const int f = reduction(sigma);
    if (f == 1 || w < 4 * f || h < 4 * f) {
        blurGrid(w, h, area, sigma, anchored, extend, [&](int x, int y) { return fromBytes(src.row(y)[x]); },
                 [&](int x, int y, v4 v) { dst.row(y)[x] = toPixel(v); });
        return;
    }

    // Shrink by f x f box averages (beyond the edges as the edge mode says),
    // blur what is left of the variance, then grow back by interpolation.
    // Box (f^2 - 1) / 12 and tent f^2 / 6 add to the blur's variance.
    const int lw = (w + f - 1) / f, lh = (h + f - 1) / f;
    const double lowSigma = std::sqrt(std::max(sigma * sigma - (f * f - 1) / 12.0 - f * f / 6.0, 1.0)) / f;
    // The reduced pixels the part's interpolation reads, and those their blur reads.
    const QRect lowOut(QPoint(tapAt(area.left(), f, lw).i0, tapAt(area.top(), f, lh).i0),
                       QPoint(tapAt(area.right(), f, lw).i1, tapAt(area.bottom(), f, lh).i1));
    const Tiling t = tiling(anchored, lowSigma);
    // Named, not bound: lambdas below capture them, which clang 14 refuses for bindings.
    const auto lowColsReached = reach(t, lw, lowOut.left(), lowOut.right() + 1);
    const int ix0 = lowColsReached.first, ix1 = lowColsReached.second;
    const auto lowRowsReached = reach(t, lh, lowOut.top(), lowOut.bottom() + 1);
    const int iy0 = lowRowsReached.first, iy1 = lowRowsReached.second;
    const int iw = ix1 - ix0, ih = iy1 - iy0;
    const LargeBuffer lowBuffer(size_t(iw) * size_t(ih) * sizeof(v4));
    if (!lowBuffer.data()) return;
    v4* const low = static_cast<v4*>(lowBuffer.data());
    const size_t stride = size_t(iw);
    auto lowAt = [low, stride, ix0, iy0](int x, int y) -> v4& { return low[size_t(y - iy0) * stride + size_t(x - ix0)]; };

    const float area2 = 1.f / float(f * f);
    const int fullBlocks = w / f;  // blocks wholly inside a row
    forEachBand((ih + kRowsPerBand - 1) / kRowsPerBand, int64_t(iw) * ih * f * f, [&](int band) {
        for (int ly = iy0 + band * kRowsPerBand; ly < std::min(iy1, iy0 + (band + 1) * kRowsPerBand); ++ly) {
            v4* out = &lowAt(ix0, ly);
            std::fill(out, out + iw, splat(0));
            for (int dy = 0; dy < f; ++dy) {
                int y = ly * f + dy;
                if (y >= h) {
                    if (!extend) continue;
                    y = h - 1;
                }
                const uint32_t* row = src.row(y);
                for (int lx = ix0; lx < std::min(ix1, fullBlocks); ++lx) {
                    const uint32_t* px = row + lx * f;
                    v4 sum = fromBytes(px[0]);
                    for (int dx = 1; dx < f; ++dx) sum += fromBytes(px[dx]);
                    out[lx - ix0] += sum;
                }
                for (int lx = std::max(ix0, fullBlocks); lx < ix1; ++lx)
                    for (int dx = 0; dx < f; ++dx) out[lx - ix0] += pixelAt(lx * f + dx, y);
            }
            for (int i = 0; i < iw; ++i) out[i] *= area2;
        }
    });
    blurGrid(lw, lh, lowOut, lowSigma, anchored, extend, [&](int x, int y) { return lowAt(x, y); },
             [&](int x, int y, v4 v) { lowAt(x, y) = v; });

    std::vector<Tap> tx(static_cast<size_t>(area.width()));
    for (int x = area.left(); x <= area.right(); ++x) tx[size_t(x - area.left())] = tapAt(x, f, lw);
    const int bx0 = lowOut.left(), bw = lowOut.width();
    forEachBand((area.height() + kRowsPerBand - 1) / kRowsPerBand, int64_t(area.width()) * area.height(),
                [&](int band) {
        std::unique_ptr<v4[]> between(new v4[size_t(bw)]);
        const int top = area.top() + band * kRowsPerBand;
        for (int y = top; y < std::min(area.bottom() + 1, top + kRowsPerBand); ++y) {
            // Between two reduced rows first, then along the row.
            const Tap r = tapAt(y, f, lh);
            const v4* above = &lowAt(bx0, r.i0);
            const v4* below = &lowAt(bx0, r.i1);
            for (int i = 0; i < bw; ++i) between[i] = above[i] + (below[i] - above[i]) * r.t;
            uint32_t* row = dst.row(y);
            for (int x = area.left(); x <= area.right(); ++x) {
                const Tap& c = tx[size_t(x - area.left())];
                const v4 a = between[c.i0 - bx0], b = between[c.i1 - bx0];
                row[x] = toPixel(a + (b - a) * c.t);
            }
        }
    });
}

int smallRadius(double sigma) { return std::max(1, int(std::ceil(sigma * 3))); }

// Below a sigma of one the recursive form loses its shape; a short direct
// kernel is exact and cheap there.
class SmallKernel {
public:
    SmallKernel(double sigma, Edges edges) : radius_(smallRadius(sigma)), extend_(edges == Edges::extend) {
        weights_.resize(size_t(2 * radius_ + 1));
        double sum = 0;
        for (int i = -radius_; i <= radius_; ++i)
            sum += weights_[size_t(i + radius_)] = float(std::exp(-(i * i) / (2 * sigma * sigma)));
        for (float& v : weights_) v = float(v / sum);
    }
    int radius() const { return radius_; }
    // The weighted sum round position i of a line of n, read through at(t):
    // four channels (v4) or one (float).
    template <typename V, typename At>
    V tapped(int i, int n, At at) const {
        V acc{};
        for (int j = -radius_; j <= radius_; ++j) {
            int t = i + j;
            if (t < 0 || t >= n) {
                if (!extend_) continue;
                t = std::clamp(t, 0, n - 1);
            }
            acc += weights_[size_t(j + radius_)] * at(t);
        }
        return acc;
    }

private:
    int radius_;
    bool extend_;
    std::vector<float> weights_;
};

void blurSmall(const Pixels& src, const QRect& area, double sigma, Edges edges, const Target& dst) {
    const int w = src.w, h = src.h;
    const SmallKernel kernel(sigma, edges);
    const int radius = kernel.radius();
    auto tapped = [&](int i, int n, auto at) { return kernel.tapped<v4>(i, n, at); };
    // Rows first, for the rows the part's columns reach.
    const int y0 = std::max(0, area.top() - radius), y1 = std::min(h, area.bottom() + 1 + radius);
    const int mw = area.width();
    std::vector<v4> mid(size_t(mw) * size_t(y1 - y0));
    for (int y = y0; y < y1; ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            mid[size_t(y - y0) * size_t(mw) + size_t(x - area.left())] =
                tapped(x, w, [&](int t) { return fromBytes(src.row(y)[t]); });
    for (int y = area.top(); y <= area.bottom(); ++y) {
        std::vector<v4> line(static_cast<size_t>(mw));
        for (int x = area.left(); x <= area.right(); ++x)
            line[size_t(x - area.left())] =
                tapped(y, h, [&](int t) { return mid[size_t(t - y0) * size_t(mw) + size_t(x - area.left())]; });
        uint32_t* row = dst.row(y);
        for (int x = area.left(); x <= area.right(); ++x) row[x] = toPixel(line[size_t(x - area.left())]);
    }
}

bool blurs(double sigma) { return sigma >= 0.1 && std::isfinite(sigma); }

void blur(const Pixels& src, const QRect& area, double sigma, bool anchored, Edges edges, const Target& dst) {
    if (sigma < 1) blurSmall(src, area, sigma, edges, dst);
    else blurPixels(src, area, sigma, anchored, edges, dst);
}

} // namespace

void gaussianBlur(QImage& image, double sigma, Edges edges) {
    if (!blurs(sigma) || image.isNull()) return;
    if (image.format() != QImage::Format_ARGB32_Premultiplied)
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) return;
    // Taken once: bits() may detach, which must not happen on the workers.
    uchar* const bits = image.bits();
    const qsizetype bpl = image.bytesPerLine();
    blur(Pixels{bits, bpl, image.width(), image.height()}, image.rect(), sigma, false, edges,
         Target{bits, bpl, QPoint()});
}

void gaussianBlurMask(QImage& mask, double sigma, Edges edges) {
    if (!blurs(sigma) || mask.isNull()) return;
    if (mask.format() != QImage::Format_Alpha8 && mask.format() != QImage::Format_Grayscale8)
        mask = mask.convertToFormat(QImage::Format_Alpha8);
    if (mask.isNull()) return;
    const int w = mask.width(), h = mask.height();
    uchar* const bits = mask.bits();
    const qsizetype bpl = mask.bytesPerLine();
    const bool extend = edges == Edges::extend;
    auto at = [bits, bpl](int x, int y) -> uchar& { return bits[qsizetype(y) * bpl + x]; };

    if (sigma < 1) {
        // The short direct kernel, one value at a time.
        const SmallKernel kernel(sigma, edges);
        auto tapped = [&](int i, int n, auto value) { return kernel.tapped<float>(i, n, value); };
        std::vector<float> mid(size_t(w) * size_t(h));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) mid[size_t(y) * size_t(w) + size_t(x)] = tapped(x, w, [&](int t) { return float(at(t, y)); });
        for (int x = 0; x < w; ++x) {
            std::vector<float> column(static_cast<size_t>(h));
            for (int y = 0; y < h; ++y)
                column[size_t(y)] = tapped(y, h, [&](int t) { return mid[size_t(t) * size_t(w) + size_t(x)]; });
            for (int y = 0; y < h; ++y) at(x, y) = uchar(std::clamp(column[size_t(y)] + 0.5f, 0.f, 255.f));
        }
        return;
    }

    // The rows pass runs four rows side by side in one vector's lanes, the
    // columns pass four columns: each lane is its own line, so a quarter of
    // the four-channel blur's work. The intermediate, column by column in
    // the same fixed point as the picture blur's, turns one packing into
    // the other.
    const Coefficients c = coefficients(sigma);
    const int rowGroups = (h + 3) / 4, columnGroups = (w + 3) / 4, tall = rowGroups * 4;
    std::vector<uint16_t> mid(size_t(columnGroups) * 4 * size_t(tall));
    auto midAt = [&mid, tall](int x, int y) -> uint16_t& { return mid[size_t(x) * size_t(tall) + size_t(y)]; };
    auto value = [&](int x, int y) { return y < h && x < w ? float(at(x, y)) : 0.f; };

    // A quarter of a picture blur's work per pixel, so the pool pays from
    // four times the pixels.
    const int64_t work = int64_t(w) * h / 4;
    forEachBand((rowGroups + 3) / 4, work, [&](int band) {
        const int g0 = band * 4, groups = std::min(rowGroups, g0 + 4) - g0;
        std::unique_ptr<v4[]> buf(new v4[size_t(w) * 4]);
        filterTiled(c, kWholeLines, w, extend, g0, groups, 0, w,
                    [&](int g, int x) { return v4{value(x, 4 * g), value(x, 4 * g + 1), value(x, 4 * g + 2), value(x, 4 * g + 3)}; },
                    buf.get(), 4);
        for (int x = 0; x < w; ++x)
            for (int g = 0; g < groups; ++g) {
                const u16x4 f = toFixed(buf[size_t(x) * 4 + size_t(g)]);
                for (int k = 0; k < 4; ++k) midAt(x, 4 * (g0 + g) + k) = f[k];
            }
    });
    forEachBand((columnGroups + 3) / 4, work, [&](int strip) {
        const int g0 = strip * 4, groups = std::min(columnGroups, g0 + 4) - g0;
        std::unique_ptr<v4[]> buf(new v4[size_t(h) * 4]);
        auto fixedAt = [&](int x, int y) { return x < w ? float(midAt(x, y)) * (1.f / kFraction) : 0.f; };
        filterTiled(c, kWholeLines, h, extend, g0, groups, 0, h,
                    [&](int g, int y) {
                        return v4{fixedAt(4 * g, y), fixedAt(4 * g + 1, y), fixedAt(4 * g + 2, y), fixedAt(4 * g + 3, y)};
                    },
                    buf.get(), 4);
        for (int y = 0; y < h; ++y)
            for (int g = 0; g < groups; ++g) {
                const v4 v = clamp(buf[size_t(y) * 4 + size_t(g)] + 0.5f, 0.f, 255.f);
                for (int k = 0; k < 4 && 4 * (g0 + g) + k < w; ++k) at(4 * (g0 + g) + k, y) = uchar(v[k]);
            }
    });
}

void forEachRowBand(int top, int bottom, int64_t pixels, const std::function<void(int, int)>& fn) {
    if (bottom <= top) return;
    forEachBand((bottom - top + kRowsPerBand - 1) / kRowsPerBand, pixels, [&](int band) {
        const int first = top + band * kRowsPerBand;
        fn(first, std::min(bottom, first + kRowsPerBand));
    });
}

int gaussianReach(double sigma) {
    if (!blurs(sigma)) return 0;
    if (sigma < 1) return smallRadius(sigma);
    // The reduced grid's tiles and margins, and the box and interpolation
    // taps round them.
    const int f = reduction(sigma);
    const double gridSigma =
        f == 1 ? sigma : std::sqrt(std::max(sigma * sigma - (f * f - 1) / 12.0 - f * f / 6.0, 1.0)) / f;
    const Tiling t = anchoredTiling(gridSigma);
    return int(std::min<int64_t>((t.tile / 2 + t.margin) * f + 2 * f, std::numeric_limits<int>::max()));
}

QImage gaussianBlurred(const QImage& image, const QRect& area, double sigma, Edges edges) {
    const QImage src = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QRect part = area & src.rect();
    if (src.isNull() || part.isEmpty()) return QImage();
    if (!blurs(sigma)) return src.copy(part);
    QImage out(part.size(), QImage::Format_ARGB32_Premultiplied);
    if (out.isNull()) return out;
    blur(Pixels{src.constBits(), src.bytesPerLine(), src.width(), src.height()}, part, sigma, true, edges,
         Target{out.bits(), out.bytesPerLine(), part.topLeft()});
    return out;
}

} // namespace tw::raster
