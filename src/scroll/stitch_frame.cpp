/*
 * Turns a picture into tightly packed RGBA words and boils each row down to eight band hashes,
 * eight ink flags and one thumbnail line. Both factories end in build, which checks the sizes,
 * obtains a pixel buffer and then handles the rows one by one: convertRow writes the row,
 * summariseRow reads it back. That order matters, because the summaries must describe the
 * converted pixels; equal pixels then hash alike whichever layout they came from. The only thing
 * carried from one frame to the next is the optional spare buffer, which build takes over when it
 * fits.
 */
#include "scroll/stitch_frame.h"

#include <QImage>

#include <bit>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tw {

namespace {

// Hashes, ink flags and the thumbnail row of one frame row, while the row is
// still in cache. Eight hash chains run side by side so the multiplies overlap.
void summariseRow(const uint32_t* p, int w, uint64_t* hashes, uint8_t* inked, uint8_t* grey, int greyWidth) {
    // Same split as bandSpan. At w = 100, s is 12: the interleaved loop covers columns 0 to 95,
    // and the last four go to band 7, which ends up with columns 84 to 99. The width must be at
    // least 8, or the bands would be empty.
    const int s = w / 8;
    uint64_t h[8];
    uint32_t first[8];
    uint32_t diff[8];
    for (int b = 0; b < 8; ++b) {
        h[b] = StitchFrame::kFnvBasis;
        first[b] = p[b * s];
        diff[b] = 0;
    }
    for (int j = 0; j < s; ++j) {
        for (int b = 0; b < 8; ++b) {
            const uint32_t v = p[b * s + j];
            h[b] = (h[b] ^ v) * StitchFrame::kFnvPrime;
            // Gathers every bit in which a pixel differs from the band's first one, so it stays
            // zero only for a flat band.
            diff[b] |= v ^ first[b];
        }
    }
    for (int x = 8 * s; x < w; ++x) {
        const uint32_t v = p[x];
        // Continues band 7's chain in column order, so the result equals bandHash over the whole
        // band.
        h[7] = (h[7] ^ v) * StitchFrame::kFnvPrime;
        diff[7] |= v ^ first[7];
    }
    for (int b = 0; b < 8; ++b) {
        hashes[b] = h[b];
        inked[b] = diff[b] != 0;
    }

    const int k = w / greyWidth;
    for (int j = 0; j < greyWidth; ++j) {
        const int x0 = j * k;
        // The last thumbnail column absorbs the remainder. At w = 100 and 64 columns, k is 1:
        // columns 0 to 62 take one pixel each and column 63 averages pixels 63 to 99.
        const int x1 = j == greyWidth - 1 ? w : x0 + k;
        uint32_t sum = 0;
        for (int x = x0; x < x1; ++x) {
            const uint32_t v = p[x];
            // Red, green and blue weigh 2, 5 and 1. The weights add up to 8, so dividing by 8
            // times the pixel count keeps the result within 0 to 255; alpha is not counted.
            sum += 2 * (v & 0xff) + 5 * ((v >> 8) & 0xff) + ((v >> 16) & 0xff);
        }
        grey[j] = uint8_t(sum / (8u * uint32_t(x1 - x0)));
    }
}

enum class Source { Rgba, Rgbx, Argb, Xrgb };

// Copies one source row into the RGBA layout. Four pixels at a time with
// SSE2 (every x86-64 has it): the scalar byte swap was most of a frame's cost.
inline void convertRow(Source src, const uint32_t* in, uint32_t* out, int w) {
    // Shared by both loops: the vector loop leaves at most three pixels to the scalar one, which
    // does the whole row when SSE2 is absent.
    int x = 0;
    if (src == Source::Rgba) {
        std::memcpy(out, in, size_t(w) * 4);
        return;
    }
#if defined(__SSE2__)
    // ORed into every pixel: zero leaves the alpha of Argb alone, while the layouts without alpha
    // get theirs set to 255.
    const __m128i opaque = _mm_set1_epi32(src == Source::Argb ? 0 : int(0xff000000u));
    const __m128i rb = _mm_set1_epi32(0x00ff00ff), ga = _mm_set1_epi32(int(0xff00ff00u));
    for (; x + 4 <= w; x += 4) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x));
        if (src != Source::Rgbx) {
            // 0xAARRGGBB becomes 0xAABBGGRR: red and blue change places.
            const __m128i r_b = _mm_and_si128(v, rb);
            // For 0x80112233 the masked pair is 0x00110033; the two shifts turn it into
            // 0x00330011, and with alpha and green put back the result is 0x80332211.
            v = _mm_or_si128(_mm_and_si128(v, ga), _mm_or_si128(_mm_slli_epi32(r_b, 16), _mm_srli_epi32(r_b, 16)));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_or_si128(v, opaque));
    }
