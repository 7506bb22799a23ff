// The latest-frame mailbox across threads, and the frame stream's reads
// over it (fed by hand here; the real stream is tested under X).
#include "scroll/latest_frame_mailbox.h"
#include "scroll/scroll_frame_stream.h"

#include "support/own_time.h"

#include <QElapsedTimer>
#include <QImage>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using tw::LatestFrameMailbox;
using tw::ScrollFrameStream;
using Box = LatestFrameMailbox<int>;
using Kind = Box::ReadKind;

namespace {

double since(const QElapsedTimer& t) { return double(t.nsecsElapsed()) / 1e9; }

using tw::test::OwnStopwatch;

// How long a read waits for what another thread is sure to do: a read
// that returns before this ran out was answered by that thread.
constexpr double kMustCome = 10.0;

void later(double seconds, std::function<void()> fn, std::vector<std::thread>& threads) {
    threads.emplace_back([seconds, fn = std::move(fn)] {
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        fn();
    });
}

struct Joiner {
    std::vector<std::thread> threads;
    ~Joiner() {
        for (auto& t : threads) t.join();
    }
};

QImage filled(int w, int h, QRgb colour) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(colour);
    return img;
}

} // namespace

TEST(LatestFrameMailbox, KeepsOnlyTheNewestAndAnswersAtOnceWhenOneWaits) {
    Box box;
    box.put(1);
    box.put(2);
    // This thread's own time: it waited for nothing.
    OwnStopwatch own;
    const auto r = box.next(5);
    EXPECT_LT(own.seconds(), 1.0);
    ASSERT_EQ(r.kind, Kind::fresh);
    EXPECT_EQ(*r.value, 2);
    // Taken: the next read waits and runs out.
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(box.next(0.22).kind, Kind::nothingNew);
    EXPECT_GE(since(t), 0.2);
}

TEST(LatestFrameMailbox, APutDuringTheWaitAnswersAtOnceAndTheTimeOutChangesNothing) {
    Box box;
    Joiner j;
    later(0.05, [&] { box.put(7); }, j.threads);
    QElapsedTimer t;
    t.start();
    const auto r = box.next(kMustCome);
    EXPECT_LT(since(t), kMustCome) << "the put did not end the wait";
    ASSERT_EQ(r.kind, Kind::fresh);
    EXPECT_EQ(*r.value, 7);
    // The first wait's time-out is gone: a value put now waits for the next read.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    box.put(8);
    const auto r2 = box.next(0);
    ASSERT_EQ(r2.kind, Kind::fresh);
    EXPECT_EQ(*r2.value, 8);
}

TEST(LatestFrameMailbox, CloseAnswersTheWaiterAndEveryLaterRead) {
    Box box;
    Joiner j;
    later(0.05, [&] { box.close(); }, j.threads);
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(box.next(kMustCome).kind, Kind::closed);
    EXPECT_LT(since(t), kMustCome) << "the close did not end the wait";
    box.put(3);
    OwnStopwatch own;
    EXPECT_EQ(box.next(5).kind, Kind::closed);
    EXPECT_LT(own.seconds(), 5.0) << "a closed box waited";
}

