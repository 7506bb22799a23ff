#pragma once
// The program's hot-key centre for the Shortcuts tests: the real centre and
// the application's bridge to the settings window, grabbing on a stand-in
// for the X server (or on the real one), and key presses as the X11
// platform delivers them (with the key's X keycode).
#include "app/hotkey_center.h"
#include "app/settings_hotkeys_bridge.h"
#include "platform/hotkeys.h"
#include "platform/keys.h"

#include <QApplication>
#include <QKeyEvent>
#include <map>
#include <memory>
#include <set>

namespace tw::test {

// Grabs as the X server would take them; the combinations in `taken` are
// held by another program.
class FakeGrabs : public HotkeyBackend {
public:
    struct Grab {
        uint32_t evdev, mods;
        friend auto operator<=>(const Grab&, const Grab&) = default;
    };
    std::set<Grab> taken;
    std::map<uint32_t, Grab> held;

    bool available() const override { return true; }
    int grab(uint32_t id, uint32_t evdev, uint32_t mods) override {
        if (taken.count({evdev, mods})) return kBadAccess;
        held[id] = {evdev, mods};
        return 0;
    }
    void ungrab(uint32_t id) override { held.erase(id); }
    bool holds(uint32_t id) const override { return held.count(id) != 0; }
};

// No X server: nothing can be grabbed.
class NoGrabs : public HotkeyBackend {
public:
    bool available() const override { return false; }
    QString reason() const override { return QStringLiteral("no X11 connection"); }
    int grab(uint32_t, uint32_t, uint32_t) override { return kNoServer; }
    void ungrab(uint32_t) override {}
    bool holds(uint32_t) const override { return false; }
};

// A centre whose offered actions have handlers, and the bridge over it.
struct Hotkeys {
    std::unique_ptr<HotkeyCenter> center;
    std::shared_ptr<SettingsHotkeysBridge> bridge;
    std::set<HotkeyCenter::Action> offered;

    Hotkeys(std::unique_ptr<HotkeyBackend> backend, std::set<HotkeyCenter::Action> offeredActions)
        : center(std::make_unique<HotkeyCenter>(std::move(backend))), offered(std::move(offeredActions)) {
        bridge = std::make_shared<SettingsHotkeysBridge>(
            *center, [this](HotkeyCenter::Action a) { return offered.count(a) != 0; });
    }
    QList<HotkeyCenter::Action> install() {
        HotkeyCenter::Handlers h;
        for (HotkeyCenter::Action a : offered) h[a] = [] {};
        return center->install(h);
    }
};

inline uint32_t id(HotkeyCenter::Action a) {
    return static_cast<uint32_t>(a);
}

// A key press as the X11 platform delivers it: the X keycode of the key with
// this Apple key code, the Qt key and modifiers.
inline void pressKey(QObject* target, uint32_t carbonKey, int qtKey, Qt::KeyboardModifiers mods = {}) {
    const uint32_t scan = keys::xKeycodeForCarbon(carbonKey).value_or(0);
    QKeyEvent press(QEvent::KeyPress, qtKey, mods, scan, 0, 0);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, qtKey, mods, scan, 0, 0);
    QApplication::sendEvent(target, &release);
}

} // namespace tw::test
