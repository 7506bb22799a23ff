/*
 * Picks desktop icon windows out of a window listing and handles the strip along a screen's top
 * edge. captureBuffer adds the picked windows to those it leaves out, then passes the whole set to
 * the strip rule. The functions keep no state.
 */
#include "capture/desktop_clutter.h"

#include <cstring>

namespace tw::DesktopClutter {

bool isDesktopIconWindow(const WindowRecord& w) {
    // The layer test keeps a file manager's ordinary windows in the picture.
    if (!w.desktopElement || !w.layer || *w.layer >= WindowLevel::Normal || !w.ownerName) return false;
    // File managers that draw desktop icons, by their WM_CLASS class.
    static const char* const kFileManagers[] = {"nautilus", "nautilus-desktop", "org.gnome.nautilus", "nemo",
                                                "nemo-desktop", "caja", "pcmanfm", "pcmanfm-qt", "spacefm",
                                                "xfdesktop", "thunar", "dolphin", "ding"};
    // Lowercased because the table is lowercase; the whole name must match, not a part.
    const QString owner = w.ownerName->toLower();
    for (const char* fm : kFileManagers)
        if (owner == QLatin1String(fm)) return true;
    return false;
}

WindowList windows(const WindowList& listing, bool hiding) {
    WindowList out;
    if (!hiding) return out;
    for (const WindowRecord& w : listing)
        if (isDesktopIconWindow(w)) out.push_back(w);
    return out;
}

std::optional<MenuBarPatch> menuBarPatch(const WindowList& excluded, const CaptureTarget& target,
                                         const std::optional<QString>& frontmostOwner, bool platformPatches) {
    const WindowList icons = windows(excluded, true);
    QStringList owners;
    for (const WindowRecord& w : icons) owners << w.ownerName.value_or(QString());
    if (!platformPatches) return std::nullopt;
    if (!frontmostOwner || !owners.contains(*frontmostOwner)) return std::nullopt;
    // The strip is what the visible frame lacks at the top: with upper edges at 1080 and 1056 it
    // is 24 points high. Equal edges give an empty rectangle and no patch.
    const double strip = std::max(0.0, target.screenFrame.maxY() - target.visibleFrame.maxY());
    const Rect rect(0, 0, target.screenFrame.width(), strip);
    if (rect.isEmpty()) return std::nullopt;
    MenuBarPatch p;
    p.rect = rect;
    for (const WindowRecord& w : excluded) {
        bool icon = false;
        for (const WindowRecord& i : icons) icon = icon || (i.number == w.number);
        if (!icon) p.keepOut.push_back(w);
    }
    return p;
}

bool patch(QImage& frame, const QImage& strip) {
    if (frame.isNull() || strip.isNull()) return false;
    if (frame.width() != strip.width() || strip.height() > frame.height() || frame.format() != strip.format())
        return false;
    // Copies pixel bytes only, 7680 for 1920 pixels of 32 bits. The two images may pad their lines
    // differently, so one copy of the whole block would shift rows.
    const qsizetype row =
        std::min({qsizetype(strip.width()) * (strip.depth() / 8), qsizetype(frame.bytesPerLine()), qsizetype(strip.bytesPerLine())});
    for (int y = 0; y < strip.height(); ++y) std::memcpy(frame.scanLine(y), strip.constScanLine(y), size_t(row));
    return true;
}

} // namespace tw::DesktopClutter
