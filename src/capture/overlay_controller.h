#pragma once
// One selection session at a time over every display: a borderless window
// per usable display with an overlay view, the keyboard and pointer taken
// while it runs, the result handed to the caller once (a selection or a
// cancel), and the window that was active before given back its
// activation. The windows come from the window pool, a frozen session is
// driven by OverlayFrozenSession, and the keys are the key table's. GUI
// thread only.
#include "capture/frozen_picture.h"
#include "capture/overlay_desktop.h"
#include "capture/overlay_keys.h"
#include "capture/overlay_window.h"
#include "capture/selection_geometry.h"
#include "platform/key_repeat.h"
#include "system/async.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QUuid>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace tw {

class InputWatch;
class OverlayControllerProbe;
class OverlayFrozenSession;
class OverlayView;
class OverlayWindowPool;
class PresentTurnTimer;

class OverlayController : public QObject, private OverlayKeyTarget {
    Q_OBJECT
public:
    // Which caller runs the session; no session behaves differently by it.
    enum class Kind { area, text, pin, scroll, recording };
    using Completion = std::function<void(const OverlaySelection&)>;
    using Cancel = std::function<void()>;
    // Runs when the user has chosen, while the overlay still holds the
    // keyboard: keys taken here pass from the overlay to the caller with no
    // moment between in which they reach the window in front.
    using Handover = std::function<void()>;
    // What the controller reads from and does to the desktop; empty
    // entries take the system's own, tests replace some.
    using Hooks = OverlayDesktop;

    explicit OverlayController(Hooks hooks = {}, QObject* parent = nullptr);
    ~OverlayController() override;
    static OverlayController& shared();

    // Opening: false while a session runs (nothing changes then).
    bool start(Completion completion, Cancel onCancel = {}, Handover handover = {});
    // The live session: the caller grabs the area after the overlay is gone.
    void begin(Kind kind, std::function<void(const Rect&)> completion, Cancel onCancel = {}, Handover handover = {});
    // The same, handing over the whole selection (a window pick included),
    // as a frozen session does; Copy Area runs on it until its session freezes.
    void beginSelection(Kind kind, Completion completion, Cancel onCancel = {}, Handover handover = {});
    // The frozen session (OverlayFrozenSession): the display under the
    // pointer comes up at once and is frozen first, the others follow
    // frozen, or live where their grab fails; `prepared` holds pictures
    // grabbed before the session (their displays are not grabbed again when
    // the size fits).
    void beginFrozen(Kind kind, std::map<uint32_t, FrozenPicture> prepared, Completion completion,
                     Cancel onCancel = {});
    // Builds or reuses a window per screen; returns how many it built.
    int prepareWindows(const std::vector<OverlayScreen>& screens, bool awaitingPicture);
    void presentWindows(const std::vector<OverlayWindow*>& list, PresentTurnTimer* timer);
    // Frozen sessions: pictures that arrived, and a display turned live.
    void showFrozen(const std::map<uint32_t, FrozenPicture>& pictures);
    void showLive(uint32_t displayID);
    // Every display turned live (the first grab failed).
    void showAllLive();
    // Ends the session, with a selection or cancelled.
    void finish(std::optional<OverlaySelection> selection);
    bool handleKey(const OverlayKey& key);
    // The pickable window under a global point (only while picking is on).
    std::optional<OverlayWindowCandidate> candidate(const Point& global);

    // Window reuse: prewarming starts with the first call and then runs by
    // itself after every session and every change of the screens.
    void prewarmWindows();
    // At a session's end its windows go off screen and into the pool.
    void keepWindows();

    // What the frozen session does to the running session.
    // Every window off screen until its picture shows (the input goes with them).
    void hideWindows();
    // Window picking off, its candidates forgotten.
    void stopWindowPicking();
    // Drops the windows of these displays; windows built later skip them.
    void dropDisplays(const std::set<uint32_t>& displayIDs);
    // After windows were dropped: a remaining window on screen takes the
    // keyboard and pointer when the one holding them is gone.
    void keepInputOnScreen();

