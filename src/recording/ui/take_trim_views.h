#pragma once
// The take card's player for trimming: the picture the player shows, and
// below it the strip with the take's small pictures, two handles that
// choose the kept part, the playhead, play and pause, the time, and the
// Cancel and Trim buttons. Keys while the strip has the focus: Space plays
// or pauses, Return trims, Escape cancels, the arrows step one frame.
// GUI thread only.
#include "media/media.h"

#include <QAbstractButton>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

namespace tw {

class TakePlayer;

// The player's picture, fitted inside the view with its proportions, on
// black with rounded corners.
class TakeVideoView : public QWidget {
    Q_OBJECT
public:
    static constexpr double kCornerRadius = 8;
    explicit TakeVideoView(TakePlayer* player, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QPointer<TakePlayer> player_;
};

// A small pill button of the strip: a title, or a symbol when it has one.
class TakeStripButton : public QAbstractButton {
    Q_OBJECT
public:
    enum class Look { Quiet, Primary };
    TakeStripButton(const QString& title, Look look, QWidget* parent = nullptr);
    void setSymbol(const QString& symbol);
    QString symbol() const { return symbol_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    Look look_;
    QString symbol_;
    bool hovering_ = false;
};

class TakeTrimStrip : public QWidget {
    Q_OBJECT
public:
    static constexpr double kHeight = 76;
    static constexpr double kCornerRadius = 8;
    static constexpr double kGrip = 12;      // a handle's width
    static constexpr double kTrackTop = 8;
    static constexpr double kTrackHeight = 36;

    explicit TakeTrimStrip(TakePlayer* player, QWidget* parent = nullptr);

    // The player can be trimmed: it opened the movie and knows its length.
    bool canBeginTrimming() const;
    // Begins choosing; `done` hears once whether the user pressed Trim (true)
    // or Cancel (false).
    void beginTrimming(std::function<void(bool trim)> done);
    bool isTrimming() const { return bool(done_); }

    // The chosen ends on the take's timeline (the whole take at first).
    media::Nanos start() const { return start_; }
    media::Nanos end() const { return end_; }
    void setEnds(media::Nanos start, media::Nanos end);

    TakeStripButton* trimButton() const { return trim_; }
    TakeStripButton* cancelButton() const { return cancel_; }
    TakeStripButton* playButton() const { return play_; }
    // The time text under the track.
    QString timeText() const;
    // Where the track and the handles are drawn (widget coordinates).
    QRectF trackRect() const;
    double xOf(media::Nanos time) const;
    media::Nanos timeAt(double x) const;

    // Pauses, or plays from the playhead (from the start when it stands at
    // the end) to the end handle.
    void togglePlay();

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    enum class Drag { None, Start, End, Playhead };
    void finish(bool trim);
    void dragTo(double x);
    media::Nanos duration() const;
    media::Nanos frame() const;
    void layoutButtons();

    QPointer<TakePlayer> player_;
    TakeStripButton* play_ = nullptr;
    TakeStripButton* cancel_ = nullptr;
    TakeStripButton* trim_ = nullptr;
    media::Nanos start_ = 0;
    media::Nanos end_ = 0;
    bool endsSet_ = false;
    Drag drag_ = Drag::None;
    std::function<void(bool)> done_;
};

} // namespace tw
