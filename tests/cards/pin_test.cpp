// Pins on the offscreen platform: their sizes and where they first appear
// (the cascade and the keeping on screen with the numbers of a 1440 x 875
// desk), the limit of ten, zoom and opacity steps, keys, clicks and menus by
// state, the clipboard, and the card's Pin button; pins drawn in both looks
// for a person to look at.
#include "cards/pin_manager.h"
#include "cards/thumbnail_stack.h"
#include "cards_test_util.h"
#include "platform/appearance.h"
#include "support/test_env.h"
#include "system/defaults.h"
#include "thumbnail_test_util.h"
#include "support/made_clipboard.h"

#include <QAction>
#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>
#include <cmath>
#include <gtest/gtest.h>

using namespace tw;
using tw::test::spin;
using tw::test::waitFor;

namespace {

// The desk the expected positions are worked out on. Points here have y growing upwards, so the
// top edge is y = 875 and a frame's origin is its bottom-left corner.
const Rect kDesk(0, 0, 1440, 875);

QImage picture(int w, int h, QColor c = QColor(40, 120, 200)) {
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(c);
    return img;
}

// The picture of the pins drawn below: quarters in four colours.
QImage quarters(int w, int h) {
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&img);
    p.fillRect(0, 0, w / 2, h / 2, QColor(220, 60, 50));
    p.fillRect(w / 2, 0, w - w / 2, h / 2, QColor(60, 170, 80));
    p.fillRect(0, h / 2, w / 2, h - h / 2, QColor(50, 90, 210));
    p.fillRect(w / 2, h / 2, w - w / 2, h - h / 2, QColor(240, 200, 40));
    return img;
}

// Sends a key press straight to the widget, so the result does not depend on which window has the
// focus. Ctrl is the default modifier; a plain key such as Escape has to pass Qt::NoModifier.
void key(QWidget* w, int k, Qt::KeyboardModifiers mods = Qt::ControlModifier, const QString& text = {}) {
    QKeyEvent press(QEvent::KeyPress, k, mods, text);
    QCoreApplication::sendEvent(w, &press);
}

