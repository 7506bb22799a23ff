/*
 * Fills rectangles in place from the pixels around them. For each rectangle it clips to the
 * picture, works out which sides have pixels beyond them, collects one median colour per column or
 * row on those sides, and then writes each inner pixel as a weighted mean of up to four of them.
 * Pixels does all the access, turning y-up coordinates into stored rows and clamping positions
 * into the picture.
 */
#include "editor/model/erase_fill.h"

#include <QImage>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace tw::EraseFill {

namespace {

using Colour = std::array<uint8_t, 3>;

// Drops the fraction, keeping far-off values far off without overflowing.
int64_t whole(double v) { return int64_t(std::clamp(std::trunc(v), -1e15, 1e15)); }

// The middle value, so one stray pixel among three has no effect: for 10, 200 and 30 this takes
// the larger of 10 and min(200, 30), which is 30.
uint8_t median(uint8_t a, uint8_t b, uint8_t c) { return std::max(std::min(a, b), std::min(std::max(a, b), c)); }

class Pixels {
public:
    // Calling bits() once detaches a shared image, so writes reach this image alone. The pointer
    // is good only while the image keeps its buffer.
    explicit Pixels(QImage& image)
        : bits_(image.bits()), bpl_(image.bytesPerLine()), w_(image.width()), h_(image.height()) {}

    // Column x of y-up row y, both clamped into the picture.
    uint32_t& at(int64_t x, int64_t y) {
        // Clamping repeats the border pixel for samples that fall outside. The picture must not be
        // empty, or the upper limit would lie below the lower one.
        x = std::clamp<int64_t>(x, 0, w_ - 1);
        y = std::clamp<int64_t>(y, 0, h_ - 1);
        // QImage stores the top row first: with a height of 100, y 0 is stored row 99.
        return reinterpret_cast<uint32_t*>(bits_ + qsizetype(h_ - 1 - y) * bpl_)[x];
    }
    // The channel-wise median of three pixels; alpha is not sampled.
    Colour median3(int64_t x1, int64_t y1, int64_t x2, int64_t y2, int64_t x3, int64_t y3) {
        const uint32_t a = at(x1, y1), b = at(x2, y2), c = at(x3, y3);
        Colour out;
        for (int k = 0; k < 3; ++k)
            out[size_t(k)] = median(uint8_t(a >> (8 * k)), uint8_t(b >> (8 * k)), uint8_t(c >> (8 * k)));
        return out;
    }

private:
    uchar* bits_;
    qsizetype bpl_;
    int64_t w_, h_;
};

} // namespace

void apply(const std::vector<Rect>& rects, QImage& image) {
    switch (image.format()) {
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
    case QImage::Format_RGB32: break;
    default: return;
    }
    if (image.isNull()) return;
    const int64_t width = image.width(), height = image.height();
    Pixels px(image);
    for (const Rect& r : rects) {
        if (r.isNull() || !std::isfinite(r.minX()) || !std::isfinite(r.maxX()) || !std::isfinite(r.minY()) ||
            !std::isfinite(r.maxY()))
            continue;
        // Maxima are exclusive, so 10.7 to 20.9 becomes 10 to 20 and covers columns 10 to 19.
        const int64_t minX = whole(r.minX()), maxX = whole(r.maxX()), minY = whole(r.minY()), maxY = whole(r.maxY());
        const int64_t x0 = std::max<int64_t>(minX, 0), x1 = std::min(maxX, width);
        const int64_t y0 = std::max<int64_t>(minY, 0), y1 = std::min(maxY, height);
        if (x0 >= x1 || y0 >= y1) continue;
        // Past this test at least one side has pixels beyond it, so the total weight below cannot
        // be zero.
        if (minX <= 0 && maxX >= width && minY <= 0 && maxY >= height) continue;  // nothing around it to sample
        const bool hasLeft = minX >= 1, hasRight = maxX < width, hasBottom = minY >= 1, hasTop = maxY < height;
        const int64_t W = x1 - x0, H = y1 - y0;

        // Every sample first: the fill must not read its own output.
        std::vector<Colour> bottom(hasBottom ? size_t(W) : 0), top(hasTop ? size_t(W) : 0);
        std::vector<Colour> left(hasLeft ? size_t(H) : 0), right(hasRight ? size_t(H) : 0);
        for (int64_t i = 0; i < W; ++i) {
            const int64_t x = x0 + i;
            // With minY at 2 the rows read are 1, 0 and again 0 through the clamp, so the median
            // is the pixel of row 0.
            if (hasBottom) bottom[size_t(i)] = px.median3(x, minY - 1, x, minY - 2, x, minY - 3);
            if (hasTop) top[size_t(i)] = px.median3(x, maxY, x, maxY + 1, x, maxY + 2);
        }
        for (int64_t j = 0; j < H; ++j) {
            const int64_t y = y0 + j;
            if (hasLeft) left[size_t(j)] = px.median3(minX - 1, y, minX - 2, y, minX - 3, y);
            if (hasRight) right[size_t(j)] = px.median3(maxX, y, maxX + 1, y, maxX + 2, y);
        }

        for (int64_t j = 0; j < H; ++j) {
            // Relative height within the area, never exactly 0 or 1. With H = 3 the rows lie at
            // 0.25, 0.5 and 0.75, so the lowest row weighs the bottom colour 4 and the top colour
            // 1.33.
            const double fy = double(j + 1) / double(H + 1);
            const double wb = 1 / std::max(fy, 0.0001), wt = 1 / std::max(1 - fy, 0.0001);
            for (int64_t i = 0; i < W; ++i) {
                const double fx = double(i + 1) / double(W + 1);
                const double wl = 1 / std::max(fx, 0.0001), wr = 1 / std::max(1 - fx, 0.0001);
                double sum[3] = {0, 0, 0}, weight = 0;
                auto add = [&](double w, const Colour& c) {
                    for (int k = 0; k < 3; ++k) sum[k] += w * c[size_t(k)];
                    weight += w;
                };
                if (hasLeft) add(wl, left[size_t(j)]);
                if (hasRight) add(wr, right[size_t(j)]);
                if (hasBottom) add(wb, bottom[size_t(i)]);
                if (hasTop) add(wt, top[size_t(i)]);
                // Full alpha also keeps the pixel valid in the premultiplied format, where no
                // channel may exceed alpha.
                uint32_t out = 0xFF000000u;
                for (int k = 0; k < 3; ++k)
                    out |= uint32_t(std::clamp(std::round(sum[k] / weight), 0.0, 255.0)) << (8 * k);
                px.at(x0 + i, y0 + j) = out;
            }
        }
    }
}

} // namespace tw::EraseFill
