// The capture bars' shared look and the words that name a grab.
#include "capture/capture_bar_look.h"
#include "core/grab_words.h"
#include "system/motion.h"

#include <QAbstractAnimation>
#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QLayout>
#include <QPalette>
#include <QPropertyAnimation>
#include <QSequentialAnimationGroup>
#include <gtest/gtest.h>

using namespace tw;

namespace {

// Checks the capture bar's colours, sizes, layout, drawing and breathing animation, and the
// phrases that report a grab. Bars and buttons are built through CaptureBarLook or directly, then
// judged by their properties, geometry or rendered pixels. The look and motion overrides are
// static state that outlives a test, so the fixture pins the font and the light look beforehand
// and clears both overrides afterwards. Tests reach the dark look by setting the override again or
// by passing the look to a colour call. The phrase test needs none of this and runs without the
// fixture.
class BarLook : public ::testing::Test {
protected:
    void SetUp() override {
        // A named family with a pixel size keeps text measurements from following the desktop's
        // font settings or screen density.
        QFont f(QStringLiteral("DejaVu Sans"));
        f.setPixelSize(13);
        QApplication::setFont(f);
        Appearance::setOverride(Look::Light);
    }
    void TearDown() override {
        Appearance::setOverride(std::nullopt);
        // Cleared here rather than in the test that sets it, so a failed ASSERT that leaves that
        // test early can't carry its motion setting into the next.
        Motion::setOverride(std::nullopt);
    }
};

// QColor compares its 16-bit channels exactly, so expected values must come from fractions too:
// 0.12 is stored as 7864, while the 8-bit value 31 would become 7967.
QColor grey(double g, double a) { return QColor::fromRgbF(float(g), float(g), float(g), float(a)); }

} // namespace

TEST_F(BarLook, FourColoursForEachLook) {
    struct Case {
        CaptureBarColor which;
        QColor light, dark;
    };
    for (const Case& c : {Case{CaptureBarColor::PrimaryFill, grey(0.12, 1), grey(0.96, 1)},
                          Case{CaptureBarColor::PrimaryInk, grey(1.0, 1), grey(0.08, 1)},
                          Case{CaptureBarColor::QuietFill, grey(0.0, 0.08), grey(1.0, 0.16)},
                          Case{CaptureBarColor::QuietInk, grey(0.12, 1), grey(0.96, 1)}}) {
        EXPECT_EQ(CaptureBarLook::color(c.which, Look::Light), c.light);
        EXPECT_EQ(CaptureBarLook::color(c.which, Look::Dark), c.dark);
    }
}

TEST_F(BarLook, SwitchingTheLookRepaintsBorderFillsAndInksInPlace) {
    // A bar without a parent belongs to the test; the buttons laid out in it become its children
    // and are deleted with it.
    std::unique_ptr<CaptureBarContainer> bar(CaptureBarLook::container(QSize(320, 36)));
    EXPECT_EQ(bar->geometry(), QRect(0, 0, 320, 36));
    auto* done = new CaptureBarPrimaryButton(QStringLiteral("Done"), {});
    // A button constructed directly gets its look from this call, whereas the one from button() is
    // checked without it.
    done->applyLook();
    auto* cancel = CaptureBarLook::button(QStringLiteral("Cancel"), {});
    CaptureBarLook::layOut({cancel, done}, nullptr, bar.get(), 8);

    EXPECT_EQ(bar->borderColor(), Appearance::color(ColorRole::Separator, Look::Light));
    EXPECT_EQ(done->fillColor(), CaptureBarLook::color(CaptureBarColor::PrimaryFill, Look::Light));
    EXPECT_EQ(cancel->inkColor(), CaptureBarLook::color(CaptureBarColor::QuietInk, Look::Light));

    // Nothing is called on the bar or buttons after this and no event loop runs, so the change has
    // to reach them before setOverride returns.
    Appearance::setOverride(Look::Dark);
    EXPECT_EQ(bar->borderColor(), Appearance::color(ColorRole::Separator, Look::Dark));
    EXPECT_EQ(done->fillColor(), CaptureBarLook::color(CaptureBarColor::PrimaryFill, Look::Dark));
    EXPECT_EQ(done->inkColor(), CaptureBarLook::color(CaptureBarColor::PrimaryInk, Look::Dark));
    EXPECT_EQ(cancel->fillColor(), CaptureBarLook::color(CaptureBarColor::QuietFill, Look::Dark));
    EXPECT_EQ(done->parentWidget(), bar.get()) << "the same bar, not rebuilt";

    // Rounded corners at any size.
    EXPECT_FALSE(bar->mask().contains(QPoint(0, 0)));
    // The centre of 320 by 36. An empty mask would pass the corner check but fails here.
    EXPECT_TRUE(bar->mask().contains(QPoint(160, 18)));
}

