#pragma once
// A grey copy of a picture, one byte per pixel, rows stored from the top of the
// picture down. Cheap to scan along rows and columns when snapping a crop.
#include <cstdint>
#include <optional>
#include <vector>

class QImage;

namespace tw {

class LumaGrid {
public:
    // Nothing when the sizes are negative, their product overflows, or the
    // byte count is not width x height.
    static std::optional<LumaGrid> make(int64_t width, int64_t height, std::vector<uint8_t> pixels);
    // Nothing when the picture has no pixels. Transparent parts count as drawn
    // over black, as when the picture is drawn into a fresh grey bitmap.
    static std::optional<LumaGrid> fromImage(const QImage& image);

    int64_t width() const { return width_; }
    int64_t height() const { return height_; }
    const std::vector<uint8_t>& pixels() const { return pixels_; }

    // The grey value of picture pixel (x, y), y counted upward from the bottom.
    uint8_t at(int64_t x, int64_t y) const { return pixels_[size_t((height_ - 1 - y) * width_ + x)]; }

    friend bool operator==(const LumaGrid&, const LumaGrid&) = default;

private:
    LumaGrid(int64_t w, int64_t h, std::vector<uint8_t> px) : width_(w), height_(h), pixels_(std::move(px)) {}
    int64_t width_ = 0;
    int64_t height_ = 0;
    std::vector<uint8_t> pixels_;
};

} // namespace tw
