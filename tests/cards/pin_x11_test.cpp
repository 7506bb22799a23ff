// Pins and the result panel under a real window manager (run with and
// without a compositing manager): a pin floats above the window the user
// works in, on every desktop, without taking the focus until it is
// clicked; a clicked pin takes Escape; a grab shows the pin like any
// window; fading shows on screen. The result panel takes the keys when it
// opens, closes on Escape and on a click in another window.
#include "capture/capture_engine.h"
#include "cards/pin_manager.h"
#include "cards_test_util.h"
#include "core/screen_geometry.h"
#include "platform/appearance.h"
#include "platform/panels.h"
#include "platform/screens.h"
#include "platform/windows.h"
#include "system/async.h"
#include "support/given_back.h"
#include "support/hold_watch.h"
#include "support/test_env.h"
#include "support/work_window.h"
#include "text/ui/result_panel.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QWindow>
#include <gtest/gtest.h>
#include <csignal>
#include <thread>
#include <unistd.h>
#include <utility>

using namespace tw;
using tw::test::activeWindowId;
using tw::test::HoldWatch;
using tw::test::hexWindowId;
using tw::test::output;
using tw::test::waitFor;

namespace {

void xdotool(const QStringList& args) {
    output(QStringLiteral("xdotool"), args);
}

QString xprop(const QWidget* w, const QString& property) {
    return QString::fromUtf8(output(QStringLiteral("xprop"), {QStringLiteral("-id"), hexWindowId(w), property}));
}

QColor screenPixel(const QPoint& at) {
    return QGuiApplication::primaryScreen()->grabWindow(0, at.x(), at.y(), 1, 1).toImage().pixelColor(0, 0);
}

bool near(const QColor& a, const QColor& b, int tolerance = 6) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

const QColor kPinColour(200, 40, 160);

// Counts the presses a widget gets.
class PressCount : public QObject {
public:
    int presses = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::MouseButtonPress) ++presses;
        return false;
    }
};

class PinX11Test : public ::testing::Test {
protected:
    void SetUp() override {
        tw::test::pinFont();
        PinEnv env;
        env.timing.timeScale = 0.05;
        pins_ = std::make_unique<PinManager>(env);

        work_ = std::make_unique<tw::test::WorkWindow>();
        work_->setWindowTitle(QStringLiteral("the user's work"));
        work_->setGeometry(100, 100, 900, 600);
        work_->show();
        work_->activateWindow();
        ASSERT_TRUE(waitFor([&] { return activeWindowId() == hexWindowId(work_.get()); }));
    }
    void TearDown() override {
        pins_.reset();
        work_.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // A 300 x 200 point picture pin over (300, 200) of the screen (Qt space).
    PinPanel* pinOverWork() {
        QImage img(300, 200, QImage::Format_RGB32);
        img.fill(kPinColour);
        const double H = screens::mainHeight();
        PinPanel* p = pins_->pin(img, 1, Rect(300, H - 200 - 200, 300, 200));
        EXPECT_TRUE(waitFor([&] { return p->isVisible() && p->alphaValue() == 1; }, 10000));
        // The window manager has mapped and stacked it: on screen, above.
        EXPECT_TRUE(waitFor([&] {
            return near(screenPixel(contentCentre(p)), kPinColour) &&
                   xprop(p, QStringLiteral("_NET_WM_STATE")).contains(QLatin1String("_NET_WM_STATE_ABOVE"));
        }, 10000)) << "the pin is not on screen above the work";
        return p;
    }
    QPoint contentCentre(PinPanel* p) {
        QWidget* c = p->pinContent();
        return c->mapToGlobal(c->rect().center());
    }

    std::unique_ptr<PinManager> pins_;
    std::unique_ptr<tw::test::WorkWindow> work_;
};

} // namespace

