#pragma once
// Pictures generated for the self-test and the preview renderer.
#include <QImage>
#include <QString>

namespace tw {

struct SyntheticImages {
    // Filled with (2.0, 1.5, 0.5, 1.0) in extended linear Display P3,
    // 32-bit float components; a null image when it cannot be made.
    static QImage extendedRange(int width, int height);
    // White sRGB picture with the text drawn once in black, its baseline at
    // x 40 and y = height * 0.5 - fontSize / 3 measured from the bottom.
    static QImage text(const QString& text, int width, int height, double fontSize);
};

} // namespace tw