    // The session as views and callers read it.
    bool isActive() const { return isActive_; }
    const std::optional<QUuid>& sessionID() const { return sessionID_; }
    std::vector<OverlayWindow*> windows() const;
    std::vector<OverlayView*> views() const override;
    bool windowPickingEnabled() const { return windowPickingEnabled_; }
    // The pixel ruler; only "r" turns it on and off, so it carries over
    // from one session to the next.
    bool rulerEnabled() const { return rulerEnabled_; }
    void setRulerEnabled(bool on) { rulerEnabled_ = on; }
    // A press on an overlay view is in progress; cleared at every start
    // and end of a session whatever became of the release. While it lasts
    // the button is watched: a release that never reaches the overlay (it
    // went to a window that was being replaced or to another program)
    // still ends the drag, where the pointer is.
    bool pointerPressed() const { return pointerPressed_; }
    void setPointerPressed(bool pressed);
    // The process of the application that was in front at the latest
    // start; none when there was none or it was this one.
    std::optional<int32_t> lastGrabbedOverPID() const { return lastGrabbedOverPID_; }

    // Desktop reads through the hooks.
    Point pointerLocation() const override;
    double mainHeight() const;
    // Screen access through this controller's check, remembered once granted.
    bool frozenAccess();

protected:
    // While a session runs every key press of the application comes here
    // first, whichever of its windows Qt would give it to.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class OverlayControllerProbe;

    // The key table's hold on the session.
    bool warpPointer(const Point& global) override;
    void cancelSession() override;
    void toggleWindowPicking() override;
    void toggleRuler() override;

    // The Escape that cancelled is still down: its repeats would reach the
    // application in front once the overlay lets go of the keyboard, so the
    // key stays taken until it comes up.
    void keepHeldEscape();
    // A key typed while the keyboard a hot key took was this session's.
    void takenKey(const TakenKey& key, const QUuid& session);
    // Where such keys go: this session's takenKey().
    std::function<void(const TakenKey&)> keySink();

    void takeInputSoon(QPointer<OverlayWindow> w, int triesLeft);
    // One look at the button while a press lasts; see setPointerPressed().
    void checkRelease();
    // After the window holding the input was dropped: a remaining window on
    // screen takes it (the one under the pointer first).
    void moveInput();
    // Turns the views of these windows live and presents them.
    void turnLive(const std::vector<OverlayWindow*>& list);
    // Opaque windows not yet on screen get a picture of their display to
    // show, all displays grabbed at once.
    void fillBackdrops(const std::vector<OverlayWindow*>& list);

    Hooks hooks_;
    std::unique_ptr<OverlayWindowPool> pool_;
    std::unique_ptr<OverlayFrozenSession> frozen_;

    // The running session.
    bool isActive_ = false;
    std::optional<QUuid> sessionID_;
    Completion completion_;
    Cancel onCancel_;
    Handover handover_;
    std::vector<std::unique_ptr<OverlayWindow>> windows_;
    std::vector<OverlayWindowCandidate> candidates_;
    bool candidatesLoaded_ = false;
    bool windowPickingEnabled_ = false;
    bool pointerPressed_ = false;
    // The watch for a release that went astray, and how many of its looks
    // in a row found the button up.
    QTimer* releaseWatch_ = nullptr;
    int upLooks_ = 0;
    std::optional<OverlayX::ActiveWindow> previousApp_;
    double startedAt_ = 0;
    // From the session's start to its first presentation: work that can
    // wait (an encoding's strips) leaves the cores to the overlay's grab
    // and painting.
    std::optional<UserMoment> opening_;
    std::set<uint32_t> droppedDisplays_;
    bool tookInput_ = false;
    // The session's first presentation is done: it is on screen.
    bool presented_ = false;
    // Which keys are held, to tell a held key's repeats from new presses.
    KeyRepeatFilter keyRepeats_;
    // The window holding the keyboard and pointer grab.
    QPointer<OverlayWindow> inputWindow_;

    // A cancelling Escape still held, and the watch for its release.
    std::unique_ptr<InputWatch> heldEscape_;
    QTimer* heldEscapeCheck_ = nullptr;
    QElapsedTimer heldEscapeSince_;

    // Kept across sessions.
    bool rulerEnabled_ = false;
    std::optional<int32_t> lastGrabbedOverPID_;
};

} // namespace tw
