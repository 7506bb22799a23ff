#pragma once
// What the Shortcuts tab needs of the program's global hot keys, which live
// above the settings window: the bindable actions, their stored shortcuts
// (the standard settings store) and the live registration. The application
// hands its hot-key centre down through this. An action is named by its
// hot-key identifier, the number of its "shortcut.<id>" key. GUI thread only.
#include "core/shortcut.h"

#include <QList>
#include <QString>
#include <cstdint>
#include <optional>

namespace tw {

class SettingsHotkeys {
public:
    virtual ~SettingsHotkeys() = default;

    // The bindable actions, in display order.
    virtual QList<uint32_t> bindable() const = 0;
    // "Copy Area" ...; and the action's word for logs ("copyArea" ...).
    virtual QString title(uint32_t action) const = 0;
    virtual QString name(uint32_t action) const = 0;
    // Whether the program offers the action, so a key of it does something.
    virtual bool offered(uint32_t action) const = 0;

    // The action's own default, whatever is stored.
    virtual std::optional<Shortcut> defaultShortcut(uint32_t action) const = 0;
    // The shortcut in force (none: turned off); storing one (none stores "off").
    virtual std::optional<Shortcut> shortcut(uint32_t action) const = 0;
    virtual void setShortcut(const std::optional<Shortcut>& shortcut, uint32_t action) = 0;
    // The other bindable action that holds the combination, stored or by default.
    virtual std::optional<uint32_t> holder(const Shortcut& shortcut, uint32_t except) const = 0;
    // Every bindable action back to its default (nothing registered).
    virtual void resetToDefaults() = 0;

    // The live keys: whether they were ever installed; the pause while a
    // shortcut is recorded; a new registration that announces the change
    // (nothing is registered while paused) and returns what failed; the
    // actions whose last registration failed.
    virtual bool installed() const = 0;
    virtual bool suspended() const = 0;
    virtual void suspend() = 0;
    virtual void resume() = 0;
    virtual QList<uint32_t> reregister() = 0;
    virtual QList<uint32_t> failed() const = 0;
};

} // namespace tw
