/*
 * Sizes the application font in points from pixels, as 13 pixels at 96 dpi make 9.75, assuming 96
 * without a usable screen.
 */
#include "history/window/history_style.h"

#include <QApplication>
#include <QScreen>

namespace tw {

QFont historyFont(double pixels, QFont::Weight weight) {
    QFont f = QApplication::font();
    const QScreen* screen = QGuiApplication::primaryScreen();
    const double dpi = screen ? screen->logicalDotsPerInchY() : 96.0;
    f.setPointSizeF(pixels * 72.0 / (dpi > 0 ? dpi : 96.0));
    f.setWeight(weight);
    return f;
}

} // namespace tw
