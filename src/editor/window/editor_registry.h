#pragma once
// The editors open for the user, and what the application hands the editor:
// the registry keeps every open editor alive until its window closes,
// remembers the last editor that closed with a picture (for Reopen Last
// Editor), holds the application's hooks (a new grab for Add Capture,
// opening a picture file, the clipboard's picture, the settings window),
// and opens editors the one way every entry uses: for a grab from its card,
// a history row, the text result panel, a file, the clipboard, or the last
// closed editor. GUI thread only.
#include "editor/model/annotation.h"
#include "editor/window/editor_session.h"
#include "editor/window/editor_stamp_state.h"
#include "system/geometry.h"
#include "system/plist.h"

#include <QImage>
#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tw::picture_file {
struct Room;
}

namespace tw {

struct Error;
class EditorWindowController;
class S3SecretStore;

// What an editor is opened on.
struct EditorOpenRequest {
    QImage picture;                          // the grab before its stamp, when it was stamped
    std::optional<int64_t> historyID;        // the grab's row: names its session file
    std::optional<EditorStampState> stamp;   // the grab's stamp and whether it shows
    std::vector<Annotation> marks;           // made in the card's quick edit
    std::optional<Rect> visibleFrame;        // y-up global points; the screen under the pointer when none
    std::optional<double> pointScale;        // pixels per point
    std::optional<EditorSession> session;    // marks put back directly (Reopen Last Editor)
};

// The hooks the application installs at launch; an empty one leaves its
// command doing nothing.
struct EditorHooks {
    // Takes a new grab and hands its picture to the completion (never
    // called when the grab is refused or cancelled).
    std::function<void(std::function<void(const QImage&)> completion)> captureForEditor;
    std::function<void()> openImage;
    std::function<void()> openClipboard;
    std::function<void()> openSettings;
    // An alert of a failed command (title, then the reason); logged without one.
    std::function<void(const QString& title, const QString& text)> alert;
    // The tray's short confirmation after a save.
    std::function<void()> confirmSaved;
    // What the open editors may still take in of the bound they share, for
    // a picture pasted, dropped or chosen on top of one (the room an opened
    // picture is held to), and the notice of one turned away for want of
    // it, said as for an opened one. None: no bound, and the editor
    // flashes the refusal.
    std::function<picture_file::Room()> pictureRoom;
    std::function<void(const Error& why)> noRoom;
    // The store of the upload secret (the keyring's when none is given).
    std::shared_ptr<S3SecretStore> uploadSecrets;
    // Pikora's preference domain as the settings import and the takeover
    // read it (nothing when it has none); the first editor imports its
    // editor habits from it once.
    std::function<std::optional<PlistDict>()> pikoraDomain;

    // The alert, or a log line without one.
    void showAlert(const QString& title, const QString& text) const;
};

// A closed editor's picture kept for Reopen Last Editor. It is compressed
// (a band of rows at a time, made on a background pool: PNG where PNG gives
// the same pixels back, the rows' own bytes deflated for every other
// format) into a scratch file on disk, so the pixels themselves are given
// back once that is done and the heap holds none of it (only where no
// scratch file can be had are the compressed rows kept in memory);
// reopening decodes it again, in the picture's own format, colour table,
// colour space and resolution. A picture that cannot be compressed is kept
// as it is. Copies share one kept picture.
class KeptPicture {
public:
    explicit KeptPicture(const QImage& picture);
    QSize size() const { return size_; }
    // The picture (waits for the compression while it still runs).
    QImage image() const;
    // Whether the pixels were given back (the compression is done).
    bool compressed() const;
    // The bytes of it the heap holds: the pixels until they are compressed,
    // then what of them no scratch file took.
    qint64 bytesInMemory() const;

private:
    struct State;
    QSize size_;
    std::shared_ptr<State> state_;
};

class EditorRegistry : public QObject {
    Q_OBJECT
public:
    // The picture, marks and stamp of the last editor that closed with one.
    struct LastClosed {
        KeptPicture image;
        EditorSession session;
        std::optional<EditorStampState> stamp;
    };

    explicit EditorRegistry(QObject* parent = nullptr);
    ~EditorRegistry() override;
    // The program's registry.
    static EditorRegistry& shared();

    EditorHooks& hooks() { return hooks_; }
    const EditorHooks& hooks() const { return hooks_; }

    // The open editors, in opening order.
    std::vector<EditorWindowController*> openEditors() const;
    // The bytes of the pictures the open editors hold (each its current
    // picture: a rasterized or grown one counts at its present size; and
    // the pictures of its image marks, decoded, with those still read in).
    qint64 pictureBytes() const;
    // The open editor of a history row, if any.
    EditorWindowController* editorFor(int64_t historyID) const;
    const std::optional<LastClosed>& lastClosed() const { return lastClosed_; }

    // Opens an editor: builds it, starts its use receipt, gives it the
    // copy and pin of the finished picture, puts marks back (the session
    // given, else the card's marks as undoable steps, else the row's saved
    // session, read in the background), registers it, moves it 28 points right and down per editor
    // already open, and brings it to the front with the keyboard on its
    // canvas. A row that has an open editor already brings that one to the
    // front instead (the card's marks, if any, join it), so two editors
    // never write one session file.
    EditorWindowController* open(const EditorOpenRequest& request);
    // What reopens the last closed editor (its marks and stamp; no history
    // row), without its picture: that is read back from lastClosed()'s
    // kept picture, which decodes, so off the GUI thread. None when no
    // editor closed yet.
    std::optional<EditorOpenRequest> reopenRequest() const;

    // Takes an editor in (the opener's step; tests register their own).
    void add(std::unique_ptr<EditorWindowController> editor);
    // An editor's window is closing: it leaves the registry (and is deleted
    // once control returns to the event loop), leaving `last` behind when given.
    void editorClosing(EditorWindowController* editor, std::optional<LastClosed> last);
    // Writes every armed session save now, and waits for those being written
    // (the program is quitting).
    void flushSessions();
    // The program quits: there will be no Reopen Last Editor, so the picture
    // kept for it goes (its compression stops), and the editors the quit
    // closes keep none; their session files are still written.
    void quitBegun();
    bool keepsLastClosed() const { return !quitting_; }

Q_SIGNALS:
    void editorsChanged();

private:
    std::vector<std::unique_ptr<EditorWindowController>> open_;
    std::optional<LastClosed> lastClosed_;
    bool quitting_ = false;
    EditorHooks hooks_;
};

} // namespace tw
