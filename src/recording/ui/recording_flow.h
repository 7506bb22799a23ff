#pragma once
// The life of one take after its area is chosen: the take's session with
// its bar and outline, the recorder started 120 ms after the bar shows (once
// more without sound when sound fails), and the end by Stop, Cancel, the
// record command or the system: the movie saved, its file on the clipboard,
// the use receipt, the take shown and added to the history; or the take
// thrown away. The take's extras join it on the way: the camera bubble
// with the bar, the Do Not Disturb hold alongside the recorder's start, the
// keystroke display once the recorder runs; none of them ever stops a take,
// and what was left out goes into the receipt and the take card's note.
// A press that comes while the recorder is still starting
// waits for the start and then ends the take, so no capture is ever left
// running without its bar. A finished take is never deleted: one that
// cannot be saved waits in the recovery folder, and the message says where.
//
// The application hands down what the flow talks to (the clipboard, the
// take card, the history, its busy flag). GUI thread only.
#include "core/screen_geometry.h"
#include "recording/do_not_disturb.h"
#include "recording/pending_take.h"
#include "recording/recording_options.h"
#include "recording/saved_take.h"
#include "recording/take_saver.h"
#include "recording/ui/take_history.h"
#include "system/launch_recovery.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <tl/expected.hpp>
#include <vector>

namespace tw {

class CameraProvider;
class Defaults;
class InputWatch;
class RecordingSession;
class TakeSound;
class TakeSource;
struct KeyPress;

class RecordingFlow : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kReceiptKey = "journey.recording";
    static constexpr int kSettleMs = 120;

    struct Env {
        // What every take is captured through.
        std::shared_ptr<TakeSource> source;
        Defaults* defaults = nullptr;  // the standard store when none
        // The screens now, for the chosen area's display.
        std::function<std::vector<ScreenGeometry::ScreenInfo>()> screens;
        // Screen access, and what to do when it is missing (ask, tell).
        std::function<bool()> accessGranted;
        std::function<void()> accessMissing;
        // The owner of the topmost window at a global point.
        std::function<std::optional<QString>(const Point&)> appNameAt;
        // The application's busy flag, held while a take's bar is up.
        std::function<void(bool)> setBusy;
        // A modal message.
        std::function<void(const QString& title, const QString& text)> alert;
        // The saved file on the clipboard as its only object, confirmed.
        std::function<void(const QString& path)> copyFile;
        // Shows the saved take (the take card).
        std::function<void(const SavedTake&)> present;
        // Adds the take to the history; awaited. Its poster is a frame read
        // from the file, `withPoster`; without, the row has none.
        std::function<QCoro::Task<>(SavedTake, TakeHistory::RowTexts, bool withPoster)> addToHistory;
        // After a trim a launch finished: the take's row gets the kept length
        // and, `withPoster`, a poster of the trimmed file; awaited.
        std::function<QCoro::Task<>(SavedTake, bool withPoster)> trimmedInHistory;
        // Writes a GIF take's GIF; without it GIF takes are saved as movies.
        TakeSaver::GIFExport exportGIF;
        // Whether the history has a row for a file written since a moment
        // (a recovered take's row is never added twice, and a row of an
        // earlier file of that name is not its row); none without a history.
        std::function<bool(const QString& path, const QDateTime& since)> hasHistoryRow;
        // A short notice (the banner).
        std::function<void(const QString& title, const QString& text)> notice;
        // Where takes are recorded, and where unsaved ones are kept.
        std::function<tl::expected<QString, QString>()> workFolder;
        std::function<QString()> recoveryFolder;
        // The extras' sources: the cameras (default: the desktop's), the key
        // watch (default: the desktop's), the Do Not Disturb backend
        // (default: the desktop's) and whether this build may hold
        // notifications (default: the direct build).
        std::shared_ptr<CameraProvider> cameras;
        std::function<std::unique_ptr<InputWatch>(std::function<void(const KeyPress&)>)> keys;
        DoNotDisturb::FindBackend findQuiet;
        std::function<bool()> quietAllowed;
        int settleMs = kSettleMs;
    };

    explicit RecordingFlow(Env env, QObject* parent = nullptr);
    ~RecordingFlow() override;

    // The take whose bar is up; none otherwise.
    std::shared_ptr<RecordingSession> recording() const { return recording_; }

