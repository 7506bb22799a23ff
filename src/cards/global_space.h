#pragma once
// The cards' and banners' frames are kept in the y-up global space (points,
// origin at the lower-left corner of the main screen); Qt places windows in
// its y-down global space. The main screen's height flips one into the
// other. GUI thread (it reads the screen list).
#include "platform/screens.h"
#include "system/geometry.h"

#include <QRect>
#include <cmath>

namespace tw::GlobalSpace {

inline QRect toQt(const Rect& r) {
    const double H = screens::mainHeight();
    return QRect(int(std::lround(r.minX())), int(std::lround(H - r.maxY())), int(std::lround(r.width())),
                 int(std::lround(r.height())));
}

inline Rect fromQt(const QRect& r) {
    const double H = screens::mainHeight();
    return Rect(r.x(), H - r.y() - r.height(), r.width(), r.height());
}

} // namespace tw::GlobalSpace
