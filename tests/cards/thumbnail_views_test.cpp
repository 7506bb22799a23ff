// The card's views: two-finger swipes from wheel events (with and without
// gesture phases), the picture's click-or-drag rule, the close button's hit
// area, the action button's looks, and the whole card drawn in both looks
// (written as PNG files to look at).
#include "cards/thumbnail_controller.h"
#include "platform/symbols.h"
#include "cards/thumbnail_views.h"
#include "cards_test_util.h"
#include "platform/appearance.h"
#include "support/test_env.h"
#include "system/defaults.h"
#include "thumbnail_test_util.h"

#include <QApplication>
#include <QDir>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <gtest/gtest.h>

using namespace tw;
using tw::test::spin;
using tw::test::waitFor;

namespace {

struct Step {
    double dx;
    SwipePhase phase;
};

// A container that records what it reports.
struct SwipeProbe {
    ThumbnailContainerView view;
    std::vector<Step> steps;
    SwipeProbe() {
        view.resize(260, 200);
        view.onSwipe = [this](double dx, SwipePhase p) { steps.push_back({dx, p}); };
    }
    // Returns whether the event was taken (not passed on).
    bool wheel(QPoint pixel, QPoint angle, Qt::ScrollPhase phase, bool inverted = false) {
        QWheelEvent e(QPointF(50, 50), QPointF(50, 50), pixel, angle, Qt::NoButton, Qt::NoModifier, phase, inverted);
        e.setAccepted(false);
        QCoreApplication::sendEvent(&view, &e);
        return e.isAccepted();
    }
};

void mouse(QWidget* w, QEvent::Type type, QPointF at) {
    QMouseEvent e(type, at, at, w->mapToGlobal(at), Qt::LeftButton,
                  type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
}

void hover(QWidget* w, bool inside) {
    if (inside) {
        QEnterEvent e(QPointF(5, 5), QPointF(5, 5), w->mapToGlobal(QPointF(5, 5)));
        QCoreApplication::sendEvent(w, &e);
    } else {
        QEvent e(QEvent::Leave);
        QCoreApplication::sendEvent(w, &e);
    }
}

// The widget drawn alone onto a transparent picture.
QImage drawn(QWidget* w) {
    QImage img(w->size(), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    w->render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
    return img;
}

int opaquePixels(const QImage& img, const QRect& area) {
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (qAlpha(img.pixel(x, y)) > 40) ++n;
    return n;
}

} // namespace

// ---------------------------------------------------------------- swipes

// The card's ground (under its header, quick edit's "Drag to crop" too)
// lets nothing behind it through, so its words read over any content.
TEST(CardViews, TheGroundIsOpaqueInBothLooks) {
    for (Look look : {Look::Light, Look::Dark}) {
        Appearance::setOverride(look);
        ThumbnailContainerView view;
        view.resize(460, 300);
        QImage img(view.size(), QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        view.render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
        for (const QPoint& at : {QPoint(230, 20), QPoint(60, 30), QPoint(230, 150)})
            EXPECT_EQ(img.pixelColor(at).alpha(), 255) << at.x() << "," << at.y();
    }
    Appearance::setOverride(std::nullopt);
}

TEST(CardViews, PhasedSwipesReachTheCardWithFingerSignedDistances) {
    SwipeProbe p;
    EXPECT_TRUE(p.wheel(QPoint(-3, 0), QPoint(), Qt::ScrollBegin));
    EXPECT_TRUE(p.wheel(QPoint(-10, 2), QPoint(), Qt::ScrollUpdate));
    // Natural scrolling reports the other sign; the distance stays the fingers'.
    EXPECT_TRUE(p.wheel(QPoint(10, 2), QPoint(), Qt::ScrollUpdate, true));
    // Mostly vertical movement is swallowed: no swipe, no scroll beneath.
    EXPECT_TRUE(p.wheel(QPoint(2, 9), QPoint(), Qt::ScrollUpdate));
    // Began and ended pass whatever their direction.
    EXPECT_TRUE(p.wheel(QPoint(0, 8), QPoint(), Qt::ScrollEnd));
    // Momentum after the fingers lift and a notched mouse wheel never swipe.
    EXPECT_FALSE(p.wheel(QPoint(-30, 0), QPoint(), Qt::ScrollMomentum));
    EXPECT_FALSE(p.wheel(QPoint(), QPoint(-120, 0), Qt::NoScrollPhase));
    ASSERT_EQ(p.steps.size(), 4u);
    EXPECT_EQ(p.steps[0].phase, SwipePhase::Began);
    EXPECT_DOUBLE_EQ(p.steps[0].dx, 3);
    EXPECT_DOUBLE_EQ(p.steps[1].dx, 10);
    EXPECT_DOUBLE_EQ(p.steps[2].dx, 10);
    EXPECT_EQ(p.steps[3].phase, SwipePhase::Ended);
}

TEST(CardViews, ATouchpadWithoutPhasesBeginsAndEndsBySteps) {
    SwipeProbe p;
    // X11 touchpads scroll in fine steps (angle deltas that are no whole notch).
    EXPECT_TRUE(p.wheel(QPoint(), QPoint(-16, 0), Qt::NoScrollPhase));
    EXPECT_TRUE(p.wheel(QPoint(), QPoint(-40, 4), Qt::NoScrollPhase));
    ASSERT_TRUE(waitFor([&] { return p.steps.size() == 3; }, 10000));
    EXPECT_EQ(p.steps[0].phase, SwipePhase::Began);
    EXPECT_DOUBLE_EQ(p.steps[0].dx, 2);
    EXPECT_EQ(p.steps[1].phase, SwipePhase::Changed);
    EXPECT_DOUBLE_EQ(p.steps[1].dx, 5);
    EXPECT_EQ(p.steps[2].phase, SwipePhase::Ended);
    // The next movement is a new swipe.
    p.wheel(QPoint(), QPoint(8, 0), Qt::NoScrollPhase);
    EXPECT_EQ(p.steps.back().phase, SwipePhase::Began);
}

// ---------------------------------------------------------------- picture

TEST(CardViews, APressThatMovesMoreThanThreePointsIsOneDragNeverAClick) {
    struct Case {
        double move;
        int drags, clicks;
    };
    for (const Case& c : {Case{3.0, 0, 1}, Case{3.1, 1, 0}, Case{0, 0, 1}}) {
        ThumbnailImageView v;
        v.resize(200, 100);
        int drags = 0, clicks = 0;
        v.onDragStart = [&](ThumbnailImageView*, QMouseEvent*) { ++drags; };
        v.onClick = [&] { ++clicks; };
        mouse(&v, QEvent::MouseButtonPress, QPointF(50, 50));
        mouse(&v, QEvent::MouseMove, QPointF(50 + c.move, 50));
        if (c.drags)
            mouse(&v, QEvent::MouseMove, QPointF(80, 50));  // further on: still one drag
        mouse(&v, QEvent::MouseButtonRelease, QPointF(50, 50));  // back where it began
        EXPECT_EQ(drags, c.drags) << c.move;
        EXPECT_EQ(clicks, c.clicks) << c.move;
    }
}

// ---------------------------------------------------------------- close button

TEST(CardViews, AFadedCloseButtonLetsPressesThroughAndAVisibleOneReachesFurther) {
    QWidget parent;
    parent.resize(100, 100);
    ThumbnailCloseButton close(QStringLiteral("xmark.circle.fill"), &parent);
    close.setFrame(QRectF(60, 60, 18, 14));  // view space: y up
    // In Qt space the frame is (60, 26, 18, 14); 2 points outside it still hits.
    const QPointF outside(59, 24);
    close.setAlpha(1);
    EXPECT_TRUE(close.hits(outside));
    EXPECT_EQ(parent.childAt(outside.toPoint()), &close);
    EXPECT_FALSE(close.hits(QPointF(55, 24)));
    close.setAlpha(0);
    EXPECT_FALSE(close.hits(outside));
    EXPECT_TRUE(close.testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(close.frame(), QRectF(60, 60, 18, 14));
}

// ---------------------------------------------------------------- action button

TEST(CardViews, ActionButtonLooks) {
    Appearance::setOverride(Look::Light);
    const QColor label = Appearance::color(ColorRole::Label, Look::Light);

    ThumbnailActionButton b(QStringLiteral("Pin"), QStringLiteral("pin"));
    b.resize(60, 46);
    EXPECT_EQ(b.toolTip(), QStringLiteral("Pin"));
    EXPECT_EQ(b.pressShade(), 0);
    EXPECT_NEAR(b.symbolInk().alphaF(), 0.82, 0.005);
    EXPECT_NEAR(b.titleColor().alphaF(), 0.7, 0.005);
    hover(&b, true);
    EXPECT_TRUE(b.hovering());
    EXPECT_EQ(b.pressShade(), 0.09);
    EXPECT_NEAR(b.titleColor().alphaF(), 0.95, 0.005);

    // Disabled: no hover shade, tertiary ink for both.
    b.setEnabled(false);
    EXPECT_EQ(b.pressShade(), 0);
    EXPECT_NEAR(b.symbolInk().alphaF(), 0.26, 0.005);
    EXPECT_EQ(b.titleColor(), b.symbolInk());
    // Disabled but on keeps the label colour.
    b.setOn(true);
    EXPECT_EQ(b.symbolInk(), label);
    // A tint wins over everything.
    b.setTintOverride(QColor(Qt::green));
    EXPECT_EQ(b.symbolInk(), QColor(Qt::green));
    EXPECT_EQ(b.titleColor(), QColor(Qt::green));

    // Primary: white ink on the accent in the light look, darkened accent in the dark.
    ThumbnailActionButton done(QStringLiteral("Done"), QStringLiteral("checkmark.circle.fill"));
    done.setPrimary(true);
    EXPECT_EQ(done.symbolInk(), QColor(Qt::white));
    Appearance::setOverride(Look::Dark);
    const QColor accent = Appearance::color(ColorRole::ControlAccent, Look::Dark);
    EXPECT_NEAR(done.symbolInk().redF(), accent.redF() * 0.7, 0.01);
    EXPECT_NEAR(done.symbolInk().blueF(), accent.blueF() * 0.7, 0.01);
    Appearance::setOverride(std::nullopt);
}

TEST(CardViews, AnUnknownSymbolDrawsOnlyTheTitle) {
    tw::test::pinFont();
    ThumbnailActionButton known(QStringLiteral("Pin"), QStringLiteral("pin"));
    ThumbnailActionButton unknown(QStringLiteral("Pin"), QStringLiteral("no.such.symbol"));
    for (ThumbnailActionButton* b : {&known, &unknown})
        b->resize(60, 46);
    EXPECT_FALSE(Symbols::exists(QStringLiteral("no.such.symbol")));
    const QRect symbolArea(0, 6, 60, 22), titleArea(0, 28, 60, 14);
    EXPECT_GT(opaquePixels(drawn(&known), symbolArea), 10);
    EXPECT_EQ(opaquePixels(drawn(&unknown), symbolArea), 0);
    EXPECT_GT(opaquePixels(drawn(&unknown), titleArea), 10);
}

// ---------------------------------------------------------------- the card drawn

TEST(CardViews, TheCardInBothLooks) {
    tw::test::pinFont();
    const QString out = qEnvironmentVariable("TW_BINARY_DIR", QDir::tempPath()) + QStringLiteral("/card-look");
    QDir().mkpath(out);
    QImage picture(1512, 982, QImage::Format_RGB32);
    {
        QPainter p(&picture);
        p.fillRect(picture.rect(), QColor(58, 110, 165));
        p.fillRect(QRect(200, 150, 900, 600), QColor(245, 245, 240));
        p.fillRect(QRect(260, 220, 500, 40), QColor(30, 30, 30));
    }
    CardEnv env;
    auto store = Defaults::inMemory();
    env.defaults = store.get();
    tw::test::FakeInput fake;
    env.input = fake.input();
    for (Look look : {Look::Light, Look::Dark}) {
        Appearance::setOverride(look);
        for (bool hovering : {false, true}) {
            ThumbnailController card(env);
            std::unique_ptr<ThumbnailContainerView> view(card.previewView(picture, hovering, CaptureMethod::Area, false));
            ASSERT_EQ(view->width(), 260);
            EXPECT_EQ(card.closeButton()->alpha(), hovering ? 1 : 0);
            EXPECT_EQ(card.sizeLabel()->alpha(), hovering ? 0 : 1);
            // On a desk-coloured ground, as it would float over a window.
            QImage img(view->size() + QSize(40, 40), QImage::Format_ARGB32_Premultiplied);
            img.fill(look == Look::Dark ? QColor(30, 30, 34) : QColor(222, 226, 232));
            view->render(&img, QPoint(20, 20), QRegion(), QWidget::DrawChildren);
            const QString name = Appearance::name(look) + (hovering ? QStringLiteral("-hover") : QString());
            EXPECT_TRUE(img.save(out + QStringLiteral("/") + name + QStringLiteral(".png")));

            // The picture shows in the preview; the corner is the ground.
            const QRect preview = card.previewImage()->geometry().translated(20, 20);
            EXPECT_EQ(QColor(img.pixel(preview.center())).rgb(), QColor(245, 245, 240).rgb());
            EXPECT_EQ(img.pixel(21, 21), img.pixel(2, 2));
            // Four buttons along the bottom, each 60 wide.
            int buttons = 0;
            for (QObject* c : view->children())
                if (auto* b = qobject_cast<ThumbnailActionButton*>(c)) {
                    EXPECT_EQ(b->geometry().width(), 60);
                    EXPECT_EQ(b->geometry().bottom(), view->height() - 6 - 1);
                    ++buttons;
                }
            EXPECT_EQ(buttons, 4);
        }
    }
    Appearance::setOverride(std::nullopt);
}
