#pragma once
// One picture of the scrolling area, prepared once for stitching: the pixels
// in a fixed RGBA layout plus per-row summaries (eight band hashes and ink
// flags per row, a narrow grey thumbnail) that the stitching stages compare
// instead of pixels.
#include <QByteArray>
#include <QColorSpace>

#include <bit>
#include <cstdint>
#include <optional>
#include <vector>

class QImage;

namespace tw {

static_assert(std::endian::native == std::endian::little,
              "pixel words are read as little-endian 32-bit integers");

// Grey thumbnail: at most 64 columns, as tall as the frame.
struct StitchGrayFrame {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels; // width x height, top row first

    uint8_t at(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};

// The eight row segments ("bands") of a row w pixels wide: bands 0..6 are
// w / 8 wide, band 7 takes the remainder.
struct BandSpan {
    int first; // first column
    int count; // number of columns
};
inline BandSpan bandSpan(int width, int band) {
    const int s = width / 8;
    return band < 7 ? BandSpan{band * s, s} : BandSpan{7 * s, width - 7 * s};
}

class StitchFrame {
public:
    static constexpr uint64_t kFnvBasis = 14695981039346656037ull;
    static constexpr uint64_t kFnvPrime = 1099511628211ull;

    // Builds a frame from a picture; none when it is narrower than 8 or
    // shorter than 2 pixels, or cannot be converted.
    // `spare`, when given, is a buffer of an earlier frame that nobody else
    // holds: reused when its size fits, since fresh memory of a frame's size
    // costs a page fault every 4 KiB.
    static std::optional<StitchFrame> fromImage(const QImage& image, QByteArray* spare = nullptr);
    // Builds a frame from premultiplied RGBA bytes (R, G, B, A per pixel),
    // rows bytesPerLine apart. An invalid colour space reads as sRGB.
    static std::optional<StitchFrame> fromRgba(int width, int height, const uint8_t* rgba,
                                               qsizetype bytesPerLine,
                                               const QColorSpace& space = {});

    int width = 0;
    int height = 0;
    QColorSpace space;
    QByteArray pixels;             // width x height x 4 bytes, RGBA premultiplied, top row first
    std::vector<uint64_t> hashes;  // height x 8, cell = row * 8 + band
    std::vector<uint8_t> inked;    // height x 8, 1 when the band is not one flat colour
    StitchGrayFrame shapes;

    // The pixel as a 32-bit word: R in the lowest byte, A in the highest.
    const uint32_t* row(int y) const {
        return reinterpret_cast<const uint32_t*>(pixels.constData()) + size_t(y) * size_t(width);
    }
    uint32_t word(int x, int y) const { return row(y)[x]; }
    const uint8_t* rowBytes(int y) const {
        return reinterpret_cast<const uint8_t*>(pixels.constData()) + size_t(y) * size_t(width) * 4;
    }

    // FNV-1a over 32-bit pixel words, one step per pixel.
    static uint64_t bandHash(const uint32_t* words, int count);

private:
    StitchFrame() = default;
};

} // namespace tw
