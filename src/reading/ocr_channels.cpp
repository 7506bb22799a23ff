// The ink of a colour picture told channel by channel.
#include "reading/ocr_page.h"

#include <array>
#include <cstdint>

namespace tw::ocr {

namespace {

// Otsu's split of one channel's histogram: the level that parts its values
// into two groups farthest apart, and how many values lie at or below it.
struct Split {
    int level = -1;
    int64_t below = 0, total = 0;
};

Split otsu(const std::array<int64_t, 256>& hist) {
    Split s;
    double sum = 0;
    for (int i = 0; i < 256; ++i) {
        s.total += hist[i];
        sum += double(i) * double(hist[i]);
    }
    double best = 0, sumBelow = 0;
    int64_t below = 0;
    for (int t = 0; t < 255; ++t) {
        below += hist[t];
        sumBelow += double(t) * double(hist[t]);
        if (below == 0) continue;
        const int64_t above = s.total - below;
        if (above == 0) break;
        const double d = (sum - sumBelow) / double(above) - sumBelow / double(below);
        const double spread = d * d * double(below) * double(above);
        if (s.level < 0 || spread > best) {
            best = spread;
            s.level = t;
            s.below = below;
        }
    }
    return s;
}

} // namespace

QImage inkByChannels(const QImage& picture, const QRect& rect, int pad) {
    const QRect r = rect.intersected(picture.rect());
    if (r.isEmpty()) return {};
    const QImage rgb =
        picture.format() == QImage::Format_RGB32 ? picture : picture.convertToFormat(QImage::Format_RGB32);
    std::array<std::array<int64_t, 256>, 3> hist{};
    for (int y = r.top(); y <= r.bottom(); ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = r.left(); x <= r.right(); ++x) {
            ++hist[0][qRed(row[x])];
            ++hist[1][qGreen(row[x])];
            ++hist[2][qBlue(row[x])];
        }
    }
    // A channel says where ink is when its split is lopsided: a small part
    // of dark values on a light ground, or of light values on a dark one.
    // Channels split near the middle say nothing; when none is lopsided the
    // least even one speaks alone.
    std::array<int, 3> level{-1, -1, -1};
    std::array<int, 3> inkHigh{-1, -1, -1}; // 1: ink lies above the level, 0: at or below it
    int fallback = -1, fallbackHigh = 0;
    double fallbackLean = 0;
    bool anyLopsided = false;
    for (int c = 0; c < 3; ++c) {
        const Split s = otsu(hist[size_t(c)]);
        if (s.level < 0 || s.below == 0 || s.below == s.total) continue;
        level[size_t(c)] = s.level;
        const double below = double(s.below), total = double(s.total);
        if (below > 0.75 * total) {
            inkHigh[size_t(c)] = 1;
            anyLopsided = true;
        } else if (below < 0.25 * total) {
            inkHigh[size_t(c)] = 0;
            anyLopsided = true;
        } else {
            const bool high = below >= 0.5 * total;
            const double lean = high ? below : total - below;
            if (lean > fallbackLean) {
                fallbackLean = lean;
                fallback = c;
                fallbackHigh = high ? 1 : 0;
            }
        }
    }
    if (!anyLopsided && fallback >= 0) inkHigh[size_t(fallback)] = fallbackHigh;

    QImage out(r.width() + 2 * pad, r.height() + 2 * pad, QImage::Format_Grayscale8);
    out.fill(255);
    for (int y = 0; y < r.height(); ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(rgb.constScanLine(r.top() + y)) + r.left();
        uchar* o = out.scanLine(pad + y) + pad;
        for (int x = 0; x < r.width(); ++x) {
            const std::array<int, 3> v{qRed(row[x]), qGreen(row[x]), qBlue(row[x])};
            for (size_t c = 0; c < 3; ++c)
                if (inkHigh[c] >= 0 && (v[c] > level[c]) == (inkHigh[c] == 1)) {
                    o[x] = 0;
                    break;
                }
        }
    }
    return out;
}

} // namespace tw::ocr
