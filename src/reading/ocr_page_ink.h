#pragma once
// What the stages of reading a page share: when a grey is ink, the picture
// in grey, and bands joined across small gaps. Internal to the ocr module.
#include "reading/ocr_page.h"

#include <QImage>
#include <vector>

namespace tw::ocr::detail {

// A grey this far from the ground is ink.
inline constexpr int kInkDistance = 48;

// The picture in grey, transparent parts flattened over white.
QImage toGrey(const QImage& picture);

// The bands, those at most `maxGap` rows apart joined into one.
std::vector<Band> mergeGaps(const std::vector<Band>& in, int maxGap);

// The page's ground as its grey turned dark ink on a light ground holds it,
// and whether the grey was inverted for that.
struct GroundChoice {
    int ground = 255;
    bool inverted = false;
};

// Tells the ground of `grey` from its ink and turns `grey` so its ink is
// dark on a light ground. The ground is the commonest grey: the grey the
// page's things stand on, along its edges or around them in solid room.
// With `eachPart`, a commonest grey that is neither is the flat fill of
// letters written over a picture (a heading under a veil, a caption), and
// those letters are the ink; and light ink on a light ground (thin white
// text on a pastel) is made dark.
GroundChoice turnToGround(QImage& grey, bool eachPart);

// Whether blocks lighter than `ground` all through lie over the page: panels
// that split its greys in three (a desktop's grey around a light window).
bool lighterPanels(const QImage& grey, int ground);

} // namespace tw::ocr::detail
