// A frozen selection session on a real X server with a window manager,
// driven by xdotool: "c" copies the colour under the pointer, and Space
// then a click picks another program's window, which comes back with its
// window number, its frame and its part of the frozen picture.
#include "capture/overlay_controller.h"
#include "capture/overlay_view.h"
#include "platform/windows.h"
#include "support/test_env.h"
#include "system/defaults.h"

#include <QImage>
#include <QProcess>
#include <csignal>
#include <gtest/gtest.h>

using namespace tw;
using tw::test::output;
using tw::test::waitFor;

namespace {

QByteArray xdotool(const QStringList& args) { return output(QStringLiteral("xdotool"), args); }

const QRgb kGround = qRgb(51, 102, 153);

struct PickX11 : ::testing::Test {
    void SetUp() override {
        Defaults::setStandard(Defaults::inMemory());
        logo.start(QStringLiteral("xlogo"), {QStringLiteral("-geometry"), QStringLiteral("300x200+600+300")});
        ASSERT_TRUE(logo.waitForStarted());
        ASSERT_TRUE(waitFor([&] {
            logoClient = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--class"),
                                  QStringLiteral("xlogo")})
                             .trimmed()
                             .split('\n')
                             .value(0)
                             .toUInt();
            return logoClient != 0;
        }));
        // Framed and placed: the window list has it where it stays.
        ASSERT_TRUE(tw::test::windowManagerSynced());
    }
    void TearDown() override {
        controller.finish(std::nullopt);
        tw::test::signalProcess(logo, SIGTERM);
        logo.waitForFinished(3000);
        Defaults::setStandard(nullptr);
    }

    // A frozen session whose pictures are the ground colour with one white
    // pixel at (40, 30).
    void beginFrozen() {
        ASSERT_TRUE(controller.start([this](const OverlaySelection& s) { selection = s; }, [this] { ++cancels; }));
        const auto screens = systemOverlayScreens();
        ASSERT_FALSE(screens.empty());
        controller.prepareWindows(screens, true);
        std::map<uint32_t, FrozenPicture> pictures;
        for (const OverlayScreen& s : screens) {
            QImage img(int(s.frame.width() * s.scale), int(s.frame.height() * s.scale), QImage::Format_RGB32);
            img.fill(kGround);
            img.setPixel(40, 30, qRgb(255, 255, 255));
            pictures[s.displayID] = FrozenPicture{img, {}};
        }
        controller.showFrozen(pictures);
        // Up, and holding the keyboard and the pointer: keys and moves are its.
        ASSERT_TRUE(waitFor([] { return tw::test::pointerGrabbed(); })) << "the overlay never took the pointer";
    }
    OverlayView* viewUnderPointer() {
        for (OverlayView* v : controller.views())
            if (v->pointerInside) return v;
        return nullptr;
    }

    QProcess logo;
    uint32_t logoClient = 0;
    OverlayController controller;
    std::optional<OverlaySelection> selection;
    int cancels = 0;
};

} // namespace

TEST_F(PickX11, ColourKeyCopiesTheColourUnderThePointer) {
    xdotool({QStringLiteral("mousemove"), QStringLiteral("40"), QStringLiteral("30")});
    beginFrozen();
    xdotool({QStringLiteral("mousemove"), QStringLiteral("100"), QStringLiteral("100")});
    OverlayView* v = nullptr;
    // The move is in once the reading follows it.
    waitFor([&] {
        return (v = viewUnderPointer()) != nullptr && v->loupeReadingShown == QStringLiteral("100, 100  #336699");
    });
    ASSERT_TRUE(v);
    EXPECT_EQ(v->loupeReadingShown, QStringLiteral("100, 100  #336699"));
    EXPECT_FALSE(v->loupePiece()->isHidden());

    xdotool({QStringLiteral("key"), QStringLiteral("c")});
    EXPECT_TRUE(waitFor([&] {
        return output(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                                QStringLiteral("-o")}) == "#336699";
    }));
    EXPECT_EQ(v->loupeReadingShown, QStringLiteral("Copied #336699"));

    // Over the white pixel "f" shows the next format without copying.
    // (The overlay holds both: it takes the move before the key.)
    xdotool({QStringLiteral("mousemove"), QStringLiteral("40"), QStringLiteral("30")});
    xdotool({QStringLiteral("key"), QStringLiteral("f")});
    EXPECT_TRUE(waitFor([&] { return v->loupeReadingShown == QStringLiteral("RGB  rgb(255, 255, 255)"); }))
        << v->loupeReadingShown.value_or(QStringLiteral("(none)")).toStdString();
    EXPECT_TRUE(controller.isActive());
}

