// The checkmark on the tray icon after a copy or a save.
#include "app/menu_bar_confirmation.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QThread>
#include <gtest/gtest.h>

namespace tw {
namespace {

QIcon solid(Qt::GlobalColor c) {
    QPixmap pm(16, 16);
    pm.fill(c);
    return QIcon(pm);
}

struct Fixture {
    std::vector<std::function<void()>> pending;
    bool reduce = true;
    MenuBarConfirmation conf{[this](double s, std::function<void()> cb) {
                                 EXPECT_DOUBLE_EQ(s, 0.9);
                                 pending.push_back(std::move(cb));
                             },
                             [this] { return reduce; }};
    QSystemTrayIcon tray;
    QIcon normal = solid(Qt::red);
    Fixture() { tray.setIcon(normal); }
    void run(size_t i) { pending.at(i)(); }
    qint64 shown() const { return tray.icon().cacheKey(); }
};

TEST(MenuBarConfirmation, ANoteBeforeAttachingDoesNothing) {
    Fixture f;
    f.conf.confirm();
    EXPECT_TRUE(f.pending.empty());
    EXPECT_FALSE(f.conf.confirming());
    f.conf.attach(&f.tray);
    EXPECT_EQ(f.shown(), f.normal.cacheKey());
}

TEST(MenuBarConfirmation, OnlyTheNewestConfirmationRestores) {
    Fixture f;
    f.conf.attach(&f.tray);
    f.conf.confirm();
    EXPECT_EQ(f.shown(), f.conf.check().cacheKey());
    f.conf.confirm();  // a second copy while the mark shows
    ASSERT_EQ(f.pending.size(), 2u);
    f.run(0);
    EXPECT_EQ(f.shown(), f.conf.check().cacheKey()) << "the first wait no longer restores";
    f.run(1);
    EXPECT_EQ(f.shown(), f.normal.cacheKey());
    EXPECT_FALSE(f.conf.confirming());
}

TEST(MenuBarConfirmation, AnIconChangedMeanwhileStays) {
    Fixture f;
    f.conf.attach(&f.tray);
    f.conf.confirm();
    const QIcon other = solid(Qt::blue);
    f.tray.setIcon(other);
    f.run(0);
    EXPECT_EQ(f.shown(), other.cacheKey());
}

TEST(MenuBarConfirmation, FadesEndOnTheVeryIcon) {
    Fixture f;
    f.reduce = false;
    f.conf.attach(&f.tray);
    f.conf.confirm();
    EXPECT_EQ(f.conf.currentIcon()->cacheKey(), f.conf.check().cacheKey());
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 400) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    EXPECT_EQ(f.shown(), f.conf.check().cacheKey());
    f.run(0);
    t.restart();
    while (t.elapsed() < 400) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    EXPECT_EQ(f.shown(), f.normal.cacheKey());
}

} // namespace
} // namespace tw
