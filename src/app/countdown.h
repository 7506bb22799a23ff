#pragma once
// The countdown before a timed grab: a large number in a small dark square
// in the middle of the screen under the pointer, counted down once a
// second. When it runs out the square leaves the screen and, 0.15 s later
// (so it is surely gone from any picture), the grab starts. The square
// never takes focus or clicks. GUI thread only.
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <functional>

class QLabel;
class QTimer;

namespace tw {

class FloatingPanel;

class Countdown : public QObject {
    Q_OBJECT
public:
    static constexpr int kSide = 120;          // points
    static constexpr int kCornerRadius = 24;
    static constexpr int kTickMs = 1000;
    static constexpr int kAfterMs = 150;       // from leaving the screen to `then`

    // Shows `seconds` and counts down; `then` runs once, after the end. The
    // run deletes itself when done or cancelled.
    static QPointer<Countdown> run(int seconds, std::function<void()> then);

    // Takes the square off the screen at once; `then` never runs.
    void cancel();

    int secondsLeft() const { return left_; }
    // The number on show.
    QString text() const;
    // The square's frame in Qt's global space.
    QRect frame() const;
    bool isShown() const;
    FloatingPanel* panel() const;

    // Where the square goes: centred on the screen whose frame holds the
    // pointer, else on the main screen.
    static QRect frameUnderPointer();

private:
    Countdown(int seconds, std::function<void()> then);
    ~Countdown() override;
    void tick();
    void finish();

    int left_;
    std::function<void()> then_;
    QPointer<FloatingPanel> panel_;
    QLabel* label_ = nullptr;
    QTimer* timer_ = nullptr;
};

} // namespace tw