TEST_F(PinX11Test, APinFloatsAboveOnEveryDesktopWithoutTakingTheFocus) {
    PinPanel* p = pinOverWork();
    EXPECT_EQ(activeWindowId(), hexWindowId(work_.get()));
    EXPECT_EQ(QGuiApplication::focusWindow(), work_->windowHandle());
    const QString state = xprop(p, QStringLiteral("_NET_WM_STATE"));
    EXPECT_TRUE(state.contains(QLatin1String("_NET_WM_STATE_ABOVE"))) << state.toStdString();
    // On every desktop (unmanaged, it is on all of them), and says so.
    EXPECT_TRUE(xprop(p, QStringLiteral("_NET_WM_DESKTOP")).contains(QLatin1String("4294967295")));
    EXPECT_TRUE(near(screenPixel(contentCentre(p)), kPinColour));

    // The work window brought forward and clicked stays under the pin (the
    // window manager takes the click, and raises, before the window gets it).
    PressCount clicks;
    work_->installEventFilter(&clicks);
    xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), hexWindowId(work_.get())});
    tw::test::clickAt(150, 650);
    ASSERT_TRUE(waitFor([&] { return clicks.presses == 1; }, 10000)) << "the click never reached the work window";
    ASSERT_TRUE(tw::test::waitShown(*work_));
    EXPECT_EQ(activeWindowId(), hexWindowId(work_.get()));
    EXPECT_TRUE(near(screenPixel(contentCentre(p)), kPinColour)) << "the work window covers the pin";
    // In the server's stacking order too (front to back).
    const std::optional<WindowList> list = windows::read();
    ASSERT_TRUE(list);
    auto place = [&](const QWidget* w) {
        for (size_t i = 0; i < list->size(); ++i)
            if ((*list)[i].is(uint32_t(w->winId()))) return int(i);
        return -1;
    };
    ASSERT_GE(place(p), 0);
    EXPECT_LT(place(p), place(work_.get()));

    // Escape still goes to the work window.
    xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
    EXPECT_TRUE(waitFor([&] { return work_->escapes == 1; }, 10000));
    EXPECT_EQ(pins_->pins().size(), 1u);
}

TEST_F(PinX11Test, AClickedPinTakesTheKeysAndEscapeClosesIt) {
    PinPanel* p = pinOverWork();
    QPointer<PinPanel> pin(p);
    tw::test::clickAt(contentCentre(p).x(), contentCentre(p).y());
    ASSERT_TRUE(waitFor([&] { return tw::test::focusWindowId() == hexWindowId(p); }, 10000)) << "the click gave no focus";
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+equal")});
    ASSERT_TRUE(waitFor([&] { return p->zoom() == 1.25; }, 10000));
    xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
    ASSERT_TRUE(waitFor([&] { return pins_->pins().empty(); }, 10000)) << "Escape left the pin";
    EXPECT_TRUE(waitFor([&] { return pin.isNull(); }, 10000));
    EXPECT_EQ(work_->escapes, 0);
}

TEST_F(PinX11Test, AGrabShowsThePinLikeAnyWindow) {
    PinPanel* p = pinOverWork();
    const QRect g = p->pinContent()->geometry().translated(p->geometry().topLeft());
    const double H = screens::mainHeight();
    const auto target = ScreenGeometry::target(Rect(g.x(), H - g.bottom() - 1, g.width(), g.height()),
                                               ScreenGeometry::currentScreens());
    ASSERT_TRUE(target);
    const CaptureResult grab = CaptureEngine::shared().capture(*target, {});
    ASSERT_TRUE(grab) << grab.error().description().toStdString();
    EXPECT_TRUE(near(grab->pixelColor(grab->width() / 2, grab->height() / 2), kPinColour));
    EXPECT_EQ(grab->pixelColor(grab->width() / 2, grab->height() / 2).alpha(), 255);
}

// What a grab of the given Qt-space rectangle shows, through the capture
// engine as the flows call it.
static QImage grabQtRect(const QRect& g) {
    const double H = screens::mainHeight();
    const auto target = ScreenGeometry::target(Rect(g.x(), H - g.bottom() - 1, g.width(), g.height()),
                                               ScreenGeometry::currentScreens());
    if (!target) return {};
    const CaptureResult grab = CaptureEngine::shared().capture(*target, {});
    return grab ? *grab : QImage();
}

