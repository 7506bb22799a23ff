#pragma once
// Our own colour reduction for GIF frames: a picture with at most 256
// colours keeps them exactly; any other is cut down by median cut over a
// histogram of 5 bits a channel, each palette colour the mean of the pixels
// its box holds, refined twice by moving every histogram bin to its nearest
// colour; every pixel then takes the palette colour nearest its 6-bit cell. No dithering: screen content stays clean, and the same
// picture always gives the same bytes.
#include "media/media_gif.h"

#include <QImage>
#include <QRect>

namespace tw::GifPalette {

inline constexpr int kMaxColours = 256;

// The pixels of `rect` (inside the picture) as a palette picture; the
// picture's alpha is not looked at.
media::IndexedPicture quantize(const QImage& picture, const QRect& rect);
inline media::IndexedPicture quantize(const QImage& picture) { return quantize(picture, picture.rect()); }

} // namespace tw::GifPalette
