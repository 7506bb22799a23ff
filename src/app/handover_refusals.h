#pragma once
// Pictures handed over to the program and not opened (the editors' bound
// was reached, or one hand-over held too many), said once for a burst. A
// script or a file manager may hand pictures over one start at a time:
// hand-overs refused for the same cause that come close together add up,
// and a notice a moment after the first says the total so far. A later one
// in the same burst says the new total, which the banner still on screen
// takes in place. GUI thread.
#include <QElapsedTimer>
#include <QObject>

class QTimer;

namespace tw {

class HandOverRefusals : public QObject {
    Q_OBJECT
public:
    // Hand-overs this close together tell one notice.
    static constexpr int kGatherMs = 250;
    // A burst lasts while refusals come no further apart than a notice
    // stays on screen.
    static constexpr int kBurstGapMs = 5000;

    HandOverRefusals(int perHandOver, int openEditors, QObject* parent = nullptr);

    // One hand-over's pictures not opened: over its own bound, and while
    // the open editors were at theirs.
    void add(int leftByHandOver, int leftByOpenEditors);

private:
    void tell();

    int perHandOver_;
    int openEditors_;
    // The burst's cause: the open editors were at their bound (for any of
    // its pictures), or a hand-over held too many.
    bool atEditorBound_ = false;
    int left_ = 0;
    QElapsedTimer sinceLast_;
    QTimer* gather_;
};

} // namespace tw
