// The recording control bar offscreen: where it goes for areas anywhere on
// a screen, the clock's text, each button running once, the window numbers
// it hands the take, the outline cut to its dashes around the area, and the
// bar's look in light and dark, rendered and read back.
#include "platform/appearance.h"
#include "platform/panels.h"
#include "recording/ui/recording_control_bar.h"
#include "support/test_env.h"
#include "system/motion.h"

#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QWidget>
#include <QWindow>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using namespace tw;

namespace {

const Size kBar(300, 40);

// A picture of the bar's content as it shows on screen.
QImage render(RecordingControlBar& bar, Look look) {
    Appearance::setOverride(look);
    // The breathing dot at rest: an opacity effect does not render offscreen.
    Motion::setOverride(true);
    QWidget* content = bar.buildBar(RecordingControlBar::barSize());
    content->setAttribute(Qt::WA_DontShowOnScreen);
    content->show();
    QImage image(content->size() * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    image.fill(Qt::transparent);
    content->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    delete content;
    Appearance::setOverride(std::nullopt);
    Motion::setOverride(std::nullopt);
    return image;
}

int redPixels(const QImage& image, const QRect& within) {
    int n = 0;
    for (int y = within.top(); y <= within.bottom(); ++y)
        for (int x = within.left(); x <= within.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() > 200 && c.red() > 180 && c.green() < 110 && c.blue() < 110) ++n;
        }
    return n;
}

} // namespace

