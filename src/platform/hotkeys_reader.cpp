// The hot keys' reading thread: its X connection, the loop that reads
// events and runs the GUI thread's calls, and what the events say.
#include "platform/hotkeys_internal.h"

#include "system/log.h"

#include <cstdlib>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xinput.h>
// xkb.h names a field "explicit"; rename it for C++ as Qt does.
#define explicit dont_use_cxx_explicit
#include <xcb/xkb.h>
#undef explicit

namespace tw::hotkeys::detail {

GrabReader::GrabReader(xcb_connection_t* c, ReaderNews news) : c_(c), news_(std::move(news)) {
    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(c_)); it.rem; xcb_screen_next(&it))
        roots_.push_back(it.data->root);
    if (const auto* ext = xcb_get_extension_data(c_, &xcb_xkb_id); ext && ext->present) {
        xkbFirstEvent_ = ext->first_event;
        askDetectableRepeat();
        selectKeyboardChanges();
    }
    followReleases();
    readModifierMasks();
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    thread_ = std::thread([this] { run(); });
}

GrabReader::~GrabReader() {
    stop_ = true;
    wakeUp();
    thread_.join();
    if (takenSyms_) xcb_key_symbols_free(takenSyms_);
    ::close(wake_);
    // Closing the connection lets go of every grab it holds.
    xcb_disconnect(c_);
}

// Runs `fn` on the reading thread and waits for it.
void GrabReader::call(const std::function<void()>& fn) {
    std::packaged_task<void()> task(fn);
    std::future<void> done = task.get_future();
    {
        std::lock_guard<std::mutex> lock(tasksMutex_);
        tasks_.push_back(std::move(task));
    }
    wakeUp();
    done.wait();
}

void GrabReader::wakeUp() {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_, &one, sizeof one);
}

bool GrabReader::runTasks() {
    std::deque<std::packaged_task<void()>> tasks;
    {
        std::lock_guard<std::mutex> lock(tasksMutex_);
        tasks.swap(tasks_);
    }
    for (auto& t : tasks) t();
    return !tasks.empty();
}

void GrabReader::run() {
    const int fd = xcb_get_file_descriptor(c_);
    bool broken = false;
    while (!stop_) {
        bool busy = false;
        if (!broken) {
            while (xcb_generic_event_t* ev = xcb_poll_for_event(c_)) {
                handle(ev);
                std::free(ev);
                busy = true;
            }
            if (xcb_connection_has_error(c_)) {
                twLog.error("hotkeys: the X connection for hot keys broke");
                broken = true;
            }
        }
        // Tasks and presses may have read events into the queue: read
        // them before sleeping on the socket.
        if (runTasks() || busy)
            continue;
        const std::optional<int> timeout = watchTake();
        if (!timeout)
            continue;
        pollfd fds[2] = {{wake_, POLLIN, 0}, {fd, POLLIN, 0}};
        ::poll(fds, broken ? 1 : 2, *timeout);
        if (fds[0].revents & POLLIN) {
            uint64_t n = 0;
            [[maybe_unused]] const ssize_t r = ::read(wake_, &n, sizeof n);
        }
    }
}

void GrabReader::handle(xcb_generic_event_t* ev) {
    const uint8_t type = ev->response_type & 0x7f;
    if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) {
        keyEvent(type == XCB_KEY_PRESS, reinterpret_cast<xcb_key_press_event_t*>(ev));
    } else if (type == XCB_MAPPING_NOTIFY) {
        if (reinterpret_cast<xcb_mapping_notify_event_t*>(ev)->request != XCB_MAPPING_POINTER)
            keyboardChanged();
    } else if (type == XCB_GE_GENERIC) {
        auto* ge = reinterpret_cast<xcb_ge_generic_event_t*>(ev);
        if (xinputOpcode_ && ge->extension == xinputOpcode_ && ge->event_type == XCB_INPUT_RAW_KEY_RELEASE) {
            auto* raw = reinterpret_cast<xcb_input_raw_key_release_event_t*>(ev);
            repeats_.release(raw->detail, raw->time);
        }
    } else if (xkbFirstEvent_ && type == xkbFirstEvent_) {
        const uint8_t xkbType = reinterpret_cast<const uint8_t*>(ev)[1];
        if (xkbType == XCB_XKB_NEW_KEYBOARD_NOTIFY || xkbType == XCB_XKB_MAP_NOTIFY) {
            keyboardChanged();
        } else if (xkbType == XCB_XKB_STATE_NOTIFY) {
            auto* s = reinterpret_cast<xcb_xkb_state_notify_event_t*>(ev);
            if (s->changed & XCB_XKB_STATE_PART_GROUP_STATE)
                keyboardChanged();
        }
    }
}

// A new keyboard, a new map and a change of layout group are told.
void GrabReader::selectKeyboardChanges() {
    const uint16_t events =
        XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY | XCB_XKB_EVENT_TYPE_STATE_NOTIFY;
    xcb_xkb_select_events(c_, XCB_XKB_ID_USE_CORE_KBD, events, 0, events, 0xff, 0xff, nullptr);
    xcb_flush(c_);
}

void GrabReader::keyboardChanged() {
    if (takenSyms_) {
        xcb_key_symbols_free(takenSyms_);
        takenSyms_ = nullptr;
    }
    news_.keyboardChanged();
}

} // namespace tw::hotkeys::detail
