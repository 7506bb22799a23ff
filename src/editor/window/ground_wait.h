#pragma once
// The outputs of an editor asked for while its image ground is still being
// read (copy, pin, save, save as, upload, print and the rest). None of them
// may hold the flat fall-back colour for a ground that can be read: each is
// kept with what it is made from, as it was asked, and made once the read
// answers, in the order asked, each once. A read that moves on (a large
// file on a busy machine) is waited for; one that stops moving for the
// bound (a network folder that stopped answering) gives up, and the outputs
// waiting for it are not made and said as such. The window may close
// meanwhile: what waits is made without it. GUI thread only.
#include "editor/compositor/ground_images.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <deque>
#include <functional>
#include <memory>

namespace tw {

class GroundWait : public QObject {
    Q_OBJECT
public:
    // How long a read may stand still before the outputs waiting for it give up.
    static constexpr int kBoundMs = 15000;
    // How often a read is looked at while outputs wait.
    static constexpr int kLookMs = 1000;
    // Milliseconds on a steady clock.
    using Clock = std::function<qint64()>;

    explicit GroundWait(QObject* parent = nullptr, int boundMs = kBoundMs, Clock clock = {});
    ~GroundWait() override;

    // One output asked for.
    struct Output {
        // What it is said as when it is not made ("copied", "saved").
        QString word;
        // The read it waits for; none when nothing is read (it then waits
        // only for the outputs asked before it).
        std::shared_ptr<EditorCompositor::GroundRead> read;
        // The ground it is made with when it waits for no read.
        EditorCompositor::Ground ground;
        // Makes it, with the ground read (none: the file was refused, and
        // its ground is the fall-back colour).
        std::function<void(const EditorCompositor::Ground&)> make;
        // Its read stood still for the bound: it is not made (said by onGaveUp).
        std::function<void()> gaveUp;
    };
    // Made now when nothing waits ahead of it and its read has answered,
    // else kept until then.
    void add(Output output);
    bool waiting() const { return !queued_.empty(); }
    // The outputs that wait, in order.
    QStringList waitingWords() const;

    // The bound ran out: these outputs were not made.
    std::function<void(const QStringList& notMade)> onGaveUp;

    // Looks at the read waited for: one that moved on since the last look
    // is given the bound afresh; one that stood still for the bound gives
    // up. A timer looks every kLookMs while something waits.
    void look();
    // A check's clock and bound in place of the steady clock's.
    void setClock(int boundMs, Clock clock);

    // The editor is going: what waits is made without it, and said by
    // `sayNotMade` when the bound runs out. The wait then belongs to the
    // application and goes once nothing waits.
    void outliveOwner(std::function<void(const QStringList& notMade)> sayNotMade);

private:
    // Makes, in order, the outputs whose reads have answered, up to the
    // first that still waits.
    void makeReady();
    void gaveUp();
    void watch();

    std::deque<Output> queued_;
    QTimer looks_;
    int boundMs_;
    Clock clock_;
    // The read being watched, its progress when last seen to move, and when.
    std::shared_ptr<EditorCompositor::GroundRead> watched_;
    qint64 seenProgress_ = 0;
    qint64 seenAt_ = 0;
    bool orphan_ = false;
};

} // namespace tw
