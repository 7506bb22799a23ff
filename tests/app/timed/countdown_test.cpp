// The countdown square on its own, offscreen: it shows the seconds left,
// counts down once a second, leaves the screen and runs its callback
// 0.15 s later, once; a cancelled one goes at once and never calls back.
#include "app/countdown.h"
#include "platform/panels.h"
#include "support/test_env.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QTimer>
#include <gtest/gtest.h>

using tw::Countdown;

namespace {

// One run watched from the outside: the numbers it showed, in order, and
// when and how its callback came.
struct Watched {
    int seconds = 0;
    QPointer<Countdown> run;
    QStringList shown;
    int calls = 0;
    qint64 calledAtMs = -1;
    bool shownWhenCalled = true;
};

} // namespace

TEST(Countdown, CountsDownOnceASecondAndGrabsAfterLeavingTheScreen) {
    QElapsedTimer clock;
    clock.start();
    std::vector<std::unique_ptr<Watched>> runs;
    for (int seconds : {0, 1, 2}) {
        auto w = std::make_unique<Watched>();
        w->seconds = seconds;
        Watched* raw = w.get();
        w->run = Countdown::run(seconds, [raw, &clock] {
            ++raw->calls;
            raw->calledAtMs = clock.elapsed();
            raw->shownWhenCalled = raw->run && raw->run->isShown();
        });
        runs.push_back(std::move(w));
    }
    // A fourth run, cancelled while it shows 2, and one of the same length
    // left to run: once that one has called back, the cancelled one's time
    // has passed too.
    Watched cancelled, uncancelled;
    cancelled.run = Countdown::run(3, [&cancelled] { ++cancelled.calls; });
    uncancelled.run = Countdown::run(3, [&uncancelled] { ++uncancelled.calls; });

    QTimer sampler;
    sampler.setInterval(20);
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        for (Watched* w : {runs[0].get(), runs[1].get(), runs[2].get(), &cancelled})
            if (w->run && w->run->isShown() && (w->shown.isEmpty() || w->shown.last() != w->run->text()))
                w->shown << w->run->text();
        if (cancelled.run && clock.elapsed() > 1300) cancelled.run->cancel();
    });
    sampler.start();
    for (const auto& w : runs) {
        EXPECT_TRUE(w->run->isShown());
        // Centred on the screen under the pointer.
        const QRect s = QGuiApplication::screenAt(QCursor::pos()) ? QGuiApplication::screenAt(QCursor::pos())->geometry()
                                                                  : QGuiApplication::primaryScreen()->geometry();
        EXPECT_EQ(w->run->frame().size(), QSize(120, 120));
        EXPECT_LE(std::abs(w->run->frame().center().x() - s.center().x()), 1);
        EXPECT_LE(std::abs(w->run->frame().center().y() - s.center().y()), 1);
    }
    ASSERT_TRUE(tw::test::waitFor([&] { return runs[2]->calls > 0 && uncancelled.calls > 0; }, 10000));

    const QStringList expected[] = {{QStringLiteral("0")}, {QStringLiteral("1")}, {QStringLiteral("2"), QStringLiteral("1")}};
    for (size_t i = 0; i < runs.size(); ++i) {
        const Watched& w = *runs[i];
        SCOPED_TRACE(w.seconds);
        EXPECT_EQ(w.shown, expected[i]);
        EXPECT_EQ(w.calls, 1);
        EXPECT_FALSE(w.shownWhenCalled) << "the square was still up when the grab started";
        // 0 behaves like 1: one second on screen, then 0.15 s (a busy
        // machine may only make it later).
        const qint64 due = std::max(w.seconds, 1) * 1000 + 150;
        EXPECT_GE(w.calledAtMs, due - 30);
        EXPECT_TRUE(w.run.isNull()) << "a finished run stays alive";
    }
    EXPECT_EQ(cancelled.shown, QStringList({QStringLiteral("3"), QStringLiteral("2")}));
    EXPECT_EQ(cancelled.calls, 0);
    EXPECT_TRUE(cancelled.run.isNull());
    EXPECT_EQ(uncancelled.calls, 1);
}

TEST(Countdown, TheSquareAsItLooks) {
    QPointer<Countdown> c = Countdown::run(10, [] {});
    ASSERT_TRUE(c);
    tw::test::spin(50);
    const QImage shot = c->panel()->grab().toImage();
    shot.save(qEnvironmentVariable("TW_TEST_TMP") + QStringLiteral("/countdown.png"));
    ASSERT_EQ(shot.size(), QSize(120, 120) * shot.devicePixelRatio());
    // Dark ground, white digits across the middle.
    int white = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) white += qGray(shot.pixel(x, y)) > 200;
    EXPECT_LT(qGray(shot.pixel(10, shot.height() / 2)), 60);
    EXPECT_GT(white, 200);
    c->cancel();
}