#endif
    for (; x < w; ++x) {
        switch (src) {
        case Source::Rgba: break;
        case Source::Rgbx: out[x] = in[x] | 0xff000000u; break;
        // 0xAARRGGBB becomes 0xAABBGGRR: byte-swap, then rotate A back on top.
        case Source::Argb: out[x] = std::rotr(__builtin_bswap32(in[x]), 8); break;
        case Source::Xrgb: out[x] = std::rotr(__builtin_bswap32(in[x]), 8) | 0xff000000u; break;
        }
    }
}

} // namespace

// The order of the words matters, and a count of zero returns the basis.
uint64_t StitchFrame::bandHash(const uint32_t* words, int count) {
    uint64_t h = kFnvBasis;
    for (int i = 0; i < count; ++i) h = (h ^ words[i]) * kFnvPrime;
    return h;
}

namespace {

std::optional<StitchFrame> build(int w, int h, const uint8_t* data, qsizetype bpl, Source src, QColorSpace space,
                                 StitchFrame frame, QByteArray* spare) {
    // Eight columns give each band at least one pixel, and a stride shorter than a row would make
    // rows overlap.
    if (w < 8 || h < 2 || !data || bpl < qsizetype(w) * 4) return std::nullopt;
    frame.width = w;
    frame.height = h;
    frame.space = space.isValid() ? space : QColorSpace(QColorSpace::SRgb);
    // The first factor is widened so that the product is not computed in int, which a very tall
    // picture could overflow.
    const qsizetype bytes = qsizetype(w) * h * 4;
    // Only an exact size fits, since the buffer's length must match the frame. The exchange leaves
    // the caller's spare null, so the buffer has one owner.
    if (spare && spare->size() == bytes && spare->isDetached())
        frame.pixels = std::exchange(*spare, QByteArray());
    else
        frame.pixels = QByteArray(bytes, Qt::Uninitialized);
    frame.hashes.assign(size_t(h) * 8, 0);
    frame.inked.assign(size_t(h) * 8, 0);
    const int gw = std::min(w, 64);
    frame.shapes.width = gw;
    frame.shapes.height = h;
    frame.shapes.pixels.assign(size_t(gw) * size_t(h), 0);
    auto* out = reinterpret_cast<uint32_t*>(frame.pixels.data());
    for (int y = 0; y < h; ++y) {
        uint32_t* row = out + size_t(y) * size_t(w);
        // Source rows lie bpl bytes apart and may carry padding; output rows are packed at w
        // words, as row() and rowBytes() expect.
        convertRow(src, reinterpret_cast<const uint32_t*>(data + qsizetype(y) * bpl), row, w);
        summariseRow(row, w, frame.hashes.data() + size_t(y) * 8, frame.inked.data() + size_t(y) * 8,
                     frame.shapes.pixels.data() + size_t(y) * size_t(gw), gw);
    }
    return frame;
}

} // namespace

std::optional<StitchFrame> StitchFrame::fromRgba(int width, int height, const uint8_t* rgba, qsizetype bytesPerLine,
                                                 const QColorSpace& space) {
    // Rows of the source must be word-aligned for the word reads below.
    if (reinterpret_cast<uintptr_t>(rgba) % 4 != 0 || bytesPerLine % 4 != 0) return std::nullopt;
    // No spare is passed, so the pixels get a fresh buffer.
    return build(width, height, rgba, bytesPerLine, Source::Rgba, space, StitchFrame(), nullptr);
}

std::optional<StitchFrame> StitchFrame::fromImage(const QImage& image, QByteArray* spare) {
    if (image.isNull() || image.width() < 8 || image.height() < 2) return std::nullopt;
    // A picture that is not in an RGB model (grey, indexed) is drawn into sRGB.
    QColorSpace space;
    const bool greyFormat = image.format() == QImage::Format_Grayscale8 || image.format() == QImage::Format_Grayscale16 ||
                            image.format() == QImage::Format_Mono || image.format() == QImage::Format_MonoLSB ||
                            image.format() == QImage::Format_Indexed8 || image.format() == QImage::Format_Alpha8;
    // For the formats listed above the space stays invalid, and build replaces an invalid space
    // with sRGB.
    if (!greyFormat && image.colorSpace().isValid()) space = image.colorSpace();

    Source src;
    // Declared outside the switch because use may point at it, and its pixels must live until
    // build has copied them.
    QImage converted;
    const QImage* use = &image;
    switch (image.format()) {
    case QImage::Format_RGBA8888_Premultiplied: src = Source::Rgba; break;
    case QImage::Format_RGBX8888: src = Source::Rgbx; break;
    case QImage::Format_ARGB32_Premultiplied: src = Source::Argb; break;
    case QImage::Format_RGB32: src = Source::Xrgb; break;
    default:
        // The remaining formats, those with straight alpha among them, go through Qt's conversion,
        // which also premultiplies.
        converted = image.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
        if (converted.isNull()) return std::nullopt;
        use = &converted;
        src = Source::Rgba;
        break;
    }
    return build(use->width(), use->height(), use->constBits(), use->bytesPerLine(), src, space, StitchFrame(), spare);
}

} // namespace tw
