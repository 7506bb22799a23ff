#pragma once
// What a user sees of a take while it is recorded: a dashed red outline just
// outside the recorded area, which every click goes through, and a small bar
// with a breathing red dot, the running clock and Stop and Cancel. The bar
// owns both panels, keeps the clock running and reports the two buttons
// through callbacks, each once. The take leaves both panels out of its
// movie by their window numbers.
//
// The outline is cut to the dashes it draws with a shape mask, with or
// without a compositing manager, so it never covers the area: the recording
// then only has to compose frames while the bar itself stands over it.
//
// Frames are in the y-up global space. GUI thread only.
#include "system/geometry.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QPushButton;
class QTimer;
class QWidget;

namespace tw {

class FloatingPanel;

class RecordingControlBar : public QObject {
    Q_OBJECT
public:
    static constexpr double kOutlineInset = 3;  // the outline's panel reaches this far outside the area
    static constexpr int kClockMs = 250;
    static QSize barSize() { return {300, 40}; }

    // `elapsed` gives the clock's seconds; without it the clock counts from show().
    explicit RecordingControlBar(std::function<double()> elapsed, QObject* parent = nullptr);
    ~RecordingControlBar() override;

    // Each runs once, when its button is pressed.
    std::function<void()> onStop;
    std::function<void()> onCancel;

    // Shows the outline around `area` and the bar within `visibleFrame`
    // (the visible frame of the area's screen), and starts the clock. A bar
    // on screen is taken down first.
    void show(const Rect& area, const Rect& visibleFrame);
    // The X window numbers of the bar and then the outline, while they exist.
    std::vector<uint32_t> windowIDs() const;
    // Takes both panels down and stops the clock; a later click does nothing.
    void dismiss();

    // The bar's content for a size (also for renderings of the bar).
    QWidget* buildBar(const QSize& size);
    // Where the bar goes: under the area, else over it, else inside it near
    // its bottom, always within the visible frame.
    static Rect barFrame(const Rect& area, const Rect& visibleFrame, const Size& size);
    // "m:ss": whole minutes without leading zeros, then two-digit seconds.
    static QString elapsedText(double seconds);
    // A new outline view (the dashed line round a take's area), for renderings.
    static QWidget* outlineView();
    // The bar at rest (0:00) on a grey ground, drawn off screen at scale 2.
    static std::optional<QByteArray> renderForPreview();
    void updateElapsed();

    // What is on screen (tests and renderings).
    FloatingPanel* barPanel() const;
    FloatingPanel* outlinePanel() const;
    QLabel* timeLabel() const;
    // Stop and Cancel, in that order, while the bar's content exists.
    QList<QPushButton*> buttons() const;
    bool actionTaken() const { return actionTaken_; }

    // The presses, as the buttons make them.
    void stopAction();
    void cancelAction();

private:
    void press(const std::function<void()>& callback);
    void stopClock();

    std::function<double()> elapsedProvider_;
    double shownAt_ = 0;  // monotonic seconds at the last show()
    // Held as widgets, so this header needs none of their headers.
    QPointer<QWidget> barPanel_;
    QPointer<QWidget> outlinePanel_;
    QPointer<QWidget> timeLabel_;
    QList<QPointer<QPushButton>> buttons_;
    QPointer<QTimer> timer_;
    bool actionTaken_ = false;
};

} // namespace tw
