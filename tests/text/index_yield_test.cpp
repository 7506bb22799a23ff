// The text index reads in the lowest class (nice 19, as work in batches)
// and takes no core from a grab's work: while a job of the user's work
// runs, every thread of the index sleeps, before its reading or in the
// middle of it, and goes on once the job is done; a stop wakes it. Decided
// from the threads' scheduling state in /proc, never from a timing.
#include "screen_pages.h"
#include "system/async.h"
#include "system/defaults.h"
#include "system/work_threads.h"
#include "text/ocr_engine.h"
#include "text/text_indexer.h"

#include <QDir>
#include <QFile>
#include <QLatin1String>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <sched.h>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace tw {
namespace {

using namespace std::chrono_literals;

struct ThreadState {
    pid_t tid = 0;
    QString name;
    char state = '?';
    long long cpuTicks = 0; // user and system
    int policy = -1;
    int nice = 0;
};

// Every thread of this process as /proc shows it now.
std::vector<ThreadState> threads() {
    std::vector<ThreadState> out;
    for (const QString& entry : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        ThreadState t;
        t.tid = pid_t(entry.toInt());
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(entry));
        if (comm.open(QIODevice::ReadOnly)) t.name = QString::fromUtf8(comm.readAll()).trimmed();
        QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly)) continue; // ended meanwhile
        const QByteArray line = stat.readAll();
        // After the name in brackets: state, then utime and stime as the
        // 12th and 13th fields.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() < 13) continue;
        t.state = fields[0].isEmpty() ? '?' : fields[0][0];
        t.cpuTicks = fields[11].toLongLong() + fields[12].toLongLong();
        t.policy = sched_getscheduler(t.tid);
        errno = 0;
        t.nice = getpriority(PRIO_PROCESS, id_t(t.tid));
        out.push_back(t);
    }
    return out;
}

// The index's threads: those of the lowest class.
std::vector<ThreadState> lowThreads() {
    std::vector<ThreadState> out;
    for (const ThreadState& t : threads())
        if (t.policy == SCHED_BATCH || t.policy == SCHED_IDLE) out.push_back(t);
    return out;
}

bool allAsleep(const std::vector<ThreadState>& ts) {
    return !ts.empty() && std::all_of(ts.begin(), ts.end(), [](const ThreadState& t) { return t.state == 'S'; });
}

// The index's own thread (its queue's) in the lowest class, and every
// thread of that class, asleep.
bool indexAsleep() {
    const std::vector<ThreadState> low = lowThreads();
    const bool queue = std::any_of(low.begin(), low.end(),
                                   [](const ThreadState& t) { return t.name == QLatin1String("tarnwick.text-i"); });
    return queue && allAsleep(low);
}

long long ticksOf(const std::vector<ThreadState>& ts) {
    long long n = 0;
    for (const ThreadState& t : ts) n += t.cpuTicks;
    return n;
}

// Polls until `done` holds: the test's own TIMEOUT bounds the wait, so a
// slow machine only waits longer.
template <typename F>
void waitUntil(F done) {
    while (!done()) std::this_thread::sleep_for(2ms);
}

// A job of the user's work held on the userInitiated pool until released,
// as a grab's composing or saving runs there.
class HeldGrabWork {
public:
    HeldGrabWork() {
        auto held = release_.get_future().share();
        running_ = std::make_shared<std::atomic<bool>>(false);
        done_ = runOn(Priority::UserInitiated, [held, running = running_] {
            *running = true;
            held.wait();
        });
        waitUntil([this] { return running_->load(); });
    }
    ~HeldGrabWork() { release(); }
    void release() {
        if (released_) return;
        released_ = true;
        release_.set_value();
        done_.waitForFinished();
    }

private:
    std::promise<void> release_;
    std::shared_ptr<std::atomic<bool>> running_;
    QFuture<void> done_;
    bool released_ = false;
};

class IndexYield : public ::testing::Test {
protected:
    void SetUp() override {
        Defaults::setStandard(Defaults::inMemory());
        runs_ = std::make_shared<std::atomic<int>>(0);
        stopped_ = std::make_shared<std::atomic<bool>>(false);
        entered_ = std::make_shared<std::atomic<bool>>(false);
        indexer_ = std::make_unique<TextIndexer>(
            [runs = runs_, stopped = stopped_,
             entered = entered_](const QImage& picture) -> tl::expected<QString, OCRError> {
                *entered = true;
                // As the index reads: in the background, stopped by its flag.
                ocr::TextRequest request;
                request.languages = {QStringLiteral("en-US")};
                request.background = true;
                request.cancel = stopped;
                request.engineRuns = runs;
                auto read = OCREngine::perform(request, picture);
                if (!read) return tl::unexpected(read.error());
                return OCREngine::summarize(*read).first;
            },
            stopped_);
    }
    void TearDown() override {
        indexer_->stop();
        Defaults::setStandard(nullptr);
    }

