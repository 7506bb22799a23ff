// A banner under a real window manager: the application the user works in
// keeps the focus when a banner appears and when it is clicked.
#include "cards/banner.h"
#include "cards/banner_views.h"
#include "cards_test_util.h"
#include "platform/appearance.h"
#include "support/test_env.h"

#include <QDir>
#include <QGuiApplication>
#include <QLineEdit>
#include <QScreen>
#include <QWindow>
#include <gtest/gtest.h>

using namespace tw;
using tw::test::activeWindowId;
using tw::test::hexWindowId;
using tw::test::waitFor;

namespace {

void clickAt(const QPoint& global) {
    tw::test::clickAt(global.x(), global.y());
}

class BannerX11Test : public ::testing::Test {
protected:
    void SetUp() override {
        tw::test::pinFont();
        work_ = std::make_unique<QLineEdit>();
        work_->setWindowTitle(QStringLiteral("the user's work"));
        work_->setGeometry(200, 300, 400, 120);
        work_->show();
        work_->activateWindow();
        ASSERT_TRUE(waitFor([&] { return QGuiApplication::focusWindow() == work_->windowHandle(); }));
        ASSERT_TRUE(waitFor([&] { return activeWindowId() == hexWindowId(work_.get()); }));
    }
    void TearDown() override {
        while (auto c = Banner::current())
            c->close(false);
        work_.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The panel is on the screen once the X server shows it (no window
    // manager takes it in); whatever a window manager does to the focus when
    // a window appears it has done once it heard of the map, a moment later.
    static bool shown(const QWidget* panel) {
        QByteArray out;
        tw::test::run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), hexWindowId(panel)}, &out);
        return out.contains("IsViewable");
    }

    void expectFocusStays(const QWidget* shownPanel = nullptr) {
        if (shownPanel) {
            ASSERT_TRUE(waitFor([&] { return shown(shownPanel); })) << "the banner never showed";
        }
        // Whatever the window manager was to do with the focus it has done,
        // and the focus events it sent us, if any, are in.
        ASSERT_TRUE(tw::test::windowManagerSynced());
        tw::test::drainPostedEvents();
        EXPECT_EQ(QGuiApplication::focusWindow(), work_->windowHandle());
        EXPECT_EQ(activeWindowId(), hexWindowId(work_.get()));
        EXPECT_TRUE(work_->hasFocus());
    }

    std::unique_ptr<QLineEdit> work_;
};

} // namespace

TEST_F(BannerX11Test, ShowingAndClickingABannerLeavesTheFocusWhereItWas) {
    Banner::Content c;
    c.title = QStringLiteral("Area copied to the clipboard");
    c.body = QStringLiteral("800 by 600");
    auto b = Banner::show(c, 0, std::nullopt);
    ASSERT_TRUE(waitFor([&] { return b->panel() && b->panel()->isVisible() && !b->panel()->isAnimating(); }));
    expectFocusStays(b->panel());

    // A click on the banner closes it; the work window keeps the focus.
    const QRect g = b->panel()->geometry();
    clickAt(g.center() + QPoint(40, 0));
    ASSERT_TRUE(waitFor([&] { return !Banner::current(); }));
    expectFocusStays();
}

TEST_F(BannerX11Test, TheActionButtonWorksWithoutTakingTheFocus) {
    Banner::Content c;
    c.title = QStringLiteral("Saved to Desktop");
    c.body = QStringLiteral("grab.png");
    c.buttonTitle = QStringLiteral("Show in Files");
    c.maxBodyLines = 1;
    int presses = 0;
    auto b = Banner::show(c, 0, std::nullopt, std::nullopt, [&](Banner& self) {
        ++presses;
        self.close(true);
    });
    ASSERT_TRUE(waitFor([&] { return b->panel() && b->panel()->isVisible() && !b->panel()->isAnimating(); }));
    const QWidget* button = b->view()->button();
    clickAt(button->mapToGlobal(button->rect().center()));
    ASSERT_TRUE(waitFor([&] { return presses == 1; }));
    EXPECT_FALSE(Banner::current());
    expectFocusStays();
}

// Writes what the banner looks like on the X screen, in both looks, for a
// person to look at (the window is opaque and cut to shape here).
TEST_F(BannerX11Test, RendersOnScreenInBothLooks) {
    const QString out = qEnvironmentVariable("TW_BINARY_DIR", QDir::tempPath()) + QStringLiteral("/banner-look");
    QDir().mkpath(out);
    for (Look look : {Look::Light, Look::Dark}) {
        Appearance::setOverride(look);
        Banner::Content c;
        c.title = QStringLiteral("Update available");
        c.body = QStringLiteral("Tarnwick 1.4 is ready to download.");
        c.buttonTitle = QStringLiteral("Open");
        c.showsAppName = true;
        auto b = Banner::show(c, 0, std::nullopt);
        ASSERT_TRUE(waitFor([&] { return b->panel() && b->panel()->isVisible() && !b->panel()->isAnimating(); }));
        ASSERT_TRUE(tw::test::waitShown(*b->panel()));
        const QRect g = b->panel()->geometry().adjusted(-10, -10, 10, 10);
        const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0, g.x(), g.y(), g.width(), g.height());
        EXPECT_TRUE(shot.save(out + (look == Look::Dark ? QStringLiteral("/x11-dark.png") : QStringLiteral("/x11-light.png"))));
        b->close(false);
    }
    Appearance::setOverride(std::nullopt);
}
