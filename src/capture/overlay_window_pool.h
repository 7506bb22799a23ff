#pragma once
// The overlay windows kept between sessions, one per display: building a
// full-screen window costs time exactly when the user waits for the
// overlay, so windows are built ahead of time (one display per turn of the
// event loop, 0.6 s after launch, after each session and after each change
// of the screens), a finished session's windows are kept instead of
// closed, and a session takes a kept window whose frame, scale and
// compositing state still fit its screen. A change of the screens drops
// every kept window. GUI thread only.
#include "capture/overlay_desktop.h"
#include "capture/overlay_window.h"

#include <QObject>
#include <functional>
#include <map>
#include <memory>
#include <set>

namespace tw {

class OverlayWindowPool : public QObject {
    Q_OBJECT
public:
    // `desktop` must outlive the pool; `sessionRunning` tells whether a
    // selection session is under way (no prewarming then).
    OverlayWindowPool(const OverlayDesktop& desktop, std::function<bool()> sessionRunning, QObject* parent = nullptr);
    ~OverlayWindowPool() override;

    struct Taken {
        std::unique_ptr<OverlayWindow> window;
        bool built = false; // no kept window fitted
    };
    // A window for the screen: its display's kept window when it fits,
    // else a new one (a kept one that does not fit is dropped).
    Taken take(const OverlayScreen& screen, bool seeThrough);
    // Keeps a finished session's window (off screen, without a view) for
    // its display, replacing one kept there.
    void keep(uint32_t displayID, std::unique_ptr<OverlayWindow> window);

    // Starts following screen changes (once) and schedules a prewarm pass.
    void prewarmWindows();
    // One prewarm step: builds the window of at most one display and
    // schedules the next step.
    void prewarmNext();
    // A session ended: prewarming, once started, fills what it left.
    void sessionEnded();
    // The screens changed: every kept window goes and every display may be
    // prewarmed again.
    void forget();

    OverlayWindow* kept(uint32_t displayID) const;
    size_t keptCount() const { return kept_.size(); }
    // Displays prewarming built a window for since the screens last changed.
    const std::set<uint32_t>& prewarmTried() const { return tried_; }
    bool prewarmQueued() const { return queued_; }

private:
    static bool fits(const OverlayWindow& w, const OverlayScreen& s, bool seeThrough);

    const OverlayDesktop& desktop_;
    std::function<bool()> sessionRunning_;
    std::map<uint32_t, std::unique_ptr<OverlayWindow>> kept_;
    bool observing_ = false;
    bool queued_ = false;
    std::set<uint32_t> tried_;
};

} // namespace tw