// Sends one wheel event at the widget's centre. A mouse wheel fills in the angle alone, 120 to a
// notch; a trackpad fills in pixels as well, and the opacity tests rely on passing the two
// separately.
void wheel(QWidget* w, QPoint pixels, QPoint angle) {
    const QPointF at(w->width() / 2.0, w->height() / 2.0);
    QWheelEvent e(at, w->mapToGlobal(at), pixels, angle, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(w, &e);
}

// Sends exactly one mouse event of the given type, with no release after it. A double click
// therefore arrives without the single press that would come before it on a real desk, and the pin
// has to act on that event alone.
void click(QWidget* w, QEvent::Type type, Qt::MouseButton button) {
    const QPointF at(w->width() / 2.0, w->height() / 2.0);
    QMouseEvent e(type, at, w->mapToGlobal(at), button, button, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
}

// Whether a closed pin is gone. Closing deletes the panel later; a test
// body runs outside any event loop, so the deletion is asked for here.
template <typename T>
bool goneSoon(const QPointer<T>& p) {
    // The deletion is asked for again on each try, so a panel whose deletion is posted only after
    // a closing step has run is still caught. The QPointer turns null by itself when the panel is
    // destroyed.
    return waitFor([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return p.isNull();
    }, 2000);
}

// Lists a menu's entries in order with "-" for a separator, so one list comparison checks texts,
// order and grouping together.
QStringList titles(const QMenu* menu) {
    QStringList out;
    for (QAction* a : menu->actions())
        out << (a->isSeparator() ? QStringLiteral("-") : a->text());
    return out;
}

// Gives null when no entry has that title. The callers use the result unchecked, so a renamed
// entry crashes the test at that point rather than failing an expectation.
QAction* item(const QMenu* menu, const QString& title) {
    for (QAction* a : menu->actions())
        if (a->text() == title)
            return a;
    return nullptr;
}

// Holds the one PinManager a test works with. Each test builds it through pins(), choosing reduced
// motion and the screens.
class PinTest : public ::testing::Test {
protected:
    void SetUp() override {
        tw::test::pinFont();
        // The clipboard outlives a single test; without this a text or picture copied by an
        // earlier test could satisfy a later one.
        QGuiApplication::clipboard()->clear();
    }
    void TearDown() override {
        // The manager goes before the event loop turns, so what its going leaves posted is handled
        // inside this test and not in the next one.
        pins_.reset();
        spin(20);
    }

    // Builds a new manager on every call and drops the one before, so its cascade count starts at
    // 0 again. Manager references and panel pointers from an earlier call must not be used
    // afterwards.
    PinManager& pins(bool reduceMotion = false, std::vector<Rect> screens = {kDesk}) {
        PinEnv env;
        // The lambdas capture the screens by value because the manager calls them long after this
        // function has returned. An empty list gives no main frame at all, which is how a test
        // reaches the fallback desk.
        env.mainVisibleFrame = [screens]() -> std::optional<Rect> {
            if (screens.empty())
                return std::nullopt;
            return screens.front();
        };
        env.visibleFrames = [screens] { return screens; };
        // The main screen's scale is 2 whatever screens are passed in; pinAtMainScale depends on
        // it.
        env.mainScale = [] { return std::optional<double>(2); };
        // Durations shrink to a hundredth: a fade of 0.2 s takes 2 ms.
        env.timing.timeScale = 0.01;
        env.timing.reduceMotion = [reduceMotion] { return reduceMotion; };
        pins_ = std::make_unique<PinManager>(env);
        return *pins_;
    }

    std::unique_ptr<PinManager> pins_;
};

} // namespace

// ---------------------------------------------------------------- sizes

TEST(PinSizes, PicturePinsFitInFourHundredEightyAndNeverUnderForty) {
    struct Case {
        QSize pixels;
        double scale;
        Size want;
    };
    // The order of the steps decides these results: pixels are divided by the scale, the longer
    // side is brought down to 480 with the proportions kept, and only then is each side raised to
    // 40. So 800 x 40 at scale 1 is scaled by 0.6 to 480 x 24 and ends as 480 x 40, no longer in
    // proportion. Nothing is enlarged towards 480.
    const Case cases[] = {
        {{3000, 1000}, 2, {480, 160}},  // 1500 x 500 points scaled by 0.32
        {{1000, 3000}, 2, {160, 480}},
        {{60, 20}, 2, {40, 40}},        // 30 x 10 points raised on each side
        {{800, 40}, 1, {480, 40}},      // 480 x 24 raised to 40 on the short side
        {{640, 400}, 2, {320, 200}},    // small enough as it is
        {{960, 480}, 2, {480, 240}},    // exactly 480: unchanged
        {{300, 200}, 0, {300, 200}},    // scale 0 counts as 1
        {{300, 200}, -2, {300, 200}},   // and so does a negative one
        {{0, 0}, 2, {40, 40}},          // no pixels
    };
    for (const Case& c : cases) {
        const Size got = PinManager::contentSize(c.pixels, c.scale);
        // Compared with a tolerance because factors such as 0.32 have no exact binary form.
        EXPECT_NEAR(got.width, c.want.width, 1e-9) << c.pixels.width() << "x" << c.pixels.height() << " @" << c.scale;
        EXPECT_NEAR(got.height, c.want.height, 1e-9) << c.pixels.width() << "x" << c.pixels.height() << " @" << c.scale;
    }
    // Not rounded.
    EXPECT_NEAR(PinManager::contentSize({1000, 3000}, 1).width, 160, 1e-9);
    // 480 / 1000 gives 0.48, and 700 x 0.48 is 336.
    EXPECT_NEAR(PinManager::contentSize({1000, 700}, 1).height, 336, 1e-9);
}

TEST(PinSizes, TextPinsGrowWithTheirTextWithinTheirLimits) {
    // This is a plain TEST without the fixture, so it has to pin the font itself; the widths below
    // depend on it.
    tw::test::pinFont();
    // Short text and no text at all both get the smallest size, so an empty pin can still be seen
    // and grabbed.
    EXPECT_EQ(PinManager::textPinSize(QStringLiteral("ok")), Size(120, 40));
    EXPECT_EQ(PinManager::textPinSize(QString()), Size(120, 40));

    const QString paragraph = QStringLiteral(
        "The quarterly figures arrive on Thursday, and the review meeting moves to the larger room upstairs so "
        "that everyone from the field offices can join without standing at the back.");
    const Size p = PinManager::textPinSize(paragraph);
    // The paragraph is wider than the limit on one line, so it wraps at the full 300 and grows
    // downwards. The height is only bracketed, since it follows from the font's line height.
    EXPECT_EQ(p.width, 300);
    EXPECT_GT(p.height, 60);
    EXPECT_LT(p.height, 480);
    // Twice the text, taller; a book of it stops at 480.
    EXPECT_GT(PinManager::textPinSize(paragraph + QLatin1Char(' ') + paragraph).height, p.height);
    // Text beyond the limit does not widen the pin; both sides stand at their maximum.
    EXPECT_EQ(PinManager::textPinSize(paragraph.repeated(20)), Size(300, 480));
    // A short line between the limits: its own width plus 30.
    const Size line = PinManager::textPinSize(QStringLiteral("Meeting room 4B, second floor"));
    EXPECT_GT(line.width, 120);
    EXPECT_LT(line.width, 300);
    // A single line keeps the least height of 40 even when it is wider than the least width.
    EXPECT_EQ(line.height, 40);
}

TEST(PinSizes, ZoomIsKeptBetweenAQuarterOrFortyPointsAndThreeTimes) {
    struct Case {
        Size natural;
        double zoom;
        Size want;
    };
    // The lowest zoom is the larger of 0.25 and 40 divided by the short side, but never above 1.
    // For 400 x 100 that is 40 / 100 = 0.4; for 800 x 600 it is 40 / 600, about 0.07, so 0.25
    // holds; for 30 x 30 it would be 1.33 and is cut to 1. In the last case 333 x 1.5625 = 520.3
    // and 111 x 1.5625 = 173.4, rounded to 520 x 173.
    const Case cases[] = {
        {{400, 100}, 0.1, {160, 40}},   // lowest 0.4: 40 points on the short side
        {{400, 100}, 5, {1200, 300}},   // highest 3
        {{400, 100}, 1.25, {500, 125}},
        {{800, 600}, 0.1, {200, 150}},  // a quarter
        {{30, 30}, 0.5, {30, 30}},      // already under 40: not smaller than natural
        {{0.5, 0.5}, 2, {1, 1}},        // under a point: lowest 1
        {{333, 111}, 1.5625, {520, 173}},  // rounded to whole points
    };
    for (const Case& c : cases)
        EXPECT_EQ(PinManager::zoomedSize(c.natural, c.zoom), c.want) << c.natural.width << " at " << c.zoom;
}

TEST(PinLookTest, PercentRoundsHalvesAwayFromZero) {
    EXPECT_EQ(PinLook::percent(0.15), QStringLiteral("15%"));
    EXPECT_EQ(PinLook::percent(1), QStringLiteral("100%"));
    EXPECT_EQ(PinLook::percent(0.755), QStringLiteral("76%"));
    // The case that tells the rounding rules apart: 74.5 goes to 75 here, while rounding halves to
    // even would give 74.
    EXPECT_EQ(PinLook::percent(0.745), QStringLiteral("75%"));
}

// ---------------------------------------------------------------- places

TEST_F(PinTest, TheCascadeStepsTwentyFourPointsOverSixPlaces) {
    PinManager& m = pins();
    // The count goes up before it is used: place n lies 24 x (n mod 6) left of and below (1440 -
    // 420, 875 - 260). The first pin has n = 1 and lands on (996, 591); the sixth has an offset of
    // 0 and lands on (1020, 615), up and right of the first; the seventh repeats the first.
    const Point want[] = {{996, 591}, {972, 567}, {948, 543}, {924, 519}, {900, 495}, {1020, 615}, {996, 591}};
    for (const Point& w : want) {
        PinPanel* p = m.pin(QStringLiteral("cascade"));
        EXPECT_EQ(p->frame().origin, w) << m.cascade();
        // The smallest text content, 120 x 40, plus the strip of 11 points on the left and on top
        // that each pin's panel has around its content.
        EXPECT_EQ(p->frame().size, Size(131, 51));
    }
    // The count itself does not wrap after six places; only the offset made from it does.
    EXPECT_EQ(m.cascade(), 7);
}

TEST_F(PinTest, ATallOrWidePinAtTheCascadeStaysOnTheScreen) {
    // The cascade's place is the panel's bottom-left corner, 284 points
    // below the top at the first place: a tall pin would reach 207 points
    // over the top of the desk, a wide one 31 past its right edge.
    struct Case {
        const char* what;
        QSize pixels;
        Rect want;
    };
    // At scale 1 the tall picture is halved to 240 x 480 and the wide one is scaled by 0.4 to 480
    // x 80; with the strip of 11 the panels are 251 x 491 and 491 x 91. Each is moved only along
    // the side that does not fit, so the tall one keeps x = 996 and the wide one keeps y = 591.
    const Case cases[] = {
        {"tall", QSize(480, 960), Rect(996, 875 - 491, 251, 491)},
        {"wide", QSize(1200, 200), Rect(1440 - 491, 591, 491, 91)},
        {"small stays where the cascade puts it", QSize(400, 200), Rect(996, 591, 411, 211)},
    };
    for (const Case& c : cases) {
        // A new manager for each case puts every pin at the first cascade place; with a shared one
        // the expected origins would shift by 24 each time.
        PinManager& m = pins();
        PinPanel* p = m.pin(picture(c.pixels.width(), c.pixels.height()), 1);
        EXPECT_EQ(p->frame(), c.want) << c.what;
        EXPECT_TRUE(kDesk.contains(p->frame())) << c.what;
    }
    // A text pin too: the longest paragraph is 480 points high at most.
    PinManager& m = pins();
    PinPanel* t = m.pin(QString(QStringLiteral("a long line of words ")).repeated(200));
    EXPECT_TRUE(kDesk.contains(t->frame()));
}

TEST_F(PinTest, WithoutScreensTheCascadeUsesATwelveEightyDesk) {
    PinManager& m = pins(false, {});
    // With no main frame the same offsets are taken from a desk of 1280 x 800, which gives (836,
    // 516). Asking for the next origin needs no pin.
    EXPECT_EQ(m.nextOrigin(), Point(1280 - 420 - 24, 800 - 260 - 24));
}

TEST(PinPlaces, AFrameIsKeptOnTheScreenItOverlapsMost) {
    const Rect left(0, 0, 1440, 875), right(1440, 0, 1920, 1080);
    struct Case {
        const char* what;
        Rect frame;
        std::vector<Rect> screens;
        Point want;
    };
    // A frame is moved, never resized. When it is too large for the screen, its top and left edges
    // win: a height of 1000 on a desk of 875 gives y = 875 - 1000 = -125, which hangs over the
    // bottom. The frame at x = 1400 has 40 points on the left screen and 160 on the right one, so
    // it moves to 1440.
    const Case cases[] = {
        {"inside stays", Rect(100, 100, 200, 100), {left}, {100, 100}},
        {"past the right edge", Rect(1300, 100, 300, 100), {left}, {1140, 100}},
        {"past the top", Rect(100, 800, 200, 100), {left}, {100, 775}},
        {"below the bottom", Rect(100, -50, 200, 100), {left}, {100, 0}},
        {"taller keeps its top on the top", Rect(100, 100, 200, 1000), {left}, {100, -125}},
        {"wider keeps its left edge", Rect(-50, 100, 2000, 100), {left}, {0, 100}},
        {"mostly on the right screen", Rect(1400, 500, 200, 100), {left, right}, {1440, 500}},
        {"no screens: unchanged", Rect(-500, -500, 10, 10), {}, {-500, -500}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PinManager::onScreen(c.frame, c.screens), c.want) << c.what;

    // The same overlap on two screens: the nearer centre wins, the first on a tie.
    const Rect a(0, 0, 100, 100), b(100, 0, 400, 100);
    // The frame covers 50 x 100 points of each screen, and its centre is at x = 100: 50 away from
    // a's centre and 200 from b's. Passing b first shows that distance is decided before order.
    EXPECT_EQ(PinManager::onScreen(Rect(50, 0, 100, 100), {b, a}), Point(0, 0));  // a's centre is nearer
    const Rect c(0, 0, 100, 100), d(100, 0, 100, 100);
    // Both centres are equally far from the frame's, so the list order decides. On d the frame
    // starts at x = 100, and with its height of 200 its top is put at 100, which makes y = -100.
    EXPECT_EQ(PinManager::onScreen(Rect(50, 0, 100, 200), {d, c}), Point(100, -100));  // tie: the first, d
}

TEST_F(PinTest, APicturePinLiesOverItsAreaAndTheCascadeMovesOnAnyway) {
    PinManager& m = pins();
    // The picture is 300 x 150 points, the size of the area. The frame begins 11 points left of it
    // at 89 and shares its bottom edge at 200; the extra 11 points of height stand above it.
    PinPanel* p = m.pin(picture(600, 300), 2, Rect(100, 200, 300, 150));
    // The content's top-left corner on the area's.
    EXPECT_EQ(p->frame(), Rect(89, 200, 311, 161));
    // A pin placed over an area still uses up a cascade place, so the next pin without an area
    // goes to the second place.
    EXPECT_EQ(m.cascade(), 1);

    // Past the screen's edge: moved fully onto it.
    PinPanel* q = m.pin(picture(600, 300), 2, Rect(1300, 800, 300, 150));
    // Unmoved, the frame would start at (1289, 800). Its right edge is brought to 1440 and its top
    // to 875: 1440 - 311 = 1129 and 875 - 161 = 714.
    EXPECT_EQ(q->frame(), Rect(1129, 714, 311, 161));
    EXPECT_EQ(q->pinContent()->geometry().size(), QSize(300, 150));
    // The pins are listed oldest first, the order in which the limit pushes them out.
    EXPECT_EQ(m.pins(), (std::vector<PinPanel*>{p, q}));
}

// ---------------------------------------------------------------- the limit

TEST_F(PinTest, AnEleventhPinPushesOutTheFirstWithoutItsCloseCallback) {
    PinManager& m = pins();
    std::vector<QPointer<PinPanel>> made;
    int closes = 0;
    for (int i = 0; i < 10; ++i) {
        PinPanel* p = m.pin(QStringLiteral("pin %1").arg(i));
        // The callback already set on the panel is kept and called from the new one, so counting
        // the closes does not cut the manager's own handling out.
        auto original = p->onClose;
        p->onClose = [&closes, original] {
            ++closes;
            original();
        };
        made.emplace_back(p);
    }
    ASSERT_EQ(m.pins().size(), 10u);
    PinPanel* eleventh = m.pin(QStringLiteral("eleventh"));
    EXPECT_EQ(m.pins().size(), 10u);
    // The oldest pin leaves the list within the call that adds the eleventh, so the list is never
    // seen with more than ten.
    EXPECT_EQ(m.pins().front(), made[1].data());
    EXPECT_EQ(m.pins().back(), eleventh);
    // The pushed-out pin goes without onClose being run, unlike one that is closed.
    EXPECT_EQ(closes, 0);
    // Leaving the list is not enough: the panel itself must be destroyed, or its window would stay
    // on the screen with nothing keeping track of it.
    EXPECT_TRUE(goneSoon(made[0])) << "the pushed-out pin stays alive";
    for (int i = 1; i < 10; ++i)
        EXPECT_FALSE(made[i].isNull());
}

TEST_F(PinTest, ClosingAllRunsEveryCloseCallback) {
    PinManager& m = pins();
    // QPointers, because the panels are destroyed during the test and plain pointers could not
    // show it.
    QPointer<PinPanel> a = m.pin(QStringLiteral("a"));
    QPointer<PinPanel> b = m.pin(picture(100, 100), 1);
    ASSERT_TRUE(a->isVisible());
    m.closeAll();
    // The list is empty as soon as closeAll returns, while the panels themselves are deleted
    // later.
    EXPECT_TRUE(m.pins().empty());
    EXPECT_TRUE(goneSoon(a));
    EXPECT_TRUE(goneSoon(b));
}

// ---------------------------------------------------------------- arrival

TEST_F(PinTest, ANewPinFadesInUnlessMotionIsReduced) {
    PinPanel* p = pins(false).pin(QStringLiteral("fades"));
    EXPECT_TRUE(p->isVisible());
    // No event loop has run since the pin was made, so the fade cannot have finished yet, however
    // short it is.
    EXPECT_LT(p->alphaValue(), 1);
    EXPECT_TRUE(waitFor([&] { return p->alphaValue() == 1; }, 10000));

    // This call replaces the manager, so p is not touched from here on. With reduced motion the
    // pin has its full opacity when pin() returns, without a turn of the event loop.
    PinPanel* q = pins(true).pin(QStringLiteral("at once"));
    EXPECT_TRUE(q->isVisible());
    EXPECT_EQ(q->alphaValue(), 1);
}

// ---------------------------------------------------------------- zoom

TEST_F(PinTest, ZoomKeysStepByAQuarterWithinTheLimitsAroundTheCentre) {
    PinPanel* p = pins(true).pin(picture(800, 200), 2);  // 400 x 100 points
    ASSERT_EQ(p->naturalSize(), Size(400, 100));
    // The centre of the content, not of the panel. The strip of 11 lies on the left and on top,
    // and y grows upwards, so it is added to x and only taken off the height for y.
    auto centre = [p] {
        const Rect f = p->frame();
        return Point(f.minX() + 11 + (f.width() - 11) / 2, f.minY() + (f.height() - 11) / 2);
    };
    // Each step keeps the centre to the nearest point.
    Point before = centre();
    // Each step multiplies the zoom by 1.25: 1.25, then 1.5625, then 1.953125.
    for (double want : {1.25, 1.5625, 1.953125}) {
        key(p, Qt::Key_Equal, Qt::ControlModifier, QStringLiteral("="));
        EXPECT_DOUBLE_EQ(p->zoom(), want);
        // The content is rounded to whole points first and the strip added after: at 1.5625 the
        // content is 625 x 156, so the frame is 636 x 167.
        EXPECT_EQ(p->frame().size, Size(std::round(400 * want) + 11, std::round(100 * want) + 11));
        EXPECT_LE(std::abs(centre().x - before.x), 0.5);
        EXPECT_LE(std::abs(centre().y - before.y), 0.5);
        // Each step is compared with the one before it, because rounding can move the centre by up
        // to half a point every time and the shifts may add up.
        before = centre();
    }
    key(p, Qt::Key_0);
    EXPECT_EQ(p->zoom(), 1);
    EXPECT_EQ(p->frame().size, Size(411, 111));

    // Dividing by 1.25 would lead from 0.4096 to 0.32768, but the short side of 100 points must
    // keep 40, so the zoom stops at 0.4 and stays there on a further press.
    for (double want : {0.8, 0.64, 0.512, 0.4096, 0.4, 0.4}) {
        before = centre();
        key(p, Qt::Key_Minus, Qt::ControlModifier, QStringLiteral("-"));
        EXPECT_DOUBLE_EQ(p->zoom(), want);
        EXPECT_LE(std::abs(centre().x - before.x), 0.5);
        EXPECT_LE(std::abs(centre().y - before.y), 0.5);
    }
    // 400 x 100 at 0.4 is 160 x 40, plus the strip.
    EXPECT_EQ(p->frame().size, Size(171, 51));

    // Ctrl+Shift+= is Ctrl++; zoom never passes 3.
    for (int i = 0; i < 12; ++i)
        key(p, Qt::Key_Plus, Qt::ControlModifier | Qt::ShiftModifier, QStringLiteral("+"));
    // From 0.4, nine steps reach about 2.98 and the tenth is cut to 3, so twelve presses are
    // enough to run against the limit.
    EXPECT_EQ(p->zoom(), 3);
    EXPECT_EQ(p->frame().size, Size(1211, 311));
}

TEST_F(PinTest, OnlyCtrlAloneOrWithShiftMakesTheKeys) {
    PinPanel* p = pins(true).pin(picture(800, 200), 2);
    struct Case {
        const char* what;
        int key;
        Qt::KeyboardModifiers mods;
    };
    const Case ignored[] = {
        {"plain =", Qt::Key_Equal, Qt::NoModifier},
        {"Ctrl+Alt+=", Qt::Key_Equal, Qt::ControlModifier | Qt::AltModifier},
        {"Ctrl and the keypad's =", Qt::Key_Equal, Qt::ControlModifier | Qt::KeypadModifier},
        {"Super+=", Qt::Key_Equal, Qt::MetaModifier},
    };
    for (const Case& c : ignored) {
        // The event goes straight to performKeyEquivalent so that its answer can be checked; a
        // false return means the key was not taken as a shortcut.
        QKeyEvent e(QEvent::KeyPress, c.key, c.mods, QStringLiteral("="));
        EXPECT_FALSE(p->performKeyEquivalent(&e)) << c.what;
    }
    EXPECT_EQ(p->zoom(), 1);
    // Another key goes on unhandled.
    QKeyEvent other(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QCoreApplication::sendEvent(p, &other);
    // A new QKeyEvent starts out accepted, so this shows that the panel really passed the key on.
    EXPECT_FALSE(other.isAccepted());
    EXPECT_TRUE(p->isVisible());
}

// ---------------------------------------------------------------- opacity

TEST_F(PinTest, TheWheelStepsTheOpacityWithinItsLimitsAndShowsIt) {
    PinPanel* p = pins(true).pin(picture(400, 200), 1);
    PinContentView* c = p->pinContent();
    // A notch is 0.05, and 17 of them make 0.85, which brings the opacity from 1 exactly to its
    // lowest value of 0.15.
    for (int i = 1; i <= 17; ++i) {
        wheel(c, {}, {0, -120});
        EXPECT_NEAR(p->alphaValue(), std::max(1 - 0.05 * i, 0.15), 1e-9) << i;
    }
    EXPECT_NEAR(p->alphaValue(), 0.15, 1e-9);
    ASSERT_TRUE(c->readout());
    EXPECT_EQ(c->readout()->text(), QStringLiteral("15%"));
    EXPECT_EQ(c->readout()->objectName(), QStringLiteral("pin-opacity-readout"));
    EXPECT_EQ(c->readout()->height(), 26);
    EXPECT_GE(c->readout()->width(), 56);
    // Centred in the content.
    EXPECT_NEAR(c->readout()->geometry().center().x(), c->rect().center().x(), 1);
    EXPECT_NEAR(c->readout()->geometry().center().y(), c->rect().center().y(), 1);

    // Seventeen notches would lead back to about 1; the others push against the upper limit, which
    // is why the exact comparison below holds.
    for (int i = 0; i < 25; ++i)
        wheel(c, {}, {0, 120});
    EXPECT_EQ(p->alphaValue(), 1);
    EXPECT_EQ(c->readout()->text(), QStringLiteral("100%"));

    // A trackpad's point deltas: 10 points give 0.10.
    c->setOpacity(0.5);
    // Both deltas are given, as a trackpad does, and the points win: 10 points at 0.01 each.
    // Counted by the angle, 80 of 120 would add only about 0.03.
    wheel(c, {0, 10}, {0, 80});
    EXPECT_NEAR(p->alphaValue(), 0.6, 1e-9);
    // A sideways scroll counts when there is no vertical one.
    wheel(c, {-20, 0}, {-160, 0});
    // Twenty points sideways take off 0.20, with the same sign rule as a vertical scroll.
    EXPECT_NEAR(p->alphaValue(), 0.4, 1e-9);

    // The readout goes by itself (0.9 s and a 0.2 s fade, shortened here).
    EXPECT_TRUE(waitFor([&] { return c->readout() == nullptr; }, 10000));
    // The label must be gone from the content as well, not just forgotten by readout(), or old
    // readouts would pile up.
    EXPECT_TRUE(c->findChildren<PinReadout*>().isEmpty());
}

TEST_F(PinTest, ScrollingOverATextPinChangesItsOpacityAndNeverItsText) {
    PinManager& m = pins(true);
    QString lines;
    // The text has to be longer than the pin can show. With nothing to scroll, the scroll bar
    // would stay at 0 by itself and the checks on it would prove nothing.
    for (int i = 0; i < 60; ++i)
        lines += QStringLiteral("line %1\n").arg(i);
    PinPanel* p = m.pin(lines);
    PinTextView* text = p->pinContent()->textView();
    ASSERT_TRUE(text);
    // Sent to the text view's viewport, the widget under the pointer over a text pin, so the wheel
    // has to find its way from there to the opacity.
    wheel(text->viewport(), {}, {0, -120});
    wheel(text->viewport(), {}, {0, -120});
    EXPECT_NEAR(p->alphaValue(), 0.9, 1e-9);
    EXPECT_EQ(text->verticalScrollBar()->value(), 0);
    text->verticalScrollBar()->setValue(40);  // what a drag past the edge would do
    // Even a value set directly on the scroll bar is put back to 0, so no path is left by which
    // the text could move.
    EXPECT_EQ(text->verticalScrollBar()->value(), 0);
}

// ---------------------------------------------------------------- menus

TEST_F(PinTest, TheMenuFollowsThePinsState) {
    PinManager& m = pins(true);
    PinPanel* p = m.pin(picture(400, 200), 1);
    PinContentView* c = p->pinContent();

    // The caller owns the menu it gets. Every call builds a new one from the pin's present state,
    // so the test asks again after each change instead of reading an old menu.
    std::unique_ptr<QMenu> menu(c->menuForEvent());
    EXPECT_EQ(titles(menu.get()),
              (QStringList{QStringLiteral("Copy Image"), QStringLiteral("-"), QStringLiteral("Opacity"),
                           QStringLiteral("-"), QStringLiteral("Close")}));
    QMenu* opacity = item(menu.get(), QStringLiteral("Opacity"))->menu();
    ASSERT_TRUE(opacity);
    EXPECT_EQ(opacity->title(), QStringLiteral("Opacity"));
    EXPECT_EQ(titles(opacity), (QStringList{QStringLiteral("100%"), QStringLiteral("75%"), QStringLiteral("50%"),
                                            QStringLiteral("25%")}));
    EXPECT_TRUE(item(opacity, QStringLiteral("100%"))->isChecked());
    EXPECT_EQ(item(menu.get(), QStringLiteral("Copy Image"))->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_C));
    EXPECT_EQ(item(menu.get(), QStringLiteral("Close"))->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_W));

    // At 75 % that item is ticked; at 15 % none is.
    item(opacity, QStringLiteral("75%"))->trigger();
    EXPECT_NEAR(p->alphaValue(), 0.75, 1e-9);
    menu.reset(c->menuForEvent());
    // The earlier submenu belonged to the menu just replaced, so it has to be looked up again.
    opacity = item(menu.get(), QStringLiteral("Opacity"))->menu();
    EXPECT_TRUE(item(opacity, QStringLiteral("75%"))->isChecked());
    EXPECT_FALSE(item(opacity, QStringLiteral("100%"))->isChecked());
    // 0.15 can be reached with the wheel but is not among the four entries, and no nearest one is
    // ticked in its place.
    c->setOpacity(0.15);
    menu.reset(c->menuForEvent());
    opacity = item(menu.get(), QStringLiteral("Opacity"))->menu();
    for (QAction* a : opacity->actions())
        EXPECT_FALSE(a->isChecked()) << a->text().toStdString();

    // Zoomed: Actual Size appears and brings zoom 1 back.
    key(p, Qt::Key_Equal, Qt::ControlModifier, QStringLiteral("="));
    menu.reset(c->menuForEvent());
    EXPECT_EQ(titles(menu.get()),
              (QStringList{QStringLiteral("Copy Image"), QStringLiteral("-"), QStringLiteral("Opacity"),
                           QStringLiteral("Actual Size"), QStringLiteral("-"), QStringLiteral("Close")}));
    EXPECT_EQ(item(menu.get(), QStringLiteral("Actual Size"))->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_0));
    item(menu.get(), QStringLiteral("Actual Size"))->trigger();
    EXPECT_EQ(p->zoom(), 1);
    // 400 x 200 points at zoom 1, plus the strip of 11.
    EXPECT_EQ(p->frame().size, Size(411, 211));

    // A text pin copies text.
    PinPanel* t = m.pin(QStringLiteral("words"));
    menu.reset(t->pinContent()->menuForEvent());
    EXPECT_EQ(titles(menu.get()).first(), QStringLiteral("Copy Text"));

    // Close from the menu.
    QPointer<PinPanel> gone(p);
    menu.reset(c->menuForEvent());
    item(menu.get(), QStringLiteral("Close"))->trigger();
    // Closing one pin from its menu leaves the other in the list.
    EXPECT_EQ(m.pins(), (std::vector<PinPanel*>{t}));
    EXPECT_TRUE(goneSoon(gone));

    // A menu left over from a closed pin does nothing.
    menu.reset(t->pinContent()->menuForEvent());
    QPointer<PinPanel> textPin(t);
    t->requestClose();
    ASSERT_TRUE(goneSoon(textPin));
    // The actions run after the panel is destroyed, so they have to notice that it is gone. There
    // is nothing to compare here; the test passes by not crashing.
    item(menu.get(), QStringLiteral("Copy Text"))->trigger();
    item(item(menu.get(), QStringLiteral("Opacity"))->menu(), QStringLiteral("50%"))->trigger();
}

