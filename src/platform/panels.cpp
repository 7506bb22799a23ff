#include "platform/panels.h"
#include "platform/capture.h"

#include <QGuiApplication>
#include <QPainterPath>
#include <QPointer>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QRegion>
#include <QResizeEvent>
#include <QSet>
#include <QTimer>
#include <QWindow>
#include <map>
#include <mutex>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <optional>
#include <thread>
#include <vector>

namespace tw {

namespace {

xcb_connection_t* x11Connection() {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    auto cookie = xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookie, nullptr);
    if (!reply)
        return XCB_ATOM_NONE;
    const xcb_atom_t a = reply->atom;
    free(reply);
    return a;
}

int screenNumber() {
    // DISPLAY is ":n" or ":n.s"; the screen is the part after the dot.
    const QByteArray display = qgetenv("DISPLAY");
    const int colon = display.lastIndexOf(':');
    const int dot = display.indexOf('.', colon < 0 ? 0 : colon);
    if (dot < 0)
        return 0;
    bool ok = false;
    const int n = display.mid(dot + 1).toInt(&ok);
    return ok ? n : 0;
}

// The window a window manager framed `w` in (the child of the root that
// holds it), or `w` itself.
xcb_window_t topLevelOf(xcb_connection_t* c, xcb_window_t w) {
    for (int depth = 0; depth < 8; ++depth) {
        xcb_query_tree_reply_t* t = xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr);
        if (!t) return w;
        const xcb_window_t parent = t->parent, root = t->root;
        free(t);
        if (parent == root || parent == XCB_WINDOW_NONE) return w;
        w = parent;
    }
    return w;
}

// A mapped window's rectangle on the root; nothing once it is unmapped or gone.
std::optional<QRect> shownRect(xcb_connection_t* c, xcb_window_t w) {
    auto a = xcb_get_window_attributes(c, w);
    auto g = xcb_get_geometry(c, w);
    xcb_get_window_attributes_reply_t* attrs = xcb_get_window_attributes_reply(c, a, nullptr);
    xcb_get_geometry_reply_t* geo = xcb_get_geometry_reply(c, g, nullptr);
    std::optional<QRect> out;
    if (attrs && geo && attrs->map_state == XCB_MAP_STATE_VIEWABLE) {
        const xcb_window_t root = geo->root;
        if (xcb_translate_coordinates_reply_t* at =
                xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, w, root, 0, 0), nullptr)) {
            out = QRect(at->dst_x, at->dst_y, geo->width + 2 * geo->border_width, geo->height + 2 * geo->border_width);
            free(at);
        }
    }
    free(attrs);
    free(geo);
    return out;
}

} // namespace

