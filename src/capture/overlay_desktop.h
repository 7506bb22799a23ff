#pragma once
// What the selection overlay reads from and does to the desktop: the
// screens, the pointer, the window that was in front, the input grab, the
// compositing state, the grabs behind a frozen session. The system's own
// answers fill every entry a caller leaves empty, so tests replace only
// what they fake.
#include "capture/overlay_window.h"
#include "capture/selection_geometry.h"
#include "core/screen_geometry.h"
#include "platform/hotkeys.h"

#include <QImage>
#include <QRect>
#include <functional>
#include <optional>
#include <vector>

class QScreen;
class QWidget;

namespace tw {

// A screen as the overlay uses it.
struct OverlayScreen {
    QScreen* screen = nullptr;
    uint32_t displayID = 0; // 0 when the screen has none
    Rect frame;             // global points
    QRect listFrame;        // window-list points (Qt's global space)
    double scale = 1;
};

// The usable screens of the system, taken-over displays left out.
std::vector<OverlayScreen> systemOverlayScreens();

struct OverlayDesktop {
    std::function<std::vector<OverlayScreen>()> usableScreens;
    std::function<Point()> pointer;         // global points
    std::function<bool(const Point&)> warp; // global points
    std::function<std::optional<OverlayX::ActiveWindow>()> frontmost;
    std::function<bool(uint32_t)> windowAlive;
    std::function<void(uint32_t)> reactivate;
    std::function<bool(QWidget*)> takeInput; // keyboard and pointer
    std::function<void()> releaseInput;
    // Whether the primary button is held now; none when it cannot be told.
    std::function<std::optional<bool>()> buttonDown;
    // The keyboard a hot key took for this session (TakenKeyboard): claimed
    // at the start, held on the root while the session's windows are off
    // screen, its waiting keys told before the session's own, given back at
    // the end.
    std::function<bool(std::function<void(const TakenKey&)>)> claimKeys;
    std::function<bool(std::function<void(const TakenKey&)>)> holdKeys;
    std::function<void()> drainKeys;
    std::function<void()> releaseKeys;
    // The session is on screen: keys read before now are early ones.
    std::function<void()> keysShown;
    // Whether a press (X key code, X modifier state) is a hot key's that
    // does nothing over a session (HotkeyBackend::inertInSessions).
    std::function<bool(uint32_t, uint32_t)> inertKey;
    std::function<bool()> compositing;
    std::function<std::optional<QImage>(const OverlayScreen&)> backdrop;
    // With a compositing manager: what the desktop looks like, read in the
    // background while it can be seen, for frozen grabs to compose under the
    // see-through overlay that lies over all of it.
    std::function<void()> learnDesktop;
    std::function<double()> mainHeight;
    // The pickable windows of a session (window picking).
    std::function<std::vector<OverlayWindowCandidate>(double primaryHeight)> loadCandidates;
    // Frozen sessions: the access check, the taken-over displays (now,
    // and a fresh reading handed back on the GUI thread), the
    // whole-display grab targets without the taken-over ones, and the
    // background reading of the window list for window picking.
    std::function<bool()> captureAccess;
    std::function<DisplayIDSet()> takenOver;
    std::function<void(std::function<void(DisplayIDSet)>)> refreshTakenOver;
    std::function<std::vector<CaptureTarget>(const DisplayIDSet&)> frozenTargets;
    std::function<void()> beginWindowList;

    // This desktop with every empty entry given the system's own.
    OverlayDesktop withSystemDefaults() const;
};

} // namespace tw
