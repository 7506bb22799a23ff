#pragma once
// "Never holds the GUI thread", judged by the hold meter: a watch notes the
// meter's count as it is made; holds() is every hold over the meter's bound
// the GUI thread has met since. A test keeps the slow party held, does its
// part, waits by state for what must come, lets the party go, and asserts
// that holds() is empty: a verdict a busy machine cannot change, since the
// meter leaves out the GUI thread's waits for a core.
// The test's own code between turns of the event loop holds the thread too:
// while a watch is on, run nothing there that blocks (output() and
// waitFor() keep the loop turning).
#include "platform/metered_application.h"

#include "support/test_env.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>
#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

namespace tw::test {

class HoldWatch {
public:
    HoldWatch() : meter_(MeteredApplication::meterOfApp()), from_(meter_ ? meter_->count() : 0) {
        EXPECT_TRUE(meter_ && meter_->running()) << "the GUI thread is not metered";
    }
    // The meter counts a stretch as the loop goes back to wait: the loop
    // turns once first, or a hold whose end the test's wait has just seen
    // (the text that arrived as the handler that read it returned) would
    // not be counted yet.
    std::vector<HoldMeter::Hold> holds() const {
        if (!meter_) return {};
        if (QThread::currentThread() == QCoreApplication::instance()->thread()) QCoreApplication::processEvents();
        return meter_->holdsFrom(from_);
    }
    QString describe() const {
        QStringList lines;
        for (const HoldMeter::Hold& h : holds())
            lines << QStringLiteral("held %1 ms (wall %2 ms) by %3 to %4").arg(h.ms).arg(h.wallMs).arg(h.event, h.receiver);
        return lines.join(u'\n');
    }

private:
    const HoldMeter* meter_;
    std::size_t from_;
};

// Runs `what` on the GUI thread as an event of its own, as the program's
// handlers run, and returns once the event loop has turned after it (so
// that the meter has counted its stretch). False when it never ran.
inline bool runAsEvent(std::function<void()> what, int ms = 10000) {
    class Handler : public QObject {
    public:
        explicit Handler(std::function<void()> work) : work_(std::move(work)) {}
        bool event(QEvent* e) override {
            if (e->type() != QEvent::User) return QObject::event(e);
            work_();
            done = true;
            return true;
        }
        bool done = false;

    private:
        std::function<void()> work_;
    };
    Handler h(std::move(what));
    QCoreApplication::postEvent(&h, new QEvent(QEvent::User));
    const bool ran = waitFor([&] { return h.done; }, ms);
    drainPostedEvents();
    return ran;
}

} // namespace tw::test
