#pragma once
// The application delegate: the hub of the running tray program. It owns the
// tray item and its menu, the capture engine, the history store and the
// delivery; runs the launch sequence; gives every global hot key its handler;
// and refuses a second grab while one is in flight (the busy flag). Every
// method runs on the GUI thread.
#include "app/countdown.h"
#include "app/delivery.h"
#include "app/hotkey_center.h"
#include "app/quit_steps.h"
#include "capture/capture_engine.h"
#include "capture/frozen_picture.h"
#include "capture/selection_geometry.h"
#include "core/banner_content.h"
#include "core/distribution.h"
#include "core/screen_geometry.h"
#include "system/launch_recovery.h"
#include "text/ocr_engine.h"

#include <QDeadlineTimer>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <optional>
#include <qcoro/qcorotask.h>
#include <tl/expected.hpp>

class QUrl;

namespace tw {

class AboutPanel;
class Defaults;
struct CaptureRecord;
struct CardEditRequest;
struct EditorOpenRequest;
class HandOverRefusals;
class HistoryStore;
struct HistoryError;
class RecordingFlow;
class RecordingSession;
class TakeCardController;
class HistoryWindow;
class UpdateCheck;
struct AboutOptions;
class SettingsWindow;
class PictureOpener;
class PikoraWatch;
class TakeoverWatcher;
class StatusMenu;
class Tray;
class TrayHost;
class ScrollCaptureBar;
class ScrollStitchCoordinator;

class AppDelegate : public QObject {
    Q_OBJECT
public:
    using Action = HotkeyCenter::Action;
    // What a grab hands on once its picture exists (delivery, for these flows).
    using Then = std::function<void(const QImage& picture, const CaptureTarget& target)>;

    // The pause before a live grab: the selection or menu has to leave the screen.
    static constexpr uint64_t kSettleNs = 120'000'000;

    // `editorPictureBytes`: what the open editors' pictures may hold together.
    explicit AppDelegate(QObject* parent = nullptr, qint64 editorPictureBytes = kMaxEditorPictureBytes);
    ~AppDelegate() override;

    // The launch sequence; runs once, when the event loop starts.
    void applicationDidFinishLaunching();
    void applicationWillTerminate() {}
    // The menu's Quit: the quit's first steps (QuitSteps: its mark, then
    // letting go), then the event loop ends, and main ends the program
    // with the rest of them. SIGTERM, SIGINT and SIGHUP come here too.
    void quit();
    // How the program ends (quit_steps.h): main gives it the instance's part
    // and ends the program with it.
    QuitSteps& quitSteps() { return quitSteps_; }
    // Arguments handed over by a second start of the program: files open in
    // the editor, links of ours run their action. Held until launch is done.
    void handleArguments(const QStringList& args);
    // Handles one hand-over now: at most kMaxPicturesPerHandOver of its
    // files and links open an editor, none while kMaxOpenEditors are open;
    // one notice says how many were not opened, one for a burst of
    // hand-overs.
    void openArguments(const QStringList& args);
    static constexpr int kMaxPicturesPerHandOver = 20;
    static constexpr int kMaxOpenEditors = 20;
    // The pictures of the open editors together: a picture from outside
    // that would take them past this is refused, saying why.
    static constexpr qint64 kMaxEditorPictureBytes = qint64(2) * 1024 * 1024 * 1024;
    // The arguments of this start, and those handed over before launch.
    void openLaunchArguments();
    // A link of ours (the busy gate and the checks of its menu row hold);
    // any other link does nothing.
    void openLink(const QUrl& url);

    // Opening pictures that exist: the open panel, one file (a notice that
    // names the file and the reason when it cannot be opened), the
    // clipboard's picture. Each is decoded off the GUI thread and opens
    // its editor once read.
    void openImageAction();
    void openImageFile(const QString& path);
    // The same for a path as the system's bytes (a name that is not UTF-8).
    void openImageFile(const QByteArray& nativePath);
    void openClipboardAction();
    // Where those pictures are read, one at a time, within what the open
    // editors may hold together.
    PictureOpener& pictureOpener() const { return *pictures_; }

    // Copy Text: a frozen selection whose text (or, holding only codes, their
    // payloads) goes on the clipboard, into a history row and into the
    // result banner.
    void copyTextAction();
    void startOCRCapture();
    QCoro::Task<> runOCR(QImage image, CaptureTarget target);
    // The code road: payloads copied and recorded, the code banner with its link button.
    void copyCodes(const QStringList& codes, const QImage& image, const CaptureTarget& target);
    // Pin: a frozen selection pinned over the place it came from.
    void pinAreaAction();
    void startPinCapture();
    void pinSelection(const QImage& picture, const CaptureTarget& target);