namespace OwnPanels {
namespace {

// Watches the registered windows: shown, hidden, given a new native window, gone.
class Registry : public QObject {
public:
    void add(QWidget* w) {
        if (!w || watched_.contains(w)) return;
        watched_.insert(w);
        w->installEventFilter(this);
        connect(w, &QObject::destroyed, this, [this, w] {
            watched_.remove(w);
            forget(w);
        });
        if (w->isVisible()) remember(w);
    }
    void remove(QWidget* w) {
        if (!w || !watched_.remove(w)) return;
        w->removeEventFilter(this);
        disconnect(w, &QObject::destroyed, this, nullptr);
        forget(w);
    }
    std::vector<uint32_t> visible() {
        std::lock_guard<std::mutex> g(mu_);
        std::vector<uint32_t> out;
        for (const auto& [w, id] : shown_) out.push_back(id);
        return out;
    }
    int addWithdrawal(std::function<QRegion()> f, QWidget* drawnIn) {
        withdrawals_.emplace(++lastToken_, Withdrawal{std::move(f), drawnIn});
        return lastToken_;
    }
    void removeWithdrawal(int token) { withdrawals_.erase(token); }
    void prepareForGrab() {
        xcb_connection_t* c = x11Connection();
        // Under a compositing manager what a withdrawal repaints reaches the
        // screen only with that manager's next repaint, which may be late on
        // a busy machine; it is watched from before the withdrawals draw.
        std::vector<uint32_t> drawnIn;
        for (const auto& [token, w] : withdrawals_)
            if (w.drawnIn && w.drawnIn->isVisible()) drawnIn.push_back(uint32_t(w.drawnIn->winId()));
        std::optional<xcapture::RepaintWatch> watch;
        if (c && !drawnIn.empty() && FloatingPanel::compositingManagerRunning()) watch.emplace(drawnIn);
        const auto copy = withdrawals_;
        QRegion repainted;
        for (const auto& [token, w] : copy)
            if (w.withdraw) repainted += w.withdraw();
        // The grab reads the screen over another connection: the server must
        // have taken every hide, shape and repaint of ours sent so far (a
        // panel closed a moment ago, a withdrawn button) before it does.
        if (!c) return;
        free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        if (watch && !repainted.isEmpty()) watch->waitFor(repainted, std::chrono::milliseconds(1000));
        settleHidden();
    }
    void awaitSettled() { settling_.awaitAll(); }
    void addShield(QWidget* w) {
        if (!w || shields_.contains(w)) return;
        shields_.insert(w);
        connect(w, &QObject::destroyed, this, [this, w] { shields_.remove(w); });
    }
    // After a panel was raised: every shield on screen goes back above it.
    void raiseShields() {
        for (QWidget* s : std::as_const(shields_))
            if (s->isVisible()) s->raise();
    }
    void noteHidden(QWidget* w) {
        xcb_connection_t* c = x11Connection();
        if (!c || !w->testAttribute(Qt::WA_WState_Created)) return;
        // The frame is named now: the panel's own window may be gone by the grab.
        Hidden h{topLevelOf(c, xcb_window_t(w->winId())), {}, {}, std::chrono::steady_clock::now()};
        // Under a compositing manager the screen loses the panel only once
        // that manager repaints, and the server's own report of the unmap
        // comes before: the grab reads the screen until the panel's pixels
        // (as it painted them, where they were) are gone from it.
        if (FloatingPanel::compositingManagerRunning()) {
            const qreal ratio = w->devicePixelRatioF();
            h.rect = shownRect(c, h.window).value_or(QRect(QPoint(qRound(w->x() * ratio), qRound(w->y() * ratio)), w->size() * ratio));
            h.look = w->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        }
        hidden_.push_back(std::move(h));
    }

protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        auto* w = static_cast<QWidget*>(o);
        switch (e->type()) {
        case QEvent::Show:
        case QEvent::WinIdChange:
            if (w->isVisible()) remember(w);
            break;
        case QEvent::Hide:
            forget(w);
            break;
        default:
            break;
        }
        return false;
    }

private:
    struct Hidden {
        uint32_t window;  // the frame a window manager put the panel in, or its own
        QRect rect;       // under a compositing manager: where it showed on the root,
        QImage look;      // and what it showed there
        std::chrono::steady_clock::time_point at;
    };
    // Whether the root still shows most of a hidden panel's opaque pixels,
    // outside `ours` (root pixels a panel of ours shown now covers: the grab
    // leaves those out whatever they show, and a panel that took the hidden
    // one's place, as the next banner does, looks much like it).
    static bool stillShows(const Hidden& h, const QRegion& ours) {
        const Result<QImage> now = xcapture::grabRootPlain(h.rect);
        if (!now) return false;
        const QImage screen = now->convertToFormat(QImage::Format_ARGB32);
        int opaque = 0, same = 0;
        for (int y = 0; y < std::min(screen.height(), h.look.height()); y += 3) {
            const auto* want = reinterpret_cast<const QRgb*>(h.look.constScanLine(y));
            const auto* seen = reinterpret_cast<const QRgb*>(screen.constScanLine(y));
            for (int x = 0; x < std::min(screen.width(), h.look.width()); x += 3) {
                if (qAlpha(want[x]) != 255) continue;
                if (ours.contains(h.rect.topLeft() + QPoint(x, y))) continue;
                ++opaque;
                if (std::abs(qRed(want[x]) - qRed(seen[x])) <= 8 && std::abs(qGreen(want[x]) - qGreen(seen[x])) <= 8 &&
                    std::abs(qBlue(want[x]) - qBlue(seen[x])) <= 8)
                    ++same;
            }
        }
        return opaque > 0 && same * 2 > opaque;
    }
    // A panel hidden a moment ago may still show: a window manager unmaps the
    // frame it put the panel in only once it hears of it, and a compositing
    // manager repaints on its own schedule. Waits (briefly) for both, so the
    // grab that follows has none of it: on a thread of its own, which the
    // grab waits for (awaitSettled). The GUI thread goes on meanwhile: the
    // next banner slides into the hidden one's place, and some compositing
    // managers repaint what a panel left only once a window there changes.
    void settleHidden() {
        const auto now = std::chrono::steady_clock::now();
        std::erase_if(hidden_, [now](const Hidden& h) { return now - h.at > std::chrono::milliseconds(500); });
        if (hidden_.empty()) return;
        std::vector<Hidden> gone = std::move(hidden_);
        hidden_.clear();
        const bool cm = FloatingPanel::compositingManagerRunning();
        settling_.start([this, gone = std::move(gone), now, cm] {
            // A connection of its own: the toolkit's may be closed
            // meanwhile when the program quits.
            xcb_connection_t* own = xcb_connect(nullptr, nullptr);
            if (!xcb_connection_has_error(own)) settle(own, gone, now, cm);
            xcb_disconnect(own);
        });
    }
    void settle(xcb_connection_t* c, const std::vector<Hidden>& gone, std::chrono::steady_clock::time_point now,
                bool cm) {
        std::vector<xcb_window_t> frames;
        QRegion area;
        for (const Hidden& h : gone) {
            if (const auto r = shownRect(c, h.window)) {
                frames.push_back(h.window);
                area += *r;
            }
        }
        // The repaint ends the wait; the bound is for a compositing manager
        // on a busy machine, which was seen to take longer than 150 ms.
        const auto deadline = now + std::chrono::milliseconds(1000);
        if (!frames.empty()) {
            // Under a compositing manager the screen changes only when it
            // repaints, watched from before the frames go. Without one the
            // windows beneath repaint themselves on their owners' time.
            std::optional<xcapture::RepaintWatch> watch;
            if (cm) watch.emplace();
            for (xcb_window_t f : frames)
                while (shownRect(c, f) && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (watch && left.count() > 0) watch->waitFor(area, left);
        }
        // Where our shown panels lie is read at every look: the next banner
        // slides into the hidden one's place meanwhile.
        for (const Hidden& h : gone)
            while (!h.look.isNull() && std::chrono::steady_clock::now() < deadline && stillShows(h, shownPanels(c)))
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Where the registered panels shown now lie on the root (X pixels).
    QRegion shownPanels(xcb_connection_t* c) {
        std::vector<xcb_window_t> ids;
        {
            std::lock_guard<std::mutex> g(mu_);
            for (const auto& [w, id] : shown_) ids.push_back(id);
        }
        QRegion out;
        for (xcb_window_t id : ids)
            if (const auto r = shownRect(c, id)) out += *r;
        return out;
    }

    void remember(QWidget* w) {
        const auto id = uint32_t(w->winId());
        std::lock_guard<std::mutex> g(mu_);
        shown_[w] = id;
    }
    void forget(QWidget* w) {
        std::lock_guard<std::mutex> g(mu_);
        shown_.erase(w);
    }

    QSet<QWidget*> watched_;
    QSet<QWidget*> shields_;
    std::mutex mu_;
    std::map<const QWidget*, uint32_t> shown_;  // guarded by mu_; read from grab threads
    struct Withdrawal {
        std::function<QRegion()> withdraw;
        QPointer<QWidget> drawnIn;
    };
    std::map<int, Withdrawal> withdrawals_;
    int lastToken_ = 0;
    std::vector<Hidden> hidden_;
    WaitChain settling_;  // the waits for panels hidden before a grab
};

Registry& registry() {
    static Registry* r = new Registry();
    return *r;
}

} // namespace

void add(QWidget* window) { registry().add(window); }
void remove(QWidget* window) { registry().remove(window); }
std::vector<uint32_t> visibleWindows() { return registry().visible(); }
int addWithdrawal(std::function<QRegion()> withdraw, QWidget* drawnIn) {
    return registry().addWithdrawal(std::move(withdraw), drawnIn);
}
void removeWithdrawal(int token) { registry().removeWithdrawal(token); }
void prepareForGrab() { registry().prepareForGrab(); }
void awaitSettled() { registry().awaitSettled(); }
void noteHidden(QWidget* window) { registry().noteHidden(window); }
void addShield(QWidget* window) { registry().addShield(window); }

void WaitChain::start(std::function<void()> wait) {
    std::promise<void> ended;
    std::shared_future<void> next = ended.get_future().share();
    std::lock_guard<std::mutex> g(mu_);
    std::thread([wait = std::move(wait), before = std::move(last_), ended = std::move(ended)]() mutable {
        // What the wait holds, and the wait before it, are let go before
        // it is said to have ended: nothing outlives a wait that ended.
        {
            std::function<void()> mine;
            mine.swap(wait);
            const std::shared_future<void> previous = std::move(before);
            if (previous.valid()) previous.wait();
            if (mine) mine();
        }
        ended.set_value();
    }).detach();
    last_ = std::move(next);
}

void WaitChain::awaitAll() const {
    std::shared_future<void> last;
    {
        std::lock_guard<std::mutex> g(mu_);
        last = last_;
    }
    if (last.valid()) last.wait();
}

} // namespace OwnPanels

bool FloatingPanel::compositingManagerRunning() {
    xcb_connection_t* c = x11Connection();
    if (!c)
        return false;
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(screenNumber());
    const xcb_atom_t sel = atom(c, name.constData());
    if (sel == XCB_ATOM_NONE)
        return false;
    xcb_get_selection_owner_reply_t* reply = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, sel), nullptr);
    const bool owned = reply && reply->owner != XCB_WINDOW_NONE;
    free(reply);
    return owned;
}

