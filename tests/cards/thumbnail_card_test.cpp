// The after-grab card on the offscreen platform: its geometry and placement,
// its arrival, fading, hovering and swiping with short durations, and the
// stack's rules around it (results by the shot's id, the last closed shot,
// Escape, hiding for a grab).
#include "card_fixture.h"
#include "cards/banner.h"
#include "cards/card_fade.h"
#include "cards/global_space.h"
#include "cards/thumbnail_stack.h"
#include "cards_test_util.h"
#include "core/app_settings.h"
#include "support/test_env.h"
#include "system/defaults.h"
#include "thumbnail_test_util.h"

#include <QAbstractAnimation>
#include <QCoreApplication>
#include <QGuiApplication>
#include <gtest/gtest.h>

#include <algorithm>

using namespace tw;
using tw::test::FakeInput;
using tw::test::shotOf;
using tw::test::spin;
using tw::test::waitFor;

namespace {

const Rect kVisible(0, 0, 800, 560);

using CardTest = tw::test::CardFixture;

} // namespace

// ---------------------------------------------------------------- geometry

TEST(CardGeometry, PreviewBandFollowsThePictureWithinItsLimits) {
    struct Case {
        int w, h;
        double band;
    };
    const Case cases[] = {{1000, 500, 120}, {100, 1000, 132}, {1000, 100, 48}, {0, 300, 132}, {240, 133, 132},
                          {960, 600, 132}, {1000, 202, 48}, {1000, 203, 49}, {480, 97, 49}};
    for (const Case& c : cases)
        EXPECT_EQ(ThumbnailController::previewBand(c.w, c.h), c.band) << c.w << "x" << c.h;
    // The card is always header + band + 60 high and 260 wide.
    const QString title = QStringLiteral("Area copied to the clipboard");
    for (const Case& c : cases) {
        const Size s = ThumbnailController::cardSize(title, c.w, c.h);
        EXPECT_EQ(s.width, 260);
        EXPECT_EQ(s.height, ThumbnailController::headerHeight(title) + c.band + 60);
    }
}

TEST(CardGeometry, SixCornersOnTwoMonitors) {
    tw::test::pinFont();
    // The main monitor as in the worked example, and a second one to its
    // right, lower, with a dock strip, whose frame is not a whole number wide.
    const Rect main(0, 0, 1440, 900), second(1440, -200, 1921, 1055);
    const Size size(260, 180);
    struct Case {
        ThumbnailPlacement where;
        Rect visible;
        double x, y;
    };
    using P = ThumbnailPlacement;
    const Case cases[] = {
        {P::TopCenter, main, 590, 704},      {P::TopLeft, main, 16, 704},
        {P::TopRight, main, 1164, 704},      {P::BottomLeft, main, 16, 16},
        {P::BottomCenter, main, 590, 16},    {P::BottomRight, main, 1164, 16},
        // midX 2400.5 - 130 = 2270.5 rounds away from zero.
        {P::TopCenter, second, 2271, 659},   {P::TopLeft, second, 1456, 659},
        {P::TopRight, second, 3085, 659},    {P::BottomLeft, second, 1456, -184},
        {P::BottomCenter, second, 2271, -184}, {P::BottomRight, second, 3085, -184},
    };
    for (const Case& c : cases) {
        const Rect f = ThumbnailController::cornerFrame(size, c.visible, c.where);
        EXPECT_EQ(f, Rect(c.x, c.y, 260, 180)) << rawValue(c.where).toStdString() << " on x=" << c.visible.minX();
    }
}

TEST(CardGeometry, HeaderGrowsForATwoLineTitle) {
    tw::test::pinFont();
    const QString one = QStringLiteral("GIF copied and saved");
    const QString two = QStringLiteral("Pinned image copied to the clipboard and a good deal more besides");
    EXPECT_EQ(ThumbnailController::headerTitleLines(one), 1);
    EXPECT_EQ(ThumbnailController::headerTitleLines(two), 2);
    const double name = ThumbnailController::nameLine(), title = ThumbnailController::titleLine();
    EXPECT_EQ(ThumbnailController::headerHeight(one), std::max(std::ceil(name + title), 28.0) + 20);
    EXPECT_EQ(ThumbnailController::headerHeight(two), std::max(std::ceil(name + 2 * title), 28.0) + 20);
    // The preview sits centred in its area and is never enlarged.
    const Size card = ThumbnailController::cardSize(one, 100, 50);
    const Rect p = ThumbnailController::previewFrame(card, ThumbnailController::headerHeight(one), 100, 50);
    EXPECT_EQ(p.size, Size(100, 50));
    EXPECT_EQ(p.midX(), 130);
}

