#include "platform/input.h"

#include "platform/hotkeys.h"
#include "platform/keys.h"
#include "platform/x11.h"
#include "system/log.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdlib>
#include <set>
#include <vector>
#include <xcb/xcb.h>
#include <xcb/xinput.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

namespace tw {

EscapeClaim::~EscapeClaim() = default;
InputWatch::~InputWatch() = default;

namespace {
// The hot-key id the Escape grab is made under (the hot-key centre's own
// number for Escape; this backend is separate from the centre's).
constexpr uint32_t kEscapeId = 90;
constexpr uint32_t kEscapeCarbonCode = 53;
// How long after a press is read it is settled as ours or another
// program's: our window's copy of it has come by then, even on a busy
// machine, and no hand presses Escape elsewhere that soon after a click.
constexpr int kSettleMs = 100;

// The active window as the window manager names it on the root.
std::optional<uint32_t> activeWindow() {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return std::nullopt;  // not on an X display (offscreen tests, Wayland)
    x11::Connection* x = x11::Connection::shared();
    if (!x || !x->ok())
        return std::nullopt;
    const auto active = x11::cardinals(*x, x->root(), x->atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 1);
    if (!active || active->empty() || (*active)[0] == XCB_WINDOW_NONE)
        return std::nullopt;
    return (*active)[0];
}

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeDeleter>;

int64_t monotonicNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double fp3232(const xcb_input_fp3232_t& v) { return double(v.integral) + double(v.frac) / 4294967296.0; }

// Tells every watch in a map; a watch may end while it is told.
template <typename Map, typename... A> void tell(const Map& watches, const A&... args) {
    std::vector<typename Map::mapped_type> told;
    for (const auto& [id, fn] : watches) told.push_back(fn);
    for (const auto& fn : told)
        if (*fn) (*fn)(args...);
}

std::optional<int32_t> pidOf(uint32_t window) {
    x11::Connection* x = x11::Connection::shared();
    if (!x || !x->ok())
        return std::nullopt;
    const auto pid = x11::cardinals(*x, window, x->atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 1);
    if (!pid || pid->empty() || (*pid)[0] == 0)
        return std::nullopt;
    return int32_t((*pid)[0]);
}
} // namespace

class GlobalInput::Claim final : public EscapeClaim {
public:
    Claim(GlobalInput* input, uint64_t generation) : input_(input), generation_(generation) {}
    ~Claim() override {
        if (input_) input_->dropClaim(generation_);
    }
    bool owns() const override { return input_ && input_->generation_ == generation_; }

private:
    QPointer<GlobalInput> input_;
    uint64_t generation_;
};

class GlobalInput::Watch final : public InputWatch {
public:
    Watch(GlobalInput* input, uint64_t id) : input_(input), id_(id) {}
    ~Watch() override {
        if (input_) input_->dropWatch(id_);
    }

private:
    QPointer<GlobalInput> input_;
    uint64_t id_;
};

// The keyboard as the raw key events leave it: the core keyboard's keymap,
// a state that follows every press and release seen, and the keys down.
struct GlobalInput::Keyboard {
    struct Unref {
        void operator()(xkb_context* c) const { xkb_context_unref(c); }
        void operator()(xkb_keymap* k) const { xkb_keymap_unref(k); }
        void operator()(xkb_state* s) const { xkb_state_unref(s); }
    };
    std::unique_ptr<xkb_context, Unref> context;
    std::unique_ptr<xkb_keymap, Unref> keymap;
    std::unique_ptr<xkb_state, Unref> state;
    std::set<uint32_t> down;