// Its words read over anything behind it: the ground lets nothing through,
// drawn into a picture that starts see-through.
TEST_F(BarLook, TheGroundIsOpaqueInBothLooks) {
    for (Look look : {Look::Light, Look::Dark}) {
        Appearance::setOverride(look);
        std::unique_ptr<CaptureBarContainer> bar(CaptureBarLook::container(QSize(320, 36)));
        EXPECT_EQ(bar->fillColor().alpha(), 255);
        QImage img(bar->size(), QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds uninitialised memory, so without this fill the alpha read below would
        // mean nothing.
        img.fill(Qt::transparent);
        // DrawWindowBackground is left out of the flags, so Qt fills no background and the alpha
        // must come from the bar's own painting.
        bar->render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
        for (const QPoint& at : {QPoint(160, 18), QPoint(20, 18), QPoint(300, 18)})
            EXPECT_EQ(img.pixelColor(at).alpha(), 255) << at.x();
    }
    Appearance::setOverride(std::nullopt);
}

TEST_F(BarLook, ButtonsAreMainUnlessMadeQuiet) {
    int clicks = 0;
    CaptureBarPrimaryButton primary(QStringLiteral("Stop"), [&] { ++clicks; });
    EXPECT_TRUE(primary.isMain);
    primary.applyLook();
    EXPECT_EQ(primary.font().weight(), QFont::DemiBold);
    primary.click();
    EXPECT_EQ(clicks, 1);
    CaptureBarPrimaryButton plain;
    EXPECT_TRUE(plain.isMain);

    // The callback adds to the same counter as the first button's, so one click on each takes it
    // from 1 to 2.
    std::unique_ptr<CaptureBarPrimaryButton> quiet(CaptureBarLook::button(QStringLiteral("Cancel"), [&] { ++clicks; }));
    EXPECT_FALSE(quiet->isMain);
    EXPECT_EQ(quiet->font().weight(), QFont::Medium);
    EXPECT_EQ(quiet->fillColor(), CaptureBarLook::color(CaptureBarColor::QuietFill, Look::Light));
    quiet->click();
    EXPECT_EQ(clicks, 2);
}

TEST_F(BarLook, ButtonSizeAndAlpha) {
    CaptureBarPrimaryButton done(QStringLiteral("Done"), {});
    done.applyLook();
    EXPECT_EQ(done.sizeHint().height(), 22);
    // The title's width is rounded up before the 20 is added, so a title measuring 31.4 gives 32 +
    // 20 = 52.
    EXPECT_EQ(done.sizeHint().width(), int(std::ceil(done.platformWidth())) + 20);
    // Guards the line above, which would also hold if the title measured zero.
    EXPECT_GT(done.platformWidth(), 20);
    QFont huge = done.font();
    huge.setPixelSize(30);
    done.setFont(huge);
    EXPECT_EQ(done.sizeHint().height(), 22) << "whatever its font";
    // No layout has run, so the button itself must hold this height.
    EXPECT_EQ(done.height(), 22);

    EXPECT_EQ(done.alphaValue(), 1.0);
    done.setDown(true);
    EXPECT_EQ(done.alphaValue(), 0.72);
    // Released before being disabled, so that each dimmed value is read with only one state in
    // force.
    done.setDown(false);
    done.setEnabled(false);
    EXPECT_EQ(done.alphaValue(), 0.45);
    done.setEnabled(true);
    EXPECT_EQ(done.alphaValue(), 1.0);
}

TEST_F(BarLook, MarkAndRowLayout) {
    std::unique_ptr<CaptureBarContainer> bar(CaptureBarLook::container(QSize(300, 40)));
    auto* status = new QLabel(QStringLiteral("Scrolling…"));
    auto* done = new CaptureBarPrimaryButton(QStringLiteral("Done"), {});
    done->applyLook();
    // The second argument names the widget that stretches, the last the gap. With a 52-wide
    // button, the mark covers 10 to 30, the button starts at 292 - 52 = 240, and the label fills
    // 36 to 234.
    CaptureBarLook::layOut({status, done}, status, bar.get(), 6);
    // The bar is never shown, so the layout must be run by hand before any geometry is read.
    bar->layout()->activate();

    auto* mark = bar->findChild<QLabel*>(QStringLiteral("capture-bar-mark"));
    ASSERT_NE(mark, nullptr);
    EXPECT_EQ(mark->accessibleName(), QStringLiteral("Tarnwick"));
    EXPECT_EQ(mark->size(), QSize(20, 20));
    EXPECT_FALSE(mark->pixmap().isNull()) << "the app's icon or the drawn mark";
    EXPECT_EQ(mark->geometry().left(), 10);
    // QRect::right() is the last column inside the rectangle, hence the + 1 here and below.
    EXPECT_EQ(done->geometry().right() + 1, 300 - 8);
    EXPECT_EQ(status->geometry().left(), mark->geometry().right() + 1 + 6);
    EXPECT_EQ(done->geometry().left(), status->geometry().right() + 1 + 6) << "the label takes the spare width";
    // Integer centres round down: a 20-high mark in a 40-high bar covers rows 10 to 29 and reports
    // 19, which the tolerance of 1 admits.
    for (QWidget* w : {static_cast<QWidget*>(mark), static_cast<QWidget*>(done)})
        EXPECT_NEAR(w->geometry().center().y(), 20, 1);
}

TEST_F(BarLook, BreathingHonoursReducedMotion) {
    QWidget dot;
    Motion::setOverride(true);
    CaptureBarLook::breathe(&dot);
    EXPECT_EQ(dot.findChild<QAbstractAnimation*>(QStringLiteral("breathe")), nullptr);
    EXPECT_EQ(dot.graphicsEffect(), nullptr);

    Motion::setOverride(false);
    CaptureBarLook::breathe(&dot);
    CaptureBarLook::breathe(&dot);  // replaces, never stacks
    // Counted before any event loop runs, so an old group merely waiting for deleteLater under
    // this name would still show up.
    const auto groups = dot.findChildren<QSequentialAnimationGroup*>(QStringLiteral("breathe"));
    ASSERT_EQ(groups.size(), 1);
    QSequentialAnimationGroup* g = groups.front();
    // In Qt a loop count of -1 repeats until the animation is stopped.
    EXPECT_EQ(g->loopCount(), -1);
    EXPECT_EQ(g->state(), QAbstractAnimation::Running);
    auto* out = qobject_cast<QPropertyAnimation*>(g->animationAt(0));
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->duration(), 900);
    EXPECT_EQ(out->startValue().toDouble(), 1.0);
    EXPECT_EQ(out->endValue().toDouble(), 0.35);
    // Setting a new graphics effect deletes the old one, so after the second call the fade must
    // drive the effect now installed.
    EXPECT_EQ(out->targetObject(), dot.graphicsEffect());
}