    // Capture actions (menu rows and hot keys).
    void copyAreaAction();
    void copyScreenAction();
    void captureWindowAction();
    void repeatAreaAction();
    // Scroll Capture: a live selection whose area is captured while the
    // user scrolls it, then delivered as one long picture.
    void scrollCaptureAction();
    void startStitchCapture();
    void runStitchFlow(const Rect& rect);
    // The running scroll capture's coordinator and bar; none when idle.
    ScrollStitchCoordinator* stitchCoordinator() const;
    ScrollCaptureBar* scrollBar() const;
    // Copy Screen and Copy Area after a countdown of `seconds` (the tray's
    // 3, 5 and 10 second rows).
    void timedScreenAction(int seconds);
    void timedAreaAction(int seconds);
    // Shows the newest card again, or the last closed grab.
    void showLastGrabAction();
    // Record Area and Record Area as GIF: each starts a take, or ends the
    // take that runs, whatever its kind.
    void recordAreaAction();
    void recordGIFAction();
    void startRecording(bool gif);
    // The take whose bar is up; none otherwise.
    std::shared_ptr<RecordingSession> recording() const;
    // The card of the last saved take.
    TakeCardController* takeCard() const { return takeCard_.get(); }
    // Pins the clipboard's picture, else its text (a notice when it holds
    // neither), and closes every pin.
    void pinClipboardAction();
    void closeAllPinsAction();

    // The editor. Its entry hooks, installed at launch: a new grab for an
    // open editor, the settings window, and the text result panel's Edit.
    void wireEditorEntries();
    // Opens an editor (or brings a row's open editor to the front).
    void openEditor(const EditorOpenRequest& request);
    // A card's Edit (or its quick edit's All Tools), a History row.
    void openEditorForCard(const CardEditRequest& request);
    void openHistoryRowInEditor(const CaptureRecord& record);
    // Reopens the last closed editor (a notice when none closed yet).
    void reopenLastEditorAction();
    // The editors' outputs the last run was asked for and did not make
    // (a quit cut them): saves of grabs made now, the rest said.
    void finishLeftEditorOutputs();
    // A frozen selection whose picture goes to `completion`; nothing while
    // busy, without access to the screen, or when the selection is cancelled.
    void captureForEditor(std::function<void(const QImage&)> completion);

    // The busy flag: true while a still grab is in flight.
    bool busy() const { return busy_; }
    // Every capture action does nothing while a grab is in flight or a
    // selection is up: a grab would take the selection's own dimmed screen,
    // and a second selection cannot start. (A press read late, after a
    // hang, comes after the selection an earlier press opened.)
    bool captureRefused() const;

    // The permission gate of the actions that show an overlay.
    bool grantedOrAsked();
    void showPermissionMessage();
    // In a Wayland session every grab is refused: logged, and said in a
    // banner. False in an X11 session.
    bool refusedBySession();

    // The grabs.
    // Copy Area: a selection session over every display whose selection is
    // grabbed and delivered.
    // The frozen session; `prepared` holds displays already frozen (the
    // timed area grab), empty otherwise.
    void startCopyArea(std::map<uint32_t, FrozenPicture> prepared = {});
    // What Copy Area does with a selection.
    void copyAreaCompletion(const OverlaySelection& selection);
    // A selection's picture and target, to `then`: cut from the frozen
    // picture it carries, else grabbed live once the overlay is gone.
    void useSelection(const OverlaySelection& selection, Then then);
    void startCopyScreen();
    void startRepeatArea();
    void startTimedScreen(int seconds);
    void startTimedArea(int seconds);
    void startCaptureWindow();
    void grabWindow(uint32_t windowID, const Rect& frame, const std::optional<QString>& ownerName,
                    std::function<void()> copied);
    void runCapture(const Rect& rect, uint64_t settleNs, Then then);
    QCoro::Task<CaptureResult> captureLeavingCardsOut(CaptureTarget target);

    // Delivery of a picture (kind "image" from these flows).
    bool deliverImage(const QImage& picture, const CaptureTarget& target, const QString& kind, CaptureMethod method,
                      const std::optional<QString>& appName);

    // The History window, or the alert that the history could not be opened.
    void showHistory();
    // The actions this program offers, each with the method its tray row
    // and its hot key run. An action is offered exactly when it is listed
    // here: its hot key is grabbed, its row shown and a failure of its key
    // warned about. A flow that lands adds its line and gets all three.
    using Flow = void (AppDelegate::*)();
    static const std::map<Action, Flow>& flows();

    // The About panel, brought forward; what it shows: the product, its
    // version and one line per shortcut of the actions offered.
    void showAbout();
    static AboutOptions aboutOptions();
    // Fetches the update document and tells the result in a banner; a click
    // while a check runs does nothing.
    void checkForUpdatesAction();

    // At the first launch of the direct build of an installed program, turns
    // on starting at login, once: "loginItemSetOnce" is set before the try,
    // so a failure is not repeated. Logged only.
    static void registerLoginItemOnce(Defaults& defaults, Distribution distribution, const QString& program);

    // The takeover of Pikora's keys (direct build): its watcher and the
    // Pikora watch, started at launch; none before.
    TakeoverWatcher* takeoverWatcher() const { return takeoverWatcher_; }
    PikoraWatch* pikoraWatch() const { return pikoraWatch_; }

    // The settings window, made with the delegate and kept for its life.
    SettingsWindow* settingsWindow() const { return settings_.get(); }
    void showSettings();

