#include "media/gif_palette.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <numeric>
#include <vector>

namespace tw::GifPalette {

namespace {

constexpr int kBins = 1 << 15;  // 5 bits a channel
constexpr int kCells = 1 << 18; // 6 bits a channel
constexpr uint16_t kUnset = 0xffff;

inline int binOf(QRgb c) { return (qRed(c) >> 3) << 10 | (qGreen(c) >> 3) << 5 | (qBlue(c) >> 3); }
inline int cellOf(QRgb c) { return (qRed(c) >> 2) << 12 | (qGreen(c) >> 2) << 6 | (qBlue(c) >> 2); }

QImage asRgb32(const QImage& picture) {
    const QImage::Format f = picture.format();
    if (f == QImage::Format_RGB32 || f == QImage::Format_ARGB32) return picture;
    return picture.convertToFormat(QImage::Format_RGB32);
}

struct Histogram {
    std::vector<uint32_t> count = std::vector<uint32_t>(kBins, 0);
    std::vector<std::array<uint64_t, 3>> sum = std::vector<std::array<uint64_t, 3>>(kBins, {0, 0, 0});

    double mean(int bin, int axis) const { return double(sum[size_t(bin)][size_t(axis)]) / count[size_t(bin)]; }
};

int nearest(const std::vector<uint32_t>& palette, int r, int g, int b) {
    int best = 0;
    int bestDistance = INT32_MAX;
    for (size_t i = 0; i < palette.size(); ++i) {
        const int dr = int(palette[i] >> 16 & 0xff) - r, dg = int(palette[i] >> 8 & 0xff) - g,
                  db = int(palette[i] & 0xff) - b;
        const int d = dr * dr + dg * dg + db * db;
        if (d < bestDistance) {
            bestDistance = d;
            best = int(i);
        }
    }
    return best;
}

uint32_t meanColour(const std::array<uint64_t, 3>& total, uint64_t pixels) {
    auto channel = [&](int a) { return uint32_t((total[size_t(a)] + pixels / 2) / pixels); };
    return channel(0) << 16 | channel(1) << 8 | channel(2);
}

// One box of median cut: the non-empty bins it holds, with its pixel
// count, its mean and how far its bins lie from that mean.
struct Box {
    std::vector<int> bins;
    uint64_t pixels = 0;
    std::array<double, 3> spread{0, 0, 0};  // count-weighted squared distance, per axis

    double error() const { return spread[0] + spread[1] + spread[2]; }
};

Box makeBox(const Histogram& h, std::vector<int> bins) {
    Box box;
    box.bins = std::move(bins);
    std::array<double, 3> total{0, 0, 0};
    for (int b : box.bins) {
        box.pixels += h.count[size_t(b)];
        for (int a = 0; a < 3; ++a) total[size_t(a)] += double(h.sum[size_t(b)][size_t(a)]);
    }
    for (int a = 0; a < 3; ++a) {
        const double m = total[size_t(a)] / double(box.pixels);
        double s = 0;
        for (int b : box.bins) {
            const double d = h.mean(b, a) - m;
            s += double(h.count[size_t(b)]) * d * d;
        }
        box.spread[size_t(a)] = s;
    }
    return box;
}

// Splits a box at the weighted median of its widest axis; the two halves.
std::pair<Box, Box> split(const Histogram& h, Box box) {
    const int axis = int(std::max_element(box.spread.begin(), box.spread.end()) - box.spread.begin());
    std::vector<int> bins = std::move(box.bins);
    std::sort(bins.begin(), bins.end(), [&](int a, int b) {
        const double ma = h.mean(a, axis), mb = h.mean(b, axis);
        return ma != mb ? ma < mb : a < b;
    });
    uint64_t seen = 0;
    size_t cut = 1;
    for (size_t i = 0; i + 1 < bins.size(); ++i) {
        seen += h.count[size_t(bins[i])];
        cut = i + 1;
        if (seen * 2 >= box.pixels) break;
    }
    std::vector<int> low(bins.begin(), bins.begin() + std::ptrdiff_t(cut));
    std::vector<int> high(bins.begin() + std::ptrdiff_t(cut), bins.end());
    return {makeBox(h, std::move(low)), makeBox(h, std::move(high))};
}

std::vector<uint32_t> medianCut(const QImage& img, const QRect& rect) {
    Histogram h;
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const QRgb c = line[x];
            const int b = binOf(c);
            ++h.count[size_t(b)];
            h.sum[size_t(b)][0] += uint64_t(qRed(c));
            h.sum[size_t(b)][1] += uint64_t(qGreen(c));
            h.sum[size_t(b)][2] += uint64_t(qBlue(c));
        }
    }
    std::vector<int> used;
    for (int b = 0; b < kBins; ++b)
        if (h.count[size_t(b)]) used.push_back(b);
    std::vector<Box> boxes;
    boxes.push_back(makeBox(h, std::move(used)));
    while (int(boxes.size()) < kMaxColours) {
        // The box whose pixels lie farthest from its mean; ties go to the earlier box.
        size_t worst = boxes.size();
        for (size_t i = 0; i < boxes.size(); ++i)
            if (boxes[i].bins.size() > 1 && (worst == boxes.size() || boxes[i].error() > boxes[worst].error()))
                worst = i;
        if (worst == boxes.size()) break;  // every box is one bin
        auto halves = split(h, std::move(boxes[worst]));
        boxes[worst] = std::move(halves.first);
        boxes.insert(boxes.begin() + std::ptrdiff_t(worst) + 1, std::move(halves.second));
    }
    std::vector<uint32_t> palette;
    palette.reserve(boxes.size());
    for (const Box& box : boxes) {
        std::array<uint64_t, 3> total{0, 0, 0};
        for (int b : box.bins)
            for (int a = 0; a < 3; ++a) total[size_t(a)] += h.sum[size_t(b)][size_t(a)];
        palette.push_back(meanColour(total, box.pixels));
    }
    // Two rounds of refinement: every bin goes to its nearest colour, and
    // each colour becomes the mean of what it then holds.
    std::vector<int> bins;
    for (const Box& box : boxes) bins.insert(bins.end(), box.bins.begin(), box.bins.end());
    std::sort(bins.begin(), bins.end());
    for (int round = 0; round < 2; ++round) {
        std::vector<std::array<uint64_t, 3>> total(palette.size(), {0, 0, 0});
        std::vector<uint64_t> pixels(palette.size(), 0);
        for (int b : bins) {
            const auto& s = h.sum[size_t(b)];
            const uint32_t n = h.count[size_t(b)];
            const size_t i = size_t(nearest(palette, int((s[0] + n / 2) / n), int((s[1] + n / 2) / n), int((s[2] + n / 2) / n)));
            for (int a = 0; a < 3; ++a) total[i][size_t(a)] += s[size_t(a)];
            pixels[i] += n;
        }
        for (size_t i = 0; i < palette.size(); ++i)
            if (pixels[i]) palette[i] = meanColour(total[i], pixels[i]);
    }
    return palette;
}


