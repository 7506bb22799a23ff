/*
 * Works without state of its own: regionReadout passes the ratio it computes to contrastText,
 * while frame takes only a text's size, so the string must be measured before its pill is placed.
 */
#include "editor/canvas/canvas_pills.h"

#include "editor/model/content_selection.h"

#include <algorithm>
#include <cmath>

namespace tw::CanvasPills {

Rect frame(Size text, Point near, bool centered, Size view) {
    const double w = text.width + 16, h = text.height + 6;
    // Half of the 16 points of padding goes to the left, so the text itself, not the capsule's
    // edge, starts at near.x.
    double x = (centered ? near.x - text.width / 2 : near.x) - 8;
    double y = near.y - text.height / 2 - 3;
    // In a view too narrow for the pill the left margin wins: text 120 wide in a view of 100 gives
    // a limit of max(-44, 8), so x is 8.
    x = std::min(std::max(view.width - w - 8, 8.0), std::max(x, 8.0));
    if (y + h > view.height - 8) y = view.height - h - 8;
    return Rect(x, y, w, h);
}

QString contrastText(double ratio) {
    const char* grade = ratio >= 7 ? "AAA" : ratio >= 4.5 ? "AA" : ratio >= 3 ? "AA large" : "Fail";
    // Flooring keeps the number in step with the grade: 4.499 reads 4.49 with "AA large", where
    // rounding would show 4.50.
    return QStringLiteral("Contrast ") + QString::asprintf("%.2f:1", std::floor(ratio * 100) / 100) +
           QLatin1Char(' ') + QLatin1String(grade);
}

QString regionReadout(const Rect& region, bool inGesture, const std::function<const PixelGrid*()>& grid) {
    const Rect r = region.standardized();
    QString text = QString::number(qint64(std::llround(r.width()))) + QStringLiteral(" \u00d7 ") +
                   QString::number(qint64(std::llround(r.height())));
    // Measured at every redraw: only small regions, and never mid-gesture.
    if (inGesture || std::min(r.width(), r.height()) > 160) return text;
    const PixelGrid* g = grid ? grid() : nullptr;
    if (!g) return text;
    const std::optional<ContentSelection::Pair> pair = ContentSelection::dominantPair(r, *g);
    if (!pair) return text;
    const double a = ColorContrast::relativeLuminance(pair->ground);
    const double b = ColorContrast::relativeLuminance(pair->ink);
    // The lighter luminance goes on top whichever colour it belongs to, so the ratio is at least
    // 1; black and white give 1.05 / 0.05 = 21.
    return text + QStringLiteral("   ") + contrastText((std::max(a, b) + 0.05) / (std::min(a, b) + 0.05));
}

} // namespace tw::CanvasPills
