#pragma once
// "--desktop-clutter-probe [folder]": the file manager's desktop-icon
// windows the grabs would leave out, and, with a folder, the frozen grab
// and the area copy of the main display taken with "hideDesktopIcons" off
// and on, written as PNGs and compared; with `record`, a 2-second take of
// the display in each state too, its frame at 1 s compared the same way. The
// setting is put back as it was. A folder that is not there, a picture
// that cannot be written into it, or a take asked for and not made fails
// the run.
#include <QImage>
#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>

namespace tw::DesktopClutterProbe {

QCoro::Task<bool> probe(std::optional<QString> dir, bool record = false);
// Pixels whose red, green or blue differ by more than 16; -1 for pictures
// of different sizes. Alpha is not compared.
int differing(const QImage& a, const QImage& b);

} // namespace tw::DesktopClutterProbe
