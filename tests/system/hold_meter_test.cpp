// The hold meter counts what the GUI thread ran and slept inside an event,
// not its waits for a core: a handler that works or sleeps long is a hold,
// one that serves a nested loop is not, and a short one made long on the
// wall by a crowded core is not either.
#include "support/hold_watch.h"
#include "system/hold_meter.h"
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
#include <sys/wait.h>
#include <unistd.h>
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

// Keeps this thread, and what it starts, on one core with three loops
// spinning there, for as long as it lives.
class CrowdedCore {
public:
    CrowdedCore() {
        if (sched_getaffinity(0, sizeof before_, &before_) != 0) return;
        int core = 0;
        while (core < CPU_SETSIZE && !CPU_ISSET(core, &before_)) ++core;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(core, &one);
        if (sched_setaffinity(0, sizeof one, &one) != 0) return;
        pinned_ = true;
        for (int i = 0; i < 3; ++i) {
            auto p = std::make_unique<QProcess>();
            p->setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
            // The child inherits this thread's single core.
            p->start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("while :; do :; done")});
            if (!p->waitForStarted()) return;
            busy_.push_back(std::move(p));
        }
    }
    ~CrowdedCore() {
        for (auto& p : busy_) p->kill();
        for (auto& p : busy_) p->waitForFinished();
        if (pinned_) sched_setaffinity(0, sizeof before_, &before_);
    }
    bool ok() const { return pinned_ && busy_.size() == 3; }

private:
    cpu_set_t before_{};
    bool pinned_ = false;
    std::vector<std::unique_ptr<QProcess>> busy_;
};

// Three loops on the GUI thread's own core: a handler that needs 60 ms of
// it takes well over 100 ms on the wall, and is still no hold.
TEST(HoldMeterTest, WaitsForACoreAreNotCounted) {
    CrowdedCore crowded;
    if (!crowded.ok()) GTEST_SKIP() << "this thread cannot be kept on one crowded core";
    HoldWatch watch;
    const qint64 wallMs = handle([] { work(60); });
    // Three others on the core: the 60 ms took far longer on the wall.
    EXPECT_GT(wallMs, 100);
    EXPECT_TRUE(watch.holds().empty()) << watch.describe().toStdString();
}

// The GUI thread waits for its server's answer, which needs 60 ms of the
// server's time on a crowded core: the thread slept well over 100 ms, all
// of it the server's wait for the core, and that is no hold of the thread
// once the server is known. Not known, it is one.
TEST(HoldMeterTest, TheServersWaitsForACoreAreNotCounted) {
    CrowdedCore crowded;
    if (!crowded.ok()) GTEST_SKIP() << "this thread cannot be kept on one crowded core";
    int ask[2], answer[2];
    ASSERT_EQ(::pipe(ask), 0);
    ASSERT_EQ(::pipe(answer), 0);
    // The server: on the same core, it answers each question after 60 ms
    // of its own time. Only calls safe after a fork.
    const pid_t server = ::fork();
    ASSERT_GE(server, 0);
    if (server == 0) {
        ::close(ask[1]);
        ::close(answer[0]);
        char c;
        while (::read(ask[0], &c, 1) == 1) {
            work(60);
            if (::write(answer[1], &c, 1) != 1) break;
        }
        ::_exit(0);
    }
    const auto askServer = [&] {
        char c = 'q';
        ASSERT_EQ(::write(ask[1], &c, 1), 1);
        ASSERT_EQ(::read(answer[0], &c, 1), 1);
    };
    for (const bool known : {true, false}) {
        SCOPED_TRACE(known ? "the server known" : "the server not known");
        HoldMeter meter(HoldMeter::Logging::kept);
        if (known) meter.serverIs(server);
        const qint64 wallMs = handle(askServer);
        EXPECT_GT(wallMs, 100);
        EXPECT_EQ(meter.count(), known ? 0u : 1u) << wallMs << " ms on the wall";
    }
    for (int fd : {ask[0], ask[1], answer[1]}) ::close(fd);
    int status = 0;
    ::waitpid(server, &status, 0);
    ::close(answer[0]);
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
