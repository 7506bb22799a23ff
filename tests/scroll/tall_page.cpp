/*
 * Builds a reproducible fake page from a seed and draws views of it, so that an expected picture
 * can be set beside what a scroll capture reads. The constructor paints the page, late block,
 * header and footer once into full-width row buffers. window() copies rows from these buffers for
 * one scroll state and lays the hover tint and scroll bar over the copy. truth() stacks the same
 * rows into one tall picture without either overlay, so both show identical page pixels.
 */
#include "scroll/tall_page.h"

#include <algorithm>
#include <cstring>
#include <random>

namespace tw::test {

namespace {

constexpr QRgb kWhite = 0xffffffff;
constexpr QRgb kTrack = 0xffd4d4d8;
constexpr QRgb kThumb = 0xff6e6e74;
constexpr QRgb kHoverTint = 0xffdde8ff;
constexpr QRgb kPlaceholder = 0xffcbcbcb;
constexpr int kLine = 14; // rows per text line; glyphs in rows 3..11

// Lines of 5x9 glyphs with one column between glyphs and a gap between words,
// from x0 up to x1 (exclusive), in rows [top, top + 9) of `rows`.
void writeGlyphLine(std::vector<QRgb>& rows, int width, int top, int x0, int x1, std::mt19937& rng, bool shortLine) {
    std::uniform_int_distribution<int> wordLen(2, 7), bit(0, 2), shade(0, 3);
    static constexpr QRgb inks[4] = {0xff1e1e1e, 0xff202848, 0xff2a2a2a, 0xff383018};
    int x = x0;
    // A short line stops between a third and five sixths of the span: from 6 to 306 the end falls
    // in 106..255. The span must be at least 2, or the modulus is zero.
    const int end = shortLine ? x0 + (x1 - x0) / 3 + int(rng() % unsigned((x1 - x0) / 2)) : x1;
    while (x + 5 <= end) {
        const int glyphs = wordLen(rng);
        const QRgb ink = inks[shade(rng)];
        // Each glyph advances 6 columns, so a word already ends in one blank column; the 5 added
        // after it make the gap 6. Testing the end per glyph cuts a word short rather than letting
        // ink pass the limit.
        for (int g = 0; g < glyphs && x + 5 <= end; ++g, x += 6)
            for (int gy = 0; gy < 9; ++gy)
                for (int gx = 0; gx < 5; ++gx)
                    if (bit(rng) == 0) rows[size_t(top + gy) * size_t(width) + size_t(x + gx)] = ink;
        x += 5;
    }
}

} // namespace

// One generator feeds every part in turn, so an added, dropped or reordered draw changes all the
// content after it.
TallPage::TallPage(TallPageSpec spec) : spec_(spec) {
    const int w = spec_.width;
    std::mt19937 rng(spec_.seed);
    const int textLeft = 6, textRight = w - spec_.barWidth - 24;

    page_.assign(size_t(spec_.pageRows) * size_t(w), kWhite);
    // Only whole lines get text: 100 page rows hold 7 lines, and rows 98 and 99 stay white.
    for (int line = 0; line * kLine + kLine <= spec_.pageRows; ++line) {
        const int top = line * kLine + 3;
        if (rng() % 9 == 0) continue; // a paragraph gap
        writeGlyphLine(page_, w, top, textLeft, textRight, rng, rng() % 5 == 0);
    }
    // The late block covers the left half of its rows: a flat placeholder in
    // the page, a photo-like picture once loaded.
    const int bx0 = textLeft, bx1 = w / 2;
    late_.assign(size_t(spec_.lateRows) * size_t(w), kWhite);
    for (int r = 0; r < spec_.lateRows; ++r) {
        const int pr = spec_.lateTop + r;
        // The copy must come before the placeholder is written below, so that both versions of the
        // row agree outside the block. The block has to lie wholly inside the page.
        for (int x = 0; x < w; ++x) late_[size_t(r) * size_t(w) + size_t(x)] = page_[size_t(pr) * size_t(w) + size_t(x)];
        for (int x = bx0; x < bx1; ++x) {
            page_[size_t(pr) * size_t(w) + size_t(x)] = kPlaceholder;
            // Red varies with column and row, and green has a random part, so the picture is not
            // flat. The clamps matter in tall blocks: blue reaches 0 at r = 200.
            const int red = 60 + (x * 3 + r * 2) % 150, green = 90 + int(rng() % 40) + r, blue = 200 - r;
            late_[size_t(r) * size_t(w) + size_t(x)] = qRgb(red, std::min(255, green), std::max(0, blue));
        }
    }

    header_.assign(size_t(spec_.headerRows) * size_t(w), 0xffe9ebf2);
    // Text fills rows 3..11, so 14 rows leave a blank one above the rule in the last row.
    if (spec_.headerRows >= 14) writeGlyphLine(header_, w, 3, textLeft, w / 2, rng, false);
    for (int x = 0; x < w; ++x) header_[size_t(spec_.headerRows - 1) * size_t(w) + size_t(x)] = 0xff9096a0;
    footer_.assign(size_t(spec_.footerRows) * size_t(w), 0xfff3f0e2);
    for (int x = 0; x < w; ++x) footer_[size_t(x)] = 0xffa09a80;
    if (spec_.footerRows >= 12) writeGlyphLine(footer_, w, 2, textLeft + 40, w - 60, rng, false);
}

// The pointer leads to a full-width row inside this object. The row is not range-checked.
const QRgb* TallPage::pageRow(int row, bool lateLoaded) const {
    if (lateLoaded && row >= spec_.lateTop && row < spec_.lateTop + spec_.lateRows)
        return late_.data() + size_t(row - spec_.lateTop) * size_t(spec_.width);
    return page_.data() + size_t(row) * size_t(spec_.width);
}

// The offset is clamped for the thumb only, so the caller must keep offset plus body rows within
// the page.
QImage TallPage::window(const WindowState& state) const {
    const int w = spec_.width;
    const int view = state.viewRows > 0 ? state.viewRows : spec_.viewRows;
    const int body = view - spec_.headerRows - spec_.footerRows;
    QImage image(w, view, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < view; ++y) {
        const QRgb* src;
        if (y < spec_.headerRows)
            src = headerRow(y);
        else if (y >= view - spec_.footerRows)
            src = footerRow(y - (view - spec_.footerRows));
        else
            src = pageRow(state.offset + y - spec_.headerRows, state.lateLoaded);
        std::memcpy(image.scanLine(y), src, size_t(w) * 4);
    }

    // Hover: the white background of the text line under the pointer lights up.
    if (state.hover && state.hover->y() >= spec_.headerRows && state.hover->y() < spec_.headerRows + body) {
        const int pr = state.offset + state.hover->y() - spec_.headerRows;
        // With a 40-row header and offset 100, a pointer at y = 60 is on page row 120, so rows
        // 112..125 light up, at y = 52..65. A line cut by the header or footer is tinted only
        // where it shows.
        const int lineTop = pr / kLine * kLine;
        for (int r = lineTop; r < lineTop + kLine; ++r) {
            const int y = r - state.offset + spec_.headerRows;
            if (y < spec_.headerRows || y >= spec_.headerRows + body) continue;
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < w - spec_.barWidth; ++x)
                if (line[x] == kWhite) line[x] = kHoverTint;
        }
    }

