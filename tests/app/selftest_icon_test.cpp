// The self-test's icon line reads the icon the tray is given: its size and
// whether the tray host tints it (a mask icon) or shows it as drawn.
#include "app/selftest_report.h"
#include "core/app_mark.h"

#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <gtest/gtest.h>

namespace tw {
namespace {

TEST(SelftestIcon, ReportsTheIconsRealSizeAndMaskFlag) {
    EXPECT_EQ(SelftestReport::iconLine(AppMark::statusIcon()), QStringLiteral("selftest icon=18.0x18.0 template=false"));

    QImage small(12, 12, QImage::Format_ARGB32_Premultiplied);
    small.fill(Qt::black);
    QIcon mask(QPixmap::fromImage(small));
    mask.setIsMask(true);
    EXPECT_EQ(SelftestReport::iconLine(mask), QStringLiteral("selftest icon=12.0x12.0 template=true"));
}

} // namespace
} // namespace tw