// ---------------------------------------------------------------- closing and copying

TEST_F(PinTest, EveryWayOfClosingClosesThePin) {
    PinManager& m = pins(true);
    // The labels do more than name a failure: one that ends in "text" gets a text pin below. A new
    // way that uses textView() needs such a label, since the others are run on a picture.
    const std::vector<std::pair<const char*, std::function<void(PinPanel*)>>> ways = {
        {"Escape", [](PinPanel* p) { key(p, Qt::Key_Escape, Qt::NoModifier); }},
        {"Ctrl+W", [](PinPanel* p) { key(p, Qt::Key_W); }},
        {"double click", [](PinPanel* p) { click(p->pinContent(), QEvent::MouseButtonDblClick, Qt::LeftButton); }},
        {"middle click", [](PinPanel* p) { click(p->pinContent(), QEvent::MouseButtonPress, Qt::MiddleButton); }},
        {"double click on text",
         [](PinPanel* p) { click(p->pinContent()->textView()->viewport(), QEvent::MouseButtonDblClick, Qt::LeftButton); }},
        {"middle click on text",
         [](PinPanel* p) { click(p->pinContent()->textView()->viewport(), QEvent::MouseButtonPress, Qt::MiddleButton); }},
        {"the close button",
         [](PinPanel* p) {
             // The button is brought up by showClose here because no pointer enters the pin in
             // this test. It is 22 x 22 at the panel's corner, so its centre lies on the content's
             // corner at (11, 11).
             auto* root = qobject_cast<PinRootView*>(p->contentView());
             root->showClose(true, false);
             ASSERT_TRUE(root->closeButton());
             EXPECT_EQ(root->closeButton()->objectName(), QStringLiteral("pin-close"));
             EXPECT_EQ(root->closeButton()->toolTip(), QStringLiteral("Close"));
             EXPECT_EQ(root->closeButton()->geometry(), QRect(0, 0, 22, 22));
             root->closeButton()->click();
         }},
    };
    for (const auto& [what, close] : ways) {
        const bool onText = QString::fromLatin1(what).endsWith(QLatin1String("text"));
        QPointer<PinPanel> p = onText ? m.pin(QStringLiteral("close me")) : m.pin(picture(200, 100), 1);
        close(p);
        // The pin leaves the list at once in each case; only the deletion of its panel may come
        // later.
        EXPECT_TRUE(m.pins().empty()) << what;
        EXPECT_TRUE(goneSoon(p)) << what;
    }
}

