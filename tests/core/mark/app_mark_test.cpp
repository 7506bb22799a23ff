// The program's mark: the tray icon's drawing and previews, and the icon
// banners and capture bars show.
#include "core/app_mark.h"
#include "support/test_env.h"

#include <QImage>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

namespace tw {
namespace {

TEST(AppMark, StatusIconPreviewsHaveTheirSizesAndTheIconItsCut) {
    const auto png = AppMark::previewPNG(2);
    ASSERT_TRUE(png);
    const QImage icon = QImage::fromData(*png, "PNG");
    EXPECT_EQ(icon.size(), QSize(36, 36));
    // Ink around the middle, and the S-shaped cut through the very centre.
    EXPECT_GT(qAlpha(icon.pixel(18, 8)), 200);
    EXPECT_LT(qAlpha(icon.pixel(18, 18)), 60);
    EXPECT_EQ(qAlpha(icon.pixel(1, 1)), 0);

    const auto bar = AppMark::menuBarPreviewPNG(2);
    ASSERT_TRUE(bar);
    const QImage cells = QImage::fromData(*bar, "PNG");
    EXPECT_EQ(cells.size(), QSize(256, 48));
    EXPECT_GT(qGray(cells.pixel(4, 4)), 230);    // light cell
    EXPECT_LT(qGray(cells.pixel(132, 4)), 40);   // dark cell
    EXPECT_FALSE(AppMark::previewPNG(0));

    // The dark-panel icon is white ink, the light-panel one black.
    const QImage dark = AppMark::statusIcon(Look::Dark).pixmap(18, 18).toImage();
    const QImage light = AppMark::statusIcon(Look::Light).pixmap(18, 18).toImage();
    EXPECT_GT(qGray(dark.pixel(9, 4)), 200);
    EXPECT_LT(qGray(light.pixel(9, 4)), 60);
}

TEST(AppMark, DevelopmentIconComesOnlyFromTheEnvironment) {
    const QString dir = tw::test::freshDir(QStringLiteral("icon"));
    const QString file = dir + QStringLiteral("/icon.png");
    QImage(8, 8, QImage::Format_ARGB32).save(file);
    QProcessEnvironment env;
    EXPECT_FALSE(AppMark::developmentIconPath(env));
    env.insert(QStringLiteral("TARNWICK_DEV_ICON"), dir + QStringLiteral("/missing.png"));
    EXPECT_FALSE(AppMark::developmentIconPath(env));
    env.insert(QStringLiteral("TARNWICK_DEV_ICON"), dir);  // a folder is no icon file
    EXPECT_FALSE(AppMark::developmentIconPath(env));
    env.insert(QStringLiteral("TARNWICK_DEV_ICON"), file);
    EXPECT_EQ(AppMark::developmentIconPath(env), std::optional<QString>(file));

    // Without an application icon the drawn mark is an 80 pt square with a grey fill.
    const QImage icon = AppMark::iconImage();
    EXPECT_EQ(icon.size() / icon.devicePixelRatio(), QSize(80, 80));
    EXPECT_GT(qAlpha(icon.pixel(icon.width() / 2, icon.height() / 2)), 0);
    EXPECT_EQ(qAlpha(icon.pixel(0, 0)), 0) << "rounded corners";
}

} // namespace
} // namespace tw