// The exact colours of a picture of few, by open addressing: a table four
// times the most colours it may hold keeps probes short.
class ExactColours {
public:
    // The colour's index, given it a new one (appended to `palette`) when
    // first met; -1 when the palette is full.
    int indexOf(uint32_t colour, std::vector<uint32_t>& palette) {
        uint32_t slot = (colour * 0x9E3779B1u) >> (32 - kBits);
        while (true) {
            Entry& e = table_[slot];
            if (!e.used) {
                if (palette.size() == size_t(kMaxColours)) return -1;
                e = Entry{colour, uint8_t(palette.size()), true};
                palette.push_back(colour);
                return e.index;
            }
            if (e.colour == colour) return e.index;
            slot = (slot + 1) & (kSize - 1);
        }
    }

private:
    static constexpr int kBits = 10;
    static constexpr uint32_t kSize = 1u << kBits;
    struct Entry {
        uint32_t colour = 0;
        uint8_t index = 0;
        bool used = false;
    };
    std::array<Entry, kSize> table_{};
};

} // namespace

media::IndexedPicture quantize(const QImage& picture, const QRect& wanted) {
    media::IndexedPicture out;
    const QRect rect = wanted & picture.rect();
    if (rect.isEmpty()) return out;
    const QImage img = asRgb32(picture);
    out.width = rect.width();
    out.height = rect.height();
    out.indices.resize(size_t(out.width) * size_t(out.height));

    // A picture of few colours keeps every one exactly, in the order met.
    // Indices are written as the colours are met; a picture of more throws
    // them away. Runs of one colour are the rule on a screen: the last
    // colour is looked at before the table.
    ExactColours exact;
    bool few = true;
    size_t i = 0;
    uint32_t last = 0;
    uint8_t lastIndex = 0;
    bool any = false;
    for (int y = rect.top(); y <= rect.bottom() && few; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const uint32_t c = line[x] & 0xffffff;
            if (!any || c != last) {
                const int index = exact.indexOf(c, out.palette);
                if (index < 0) {
                    few = false;
                    break;
                }
                last = c;
                lastIndex = uint8_t(index);
                any = true;
            }
            out.indices[i++] = lastIndex;
        }
    }
    if (few) return out;

    out.palette = medianCut(img, rect);
    std::vector<uint16_t> cell(kCells, kUnset);
    i = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const int c = cellOf(line[x]);
            uint16_t& index = cell[size_t(c)];
            if (index == kUnset) {
                // The cell's centre decides, so the answer is the same
                // whichever pixel of the cell comes first.
                index = uint16_t(nearest(out.palette, (c >> 12) * 4 + 2, (c >> 6 & 63) * 4 + 2, (c & 63) * 4 + 2));
            }
            out.indices[i++] = uint8_t(index);
        }
    }
    return out;
}

} // namespace tw::GifPalette