// The compositing manager of this session (started beside this program by
// x-session), or 0 when there is none.
pid_t sessionCompositor() {
    QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(getppid()));
    if (!children.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& pid : children.readAll().simplified().split(' ')) {
        QFile comm(QStringLiteral("/proc/%1/comm").arg(QString::fromLatin1(pid)));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "xcompmgr") return pid_t(pid.toInt());
    }
    return 0;
}

// A compositing manager held back, as on a busy machine: stopped now, it
// goes on 300 ms later whatever happens meanwhile.
class HeldBack {
public:
    explicit HeldBack(pid_t compositor) : compositor_(compositor) {
        if (compositor_ == 0) return;
        ::kill(compositor_, SIGSTOP);
        later_ = std::thread([c = compositor_] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            ::kill(c, SIGCONT);
        });
    }
    ~HeldBack() {
        if (later_.joinable()) later_.join();
    }

private:
    pid_t compositor_;
    std::thread later_;
};

// Our controls on a pin (its close button) never show in a grab, in no
// phase of their fade; and a pin closed a moment before a grab leaves none
// of its pixels in it. The grab runs at once, as the flows start it, with
// no turn of the event loop between; and with a compositing manager held
// back, it waits for that manager to show the screen without them.
TEST_F(PinX11Test, AGrabRightAfterLeavingOrClosingAPinHasNoneOfIt) {
    for (const bool slow : {false, true}) {
        SCOPED_TRACE(slow ? "compositing manager held back" : "compositing manager (if any) at its pace");
        const pid_t compositor = slow ? sessionCompositor() : 0;
        if (slow && compositor == 0) continue;  // nothing to hold back in this session
        PinManager pins{PinEnv{}};  // the real fade times
        QImage img(300, 200, QImage::Format_RGB32);
        img.fill(kPinColour);
        const double H = screens::mainHeight();
        PinPanel* p = pins.pin(img, 1, Rect(300, H - 200 - 200, 300, 200));
        ASSERT_TRUE(waitFor([&] { return p->isVisible() && p->alphaValue() == 1; }, 10000));
        ASSERT_TRUE(waitFor([&] { return near(screenPixel(contentCentre(p)), kPinColour); }, 10000)) << "the pin is not on screen";
        auto* root = qobject_cast<PinRootView*>(p->contentView());
        ASSERT_TRUE(root);
        const QColor work = screenPixel(p->geometry().topLeft() + QPoint(2, 2));

        xdotool({QStringLiteral("mousemove"), QString::number(contentCentre(p).x()), QString::number(contentCentre(p).y())});
        ASSERT_TRUE(waitFor([&] { return root->closeButton() && root->closeButton()->alpha() == 1; }, 10000)) << "no hover";
        // The close button's dark disc at the content's top-left corner is on screen.
        ASSERT_TRUE(waitFor([&] { return screenPixel(p->geometry().topLeft() + QPoint(4, 11)).lightness() < 90; }, 10000))
            << "the close button never showed";
        xdotool({QStringLiteral("mousemove"), QStringLiteral("40"), QStringLiteral("40")});
        // Leaving starts the close button's fade; the grab comes in its middle.
        ASSERT_TRUE(waitFor([&] { return root->closeButton()->alpha() < 0.8; }, 10000));
        ASSERT_GT(root->closeButton()->alpha(), 0.1) << "the fade ended before the grab";
        const QRect frame = p->geometry();
        QImage hovered;
        {
            const HeldBack held(compositor);
            OwnPanels::prepareForGrab();
            hovered = grabQtRect(frame);
        }
        ASSERT_FALSE(hovered.isNull());
        // The close button's half in the margin beside the content: only the
        // window beneath shows there.
        int foreign = 0;
        for (int y = 0; y < PinCloseButton::kSide; ++y)
            for (int x = 0; x < PinCloseButton::kSide; ++x)
                if ((x < PinPanel::kMargin || y < PinPanel::kMargin) && !near(hovered.pixelColor(x, y), work, 10)) ++foreign;
        EXPECT_EQ(foreign, 0) << "the close button showed in the grab";

        QImage closed;
        {
            const HeldBack held(compositor);
            p->requestClose();
            OwnPanels::prepareForGrab();
            closed = grabQtRect(frame);
        }
        ASSERT_FALSE(closed.isNull());
        int pinPixels = 0;
        for (int y = 0; y < closed.height(); ++y)
            for (int x = 0; x < closed.width(); ++x)
                if (near(closed.pixelColor(x, y), kPinColour, 10)) ++pinPixels;
        EXPECT_EQ(pinPixels, 0) << "the closed pin showed in the grab";
        xdotool({QStringLiteral("mousemove"), QStringLiteral("50"), QStringLiteral("50")});
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(PinX11Test, FadingShowsOnScreen) {
    PinPanel* p = pinOverWork();
    const QPoint at = contentCentre(p);
    const QColor full = screenPixel(at);
    p->pinContent()->setOpacity(0.5);
    // Faded on screen, and settled there (the same on two readings in a row).
    QColor half = full, last;
    waitFor([&] {
        last = std::exchange(half, screenPixel(at));
        return !near(half, full, 20) && half == last;
    }, 5000);
    EXPECT_FALSE(near(half, full, 20)) << "the pin did not fade";
    if (p->isTranslucent()) {
        // The compositing manager blends the window with the work beneath.
        EXPECT_TRUE(xprop(p, QStringLiteral("_NET_WM_WINDOW_OPACITY")).contains(QLatin1String("=")));
        const QColor under = work_->palette().color(QPalette::Base);
        EXPECT_NEAR(half.red(), (kPinColour.red() + under.red()) / 2, 20);
    }
    p->pinContent()->setOpacity(1);
    EXPECT_TRUE(waitFor([&] { return near(screenPixel(at), kPinColour); }, 10000)) << "the pin did not come back";
}

TEST_F(PinX11Test, TheResultPanelTakesTheKeysAndClosesOnEscapeOrAClickElsewhere) {
    ResultEnv env;
    env.pins = pins_.get();
    ResultPopover popover(env);
    ResultRequest r;
    r.ocrText = QStringLiteral("Total due: 1,204.50");
    r.near = Rect(300, 500, 200, 60);
    popover.show(r);
    ResultPanel* panel = popover.panel();
    ASSERT_TRUE(panel);
    // The keys can be the panel's only once it is on screen.
    ASSERT_TRUE(tw::test::waitShown(*panel));
    ASSERT_TRUE(waitFor([&] { return tw::test::focusWindowId() == hexWindowId(panel); }, 10000)) << "the panel has no keys";
    xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
    ASSERT_TRUE(waitFor([&] { return !popover.panel(); }, 10000)) << "Escape left the panel";
    EXPECT_EQ(work_->escapes, 0);

    popover.show(r);
    ASSERT_TRUE(popover.panel());
    ASSERT_TRUE(tw::test::waitShown(*popover.panel()));
    ASSERT_TRUE(waitFor([&] { return popover.panel() && tw::test::focusWindowId() == hexWindowId(popover.panel()); }, 10000))
        << "the panel has no keys";
    // A click on a window of another program (an xlogo) closes it.
    QProcess logo;
    logo.start(QStringLiteral("xlogo"), {QStringLiteral("-geometry"), QStringLiteral("200x150+1200+700")});
    ASSERT_TRUE(logo.waitForStarted());
    ASSERT_FALSE(output(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                                                   QStringLiteral("--class"), QStringLiteral("xlogo")},
                        20000)
                     .trimmed()
                     .isEmpty())
        << "xlogo never showed";
    tw::test::clickAt(1300, 775);
    EXPECT_TRUE(waitFor([&] { return !popover.panel(); }, 10000)) << "the click elsewhere left the panel";
    logo.kill();
    logo.waitForFinished(3000);
}

// Pins as the X server shows them (cut to shape without a compositing
// manager, translucent margins with one), hovered, in both looks, for a
// person to look at.
TEST_F(PinX11Test, PinsOnScreenInBothLooks) {
    const QString out = qEnvironmentVariable("TW_BINARY_DIR", QDir::tempPath()) + QStringLiteral("/pin-look");
    QDir().mkpath(out);
    for (Look look : {Look::Light, Look::Dark}) {
        Appearance::setOverride(look);
        PinPanel* p = pinOverWork();
        PinPanel* t = pins_->pin(QStringLiteral("Call Dana back about the venue before Friday noon.\nRoom 4B."));
        t->setFrame(Rect(p->frame().maxX() + 20, p->frame().minY(), t->frame().width(), t->frame().height()));
        ASSERT_TRUE(waitFor([&] { return t->isVisible() && t->alphaValue() == 1; }, 10000));
        xdotool({QStringLiteral("mousemove"), QString::number(contentCentre(p).x()), QString::number(contentCentre(p).y())});
        auto* root = qobject_cast<PinRootView*>(p->contentView());
        ASSERT_TRUE(waitFor([&] { return root->closeButton() && root->closeButton()->alpha() == 1; }, 10000)) << "no hover";
        // The close button's disc at the content's top-left corner, on screen.
        EXPECT_TRUE(waitFor([&] { return screenPixel(p->geometry().topLeft() + QPoint(4, 11)).lightness() < 90; }, 10000));
        const QRect g = p->geometry().united(t->geometry()).adjusted(-12, -12, 12, 12);
        const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0, g.x(), g.y(), g.width(), g.height());
        const QString kind = p->isTranslucent() ? QStringLiteral("-composite") : QString();
        EXPECT_TRUE(shot.save(out + QStringLiteral("/x11-") + Appearance::name(look) + kind + QStringLiteral(".png")));
        // The close button's disc at the content's top-left corner.
        EXPECT_LT(screenPixel(p->geometry().topLeft() + QPoint(4, 11)).lightness(), 90);
        pins_->closeAll();
        xdotool({QStringLiteral("mousemove"), QStringLiteral("50"), QStringLiteral("50")});
        ASSERT_TRUE(waitFor([&] { return pins_->pins().empty(); }, 10000));
    }
    Appearance::setOverride(std::nullopt);
}

