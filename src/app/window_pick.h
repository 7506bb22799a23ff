#pragma once
// How a window picked on the copy-area overlay is delivered: grabbed again
// with its window look (the shadow modes need the window's own pixels and
// shadow), or cut from the frozen picture like an area.
#include "capture/selection_geometry.h"

namespace tw {

class Defaults;

namespace WindowPick {

// True for a window pick that carries its window number while
// "windowCapture.mode" is a shadow mode; such a pick goes to the window
// grab. Every other pick is delivered from the selection's picture.
bool grabsAgain(const OverlaySelection& selection, const Defaults& defaults);

} // namespace WindowPick
} // namespace tw
