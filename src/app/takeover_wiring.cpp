// The takeover's deciders on the application's real parts.
#include "app/takeover_watcher.h"
#include "capture/capture_engine.h"
#include "cards/banner.h"
#include "cards/banner_views.h"
#include "platform/access.h"

namespace tw {

namespace {

QCoro::Task<TakeoverEnv::Grab> engineGrab() {
    auto grabbing = CaptureEngine::shared().selfTestGrab();
    const CaptureEngine::SelfTest t = co_await grabbing;
    TakeoverEnv::Grab grab;
    grab.ok = t.ok;
    grab.detail = t.detail;
    // Both must hold: a failed grab in a session that is not refused stays worth retrying, and a
    // success is never marked lasting.
    grab.lasting = !t.ok && access::sessionRefusal().has_value();
    co_return grab;
}

} // namespace

// The host, settings and hot-key centre keep their defaults; the null pointers make store() and
// centre() fall back to the shared ones. An empty showGrantNeeded is allowed, as start() tests it
// before calling.
TakeoverEnv appTakeoverEnv(std::function<void()> showGrantNeeded) {
    TakeoverEnv env;
    env.selfTestGrab = &engineGrab;
    env.granted = [] { return access::screenCaptureGranted(); };
    env.requestGrant = [] { access::requestScreenCapture(); };
    env.showGrantNeeded = std::move(showGrantNeeded);
    env.showBanner = [](const BannerContent& c, double seconds) { Banner::showWhenFree(c, seconds); };
    return env;
}

} // namespace tw
