#pragma once
// One selection session at a time over every display: a borderless window
// per usable display with an overlay view, the keyboard and pointer taken
// while it runs, the keys of the overlay, the result handed to the caller
// once (a selection or a cancel), and the window that was active before
// given back its activation. Windows are built ahead of time and kept
// between sessions. GUI thread only.
#include "capture/capture_error.h"
#include "capture/frozen_picture.h"
#include "capture/overlay_window.h"
#include "capture/selection_geometry.h"
#include "core/screen_geometry.h"
#include "platform/windows.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <tl/expected.hpp>
#include <set>
#include <vector>

class QKeyEvent;
class QScreen;

namespace tw {

class OverlayView;
class PresentTurnTimer;

// One key press as the overlay reads it: the keyboard's key code (the
// stored shortcut codes: 53 Escape, 49 Space, 123-126 arrows), the
// characters it types ignoring modifiers, lower-cased, and Shift.
struct OverlayKey {
    uint32_t code = 0;
    QString chars;
    bool shift = false;
    static OverlayKey of(const QKeyEvent& e);
};

// A screen as the overlay uses it.
struct OverlayScreen {
    QScreen* screen = nullptr;
    uint32_t displayID = 0;  // 0 when the screen has none
    Rect frame;              // global points
    QRect listFrame;         // window-list points (Qt's global space)
    double scale = 1;
};

class OverlayController : public QObject {
    Q_OBJECT
public:
    // Which caller runs the session; no session behaves differently by it.
    enum class Kind { area, text, pin, scroll, recording };
    using Completion = std::function<void(const OverlaySelection&)>;
    using Cancel = std::function<void()>;

    // What the controller reads from and does to the desktop; the defaults
    // are the real ones, tests replace some.
    struct Hooks {
        std::function<std::vector<OverlayScreen>()> usableScreens;
        std::function<Point()> pointer;                         // global points
        std::function<bool(const Point&)> warp;                 // global points
        std::function<std::optional<OverlayX::ActiveWindow>()> frontmost;
        std::function<bool(uint32_t)> windowAlive;
        std::function<void(uint32_t)> reactivate;
        std::function<bool(QWidget*)> takeInput;                // keyboard and pointer
        std::function<void()> releaseInput;
        std::function<bool()> compositing;
        std::function<std::optional<QImage>(const OverlayScreen&)> backdrop;
        std::function<double()> mainHeight;
        // Frozen sessions: the access check, the taken-over displays (now,
        // and a fresh reading handed back on the GUI thread), the
        // whole-display grab targets without the taken-over ones, and the
        // background reading of the window list for window picking.
        std::function<bool()> captureAccess;
        std::function<DisplayIDSet()> takenOver;
        std::function<void(std::function<void(DisplayIDSet)>)> refreshTakenOver;
        std::function<std::vector<CaptureTarget>(const DisplayIDSet&)> frozenTargets;
        std::function<void()> beginWindowList;
    };
    // Set once the running frozen session's task is no longer wanted.
    using CancelFlag = std::shared_ptr<std::atomic<bool>>;

    explicit OverlayController(Hooks hooks = {}, QObject* parent = nullptr);
    ~OverlayController() override;
    static OverlayController& shared();