    // The tray item and its menu.
    void installStatusItem(const QList<Action>& failedHotkeys);
    void menuWillOpen();
    // The handlers each global hot key runs: one per offered action.
    HotkeyCenter::Handlers hotkeyHandlers();
    HotkeyCenter::KeyboardTakers keyboardTakers();

    // The note shown when there is no tray to put the menu in: the hot keys
    // that reach the program, and that the menu is unavailable.
    static BannerContent noTrayNote(const QList<std::pair<QString, QString>>& keys);

    StatusMenu* statusMenu() const { return menu_.get(); }
    Countdown* countdown() const { return countdown_.data(); }
    UpdateCheck* updateCheck() const { return updateCheck_.get(); }
    AboutPanel* aboutPanel() const { return about_.get(); }
    Tray* tray() const { return tray_.get(); }
    Delivery& delivery() { return *delivery_; }
    std::shared_ptr<HistoryStore> historyStore() const { return historyStore_; }
    HistoryWindow* historyWindow() const { return historyWindow_.get(); }
    const OCREngine& ocr() const { return ocr_; }

Q_SIGNALS:
    // The busy flag changed (a grab began or ended).
    void busyChanged(bool busy);

private:
    void setBusy(bool busy);
    // Keeps the busy flag up until the hold is dropped (a flow that goes on
    // after its grab has been handed over).
    std::shared_ptr<void> holdBusy();
    // Clears the after-grab cards out of the way before a grab.
    void clearCards();
    QCoro::Task<> runCaptureTask(Rect rect, uint64_t settleNs, Then then);
    // The guards of both timed actions, then the flow with the busy flag set.
    void startTimed(int seconds, void (AppDelegate::*flow)(int));
    QCoro::Task<> timedAreaTask();
    QCoro::Task<> checkForUpdatesTask();
    QCoro::Task<> useSelectionTask(QImage picture, CaptureTarget target, Then then);
    QCoro::Task<> grabWindowTask(uint32_t windowID, CaptureTarget target, std::optional<QString> ownerName,
                                 std::function<void()> copied);
    void redrawIcon();
    // The life of a take, wired to the clipboard, the cards and the history.
    std::unique_ptr<RecordingFlow> makeRecordingFlow();
    // The take card, wired to the clipboard, the cards and the history.
    std::unique_ptr<TakeCardController> makeTakeCard();
    // Finishes the takes a kill left unsaved, then clears old take movies.
    QCoro::Task<> recoverTakesAtLaunch();
    // A tray host came or went: reinstall the icon, or tell the user how to grab.
    void trayHostChanged(bool available);
    // The launch's steps after its first (applicationDidFinishLaunching):
    // with the History file opened, what stands on it; the cards and what
    // makes a selection come up at once; the hot keys, the tray, and the
    // launch's end.
    void launchWithHistory(const tl::expected<std::shared_ptr<HistoryStore>, HistoryError>& store);
    void launchCards();
    void launchKeysAndTray();

    std::unique_ptr<TrayHost> trayHost_;
    std::unique_ptr<Tray> tray_;
    std::unique_ptr<StatusMenu> menu_;
    CaptureEngine& engine_;
    OCREngine ocr_;
    std::shared_ptr<HistoryStore> historyStore_;
    std::unique_ptr<HistoryWindow> historyWindow_;  // exactly when the store opened
    std::unique_ptr<Delivery> delivery_;
    // The launch's finishing of grabs and takes a kill left: a quit stops it.
    std::shared_ptr<LaunchRecovery> launchRecovery_ = std::make_shared<LaunchRecovery>();
    std::unique_ptr<SettingsWindow> settings_;
    std::unique_ptr<AboutPanel> about_;              // made on first request
    std::unique_ptr<UpdateCheck> updateCheck_;       // made by the first check, kept
    std::unique_ptr<RecordingFlow> recordingFlow_;
    std::unique_ptr<TakeCardController> takeCard_;   // the one card of the last saved take
    QPointer<Countdown> countdown_;                  // while a timed grab counts down
    // How the program ends, whatever asks for it.
    QuitSteps quitSteps_;
    bool busy_ = false;
    int busyHolds_ = 0;
    PictureOpener* pictures_ = nullptr;  // a child: outside pictures read off the GUI thread
    QStringList pendingArguments_;  // handed over before launch was done
    std::unique_ptr<HandOverRefusals> handOverRefusals_;  // made by the first refusal
    bool launching_ = false;  // the launch's steps have begun
    bool launched_ = false;   // and ended
    TakeoverWatcher* takeoverWatcher_ = nullptr;
    PikoraWatch* pikoraWatch_ = nullptr;
    struct StitchSession;
    std::shared_ptr<StitchSession> stitch_;  // while a scroll capture runs
    // Return and Escape between the end of the area choice and the bar.
    class StitchKeys;
    void runStitchFlow(const Rect& rect, std::shared_ptr<StitchKeys> keys);
    QCoro::Task<> stitchFlowTask(Rect rect, std::function<void()> restoreCards, std::shared_ptr<StitchKeys> keys);
};

} // namespace tw
