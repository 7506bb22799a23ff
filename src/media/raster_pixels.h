#pragma once
// A picture as plain RGBA bytes and the arithmetic read off it: one pixel's
// colour, its text as hexadecimal or rgb(), the run of like-coloured pixels
// through a pixel (the pixel ruler) and the contrast between two colours.
// Pure values and functions, callable from any thread.
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

class QImage;

namespace tw {

// One pixel's colour; alpha is ignored.
struct RGB8 {
    uint8_t r = 0, g = 0, b = 0;
    friend bool operator==(const RGB8&, const RGB8&) = default;
};

// A picture as 8-bit premultiplied R, G, B, A bytes in sRGB, top row first.
struct PixelGrid {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> bytes;  // width * height * 4

    // None for a picture without pixels.
    static std::optional<PixelGrid> make(const QImage& image);
    // The pixel at column x of row y, rows counted from the top.
    RGB8 at(int x, int y) const {
        const size_t i = (size_t(y) * size_t(width) + size_t(x)) * 4;
        return {bytes[i], bytes[i + 1], bytes[i + 2]};
    }
};

namespace ColorText {

// "#0AABFF", or "0AABFF" without the hash: two upper-case digits a channel.
QString hex(const RGB8& c, bool hash = true);
// "rgb(10, 171, 255)".
QString rgb(const RGB8& c);

} // namespace ColorText

namespace PixelRuler {

struct Span {
    int minX = 0, maxX = 0, minY = 0, maxY = 0;  // inclusive
    friend bool operator==(const Span&, const Span&) = default;
};

// The row and column of pixels through (x, y) (rows from the top) whose
// channels each differ from that pixel's by at most `tolerance`; none
// outside the grid.
std::optional<Span> measure(const PixelGrid& grid, int x, int y, int tolerance);
// "<w> × <h> px", and at a scale above 1 "  <w'> × <h'> pt".
QString label(const Span& span, double scale);

} // namespace PixelRuler

namespace ColorContrast {

// WCAG 2 relative luminance.
double relativeLuminance(const RGB8& c);
// APCA-W3 0.0.98G lightness contrast Lc (negative: light text on dark).
double apcaLc(const RGB8& text, const RGB8& background);
// "#TEXT on #BACK  4.47:1 AA large  Lc 72".
QString summary(const RGB8& text, const RGB8& background);

} // namespace ColorContrast

} // namespace tw