TEST_F(BarLook, StopSquare) {
    const QImage stop = CaptureBarLook::stopMark(2);
    EXPECT_EQ(stop.size(), QSize(20, 16));
    EXPECT_EQ(stop.deviceIndependentSize(), QSizeF(10, 8));
    const QColor red = Appearance::color(ColorRole::SystemRed, Look::Light);
    // At scale 2 this pixel is point (4, 4), the middle of the square, well clear of its softened
    // corners.
    EXPECT_EQ(QColor(stop.pixel(8, 8)).rgb(), red.rgb());
    EXPECT_EQ(qAlpha(stop.pixel(18, 8)), 0) << "the square is 8 wide in a 10-point picture";
    EXPECT_EQ(qAlpha(stop.pixel(0, 0)), qAlpha(stop.pixel(15, 0))) << "rounded corners on both sides";
    // Equal corners alone would also fit a plain square; partial alpha is what shows the rounding.
    EXPECT_LT(qAlpha(stop.pixel(0, 0)), 255);
}

TEST(GrabWordsTest, WordsJoinWithTheEndingsOwnBlank) {
    EXPECT_EQ(GrabWords::copied(CaptureMethod::Scroll, true), QStringLiteral("Long page copied and saved"));
    EXPECT_EQ(GrabWords::copied(CaptureMethod::Area, false), QStringLiteral("Area copied to the clipboard"));
    EXPECT_EQ(GrabWords::reopened(CaptureMethod::Window), QStringLiteral("Window from your last grab"));
    // Must follow the order of kAllCaptureMethods and hold an entry for each, since the loop
    // indexes this list by position.
    const QStringList words{"Area", "Screen", "Window", "Long page", "Text", "Pinned image", "Recording", "GIF",
                            "Edited image"};
    for (size_t i = 0; i < kAllCaptureMethods.size(); ++i)
        EXPECT_EQ(GrabWords::copied(kAllCaptureMethods[i], false), words[int(i)] + " copied to the clipboard");
}

