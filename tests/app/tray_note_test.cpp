// The note shown when no tray can hold the menu: it names each hot key that
// reaches the program, so grabbing stays possible without the menu.
#include "app/app_delegate.h"

#include <gtest/gtest.h>

namespace tw {
namespace {

TEST(NoTrayNote, NamesTheHotKeysThatWork) {
    const BannerContent c = AppDelegate::noTrayNote(
        {{QStringLiteral("Copy Area"), QStringLiteral("Ctrl+Shift+2")},
         {QStringLiteral("Copy Screen"), QStringLiteral("Ctrl+Shift+1")}});
    EXPECT_EQ(c.title, QStringLiteral("The tray menu is unavailable"));
    EXPECT_EQ(c.body, QStringLiteral("No tray is running. Hot keys: Copy Area Ctrl+Shift+2, Copy Screen Ctrl+Shift+1."));
    EXPECT_FALSE(c.buttonTitle);
    EXPECT_TRUE(c.showsAppName);
    EXPECT_GE(c.maxBodyLines, 4) << "room for the four keys of this build";

    const BannerContent none = AppDelegate::noTrayNote({});
    EXPECT_EQ(none.body, QStringLiteral("No tray is running, and no hot key could be set."));
}

} // namespace
} // namespace tw
