// A settings tab drawn for the previews, where its cards and labels lie in
// the picture, and where the colour-picker previews aim on it.
#include "render/preview_renders.h"
#include "settings/settings_preview.h"
#include "settings/settings_window.h"
#include "system/defaults.h"
#include "system/http.h"
#include "upload/s3_settings.h"

#include <QImage>
#include <QLabel>
#include <gtest/gtest.h>
#include <memory>

namespace tw {
namespace {

class SettingsPreview : public ::testing::Test {
protected:
    void SetUp() override { Defaults::setStandard(Defaults::inMemory()); }
    void TearDown() override { Defaults::setStandard(nullptr); }
};

TEST_F(SettingsPreview, TabPictureAnchorsAndPickerSpots) {
    HttpSession session;
    SettingsWindow settings(Defaults::standard(), std::make_shared<InMemoryS3SecretStore>(), session);
    constexpr int kSaving = 2;
    const auto png = settings.renderTabForPreview(kSaving);
    ASSERT_TRUE(png);
    const QImage picture = QImage::fromData(*png, "PNG");
    EXPECT_EQ(picture.size(), settings.tabSize(kSaving) * 2);
    EXPECT_EQ(picture.pixelColor(1, 1).alpha(), 255);

    const auto anchors = settings.previewAnchors(kSaving, picture.width());
    ASSERT_TRUE(anchors);
    EXPECT_DOUBLE_EQ(anchors->pixelScale(), 2);
    EXPECT_DOUBLE_EQ(anchors->pixelHeight(), picture.height());
    const std::vector<QRectF> cards = anchors->cards();
    ASSERT_GE(cards.size(), 2u);
    // Topmost first, y growing upwards.
    for (size_t i = 1; i < cards.size(); ++i) EXPECT_GE(cards[i - 1].y(), cards[i].y());
    const auto tokens = anchors->label(QStringLiteral("Tokens:"));
    ASSERT_TRUE(tokens);
    EXPECT_FALSE(anchors->label(QStringLiteral("No such text at all")));

    // A label the picture shows is dark ink where the anchors say it is.
    const QRectF top(tokens->x(), anchors->pixelHeight() - tokens->bottom(), tokens->width(), tokens->height());
    int ink = 0;
    for (int y = int(top.top()); y < int(top.bottom()); ++y)
        for (int x = int(top.left()); x < int(std::min(top.right(), top.left() + 120)); ++x)
            if (picture.pixelColor(x, y).value() < 150) ++ink;
    EXPECT_GT(ink, 10);

    const auto spots = PickerPreview::spots(*anchors, picture.width(), picture.height());
    ASSERT_TRUE(spots);
    EXPECT_DOUBLE_EQ(spots->loupePoint.x(), (picture.width() - 20) * 0.5);
    EXPECT_DOUBLE_EQ(spots->loupePoint.y(), top.center().y() * 0.5);
    EXPECT_DOUBLE_EQ(spots->rulerPoint.x(), 0.666 * picture.width() * 0.5);
    EXPECT_DOUBLE_EQ(spots->sampleRect.width(), 0.1);
    EXPECT_GT(spots->sampleRect.height(), 0);
    EXPECT_LE(spots->sampleRect.bottom(), 1.0);

    // The General tab has no "Tokens:" label: no spots there.
    const auto general = settings.previewAnchors(0, picture.width());
    ASSERT_TRUE(general);
    EXPECT_FALSE(PickerPreview::spots(*general, picture.width(), picture.height()));
}

} // namespace
} // namespace tw

namespace tw {
namespace {

// The contrast preview's reference colour: the darkest pixel inside the
// sample area, by relative luminance.
TEST(PickerDarkest, ScansTheAreaRowByRow) {
    QImage picture(10, 4, QImage::Format_ARGB32);
    picture.fill(QColor(200, 200, 200));
    picture.setPixelColor(9, 0, QColor(0, 0, 0));      // darker, but outside the area
    picture.setPixelColor(6, 1, QColor(0, 0, 255));    // blue: low luminance (0.0722)
    picture.setPixelColor(2, 2, QColor(255, 0, 0));    // red: 0.2126, lighter than blue
    picture.setPixelColor(3, 1, QColor(1, 0, 255));    // a shade lighter than the blue at (6, 1)
    const QRectF area(0.0, 0.25, 0.8, 0.5);           // columns 0..7, rows 1..2
    const auto found = PickerPreview::darkest(picture, area);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, (RGB8{0, 0, 255}));

    // The upper bound is left out: columns 0..2 of one pixel row miss the
    // darkest pixel in column 3.
    QImage row(4, 1, QImage::Format_ARGB32);
    row.fill(QColor(200, 200, 200));
    row.setPixelColor(1, 0, QColor(50, 50, 50));
    row.setPixelColor(3, 0, QColor(10, 10, 10));
    const auto first = PickerPreview::darkest(row, QRectF(0, 0, 0.75, 1));
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, (RGB8{50, 50, 50}));
    // An area of no whole pixel still gives its first pixel.
    const auto start = PickerPreview::darkest(row, QRectF(0, 0, 0.1, 0.5));
    ASSERT_TRUE(start);
    EXPECT_EQ(*start, (RGB8{200, 200, 200}));
    EXPECT_FALSE(PickerPreview::darkest(QImage(), area));
}

} // namespace
} // namespace tw
