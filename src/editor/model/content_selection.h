#pragma once
// Looks at the picture's pixels to help a selection: the two main colours
// of an area, the like-coloured area around a pixel, an area trimmed to its
// content, and an area's mean colour. Rectangles and points are in picture
// pixels with the origin at the bottom-left, y up. Pure functions.
#include "media/raster_pixels.h"
#include "system/geometry.h"

#include <optional>

namespace tw::ContentSelection {

struct Pair {
    RGB8 ground;
    RGB8 ink;
    friend bool operator==(const Pair&, const Pair&) = default;
};

// The most frequent colour of the area (sampled on a grid of at most 399 by
// 399 pixels) and, by frequency, the first one more than 60 away from it in
// summed channel differences. Equal counts go by the colour's 0xRRGGBB value,
// lowest first. None when the area (made whole and cut to the picture) is
// empty, or no colour differs enough.
std::optional<Pair> dominantPair(const Rect& rect, const PixelGrid& grid);

// The bounds of the 4-connected area of pixels within `tolerance` of the
// pixel at (x, y) in every channel, taking at most `limit` pixels (depth
// first); the pixel alone for a limit of 0 or less. None outside the grid.
std::optional<Rect> floodBounds(const PixelGrid& grid, int x, int y, int tolerance, int limit);

// The area trimmed of rows and columns that match its top-left pixel within
// `tolerance`: top, bottom, left, right in that order. The input unchanged
// when the area is under 2 pixels wide or high or holds nothing but ground.
Rect fitted(const Rect& rect, const PixelGrid& grid, int tolerance);

// The mean colour of every pixel of the area, each channel rounded down.
// None for an empty area.
std::optional<RGB8> average(const Rect& rect, const PixelGrid& grid);

} // namespace tw::ContentSelection
