#include "app/hotkey_center.h"

#include "core/key_layout.h"
#include "platform/hotkeys.h"
#include "platform/keys.h"
#include "system/defaults.h"
#include "system/log.h"

#include <QStringList>

namespace tw {
namespace {

constexpr uint32_t kEscapeKeyCode = 53;
constexpr uint32_t kRepeatFallbackKeyCode = 15;  // the R key of the US layout
constexpr uint32_t kCommandShift = Shortcut::command | Shortcut::shift;
constexpr uint32_t kCommandOption = Shortcut::command | Shortcut::option;

uint32_t hotkeyModifiers(uint32_t mask) {
    uint32_t m = 0;
    if (mask & Shortcut::command)
        m |= HotkeyCtrl;
    if (mask & Shortcut::shift)
        m |= HotkeyShift;
    if (mask & Shortcut::option)
        m |= HotkeyAlt;
    if (mask & Shortcut::control)
        m |= HotkeySuper;
    return m;
}

} // namespace

std::optional<HotkeyCenter::Action> HotkeyCenter::actionFrom(uint32_t raw) {
    if ((raw >= 1 && raw <= 9) || raw == 90)
        return static_cast<Action>(raw);
    return std::nullopt;
}

const QList<HotkeyCenter::Action>& HotkeyCenter::bindable() {
    static const QList<Action> list{Action::copyArea, Action::copyScreen, Action::captureWindow,
                                    Action::ocr,      Action::pinImage,   Action::stitch,
                                    Action::repeatArea, Action::recordArea, Action::recordGIF};
    return list;
}

QString HotkeyCenter::pikoraName(Action action) {
    switch (action) {
    case Action::copyArea: return QStringLiteral("area");
    case Action::copyScreen: return QStringLiteral("fullscreen");
    case Action::ocr: return QStringLiteral("ocr");
    default: return {};
    }
}

QString HotkeyCenter::title(Action action) {
    switch (action) {
    case Action::copyArea: return QStringLiteral("Copy Area");
    case Action::copyScreen: return QStringLiteral("Copy Screen");
    case Action::ocr: return QStringLiteral("Copy Text");
    case Action::pinImage: return QStringLiteral("Pin Area");
    case Action::stitch: return QStringLiteral("Scroll Capture");
    case Action::captureWindow: return QStringLiteral("Copy Window");
    case Action::repeatArea: return QStringLiteral("Repeat Last Area");
    case Action::recordArea: return QStringLiteral("Record Area");
    case Action::recordGIF: return QStringLiteral("Record Area as GIF");
    case Action::escape: return QStringLiteral("Close Thumbnail");
    }
    return {};
}

QString HotkeyCenter::settingsKey(Action action) {
    return QStringLiteral("shortcut.") + QString::number(static_cast<uint32_t>(action));
}

HotkeyCenter& HotkeyCenter::shared() {
    // Lives for the process: hot keys are never taken down at quit.
    static HotkeyCenter* center = new HotkeyCenter();
    return *center;
}

HotkeyCenter::HotkeyCenter(std::unique_ptr<HotkeyBackend> backend, QObject* parent)
    : QObject(parent), backend_(backend ? std::move(backend) : HotkeyBackend::system()) {
    // Presses and keyboard changes only ever come from grabs made after install().
    connect(backend_.get(), &HotkeyBackend::keyboardChanged, this, &HotkeyCenter::keyboardChanged);
    connect(backend_.get(), &HotkeyBackend::pressed, this, [this](uint32_t id) { dispatch(id); });
}

HotkeyCenter::~HotkeyCenter() = default;

std::optional<Shortcut> HotkeyCenter::defaultShortcut(Action action) {
    switch (action) {
    case Action::copyArea: return Shortcut(19, kCommandShift);
    case Action::copyScreen: return Shortcut(18, kCommandShift);
    case Action::ocr: return Shortcut(37, kCommandShift);
    case Action::pinImage: return Shortcut(23, kCommandOption);
    case Action::stitch: return Shortcut(22, kCommandOption);
    case Action::captureWindow: return Shortcut(20, kCommandOption);
    case Action::repeatArea:
        return Shortcut(KeyLayout::keyCode(QStringLiteral("R")).value_or(kRepeatFallbackKeyCode), kCommandOption);
    case Action::recordArea: return Shortcut(26, kCommandOption);
    case Action::recordGIF: return Shortcut(28, kCommandOption);
    case Action::escape: return std::nullopt;
    }
    return std::nullopt;
}

std::optional<Shortcut> HotkeyCenter::shortcut(Action action, const Defaults& defaults) {
    if (action == Action::escape)
        return std::nullopt;
    if (auto text = defaults.stringValue(settingsKey(action))) {
        if (*text == QLatin1String("off"))
            return std::nullopt;
        if (auto s = Shortcut::fromStorageString(*text))
            return s;
    }
    return defaultShortcut(action);
}

void HotkeyCenter::setShortcut(const std::optional<Shortcut>& shortcut, Action action, Defaults& defaults) {
    if (action == Action::escape)
        return;  // the Escape key is never stored
    defaults.set(settingsKey(action), shortcut ? shortcut->storageString() : QStringLiteral("off"));
}

void HotkeyCenter::resetToDefaults(Defaults& defaults) {
    for (Action a : bindable())
        defaults.remove(settingsKey(a));
}

std::optional<HotkeyCenter::Action> HotkeyCenter::action(const Shortcut& holding, std::optional<Action> except,
                                                        const Defaults& defaults) {
    for (Action a : bindable()) {
        if (except && *except == a)
            continue;
        if (shortcut(a, defaults) == holding)
            return a;
    }
    return std::nullopt;
}

QList<HotkeyCenter::Action> HotkeyCenter::install(Handlers handlers) {
    handlers_ = std::move(handlers);
    KeyLayout::refresh();
    if (!backend_->available()) {
        twLog.error("hotkey handler install failed: %{public}s", backend_->reason());
        failed_.clear();
        for (Action a : bindable())
            if (offered(a))
                failed_.append(a);
        return failed_;
    }
    installed_ = true;
    return registerBindable();
}

bool HotkeyCenter::offered(Action action) const {
    const auto it = handlers_.find(action);
    return it != handlers_.end() && bool(it->second);
}

void HotkeyCenter::setKeyboardTakers(KeyboardTakers takers) {
    takers_ = std::move(takers);
    // Keys held already are grabbed again in the mode their press now needs.
    const std::map<Action, Shortcut> held = held_;
    for (const auto& [action, shortcut] : held)
        if (action != Action::escape) registerKey(action, shortcut);
}

bool HotkeyCenter::registerKey(Action action, const Shortcut& shortcut) {
    const uint32_t id = static_cast<uint32_t>(action);
    const auto taker = takers_.find(action);
    backend_->setTakesKeyboard(id, taker != takers_.end() ? taker->second : std::function<bool()>());
    // An action's key has nothing to do over a session: pressed there it is
    // nobody's. The Escape key stays the session's.
    backend_->setInertInSessions(id, action != Action::escape);
    const auto evdev = keys::evdevForCarbon(shortcut.keyCode);
    const int err = evdev ? backend_->grab(id, *evdev, hotkeyModifiers(shortcut.modifiers))
                          : HotkeyBackend::kNoSuchKey;
    if (err == 0) {
        held_.insert_or_assign(action, shortcut);
        return true;
    }
    if (err == HotkeyBackend::kNoSuchKey)
        twLog.error("hotkey register %u failed: key %u has no X keycode", id, shortcut.keyCode);
    else
        twLog.error("hotkey register %u failed xerror=%d", id, err);
    return false;
}

std::map<HotkeyCenter::Action, Shortcut> HotkeyCenter::wantedKeys() const {
    std::map<Action, Shortcut> out;
    const Defaults& defaults = Defaults::standard();
    for (Action a : bindable()) {
        if (!offered(a) || leftToPikora_.count(a))
            continue;
        if (const auto s = shortcut(a, defaults))
            out.emplace(a, *s);
    }
    return out;
}

bool HotkeyCenter::forgetLost() {
    bool lost = false;
    for (auto it = held_.begin(); it != held_.end();) {
        if (backend_->holds(static_cast<uint32_t>(it->first))) {
            ++it;
            continue;
        }
        it = held_.erase(it);
        lost = true;
    }
    return lost;
}

QList<HotkeyCenter::Action> HotkeyCenter::registerBindable() {
    failed_.clear();
    // A key the server let go of is no key that stays: it is taken again
    // below, or listed as failed.
    forgetLost();
    Defaults& defaults = Defaults::standard();
    const std::map<Action, Shortcut> wanted = wantedKeys();
    // A key that stays as it was is never let go, so a press while the others
    // change still acts. Keys that go or change are let go before any is
    // taken, so that two actions can swap their keys.
    for (Action a : bindable()) {
        const auto held = held_.find(a);
        if (held == held_.end())
            continue;
        const auto want = wanted.find(a);
        if (want != wanted.end() && want->second == held->second)
            continue;
        held_.erase(held);
        backend_->ungrab(static_cast<uint32_t>(a));
    }
    for (Action a : bindable()) {
        const auto want = wanted.find(a);
        if (want == wanted.end() || held_.count(a))
            continue;
        if (!registerKey(a, want->second))
            failed_.append(a);
    }
    auto texts = [&](auto&& include) {
        QStringList out;
        for (Action a : bindable())
            if (include(a))
                if (const auto s = shortcut(a, defaults))
                    out << s->display();
        return out.join(QLatin1Char(' '));
    };
    const QString receipt =
        QStringLiteral("held=") + texts([&](Action a) { return held_.count(a) != 0; }) +
        QStringLiteral(" left_to_pikora=") + texts([&](Action a) { return leftToPikora_.count(a) != 0; }) +
        QStringLiteral(" failed=") + texts([&](Action a) { return failed_.contains(a); });
    defaults.set(QStringLiteral("hotkeys.receipt"), receipt);
    return failed_;
}

void HotkeyCenter::unregisterBindable() {
    for (Action a : bindable()) {
        if (held_.erase(a))
            backend_->ungrab(static_cast<uint32_t>(a));
    }
}

QList<HotkeyCenter::Action> HotkeyCenter::reregister() {
    if (!installed_)
        return failed_;
    QList<Action> result;
    if (suspended_)
        unregisterBindable();
    else
        result = registerBindable();
    Q_EMIT hotkeysChanged();
    return result;
}

void HotkeyCenter::suspend() {
    if (suspended_)
        return;
    suspended_ = true;
    unregisterBindable();
}

void HotkeyCenter::resume() {
    if (!suspended_)
        return;
    suspended_ = false;
    registerBindable();
}

void HotkeyCenter::setLeftToPikora(const std::set<Action>& actions, bool reregisterNow) {
    const bool same = actions == leftToPikora_;
    leftToPikora_ = actions;
    if (!reregisterNow)
        return;
    if (same && failed_.isEmpty())
        return;
    reregister();
}

void HotkeyCenter::setEscapeHandler(Handler handler) {
    escapeHandler_ = std::move(handler);
    if (!escapeHandler_) {
        if (held_.erase(Action::escape))
            backend_->ungrab(static_cast<uint32_t>(Action::escape));
        return;
    }
    if (!installed_ || held_.count(Action::escape))
        return;
    registerKey(Action::escape, Shortcut(kEscapeKeyCode, 0));  // a failure is only logged
}

bool HotkeyCenter::dispatch(uint32_t id) {
    const auto a = actionFrom(id);
    if (!a)
        return false;
    if (*a == Action::escape) {
        if (escapeHandler_)
            escapeHandler_();
        return true;
    }
    if (auto it = handlers_.find(*a); it != handlers_.end() && it->second)
        it->second();
    return true;
}

void HotkeyCenter::keyboardChanged() {
    if (!installed_)
        return;
    // A new keyboard map moves the modifiers, and the server may refuse a
    // key on its new modifier bits: such a key is gone without an ungrab.
    // It is tried again now and, when it cannot be had, marked failed in
    // the menu like any key in use. A key that failed before is tried at
    // every change too: the change may have undone what cost it (the
    // modifiers put back after its holder quit).
    const QList<Action> failedBefore = failed_;
    const bool lost = forgetLost();
    const bool newNames = KeyLayout::refresh();
    if (newNames || lost || !failedBefore.isEmpty()) {
        reregister();
        for (Action a : failedBefore)
            if (held_.count(a))
                twLog.info("hotkey %u taken again after a keyboard change", static_cast<uint32_t>(a));
    }
    if (escapeHandler_ && !held_.count(Action::escape))
        registerKey(Action::escape, Shortcut(kEscapeKeyCode, 0));  // a failure is only logged
}

} // namespace tw