    // Hands over a part of a screen of dense text, `width` pixels wide; the
    // result gets what was stored.
    std::shared_future<std::optional<QString>> index(int width) {
        auto stored = std::make_shared<std::promise<std::optional<QString>>>();
        auto result = stored->get_future().share();
        indexer_->index(
            test::denseScreen().copy(0, 0, width, 540), 1,
            [](int64_t, const QString&) -> tl::expected<void, QString> { return {}; },
            [stored](const std::optional<QString>& text) { stored->set_value(text); });
        return result;
    }

    std::shared_ptr<std::atomic<int>> runs_;
    std::shared_ptr<std::atomic<bool>> stopped_, entered_;
    std::unique_ptr<TextIndexer> indexer_;
};

// Handed a grab while the user's work runs, the index waits asleep in the
// lowest class without reading it, and reads it once the work is done.
TEST_F(IndexYield, AGrabHandedOverWhileTheUsersWorkRunsWaitsAsleep) {
    std::optional<HeldGrabWork> grab;
    grab.emplace();
    const auto stored = index(600);
    // The index's thread has taken its class and sleeps.
    waitUntil(indexAsleep);
    for (const ThreadState& t : lowThreads()) {
        EXPECT_EQ(t.policy, SCHED_BATCH) << t.name.toStdString();
        EXPECT_EQ(t.nice, 19) << t.name.toStdString();
    }
    // However long the grab's work lasts, nothing of the picture is read.
    for (int i = 0; i < 20; ++i) {
        const std::vector<ThreadState> low = lowThreads();
        EXPECT_TRUE(allAsleep(low));
        EXPECT_FALSE(entered_->load());
        EXPECT_EQ(runs_->load(), 0);
        std::this_thread::sleep_for(10ms);
    }
    grab->release();
    const std::optional<QString> text = stored.get();
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->contains(QStringLiteral("harbour"))) << text->toStdString();
    EXPECT_GT(runs_->load(), 0);
}

// A reading under way stops between its words when the user's work starts:
// every thread of the index sleeps and spends no CPU until it is done, and
// the reading then finishes whole.
TEST_F(IndexYield, AReadingUnderWaySleepsWhileTheUsersWorkRuns) {
    const auto stored = index(1100);
    waitUntil([this] { return runs_->load() > 0; });
    std::optional<HeldGrabWork> grab;
    grab.emplace();
    waitUntil(indexAsleep);
    const std::vector<ThreadState> asleep = lowThreads();
    for (const ThreadState& t : asleep) {
        EXPECT_EQ(t.policy, SCHED_BATCH) << t.name.toStdString();
        EXPECT_EQ(t.nice, 19) << t.name.toStdString();
    }
    const int runs = runs_->load();
    for (int i = 0; i < 20; ++i) {
        std::this_thread::sleep_for(10ms);
        EXPECT_TRUE(allAsleep(lowThreads()));
    }
    // No reading went on meanwhile: no new look, and (within a tick of the
    // clock) no CPU time.
    EXPECT_EQ(runs_->load(), runs);
    EXPECT_LE(ticksOf(lowThreads()) - ticksOf(asleep), 1);
    EXPECT_NE(stored.wait_for(0s), std::future_status::ready);
    grab->release();
    const std::optional<QString> text = stored.get();
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->contains(QStringLiteral("harbour"))) << text->toStdString();
}

// A quit does not wait for the user's work to end: the stop wakes a reading
// that waits for it, which then ends without reading.
TEST_F(IndexYield, AStopWakesAReadingThatWaitsForTheUsersWork) {
    HeldGrabWork grab;
    const auto stored = index(600);
    waitUntil(indexAsleep);
    // Bounded only so that a failure says so; the stop is at once.
    EXPECT_TRUE(indexer_->stopWithin(std::chrono::minutes(2)));
    EXPECT_FALSE(entered_->load());
    EXPECT_EQ(runs_->load(), 0);
}

} // namespace
} // namespace tw
