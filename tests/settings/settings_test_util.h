#pragma once
// What the settings tests share: the pinned font (the cards' DejaVu Sans),
// a window controller over a fresh settings store, and waiting on the event loop.
#include "cards/cards_test_util.h"
#include "platform/defaults.h"
#include "platform/http.h"
#include "settings/settings_window.h"
#include "support/test_env.h"
#include "upload/s3_settings.h"

#include <memory>

namespace tw::test {

// A controller over the given environment; the standard store is whatever
// the test made it before.
inline std::unique_ptr<SettingsWindow> makeSettings(SettingsEnv env = {}) {
    if (!env.loginAvailable) env.loginAvailable = [] { return true; };
    if (!env.loginIsOn) env.loginIsOn = [] { return false; };
    if (!env.setLogin) env.setLogin = [](bool) -> Result<void> { return {}; };
    if (!env.distribution) env.distribution = Distribution::Direct;
    return std::make_unique<SettingsWindow>(Defaults::standard(), std::make_shared<InMemoryS3SecretStore>(),
                                            HttpSession::shared(), std::move(env));
}

} // namespace tw::test
