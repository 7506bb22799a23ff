#pragma once
// "--selftest": one report line per check of the real components, without
// any window, tray icon or hot key: the history store (in a throw-away
// folder), the shortcuts and settings in force, the file-name template, the
// stamp renderer, reading Korean text and writing an extended-range picture
// as a standard 8-bit PNG. In a Wayland session, where every grab is
// refused, screen capture reads false, a line says why and the report fails.
// Leaves no file behind. Needs a QGuiApplication.
#include "diagnostics/probes/sandbox_probe.h"

#include <QString>

class QIcon;
class QImage;

namespace tw::SelftestReport {

struct Check {
    bool ok = false;
    QString detail;
};

bool run();
// The status icon's line: its size at 18 x 18 and whether it is a mask
// (template) icon that the tray tints itself.
QString iconLine(const QIcon& icon);
// What this computer has of Pikora: readable keys of its preference
// domain, whether it is installed and whether it runs.
PikoraFacts pikoraFacts();
// Every stamp position, style and size burnt into a 400 x 200 picture keeps
// the width, and the height unless the stamp is a caption.
bool stampCheck();
// A drawn Korean and English line read back by the text engine.
Check koreanTextCheck();
// A floating-point picture with values above 1 encodes as an 8-bit PNG.
Check sdrCheck();

} // namespace tw::SelftestReport
