#pragma once
// Drops from other programs' drags. Qt asks the dragging program for the
// dropped data on the GUI thread and waits there for its answer (seconds
// for one that does not answer, however long one that trickles takes), and
// would tell it the drop is over before the data was read. So a drop onto a
// window that takes it is taken from Qt when it comes: the window decides
// from the offered types alone (nothing is fetched while a drag passes
// over it), the data is read on a connection of our own off the GUI
// thread, bounded as a clipboard read is, and only then is the dragging
// program told the drop is over. Drags within this program stay Qt's.
// GUI thread; nothing happens on a platform other than X11.
#include "platform/clipboard.h"
#include "system/result.h"

#include <QPoint>
#include <QStringList>
#include <cstdint>
#include <functional>

class QObject;
class QWindow;

namespace tw::drag {

// A drop taken from Qt.
struct OutsideDrop {
    QStringList offered;  // the types the dragging program offers
    QPoint at;            // where it was dropped, in Qt's global points
    uint32_t source = 0;  // the dragging program's window
    uint32_t target = 0;  // our window it was dropped on
    uint32_t time = 0;    // the drop's time, which its data is asked with
};

// Whether a drop of these types at this point of that window is taken.
using WantsDrop = std::function<bool(QWindow* window, const QStringList& offered, QPoint at)>;
// Takes the drops of other programs onto `owner`'s windows that `wants`
// says it takes: `take` gets each (Qt's own widgets see the drag leave).
// For as long as `owner` lives.
void takeOutsideDrops(const QObject* owner, WantsDrop wants, std::function<void(const OutsideDrop&)> take);

// Reads the types `pick` chooses of a drop taken (`done` as for
// clipboard::readInBackground: GUI thread, while `context` lives, the
// reader's sentence when the dragging program did not answer, did not
// hand the data over within a minute or sent more than 2 GB), then tells
// the dragging program the drop is over, taken or not.
void readOutsideDrop(const OutsideDrop& drop, clipboard::PickTypes pick, const QObject* context,
                     std::function<void(const Result<clipboard::Contents>& read)> done);

} // namespace tw::drag