QRegion FloatingPanel::roundedRegion(const QSize& size, double radius) {
    if (radius <= 0)
        return QRegion(QRect(QPoint(0, 0), size));
    QPainterPath path;
    path.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(size)), radius, radius);
    return QRegion(path.toFillPolygon().toPolygon());
}

FloatingPanel::FloatingPanel(PanelStyle style) : QWidget(nullptr), style_(style) {
    // Unmanaged: no window manager puts a full-screen window over it.
    Qt::WindowFlags flags =
        Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::X11BypassWindowManagerHint;
    if (!style_.takesFocus)
        flags |= Qt::WindowDoesNotAcceptFocus;
    setWindowFlags(flags);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_DeleteOnClose, false);
    setFocusPolicy(style_.takesFocus ? Qt::StrongFocus : Qt::NoFocus);

    // An alpha channel must be chosen before the native window exists.
    translucent_ = compositingManagerRunning();
    if (translucent_) {
        setAttribute(Qt::WA_TranslucentBackground);
        setAttribute(Qt::WA_NoSystemBackground);
        setAutoFillBackground(false);
    }
    applyWindowManagerHints();
    // No window manager gives an unmanaged window the focus on a click.
    if (style_.takesFocus)
        if (QWindow* w = windowHandle()) w->installEventFilter(this);
    // Our panels stay out of grabs, except those that are part of what the
    // user shows on screen (pins).
    if (!style_.shownInGrabs) OwnPanels::add(this);
}

