/*
 * Builds grey grids either from bytes the caller already has, after checking their count, or from
 * a picture, which is brought to one 32-bit format and reduced pixel by pixel.
 */
#include "editor/model/luma_grid.h"

#include <QImage>
#include <limits>

namespace tw {

std::optional<LumaGrid> LumaGrid::make(int64_t width, int64_t height, std::vector<uint8_t> pixels) {
    if (width < 0 || height < 0) return std::nullopt;
    // Dividing finds an overflow before the product is formed. A zero width is let through to
    // avoid dividing by zero, and then only an empty byte list fits.
    if (width != 0 && height > std::numeric_limits<int64_t>::max() / width) return std::nullopt;
    if (uint64_t(width * height) != pixels.size()) return std::nullopt;
    return LumaGrid(width, height, std::move(pixels));
}

std::optional<LumaGrid> LumaGrid::fromImage(const QImage& image) {
    if (image.isNull() || image.width() <= 0 || image.height() <= 0) return std::nullopt;
    const QImage src = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (src.isNull()) return std::nullopt;
    const int w = src.width(), h = src.height();
    std::vector<uint8_t> px(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y) {
        // Source rows are fetched by scan line; the output is packed with no gaps.
        const QRgb* row = reinterpret_cast<const QRgb*>(src.constScanLine(y));
        uint8_t* out = px.data() + size_t(y) * size_t(w);
        // Premultiplied channels are the colour over black; the usual luma weights.
        for (int x = 0; x < w; ++x) out[x] = uint8_t(qGray(qRed(row[x]), qGreen(row[x]), qBlue(row[x])));
    }
    return LumaGrid(w, h, std::move(px));
}

} // namespace tw