TEST_F(BarLook, ABarReadsInEitherLook) {
    // A bar over a backdrop of the look's own shade: its ground shows, its
    // status text stands out from that ground, and the main button wears
    // its fill with its title in its ink.
    for (Look look : {Look::Light, Look::Dark}) {
        Appearance::setOverride(look);
        const QColor backdropColour = look == Look::Dark ? QColor(30, 30, 30) : QColor(220, 220, 220);
        // Declared inside the loop, so each look gets a new backdrop, which deletes its bar and
        // buttons at the end of the pass.
        QWidget backdrop;
        backdrop.resize(360, 60);
        QPalette pal;
        pal.setColor(QPalette::Window, backdropColour);
        backdrop.setPalette(pal);
        backdrop.setAutoFillBackground(true);
        auto* bar = CaptureBarLook::container(QSize(320, 40), &backdrop);
        bar->move(20, 10);
        auto* status = new QLabel(QStringLiteral("Scrolling… 3 frames"));
        auto* cancel = CaptureBarLook::button(QStringLiteral("Cancel"), {});
        auto* stop = new CaptureBarPrimaryButton(QStringLiteral("Stop"), {});
        stop->setIcon(QIcon(QPixmap::fromImage(CaptureBarLook::stopMark(1))));
        stop->setIconSize(QSize(10, 8));
        stop->applyLook();
        CaptureBarLook::layOut({status, cancel, stop}, status, bar, 6);
        backdrop.show();
        bar->layout()->activate();
        // One fixed format for the pixel reads. Widget positions serve as pixel positions below,
        // which relies on a device pixel ratio of 1.
        const QImage shot = backdrop.grab().toImage().convertToFormat(QImage::Format_ARGB32);
        const std::string name = Appearance::name(look).toStdString();

        // The bar's ground differs from the backdrop around it.
        const QColor ground = shot.pixelColor(bar->x() + 4, bar->y() + bar->height() / 2);
        // Sampled 4 pixels in at half height, clear of the corners. Against the dark backdrop's
        // 30, the ground must be under 22 or over 38.
        EXPECT_GT(std::abs(qGray(ground.rgb()) - qGray(backdropColour.rgb())), 8) << name;

        // The status text: its darkest and lightest pixels far apart.
        const QRect text(status->mapTo(&backdrop, QPoint(0, 0)), status->size());
        // Starting at opposite extremes lets the first pixel replace both; a blank label ends with
        // a difference of 0 and fails.
        int lo = 255, hi = 0;
        for (int y = text.top(); y <= text.bottom(); ++y)
            for (int x = text.left(); x <= text.right(); ++x) {
                const int g = qGray(shot.pixel(x, y));
                lo = std::min(lo, g);
                hi = std::max(hi, g);
            }
        EXPECT_GT(hi - lo, 120) << name;

        // The main button: its fill in the middle of its ground, its ink in its title.
        const QRect button(stop->mapTo(&backdrop, QPoint(0, 0)), stop->size());
        int filled = 0, inked = 0;
        // Adds up the three channel differences: 10 off in each still matches, 11 in each makes 33
        // and does not.
        const auto near = [](const QColor& a, const QColor& b) {
            return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) <= 30;
        };
        for (int y = button.top(); y <= button.bottom(); ++y)
            for (int x = button.left(); x <= button.right(); ++x) {
                const QColor c = shot.pixelColor(x, y);
                filled += near(c, stop->fillColor());
                inked += near(c, stop->inkColor());
            }
        // Only a third is asked for because title, icon and corners cover the rest; a 60 by 22
        // button needs more than 440 pixels.
        EXPECT_GT(filled, button.width() * button.height() / 3) << name;
        // A low count, since the blended edges of thin letters don't match the ink.
        EXPECT_GT(inked, 10) << name;
    }
}
