// A settings tab drawn for the previews, where its cards and labels lie in
// the picture, and where the colour-picker previews aim on it.
#include "platform/defaults.h"
#include "platform/http.h"
#include "render/preview_renders.h"
#include "settings/settings_preview.h"
#include "settings/settings_window.h"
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
