#pragma once
// The marks a user put on a grab, kept on disk one file per history row
// ("EditorSessions/editor-session-<row>.json" in the support folder) so that
// opening the grab again, also after a restart, brings them back. The file
// is one compact JSON object, {"annotations": [mark, ...]}, each mark in the
// mark JSON the clipboard carries; no picture and no backdrop (the picture
// is the row's, the backdrop lives in the settings).
//
// Reading takes what it can: a mark that cannot be read, or that breaks
// the bounds every mark from outside keeps (a number out of range, a canvas
// grown past what can be drawn), is skipped with one log line and the
// others come back. The skipped marks are kept as they stood in the file
// and written back with the others, so a save never drops what a later
// version of the program could still read. A file that cannot be read at
// all is set aside as "<name>.bad" before anything replaces it. Writes are
// atomic (a temporary beside the file, then a rename). The folder is ours
// alone: a link or another user's folder in its place is refused (logged),
// and nothing is read, written or removed through it.
//
// The history removes the session file of every row it deletes (row ids
// are never reused, and a kept file would keep typed text after the
// history was cleared); nothing here removes files of other rows.
// Reading, decoding and saving run on any thread. A session holding a
// large pasted picture takes seconds to write, so the editor writes in the
// background: one write at a time, in the order asked, and every read and
// every waiting save of a row's file waits for that file's writes asked
// before it.
#include "editor/model/annotation.h"
#include "system/files.h"
#include "system/geometry.h"
#include "system/result.h"

#include <QJsonArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace tw {

struct EditorSession {
    std::vector<Annotation> annotations;
    friend bool operator==(const EditorSession&, const EditorSession&) = default;
};

namespace EditorSessionStore {

// "EditorSessions" in the support folder.
QString defaultFolder();
// The file of a history row in a folder: "<folder>/editor-session-<id>.json".
QString url(int64_t id, const QString& folder);

// Compact JSON of a session, the `kept` marks after the others; nothing
// when a mark cannot be written.
std::optional<QByteArray> encode(const EditorSession& session, const QJsonArray& kept = {});
// What a file's bytes hold: nothing when they are not a JSON object with an
// "annotations" array; otherwise every mark that can be read and keeps the
// bounds, and, as they stood, the others (`kept`). With a picture size, a
// mark that would grow the canvas past what can be drawn is kept aside too.
struct Decoded {
    EditorSession session;
    QJsonArray kept;
    int skipped() const { return int(kept.size()); }
};
std::optional<Decoded> decode(const QByteArray& bytes, std::optional<Size> pictureSize = std::nullopt);

// Writes the marks (and the kept ones after them) as the row's session, or
// removes the row's file when there are none. Failures are logged ("editor
// session save failed: ..."); the previous file then stays as it was.
void save(const std::vector<Annotation>& marks, int64_t id, const QString& folder, const QJsonArray& kept = {});
// The same write, made after those asked before it on a thread of its own
// (a waiting save or a read of the same row waits for it).
void saveInBackground(const std::vector<Annotation>& marks, int64_t id, const QString& folder,
                      const QJsonArray& kept = {});
// Whether a background write of the row's file is still to be made.
bool writing(int64_t id, const QString& folder);
// Waits until every write asked for in the background is made.
void waitForWrites();
// Where background writes run, in order (a thread of their own by
// default); the checks hold them to see the GUI thread go on meanwhile.
void setWriteRunner(std::function<void(std::function<void()> write)> run);
// Runs `write` of the file `file` (a path in the folder of sessions) in the
// background, after every write asked before it, of any file: a record of
// an asked output is written in order with the session writes, and the
// quit's flush waits for it too. Any thread.
void writeInOrder(const QString& file, std::function<void()> write);
// Waits until the background writes of `file` asked so far are made.
void waitForWritesOf(const QString& file);
// The folder of sessions, opened as ours (made, with its parents, when
// `make`): a link or another user's folder in its place is refused.
Result<files::OwnFolder> openFolder(const QString& folder, bool make);

// The row's session: nothing when there is no file or it cannot be read
// (a damaged file is logged; a missing one is not).
std::optional<Decoded> loadDecoded(int64_t id, const QString& folder, std::optional<Size> pictureSize = std::nullopt);
std::optional<EditorSession> load(int64_t id, const QString& folder);

} // namespace EditorSessionStore

} // namespace tw
