// The hold meter counts what the GUI thread ran and slept inside an event,
// not its waits for a core: a handler that works or sleeps long is a hold,
// one that serves a nested loop is not, and a short one made long on the
// wall by a crowded core is not either.
#include "support/hold_watch.h"
#include "support/test_env.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QObject>
#include <QProcess>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <ctime>
#include <functional>
#include <memory>
#include <sched.h>
#include <sys/prctl.h>
#include <thread>
#include <vector>

namespace tw::test {
namespace {

// The receiver of the posted event: runs its work when the event comes.
class Handler : public QObject {
    Q_OBJECT
public:
    explicit Handler(std::function<void()> work) : work_(std::move(work)) { setObjectName(QStringLiteral("slowpoke")); }
    bool event(QEvent* e) override {
        if (e->type() != QEvent::User) return QObject::event(e);
        QElapsedTimer wall;
        wall.start();
        work_();
        wallMs_ = wall.elapsed();
        done_ = true;
        return true;
    }
    bool done() const { return done_; }
    qint64 wallMs() const { return wallMs_; }

private:
    std::function<void()> work_;
    bool done_ = false;
    qint64 wallMs_ = 0;
};

// Runs this thread on a core for `ms` of its own time, however long the
// wall takes.
void work(int ms) {
    const auto ownNs = [] {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
    };
    const qint64 until = ownNs() + qint64(ms) * 1000000;
    while (ownNs() < until) {
    }
}

// Handles the work as an event of its own and returns its wall time.
qint64 handle(const std::function<void()>& what) {
    Handler h(what);
    QCoreApplication::postEvent(&h, new QEvent(QEvent::User));
    EXPECT_TRUE(waitFor([&] { return h.done(); }, 10000));
    // The loop turns once more, so that the stretch is counted.
    drainPostedEvents();
    return h.wallMs();
}

struct Case {
    const char* name;
    std::function<void()> what;
    bool isHold;
};

TEST(HoldMeterTest, WorkAndSleepInsideAnEventAreHoldsAndANestedLoopIsNot) {
    const Case cases[] = {
        {"works 300 ms", [] { work(300); }, true},
        {"sleeps 300 ms", [] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); }, true},
        {"serves a nested loop for 500 ms",
         [] {
             QEventLoop loop;
             QTimer::singleShot(500, &loop, &QEventLoop::quit);
             loop.exec();
         },
         false},
        {"works 20 ms", [] { work(20); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HoldWatch watch;
        handle(c.what);
        const auto holds = watch.holds();
        if (!c.isHold) {
            EXPECT_TRUE(holds.empty()) << watch.describe().toStdString();
            continue;
        }
        ASSERT_EQ(holds.size(), 1u) << watch.describe().toStdString();
        EXPECT_GE(holds[0].ms, 280);
        EXPECT_EQ(holds[0].event, QStringLiteral("User"));
        EXPECT_EQ(holds[0].receiver, QString::fromLatin1(Handler::staticMetaObject.className()) + QStringLiteral(" slowpoke"));
    }
}

// A hold whose end the test's wait sees: the wait's last turn of the loop
// runs the handler, and no wait of the loop follows it before the watch is
// read; it is counted all the same.
TEST(HoldMeterTest, AHoldThatEndsAsTheTestsWaitEndsIsCounted) {
    HoldWatch watch;
    Handler h([] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); });
    QCoreApplication::postEvent(&h, new QEvent(QEvent::User));
    ASSERT_TRUE(waitFor([&] { return h.done(); }, 10000));
    EXPECT_EQ(watch.holds().size(), 1u) << watch.describe().toStdString();
}

// Three loops on the GUI thread's own core: a handler that needs 60 ms of
// it takes well over 100 ms on the wall, and is still no hold.
TEST(HoldMeterTest, WaitsForACoreAreNotCounted) {
    cpu_set_t before;
    ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    int core = 0;
    while (core < CPU_SETSIZE && !CPU_ISSET(core, &before)) ++core;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(core, &one);
    if (sched_setaffinity(0, sizeof one, &one) != 0) GTEST_SKIP() << "this thread cannot be kept on one core";
    std::vector<std::unique_ptr<QProcess>> busy;
    for (int i = 0; i < 3; ++i) {
        auto p = std::make_unique<QProcess>();
        p->setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
        // The child inherits this thread's single core.
        p->start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("while :; do :; done")});
        ASSERT_TRUE(p->waitForStarted());
        busy.push_back(std::move(p));
    }
    HoldWatch watch;
    const qint64 wallMs = handle([] { work(60); });
    for (auto& p : busy) p->kill();
    for (auto& p : busy) p->waitForFinished();
    sched_setaffinity(0, sizeof before, &before);
    // Three others on the core: the 60 ms took far longer on the wall.
    EXPECT_GT(wallMs, 100);
    EXPECT_TRUE(watch.holds().empty()) << watch.describe().toStdString();
}

// An object of another thread with an event loop, whose event (of its own
// type) lasts until let go: the application's notify runs for it there.
class Elsewhere : public QObject {
public:
    bool event(QEvent* e) override {
        if (e->type() != kType) return QObject::event(e);
        entered_ = true;
        while (!letGo_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return true;
    }
    static constexpr QEvent::Type kType = static_cast<QEvent::Type>(QEvent::User + 1);
    std::atomic<bool> entered_{false};
    std::atomic<bool> letGo_{false};
};

// Events handled on other threads are theirs: while one is under way there,
// the GUI thread's hold is measured and named as alone, and the meter is
// never touched from the other thread (it was, and crashed test programs
// whose threads ran event loops).
TEST(HoldMeterTest, AnotherThreadsEventsAreNotTheGuiThreads) {
    QThread thread;
    thread.start();
    Elsewhere there;
    there.moveToThread(&thread);
    QCoreApplication::postEvent(&there, new QEvent(Elsewhere::kType));
    ASSERT_TRUE(waitFor([&] { return there.entered_.load(); }, 10000));
    HoldWatch watch;
    handle([] { work(300); });
    there.letGo_ = true;
    thread.quit();
    thread.wait();
    const auto holds = watch.holds();
    ASSERT_EQ(holds.size(), 1u) << watch.describe().toStdString();
    EXPECT_EQ(holds[0].event, QStringLiteral("User"));
    EXPECT_EQ(holds[0].receiver, QString::fromLatin1(Handler::staticMetaObject.className()) + QStringLiteral(" slowpoke"));
}

} // namespace
} // namespace tw::test

#include "hold_meter_test.moc"
