#pragma once
// The program's hot-key centre as the settings window sees it: the Shortcuts
// tab reads and stores the shortcuts and pauses or renews the registration
// through this. GUI thread only.
#include "app/hotkey_center.h"
#include "settings/settings_hotkeys.h"

#include <functional>

namespace tw {

class SettingsHotkeysBridge : public SettingsHotkeys {
public:
    // `offered` tells which actions the program runs (its flows).
    SettingsHotkeysBridge(HotkeyCenter& center, std::function<bool(HotkeyCenter::Action)> offered);

    QList<uint32_t> bindable() const override;
    QString title(uint32_t action) const override;
    QString name(uint32_t action) const override;
    bool offered(uint32_t action) const override;
    std::optional<Shortcut> defaultShortcut(uint32_t action) const override;
    std::optional<Shortcut> shortcut(uint32_t action) const override;
    void setShortcut(const std::optional<Shortcut>& shortcut, uint32_t action) override;
    std::optional<uint32_t> holder(const Shortcut& shortcut, uint32_t except) const override;
    void resetToDefaults() override;
    bool installed() const override { return center_.isInstalled(); }
    bool suspended() const override { return center_.isSuspended(); }
    void suspend() override { center_.suspend(); }
    void resume() override { center_.resume(); }
    QList<uint32_t> reregister() override;
    QList<uint32_t> failed() const override;

private:
    HotkeyCenter& center_;
    std::function<bool(HotkeyCenter::Action)> offered_;
};

} // namespace tw
