#pragma once
// What the renderer tests share: a run of the real program's renderer, and
// readings of the pictures it writes.
#include "support/test_env.h"

#include <QColor>
#include <QImage>
#include <QStringList>

namespace tw::test {

// Runs the program with `args`; its exit code, its output in *out.
inline int render(const QStringList& args, QByteArray* out, int timeoutMs = 120000) {
    return run(qEnvironmentVariable("TW_APP"), args, out, timeoutMs);
}

// Pixels near the editor's red mark colour (every second one counted).
inline int redPixels(const QImage& img) {
    int n = 0;
    for (int y = 0; y < img.height(); y += 2)
        for (int x = 0; x < img.width(); x += 2) {
            const QColor c = img.pixelColor(x, y);
            if (c.red() > 215 && c.green() < 80 && c.blue() < 80) ++n;
        }
    return n;
}

// Whether every seventh pixel of every seventh row is opaque.
inline bool opaque(const QImage& img) {
    for (int y = 0; y < img.height(); y += 7)
        for (int x = 0; x < img.width(); x += 7)
            if (img.pixelColor(x, y).alpha() != 255) return false;
    return true;
}

} // namespace tw::test
