// The capture stream on two monitors (Xorg with the dummy driver): an area
// on the second monitor ends the stream when that monitor goes away, and
// one on the first keeps running.
#include "platform/capture_stream.h"
#include "support/test_env.h"

#include <QElapsedTimer>
#include <QThread>
#include <atomic>
#include <gtest/gtest.h>
#include <mutex>

using namespace tw;

namespace {

struct Watch {
    std::atomic<int> frames{0};
    std::atomic<int> stops{0};
    std::mutex mu;
    QString why;
    CaptureStream::Handlers handlers() {
        CaptureStream::Handlers h;
        h.frame = [this](StreamFrame) { ++frames; };
        h.stopped = [this](const QString& w) {
            std::lock_guard lock(mu);
            why = w;
            ++stops;
        };
        return h;
    }
};

} // namespace

TEST(CaptureStreamMonitors, TheAreaLeavingEveryMonitorEndsTheStream) {
    CaptureStreamConfig onSecond;
    onSecond.native = QRect(2200, 300, 320, 200);
    onSecond.interval = media::kSecond / 30;
    CaptureStreamConfig onFirst = onSecond;
    onFirst.native = QRect(300, 300, 320, 200);
    Watch second, first;
    auto a = CaptureStream::start(onSecond, second.handlers());
    auto b = CaptureStream::start(onFirst, first.handlers());
    ASSERT_TRUE(a) << a.error().text.toStdString();
    ASSERT_TRUE(b) << b.error().text.toStdString();
    ASSERT_TRUE(test::waitFor([&] { return second.frames.load() >= 1 && first.frames.load() >= 1; }, 10000));

    ASSERT_EQ(test::run(QStringLiteral("xrandr"), {QStringLiteral("--output"), QStringLiteral("DUMMY1"), QStringLiteral("--off")}), 0);
    ASSERT_TRUE(test::waitFor([&] { return second.stops.load() > 0; }, 10000));
    EXPECT_EQ(second.why, QStringLiteral("The display of the recorded area is gone."));
    // The other display's stream goes on past the change: its deadlines
    // keep passing (each reads the server's news first), and no stop.
    const auto deadlines = [&] { return (*b)->stats().idle + (*b)->stats().frames; };
    const qint64 then = deadlines();
    EXPECT_TRUE(test::waitFor([&] { return deadlines() > then + 2; }, 10000)) << "the other stream stopped";
    EXPECT_EQ(first.stops.load(), 0);
    (*a)->stop();
    (*b)->stop();
    EXPECT_EQ(second.stops.load(), 1);
}
