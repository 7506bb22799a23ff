#pragma once
// Small helpers of the capture tests on a real X server: waiting for a
// window to be listed, and the grab target of a rectangle of X pixels.
#include "core/screen_geometry.h"
#include "platform/screens.h"
#include "platform/windows.h"
#include "support/test_env.h"

#include <QRect>
#include <cstdint>

namespace tw::test {

// Waits until the window list (desktop elements included) names `id`.
inline bool listed(uint32_t id) {
    return waitFor([&] {
        WindowListOptions o;
        o.excludeDesktopElements = false;
        auto l = windows::read(o);
        if (!l) return false;
        for (const WindowRecord& w : *l)
            if (w.is(id)) return true;
        return false;
    });
}

// The global rectangle of an X pixel rectangle.
inline Rect globalOf(const QRect& native) {
    return screens::listToGlobal(screens::nativeToList(native), screens::mainHeight());
}

// The capture target of an X pixel rectangle; an empty target when no display holds it.
inline CaptureTarget targetOf(const QRect& native) {
    return ScreenGeometry::target(globalOf(native), ScreenGeometry::currentScreens(DisplayIDSet{}))
        .value_or(CaptureTarget{});
}

} // namespace tw::test
