#pragma once
// Dragging a file out of this program into any other (a file manager, a
// chat window, a browser): the target is offered the file's location and
// may only copy it. GUI thread; X11 speaks XDND underneath.
#include <QPixmap>
#include <QPoint>
#include <QString>

class QWindow;

namespace tw::drag {

// Drags the file at `path` from where the pointer is; call while the button
// that began the drag is held (from the press's move). `image` follows the
// pointer, `hotSpot` being its point under the pointer. Runs the drag to its
// end in an event loop of its own and says whether a target took the file.
// `source` is the window the drag began in: it holds the keyboard while the
// drag runs, so Escape ends the drag even when the window never had the
// focus (a card), and ends it before a release that came after it however
// late the program reads either.
bool fileOut(const QString& path, const QPixmap& image, const QPoint& hotSpot, QWindow* source);

// Ends the drag under way as a cancelled one; nothing when none is.
void cancel();

} // namespace tw::drag