TEST(RecordingControlBar, WhereTheBarGoes) {
    const Rect screen(0, 0, 1920, 1056);
    struct Case {
        const char* what;
        Rect area, visible;
        Rect want;
    };
    const Case cases[] = {
        {"centred under an area in the middle", Rect(800, 500, 320, 180), screen, Rect(810, 449, 300, 40)},
        {"over an area at the bottom", Rect(800, 10, 320, 180), screen, Rect(810, 201, 300, 40)},
        {"inside an area of nearly the whole screen", Rect(20, 20, 1880, 1016), screen, Rect(810, 28, 300, 40)},
        {"inside, kept within the visible frame", Rect(0, 0, 1920, 1056), screen, Rect(810, 8, 300, 40)},
        {"8 points inside at the left edge", Rect(0, 500, 100, 100), screen, Rect(8, 449, 300, 40)},
        {"as wide as a narrow screen", Rect(0, 500, 100, 100), Rect(0, 0, 250, 1056), Rect(0, 449, 250, 40)},
        {"nothing on a screen of no size", Rect(0, 0, 100, 100), Rect(0, 0, 0, 0), Rect(0, 0, 0, 0)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RecordingControlBar::barFrame(c.area, c.visible, kBar), c.want) << c.what;
}

TEST(RecordingControlBar, TheClockText) {
    const std::pair<double, const char*> cases[] = {
        {0, "0:00"},     {65.9, "1:05"},  {3600, "60:00"}, {-3, "0:00"},
        {std::numeric_limits<double>::quiet_NaN(), "0:00"}, {std::numeric_limits<double>::infinity(), "0:00"},
        {1e300, "76861433640456465:04"},
    };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(RecordingControlBar::elapsedText(seconds), QString::fromLatin1(text)) << seconds;
}

TEST(RecordingControlBar, EachButtonRunsOnceAndThenTheClockStands) {
    double seconds = 5;
    RecordingControlBar bar([&seconds] { return seconds; });
    int stops = 0, cancels = 0;
    bar.onStop = [&] { ++stops; };
    bar.onCancel = [&] { ++cancels; };
    bar.show(Rect(800, 500, 320, 180), Rect(0, 0, 1920, 1056));
    ASSERT_EQ(bar.buttons().size(), 2);
    EXPECT_EQ(bar.buttons()[0]->text(), QStringLiteral("Stop"));
    EXPECT_EQ(bar.buttons()[1]->text(), QStringLiteral("Cancel"));
    EXPECT_EQ(bar.timeLabel()->text(), QStringLiteral("0:05"));
    EXPECT_EQ(bar.windowIDs().size(), 2u);

    bar.buttons()[0]->click();
    bar.buttons()[0]->click();
    bar.cancelAction();
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(cancels, 0);
    for (QPushButton* b : bar.buttons()) EXPECT_FALSE(b->isEnabled());
    seconds = 75;
    test::spin(2 * RecordingControlBar::kClockMs);
    EXPECT_EQ(bar.timeLabel()->text(), QStringLiteral("0:05"));

    bar.dismiss();
    EXPECT_TRUE(bar.windowIDs().empty());
    bar.stopAction();
    bar.cancelAction();
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(cancels, 0);

    // Shown again, it counts and answers anew; a second show replaces the panels.
    bar.show(Rect(800, 500, 320, 180), Rect(0, 0, 1920, 1056));
    const std::vector<uint32_t> first = bar.windowIDs();
    bar.show(Rect(100, 500, 320, 180), Rect(0, 0, 1920, 1056));
    test::spin(2 * RecordingControlBar::kClockMs);
    EXPECT_EQ(bar.timeLabel()->text(), QStringLiteral("1:15"));
    EXPECT_NE(bar.windowIDs(), first);
    bar.cancelAction();
    EXPECT_EQ(cancels, 1);
}

TEST(RecordingControlBar, WithoutAProviderTheClockCountsFromShowing) {
    RecordingControlBar bar(nullptr);
    bar.show(Rect(800, 500, 320, 180), Rect(0, 0, 1920, 1056));
    EXPECT_EQ(bar.timeLabel()->text(), QStringLiteral("0:00"));
    ASSERT_TRUE(test::waitFor([&] { return bar.timeLabel()->text() == QStringLiteral("0:01"); }, 10000));
}

// The outline's panel reaches 3 points round the area and shows only its
// dashes: 4 points drawn and 3 left out along a line 1 point inside it, so
// no part of it lies over the area.
TEST(RecordingControlBar, TheOutlineIsItsDashesAroundTheArea) {
    RecordingControlBar bar(nullptr);
    const Rect area(800, 500, 320, 180);
    bar.show(area, Rect(0, 0, 1920, 1056));
    FloatingPanel* outline = bar.outlinePanel();
    ASSERT_TRUE(outline);
    EXPECT_EQ(outline->size(), QSize(326, 186));
    EXPECT_TRUE(outline->testAttribute(Qt::WA_TransparentForMouseEvents));
    ASSERT_TRUE(outline->windowHandle());
    EXPECT_TRUE(outline->windowFlags().testFlag(Qt::WindowTransparentForInput));
    EXPECT_TRUE(outline->windowHandle()->flags().testFlag(Qt::WindowTransparentForInput));
    const QRegion mask = outline->mask();
    ASSERT_FALSE(mask.isEmpty());
    const QRect inner(3, 3, 320, 180);
    EXPECT_TRUE(mask.intersected(inner).isEmpty());
    EXPECT_FALSE(mask.contains(QPoint(0, 0)));
    // The top line from its start: drawn, drawn, drawn, drawn, gap, gap, gap.
    QString top;
    for (int x = 0; x <= 22; ++x) top += mask.contains(QPoint(x, 1)) ? QLatin1Char('#') : QLatin1Char('.');
    EXPECT_EQ(top, QStringLiteral(".####...####...####...#"));
    // About 4 of every 7 points of the line are drawn.
    int drawn = 0;
    for (const QRect& r : mask) drawn += r.width() * r.height();
    const int line = 2 * (324 - 1) + 2 * (184 - 1);  // the points of the line round the panel
    EXPECT_NEAR(double(drawn) / line, 4.0 / 7.0, 0.03);
}

TEST(RecordingControlBar, LooksInLightAndDark) {
    const QString dir = qEnvironmentVariable("TW_TEST_TMP").isEmpty() ? test::freshDir(QStringLiteral("looks"))
                                                                      : qEnvironmentVariable("TW_TEST_TMP");
    RecordingControlBar bar(nullptr);
    for (Look look : {Look::Light, Look::Dark}) {
        const QImage image = render(bar, look);
        image.save(dir + QStringLiteral("/recording-bar-%1.png").arg(Appearance::name(look)));
        // The dot is red, and so is the stop square in the Stop button.
        EXPECT_GT(redPixels(image, QRect(60, 0, 60, 80)), 120) << Appearance::name(look).toStdString();
        EXPECT_GT(redPixels(image, QRect(300, 0, 200, 80)), 120) << Appearance::name(look).toStdString();
        // The bar's ground: light in the light look, dark in the dark.
        const QColor ground = image.pixelColor(240, 8);
        EXPECT_GT(ground.alpha(), 230);
        if (look == Look::Light)
            EXPECT_GT(ground.lightness(), 180);
        else
            EXPECT_LT(ground.lightness(), 90);
        // The corners are cut round.
        EXPECT_LT(image.pixelColor(1, 1).alpha(), 40);
    }
}
