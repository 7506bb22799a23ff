#pragma once
// The outputs of an editor asked for while its image ground is still being
// read (copy, pin, save, upload, drag-out and the rest). None of them may
// hold the flat fall-back colour for a ground that can be read: each waits
// for the read, at most kBoundMs from the first one asked, and runs once the
// read answers, in the order asked. An output whose wait runs out is not
// made, and the owner says which. GUI thread only.
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <utility>
#include <vector>

namespace tw {

class GroundWait : public QObject {
    Q_OBJECT
public:
    static constexpr int kBoundMs = 15000;

    explicit GroundWait(QObject* parent = nullptr, int boundMs = kBoundMs);

    // Whether the ground is read (or cannot be): outputs run at once.
    std::function<bool()> ready;
    // The bound ran out: these outputs (their words, "copied", "saved")
    // were not made.
    std::function<void(const QStringList& notMade)> onGaveUp;

    // Runs `output` now when the ground is ready, else queues it under
    // `what`; the same output asked again while it waits is made once.
    void run(const QString& what, std::function<void()> output);
    // The ground's read may have answered: the queued outputs run when it did.
    void check();
    bool waiting() const { return !queued_.empty(); }
    // Drops what waits, unmade and unsaid (the window closed).
    void clear();

private:
    void gaveUp();
    std::vector<std::pair<QString, std::function<void()>>> queued_;
    QTimer bound_;
    int boundMs_;
};

} // namespace tw
