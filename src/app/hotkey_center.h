#pragma once
// The application's system-wide hot keys: one shortcut per action, kept in
// the settings ("shortcut.1" .. "shortcut.9", or "off"), grabbed on the X
// server and turned into calls of the handlers the application installed.
// Re-registers when shortcuts change, when keys are left to Pikora and when
// the keyboard layout changes, and says so through hotkeysChanged().
// GUI thread only.
#include "core/shortcut.h"
#include "platform/hotkeys.h"

#include <QList>
#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

namespace tw {

class Defaults;

class HotkeyCenter : public QObject {
    Q_OBJECT
public:
    enum class Action : uint32_t {
        copyArea = 1,
        copyScreen = 2,
        ocr = 3,
        pinImage = 4,
        stitch = 5,
        captureWindow = 6,
        repeatArea = 7,
        recordArea = 8,
        recordGIF = 9,
        escape = 90,
    };
    using Handler = std::function<void()>;
    using Handlers = std::map<Action, Handler>;

    // The name of the change notice, for logs and cross-process use.
    static constexpr const char* changedNotification = "tarnwick.hotkeysChanged";

    static std::optional<Action> actionFrom(uint32_t rawValue);
    // The nine user-bindable actions, in registration order.
    static const QList<Action>& bindable();
    // Pikora's own names for the three actions it shares; empty for the rest.
    static QString pikoraName(Action action);
    // The display title of an action ("Copy Area", ..., "Close Thumbnail").
    static QString title(Action action);

    // The process's one centre, on the X server of the application.
    static HotkeyCenter& shared();
    // A centre on the given backend (tests); none means the system's.
    explicit HotkeyCenter(std::unique_ptr<HotkeyBackend> backend = nullptr, QObject* parent = nullptr);
    ~HotkeyCenter() override;

    // Stores the handlers, loads the layout names, starts following layout
    // changes and registers the bindable keys; returns the failed actions.
    // Once, at launch. Only actions with a handler are grabbed: a key whose
    // action does nothing would be taken from every other program for nothing.
    QList<Action> install(Handlers handlers);
    // The actions whose press opens a session that holds the keyboard (the
    // selection overlay), each with whether a press would open one now: such
    // a press takes the keyboard the moment it goes down (HotkeyBackend), so
    // nothing typed before the session shows reaches the window in front.
    using KeyboardTakers = std::map<Action, std::function<bool()>>;
    void setKeyboardTakers(KeyboardTakers takers);
    void setEscapeHandler(Handler handler);
    void setLeftToPikora(const std::set<Action>& actions, bool reregisterNow);
    // Switches the bindable keys off while a shortcut is being recorded, and on again.
    void suspend();
    void resume();
    // Registers the bindable keys anew and emits hotkeysChanged(); returns the failed actions.
    QList<Action> reregister();

    bool isInstalled() const { return installed_; }
    bool isSuspended() const { return suspended_; }
    bool isRegistered(Action action) const { return held_.count(action) != 0; }
    // Whether the action has a handler, so its key is grabbed.
    bool offered(Action action) const;
    QList<Action> failed() const { return failed_; }
    std::set<Action> leftToPikora() const { return leftToPikora_; }

    // Runs what a press of the hot key with this identifier stands for.
    // False for identifiers that name no action; true otherwise, also when
    // no handler is set.
    bool dispatch(uint32_t id);

    // The shortcut in force: stored text, none for "off", the default for
    // missing or unreadable text.
    static std::optional<Shortcut> shortcut(Action action, const Defaults& defaults);
    static std::optional<Shortcut> defaultShortcut(Action action);
    static void setShortcut(const std::optional<Shortcut>& shortcut, Action action, Defaults& defaults);
    static void resetToDefaults(Defaults& defaults);
    // Which other bindable action already holds the combination.
    static std::optional<Action> action(const Shortcut& holding, std::optional<Action> except,
                                        const Defaults& defaults);
    static QString settingsKey(Action action);

Q_SIGNALS:
    // Follows every re-registration ("tarnwick.hotkeysChanged"); queued
    // receivers should rebuild the menu from failed().
    void hotkeysChanged();

private:
    bool registerKey(Action action, const Shortcut& shortcut);
    void unregisterBindable();
    // The keys each bindable action should hold now.
    std::map<Action, Shortcut> wantedKeys() const;
    QList<Action> registerBindable();
    // Forgets the keys the backend no longer holds; whether there were any.
    bool forgetLost();
    void keyboardChanged();

    std::unique_ptr<HotkeyBackend> backend_;
    std::map<Action, Shortcut> held_;  // each registered key with the shortcut it was grabbed as
    bool installed_ = false;
    Handlers handlers_;
    KeyboardTakers takers_;
    Handler escapeHandler_;
    bool suspended_ = false;
    std::set<Action> leftToPikora_;
    QList<Action> failed_;
};

} // namespace tw
