#pragma once
// The desktop's tray host, watched: whether one runs (an XEmbed tray owning
// _NET_SYSTEM_TRAY_S<n>, or a StatusNotifier host on the session bus) and
// which look it wants icons drawn in. An XEmbed tray may announce the ink of
// its icons in _NET_SYSTEM_TRAY_COLORS on its window; without that the
// desktop's light or dark preference decides, else the program's own look.
// Changes arrive as signals, from the X server through a connection of our
// own and from the session bus. GUI thread.
#include "platform/appearance.h"

#include <QObject>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace tw {

class TrayHost : public QObject {
    Q_OBJECT
public:
    explicit TrayHost(QObject* parent = nullptr);
    ~TrayHost() override;

    // Whether a tray host runs now.
    bool available() const;
    // The look the XEmbed tray announces, if it does.
    std::optional<Look> announcedLook() const { return announced_; }
    // The look tray icons are drawn in: the announced one, else the
    // desktop's preference, else the program's look.
    Look look() const;

    // The look for a _NET_SYSTEM_TRAY_COLORS value (12 cardinals: the
    // normal, error, warning and success inks as 16-bit red, green, blue):
    // a light normal ink is meant for a dark panel. None when malformed.
    static std::optional<Look> lookFromTrayColors(const std::vector<uint32_t>& colors);

Q_SIGNALS:
    void availableChanged(bool available);
    // The look of look() moved.
    void lookChanged(tw::Look look);

private:
    class XWatch;
    class BusWatch;
    void recheck();

    std::unique_ptr<XWatch> x_;
    std::unique_ptr<BusWatch> bus_;
    std::optional<Look> announced_;
    bool available_ = false;
    Look look_ = Look::Light;
};

} // namespace tw