// ---------------------------------------------------------------- arriving

TEST_F(CardTest, ACardSlidesInAtItsCornerAndAnnouncesTheGrab) {
    struct Case {
        ThumbnailPlacement where;
        double slide;  // y-up: where it starts relative to its resting frame
    };
    for (const Case& c : {Case{ThumbnailPlacement::BottomRight, -14}, Case{ThumbnailPlacement::TopCenter, 14}}) {
        set("thumbnailPlacement", PlistValue(rawValue(c.where)));
        ThumbnailStack& s = stack(1.0);  // the real 0.18 s arrival
        s.show(shotOf(1512, 982, kVisible), false);
        ThumbnailController* k = card();
        ASSERT_TRUE(k && k->panel());
        const Rect resting = *k->restingFrame();
        EXPECT_EQ(resting, ThumbnailController::cornerFrame(resting.size, kVisible, c.where));
        // It starts 14 points towards the screen's edge, transparent.
        EXPECT_EQ(k->panel()->geometry(), GlobalSpace::toQt(resting.offsetBy(0, c.slide)));
        EXPECT_LT(k->panel()->windowOpacity(), 0.5);
        ASSERT_TRUE(waitFor([&] { return settled(); }, 10000));
        EXPECT_EQ(k->panel()->geometry(), GlobalSpace::toQt(resting));
        EXPECT_DOUBLE_EQ(k->panel()->windowOpacity(), 1.0);
    }
    EXPECT_EQ(announced_.last(), QStringLiteral("Tarnwick. Area copied to the clipboard. 1512 by 982."));
    EXPECT_EQ(card()->headerTitleField()->text(), QStringLiteral("Area copied to the clipboard"));
    EXPECT_EQ(card()->sizeLabel()->text(), QStringLiteral("1512 \u00D7 982"));
}

TEST_F(CardTest, APendingSaveShowsShowAndTheSavedWords) {
    ThumbnailStack& s = stack();
    s.setOnPin([](const CapturedShot&) {});
    s.setOnEdit([](const CapturedShot&, const CardMarks&) {});
    CapturedShot shot = shotOf(640, 400, kVisible, Qt::red, CaptureMethod::Screen);
    shot.savePending = true;
    s.show(shot, false);
    ASSERT_TRUE(card());
    EXPECT_EQ(card()->headerTitleField()->text(), QStringLiteral("Screen copied and saved"));
    const auto buttons = card()->actionButtons();
    ASSERT_EQ(buttons.size(), 4u);
    for (int i = 0; i < 4; ++i)  // a quarter of the row each
        EXPECT_EQ(frameInViewSpace(buttons[i]), QRectF(10 + i * 60, 6, 60, 46)) << i;
    EXPECT_EQ(buttons[0]->title(), QStringLiteral("Show"));
    EXPECT_EQ(buttons[0]->symbol(), QStringLiteral("folder"));
    EXPECT_EQ(buttons[1]->title(), QStringLiteral("Pin"));
    EXPECT_EQ(buttons[2]->title(), QStringLiteral("Copy Text"));
    EXPECT_EQ(buttons[3]->title(), QStringLiteral("Edit"));
    EXPECT_EQ(card()->copyTextButton(), buttons[2]);
    // Without a settings window the gear stays hidden.
    EXPECT_TRUE(card()->settingsButton()->isHidden());
}

