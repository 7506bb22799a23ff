#pragma once
// "--window-shadow-probe": how a single-window grab with its shadow comes
// out on this machine. A plain 400 x 300 point test window is grabbed
// alone through XComposite with our drawn shadow, in up to four passes that
// settle the output size at which the window body keeps its own pixel size;
// then with a translucent body; then the windows at the desktop level and
// each display's wallpaper picture are listed. GUI thread.
#include <QString>
#include <qcoro/qcorotask.h>

class QImage;

namespace tw::WindowShadowProbe {

// 0 when it ran to its end, 2 without a window list, 3 when the test window
// is not listed, 5 without a screen.
QCoro::Task<int> run();
// "picture WxH mean M distinct D" of a picture scaled to 32 x 32 pixels.
QString summary(const QImage& picture);

} // namespace tw::WindowShadowProbe
