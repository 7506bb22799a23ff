#pragma once
// Drops from other programs' drags. Qt would ask the dragging program for
// the data on the GUI thread and wait there for its answer (seconds for
// each type of one that does not answer, however long one that trickles
// takes), already while a drag only passes over a text field, and every
// text field takes drops. So Qt never sees another program's drag: this
// program answers the drag protocol itself. Whether a drag is taken is
// decided from the offered types and the point alone (nothing is fetched
// while it passes over), by the parts that take drops; every other drag is
// refused. A drop taken is read on a connection of our own off the GUI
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

// A drop taken.
struct OutsideDrop {
    QStringList offered;  // the types the dragging program offers
    QPoint at;            // where it was dropped, in Qt's global points
    uint32_t source = 0;  // the dragging program's window
    uint32_t target = 0;  // our window it was dropped on
    uint32_t time = 0;    // the drop's time, which its data is asked with
};

// The most a drop's data may hold, all its types together.
inline constexpr qint64 kDropBound = qint64(2) << 30;

// From now on, answers every drag of another program over any window of
// this program, refusing those no part takes. Done once at start, before
// the first window shows; takeOutsideDrops does it too.
void answerOutsideDrags();

// Whether a drop of these types at this point of that window is taken;
// asked as the drag moves and once more at the drop.
using WantsDrop = std::function<bool(QWindow* window, const QStringList& offered, QPoint at)>;
// Takes the drops of other programs that `wants` says it takes: `take` gets
// each. For as long as `owner` lives; the parts that take drops are asked
// in the order they came.
void takeOutsideDrops(const QObject* owner, WantsDrop wants, std::function<void(const OutsideDrop&)> take);

// Our window a drop was made on, while it exists.
QWindow* droppedOn(const OutsideDrop& drop);

// Reads the types `pick` chooses of a drop taken (`done` as for
// clipboard::readInBackground: GUI thread, while `context` lives, the
// reader's sentence when the dragging program did not answer, did not
// hand the data over within a minute or said or sent more than `maxBytes`,
// which is refused before it is sent or as it passes the bound), then tells
// the dragging program the drop is over, taken or not.
void readOutsideDrop(const OutsideDrop& drop, clipboard::PickTypes pick, const QObject* context,
                     std::function<void(const Result<clipboard::Contents>& read)> done, qint64 maxBytes = kDropBound);

} // namespace tw::drag