// A pin of a picture of 14000 x 10000 pixels comes on screen and shows its
// picture without holding the GUI thread (its making, its first paint, its
// scaling for the screen); closed, its picture's memory is given back on
// another thread.
TEST_F(PinX11Test, AHugePicturesPinShowsWithoutHoldingTheGuiThread) {
    tw::prepareThreads();  // Qt's pool made of ordinary threads, as the program's
    constexpr int kW = 14000, kH = 10000;
    // Outlives the test: a test that stops early leaves the picture to its teardown.
    static tw::test::GivenBack back;
    QImage img = tw::test::givenBackPicture(back, kW, kH, kPinColour);
    ASSERT_FALSE(img.isNull());
    const double H = screens::mainHeight();
    tw::test::drainPostedEvents();  // the setting up ends before the watch begins
    HoldWatch watch;
    PinPanel* p = pins_->pin(img, 1, Rect(300, H - 200 - 280, 392, 280));
    img = QImage();
    ASSERT_TRUE(waitFor([&] { return p->isVisible() && p->alphaValue() == 1; }, 10000));
    EXPECT_TRUE(waitFor([&] { return near(screenPixel(contentCentre(p)), kPinColour); }, 10000))
        << "the pin does not show its picture";
    EXPECT_TRUE(watch.holds().empty()) << watch.describe().toStdString();
    QPointer<PinPanel> closing(p);
    p->requestClose();
    ASSERT_TRUE(waitFor([&] { return !closing || !closing->isVisible(); }, 10000)) << "the pin never closed";
    // What the event loop's own turn would delete (a test's nested loop does not).
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(closing.isNull()) << "the closed pin is still there";
    EXPECT_TRUE(waitFor([&] { return back.done.load(); }, 10000)) << "the closed pin's picture was never given back";
    EXPECT_FALSE(back.onGuiThread) << "the picture's memory went back on the GUI thread";
}
