#pragma once
// A synthetic tall page shown through a scrolling window, for stitching tests.
//
// The page is random text-like ink (lines of glyphs on white) with a block
// that loads late (a flat placeholder first, a photo-like picture later). The
// window shows a sticky header and footer, the page rows between them at a
// scroll offset, an overlay scroll bar at the right edge, and optionally a
// hover highlight on the text line under the pointer. Everything is
// deterministic for a given seed, so a test can rebuild the ground truth.
#include <QImage>
#include <QPoint>

#include <cstdint>
#include <optional>
#include <vector>

namespace tw::test {

struct TallPageSpec {
    int width = 320;      // window and page width
    int pageRows = 1600;  // rows of the scrolling page
    int viewRows = 300;   // window height
    int headerRows = 30;  // sticky header at the top of the window
    int footerRows = 20;  // sticky footer at the bottom of the window
    int barWidth = 10;    // overlay scroll bar at the right edge of the body
    int lateTop = 700;    // first page row of the late-loading block
    int lateRows = 60;    // its height
    uint32_t seed = 7;
};

struct WindowState {
    int offset = 0;               // first page row shown below the header
    bool lateLoaded = false;      // the late block shows its picture
    std::optional<QPoint> hover;  // pointer in window pixels: highlights the line under it
    int viewRows = -1;            // window height; -1 = the page description's
};

class TallPage {
public:
    explicit TallPage(TallPageSpec spec = {});

    const TallPageSpec& spec() const { return spec_; }
    // Page rows visible between header and footer at the described height.
    int bodyRows() const { return spec_.viewRows - spec_.headerRows - spec_.footerRows; }
    // Width of the picture without the scroll-bar strip.
    int contentWidth() const { return spec_.width - spec_.barWidth; }

    // One picture of the window (ARGB32 premultiplied, opaque).
    QImage window(const WindowState& state) const;

    // The page's own pixels (QRgb), without header, footer, bar or hover.
    const QRgb* pageRow(int row, bool lateLoaded) const;
    const QRgb* headerRow(int row) const { return header_.data() + size_t(row) * size_t(spec_.width); }
    const QRgb* footerRow(int row) const { return footer_.data() + size_t(row) * size_t(spec_.width); }

    // Ground truth of a stitched picture: the header, then page rows 0 up to
    // pageEnd (row r taken as loaded when loaded[r] is set; an empty list
    // means never loaded), then the footer; `width` columns from the left.
    QImage truth(int pageEnd, const std::vector<uint8_t>& loaded, int width) const;

private:
    TallPageSpec spec_;
    std::vector<QRgb> page_;    // pageRows x width, late block as placeholder
    std::vector<QRgb> late_;    // lateRows x width, late block loaded
    std::vector<QRgb> header_;  // headerRows x width
    std::vector<QRgb> footer_;  // footerRows x width
};

} // namespace tw::test