    // The record command opens the take's sound sources while its area is
    // chosen, so that they already run when its first picture is taken
    // (a source may take a second or two to send its first sound); the
    // take begun next uses them. A choice given up lets them go.
    void prepareSound(bool gif);
    void dropPreparedSound();
    // Starts a take on a chosen global rectangle.
    void beginRecording(const Rect& rect, bool gif);
    // Ends a take: `keep` stops and saves it, otherwise it is thrown away.
    // Once per take; later calls do nothing.
    void finishRecording(const std::shared_ptr<RecordingSession>& session, bool keep);
    // Takes the take's bar down and frees the application for other grabs.
    void endRecordingUI(const std::shared_ptr<RecordingSession>& session);
    // Names and moves the finished movie (or exports the GIF).
    QCoro::Task<tl::expected<SavedFile, QString>> saveRecording(QString movie, std::shared_ptr<RecordingSession> session,
                                                                TakeSaver::SaveOptions options = {});
    // At launch: every take a kill left in the work folder, while it
    // recorded or while it was saved, is finished (its movie made whole,
    // saved and added to the history) or, when that cannot be done, its
    // movie is kept in the recovery folder, readable by its owner; a take
    // whose file was saved gets its missing history row. A take that cannot
    // be played is kept as it was, one that cannot be read likewise. Its
    // record is marked while a step decodes or encodes it (the movie mended,
    // its GIF made, its poster): a take whose last attempt ended the program
    // is not tried again but kept as it is, or, once saved, gets its row
    // without a poster. A quit (recovery->stop()) stops the attempt under
    // way and takes its mark back; the next launch finishes the take. A
    // movie that is a link, or a second name of another file, is set aside
    // untouched. One notice tells of every take saved (and where), kept or
    // waiting for the recovery folder. What killed exports and copies left
    // in the work folder goes, and what killed copies left in the recovery
    // folder. A movie whose hand-over to the recovery folder a kill cut
    // after it had its name there is not handed over twice. Trims a kill
    // cut short are brought to agree with their rows first: the row takes a
    // trim whose file is in place, and a full take whose name the kill left
    // empty comes back from the Trash. GUI thread.
    QCoro::Task<> recoverTakes(std::shared_ptr<LaunchRecovery> recovery = nullptr);

private:
    // What became of a take found at launch.
    enum class Recovered { finished, saved, kept, unplayable, unreadable, lost, waiting, stopped, left };
    struct Outcome {
        Recovered what = Recovered::left;
        QString where;  // saved: the file; waiting: why the recovery folder cannot be used
    };

    static PendingTake pendingTake(const RecordingSession& session, const QString& movie);
    QCoro::Task<Outcome> recoverTake(PendingTake take, std::shared_ptr<LaunchRecovery> recovery);
    // A take movie found without its record (the record could not be written).
    QCoro::Task<Outcome> recoverLooseMovie(QString movie, std::shared_ptr<LaunchRecovery> recovery);
    // Makes a found movie whole and plain; whether it holds anything
    // (false: nothing was recorded) or an error when it cannot be played.
    QCoro::Task<tl::expected<bool, QString>> mendMovie(QString movie);
    // Keeps a finished movie in the recovery folder, its owner's to read;
    // where it went. `choosing` hears its name there before it takes it.
    QCoro::Task<tl::expected<LaunchRecovery::HandedOver, QString>> keepInRecovery(QString movie, TakeNaming naming,
                                                                                  files::Choosing choosing = {});
    // Brings the trims a kill cut short to agree with their rows.
    // False when the quit came (or the flow went) meanwhile.
    QCoro::Task<bool> recoverTrims(QStringList records, std::shared_ptr<LaunchRecovery> recovery);
    Defaults& defaults() const;
    void appendReceipt(const RecordingSession& session);
    QCoro::Task<> startTask(std::shared_ptr<RecordingSession> session, RecordingOptions options);
    void startCamera(RecordingSession& session);
    void startKeys(RecordingSession& session);
    void startFailed(const std::shared_ptr<RecordingSession>& session, const RecordingError& error);
    QCoro::Task<> finishTask(std::shared_ptr<RecordingSession> session, bool keep, double pressedAt);
    QCoro::Task<> discard(std::shared_ptr<RecordingSession> session);
    // The failure of a kept take: reported; a finished movie is kept, never removed.
    QCoro::Task<> failed(std::shared_ptr<RecordingSession> session, QString why, std::optional<QString> finishedMovie);

    Env env_;
    std::shared_ptr<RecordingSession> recording_;
    std::shared_ptr<TakeSound> preparedSound_;
};

} // namespace tw
