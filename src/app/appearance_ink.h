#pragma once
// The "--ink-probe" report: how the palette's named colours resolve under
// the light and the dark look, plain, faded to alpha 0.65 while each look is
// current, and frozen into a fixed colour under each look.
#include <QColor>
#include <QString>
#include <QStringList>
#include <cstdint>

namespace tw {

struct AppearanceInk {
    // The report's lines: 2 + 8 x 3 of them.
    static QStringList probeLines();
    // Prints the report to standard output; the process's exit status.
    static int32_t probe();
    // "%.3f %.3f %.3f a%.2f" of the colour in sRGB; "?" when it has none.
    static QString components(const QColor& color);
};

} // namespace tw
