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

} // namespace tw::ocr::detail
