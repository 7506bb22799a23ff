#pragma once
// The floating panel every card, banner, pin and bar is built on: a
// frameless window above every other window, full-screen ones included, on
// every desktop, without a taskbar or pager entry, shown without taking
// focus from the application the user works in. Like a desktop's
// notifications it is a window the window manager does not manage
// (override-redirect): a window manager stacks the windows it manages,
// and puts a focused full-screen one above all of them. Panels that take
// focus take it themselves when clicked. Notification panels are typed as
// such for compositing managers. When a compositing manager runs the panel
// is translucent and its content paints rounded corners; without one it is
// an opaque window cut to its rounded shape with a shape mask.
//
// Frames are in Qt's global space (y down); callers working in the y-up
// global space convert at their edge.
#include <QEasingCurve>
#include <QPointer>
#include <QRect>
#include <QRegion>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <vector>

class QParallelAnimationGroup;

namespace tw {

// Our own floating windows never appear in a grab. Every FloatingPanel
// (banners, cards, pins, bars) is in this registry for as long as it lives,
// by construction; another window of ours joins with add(). Every grab road
// leaves the registered windows on screen out by the exclusion road it has.
// What no exclusion can reach (the tray's checkmark is drawn inside the
// tray host's window) registers a withdrawal instead, run when a grab begins.
namespace OwnPanels {
// GUI thread. The window is tracked until it is destroyed or removed.
void add(QWidget* window);
void remove(QWidget* window);
// Any thread: the X ids of the registered windows shown now.
std::vector<uint32_t> visibleWindows();
// GUI thread: `withdraw` runs at the start of every grab until the returned
// token is removed. It returns the part of the screen (native pixels) it
// repainted in a window of ours, which the grab waits to see repainted, or
// nothing. `drawnIn` is the window of ours it repaints, if any.
int addWithdrawal(std::function<QRegion()> withdraw, QWidget* drawnIn = nullptr);
void removeWithdrawal(int token);
// GUI thread, at the start of every grab: runs the withdrawals and waits
// until what they took away is off the screen the grab reads; for any panel
// of ours hidden a moment ago it starts the same wait, which awaitSettled()
// ends.
void prepareForGrab();
// Any thread, before a grab reads the screen: waits (briefly) until the
// panels hidden before the last prepareForGrab() are off it.
void awaitSettled();
// GUI thread: a panel of ours was hidden (FloatingPanel tells it itself).
void noteHidden(QWidget* window);
// GUI thread: a window of ours that stays above every panel while it is on
// screen (the selection overlay): a panel shown meanwhile goes under it.
// Tracked until it is destroyed.
void addShield(QWidget* window);

// The waits for hidden panels, one after another: each runs on a thread of
// its own once every wait started before it has ended. A wait holds what
// it was given (the hidden panels' pictures) only while it runs: one that
// has ended holds nothing, and neither does the chain.
class WaitChain {
public:
    WaitChain() = default;
    WaitChain(const WaitChain&) = delete;
    WaitChain& operator=(const WaitChain&) = delete;
    // Any thread.
    void start(std::function<void()> wait);
    // Any thread: returns once every wait started so far has ended.
    void awaitAll() const;

private:
    mutable std::mutex mu_;
    std::shared_future<void> last_;  // guarded by mu_: ready once the last wait started has ended
};
} // namespace OwnPanels

enum class PanelKind {
    Notification,  // banners and cards: never focused, typed as a notification
    Utility,       // pins and bars: floating tool windows that may take focus
};

struct PanelStyle {
    PanelKind kind = PanelKind::Notification;
    // Whether clicking may give the panel keyboard focus (quick edit, pins).
    bool takesFocus = false;
    // Corner radius of the shape, in points; 0 is a plain rectangle.
    double cornerRadius = 0;
    // Grabs leave our panels out, except those the user put on the screen
    // as part of it: a pinned picture shows in a grab like any window.
    bool shownInGrabs = false;
};

class FloatingPanel : public QWidget {
    Q_OBJECT
public:
    explicit FloatingPanel(PanelStyle style = {});
    ~FloatingPanel() override;

    const PanelStyle& style() const { return style_; }
    // Whether the panel was made with an alpha channel (a compositing
    // manager owned its selection when the panel was made).
    bool isTranslucent() const { return translucent_; }

    // The one view filling the panel; the panel takes it as its child.
    void setContentView(QWidget* view);
    QWidget* contentView() const { return content_; }

    // Shows the panel above others without activating it, or hides it.
    void orderFront();
    void orderOut();

    // Animates the frame and/or the opacity over `ms` milliseconds; a new
    // animation replaces one still running. `done` runs when it ends (not
    // when it is replaced). `ms` <= 0 applies the values at once.
    void animate(std::optional<QRect> frame, std::optional<double> opacity, int ms,
                 QEasingCurve curve = QEasingCurve::InOutQuad, std::function<void()> done = {});
    bool isAnimating() const;
    void stopAnimation();

    // Whether a compositing manager owns _NET_WM_CM_S<n> of our screen.
    static bool compositingManagerRunning();
    // The shape a panel of this size is cut to (for the mask and for painting).
    static QRegion roundedRegion(const QSize& size, double radius);

protected:
    void resizeEvent(QResizeEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    // A click on a panel that takes focus gives it the keyboard.
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void applyWindowManagerHints();
    void updateMask();

    PanelStyle style_;
    bool translucent_ = false;
    QPointer<QWidget> content_;
    QPointer<QParallelAnimationGroup> anim_;
};

} // namespace tw