TEST_F(PinTest, CtrlCCopiesThePictureAsPngOrTheText) {
    PinManager& m = pins(true);
    PinPanel* t = m.pin(QStringLiteral("Meeting room 4B"));
    // Ctrl+C is the same key for both kinds of pin; what it puts on the clipboard follows the
    // pin's content.
    key(t, Qt::Key_C);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("Meeting room 4B"));

    PinPanel* p = m.pin(quarters(64, 32), 1);
    key(p, Qt::Key_C);
    const QMimeData* data = test::madeClipboard();
    ASSERT_TRUE(data);
    const QByteArray png = data->data(QStringLiteral("image/png"));
    // The first four bytes of a PNG file's signature, so the data is encoded as its type says and
    // not in some other format.
    ASSERT_TRUE(png.startsWith("\x89PNG"));
    const QImage back = QImage::fromData(png, "PNG");
    EXPECT_EQ(back.size(), QSize(64, 32));
    // One pixel in the top-left quarter and one in the bottom-right: together they would show a
    // picture that was flipped or cut. PNG loses nothing, so the colours can be compared exactly.
    EXPECT_EQ(QColor(back.pixel(2, 2)), QColor(220, 60, 50));
    EXPECT_EQ(QColor(back.pixel(62, 30)), QColor(240, 200, 40));
}

