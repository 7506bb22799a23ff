// The hot keys' backends (the X11 one, through the process's table, and
// one for a program without X) and the entry points the program calls.
#include "platform/hotkeys.h"

#include "platform/hotkeys_internal.h"
#include "system/log.h"

#include <QAbstractEventDispatcher>
#include <QByteArray>
#include <QGuiApplication>
#include <QPointer>
#include <qguiapplication_platform.h>

#include <xcb/xcb.h>

namespace tw {

HotkeyBackend::~HotkeyBackend() = default;

// One result for each grab, in the same order. A backend that can ask for them together overrides
// this, as the X11 one does.
std::vector<int> HotkeyBackend::grabAll(const std::vector<Grab>& grabs) {
    std::vector<int> out;
    out.reserve(grabs.size());
    for (const Grab& g : grabs) out.push_back(grab(g.id, g.evdevCode, g.modifiers));
    return out;
}

// Nothing to do in a backend that takes no keyboard and knows no sessions, so only those that do
// need override these two.
void HotkeyBackend::setTakesKeyboard(uint32_t, std::function<bool()>) {}
void HotkeyBackend::setInertInSessions(uint32_t, bool) {}

namespace hotkeys::detail {

// Make it on the GUI thread with the application running: instance() gives the calling thread's
// dispatcher. Without one, the takers' flags change only in setTakesKeyboard.
X11Hotkeys::X11Hotkeys(std::shared_ptr<GrabTable> table) : table_(std::move(table)) {
    table_->attach(this);
    // Whether a press would open a session is the GUI thread's to say;
    // the reading thread reads what it said at its event loop's last turn.
    if (auto* loop = QAbstractEventDispatcher::instance()) {
        // Refreshing before the loop sleeps publishes what the events just handled changed, so a
        // press that comes during the sleep meets the current answer.
        QObject::connect(loop, &QAbstractEventDispatcher::aboutToBlock, this, [this] { refreshTakers(); });
        QObject::connect(loop, &QAbstractEventDispatcher::awake, this, [this] { refreshTakers(); });
    }
}

// A batch of one, so that single and batched grabs keep held_ by the same rules.
int X11Hotkeys::grab(uint32_t id, uint32_t evdevCode, uint32_t modifiers) {
    return grabAll({Grab{id, evdevCode, modifiers}}).front();
}

std::vector<int> X11Hotkeys::grabAll(const std::vector<Grab>& grabs) {
    std::vector<Request> requests;
    for (const Grab& g : grabs) {
        const auto held = held_.find(g.id);
        // An id that moves to another key gives up the old one first. The same key and modifiers
        // again go to the table without being dropped.
        if (held != held_.end() && held->second != std::pair(g.evdevCode, g.modifiers)) ungrab(g.id);
        const auto taker = takers_.find(g.id);
        // X keycodes are the evdev codes plus 8: evdev 30 is keycode 38. The taker's flag and the
        // inert mark are handed over here, so both must be set before the grab to count for it.
        requests.push_back({g.id, g.evdevCode + 8, g.modifiers,
                            taker != takers_.end() ? TakesFlag(taker->second.now) : TakesFlag(),
                            inert_.count(g.id) != 0});
    }
    const std::vector<int> results = table_->holdAll(this, requests);
    // Zero means the key is held. After a failure the id is forgotten, so held_ lists only what
    // the table granted and a later ungrab does not ask it to drop more.
    for (size_t i = 0; i < grabs.size(); ++i) {
        if (results[i] == 0)
            held_[grabs[i].id] = {grabs[i].evdevCode, grabs[i].modifiers};
        else
            held_.erase(grabs[i].id);
    }
    return results;
}

void X11Hotkeys::setTakesKeyboard(uint32_t id, std::function<bool()> wanted) {
    if (!wanted) {
        takers_.erase(id);
        return;
    }
    // A new callback for the same id keeps the old flag object, because the table may already
    // share it from an earlier grab; a fresh one would leave that grab reading a flag nobody
    // updates.
    Taker& t = takers_[id];
    t.wanted = std::move(wanted);
    if (!t.now) t.now = std::make_shared<std::atomic<bool>>();
    // Stored at once, so the flag is right before the event loop's next turn.
    t.now->store(t.wanted());
}

// Only noted here; the table learns of it with the next grab of the id.
void X11Hotkeys::setInertInSessions(uint32_t id, bool inert) {
    if (inert)
        inert_.insert(id);
    else
        inert_.erase(id);
}

// Whether a press of the id should take the keyboard now.
bool X11Hotkeys::wantsKeyboard(uint32_t id) const {
    // Asks the callback itself, not the flag, so the answer is current; for the thread the
    // callbacks belong to.
    const auto it = takers_.find(id);
    return it != takers_.end() && it->second.wanted();
}

// Runs at every turn of the event loop, so the callbacks must be quick. The atomics are all that
// crosses threads; the map itself stays on this one.
void X11Hotkeys::refreshTakers() {
    for (auto& [id, t] : takers_) t.now->store(t.wanted());
}

// An id that is not held leaves the table alone.
void X11Hotkeys::ungrab(uint32_t id) {
    if (held_.erase(id))
        table_->drop(this, id);
}

// Queued: the press is told once the current event is done.
void X11Hotkeys::tellPressed(uint32_t id) {
    // The signal is sent from the thread this object lives in, whichever thread calls. The pointer
    // is tested again on delivery.
    QMetaObject::invokeMethod(
        this, [self = QPointer<X11Hotkeys>(this), id] {
            if (self)
                Q_EMIT self->pressed(id);
        },
        Qt::QueuedConnection);
}

} // namespace hotkeys::detail

namespace {

using hotkeys::detail::GrabTable;

// Stands in when there is no X server to ask, so system() never returns null and callers need only
// look at available() or a grab's result.
class NoHotkeys final : public HotkeyBackend {
public:
    bool available() const override { return false; }
    QString reason() const override { return QStringLiteral("no X11 connection"); }
    int grab(uint32_t, uint32_t, uint32_t) override { return kNoServer; }
    void ungrab(uint32_t) override {}
    bool holds(uint32_t) const override { return false; }
};

// One table for the process, alive while anyone grabs.
std::weak_ptr<GrabTable>& sharedTable() {
    // Weak, so the table goes with the last backend that shares it; the next system() then opens a
    // new connection.
    static std::weak_ptr<GrabTable> shared;
    return shared;
}

} // namespace

std::unique_ptr<HotkeyBackend> HotkeyBackend::system() {
    auto* app = qGuiApp;
    auto* x11 = app ? app->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection())
        return std::make_unique<NoHotkeys>();
    std::shared_ptr<GrabTable> table = sharedTable().lock();
    if (!table) {
        // The hot keys' own connection, to the display the application is on.
        xcb_connection_t* c = xcb_connect(qgetenv("DISPLAY").constData(), nullptr);
        // xcb_connect returns an object even when it fails, and that object must still be
        // disconnected to free it.
        if (xcb_connection_has_error(c)) {
            xcb_disconnect(c);
            twLog.error("hotkeys: no X connection of their own could be opened");
            return std::make_unique<NoHotkeys>();
        }
        table = std::make_shared<GrabTable>(c);
        sharedTable() = table;
    }
    return std::make_unique<hotkeys::detail::X11Hotkeys>(std::move(table));
}

