#pragma once
// What the program sees of input meant for other applications: a short
// claim on the Escape key system-wide, a listen-only monitor of mouse-button
// presses, and which process owns the active window (and when that
// changes). On X11 the Escape key is a passive key grab on the root window,
// made the way the hot keys are made; presses are XInput2 raw events on the
// root, read on an X connection of our own; the active window is the root's
// _NET_ACTIVE_WINDOW with its _NET_WM_PID. Off X11 nothing is claimed and
// nothing is reported. GUI thread only.
#include <QObject>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class QSocketNotifier;

namespace tw {

class HotkeyBackend;
namespace x11 {
class Connection;
}

// One claim on the Escape key. Only the newest claim alive owns the key: a
// newer claim takes it over, and dropping a claim that was taken over
// changes nothing, so a stale owner never clears a newer owner's handler.
// Dropping the owning claim gives the key back to the other applications.
class EscapeClaim {
public:
    virtual ~EscapeClaim();
    // Whether this claim still owns the key.
    virtual bool owns() const = 0;
};

// A registration that ends when the object goes.
class InputWatch {
public:
    virtual ~InputWatch();
};

class GlobalInput : public QObject {
    Q_OBJECT
public:
    // The process's one instance, on the application's X server.
    static GlobalInput& shared();
    ~GlobalInput() override;

    // Escape without modifiers, system-wide: while the claim owns the key a
    // press runs `onEscape` on the GUI thread and reaches no other program.
    // When another client holds the key the failure is logged and the claim
    // owns nothing that can be pressed.
    std::unique_ptr<EscapeClaim> claimEscape(std::function<void()> onEscape);
    // Whether the Escape key is grabbed now.
    bool escapeGrabbed() const { return grabbed_; }

    // Left and right button presses anywhere but on this program's own
    // windows. Listen-only: every press still goes where it was going.
    std::unique_ptr<InputWatch> monitorPresses(std::function<void()> onPress);
    // Each time the active window passes to another process: that process,
    // or 0 when the window names none.
    std::unique_ptr<InputWatch> watchActivation(std::function<void(int32_t pid)> onActivate);
    // The process of the active window now; none when no window is active
    // or it names no process.
    std::optional<int32_t> activePid();

private:
    class Claim;
    class Watch;
    GlobalInput();

    void dropClaim(uint64_t generation);
    void escapePressed(uint32_t id);
    void dropWatch(uint64_t id);
    bool openEvents();
    void updateSelections();
    void readEvents();
    void pressed();
    void activeWindowChanged();

    std::unique_ptr<HotkeyBackend> keys_;
    uint64_t generation_ = 0;  // the owning claim's number; 0 when none
    std::function<void()> onEscape_;
    bool grabbed_ = false;

    std::unique_ptr<x11::Connection> events_;
    QSocketNotifier* notifier_ = nullptr;
    uint8_t xinputOpcode_ = 0;
    bool rawSelected_ = false, propertySelected_ = false;
    uint64_t nextWatch_ = 1;
    std::map<uint64_t, std::shared_ptr<std::function<void()>>> pressWatches_;
    std::map<uint64_t, std::shared_ptr<std::function<void(int32_t)>>> activationWatches_;
    std::optional<int32_t> lastActive_;
};

} // namespace tw