TEST_F(PickX11, SpaceThenAClickPicksAnotherProgramsWindow) {
    xdotool({QStringLiteral("mousemove"), QStringLiteral("100"), QStringLiteral("100")});
    beginFrozen();
    xdotool({QStringLiteral("key"), QStringLiteral("space")});
    ASSERT_TRUE(waitFor([&] { return controller.windowPickingEnabled(); }));
    xdotool({QStringLiteral("mousemove"), QStringLiteral("750"), QStringLiteral("400")});
    OverlayView* v = nullptr;
    ASSERT_TRUE(waitFor([&] { return (v = viewUnderPointer()) && v->highlightedWindow; }));
    xdotool({QStringLiteral("click"), QStringLiteral("1")});
    ASSERT_TRUE(waitFor([&] { return selection.has_value() || cancels > 0; }));
    ASSERT_TRUE(selection) << "the click cancelled";

    EXPECT_TRUE(selection->isWindow);
    EXPECT_EQ(selection->windowID, windows::topLevelOf(logoClient));
    EXPECT_TRUE(selection->windowOwnerName && !selection->windowOwnerName->isEmpty());
    // The frame holds the client's 300 x 200 pixels at (600, 300) of the
    // window list, i.e. global y = H - 300 - 200.
    const double H = controller.mainHeight();
    const Rect client(600, H - 500, 300, 200);
    EXPECT_TRUE(selection->rect.contains(client)) << selection->rect.minX() << "," << selection->rect.minY() << " "
                                                  << selection->rect.width() << "x" << selection->rect.height();
    ASSERT_TRUE(selection->image);
    EXPECT_EQ(selection->image->width(), int(selection->rect.width()));
    EXPECT_EQ(selection->image->height(), int(selection->rect.height()));
    EXPECT_EQ(selection->image->pixel(5, 5), kGround);
    EXPECT_FALSE(controller.isActive());
}

// Escape in the middle of a drag: the release goes to another program, yet
// the next session shows the window highlight at once after Space.
TEST_F(PickX11, EscapeMidDragLeavesNoPressBehind) {
    xdotool({QStringLiteral("mousemove"), QStringLiteral("100"), QStringLiteral("100")});
    beginFrozen();
    xdotool({QStringLiteral("mousedown"), QStringLiteral("1")});
    xdotool({QStringLiteral("mousemove"), QStringLiteral("300"), QStringLiteral("250")});
    OverlayView* v = nullptr;
    ASSERT_TRUE(waitFor([&] { return (v = viewUnderPointer()) && v->dragStart; }));
    xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
    ASSERT_TRUE(waitFor([&] { return !controller.isActive(); }));
    xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
    tw::test::drainXEvents();  // the release, wherever it went
    EXPECT_EQ(cancels, 1);

    xdotool({QStringLiteral("mousemove"), QStringLiteral("100"), QStringLiteral("100")});
    beginFrozen();
    xdotool({QStringLiteral("key"), QStringLiteral("space")});
    ASSERT_TRUE(waitFor([&] { return controller.windowPickingEnabled(); }));
    xdotool({QStringLiteral("mousemove"), QStringLiteral("750"), QStringLiteral("400")});
    EXPECT_TRUE(waitFor([&] { return (v = viewUnderPointer()) && v->highlightedWindow; }))
        << "no highlight until a click";
}