TEST_F(CardTest, TheCardNeverTakesTheKeyboard) {
    ThumbnailStack& s = stack();
    s.show(shotOf(300, 200, kVisible), false);
    ASSERT_TRUE(card());
    ThumbnailPanel* p = card()->panel();
    EXPECT_TRUE(p->windowFlags() & Qt::WindowDoesNotAcceptFocus);
    EXPECT_TRUE(p->testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_EQ(p->focusPolicy(), Qt::NoFocus);
    for (ThumbnailActionButton* b : card()->actionButtons())
        EXPECT_EQ(b->focusPolicy(), Qt::NoFocus);
}

// ---------------------------------------------------------------- fading and hovering

TEST_F(CardTest, ACardFadesAfterItsSecondsAndZeroKeepsIt) {
    set("thumbnailSeconds", PlistValue(int64_t(3)));
    ThumbnailStack& s = stack(0.02);  // 3 s -> 60 ms, the fade 6 ms
    CapturedShot shot = shotOf(300, 200, kVisible);
    s.show(shot, false);
    ASSERT_TRUE(card());
    EXPECT_TRUE(card()->hasFadeTimer());
    spin(25);
    EXPECT_TRUE(card());  // not yet
    ASSERT_TRUE(waitFor([&] { return s.cards().empty(); }, 10000));
    ASSERT_TRUE(s.lastClosed());
    EXPECT_EQ(s.lastClosed()->id, shot.id);
    EXPECT_FALSE(fake_.escapeHeld());

    set("thumbnailSeconds", PlistValue(int64_t(0)));
    s.show(shotOf(300, 200, kVisible), false);
    EXPECT_FALSE(card()->hasFadeTimer());
    spin(200);
    EXPECT_TRUE(card() && card()->panel());
}

TEST_F(CardTest, HoverStopsTheFadeAndShowsTheCloseMark) {
    set("thumbnailSeconds", PlistValue(int64_t(3)));
    ThumbnailStack& s = stack(0.1);  // 3 s -> 300 ms, the fade 30 ms
    s.show(shotOf(300, 200, kVisible), false);
    ASSERT_TRUE(waitFor([&] { return settled(); }, 10000));
    ThumbnailController* k = card();
    EXPECT_DOUBLE_EQ(k->closeButton()->alpha(), 0);
    EXPECT_DOUBLE_EQ(k->sizeLabel()->alpha(), 1);

    k->hoverChanged(true);
    EXPECT_FALSE(k->hasFadeTimer());
    ASSERT_TRUE(waitFor([&] { return k->closeButton()->alpha() == 1 && k->sizeLabel()->alpha() == 0; }, 10000));
    EXPECT_EQ(k->settingsButton()->alpha(), 1);
    spin(400);
    ASSERT_EQ(card(), k);  // hovering keeps it past its seconds

    // A hover during the fade brings it back at once and keeps it.
    k->hoverChanged(false);
    EXPECT_TRUE(k->hasFadeTimer());
    k->fadeOut();
    spin(10);
    k->hoverChanged(true);
    EXPECT_DOUBLE_EQ(k->panel()->windowOpacity(), 1.0);
    spin(100);
    ASSERT_EQ(card(), k);
    EXPECT_DOUBLE_EQ(k->panel()->windowOpacity(), 1.0);

    // Leaving lets it fade after its seconds again.
    k->hoverChanged(false);
    ASSERT_TRUE(waitFor([&] { return s.cards().empty(); }, 10000));
}

// ---------------------------------------------------------------- swiping

TEST_F(CardTest, SwipesCloseTowardsTheCornersSideOnly) {
    using P = ThumbnailPlacement;
    struct Case {
        P where;
        double distance;
        bool closes;
    };
    const Case cases[] = {
        {P::BottomRight, 60, true},   {P::BottomRight, -60, false}, {P::BottomRight, 50, false},
        {P::TopCenter, 60, true},     {P::TopCenter, -60, true},    {P::BottomLeft, -60, true},
        {P::BottomLeft, 60, false},   {P::TopRight, 56, true},
    };
    for (const Case& c : cases) {
        set("thumbnailPlacement", PlistValue(rawValue(c.where)));
        ThumbnailStack& s = stack(0.05);
        s.show(shotOf(400, 300, kVisible), false);
        ASSERT_TRUE(waitFor([&] { return settled(); }, 10000));
        ThumbnailController* k = card();
        const Rect home = *k->restingFrame();
        k->swiped(0, SwipePhase::Began);
        for (int i = 0; i < 4; ++i)
            k->swiped(c.distance / 4, SwipePhase::Changed);
        EXPECT_TRUE(k->isSwiping());
        EXPECT_FALSE(k->hasFadeTimer());
        // Away from every closing side the card follows a quarter of the way.
        const bool away = (c.where == P::BottomRight || c.where == P::TopRight) ? c.distance <= 0
                          : c.where == P::BottomLeft                            ? c.distance > 0
                                                                                : false;
        const double shown = away ? c.distance * 0.25 : c.distance;
        EXPECT_EQ(k->panel()->geometry(), GlobalSpace::toQt(home.offsetBy(std::round(shown), 0)))
            << rawValue(c.where).toStdString() << " " << c.distance;
        EXPECT_NEAR(k->panel()->windowOpacity(), std::max(1 - std::abs(shown) / (1.4 * 260), 0.35), 0.01);
        k->swiped(0, SwipePhase::Ended);
        EXPECT_FALSE(k->isSwiping());
        if (c.closes) {
            EXPECT_TRUE(waitFor([&] { return s.cards().empty(); }, 10000))
                << rawValue(c.where).toStdString() << " " << c.distance;
        } else {
            ASSERT_TRUE(waitFor([&] { return settled(); }, 10000));
            EXPECT_EQ(card(), k);
            EXPECT_EQ(k->panel()->geometry(), GlobalSpace::toQt(home));
            EXPECT_DOUBLE_EQ(k->panel()->windowOpacity(), 1.0);
            EXPECT_TRUE(k->hasFadeTimer());
        }
    }
}

TEST_F(CardTest, SwipingCanBeTurnedOffAndAPlacedSwipeSpringsToItsNewPlace) {
    ThumbnailStack& s = stack(0.05);
    s.show(shotOf(400, 300, kVisible), false);
    ASSERT_TRUE(waitFor([&] { return settled(); }, 10000));
    ThumbnailController* k = card();
    const Rect home = *k->restingFrame();

    set("thumbnailSwipeToClose", PlistValue(false));
    k->swiped(0, SwipePhase::Began);
    k->swiped(80, SwipePhase::Changed);
    EXPECT_FALSE(k->isSwiping());
    EXPECT_EQ(k->panel()->geometry(), GlobalSpace::toQt(home));

    set("thumbnailSwipeToClose", PlistValue(true));
    k->swiped(0, SwipePhase::Began);
    k->swiped(-30, SwipePhase::Changed);
    const Rect moved = home.offsetBy(0, 200);
    k->place(moved, true);  // a layout while the fingers are down
    EXPECT_NE(k->panel()->geometry(), GlobalSpace::toQt(moved));
    k->swiped(0, SwipePhase::Ended);
    ASSERT_TRUE(waitFor([&] { return settled(); }, 10000));
    EXPECT_EQ(k->panel()->geometry(), GlobalSpace::toQt(moved));
}

// ---------------------------------------------------------------- the stack

TEST_F(CardTest, ResultsFindTheirCardByTheShotsIdNotItsDate) {
    ThumbnailStack& s = stack();
    CapturedShot first = shotOf(300, 200, kVisible);
    CapturedShot second = shotOf(300, 200, kVisible);
    second.date = first.date;  // two grabs in one millisecond
    second.appName = QStringLiteral("Editor");
    s.show(first, false);
    s.show(second, false);
    ASSERT_EQ(s.cards().size(), 2u);
    ThumbnailController* firstCard = s.cards().front();

    s.attach(second.id, 42, QStringLiteral("/tmp/b.png"), QStringLiteral("Other"));
    EXPECT_FALSE(firstCard->shot()->historyID);  // the same date, another grab
    firstCard->closeAction();
    ASSERT_TRUE(s.lastClosed());
    EXPECT_EQ(s.lastClosed()->id, first.id);
    ASSERT_TRUE(card()->shot());
    EXPECT_EQ(card()->shot()->historyID, std::optional<int64_t>(42));
    EXPECT_EQ(card()->shot()->savedPath, std::optional<QString>(QStringLiteral("/tmp/b.png")));
    EXPECT_EQ(card()->shot()->appName, std::optional<QString>(QStringLiteral("Editor")));  // kept
    EXPECT_FALSE(s.lastClosed()->historyID);  // the first grab took nothing

    s.attach(first.id, 7, std::nullopt, QStringLiteral("Files"));
    EXPECT_EQ(s.lastClosed()->historyID, std::optional<int64_t>(7));
    EXPECT_EQ(s.lastClosed()->appName, std::optional<QString>(QStringLiteral("Files")));
    EXPECT_FALSE(s.lastClosed()->savedPath);
    EXPECT_EQ(card()->shot()->historyID, std::optional<int64_t>(42));

    // An id no card has changes nothing.
    s.attach(CapturedShot::nextID(), 99, std::nullopt, std::nullopt);
    EXPECT_EQ(card()->shot()->historyID, std::optional<int64_t>(42));
}

TEST_F(CardTest, TheLastGrabComesBackAsAReopenedCard) {
    ThumbnailStack& s = stack();
    EXPECT_FALSE(s.showLastClosed());
    CapturedShot shot = shotOf(1512, 982, kVisible, Qt::green, CaptureMethod::Window);
    shot.savePending = true;
    shot.png = PngData::encode(shot.image);
    s.show(shot, false);
    ThumbnailController* k = card();
    // A visible card only comes forward.
    EXPECT_TRUE(s.showLastClosed());
    EXPECT_EQ(card(), k);

    shot.png.bytes();  // made
    k->closeAction();
    ASSERT_TRUE(s.cards().empty());
    // Closed, the grab waits as its PNG: the picture itself is let go.
    ASSERT_TRUE(s.lastClosed());
    EXPECT_TRUE(s.lastClosed()->image.isNull());
    announced_.clear();
    // Its PNG is decoded off the GUI thread: the card comes a moment later.
    EXPECT_TRUE(s.showLastClosed());
    EXPECT_FALSE(card()) << "decoded on the GUI thread";
    EXPECT_TRUE(s.showLastClosed()) << "asked again while it is read";
    ASSERT_TRUE(waitFor([&] { return card() != nullptr; }));
    EXPECT_EQ(s.cards().size(), 1u) << "one card, however often it was asked";
    EXPECT_EQ(card()->shot()->id, shot.id);
    EXPECT_FALSE(card()->shot()->savePending);
    // The card shows the grab's own pixels again.
    ASSERT_EQ(card()->shot()->image.size(), QSize(1512, 982));
    const QImage preview = card()->previewImage()->grab().toImage();
    EXPECT_EQ(preview.pixelColor(preview.width() / 2, preview.height() / 2), QColor(Qt::green));
    EXPECT_EQ(card()->headerTitleField()->text(), QStringLiteral("Window from your last grab"));
    EXPECT_EQ(announced_.value(0), QStringLiteral("Tarnwick. Window copied to the clipboard. 1512 by 982."));
}

TEST_F(CardTest, EscapeClosesTheNewestCardAndPreparingForAGrabLetsItGo) {
    ThumbnailStack& s = stack();
    s.show(shotOf(300, 200, kVisible), false);
    EXPECT_TRUE(fake_.escapeHeld());
    EXPECT_EQ(s.escapeCard(), card());
    EXPECT_EQ(s.escapeHold().homePIDs(),
              (std::set<int32_t>{4242, int32_t(QCoreApplication::applicationPid())}));
    fake_.pressEscape();
    EXPECT_TRUE(s.cards().empty());
    EXPECT_FALSE(fake_.escapeHeld());

    int takeCardClosed = 0;
    s.setCloseTakeCard([&] { ++takeCardClosed; });
    s.show(shotOf(300, 200, kVisible), false);
    EXPECT_EQ(takeCardClosed, 1);
    s.prepareForGrab();
    EXPECT_EQ(takeCardClosed, 2);
    EXPECT_FALSE(fake_.escapeHeld());
    EXPECT_FALSE(s.escapeCard());
    ASSERT_EQ(s.cards().size(), 1u);  // the card stays; grabs leave it out
    fake_.pressEscape();
    EXPECT_EQ(s.cards().size(), 1u);
    EXPECT_EQ(s.cardWindowNumbers().size(), 1u);
}

TEST_F(CardTest, HiddenForAGrabAndBackAfter) {
    ThumbnailStack& s = stack();
    ThumbnailStack::Hidden none = s.hideForGrab();
    EXPECT_EQ(none.count, 0);
    none.restore();

    s.show(shotOf(300, 200, kVisible), false);
    ThumbnailController* k = card();
    ThumbnailStack::Hidden hidden = s.hideForGrab();
    EXPECT_EQ(hidden.count, 1);
    EXPECT_FALSE(k->panel()->isVisible());
    hidden.restore();
    EXPECT_TRUE(k->panel()->isVisible());

    // A card closed while hidden stays closed.
    hidden = s.hideForGrab();
    k->dismiss();
    hidden.restore();
    EXPECT_TRUE(s.cards().empty());
}

TEST_F(CardTest, APreviewCardKeepsNoLastShotAndHoldsNothing) {
    CardEnv env;
    env.defaults = store_.get();
    env.timeScale = 0.01;
    env.input = fake_.input();
    ThumbnailController preview(env);
    preview.setPreview(true);
    preview.show(shotOf(960, 600, kVisible), false);
    EXPECT_TRUE(preview.panel());
    EXPECT_FALSE(preview.hasFadeTimer());
    EXPECT_FALSE(fake_.escapeHeld());
    EXPECT_TRUE(announced_.isEmpty());
    preview.dismiss();
    EXPECT_FALSE(preview.lastClosed());

    // A card on its own holds Escape itself and closes with it.
    ThumbnailController alone(env);
    alone.show(shotOf(960, 600, kVisible), false);
    EXPECT_TRUE(fake_.escapeHeld());
    fake_.pressEscape();
    EXPECT_FALSE(alone.panel());
    EXPECT_TRUE(alone.lastClosed());
    EXPECT_FALSE(fake_.escapeHeld());
}

TEST_F(CardTest, TheSampleShotFillsItsTarget) {
    auto shot = ThumbnailController::sampleShot(QGuiApplication::primaryScreen());
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->image.size(), QSize(960, 600));
    EXPECT_TRUE(shot->png.bytes().startsWith("\x89PNG"));
    EXPECT_EQ(shot->method, CaptureMethod::Area);
    EXPECT_EQ(shot->target.pixelWidth, 960);
    EXPECT_FALSE(shot->target.visibleFrame.isEmpty());
    EXPECT_FALSE(shot->historyID || shot->savedPath || shot->savePending);
}

