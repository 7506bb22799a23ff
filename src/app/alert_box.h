#pragma once
// The warning alert of the program's failures: the failure as its message,
// the reason below it, one "OK" button. Wide enough that the message and
// the program's name in the window's title bar are never cut and a reason
// of a sentence or two reads in few lines. GUI thread.
#include <QString>

class QMessageBox;
class QWidget;

namespace tw::AlertBox {

// The narrowest an alert is, in points.
inline constexpr int kMinWidth = 420;

// A new alert (not shown), deleted when closed. Texts are shown as they
// are, never read as markup.
QMessageBox* make(const QString& title, const QString& text, QWidget* parent);

} // namespace tw::AlertBox