    // Overlay scroll bar over the body: a track with a thumb that follows the offset.
    const int thumb = std::max(12, body * body / spec_.pageRows);
    // At least 1, so a page that fits the body does not divide by zero.
    const int travel = std::max(1, spec_.pageRows - body);
    // A 400-row body on a 2000-row page has an 80-row thumb and travel 1600: offset 800 puts it
    // 160 rows down, and offset 1600 makes it end at the body's bottom. The product is 64-bit so
    // that long pages cannot overflow it.
    const int thumbTop = spec_.headerRows + int(int64_t(std::clamp(state.offset, 0, travel)) * (body - thumb) / travel);
    for (int y = spec_.headerRows; y < spec_.headerRows + body; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        const QRgb colour = y >= thumbTop && y < thumbTop + thumb ? kThumb : kTrack;
        for (int x = w - spec_.barWidth; x < w; ++x) line[x] = colour;
    }
    return image;
}

// A width below the page's crops columns on the right; a larger one would read past the row.
QImage TallPage::truth(int pageEnd, const std::vector<uint8_t>& loaded, int width) const {
    const int rows = spec_.headerRows + pageEnd + spec_.footerRows;
    QImage image(width, rows, QImage::Format_ARGB32_Premultiplied);
    int y = 0;
    for (int r = 0; r < spec_.headerRows; ++r, ++y) std::memcpy(image.scanLine(y), headerRow(r), size_t(width) * 4);
    for (int r = 0; r < pageEnd; ++r, ++y) {
        // Rows beyond the end of the list count as not loaded, and a flag changes only rows of the
        // late block.
        const bool isLoaded = size_t(r) < loaded.size() && loaded[size_t(r)];
        std::memcpy(image.scanLine(y), pageRow(r, isLoaded), size_t(width) * 4);
    }
    for (int r = 0; r < spec_.footerRows; ++r, ++y) std::memcpy(image.scanLine(y), footerRow(r), size_t(width) * 4);
    return image;
}

} // namespace tw::test
