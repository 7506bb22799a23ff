#pragma once
// Close buttons' crosses among text. Internal to the ocr module.
#include <QImage>
#include <QRect>

namespace tw::ocr::detail {

// Whether the ink about `box` (pixels of the grey page `g`, y down, its
// ground `ground`) is a close button's cross (ocr_cross.cpp tells how).
bool closeCross(const QRect& box, const QImage& g, int ground);

} // namespace tw::ocr::detail
