#pragma once
// What tests read of an overlay controller beyond its interface: its window
// pool, its frozen session, the window that was in front at the start, and
// window picking turned on without a frozen picture to pick from.
#include "capture/overlay_controller.h"
#include "capture/overlay_frozen_session.h"
#include "capture/overlay_window_pool.h"

namespace tw {

class OverlayControllerProbe {
public:
    explicit OverlayControllerProbe(OverlayController& c) : c_(c) {}

    OverlayWindowPool& pool() const { return *c_.pool_; }
    const OverlayFrozenSession& frozen() const { return *c_.frozen_; }
    const std::set<uint32_t>& droppedDisplays() const { return c_.droppedDisplays_; }
    const std::optional<OverlayX::ActiveWindow>& previousApp() const { return c_.previousApp_; }
    void setWindowPickingEnabled(bool on) const { c_.windowPickingEnabled_ = on; }

private:
    OverlayController& c_;
};

} // namespace tw
