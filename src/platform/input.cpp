#include "platform/input.h"

#include "platform/log.h"
#include "platform/x11.h"

#include <QGuiApplication>
#include <QPointer>
#include <QSocketNotifier>

#include <bit>
#include <chrono>
#include <cstdlib>
#include <vector>
#include <xcb/xcb.h>
#include <xcb/xinput.h>

namespace tw {

InputWatch::~InputWatch() = default;

namespace {

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeDeleter>;

int64_t now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double fp3232(const xcb_input_fp3232_t& v) { return double(v.integral) + double(v.frac) / 4294967296.0; }

} // namespace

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

GlobalInput& GlobalInput::shared() {
    static GlobalInput* input = new GlobalInput();  // lives as long as the process
    return *input;
}

GlobalInput::GlobalInput() = default;
GlobalInput::~GlobalInput() = default;

std::unique_ptr<InputWatch> GlobalInput::watchButtons(std::function<void(const ButtonPress&)> onPress) {
    const uint64_t id = nextWatch_++;
    buttonWatches_[id] = std::make_shared<std::function<void(const ButtonPress&)>>(std::move(onPress));
    updateSelections();
    return std::make_unique<Watch>(this, id);
}

std::unique_ptr<InputWatch> GlobalInput::watchWheel(std::function<void(const WheelStep&)> onWheel) {
    const uint64_t id = nextWatch_++;
    wheelWatches_[id] = std::make_shared<std::function<void(const WheelStep&)>>(std::move(onWheel));
    updateSelections();
    return std::make_unique<Watch>(this, id);
}

void GlobalInput::dropWatch(uint64_t id) {
    buttonWatches_.erase(id);
    wheelWatches_.erase(id);
    updateSelections();
}

bool GlobalInput::available() { return openEvents() && xinputOpcode_ != 0; }

bool GlobalInput::openEvents() {
    if (opened_) return events_ != nullptr;
    opened_ = true;
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return false;
    std::unique_ptr<x11::Connection> x(x11::Connection::open());
    if (!x || !x->ok()) return false;
    xcb_connection_t* c = x->c();
    if (const auto* ext = xcb_get_extension_data(c, &xcb_input_id); ext && ext->present) {
        // Smooth scrolling needs XInput 2.1; asking for 2.2 states what we understand.
        auto cookie = xcb_input_xi_query_version(c, 2, 2);
        if (Reply<xcb_input_xi_query_version_reply_t> reply{xcb_input_xi_query_version_reply(c, cookie, nullptr)})
            if (reply->major_version >= 2) xinputOpcode_ = ext->major_opcode;
    }
    if (!xinputOpcode_) twLog.error("input: no XInput 2 on this server; clicks and scrolling elsewhere are not seen");
    events_ = std::move(x);
    notifier_ = new QSocketNotifier(xcb_get_file_descriptor(c), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &GlobalInput::readEvents);
    return true;
}

void GlobalInput::updateSelections() {
    const bool wantButtons = !buttonWatches_.empty();
    const bool wantWheel = !wheelWatches_.empty();
    if (wantButtons == buttonsSelected_ && wantWheel == wheelSelected_) return;
    if (!openEvents() || !xinputOpcode_) return;
    xcb_connection_t* c = events_->c();
    struct {
        xcb_input_event_mask_t head;
        uint32_t mask;
    } m{};
    m.head.deviceid = XCB_INPUT_DEVICE_ALL_MASTER;
    m.head.mask_len = 1;
    // Wheel clicks are button presses; smooth scrolling comes as motion.
    if (wantButtons || wantWheel) m.mask |= uint32_t(XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS);
    if (wantWheel) m.mask |= uint32_t(XCB_INPUT_XI_EVENT_MASK_RAW_MOTION);
    xcb_input_xi_select_events(c, events_->root(), 1, &m.head);
    xcb_flush(c);
    buttonsSelected_ = wantButtons;
    wheelSelected_ = wantWheel;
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

void GlobalInput::handleRaw(const void* event, bool motion) {
    const auto* raw = static_cast<const xcb_input_raw_button_press_event_t*>(event);
    const int64_t at = now();
    if (!motion) {
        const uint32_t b = raw->detail;
        if (b >= 1 && b <= 3) {
            if (buttonWatches_.empty()) return;
            ButtonPress press{b, {}, at};
            xcb_connection_t* c = events_->c();
            if (Reply<xcb_query_pointer_reply_t> p{
                    xcb_query_pointer_reply(c, xcb_query_pointer(c, events_->root()), nullptr)})
                press.root = QPoint(p->root_x, p->root_y);
            std::vector<std::shared_ptr<std::function<void(const ButtonPress&)>>> told;
            for (const auto& [id, fn] : buttonWatches_) told.push_back(fn);
            for (const auto& fn : told)
                if (*fn) (*fn)(press);
            return;
        }
        // Wheel buttons a smooth-scrolling device emulates are told once, as motion.
        if (b < 4 || b > 7 || (raw->flags & XCB_INPUT_POINTER_EVENT_FLAGS_POINTER_EMULATED)) return;
        WheelStep step{b == 6 ? -1.0 : b == 7 ? 1.0 : 0.0, b == 4 ? -1.0 : b == 5 ? 1.0 : 0.0, at};
        std::vector<std::shared_ptr<std::function<void(const WheelStep&)>>> told;
        for (const auto& [id, fn] : wheelWatches_) told.push_back(fn);
        for (const auto& fn : told)
            if (*fn) (*fn)(step);
        return;
    }
    if (wheelWatches_.empty() || raw->valuators_len == 0) return;
    const auto& axes = scrollAxes(raw->sourceid);
    if (axes.empty()) return;
    const uint32_t* mask = xcb_input_raw_button_press_valuator_mask(raw);
    const xcb_input_fp3232_t* values = xcb_input_raw_button_press_axisvalues_raw(raw);
    WheelStep step{0, 0, at};
    int index = 0;  // values are packed in the mask's bit order
    for (uint16_t word = 0; word < raw->valuators_len; ++word)
        for (uint32_t bits = mask[word]; bits; bits &= bits - 1) {
            const uint16_t number = uint16_t(word * 32 + std::countr_zero(bits));
            const double v = fp3232(values[index++]);
            auto axis = axes.find(number);
            if (axis == axes.end()) continue;
            (axis->second.vertical ? step.dy : step.dx) += v / axis->second.increment;
        }
    if (step.dx == 0 && step.dy == 0) return;
    std::vector<std::shared_ptr<std::function<void(const WheelStep&)>>> told;
    for (const auto& [id, fn] : wheelWatches_) told.push_back(fn);
    for (const auto& fn : told)
        if (*fn) (*fn)(step);
}

void GlobalInput::readEvents() {
    if (!events_) return;
    xcb_connection_t* c = events_->c();
    while (xcb_generic_event_t* ev = xcb_poll_for_event(c)) {
        if ((ev->response_type & 0x7f) == XCB_GE_GENERIC) {
            auto* ge = reinterpret_cast<xcb_ge_generic_event_t*>(ev);
            if (ge->extension == xinputOpcode_ &&
                (ge->event_type == XCB_INPUT_RAW_BUTTON_PRESS || ge->event_type == XCB_INPUT_RAW_MOTION))
                handleRaw(ev, ge->event_type == XCB_INPUT_RAW_MOTION);
        }
        std::free(ev);
    }
    if (xcb_connection_has_error(c)) {
        twLog.error("input: the X connection for input events broke");
        notifier_->setEnabled(false);
    }
}

} // namespace tw