void HotkeyBackend::letGoOfAll() {
    // Locking the weak pointer keeps the table alive for the length of the call. With no backend
    // left there is nothing to let go of, and the functions below likewise do nothing or return
    // false.
    if (const std::shared_ptr<GrabTable> table = sharedTable().lock()) table->letGoOfAll();
}

// The code goes to the table as it comes, without the 8 that grabAll adds, so callers pass the X
// keycode and not the evdev one.
bool HotkeyBackend::inertInSessions(uint32_t xKeycode, uint32_t xState) {
    const std::shared_ptr<GrabTable> table = sharedTable().lock();
    return table && table->inertPress(xKeycode, xState);
}

namespace TakenKeyboard {

// False when no table exists as well as when the table declines, so a caller cannot count on the
// sink being called unless this returned true.
bool claim(std::function<void(const TakenKey&)> sink) {
    const std::shared_ptr<GrabTable> table = sharedTable().lock();
    return table && table->claimTaken(std::move(sink));
}

bool hold(std::function<void(const TakenKey&)> sink) {
    const std::shared_ptr<GrabTable> table = sharedTable().lock();
    return table && table->holdTaken(std::move(sink));
}

void drain() {
    if (const std::shared_ptr<GrabTable> table = sharedTable().lock()) table->drainTaken();
}

void shown() {
    if (const std::shared_ptr<GrabTable> table = sharedTable().lock()) table->shownTaken();
}

void release() {
    if (const std::shared_ptr<GrabTable> table = sharedTable().lock()) table->releaseTaken();
}

bool taken() {
    const std::shared_ptr<GrabTable> table = sharedTable().lock();
    return table && table->isTaken();
}

} // namespace TakenKeyboard

} // namespace tw