    uint8_t modifiers() const {
        const auto on = [this](const char* name) {
            return xkb_state_mod_name_is_active(state.get(), name, XKB_STATE_MODS_EFFECTIVE) > 0;
        };
        return uint8_t((on(XKB_MOD_NAME_CTRL) ? KeyCtrl : 0) | (on(XKB_MOD_NAME_ALT) ? KeyAlt : 0) |
                       (on(XKB_MOD_NAME_SHIFT) ? KeyShift : 0) | (on(XKB_MOD_NAME_LOGO) ? KeySuper : 0));
    }
    QString typed(uint32_t key) const {
        char buf[64];
        const int n = xkb_state_key_get_utf8(state.get(), key, buf, sizeof buf);
        return n > 0 ? QString::fromUtf8(buf, std::min(n, int(sizeof buf) - 1)) : QString();
    }
    // What the key types without modifiers on the layout in use.
    QString base(uint32_t key) const {
        const xkb_layout_index_t layout = xkb_state_key_get_layout(state.get(), key);
        if (layout == XKB_LAYOUT_INVALID) return {};
        const xkb_keysym_t* syms = nullptr;
        if (xkb_keymap_key_get_syms_by_level(keymap.get(), key, layout, 0, &syms) != 1) return {};
        char buf[64];
        const int n = xkb_keysym_to_utf8(syms[0], buf, sizeof buf);
        return n > 1 ? QString::fromUtf8(buf) : QString();
    }
};

GlobalInput& GlobalInput::shared() {
    static GlobalInput* input = new GlobalInput();  // lives as long as the process
    return *input;
}

GlobalInput::GlobalInput() : keys_(HotkeyBackend::system()) {
    connect(keys_.get(), &HotkeyBackend::pressed, this, &GlobalInput::escapePressed);
}

GlobalInput::~GlobalInput() = default;

// ---------------------------------------------------------------- Escape

std::unique_ptr<EscapeClaim> GlobalInput::claimEscape(std::function<void()> onEscape) {
    const uint64_t generation = ++generation_;
    onEscape_ = std::move(onEscape);
    if (keys_->available()) {
        // Grabbed again while held: the newest claim is the key's newest holder.
        const auto evdev = keys::evdevForCarbon(kEscapeCarbonCode);
        const int err = evdev ? keys_->grab(kEscapeId, *evdev, 0) : HotkeyBackend::kNoSuchKey;
        if (err == 0)
            grabbed_ = true;
        else if (!grabbed_)
            twLog.error("escape hold: the Escape key cannot be grabbed xerror=%d", err);
    }
    return std::make_unique<Claim>(this, generation);
}

void GlobalInput::dropClaim(uint64_t generation) {
    if (generation != generation_)
        return;  // taken over by a newer claim
    generation_ = 0;
    onEscape_ = nullptr;
    if (grabbed_) {
        keys_->ungrab(kEscapeId);
        grabbed_ = false;
    }
}

void GlobalInput::escapePressed(uint32_t id) {
    if (id != kEscapeId || generation_ == 0 || !onEscape_)
        return;
    // The handler may drop its own claim while it runs.
    const std::function<void()> run = onEscape_;
    run();
}

// ---------------------------------------------------------------- held keys

// Keys held for one user on a backend of its own, so its grabs and another
// user's of the same key stand side by side. Each key is held with every
// combination of the modifiers the keyboard can have: the holder gives none
// of them a meaning, so Shift+Return or AltGr+Return is Return to it and
// must not reach the window in front.
class GlobalInput::KeyHold final : public InputWatch {
public:
    // Shift, Ctrl, Alt, Super, each held or not; each with whatever other
    // modifiers are down too (AltGr, Mod3, the locks).
    static constexpr uint32_t kCombinations = 16;

