#pragma once
// What the program sees of input meant for other applications, listen-only:
// every press goes where it was going. On X11 these are XInput2 raw events
// on the root window, read on an X connection of our own and told on the
// GUI thread. Off X11 (offscreen tests, Wayland) nothing is reported.
// GUI thread only.
#include <QObject>
#include <QPoint>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

class QSocketNotifier;

namespace tw {

namespace x11 {
class Connection;
}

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

    // Presses of buttons 1 to 3 (wheel buttons are scrolling, below).
    std::unique_ptr<InputWatch> watchButtons(std::function<void(const ButtonPress&)> onPress);
    // Wheel clicks (buttons 4 to 7) and smooth scrolling (the devices'
    // scroll valuators), each once.
    std::unique_ptr<InputWatch> watchWheel(std::function<void(const WheelStep&)> onWheel);
    // Whether raw events can be had here (an X server with XInput 2).
    bool available();

private:
    class Watch;
    struct ScrollAxis {
        bool vertical = true;
        double increment = 1;
    };
    GlobalInput();

    void dropWatch(uint64_t id);
    bool openEvents();
    void updateSelections();
    void readEvents();
    void handleRaw(const void* event, bool motion);
    const std::map<uint16_t, ScrollAxis>& scrollAxes(uint16_t device);

    std::unique_ptr<x11::Connection> events_;
    bool opened_ = false;
    QSocketNotifier* notifier_ = nullptr;
    uint8_t xinputOpcode_ = 0;
    bool buttonsSelected_ = false, wheelSelected_ = false;
    uint64_t nextWatch_ = 1;
    std::map<uint64_t, std::shared_ptr<std::function<void(const ButtonPress&)>>> buttonWatches_;
    std::map<uint64_t, std::shared_ptr<std::function<void(const WheelStep&)>>> wheelWatches_;
    // Per source device: its scroll valuators by number.
    std::map<uint16_t, std::map<uint16_t, ScrollAxis>> axes_;
};

} // namespace tw
