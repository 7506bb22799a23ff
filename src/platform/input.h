#pragma once
// What the program sees of input meant for other applications: a short
// claim on the Escape key system-wide, listen-only monitors of mouse-button
// presses, scrolling and key presses, and which process owns the active
// window (and when that changes). On X11 the Escape key is a passive key
// grab on the root window, made the way the hot keys are made; presses,
// scrolling and keys are XInput2 raw events on the root, read on an X
// connection of our own, with an xkbcommon state of the keyboard kept from
// those events for the modifiers and what a key types; the active window is
// the root's _NET_ACTIVE_WINDOW with its _NET_WM_PID. Off X11 nothing is
// claimed and nothing is reported. GUI thread only.
#include <QObject>
#include <QPoint>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QSocketNotifier;
class QTimer;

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

// A mouse button pressed anywhere: which (1 left, 2 middle, 3 right), where
// the pointer was (X pixels on the root window) and when (the monotonic
// clock, nanoseconds).
struct ButtonPress {
    uint32_t button = 0;
    QPoint root;
    int64_t time = 0;
};

// The modifiers held when a key went down, by the keys' Linux names.
enum KeyModifier : uint8_t { KeyCtrl = 1, KeyAlt = 2, KeyShift = 4, KeySuper = 8 };

// A key pressed anywhere (held keys repeat nothing): its X keycode, the
// modifiers held (KeyModifier bits), what it types with them (may be empty
// or a control character) and without them on the layout in use, and when
// (the monotonic clock, nanoseconds).
struct KeyPress {
    uint32_t keycode = 0;
    uint8_t modifiers = 0;
    QString typed;
    QString base;
    int64_t time = 0;
};

// A step of scrolling anywhere, in wheel clicks (a touchpad gives fractions):
// dy > 0 scrolls down, dx > 0 scrolls right.
struct WheelStep {
    double dx = 0;
    double dy = 0;
    int64_t time = 0;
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

    // Keys by their stored key codes (36 Return, 76 keypad Enter, 53
    // Escape), with every modifier held or not, taken from every other
    // program while the returned watch lives: a press of one runs its action
    // on the GUI thread, once however long the key is held. A combination
    // that cannot be grabbed (another program holds it) is logged and left
    // out. Other holders of the same key keep theirs; the newest one gets
    // the presses.
    std::unique_ptr<InputWatch> holdKeys(std::vector<std::pair<uint32_t, std::function<void()>>> keys);

    // Left and right button presses anywhere but on this program's own
    // windows. Listen-only: every press still goes where it was going. A
    // press is told a moment after it is read, once it is known that none
    // of our windows took it.
    std::unique_ptr<InputWatch> monitorPresses(std::function<void()> onPress);
    // Presses of buttons 1 to 3 anywhere, our own windows included, with
    // where and when (click rings).
    std::unique_ptr<InputWatch> watchButtons(std::function<void(const ButtonPress&)> onPress);
    // Wheel clicks (buttons 4 to 7) and smooth scrolling (the devices'
    // scroll valuators), each once.
    std::unique_ptr<InputWatch> watchWheel(std::function<void(const WheelStep&)> onWheel);
    // Each key pressed anywhere, once per press (auto-repeat is left out);
    // a modifier alone is told too, typing nothing. None when this display
    // cannot report keys (not X11, no XInput 2 or no XKB).
    std::unique_ptr<InputWatch> watchKeys(std::function<void(const KeyPress&)> onKey);
    // Whether watchKeys() can watch on this display, without watching.
    bool canWatchKeys();
    // Each time the active window passes to another process: that process,
    // or 0 when the window names none.
    std::unique_ptr<InputWatch> watchActivation(std::function<void(int32_t pid)> onActivate);
    // The process of the active window now; none when no window is active
    // or it names no process.
    std::optional<int32_t> activePid();

private:
    class Claim;
    class Watch;
    class KeyHold;
    struct ScrollAxis {
        bool vertical = true;
        double increment = 1;
    };
    GlobalInput();

    void dropClaim(uint64_t generation);
    void escapePressed(uint32_t id);
    void dropWatch(uint64_t id);
    bool openEvents();
    void updateSelections();
    void readEvents();
    bool eventFilter(QObject* watched, QEvent* event) override;
    void pressed(const std::vector<uint32_t>& times);
    void settlePresses();
    void activeWindowChanged();
    void rawButton(const void* event);
    void rawMotion(const void* event);
    void rawKey(const void* event, bool press);
    bool openKeyboard();
    const std::map<uint16_t, ScrollAxis>& scrollAxes(uint16_t device);

    std::unique_ptr<HotkeyBackend> keys_;
    uint64_t generation_ = 0;  // the owning claim's number; 0 when none
    std::function<void()> onEscape_;
    bool grabbed_ = false;

    std::unique_ptr<x11::Connection> events_;
    QSocketNotifier* notifier_ = nullptr;
    uint8_t xinputOpcode_ = 0;
    uint32_t rawSelected_ = 0;  // the raw event mask selected now
    bool propertySelected_ = false;
    uint64_t nextWatch_ = 1;
    std::map<uint64_t, std::shared_ptr<std::function<void()>>> pressWatches_;
    std::map<uint64_t, std::shared_ptr<std::function<void(int32_t)>>> activationWatches_;
    std::map<uint64_t, std::shared_ptr<std::function<void(const ButtonPress&)>>> buttonWatches_;
    std::map<uint64_t, std::shared_ptr<std::function<void(const WheelStep&)>>> wheelWatches_;
    std::map<uint64_t, std::shared_ptr<std::function<void(const KeyPress&)>>> keyWatches_;
    // The keyboard's keymap and state, kept from the raw key events while
    // keys are watched; the keys down now (a press of one is a repeat).
    struct Keyboard;
    std::unique_ptr<Keyboard> keyboard_;
    // Per source device: its scroll valuators by number.
    std::map<uint16_t, std::map<uint16_t, ScrollAxis>> axes_;
    std::optional<int32_t> lastActive_;
    // Whose a press was is told by its X time, not by where the pointer is
    // when the press is read (a busy program reads it late, the pointer
    // long gone elsewhere): the times of the latest presses our windows
    // took, and of presses read and not yet settled.
    std::vector<uint32_t> ownPresses_;
    std::vector<uint32_t> unsettled_;
    QTimer* settle_ = nullptr;
};

} // namespace tw