    explicit KeyHold(std::vector<std::pair<uint32_t, std::function<void()>>> keys)
        : keys_(HotkeyBackend::system()), actions_(std::move(keys)) {
        if (!keys_->available())
            return;
        std::vector<HotkeyBackend::Grab> grabs;
        for (uint32_t i = 0; i < actions_.size(); ++i) {
            const auto evdev = keys::evdevForCarbon(actions_[i].first);
            if (!evdev) {
                twLog.error("key hold: key %u has no X keycode", actions_[i].first);
                continue;
            }
            for (uint32_t mods = 0; mods < kCombinations; ++mods)
                grabs.push_back({i * kCombinations + mods, *evdev, mods | HotkeyOtherModifiers});
        }
        const std::vector<int> results = keys_->grabAll(grabs);
        // A combination another program holds (a window manager's Alt+Escape)
        // stays with it; the rest are held. Only a key that cannot be held
        // plain is an error: the others are the desktop's, every session.
        struct Refused {
            int count = 0;
            bool plain = false;
            int error = 0;
        };
        std::map<uint32_t, Refused> refused;
        for (size_t g = 0; g < grabs.size(); ++g)
            if (results[g] != 0) {
                Refused& r = refused[actions_[grabs[g].id / kCombinations].first];
                ++r.count;
                r.plain = r.plain || grabs[g].modifiers == 0;
                r.error = results[g];
            }
        for (const auto& [code, r] : refused) {
            const char* line = "key hold: key %u cannot be grabbed with %d of %u modifier combinations xerror=%d";
            if (r.plain)
                twLog.error(line, code, r.count, kCombinations, r.error);
            else
                twLog.info(line, code, r.count, kCombinations, r.error);
        }
        QObject::connect(keys_.get(), &HotkeyBackend::pressed, keys_.get(), [this](uint32_t id) {
            const uint32_t key = id / kCombinations;
            if (key >= actions_.size() || !actions_[key].second)
                return;
            // The action may end this hold: it runs once the signal is over,
            // unless the hold went first.
            std::weak_ptr<bool> alive = alive_;
            QMetaObject::invokeMethod(
                qApp,
                [alive, run = actions_[key].second] {
                    if (alive.lock()) run();
                },
                Qt::QueuedConnection);
        });
    }

private:
    std::unique_ptr<HotkeyBackend> keys_;
    std::vector<std::pair<uint32_t, std::function<void()>>> actions_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

std::unique_ptr<InputWatch> GlobalInput::holdKeys(std::vector<std::pair<uint32_t, std::function<void()>>> keys) {
    return std::make_unique<KeyHold>(std::move(keys));
}

// ---------------------------------------------------------------- watches

std::unique_ptr<InputWatch> GlobalInput::monitorPresses(std::function<void()> onPress) {
    const uint64_t id = nextWatch_++;
    // Presses on our own windows are noted from here on (installed once).
    if (pressWatches_.empty()) QCoreApplication::instance()->installEventFilter(this);
    pressWatches_[id] = std::make_shared<std::function<void()>>(std::move(onPress));
    updateSelections();
    return std::make_unique<Watch>(this, id);
}

std::unique_ptr<InputWatch> GlobalInput::watchActivation(std::function<void(int32_t)> onActivate) {
    const uint64_t id = nextWatch_++;
    if (activationWatches_.empty())
        lastActive_ = activePid();  // changes are told from here on
    activationWatches_[id] = std::make_shared<std::function<void(int32_t)>>(std::move(onActivate));
    updateSelections();
    return std::make_unique<Watch>(this, id);
}

std::unique_ptr<InputWatch> GlobalInput::watchButtons(std::function<void(const ButtonPress&)> onPress) {
    const uint64_t id = nextWatch_++;
    buttonWatches_[id] = std::make_shared<std::function<void(const ButtonPress&)>>(std::move(onPress));
    updateSelections();
    return std::make_unique<Watch>(this, id);
}

std::unique_ptr<InputWatch> GlobalInput::watchKeys(std::function<void(const KeyPress&)> onKey) {
    if (!openEvents() || !xinputOpcode_ || !openKeyboard()) return nullptr;
    const uint64_t id = nextWatch_++;
    keyWatches_[id] = std::make_shared<std::function<void(const KeyPress&)>>(std::move(onKey));
    updateSelections();
    return std::make_unique<Watch>(this, id);
}

bool GlobalInput::canWatchKeys() {
    if (!openEvents() || !xinputOpcode_) return false;
    const bool had = keyboard_ != nullptr;
    const bool ok = openKeyboard();
    if (!had && keyWatches_.empty()) keyboard_.reset();
    return ok;
}

bool GlobalInput::openKeyboard() {
    if (keyboard_) return true;
    xcb_connection_t* c = events_->c();
    if (!xkb_x11_setup_xkb_extension(c, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                     XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr)) {
        twLog.error("input: no XKB on this server; keys pressed elsewhere are not seen");
        return false;
    }
    auto k = std::make_unique<Keyboard>();
    k->context.reset(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
    const int32_t device = xkb_x11_get_core_keyboard_device_id(c);
    if (k->context && device >= 0)
        k->keymap.reset(xkb_x11_keymap_new_from_device(k->context.get(), c, device, XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (k->keymap) k->state.reset(xkb_x11_state_new_from_device(k->keymap.get(), c, device));
    if (!k->state) {
        twLog.error("input: the keyboard's keymap cannot be read; keys pressed elsewhere are not seen");
        return false;
    }
    keyboard_ = std::move(k);
    return true;
}

std::unique_ptr<InputWatch> GlobalInput::watchWheel(std::function<void(const WheelStep&)> onWheel) {
    const uint64_t id = nextWatch_++;
    wheelWatches_[id] = std::make_shared<std::function<void(const WheelStep&)>>(std::move(onWheel));
    updateSelections();
    return std::make_unique<Watch>(this, id);
}

void GlobalInput::dropWatch(uint64_t id) {
    if (pressWatches_.erase(id) && pressWatches_.empty()) {
        QCoreApplication::instance()->removeEventFilter(this);
        ownPresses_.clear();
        unsettled_.clear();
        if (settle_) settle_->stop();
    }
    activationWatches_.erase(id);
    buttonWatches_.erase(id);
    wheelWatches_.erase(id);
    keyWatches_.erase(id);
    // The next watch reads the keymap and the state afresh.
    if (keyWatches_.empty()) keyboard_.reset();
    updateSelections();
}

std::optional<int32_t> GlobalInput::activePid() {
    const auto window = activeWindow();
    return window ? pidOf(*window) : std::nullopt;
}

// ---------------------------------------------------------------- X events

bool GlobalInput::openEvents() {
    if (events_)
        return true;
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return false;
    std::unique_ptr<x11::Connection> x(x11::Connection::open());
    if (!x || !x->ok())
        return false;
    xcb_connection_t* c = x->c();
    // Raw events need XInput 2.0 (smooth scrolling 2.1, read where the
    // server has it).
    xinputOpcode_ = x11::rawInputOpcode(c, 0).value_or(0);
    if (!xinputOpcode_)
        twLog.error("input: no XInput 2 on this server; clicks and scrolling elsewhere are not seen");
    events_ = std::move(x);
    notifier_ = new QSocketNotifier(xcb_get_file_descriptor(c), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &GlobalInput::readEvents);
    return true;
}

void GlobalInput::updateSelections() {
    // Wheel clicks are button presses; smooth scrolling comes as motion.
    uint32_t wantRaw = 0;
    if (!pressWatches_.empty() || !buttonWatches_.empty() || !wheelWatches_.empty())
        wantRaw |= uint32_t(XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS);
    if (!wheelWatches_.empty()) wantRaw |= uint32_t(XCB_INPUT_XI_EVENT_MASK_RAW_MOTION);
    if (!keyWatches_.empty())
        wantRaw |= uint32_t(XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS) | uint32_t(XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE);
    const bool wantProperty = !activationWatches_.empty();
    if (wantRaw == rawSelected_ && wantProperty == propertySelected_)
        return;
    if (!openEvents())
        return;
    xcb_connection_t* c = events_->c();
    if (xinputOpcode_ && wantRaw != rawSelected_) x11::selectRawInput(c, events_->root(), wantRaw);
    if (wantProperty != propertySelected_) {
        const uint32_t mask = wantProperty ? uint32_t(XCB_EVENT_MASK_PROPERTY_CHANGE) : 0u;
        xcb_change_window_attributes(c, events_->root(), XCB_CW_EVENT_MASK, &mask);
    }
    xcb_flush(c);
    rawSelected_ = xinputOpcode_ ? wantRaw : 0;
    propertySelected_ = wantProperty;
}

const std::map<uint16_t, GlobalInput::ScrollAxis>& GlobalInput::scrollAxes(uint16_t device) {
    auto found = axes_.find(device);
    if (found != axes_.end()) return found->second;
    std::map<uint16_t, ScrollAxis>& axes = axes_[device];
    xcb_connection_t* c = events_->c();
    Reply<xcb_input_xi_query_device_reply_t> r{
        xcb_input_xi_query_device_reply(c, xcb_input_xi_query_device(c, device), nullptr)};
    if (!r) return axes;
    for (auto info = xcb_input_xi_query_device_infos_iterator(r.get()); info.rem; xcb_input_xi_device_info_next(&info))
        for (auto cls = xcb_input_xi_device_info_classes_iterator(info.data); cls.rem;
             xcb_input_device_class_next(&cls)) {
            if (cls.data->type != XCB_INPUT_DEVICE_CLASS_TYPE_SCROLL) continue;
            const auto* s = reinterpret_cast<const xcb_input_scroll_class_t*>(cls.data);
            const double inc = fp3232(s->increment);
            axes[s->number] = ScrollAxis{s->scroll_type == XCB_INPUT_SCROLL_TYPE_VERTICAL, inc != 0 ? inc : 1};
        }
    return axes;
}

void GlobalInput::rawButton(const void* event) {
    const auto* raw = static_cast<const xcb_input_raw_button_press_event_t*>(event);
    const uint32_t b = raw->detail;
    const int64_t at = monotonicNs();
    if (b >= 1 && b <= 3) {
        if (buttonWatches_.empty()) return;
        ButtonPress press{b, {}, at};
        // Raw events carry no position: ask where the pointer is.
        xcb_connection_t* c = events_->c();
        if (Reply<xcb_query_pointer_reply_t> p{xcb_query_pointer_reply(c, xcb_query_pointer(c, events_->root()), nullptr)})
            press.root = QPoint(p->root_x, p->root_y);
        tell(buttonWatches_, press);
        return;
    }
    // Wheel buttons a smooth-scrolling device emulates are told once, as motion.
    if (b < 4 || b > 7 || wheelWatches_.empty() || (raw->flags & XCB_INPUT_POINTER_EVENT_FLAGS_POINTER_EMULATED))
        return;
    const WheelStep step{b == 6 ? -1.0 : b == 7 ? 1.0 : 0.0, b == 4 ? -1.0 : b == 5 ? 1.0 : 0.0, at};
    tell(wheelWatches_, step);
}

void GlobalInput::rawMotion(const void* event) {
    const auto* raw = static_cast<const xcb_input_raw_motion_event_t*>(event);
    if (wheelWatches_.empty() || raw->valuators_len == 0) return;
    const auto& axes = scrollAxes(raw->sourceid);
    if (axes.empty()) return;
    const uint32_t* mask = xcb_input_raw_button_press_valuator_mask(raw);
    const xcb_input_fp3232_t* values = xcb_input_raw_button_press_axisvalues_raw(raw);
    WheelStep step{0, 0, monotonicNs()};
    int index = 0;  // values are packed in the mask's bit order
    for (uint16_t word = 0; word < raw->valuators_len; ++word)
        for (uint32_t bits = mask[word]; bits; bits &= bits - 1) {
            const auto number = uint16_t(word * 32 + std::countr_zero(bits));
            const double v = fp3232(values[index++]);
            auto axis = axes.find(number);
            if (axis == axes.end()) continue;
            (axis->second.vertical ? step.dy : step.dx) += v / axis->second.increment;
        }
    if (step.dx != 0 || step.dy != 0) tell(wheelWatches_, step);
}

void GlobalInput::rawKey(const void* event, bool press) {
    if (!keyboard_) return;
    const auto* raw = static_cast<const xcb_input_raw_key_press_event_t*>(event);
    const uint32_t key = raw->detail;
    Keyboard& k = *keyboard_;
    if (!press) {
        if (k.down.erase(key)) xkb_state_update_key(k.state.get(), key, XKB_KEY_UP);
        return;
    }
    // A key already down is repeating: it was told once.
    if (!k.down.insert(key).second) return;
    // What the press means comes from the state before it: its own
    // modifier, if it is one, holds for the keys after it.
    KeyPress p;
    p.keycode = key;
    p.modifiers = k.modifiers();
    p.typed = k.typed(key);
    p.base = k.base(key);
    p.time = monotonicNs();
    xkb_state_update_key(k.state.get(), key, XKB_KEY_DOWN);
    tell(keyWatches_, p);
}

void GlobalInput::readEvents() {
    if (!events_)
        return;
    xcb_connection_t* c = events_->c();
    const xcb_atom_t activeAtom = events_->atom("_NET_ACTIVE_WINDOW");
    bool activation = false;
    std::vector<uint32_t> presses;  // the X times of left and right presses
    while (xcb_generic_event_t* ev = xcb_poll_for_event(c)) {
        const uint8_t type = ev->response_type & 0x7f;
        if (type == XCB_GE_GENERIC) {
            auto* ge = reinterpret_cast<xcb_ge_generic_event_t*>(ev);
            if (ge->extension == xinputOpcode_ && ge->event_type == XCB_INPUT_RAW_BUTTON_PRESS) {
                const auto* raw = reinterpret_cast<xcb_input_raw_button_press_event_t*>(ev);
                if (raw->detail == 1 || raw->detail == 3) presses.push_back(raw->time);
                rawButton(ev);
            } else if (ge->extension == xinputOpcode_ && ge->event_type == XCB_INPUT_RAW_MOTION) {
                rawMotion(ev);
            } else if (ge->extension == xinputOpcode_ &&
                       (ge->event_type == XCB_INPUT_RAW_KEY_PRESS || ge->event_type == XCB_INPUT_RAW_KEY_RELEASE)) {
                rawKey(ev, ge->event_type == XCB_INPUT_RAW_KEY_PRESS);
            }
        } else if (type == XCB_PROPERTY_NOTIFY) {
            activation = activation || reinterpret_cast<xcb_property_notify_event_t*>(ev)->atom == activeAtom;
        }
        std::free(ev);
    }
    if (xcb_connection_has_error(c)) {
        twLog.error("input: the X connection for input events broke");
        notifier_->setEnabled(false);
        return;
    }
    if (!presses.empty() && !pressWatches_.empty())
        pressed(presses);
    if (activation)
        activeWindowChanged();
}

bool GlobalInput::eventFilter(QObject* watched, QEvent* event) {
    // A press X gave one of our windows: its time is the raw press's time.
    if (event->type() == QEvent::MouseButtonPress && event->spontaneous() && watched->isWindowType()) {
        ownPresses_.push_back(uint32_t(static_cast<QMouseEvent*>(event)->timestamp()));
        if (ownPresses_.size() > 16) ownPresses_.erase(ownPresses_.begin());
    }
    return false;
}

void GlobalInput::pressed(const std::vector<uint32_t>& times) {
    // A press on one of our own windows is not a press in another
    // application. Our window's copy of the press comes on the application's
    // own connection, read apart from this one: it may be handled before or
    // just after this. The press is settled a moment later, once both are.
    unsettled_.insert(unsettled_.end(), times.begin(), times.end());
    if (!settle_) {
        settle_ = new QTimer(this);
        settle_->setSingleShot(true);
        settle_->setInterval(kSettleMs);
        connect(settle_, &QTimer::timeout, this, &GlobalInput::settlePresses);
    }
    if (!settle_->isActive()) settle_->start();
}

void GlobalInput::settlePresses() {
    const auto ours = [this](uint32_t t) { return std::find(ownPresses_.begin(), ownPresses_.end(), t) != ownPresses_.end(); };
    const bool elsewhere = !std::all_of(unsettled_.begin(), unsettled_.end(), ours);
    unsettled_.clear();
    if (elsewhere) tell(pressWatches_);
    // Said once acted on, so that a late read of a press shows whose it
    // was taken to be.
    twLog.info("input: a press settled %{public}s", elsewhere ? "elsewhere" : "on our windows");
}

void GlobalInput::activeWindowChanged() {
    if (activationWatches_.empty())
        return;
    // No active window (the desktop took the focus) is no application.
    const auto window = activeWindow();
    if (!window)
        return;
    const int32_t pid = pidOf(*window).value_or(0);
    if (lastActive_ && *lastActive_ == pid)
        return;
    lastActive_ = pid;
    std::vector<std::shared_ptr<std::function<void(int32_t)>>> told;
    for (const auto& [id, fn] : activationWatches_) told.push_back(fn);
    for (const auto& fn : told)
        if ((*fn)) (*fn)(pid);
}

} // namespace tw
