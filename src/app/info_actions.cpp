// The tray's About and Check for Updates rows, and starting at login.
#include "app/about_panel.h"
#include "app/app_delegate.h"
#include "app/update_check.h"
#include "core/app_mark.h"
#include "core/app_settings.h"
#include "core/brand.h"
#include "system/async.h"
#include "system/defaults.h"
#include "system/log.h"
#include "system/login_item.h"

namespace tw {

AboutOptions AppDelegate::aboutOptions() {
    AboutOptions o;
    o.name = Brand::name();
    o.version = AppSettings::version();
    o.icon = AppMark::iconImage();
    // No build number beside the version in this build.
    const Defaults& d = Defaults::standard();
    for (Action a : HotkeyCenter::bindable()) {
        // Keys of actions this build does not offer reach other programs.
        if (!flows().count(a)) continue;
        const auto shortcut = HotkeyCenter::shortcut(a, d);
        if (!shortcut) continue;
        o.credits << HotkeyCenter::title(a) + QStringLiteral("   ") + shortcut->display();
    }
    return o;
}

void AppDelegate::showAbout() {
    if (!about_) about_ = std::make_unique<AboutPanel>();
    about_->setOptions(aboutOptions());
    about_->show();
    about_->raise();
    about_->activateWindow();
}

void AppDelegate::checkForUpdatesAction() {
    if (!updateCheck_) updateCheck_ = std::make_unique<UpdateCheck>();
    checkForUpdatesTask();
}

QCoro::Task<> AppDelegate::checkForUpdatesTask() {
    const AwaitGuard alive(this);
    QCoro::Task<std::optional<UpdateCheckResult>> checking = updateCheck_->run();
    const std::optional<UpdateCheckResult> result = co_await checking;
    // Another check was running: it tells its own result.
    if (!alive || !result) co_return;
    UpdateCheck::show(*result);
}

void AppDelegate::registerLoginItemOnce(Defaults& defaults, Distribution distribution, const QString& program) {
    if (distribution != Distribution::Direct) return;
    if (!LoginItem::isInstalled(program)) return;
    const QString key = QStringLiteral("loginItemSetOnce");
    if (defaults.boolean(key)) return;
    defaults.set(key, true);
    if (const auto done = LoginItem::set(true, program); !done) {
        twLog.error("login item register failed: %s", done.error());
        return;
    }
    twLog.info("login item registered status=%{public}s", LoginItem::statusWord(program));
}

} // namespace tw
