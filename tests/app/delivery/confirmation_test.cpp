// The checkmark on the tray icon after a copy or a save.
#include "app/menu_bar_confirmation.h"
#include "support/test_env.h"

#include <QCoreApplication>
#include <QImage>
#include <QPixmap>
#include <QSystemTrayIcon>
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
    EXPECT_TRUE(test::waitFor([&] { return f.shown() == f.conf.check().cacheKey(); }, 10000));
    f.run(0);
    EXPECT_TRUE(test::waitFor([&] { return f.shown() == f.normal.cacheKey(); }, 10000));
}

// The ink of the most opaque pixel of an icon, as grey 0..255.
int inkGrey(const QIcon& icon) {
    const QImage img = icon.pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
    QRgb best = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (qAlpha(img.pixel(x, y)) > qAlpha(best)) best = img.pixel(x, y);
    EXPECT_GT(qAlpha(best), 200);
    return qGray(best);
}

// Switching between light and dark while the checkmark shows: the mark is
// drawn anew in the new ink at once, and the restore brings back the icon
// drawn for the new look, not the one of the old.
TEST(MenuBarConfirmation, ALookChangeRedrawsTheCheckmarkAndWhatItRestores) {
    Fixture f;
    f.conf.attach(&f.tray);
    f.conf.setLook(Look::Light, f.normal);
    f.conf.confirm();
    EXPECT_LT(inkGrey(f.tray.icon()), 40) << "black on a light panel";
    const QIcon dark = solid(Qt::white);
    f.conf.setLook(Look::Dark, dark);
    EXPECT_EQ(f.shown(), f.conf.check().cacheKey());
    EXPECT_GT(inkGrey(f.tray.icon()), 215) << "white on a dark panel";
    f.run(0);
    EXPECT_EQ(f.shown(), dark.cacheKey());
    EXPECT_FALSE(f.conf.confirming());

    // With no mark on show only the next mark changes.
    f.conf.setLook(Look::Light, f.normal);
    EXPECT_EQ(f.shown(), dark.cacheKey());
    f.conf.confirm();
    EXPECT_LT(inkGrey(f.tray.icon()), 40);
}

} // namespace
} // namespace tw
