// On two monitors the countdown square is centred on the one under the
// pointer, and it is on screen there as the X server has it.
#include "app/countdown.h"
#include "support/test_env.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <gtest/gtest.h>

using tw::Countdown;

TEST(CountdownScreens, CentredOnTheScreenUnderThePointer) {
    const QList<QScreen*> screens = QGuiApplication::screens();
    ASSERT_GE(screens.size(), 2) << "the session has one monitor";
    for (QScreen* s : screens) {
        SCOPED_TRACE(s->name().toStdString());
        const QRect g = s->geometry();
        QCursor::setPos(g.x() + 100, g.y() + 100);
        ASSERT_TRUE(tw::test::waitFor([&] { return g.contains(QCursor::pos()); }, 10000));
        QPointer<Countdown> c = Countdown::run(5, [] {});
        const QRect expected(g.x() + g.width() / 2 - 60, g.y() + g.height() / 2 - 60, 120, 120);
        EXPECT_EQ(c->frame(), expected);
        ASSERT_TRUE(tw::test::waitFor([&] { return c->isShown(); }, 10000));
        c->cancel();
    }
}
