#pragma once
// The selection overlay's window: one borderless override-redirect window
// covering one monitor exactly, above every other window, which the window
// manager never sees (so it neither frames, moves nor focuses it). It is
// translucent when a compositing manager runs; without one its view paints
// a picture of the screen. Windows are kept between sessions without a
// view, so a session usually only puts a new view into each.
//
// Also here: the X side of a session, which the window manager would do
// for a managed window: taking the keyboard and the pointer while the
// overlay is up, the window that was active before, and handing activation
// back to it.
#include "system/geometry.h"

#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <optional>

namespace tw {

class OverlayController;

class OverlayWindow : public QWidget {
    Q_OBJECT
public:
    // A window covering `frameList` (window-list points, Qt's global space),
    // placed on `screen`. `seeThrough`: made with an alpha channel.
    OverlayWindow(QScreen* screen, const QRect& frameList, bool seeThrough);
    ~OverlayWindow() override;

    QPointer<OverlayController> controller;

    bool isSeeThrough() const { return seeThrough_; }
    // The one view filling the window; the window owns it. nullptr removes
    // (and deletes) the view.
    void setContentView(QWidget* view);
    QWidget* contentView() const { return content_; }
    // The device pixel ratio the window paints at.
    double backingScale() const;

    void orderFront();
    void orderOut();

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    bool seeThrough_ = false;
    QPointer<QWidget> content_;
};

namespace OverlayX {

// The window the window manager reports active, with its process.
struct ActiveWindow {
    uint32_t window = 0;
    std::optional<int32_t> pid;
};
std::optional<ActiveWindow> activeWindow();
// Whether the window still exists on the server.
bool windowExists(uint32_t window);
// Asks the window manager to activate a window (as a pager would).
void requestActivation(uint32_t window);

// Takes the keyboard and the pointer for a window of ours; false when
// another client holds either (the caller may try again).
bool grabInput(QWidget* window);
void releaseInput();
bool holdsInput();
// Whether the primary pointer button is held now, as the server has it;
// none off X11.
std::optional<bool> primaryButtonDown();

// Moves the pointer to a point of the window-list space; false off X11.
bool warpPointer(const Point& listPoint);

} // namespace OverlayX

} // namespace tw