bool FloatingPanel::eventFilter(QObject* watched, QEvent* e) {
    if (e->type() == QEvent::MouseButtonPress && watched == windowHandle() && !isActiveWindow()) activateWindow();
    return QWidget::eventFilter(watched, e);
}

FloatingPanel::~FloatingPanel() {
    stopAnimation();
}

void FloatingPanel::applyWindowManagerHints() {
    xcb_connection_t* c = x11Connection();
    if (!c)
        return;
    const auto w = xcb_window_t(winId());  // makes the native window
    // No window manager reads them from an unmanaged window; compositing
    // managers, pagers and the window list do. Set before every map; Qt
    // keeps types and states it did not set itself.
    std::vector<xcb_atom_t> types;
    if (style_.kind == PanelKind::Notification)
        types.push_back(atom(c, "_NET_WM_WINDOW_TYPE_NOTIFICATION"));
    types.push_back(atom(c, "_NET_WM_WINDOW_TYPE_UTILITY"));
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom(c, "_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32,
                        uint32_t(types.size()), types.data());
    const xcb_atom_t states[] = {atom(c, "_NET_WM_STATE_SKIP_TASKBAR"), atom(c, "_NET_WM_STATE_SKIP_PAGER"),
                                 atom(c, "_NET_WM_STATE_STICKY"), atom(c, "_NET_WM_STATE_ABOVE")};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom(c, "_NET_WM_STATE"), XCB_ATOM_ATOM, 32, 4, states);
    const uint32_t allDesktops = 0xFFFFFFFFu;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom(c, "_NET_WM_DESKTOP"), XCB_ATOM_CARDINAL, 32, 1,
                        &allDesktops);
    xcb_flush(c);
}

