#include "media/media_yuv.h"

#include <cstddef>

namespace tw::media {

namespace {

// Fixed point with 16 fractional bits. Full-range RGB to BT.709 limited
// range: Y = 16 + 219/255 (Kr R + Kg G + Kb B), Cb and Cr = 128 + 224/255
// times the scaled colour differences.
constexpr int kShift = 16;
constexpr double kKr = 0.2126, kKb = 0.0722, kKg = 1.0 - kKr - kKb;
constexpr int fix(double v) { return int(v * (1 << kShift) + (v < 0 ? -0.5 : 0.5)); }
constexpr int kYR = fix(219.0 / 255 * kKr), kYG = fix(219.0 / 255 * kKg), kYB = fix(219.0 / 255 * kKb);
constexpr int kUR = fix(-224.0 / 255 * kKr / (2 * (1 - kKb))), kUG = fix(-224.0 / 255 * kKg / (2 * (1 - kKb))),
              kUB = fix(224.0 / 255 * 0.5);
constexpr int kVR = fix(224.0 / 255 * 0.5), kVG = fix(-224.0 / 255 * kKg / (2 * (1 - kKr))),
              kVB = fix(-224.0 / 255 * kKb / (2 * (1 - kKr)));
constexpr int kYOffset = (16 << kShift) + (1 << (kShift - 1));
// Chroma is taken from the sum of four pixels: two more fractional bits.
constexpr int kCOffset = (128 << (kShift + 2)) + (1 << (kShift + 1));

inline uint8_t luma(uint32_t p) {
    const int b = int(p & 0xff), g = int((p >> 8) & 0xff), r = int((p >> 16) & 0xff);
    return uint8_t((kYR * r + kYG * g + kYB * b + kYOffset) >> kShift);
}

// One pair of rows: two rows of luma and one of each chroma. Plain loops
// over whole pixels, which the vectorizer turns into SIMD code.
#if defined(__GNUC__) && !defined(__clang__)
__attribute__((target_clones("avx2", "default")))
#endif
void rowPair(const uint32_t* top, const uint32_t* bottom, int width, uint8_t* y0, uint8_t* y1, uint8_t* u,
             uint8_t* v) {
    for (int x = 0; x < width; ++x) {
        y0[x] = luma(top[x]);
        y1[x] = luma(bottom[x]);
    }
    for (int x = 0; x < width / 2; ++x) {
        const uint32_t a = top[2 * x], b = top[2 * x + 1], c = bottom[2 * x], d = bottom[2 * x + 1];
        const int sb = int(a & 0xff) + int(b & 0xff) + int(c & 0xff) + int(d & 0xff);
        const int sg = int((a >> 8) & 0xff) + int((b >> 8) & 0xff) + int((c >> 8) & 0xff) + int((d >> 8) & 0xff);
        const int sr = int((a >> 16) & 0xff) + int((b >> 16) & 0xff) + int((c >> 16) & 0xff) + int((d >> 16) & 0xff);
        u[x] = uint8_t((kUR * sr + kUG * sg + kUB * sb + kCOffset) >> (kShift + 2));
        v[x] = uint8_t((kVR * sr + kVG * sg + kVB * sb + kCOffset) >> (kShift + 2));
    }
}

} // namespace

void bgrxToI420(const uint8_t* src, int srcStride, int width, int height, const PlanesOut& out) {
    for (int row = 0; row + 1 < height; row += 2) {
        const auto* top = reinterpret_cast<const uint32_t*>(src + std::ptrdiff_t(row) * srcStride);
        const auto* bottom = reinterpret_cast<const uint32_t*>(src + std::ptrdiff_t(row + 1) * srcStride);
        rowPair(top, bottom, width, out.y + std::ptrdiff_t(row) * out.yStride, out.y + std::ptrdiff_t(row + 1) * out.yStride,
                out.u + std::ptrdiff_t(row / 2) * out.uStride, out.v + std::ptrdiff_t(row / 2) * out.vStride);
    }
}

} // namespace tw::media
