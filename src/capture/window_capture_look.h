#pragma once
// The look of a window grab: keep or drop the shadow, and set the window on
// transparency, a colour or the desktop picture of its display.
#include "system/defaults.h"
#include "system/geometry.h"
#include "system/plist.h"

#include <QColor>
#include <QImage>
#include <QSize>
#include <QString>
#include <optional>
#include <variant>
#include <vector>

namespace tw {

enum class WindowCaptureMode { noShadow, shadowClear, shadowColor, shadowWallpaper };

QString toString(WindowCaptureMode m);
std::optional<WindowCaptureMode> windowCaptureModeFrom(const QString& raw);
// "windowCapture.mode": missing or unknown means noShadow.
WindowCaptureMode windowCaptureMode(const Defaults& d);
inline const WindowCaptureMode kAllWindowCaptureModes[] = {WindowCaptureMode::noShadow, WindowCaptureMode::shadowClear,
                                                           WindowCaptureMode::shadowColor,
                                                           WindowCaptureMode::shadowWallpaper};

// The ground of a composition: a colour or a picture.
using WindowCaptureGround = std::variant<QColor, QImage>;

namespace WindowCaptureLook {

struct Margins {
    int left = 0, right = 0, top = 0, bottom = 0;
    friend bool operator==(const Margins&, const Margins&) = default;
};

struct WindowRow {
    uint32_t id = 0;
    int layer = 0;
    Rect frame;
};

// sRGB 0.25, 0.27, 0.28.
QColor graphite();

// The one-time import of the look from Pikora's preferences (nothing when it
// is not installed).
void importFromPikoraOnce(const std::optional<PlistDict>& pikora, Defaults& app);
std::optional<WindowCaptureMode> pikoraMode(const QString& word);
// "#RRGGBB" (either case, one optional leading "#", white space trimmed).
std::optional<QColor> parseHex(const QString& text);
// "windowCapture.ground", else "#404448".
QColor groundColor(const Defaults& d);
// "#%02X%02X%02X" in sRGB, nothing for an invalid colour.
std::optional<QString> hex(const QColor& c);

std::optional<Margins> opaqueMargins(const QImage& picture, uint8_t threshold);
std::optional<QSize> nextShadowSize(const QSize& asked, const Margins& box, const QSize& wanted);
QImage compose(const QImage& window, const WindowCaptureGround& ground, int minMargin);
std::vector<uint32_t> wallpaperWindowIDs(const std::vector<WindowRow>& rows, const Rect& displayFrame,
                                         int desktopLevel);
// The desktop picture file of a display: X11 desktops keep none that every
// session shares, so this gives nothing and the caller falls back to graphite.
std::optional<QImage> wallpaperFile(uint32_t displayID);

// The window shadow drawn by us (XComposite gives windows without one):
// a soft dark shadow under the window, the whole scaled to fit `asked`
// the way a system shadow is drawn inside the asked size.
QImage withShadow(const QImage& window, const QSize& asked, double scale);

} // namespace WindowCaptureLook
} // namespace tw
