// The Gaussian blur of the raster helpers: Deriche's fourth-order recursive
// approximation, run forwards and backwards along every row and column, so
// its cost per pixel does not grow with sigma. The filter is kept as two
// second-order sections per direction (not one fourth-order polynomial):
// in single precision that stays within a hundredth of a level of the true
// Gaussian for sigma up to 150, where the polynomial form drifts by levels.
#include "platform/raster.h"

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
#include <memory>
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

// Filters L lines of `n` pixels each, read through `load(l, i)`, into
// out[i * stride + l] (forward plus backward responses). first[l] and
// last[l] continue line l beyond its ends. The lines run side by side so
// that the recursions, each waiting on its own previous output, overlap; the
// newest output is subtracted last for the same reason.
template <int L, typename Load>
void filterLines(const Coefficients& c, int n, Load load, const v4* first, const v4* last, v4* out, size_t stride) {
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
    for (int i = 0; i < n; ++i) {
        v4* o = out + size_t(i) * stride;
        for (int l = 0; l < L; ++l) {
            const v4 x = load(l, i);
            const v4 py = (pb0 * x + pb1 * x1[l] - pa2 * py2[l]) - pa1 * py1[l];
            const v4 qy = (qb0 * x + qb1 * x1[l] - qa2 * qy2[l]) - qa1 * qy1[l];
            py2[l] = py1[l], py1[l] = py, qy2[l] = qy1[l], qy1[l] = qy, x1[l] = x;
            o[l] = py + qy;
        }
    }
    for (int l = 0; l < L; ++l) {
        x1[l] = x2[l] = last[l];
        py1[l] = py2[l] = last[l] * c.s[0].backwardGain;
        qy1[l] = qy2[l] = last[l] * c.s[1].backwardGain;
    }
    for (int i = n - 1; i >= 0; --i) {
        v4* o = out + size_t(i) * stride;
        for (int l = 0; l < L; ++l) {
            const v4 py = (pc1 * x1[l] + pc2 * x2[l] - pa2 * py2[l]) - pa1 * py1[l];
            const v4 qy = (qc1 * x1[l] + qc2 * x2[l] - qa2 * qy2[l]) - qa1 * qy1[l];
            py2[l] = py1[l], py1[l] = py, qy2[l] = qy1[l], qy1[l] = qy;
            x2[l] = x1[l], x1[l] = load(l, i);
            o[l] += py + qy;
        }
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

// Runs fn(i) for every i in [0, count) on the calling thread, helped by
// whichever pool threads are free. The caller claims bands itself and waits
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

template <typename Fn>
void forEachBand(int count, Fn fn) {
    if (count <= 1) {
        for (int i = 0; i < count; ++i) fn(i);
        return;
    }
    auto bands = std::make_shared<Bands>(count, [&fn](int i) { fn(i); });
    QThreadPool* pool = QThreadPool::globalInstance();
    for (int h = std::min(count - 1, pool->maxThreadCount()); h > 0; --h)
        if (!pool->tryStart([bands] { bands->work(); })) break;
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

// Runs filterLines over `count` lines starting at `start`, kLines at a time
// and the rest one by one, into out[i * stride + l].
template <typename Load, typename First, typename Last>
void filterRange(const Coefficients& c, int n, int start, int count, Load load, First firstOf, Last lastOf, v4* out,
                 size_t stride) {
    int l0 = 0;
    for (; l0 + kLines <= count; l0 += kLines) {
        v4 first[kLines], last[kLines];
        for (int l = 0; l < kLines; ++l) first[l] = firstOf(start + l0 + l), last[l] = lastOf(start + l0 + l);
        filterLines<kLines>(c, n, [&](int l, int i) { return load(start + l0 + l, i); }, first, last, out + l0, stride);
    }
    for (; l0 < count; ++l0) {
        const v4 first = firstOf(start + l0), last = lastOf(start + l0);
        filterLines<1>(c, n, [&](int, int i) { return load(start + l0, i); }, &first, &last, out + l0, stride);
    }
}

// Blurs a w x h grid of pixels read through load(x, y) into store(x, y, v),
// which may write over what load reads: the rows pass has read everything
// before the columns pass stores anything.
template <typename Load, typename Store>
void blurGrid(int w, int h, double sigma, bool extend, Load load, Store store) {
    const Coefficients c = coefficients(sigma);
    // Column-major: pixel (x, y) at x * h + y.
    const LargeBuffer mid(size_t(w) * size_t(h) * sizeof(u16x4));
    if (!mid.data()) return;
    auto column = [base = static_cast<u16x4*>(mid.data()), h](int x) { return base + size_t(x) * size_t(h); };

    // Rows, a band at a time, into the intermediate.
    forEachBand((h + kRowsPerBand - 1) / kRowsPerBand, [&](int band) {
        const int y0 = band * kRowsPerBand, rows = std::min(h, y0 + kRowsPerBand) - y0;
        std::unique_ptr<v4[]> buf(new v4[size_t(w) * kRowsPerBand]);
        filterRange(
            c, w, y0, rows, [&](int y, int x) { return load(x, y); },
            [&](int y) { return extend ? load(0, y) : splat(0); },
            [&](int y) { return extend ? load(w - 1, y) : splat(0); }, buf.get(), kRowsPerBand);
        for (int x = 0; x < w; ++x) {
            const v4* in = &buf[size_t(x) * kRowsPerBand];
            u16x4* out = column(x) + y0;
            for (int r = 0; r < rows; ++r) out[r] = toFixed(in[r]);
        }
    });

    // Columns, a strip at a time, out through store.
    forEachBand((w + kColumnsPerStrip - 1) / kColumnsPerStrip, [&](int strip) {
        const int x0 = strip * kColumnsPerStrip, cols = std::min(w, x0 + kColumnsPerStrip) - x0;
        std::unique_ptr<v4[]> buf(new v4[size_t(h) * kColumnsPerStrip]);
        filterRange(
            c, h, x0, cols, [&](int x, int y) { return fromFixed(column(x)[y]); },
            [&](int x) { return extend ? fromFixed(column(x)[0]) : splat(0); },
            [&](int x) { return extend ? fromFixed(column(x)[h - 1]) : splat(0); }, buf.get(), kColumnsPerStrip);
        for (int y = 0; y < h; ++y) {
            const v4* in = &buf[size_t(y) * kColumnsPerStrip];
            for (int l = 0; l < cols; ++l) store(x0 + l, y, in[l]);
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

void blurPixels(QImage& image, double sigma, Edges edges) {
    const int w = image.width(), h = image.height();
    const bool extend = edges == Edges::extend;
    // Taken once: scanLine() may detach, which must not happen on the workers.
    uchar* const bits = image.bits();
    const qsizetype bpl = image.bytesPerLine();
    auto pixels = [bits, bpl](int y) { return reinterpret_cast<uint32_t*>(bits + qsizetype(y) * bpl); };
    auto pixelAt = [&](int x, int y) -> v4 {
        if (x < 0 || y < 0 || x >= w || y >= h) {
            if (!extend) return splat(0);
            x = std::clamp(x, 0, w - 1), y = std::clamp(y, 0, h - 1);
        }
        return fromBytes(pixels(y)[x]);
    };

    const int f = reduction(sigma);
    if (f == 1 || w < 4 * f || h < 4 * f) {
        blurGrid(w, h, sigma, extend, [&](int x, int y) { return fromBytes(pixels(y)[x]); },
                 [&](int x, int y, v4 v) { pixels(y)[x] = toPixel(v); });
        return;
    }

    // Shrink by f x f box averages (beyond the edges as the edge mode says),
    // blur what is left of the variance, then grow back by interpolation.
    // Box (f^2 - 1) / 12 and tent f^2 / 6 add to the blur's variance.
    const int lw = (w + f - 1) / f, lh = (h + f - 1) / f;
    const double lowSigma = std::sqrt(std::max(sigma * sigma - (f * f - 1) / 12.0 - f * f / 6.0, 1.0)) / f;
    const LargeBuffer lowBuffer(size_t(lw) * size_t(lh) * sizeof(v4));
    if (!lowBuffer.data()) return;
    v4* const low = static_cast<v4*>(lowBuffer.data());
    const float area = 1.f / float(f * f);
    const int fullBlocks = w / f;  // blocks wholly inside a row
    forEachBand((lh + kRowsPerBand - 1) / kRowsPerBand, [&](int band) {
        for (int ly = band * kRowsPerBand; ly < std::min(lh, (band + 1) * kRowsPerBand); ++ly) {
            v4* out = low + size_t(ly) * size_t(lw);
            std::fill(out, out + lw, splat(0));
            for (int dy = 0; dy < f; ++dy) {
                int y = ly * f + dy;
                if (y >= h) {
                    if (!extend) continue;
                    y = h - 1;
                }
                const uint32_t* row = pixels(y);
                for (int lx = 0; lx < fullBlocks; ++lx) {
                    const uint32_t* px = row + lx * f;
                    v4 sum = fromBytes(px[0]);
                    for (int dx = 1; dx < f; ++dx) sum += fromBytes(px[dx]);
                    out[lx] += sum;
                }
                for (int lx = fullBlocks; lx < lw; ++lx)
                    for (int dx = 0; dx < f; ++dx) out[lx] += pixelAt(lx * f + dx, y);
            }
            for (int lx = 0; lx < lw; ++lx) out[lx] *= area;
        }
    });
    const size_t stride = size_t(lw);
    blurGrid(lw, lh, lowSigma, extend, [&](int x, int y) { return low[size_t(y) * stride + size_t(x)]; },
             [&](int x, int y, v4 v) { low[size_t(y) * stride + size_t(x)] = v; });

    // Pixel x's centre lies at (x + 0.5) / f - 0.5 in reduced pixels.
    struct Tap {
        int i0, i1;
        float t;
    };
    auto taps = [f](int n, int ln) {
        std::vector<Tap> out(static_cast<size_t>(n));
        for (int x = 0; x < n; ++x) {
            const float p = (float(x) + 0.5f) / float(f) - 0.5f;
            const int i = int(std::floor(p));
            out[size_t(x)] = {std::clamp(i, 0, ln - 1), std::clamp(i + 1, 0, ln - 1), p - float(i)};
        }
        return out;
    };
    const std::vector<Tap> tx = taps(w, lw), ty = taps(h, lh);
    forEachBand((h + kRowsPerBand - 1) / kRowsPerBand, [&](int band) {
        std::unique_ptr<v4[]> between(new v4[size_t(lw)]);
        for (int y = band * kRowsPerBand; y < std::min(h, (band + 1) * kRowsPerBand); ++y) {
            // Between two reduced rows first, then along the row.
            const Tap& r = ty[size_t(y)];
            const v4* above = low + size_t(r.i0) * stride;
            const v4* below = low + size_t(r.i1) * stride;
            for (int lx = 0; lx < lw; ++lx) between[lx] = above[lx] + (below[lx] - above[lx]) * r.t;
            uint32_t* row = pixels(y);
            for (int x = 0; x < w; ++x) {
                const Tap& c = tx[size_t(x)];
                row[x] = toPixel(between[c.i0] + (between[c.i1] - between[c.i0]) * c.t);
            }
        }
    });
}

// Below a sigma of one the recursive form loses its shape; a short direct
// kernel is exact and cheap there.
void blurSmall(QImage& image, double sigma, Edges edges) {
    const int w = image.width(), h = image.height();
    const int radius = std::max(1, int(std::ceil(sigma * 3)));
    std::vector<float> k(size_t(2 * radius + 1));
    double sum = 0;
    for (int i = -radius; i <= radius; ++i) sum += k[size_t(i + radius)] = float(std::exp(-(i * i) / (2 * sigma * sigma)));
    for (float& v : k) v = float(v / sum);
    const bool extend = edges == Edges::extend;
    auto pass = [&](int n, int lines, auto at, auto store) {
        std::vector<v4> line(static_cast<size_t>(n));
        for (int l = 0; l < lines; ++l) {
            for (int i = 0; i < n; ++i) {
                v4 acc = splat(0);
                for (int j = -radius; j <= radius; ++j) {
                    int t = i + j;
                    if (t < 0 || t >= n) {
                        if (!extend) continue;
                        t = std::clamp(t, 0, n - 1);
                    }
                    acc += k[size_t(j + radius)] * at(l, t);
                }
                line[size_t(i)] = acc;
            }
            for (int i = 0; i < n; ++i) store(l, i, line[size_t(i)]);
        }
    };
    std::vector<v4> mid(size_t(w) * size_t(h));
    pass(
        w, h, [&](int y, int x) { return fromBytes(reinterpret_cast<const uint32_t*>(image.constScanLine(y))[x]); },
        [&](int y, int x, v4 v) { mid[size_t(y) * size_t(w) + size_t(x)] = v; });
    pass(
        h, w, [&](int x, int y) { return mid[size_t(y) * size_t(w) + size_t(x)]; },
        [&](int x, int y, v4 v) { reinterpret_cast<uint32_t*>(image.scanLine(y))[x] = toPixel(v); });
}

} // namespace

void gaussianBlur(QImage& image, double sigma, Edges edges) {
    if (!(sigma >= 0.1) || !std::isfinite(sigma) || image.isNull()) return;
    if (image.format() != QImage::Format_ARGB32_Premultiplied)
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) return;
    if (sigma < 1) blurSmall(image, sigma, edges);
    else blurPixels(image, sigma, edges);
}

} // namespace tw::raster
