#pragma once
// Where a grab handed to delivery in tests came from: a screen area of w x h
// pixels at the top left of a 1920 x 1080 display.
#include "core/screen_geometry.h"

namespace tw::test {

inline CaptureTarget captureTarget(int w, int h) {
    CaptureTarget t;
    t.displayID = 7;
    t.globalRect = Rect(0, 0, w, h);
    t.localRect = Rect(0, 1080 - h, w, h);
    t.pixelWidth = w;
    t.pixelHeight = h;
    t.screenFrame = Rect(0, 0, 1920, 1080);
    t.visibleFrame = Rect(0, 0, 1920, 1080);
    return t;
}

} // namespace tw::test