    // Opening: false while a session runs (nothing changes then).
    bool start(Completion completion, Cancel onCancel = {});
    // The live session: the caller grabs the area after the overlay is gone.
    void begin(Kind kind, std::function<void(const Rect&)> completion, Cancel onCancel = {});
    // The same, handing over the whole selection (a window pick included),
    // as a frozen session does; Copy Area runs on it until its session freezes.
    void beginSelection(Kind kind, Completion completion, Cancel onCancel = {});
    // The frozen session: the display under the pointer comes up at once and
    // is frozen first, the others follow frozen, or live where their grab
    // fails; `prepared` holds pictures grabbed before the session (their
    // displays are not grabbed again when the size fits).
    void beginFrozen(Kind kind, std::map<uint32_t, FrozenPicture> prepared, Completion completion,
                     Cancel onCancel = {});
    // Drops the overlay of displays taken over since `used` was read.
    void reconcileTakenOver(const DisplayIDSet& used, const DisplayIDSet& fresh);
    // Builds or reuses a window per screen; returns how many it built.
    int prepareWindows(const std::vector<OverlayScreen>& screens, bool awaitingPicture);
    void presentWindows(const std::vector<OverlayWindow*>& list, PresentTurnTimer* timer);
    // Frozen sessions: pictures that arrived, and a display turned live.
    void showFrozen(const std::map<uint32_t, FrozenPicture>& pictures);
    void showLive(uint32_t displayID);
    // Ends the session, with a selection or cancelled.
    void finish(std::optional<OverlaySelection> selection);
    bool handleKey(const OverlayKey& key);
    // The pickable window under a global point (only while picking is on).
    std::optional<OverlayWindowCandidate> candidate(const Point& global);

    // Window reuse.
    void prewarmWindows();
    void prewarmNext();
    void keepWindows();

    // Desktop reads through the hooks.
    Point pointerLocation() const;
    double mainHeight() const;
    static std::vector<OverlayScreen> systemUsableScreens();

    // The window of the application that was in front at the latest start.
    static std::optional<int32_t> lastGrabbedOverPID;
    // Screen access through this controller's check, remembered once granted.
    bool frozenAccess();

    // Session state (read by views and tests).
    std::vector<OverlayWindow*> windows;
    std::optional<QUuid> sessionID;
    std::vector<OverlayWindowCandidate> candidates;
    bool candidatesLoaded = false;
    bool windowPickingEnabled = false;
    bool rulerEnabled = false;
    bool isActive = false;
    // A press on an overlay view is in progress; cleared at every start
    // and end of a session whatever became of the release.
    bool pointerPressed = false;
    std::optional<OverlayX::ActiveWindow> previousApp;
    double startedAt = 0;
    std::set<uint32_t> droppedDisplays;
    bool otherWindowsBuilt = false;
    // The running frozen session task's cancel flag; set by finish().
    CancelFlag captureTask;
    std::map<uint32_t, OverlayWindow*> kept;
    bool prewarmQueued = false;
    std::set<uint32_t> prewarmTried;
    // Loads the window candidates of a session (window picking).
    std::function<std::vector<OverlayWindowCandidate>(double primaryHeight)> loadCandidates;

    std::vector<OverlayView*> views() const;

protected:
    // While a session runs every key press of the application comes here
    // first, whichever of its windows Qt would give it to.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    OverlayWindow* buildWindow(const OverlayScreen& s, bool seeThrough);
    void takeInputSoon(QPointer<OverlayWindow> w, int triesLeft);
    // After the window holding the input was dropped: a remaining window on
    // screen takes it (the one under the pointer first).
    void moveInput();
    static bool fits(const OverlayWindow* w, const OverlayScreen& s, bool seeThrough);
    void startLive(const std::vector<OverlayScreen>& usable);
    bool stillRunning(const QUuid& id, const CancelFlag& flag) const;
    void liveFallback(const QString& why);
    // Opaque windows not yet on screen get a picture of their display to
    // show, all displays grabbed at once.
    void fillBackdrops(const std::vector<OverlayWindow*>& list);
    QCoro::Task<> frozenSession(QUuid id, CancelFlag flag, std::map<uint32_t, FrozenPicture> prepared,
                                CaptureTarget first, std::vector<CaptureTarget> rest,
                                std::vector<OverlayScreen> others);
    QCoro::Task<> frozenOther(QUuid id, CancelFlag flag, CaptureTarget target,
                              QCoro::Task<tl::expected<std::map<uint32_t, FrozenPicture>, CaptureError>> grabbing,
                              std::shared_ptr<int> remaining);

    Hooks hooks_;
    Completion completion_;
    Cancel onCancel_;
    bool screenObserved_ = false;
    bool tookInput_ = false;
    // The window holding the keyboard and pointer grab.
    QPointer<OverlayWindow> inputWindow_;
};

} // namespace tw