// A second read while one waits takes the wait over; the first is told
// "nothing new" at once instead of waiting forever. The read told so puts
// a value, which only the read still waiting can take: no pause decides
// the order, and a thread that starts late only swaps the two roles.
TEST(LatestFrameMailbox, ASecondReaderDisplacesTheFirst) {
    Box box;
    auto read = [&box](double& took) {
        QElapsedTimer t;
        t.start();
        Box::Read r = box.next(kMustCome);
        took = since(t);
        if (r.kind == Kind::nothingNew) box.put(5);
        return r;
    };
    double firstTook = 0, secondTook = 0;
    Box::Read firstRead;
    std::thread first([&] { firstRead = read(firstTook); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // usually the first to wait
    const Box::Read second = read(secondTook);
    first.join();
    const bool firstDisplaced = firstRead.kind == Kind::nothingNew;
    const Box::Read& taker = firstDisplaced ? second : firstRead;
    EXPECT_EQ((firstDisplaced ? firstRead : second).kind, Kind::nothingNew);
    EXPECT_LT(firstDisplaced ? firstTook : secondTook, kMustCome) << "the displaced read waited";
    ASSERT_EQ(taker.kind, Kind::fresh);
    EXPECT_EQ(*taker.value, 5);
}

// A fast producer and a slower reader: every value read is newer than the
// one before, none twice, and the last one put is read in the end.
TEST(LatestFrameMailbox, AReaderBehindTheProducerSeesOnlyNewerValues) {
    Box box;
    constexpr int kLast = 20000;
    std::thread producer([&] {
        for (int i = 1; i <= kLast; ++i) box.put(i);
    });
    int previous = 0, reads = 0;
    while (previous < kLast) {
        const auto r = box.next(2.0);
        ASSERT_EQ(r.kind, Kind::fresh) << "after " << previous;
        EXPECT_GT(*r.value, previous);
        previous = *r.value;
        ++reads;
    }
    producer.join();
    EXPECT_EQ(previous, kLast);
    EXPECT_LE(reads, kLast);
}

TEST(ScrollFrameStreamReads, NewFramesSameFramesAndTheEnd) {
    ScrollFrameStream stream;
    // Nothing ever came: nothing, after the wait.
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(stream.next().has_value());
    EXPECT_GE(since(t), 0.2);

    const QImage red = filled(40, 30, qRgb(255, 0, 0));
    stream.deliver(red);
    auto a = stream.next();
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->waitedForChange);
    EXPECT_EQ(a->image.pixel(3, 3), qRgb(255, 0, 0));

    // The same bytes again: dropped, and after the wait the previous
    // picture comes back.
    stream.deliver(red.copy());
    t.restart();
    auto b = stream.next();
    EXPECT_GE(since(t), 0.2);
    ASSERT_TRUE(b);
    EXPECT_TRUE(b->waitedForChange);
    EXPECT_EQ(b->image.pixel(3, 3), qRgb(255, 0, 0));

    // A frame of another size always counts as new, however alike.
    stream.deliver(filled(40, 29, qRgb(255, 0, 0)));
    OwnStopwatch own;
    auto c = stream.next();
    EXPECT_LT(own.seconds(), ScrollFrameStream::kChangeWait) << "it waited for a change";
    ASSERT_TRUE(c);
    EXPECT_EQ(c->image.height(), 29);

    // The picture does not read the frame's buffer: changing the frame
    // later leaves the picture alone.
    QImage blue = filled(40, 29, qRgb(0, 0, 255));
    stream.deliver(blue);
    auto d = stream.next();
    ASSERT_TRUE(d);
    blue.fill(qRgb(0, 255, 0));
    EXPECT_EQ(d->image.pixel(1, 1), qRgb(0, 0, 255));

    // Stopped: nothing, at once, also for a frame that comes late.
    bool halted = false;
    ScrollFrameStream other([&] { halted = true; });
    other.deliver(red);
    other.stop();
    EXPECT_TRUE(halted);
    other.deliver(red);
    own.restart();
    EXPECT_FALSE(other.next().has_value());
    EXPECT_LT(own.seconds(), ScrollFrameStream::kChangeWait) << "it waited for a change";
}

TEST(ScrollFrameStreamReads, AStopEndsAReadInProgress) {
    ScrollFrameStream stream;
    stream.deliver(filled(10, 10, qRgb(1, 2, 3)));
    ASSERT_TRUE(stream.next());
    // A read waiting for a change on the stream's own thread.
    QElapsedTimer t;
    t.start();
    QFuture<std::optional<tw::ScrollFrameRead>> reading = stream.nextAsync();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    stream.stoppedBySystem(QStringLiteral("the display is gone"));
    reading.waitForFinished();
    EXPECT_FALSE(reading.result().has_value());
    EXPECT_LT(since(t), 0.2);
}
