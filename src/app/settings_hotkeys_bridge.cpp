/*
 * Translates between the numeric action ids the settings window uses and the hot-key centre's own
 * actions. Shortcuts are read and stored through the centre's static functions on the standard
 * defaults, while registration goes through the one centre object held by reference, which must
 * outlive the bridge. Storing or resetting a shortcut makes no call on that object here;
 * reregister() is a separate step.
 */
#include "app/settings_hotkeys_bridge.h"

#include "system/defaults.h"

namespace tw {

namespace {

using Action = HotkeyCenter::Action;

QList<uint32_t> ids(const QList<Action>& actions) {
    QList<uint32_t> out;
    for (Action a : actions) out << static_cast<uint32_t>(a);
    return out;
}

// Only the bindable actions are the settings' to touch.
std::optional<Action> bindableAction(uint32_t id) {
    // An unknown id and a known but unbindable action both end up empty, so readers answer with
    // nothing and a write is dropped silently.
    const auto a = HotkeyCenter::actionFrom(id);
    if (!a || !HotkeyCenter::bindable().contains(*a)) return std::nullopt;
    return a;
}

} // namespace

SettingsHotkeysBridge::SettingsHotkeysBridge(HotkeyCenter& center, std::function<bool(Action)> offered)
    : center_(center), offered_(std::move(offered)) {}

QList<uint32_t> SettingsHotkeysBridge::bindable() const {
    return ids(HotkeyCenter::bindable());
}

QString SettingsHotkeysBridge::title(uint32_t action) const {
    // Not limited to bindable actions, unlike the shortcut calls below; only an unknown id gives
    // an empty title.
    const auto a = HotkeyCenter::actionFrom(action);
    return a ? HotkeyCenter::title(*a) : QString();
}

QString SettingsHotkeysBridge::name(uint32_t action) const {
    // An unknown id falls back to escape, so the caller cannot tell the two apart by name.
    switch (HotkeyCenter::actionFrom(action).value_or(Action::escape)) {
    case Action::copyArea: return QStringLiteral("copyArea");
    case Action::copyScreen: return QStringLiteral("copyScreen");
    case Action::ocr: return QStringLiteral("ocr");
    case Action::pinImage: return QStringLiteral("pinImage");
    case Action::stitch: return QStringLiteral("stitch");
    case Action::captureWindow: return QStringLiteral("captureWindow");
    case Action::repeatArea: return QStringLiteral("repeatArea");
    case Action::recordArea: return QStringLiteral("recordArea");
    case Action::recordGIF: return QStringLiteral("recordGIF");
    case Action::escape: break;
    }
    return QStringLiteral("escape");
}

bool SettingsHotkeysBridge::offered(uint32_t action) const {
    const auto a = bindableAction(action);
    // An empty offered_ means nothing is offered; calling it would throw.
    return a && offered_ && offered_(*a);
}

std::optional<Shortcut> SettingsHotkeysBridge::defaultShortcut(uint32_t action) const {
    const auto a = bindableAction(action);
    return a ? HotkeyCenter::defaultShortcut(*a) : std::nullopt;
}

std::optional<Shortcut> SettingsHotkeysBridge::shortcut(uint32_t action) const {
    const auto a = bindableAction(action);
    // Empty both for an id that is not bindable and for an action whose shortcut is off.
    return a ? HotkeyCenter::shortcut(*a, Defaults::standard()) : std::nullopt;
}

void SettingsHotkeysBridge::setShortcut(const std::optional<Shortcut>& shortcut, uint32_t action) {
    if (const auto a = bindableAction(action)) HotkeyCenter::setShortcut(shortcut, *a, Defaults::standard());
}

std::optional<uint32_t> SettingsHotkeysBridge::holder(const Shortcut& shortcut, uint32_t except) const {
    // If `except` is not a bindable id, it is passed on as no exception at all.
    const auto other = HotkeyCenter::action(shortcut, bindableAction(except), Defaults::standard());
    return other ? std::optional<uint32_t>(static_cast<uint32_t>(*other)) : std::nullopt;
}

void SettingsHotkeysBridge::resetToDefaults() {
    HotkeyCenter::resetToDefaults(Defaults::standard());
}

QList<uint32_t> SettingsHotkeysBridge::reregister() {
    return ids(center_.reregister());
}

QList<uint32_t> SettingsHotkeysBridge::failed() const {
    return ids(center_.failed());
}

} // namespace tw