namespace {

// An object with the "alpha" a hover fade animates.
class AlphaView : public QObject {
    Q_OBJECT
    Q_PROPERTY(double alpha READ alpha WRITE setAlpha)
public:
    double alpha() const { return alpha_; }
    void setAlpha(double a) { alpha_ = a; }

private:
    double alpha_ = 1;
};

QStringList* gQtWarnings = nullptr;

void keepQtWarnings(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type == QtWarningMsg && gQtWarnings) *gQtWarnings << text;
}

} // namespace

// A card closed, or turned into the trim player, while the hover fade of its
// marks still runs: the fade ends with its views, and Qt has no animation
// without a target to warn about.
TEST(CardFadeAlphas, AFadeWhoseViewGoesEndsWithoutAWord) {
    QStringList warnings;
    gQtWarnings = &warnings;
    const QtMessageHandler old = qInstallMessageHandler(keepQtWarnings);
    QObject owner;
    auto* kept = new AlphaView;
    auto* gone = new AlphaView;
    kept->setParent(&owner);
    CardFade::setAlphas(&owner, {{kept, 0.0}, {gone, 0.0}}, true, 200);
    // Under way: the fade has moved its views.
    EXPECT_TRUE(waitFor([&] { return kept->alpha() < 1.0; }, 10000));
    delete gone;
    // The fade ends (at once, or at its own end when it ran on and started
    // the gone view's animation again).
    EXPECT_TRUE(waitFor([&] {
        const auto running = owner.findChildren<QAbstractAnimation*>();
        return std::all_of(running.begin(), running.end(),
                           [](const QAbstractAnimation* a) { return a->state() == QAbstractAnimation::Stopped; });
    }, 10000));
    qInstallMessageHandler(old);
    gQtWarnings = nullptr;
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join(QLatin1Char('\n')).toStdString();
    // The fade it was part of ends where it is; a later one sets the view.
    EXPECT_LT(kept->alpha(), 1.0);
    CardFade::setAlphas(&owner, {{kept, 0.0}}, false, 0);
    EXPECT_EQ(kept->alpha(), 0.0);
}

#include "thumbnail_card_test.moc"
