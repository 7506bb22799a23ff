#pragma once
// The system clipboard (the X CLIPBOARD selection, and the primary
// selection when one of our fields holds it). What the process offers is
// served to other programs by a selection owner of its own, on its own
// connection and thread (selection_owner.h), never by Qt on the GUI thread,
// and kept for as long as the process runs; at the quit it is handed to a
// clipboard manager when one runs. Copies made in Qt's own fields are taken
// over by it the same way (serveOwnSelections). A picture on it is read by
// picture_file. Without X (the offscreen platform) the offers live in Qt's
// clipboard, inside the process. GUI thread only.
#include "system/result.h"

#include <QByteArray>
#include <QFuture>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>

class QMimeData;
class QObject;

namespace tw::clipboard {

inline constexpr const char* kPngType = "image/png";
// One editor mark as JSON.
inline constexpr const char* kMarkType = "com.brassfinches.tarnwick.mark";

// Which of X's selections an offer or a read is: the clipboard, or the
// text selected last in any program (the PRIMARY selection, which a middle
// click pastes).
enum class Board { clipboard, selection };
// The most a read takes unless told less.
inline constexpr qint64 kReadBound = qint64(2) << 30;

// Replaces the clipboard with plain text.
void setText(const QString& text);
// Replaces the clipboard with a PNG picture, offered byte for byte as
// "image/png" and in the other picture types Qt writes, made when asked
// for off the GUI thread.
void setPng(const QByteArray& png);
// Replaces the clipboard with a picture whose PNG is still being made on a
// pool (`png`; empty bytes when the encoding fails): the types are told at
// once, and the bytes handed over once made, a request meanwhile waiting
// for them off the GUI thread. An encoding that fails takes the offer back
// (and any offer grown from it, addData), so no reader ever gets an empty
// picture. Returns the offer, for as long as it is the clipboard's.
const QMimeData* setPngInMaking(QFuture<QByteArray> png);
// Whether `data` is such an offer whose PNG is not made yet.
bool inMaking(const QMimeData* data);
// Runs `done` on the GUI thread, while `context` lives, once every byte
// `offer` holds is made: true when it is whole, false when its picture
// could not be made (or `offer` is none). At once when nothing is in making.
void whenMade(const QMimeData* offer, const QObject* context, std::function<void(bool whole)> done);
// Replaces the clipboard with one file as its only object: its URL
// ("text/uri-list") and the same in the copied-files form GNOME's and KDE's
// file managers paste as a copy. A relative path is taken from the current
// folder.
void setFile(const QString& path);
// Adds one type to what the clipboard holds now, keeping the other types
// (a copied picture keeps its PNG, made or in making, when a mark is added
// beside it); nothing of it is read or waited for.
void addData(const QString& type, const QByteArray& bytes);
// What this program offers on the clipboard (or the primary selection)
// now; none when another program holds it. Read without asking anyone.
const QMimeData* contents(Board board = Board::clipboard);

// From now on, what Qt's own fields put on the clipboard or the primary
// selection (a copy, a selection made) is taken over and served as our
// other offers are; Qt keeps none of it. Called once at the start.
void serveOwnSelections();
// At the quit: the clipboard, when it is ours and whole, handed to the
// clipboard manager (when one runs) so that it outlives the program,
// waiting for the manager up to `bound`. True when the manager took it.
bool handOverAtQuit(std::chrono::milliseconds bound);

// What the clipboard (or the selection) holds, read without holding up the
// GUI thread: data holding the types `pick` chooses among those offered
// (X's text targets come as text), and the names of all it offered. Another
// program's answer is awaited on a connection of its own, however large or
// slow it is, and refused past `maxBytes`; our own is read at once (once a
// picture in making is made), and `done` may then run before this returns. `done` runs on the GUI thread,
// only while `context` exists, with the reader's sentence when it could not
// be read (its owner did not answer, or it held more than the reader takes;
// logged too).
struct Contents {
    std::shared_ptr<const QMimeData> data;
    QStringList offered;
};
using PickTypes = std::function<QStringList(const QStringList& offered)>;
void readInBackground(PickTypes pick, const QObject* context, std::function<void(const Result<Contents>& read)> done,
                      Board board = Board::clipboard, qint64 maxBytes = kReadBound);
// The picks of readInBackground: the picture as picture_file::offer takes
// it (the bytes of the first picture type the readers know, PNG first, else
// the copied files) and, with `textToo`, the text beside it; for a paste,
// the mark alone when one is offered, else the picture.
QStringList pickPicture(const QStringList& offered, bool textToo);
QStringList pickPaste(const QStringList& offered);
// The text alone, in the richest of its types offered; none when no text is.
QStringList pickText(const QStringList& offered);

} // namespace tw::clipboard