TEST_F(PinTest, APictureIsPinnedAtTheMainScreensScaleAtTheNextCascadePlace) {
    PinManager& m = pins(true);
    ASSERT_TRUE(m.pinAtMainScale(quarters(600, 300)));
    ASSERT_EQ(m.pins().size(), 1u);
    // The main screen's scale (2 here), at the next cascade place.
    EXPECT_EQ(m.pins().front()->naturalSize(), Size(300, 150));
    EXPECT_EQ(m.pins().front()->frame().origin, Point(996, 591));
}

// ---------------------------------------------------------------- the card's Pin

TEST_F(PinTest, TheCardsPinButtonHandsItsShotOnAndCloses) {
    tw::test::FakeInput fake;
    // The store and the fake input are declared before the stack, so they are destroyed after it;
    // the stack works with a plain pointer to the store.
    auto store = Defaults::inMemory();
    CardEnv env;
    env.defaults = store.get();
    env.timeScale = 0.01;
    env.input = fake.input();
    ThumbnailStack stack(env);
    PinManager& m = pins(true);
    std::optional<CapturedShot> handed;
    // Stands in for the application's wiring: the card's shot carries its own scale and area, and
    // these are all the pin needs to lie where the shot was taken.
    stack.setOnPin([&](const CapturedShot& shot) {
        handed = shot;
        m.pin(shot.image, shot.target.scale, shot.target.globalRect);
    });
    CapturedShot shot = tw::test::shotOf(600, 300, kDesk);
    // The scale and the area are set to agree: 600 x 300 pixels at scale 2 are the 300 x 150
    // points of the area.
    shot.target.scale = 2;
    shot.target.globalRect = Rect(200, 300, 300, 150);
    stack.show(shot, false);
    ASSERT_EQ(stack.cards().size(), 1u);
    ThumbnailController* card = stack.cards().front();
    ThumbnailActionButton* pin = card->actionButtons().at(1);
    // The button is found by its position, so its title is checked before it is clicked; a changed
    // order stops the test here.
    ASSERT_EQ(pin->title(), QStringLiteral("Pin"));
    pin->click();
    ASSERT_TRUE(handed);
    EXPECT_EQ(handed->id, shot.id);
    // The controller can still be asked after the click, but its panel is gone: handing the shot
    // on closes the card.
    EXPECT_FALSE(card->panel());
    ASSERT_EQ(m.pins().size(), 1u);
    // The area moved 11 points to the left and enlarged by the strip: 200 - 11 = 189, 300 + 11 =
    // 311 and 150 + 11 = 161.
    EXPECT_EQ(m.pins().front()->frame(), Rect(189, 300, 311, 161));
}