void FloatingPanel::setContentView(QWidget* view) {
    if (content_ == view)
        return;
    content_ = view;
    if (!view)
        return;
    view->setParent(this);
    view->setGeometry(rect());
    view->show();
}

void FloatingPanel::orderFront() {
    if (!isVisible()) {
        applyWindowManagerHints();
        show();
    }
    raise();
    // Above everything but the selection overlay.
    OwnPanels::registry().raiseShields();
}

void FloatingPanel::orderOut() {
    hide();
}

void FloatingPanel::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    if (content_)
        content_->setGeometry(rect());
    updateMask();
}

void FloatingPanel::hideEvent(QHideEvent* e) {
    QWidget::hideEvent(e);
    OwnPanels::noteHidden(this);
}

void FloatingPanel::showEvent(QShowEvent* e) {
    // Before a panel of ours first covers anything: the server starts
    // keeping each window's own pixels then. Started later, it would seed
    // them from the screen, this panel included, and the windows below would
    // show it in the next grab until their owners repaint. Kept, they also
    // let the server repaint at once what a closing panel (a pin too)
    // uncovers, so a grab right after has none of it.
    xcapture::ensureRedirected();
    QWidget::showEvent(e);
    updateMask();
}

void FloatingPanel::updateMask() {
    if (translucent_ || style_.cornerRadius <= 0)
        return;
    setMask(roundedRegion(size(), style_.cornerRadius));
}

void FloatingPanel::animate(std::optional<QRect> frame, std::optional<double> opacity, int ms, QEasingCurve curve,
                            std::function<void()> done) {
    stopAnimation();
    if (ms <= 0) {
        if (frame)
            setGeometry(*frame);
        if (opacity)
            setWindowOpacity(*opacity);
        if (done)
            QTimer::singleShot(0, this, std::move(done));
        return;
    }
    auto* group = new QParallelAnimationGroup(this);
    if (frame) {
        auto* a = new QPropertyAnimation(this, "geometry", group);
        a->setDuration(ms);
        a->setEasingCurve(curve);
        a->setEndValue(*frame);
        group->addAnimation(a);
    }
    if (opacity) {
        auto* a = new QPropertyAnimation(this, "windowOpacity", group);
        a->setDuration(ms);
        a->setEasingCurve(curve);
        a->setEndValue(*opacity);
        group->addAnimation(a);
    }
    anim_ = group;
    connect(group, &QAbstractAnimation::finished, this, [this, group, done = std::move(done)] {
        if (anim_ == group)
            anim_ = nullptr;
        group->deleteLater();
        if (done)
            done();
    });
    group->start();
}

bool FloatingPanel::isAnimating() const {
    return anim_ && anim_->state() == QAbstractAnimation::Running;
}

void FloatingPanel::stopAnimation() {
    if (QParallelAnimationGroup* g = anim_) {
        anim_ = nullptr;
        g->disconnect(this);
        g->stop();
        g->deleteLater();
    }
}

} // namespace tw
