#pragma once
// The on-screen chrome of a scroll capture: a thin accent outline around the
// area, which the pointer passes through so the page underneath can be
// scrolled, and a small floating bar beside the area with a status text
// ("1,234 pt captured", or that the page was lost) and Cancel and Done. Done,
// Cancel, Return and Escape become the two callbacks: while the bar shows,
// both keys are taken from every other program, so a Return meant for
// Done never reaches the page being captured.
// A key pressed as the bar appears, before the session is wired to it or
// has read anything, still counts: Escape discards as soon as the session
// can take it; Done waits for the first frame and finishes with it, and
// when no frame comes within kFirstFrameWaitMs it gives up (onNoFrame), as
// there is nothing to finish with.
// Both are floating panels of ours, so every grab leaves them out; the
// outline is cut to a ring, so it never lies over the area it frames.
//
// Rectangles are in the y-up global space (points). GUI thread only.
#include "platform/input.h"
#include "system/geometry.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QLocale>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QTimer;
class QWidget;

namespace tw {

class FloatingPanel;

class ScrollCaptureBar : public QObject {
    Q_OBJECT
public:
    // Points.
    static constexpr double kOutlineOutset = 3; // the outline lies this far outside the area
    static constexpr double kBorderWidth = 2;
    static constexpr double kCornerRadius = 3;
    static constexpr double kBarWidth = 350;
    static constexpr double kBarHeight = 40;
    static constexpr double kGap = 8;    // between outline and bar
    static constexpr double kMargin = 8; // to the visible frame's edges
    // How long a Done that came before any frame waits for the first one.
    static constexpr int kFirstFrameWaitMs = 2000;

    // Return and Escape anywhere while the bar shows: the route takes both
    // keys with what each runs and holds them until the returned hold goes.
    using KeyRoute =
        std::function<std::unique_ptr<InputWatch>(std::function<void()> onReturn, std::function<void()> onEscape)>;

    explicit ScrollCaptureBar(KeyRoute keys = {}, QObject* parent = nullptr);
    ~ScrollCaptureBar() override;

    std::function<void()> onDone;
    std::function<void()> onCancel;
    // Runs instead of Done when a Done waited kFirstFrameWaitMs for a first
    // frame that never came; unset, Cancel runs.
    std::function<void()> onNoFrame;

    // Shows the outline around `area` and the bar beside it on the screen
    // whose visible frame is given; replaces whatever showed before.
    void show(const Rect& area, const Rect& visibleFrame);
    // The X window ids of the outline and the bar, in that order, while they exist.
    std::vector<uint32_t> windowIDs() const;
    // The status after a stitched frame.
    void update(int pixelHeight, double scale, bool lost);
    // Removes both panels and gives Return and Escape back; the callbacks stay.
    void dismiss();
    // Done and Cancel (buttons, Return, Escape). While the bar shows, Done
    // before the first frame, and either before its callback is set, waits
    // as described above.
    void doneAction();
    void cancelAction();

    // Where the bar goes: below the outline, else above it, else inside the
    // area at its bottom; kept inside the visible frame across.
    static Rect barFrame(const Rect& area, const Rect& visibleFrame);
    static QString statusText(int pixelHeight, double scale, bool lost, const QLocale& locale = QLocale());
    // The bar's content at that size.
    QWidget* buildBar(const QSize& size);
    // The bar showing a capture of `pixelHeight` pixels at scale 2, on a
    // grey ground, drawn off screen at scale 2.
    static std::optional<QByteArray> renderForPreview(int pixelHeight);

    FloatingPanel* framePanel() const;
    FloatingPanel* barPanel() const;
    QLabel* statusLabel() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    enum class Pending { none, done, cancel };
    void defer(Pending action);
    void runPending();
    void clearPending();

    KeyRoute keys_;
    bool framed_ = false;  // a frame was reported since show()
    Pending pending_ = Pending::none;
    QTimer* pendingTimer_ = nullptr;
    QElapsedTimer waitingForFrame_;  // since a deferred Done could first run
    std::unique_ptr<InputWatch> heldKeys_;
    QPointer<FloatingPanel> framePanel_;
    QPointer<FloatingPanel> barPanel_;
    QPointer<QLabel> statusLabel_;
};

} // namespace tw
