// Our own floating panels never appear in a grab: every panel joins the
// registry by being made, and every grab road (area, screen, repeat, the
// frozen displays, a window) leaves the ones on screen out.
#include "capture/capture_engine.h"
#include "capture/capture_x11_util.h"
#include "capture/frozen_grab.h"
#include "platform/panels.h"
#include "platform/screens.h"
#include "platform/screens/test_windows.h"
#include "platform/windows.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <algorithm>
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>
#include <unistd.h>

using namespace tw;
using test::HelperWindows;
using test::HelperWindowSpec;
using test::targetOf;
using test::waitFor;

namespace {

constexpr QRgb kPanel = qRgb(255, 0, 255);
constexpr uint32_t kGround = 0x2060a0;

class Solid : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QColor(kPanel)); }
};

bool has(const std::vector<uint32_t>& ids, uint32_t id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); }

int panelPixels(const QImage& img) {
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) n += (img.pixel(x, y) & 0xffffff) == (kPanel & 0xffffff);
    return n;
}

} // namespace

TEST(OwnPanels, EveryPanelJoinsTheRegistryWhileShown) {
    auto* panel = new FloatingPanel();
    panel->setGeometry(50, 50, 120, 60);
    const auto id = uint32_t(panel->winId());
    EXPECT_FALSE(has(OwnPanels::visibleWindows(), id)) << "not shown yet";
    panel->orderFront();
    EXPECT_TRUE(has(OwnPanels::visibleWindows(), id));
    panel->orderOut();
    EXPECT_FALSE(has(OwnPanels::visibleWindows(), id));
    panel->orderFront();
    delete panel;
    EXPECT_FALSE(has(OwnPanels::visibleWindows(), id)) << "gone with the panel";

    // Another window of ours joins by hand.
    QWidget other;
    other.setGeometry(50, 50, 80, 40);
    OwnPanels::add(&other);
    other.show();
    EXPECT_TRUE(has(OwnPanels::visibleWindows(), uint32_t(other.winId())));
    OwnPanels::remove(&other);
    EXPECT_FALSE(has(OwnPanels::visibleWindows(), uint32_t(other.winId())));

    int withdrawn = 0;
    const int token = OwnPanels::addWithdrawal([&] { ++withdrawn; });
    OwnPanels::prepareForGrab();
    EXPECT_EQ(withdrawn, 1);
    OwnPanels::removeWithdrawal(token);
    OwnPanels::prepareForGrab();
    EXPECT_EQ(withdrawn, 1);
}

TEST(OwnPanels, EveryGrabRoadLeavesAShownPanelOut) {
    HelperWindows h;
    ASSERT_TRUE(h.ok());
    screens::refreshPixelMap();
    HelperWindowSpec s;
    s.geometry = QRect(100, 100, 600, 400);
    s.color = kGround;
    s.pid = uint32_t(getppid());
    const xcb_window_t other = h.make(s);

    FloatingPanel panel;
    auto* content = new Solid;
    panel.setContentView(content);
    panel.setGeometry(300, 250, 200, 100);
    panel.orderFront();
    ASSERT_TRUE(waitFor([&] {
        auto l = windows::read();
        bool seenPanel = false, seenOther = false;
        for (const WindowRecord& w : l.value_or(WindowList{})) {
            seenPanel = seenPanel || w.is(uint32_t(panel.winId()));
            seenOther = seenOther || w.is(other);
        }
        return seenPanel && seenOther;
    }));
    waitFor([] { return false; }, 400);  // painted
    const CaptureTarget t = targetOf(QRect(150, 150, 500, 300));
    ASSERT_EQ(panelPixels(QImage(QGuiApplication::primaryScreen()->grabWindow(0).toImage())) > 0, true)
        << "the panel is on screen";

    CaptureEngine engine;
    auto area = engine.capture(t, {});
    ASSERT_TRUE(area) << area.error().description().toStdString();
    EXPECT_EQ(panelPixels(*area), 0) << "area, screen and repeat grabs (tier " << CaptureEngine::lastTier().toStdString()
                                     << ")";
    EXPECT_EQ(area->pixel(250, 150) & 0xffffff, kGround) << "the window under the panel shows";

    auto frozen = QCoro::waitFor(FrozenGrab::captureDisplays(FrozenGrab::wholeDisplayTargets(DisplayIDSet{}), {}));
    ASSERT_TRUE(frozen) << frozen.error().description().toStdString();
    for (const auto& [id, picture] : *frozen) EXPECT_EQ(panelPixels(picture.image), 0) << "frozen display " << id;

    auto window = engine.captureWindow(other, 1, false);
    ASSERT_TRUE(window) << window.error().description().toStdString();
    EXPECT_EQ(panelPixels(*window), 0) << "window";
}
