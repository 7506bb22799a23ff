#pragma once
// The scripted UI checks: each opens a real piece of the program's UI,
// keeps it on screen and rewrites its trace file 20 times a second until
// the outside checker ends the process; it never ends by itself. The check
// object lives as long as the process and keeps everything of the check
// alive. GUI thread only.
#include <QElapsedTimer>
#include <QJsonArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <memory>
#include <optional>

namespace tw {

class EditorMemory;
class EditorWindowController;
struct CapturedShot;

namespace checks {
class EditorTrace;
class TraceWriter;
} // namespace checks

class EditorCheck : public QObject {
    Q_OBJECT
public:
    EditorCheck();
    ~EditorCheck() override;

    // Opens an editor window on the picture file, as the program opens one
    // for a user, and starts the trace and the main-thread gap meter; its
    // copies are counted (and written to `copyTo`) instead of reaching the
    // clipboard. False when the picture cannot be read.
    bool run(const QString& image, const QString& trace, const std::optional<QString>& copyTo,
             const std::optional<QString>& look);

    // Shows the after-grab card for the picture file as if it had just been
    // grabbed; the card's copies are counted (and written to `copyTo`), its
    // Edit opens a real editor and its Pin pins the picture. False when the
    // picture cannot be read or there is no screen.
    bool runThumbnail(const QString& image, const QString& trace, const std::optional<QString>& copyTo);

    // One tick of the editor trace.
    void write();
    // One tick of the thumbnail trace.
    void writeThumbnail();
    // Waits for the trace files queued so far.
    void drainWrites();

private:
    void gapTick();
    // Opens the editor for a card's grab and marks.
    void openFromCard(const CapturedShot& shot, const QJsonArray& marks);

    std::unique_ptr<checks::TraceWriter> writer_;
    std::unique_ptr<checks::EditorTrace> editorTrace_;
    QString trace_;
    std::optional<QString> copyTo_;
    int64_t copies_ = 0;
    QPointer<EditorWindowController> editor_;
    // The cards' memory of the last tool (the user's store, read live).
    std::unique_ptr<EditorMemory> cardMemory_;
    QTimer timer_;
    QTimer gapTimer_;
    QElapsedTimer gapClock_;
    double gapLastMs_ = -1;
    double longestGapMs_ = 0;
};

} // namespace tw