// ---------------------------------------------------------------- drawn

TEST_F(PinTest, PinsInBothLooks) {
    const QString out = qEnvironmentVariable("TW_BINARY_DIR", QDir::tempPath()) + QStringLiteral("/pin-look");
    QDir().mkpath(out);
    PinManager& m = pins(true);
    for (Look look : {Look::Light, Look::Dark}) {
        // Set before the pins are made, so that they are created and drawn in this look.
        Appearance::setOverride(look);
        PinPanel* picturePin = m.pin(quarters(640, 400), 2);
        PinPanel* textPin = m.pin(QStringLiteral("Call Dana back about the venue before Friday noon.\n"
                                                 "Room 4B, second floor."));
        auto* root = qobject_cast<PinRootView*>(picturePin->contentView());
        root->showClose(true, false);
        const QColor desk = look == Look::Dark ? QColor(30, 30, 34) : QColor(222, 226, 232);
        // Draws the panel at (20, 20) on a desk colour, with a margin of 20 on each side.
        // DrawChildren alone leaves out the widget's own background, so places where no child
        // paints keep the desk's colour and can be checked.
        auto draw = [&](PinPanel* p) {
            QImage img(p->size() + QSize(40, 40), QImage::Format_ARGB32_Premultiplied);
            img.fill(desk);
            p->contentView()->render(&img, QPoint(20, 20), QRegion(), QWidget::DrawChildren);
            return img;
        };
        const QImage pic = draw(picturePin);
        const QImage text = draw(textPin);
        // The normal picture of the text pin is already taken, so the same text can be compared
        // with itself at half opacity.
        textPin->pinContent()->setOpacity(0.5);
        const QImage faded = draw(textPin);
        const QString name = Appearance::name(look);
        EXPECT_TRUE(pic.save(out + QStringLiteral("/picture-") + name + QStringLiteral(".png")));
        EXPECT_TRUE(text.save(out + QStringLiteral("/text-") + name + QStringLiteral(".png")));
        EXPECT_TRUE(faded.save(out + QStringLiteral("/text-faded-") + name + QStringLiteral(".png")));

        // The picture fills the content (320 x 200 points at (11, 11)), each
        // quarter in its colour; the strip outside the content and the
        // close button shows the desk.
        const QPoint o(20 + 11, 20 + 11);
        // The content is 320 x 200, so its quarters are 160 x 100: (80, 50) is the middle of the
        // top-left one and (240, 150) of the bottom-right one.
        EXPECT_EQ(QColor(pic.pixel(o + QPoint(80, 50))), QColor(220, 60, 50));
        EXPECT_EQ(QColor(pic.pixel(o + QPoint(240, 150))), QColor(240, 200, 40));
        // Three points into the left strip and 100 down, well below the 22 points of the close
        // button; the next line does the same for the strip on top.
        EXPECT_EQ(QColor(pic.pixel(20 + 3, 20 + 100)), desk);
        EXPECT_EQ(QColor(pic.pixel(20 + 200, 20 + 3)), desk);
        // The close button: dark disc whatever the look.
        EXPECT_LT(QColor(pic.pixel(20 + 4, 20 + 11)).lightness(), 80);

        // The text pin's ground and its label-coloured text.
        int inked = 0;
        // A band of 100 x 16 points near the start of the first line. Text is light in the dark
        // look and dark in the light one, so the pixels counted as ink are above 160 or below 100
        // in lightness.
        const QRect textArea(o + QPoint(12, 10), QSize(100, 16));
        for (int y = textArea.top(); y <= textArea.bottom(); ++y)
            for (int x = textArea.left(); x <= textArea.right(); ++x)
                inked += look == Look::Dark ? QColor(text.pixel(x, y)).lightness() > 160
                                            : QColor(text.pixel(x, y)).lightness() < 100;
        // A low bar out of 1600 pixels: it asks only that text was drawn, not how the font shapes
        // it.
        EXPECT_GT(inked, 30);
        // Faded without a compositor: the ground lies over the text.
        int inkedFaded = 0;
        for (int y = textArea.top(); y <= textArea.bottom(); ++y)
            for (int x = textArea.left(); x <= textArea.right(); ++x)
                inkedFaded += look == Look::Dark ? QColor(faded.pixel(x, y)).lightness() > 160
                                                 : QColor(faded.pixel(x, y)).lightness() < 100;
        // The same band and the same limits as before, so a fall to under half can only come from
        // the fading.
        EXPECT_LT(inkedFaded, inked / 2);
        // The next look starts with an empty list and pins of its own.
        m.closeAll();
    }
    // The override applies to the whole process, so it is taken back for the tests that follow.
    // The checks above are EXPECTs, which do not leave the body; an ASSERT that failed in the loop
    // would return before this line.
    Appearance::setOverride(std::nullopt);
}
