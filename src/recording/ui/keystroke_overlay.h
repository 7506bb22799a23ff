#pragma once
// The keystroke display of a take: the keys the user presses, shown in a dark
// rounded label inside the recorded area, at its bottom or top. Presses come
// from the desktop's key watch (XInput 2 raw events with an xkbcommon state,
// platform/input); each becomes a short text ("Ctrl+C", "Shift+⇥", or typed
// characters), presses in quick succession merge into one running text, and
// the label fades 1.6 s after the last one. The label is part of what the
// take shows: it is in the movie. In mode "all" everything typed is shown,
// passwords included, because X hands every key to every client.
//
// Frames are in the y-up global space. GUI thread only.
#include "recording/keystroke_text.h"
#include "recording/take_choices.h"
#include "system/geometry.h"

#include <QFont>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <QSet>
#include <QStringList>
#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>

class QTimer;

namespace tw {

class FloatingPanel;
class InputWatch;
struct KeyPress;

// The label's look: a dark rounded ground and a white text, centred, that
// loses its beginning when it is too wide (also for renderings).
class KeystrokeLabel : public QWidget {
public:
    static constexpr double kLeading = 8;
    KeystrokeLabel();
    void set(const QString& text, const QFont& font);
    const QString& text() const { return text_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString text_;
    QFont font_;
};

class KeystrokeOverlay : public QObject {
    Q_OBJECT
public:
    // Where presses come from: a watch that tells each press until it goes;
    // none when the desktop cannot tell them.
    using KeySource = std::function<std::unique_ptr<InputWatch>(std::function<void(const KeyPress&)>)>;

    // `keys` defaults to the desktop's key watch.
    KeystrokeOverlay(Rect area, Rect visibleFrame, KeystrokeMode mode, KeystrokePlace place, KeystrokeSize size,
                     KeySource keys = {});
    ~KeystrokeOverlay() override;  // stops

    // Starts watching the keys: false for mode off or when the desktop
    // cannot tell them. Again while watching: true, nothing more.
    bool start();
    // Stops watching and removes the label; what was shown is kept.
    void stop();
    // One press, as the watch tells it.
    void pressed(const KeyPress& press);
    // Shows a text in the label and restarts the fade's timer.
    void show(const QString& text);
    // Fades the label out.
    void fade();

    // Every text the label showed, in order (for the probe; never logged).
    const QStringList& shown() const { return shown_; }
    const KeystrokeFeed& feed() const { return feed_; }
    FloatingPanel* panel() const;
    // The label's frame; null while there is no panel.
    Rect frame() const;

    // A new label with the display's look.
    static KeystrokeLabel* labelBack();

    // The "--keystroke-probe" diagnostic: records the main display (or its
    // middle half with "area") while the display listens in mode "all", for
    // someone or a script to press keys; prints what it showed and writes
    // frames of the movie. True when the keys were watched and something
    // was shown.
    static QCoro::Task<bool> probe(QString dir, double seconds, QSet<QString> options);

private:
    Rect area_;
    Rect visibleFrame_;
    KeystrokeMode mode_;
    KeystrokePlace place_;
    KeystrokeSize size_;
    KeySource keys_;
    std::unique_ptr<InputWatch> watch_;
    QPointer<QWidget> panel_;
    QPointer<KeystrokeLabel> label_;
    QPointer<QTimer> hideTimer_;
    KeystrokeFeed feed_;
    QStringList shown_;
};

} // namespace tw
