#pragma once
// Pastes into our editable text fields (line edits, text and plain-text
// edits, the fields of spin boxes and editable combo boxes, the editor's
// text marks): from the clipboard by the paste keys (Ctrl+V, Shift+Insert)
// and the field menu's Paste, from the text selected last by a middle click
// (and Ctrl+Shift+Insert). Qt would read another program's clipboard on the
// GUI thread and wait there for its owner: seconds for one that does not
// answer, however long one that trickles takes. So Qt never reads it for a
// field: the text is read in the background (clipboard::readInBackground),
// within a bound, and put in at the field's cursor once it comes; a failure
// is said beside the cursor and leaves the field as it was. The field's menu
// is built here, without asking the clipboard anything, with Paste offered.
// Our own clipboard is pasted at once. GUI thread.
#include "platform/clipboard.h"

#include <QtGlobal>

class QMenu;
class QObject;
class QWidget;

namespace tw::paste {

// The most text a field takes from one paste.
inline constexpr qint64 kTextPasteBound = qint64(1) << 20;

// From now on every editable text field of the program pastes as above,
// for as long as `owner` lives. GUI thread, at start.
void takeTextPastes(const QObject* owner);

// Pastes what `board` holds into `widget` (a text field, or a spin or combo
// box holding one) at its cursor, as its paste key does: at once when it is
// our own, else once read. The text goes in only while the field keeps the
// keyboard (another window or a menu taking it for a while ends nothing)
// and still takes text. False when `widget` is no editable text field.
bool pasteInto(QWidget* widget, clipboard::Board board = clipboard::Board::clipboard);

// The field's editing menu, as Qt's own (Undo, Redo, Cut, Copy, Paste,
// Delete, Select All; a spin box's steps), its Paste as pasteInto; none when
// `widget` is no editable text field. Owned by the caller.
QMenu* editMenu(QWidget* widget);

} // namespace tw::paste
