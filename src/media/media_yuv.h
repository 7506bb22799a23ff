#pragma once
// Screen pictures to the movie's colours: opaque 32-bit pixels (blue, green,
// red, unused byte, as QImage::Format_RGB32 lies in memory) to BT.709
// limited-range 4:2:0, each chroma sample the mean of its 2 x 2 pixels.
// What the general scaler does for this one case, in a single pass over
// the picture.
#include <cstdint>

namespace tw::media {

struct PlanesOut {
    uint8_t* y;
    int yStride;
    uint8_t* u;
    int uStride;
    uint8_t* v;
    int vStride;
};

// width and height are even and at least 2.
void bgrxToI420(const uint8_t* src, int srcStride, int width, int height, const PlanesOut& out);

} // namespace tw::media
