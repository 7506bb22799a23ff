// The hot keys' GUI side: the table every backend grabs through, the
// presses told to the backends, and the keys typed while the keyboard is
// taken, told to the session that claims them.
#include "platform/hotkeys_internal.h"

#include "system/log.h"

#include <QGuiApplication>
#include <QMetaObject>
#include <qguiapplication_platform.h>

#include <algorithm>
#include <cstdlib>

namespace tw::hotkeys::detail {

GrabTable::GrabTable(xcb_connection_t* c) {
    // The reader is gone before this object is; what it posted for an
    // object already gone is never run.
    ReaderNews news;
    GrabTable* self = this;
    news.pressed = [self](X11Hotkeys* client, uint32_t id, uint64_t take) {
        QMetaObject::invokeMethod(self, [self, client, id, take] { self->pressed(client, id, take); },
                                  Qt::QueuedConnection);
    };
    news.key = [self](uint64_t take, const TakenKey& key) {
        QMetaObject::invokeMethod(self, [self, take, key] { self->keyCame(take, key); }, Qt::QueuedConnection);
    };
    news.keyboardChanged = [self] {
        QMetaObject::invokeMethod(self, [self] { self->changeTimer_.start(); }, Qt::QueuedConnection);
    };
    news.ask = [self] {
        QMetaObject::invokeMethod(self, [self] { self->reader_->answered(); }, Qt::QueuedConnection);
    };
    reader_ = std::make_unique<GrabReader>(c, std::move(news));
    changeTimer_.setSingleShot(true);
    changeTimer_.setInterval(0);
    QObject::connect(&changeTimer_, &QTimer::timeout, this, [this] { keyboardDidChange(); });
}

GrabTable::~GrabTable() {
    releaseTaken();
    reader_.reset();
}

void GrabTable::detach(X11Hotkeys* client) {
    clients_.erase(std::remove(clients_.begin(), clients_.end(), client), clients_.end());
    reader_->call([&] { reader_->detach(client); });
}

std::vector<int> GrabTable::holdAll(X11Hotkeys* client, const std::vector<Request>& requests) {
    std::vector<int> results;
    reader_->call([&] { results = reader_->holdAll(client, requests); });
    return results;
}

void GrabTable::drop(X11Hotkeys* client, uint32_t id) {
    reader_->call([&] { reader_->drop(client, id); });
}

void GrabTable::letGoOfAll() {
    reader_->call([&] { reader_->letGoOfAll(); });
}

bool GrabTable::inertPress(uint32_t xKeycode, uint32_t xState) {
    bool inert = false;
    reader_->call([&] { inert = reader_->inertPress(xKeycode, uint16_t(xState & 0xff)); });
    return inert;
}

void GrabTable::shownTaken() {
    if (take_ == 0) return;
    const uint64_t take = take_;
    size_t kept = 0;
    reader_->call([&] { kept = reader_->keptCount(take); });
    shownAfter_ = kept;
}

bool GrabTable::claimTaken(std::function<void(const TakenKey&)> sink) {
    if (take_ == 0) return false;
    bool ok = false;
    reader_->call([&] { ok = reader_->claim(take_); });
    if (!ok) {
        dropTake();
        return false;
    }
    claimed_ = true;
    sink_ = std::move(sink);
    if (!waiting_.empty()) scheduleDrain();
    return true;
}

bool GrabTable::holdTaken(std::function<void(const TakenKey&)> sink) {
    // A window of ours that went lost its grab with it, but the server
    // may not have seen it go yet: the application's connection is
    // heard out first, or its grab would refuse ours.
    if (auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr)
        if (xcb_connection_t* app = x11->connection())
            std::free(xcb_get_input_focus_reply(app, xcb_get_input_focus(app), nullptr));
    uint64_t take = 0;
    reader_->call([&] { take = reader_->hold(); });
    if (take == 0) return false;
    if (take != take_) {
        waiting_.clear();
        told_ = 0;
        shownAfter_ = 0;
    }
    take_ = take;
    claimed_ = true;
    sink_ = std::move(sink);
    if (!waiting_.empty()) scheduleDrain();
    return true;
}

void GrabTable::drainTaken() {
    // A key read here may have been typed after a button release that
    // the application's own connection still carries (a Return with the
    // mouse-up ends a drag and belongs to what the drag opens): the
    // session hears the release first, and a key it never heard goes to
    // the holds that follow it.
    if (sink_ && !waiting_.empty() && pointerReleaseInFlight()) {
        if (!deferred_.isValid()) deferred_.start();
        if (deferred_.elapsed() < kReleaseWaitMs) {
            if (!drainQueued_) {
                drainQueued_ = true;
                QTimer::singleShot(2, this, [this] {
                    drainQueued_ = false;
                    drainTaken();
                });
            }
            return;
        }
    }
    deferred_.invalidate();
    // The sink may end the session, which releases the keyboard and
    // drops what is left.
    while (sink_ && !waiting_.empty()) {
        TakenKey k = waiting_.front();
        waiting_.pop_front();
        k.early = told_ < shownAfter_;
        ++told_;
        const std::function<void(const TakenKey&)> sink = sink_;
        sink(k);
    }
}

void GrabTable::releaseTaken() {
    if (take_ != 0) {
        const uint64_t take = take_;
        const size_t told = told_;
        reader_->call([&] { reader_->release(take, told); });
    }
    dropTake();
}

void GrabTable::dropTake() {
    take_ = 0;
    told_ = 0;
    shownAfter_ = 0;
    claimed_ = false;
    sink_ = nullptr;
    waiting_.clear();
}

void GrabTable::keyCame(uint64_t take, const TakenKey& key) {
    if (take == 0 || take != take_) return;  // the keyboard of a press no longer wanted
    waiting_.push_back(key);
    if (sink_) scheduleDrain();
}

void GrabTable::scheduleDrain() {
    if (drainQueued_) return;
    drainQueued_ = true;
    // Once the current event is done: the session is not told in the
    // middle of the event it came with.
    QMetaObject::invokeMethod(this, [this] {
        drainQueued_ = false;
        drainTaken();
    }, Qt::QueuedConnection);
}

// Whether the application believes a button is down that the server
// already has up: its release is on the way on the other connection.
bool GrabTable::pointerReleaseInFlight() {
    if (QGuiApplication::mouseButtons() == Qt::NoButton) return false;
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* app = x11 ? x11->connection() : nullptr;
    if (!app) return false;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(app)).data;
    if (!screen) return false;
    xcb_query_pointer_reply_t* r = xcb_query_pointer_reply(app, xcb_query_pointer(app, screen->root), nullptr);
    if (!r) return false;
    constexpr uint16_t buttons = XCB_KEY_BUT_MASK_BUTTON_1 | XCB_KEY_BUT_MASK_BUTTON_2 | XCB_KEY_BUT_MASK_BUTTON_3;
    const bool up = (r->mask & buttons) == 0;
    std::free(r);
    return up;
}
void GrabTable::pressed(X11Hotkeys* client, uint32_t id, uint64_t take) {
    if (take != 0) {
        // The keyboard taken at this press is its session's, once claimed.
        if (take_ != 0 && take_ != take) dropTake();
        take_ = take;
        claimed_ = false;
    }
    if (std::find(clients_.begin(), clients_.end(), client) == clients_.end()) {
        if (take != 0) releaseTaken();
        return;
    }
    if (take != 0 && !client->wantsKeyboard(id)) {
        // The press opens no session now (one is up, or a grab is in
        // flight): the keys typed since were the window in front's.
        twLog.info("hotkeys: a press that opens no session now gives the keyboard back; %d key(s) dropped",
                   int(waiting_.size()));
        releaseTaken();
        take = 0;
    }
    client->tellPressed(id);
    if (take != 0) {
        // Told after the press: a session the press did not open gives the
        // keyboard back.
        QMetaObject::invokeMethod(this, [this, take] {
            if (take_ == take && !claimed_) {
                twLog.info("hotkeys: no session took the keyboard taken at a press; %d key(s) dropped",
                           int(waiting_.size()));
                releaseTaken();
            }
        }, Qt::QueuedConnection);
    }
}

void GrabTable::keyboardDidChange() {
    std::vector<Holder> lost;
    reader_->call([&] { lost = reader_->keyboardDidChange(); });
    for (const Holder& h : lost)
        if (std::find(clients_.begin(), clients_.end(), h.client) != clients_.end()) h.client->lost(h.id);
    // A client may go while it is told.
    const std::vector<X11Hotkeys*> told = clients_;
    for (X11Hotkeys* client : told)
        if (std::find(clients_.begin(), clients_.end(), client) != clients_.end())
            client->tellKeyboardChanged();
}

} // namespace tw::hotkeys::detail
