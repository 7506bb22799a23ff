#include "app/handover_refusals.h"
#include "app/app_delegate.h"

#include "app/about_panel.h"
#include "app/edit_keys.h"
#include "app/history_notice.h"
#include "app/menu_bar_confirmation.h"
#include "app/grab_keeping.h"
#include "app/picture_opener.h"
#include "app/settings_hotkeys_bridge.h"
#include "app/status_menu.h"
#include "app/takeover_watcher.h"
#include "app/thumbnail_wiring.h"
#include "app/update_check.h"
#include "app/user_msg.h"
#include "capture/desktop_picture.h"
#include "capture/display_content_cache.h"
#include "capture/frozen_grab.h"
#include "capture/overlay_controller.h"
#include "capture/taken_over_cache.h"
#include "capture/window_list_snapshot.h"
#include "cards/banner.h"
#include "cards/banner_views.h"
#include "cards/pin_manager.h"
#include "cards/thumbnail_stack.h"
#include "core/app_mark.h"
#include "core/app_paths.h"
#include "core/app_settings.h"
#include "core/clipboard.h"
#include "core/stamp_renderer.h"
#include "editor/window/editor_registry.h"
#include "editor/window/quick_canvas_view.h"
#include "history/history_store.h"
#include "history/window/history_window.h"
#include "platform/access.h"
#include "platform/appearance.h"
#include "platform/capture.h"
#include "platform/clipboard.h"
#include "platform/panels.h"
#include "platform/tray.h"
#include "platform/tray_host.h"
#include "recording/ui/recording_flow.h"
#include "recording/take_saver.h"
#include "recording/ui/recording_session.h"
#include "recording/ui/take_card.h"
#include "settings/settings_window.h"
#include "system/async.h"
#include "system/defaults.h"
#include "system/files.h"
#include "system/http.h"
#include "system/log.h"
#include "system/login_item.h"
#include "system/memory.h"
#include "text/text_indexer.h"
#include "upload/s3_settings.h"

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QPointer>
#include <QTimer>
#include <QScreen>
#include <algorithm>
#include <atomic>

namespace tw {

namespace {

// The History window over the store, with what it needs from up here: the
// shortcuts its empty states name, the tray's checkmark after a copy, and
// opening a row in the editor.
std::unique_ptr<HistoryWindow> makeHistoryWindow(const std::shared_ptr<HistoryStore>& store,
                                                 std::function<void(const CaptureRecord&)> openInEditor) {
    HistoryWindow::Env env;
    env.shortcutText = [](HistoryHintAction hint) {
        const HotkeyCenter::Action action = hint == HistoryHintAction::copyText     ? HotkeyCenter::Action::ocr
                                            : hint == HistoryHintAction::recordArea ? HotkeyCenter::Action::recordArea
                                                                                    : HotkeyCenter::Action::copyArea;
        const auto shortcut = HotkeyCenter::shortcut(action, Defaults::standard());
        return shortcut ? shortcut->display() : QString();
    };
    env.noteCopied = [] { MenuBarConfirmation::note(); };
    env.openInEditor = std::move(openInEditor);
    return std::make_unique<HistoryWindow>(store, std::move(env));
}

// Why nothing can be grabbed in this session.
void showSessionBanner(const QString& why) {
    Banner::Content c;
    c.title = QStringLiteral("Wayland session");
    c.body = why + u'.';
    c.maxBodyLines = 2;
    c.showsAppName = true;
    Banner::show(c, 10);
}

// A settings file that could not be read was moved aside and every setting
// started from its default: said once, with where the old file is kept.
void tellSettingsSetAside() {
    const std::optional<Defaults::SetAside> aside = Defaults::standard().takeSetAside();
    if (!aside) return;
    QString kept = aside->keptAs;
    const QString home = QDir::homePath();
    if (kept.startsWith(home + u'/')) kept = u'~' + kept.mid(home.size());
    Banner::Content c;
    c.title = QStringLiteral("Settings were reset");
    c.body = QStringLiteral("The old settings file could not be read; it is kept as %1. Every setting is back to its default.")
                 .arg(kept);
    c.maxBodyLines = 5;
    c.showsAppName = true;
    Banner::showWhenFree(c, 15);
}

// Clears what killed writers left in a folder of ours. A missing folder has
// nothing to clear; whatever stands in its place is not ours to touch.
void removeStrayTemporariesInOwn(const QString& path) {
    files::OwnFolder::Options options;
    options.make = false;
    const Result<files::OwnFolder> folder = files::OwnFolder::open(path, options);
    if (folder) {
        folder->removeStrayTemporaries();
    } else if (!folder.error().is(Error::Code::notFound)) {
        twLog.error("temporaries left alone: %{public}s", folder.error().text);
    }
}

} // namespace

AppDelegate::AppDelegate(QObject* parent, qint64 editorPictureBytes)
    : QObject(parent), engine_(CaptureEngine::shared()),
      quitSteps_(QuitSteps::Parts{
          {},
          [recovery = launchRecovery_] { recovery->stop(); },
          // The editors the quit closes keep nothing for Reopen Last Editor,
          // and the picture kept for it stops being compressed: nothing
          // waits for it.
          [] { EditorRegistry::shared().quitBegun(); },
          [] { EditorRegistry::shared().flushSessions(); },
          // The delegate is never destroyed (the program ends without its
          // teardown), so neither is its store, which closes here.
          [this](std::chrono::milliseconds wait) {
              if (historyStore_ && !historyStore_->closeForEnd(wait))
                  twLog.info("quit: the History left open: a write to it is under way");
          },
      }) {
    pictures_ = new PictureOpener(editorPictureBytes, this);
    Delivery::Env env;
    env.recentList = [] { return WindowListSnapshot::shared().recentList(120); };
    env.burn = [](const QImage& picture, const StampSpec& spec) { return StampRenderer::burn(picture, spec); };
    env.textIndexEnabled = [] { return TextIndexer::enabled(); };
    delivery_ = std::make_unique<Delivery>(std::move(env), this);

    SettingsEnv settingsEnv;
    settingsEnv.alert = [](const QString& title, const QString& text) { UserMsg::show(title, text); };
    settingsEnv.hotkeys = std::make_shared<SettingsHotkeysBridge>(
        HotkeyCenter::shared(), [](Action action) { return flows().count(action) != 0; });
    // The General tab's takeover row and button.
    settingsEnv.pikoraInstalled = [] { return PikoraHost().isInstalled(); };
    settingsEnv.readPikora = [] { return std::optional<PlistDict>(PikoraHost().readPikora()); };
    settingsEnv.pikoraDomain = [] { return PikoraHost().domain(); };
    settingsEnv.pikoraSharedKeys = [] {
        QStringList keys;
        for (const auto& [action, name] : PikoraTakeover::pikoraNames())
            if (const auto s = HotkeyCenter::shortcut(action, Defaults::standard())) keys << s->display();
        return keys;
    };
    QPointer<AppDelegate> self(this);
    settingsEnv.pikoraAction = [self] {
        if (!self) return;
        QPointer<QObject> owner(self->settings_.get());
        takeoverButton(appTakeoverEnv(), owner, [self] {
            if (self) self->settings_->refresh();
        }, [](const QString& title, const QString& text) { UserMsg::show(title, text); });
    };
    settings_ = std::make_unique<SettingsWindow>(Defaults::standard(), std::make_shared<KeychainS3SecretStore>(),
                                                 HttpSession::shared(), std::move(settingsEnv));
    takeCard_ = makeTakeCard();
    recordingFlow_ = makeRecordingFlow();
}

AppDelegate::~AppDelegate() {
    // However the program ends: the launch's finishing is not waited for,
    // and a timed grab still counting down has no one left to grab for.
    launchRecovery_->stop();
    if (countdown_) countdown_->cancel();
    // The work under way has what is left of the quit's time.
    quitSteps_.drain();
}

// The launch runs in steps, each a turn of the event loop of its own and
// in this order, so that none holds the GUI thread long; the History file is
// opened on a pool between the first two (SQLite's open and its first
// writes wait on the disk). What comes meanwhile waits for the end: the hot
// keys and the tray come with the last steps, and hand-overs are kept until
// the launch is done.
void AppDelegate::applicationDidFinishLaunching() {
    if (launching_) return;
    launching_ = true;

    // The editing keys of every text field.
    EditKeys::install();
    // What the fields copy or select is served as the program's other
    // offers are, off the GUI thread.
    clipboard::serveOwnSelections();

    // The editor's entry hooks, and the desktop picture its wallpaper
    // ground stands on.
    wireEditorEntries();
    DesktopPicture::install(engine_);
    QPointer<AppDelegate> owner(this);

    // The settings file, read before the launch, may have been set aside
    // then or be set aside later in the run.
    connect(&Defaults::standard(), &Defaults::fileSetAside, this, [] { tellSettingsSetAside(); });
    tellSettingsSetAside();

    // The history: its store, opened on a pool. A damaged file is set aside
    // for a fresh one, now or when a write finds it, and the user is told
    // once either way.
    const QString dbPath = AppPaths::appSupportDir() + QStringLiteral("/history.sqlite");
    auto recovered = [owner](const HistoryRecovery& r) {
        QMetaObject::invokeMethod(QCoreApplication::instance(), [owner, r] {
            if (owner) HistoryNotice::showRecovered(r);
        }, Qt::QueuedConnection);
    };
    startOn(pool(Priority::UserInitiated), [owner, dbPath, recovered] {
        auto store = HistoryStore::openRecovering(dbPath, recovered);
        onMain([owner, store = std::move(store)] {
            if (owner) owner->launchWithHistory(store);
        });
    });
}

void AppDelegate::launchWithHistory(const tl::expected<std::shared_ptr<HistoryStore>, HistoryError>& store) {
    // A quit that began meanwhile ends the launch where it stands.
    if (quitSteps_.begun()) return;
    QPointer<AppDelegate> owner(this);
    // The history's window, the text of new rows read in the background,
    // and old rows swept away.
    if (store) {
        historyStore_ = *store;
    } else {
        twLog.error("history store unavailable: %{public}s", store.error().description);
        HistoryNotice::showUnavailable(store.error());
    }
    delivery_->env().history = historyStore_;
    // Grabs that may be delivered are made into files of the folder where
    // their keeping names them (platform/capture.h): nothing is copied.
    if (historyStore_) xcapture::keepGrabsIn(GrabRecord::folder(historyStore_->dbDirectory()));
    if (historyStore_)
        historyWindow_ = makeHistoryWindow(historyStore_, [owner](const CaptureRecord& r) {
            if (owner) owner->openHistoryRowInEditor(r);
        });
    settings_->setHistoryStore(historyStore_);
    if (historyStore_) {
        std::weak_ptr<HistoryStore> weak = historyStore_;
        delivery_->env().indexText = [weak](const QImage& picture, int64_t rowID, const std::optional<QString>& copyPath) {
            TextIndexer::shared().index(picture, rowID, [weak](int64_t row, const QString& text) -> tl::expected<void, QString> {
                auto store = weak.lock();
                if (!store) return tl::unexpected(QStringLiteral("The history is closed."));
                auto done = store->updateText(row, text);
                if (!done) return tl::unexpected(done.error().description);
                return {};
            }, {}, copyPath);
        };
    }
    if (historyStore_) {
        std::weak_ptr<HistoryStore> weak = historyStore_;
        runOn(Priority::Utility, [weak] {
            if (auto s = weak.lock()) s->sweepWithDefaults(double(QDateTime::currentMSecsSinceEpoch()) / 1000.0);
        });
    }
    // Grabs a kill left without their History row get it now.
    delivery_->recoverGrabs(launchRecovery_);
    // So do the editors' saves a quit cut short; their other outputs are said.
    finishLeftEditorOutputs();

    // Temporaries of writes a kill cut short (a file is named only once it
    // is whole), in the folders the program writes to: the images folder,
    // the save folder (grabs, editor saves, takes, trims of takes), the
    // support folder, its editor sessions, the folders grabs and takes are
    // handed over in (copies to another disk), its records of grabs still
    // to reach the History, the takes' work folder (their records), the other
    // folders Save As wrote to, and the Trash of the save folder's volume and
    // of the home. Only our own forms, whose writers are gone.
    // The folders the user chose are taken as they stand; in a folder of
    // ours a link or another user's folder is refused, never followed.
    const QString support = AppPaths::appSupportDir();
    QStringList ours = {support + QStringLiteral("/EditorSessions"), support + QStringLiteral("/Recovered Grabs"),
                        support + QStringLiteral("/Recovered Takes")};
    if (const QString images = AppPaths::imagesDir(); !images.isEmpty()) ours << images;
    if (historyStore_) ours << GrabRecord::folder(historyStore_->dbDirectory());
    const QStringList chosen = {AppSettings::saveFolder(), support};
    runOn(Priority::Utility, [ours, chosen, support] {
        QStringList own = ours;
        if (const auto takes = TakeFiles::workFolder()) own << *takes;
        QStringList folders = chosen;
        for (const QString& folder : files::writtenFolders(support))
            if (!folders.contains(folder) && !own.contains(folder)) folders << folder;
        for (const QString& folder : folders) files::removeStrayTemporaries(folder);
        for (const QString& folder : own) removeStrayTemporariesInOwn(folder);
        // The Trash takes' trims put the full take in: the home Trash and the
        // save folder's volume's.
        for (const QString& folder : chosen) files::removeStrayTrashTemporaries(folder);
    });
    // Takes a kill left, recorded or being saved, are finished.
    recoverTakesAtLaunch();

    // Pikora's shortcuts, save folder and format come over once, where
    // nothing of ours is set yet (direct build).
    const bool direct = currentDistribution() == Distribution::Direct;
    if (direct) PikoraTakeover::importOnce(Defaults::standard(), PikoraHost());

    // An installed program turns on starting at login once.
    registerLoginItemOnce(Defaults::standard(), currentDistribution(), LoginItem::runningProgram());
    QTimer::singleShot(0, this, &AppDelegate::launchCards);
}

void AppDelegate::launchCards() {
    if (quitSteps_.begun()) return;
    QPointer<AppDelegate> owner(this);
    const bool direct = currentDistribution() == Distribution::Direct;

    // A running Pikora keeps the keys it holds until they are taken over:
    // known before the hot keys are registered below.
    if (direct) {
        pikoraWatch_ = new PikoraWatch(appTakeoverEnv(), workspace::ProcessWatch::kIntervalMs, this);
        pikoraWatch_->start();
    }

    // Short notices appear as banners under the pointer; a notice of the
    // kind on screen changes its words in place.
    UserMsg::setNoticeHandler([](const QString& title, const QString& text) { Banner::noteInPlace(title, text, 5); });
    // Clipboard writes put the checkmark on the tray icon; a picture that
    // cannot be encoded is an alert.
    Clipboard::setReporter({[] { MenuBarConfirmation::note(); },
                            [](const QString& title, const QString& text) { UserMsg::show(title, text); }});

    // The after-grab cards: the process a selection came up over counts
    // as home for their Escape hold, their buttons run the flows below, and
    // every frozen grab leaves them out.
    ThumbnailStack& cards = ThumbnailStack::shared();
    cards.setGrabbedOverPID([] { return OverlayController::shared().lastGrabbedOverPID(); });
    // A new card closes the take card, as the take card closes the cards.
    QPointer<TakeCardController> takeCard = takeCard_.get();
    cards.setCloseTakeCard([takeCard] {
        if (takeCard) takeCard->dismiss();
    });
    // Quick edit draws on the editor's canvas.
    cards.setMakeQuickCanvas(&EditorQuickCanvas::make);
    // What their buttons do: Save, Copy Text, Pin and Edit.
    ThumbnailWiring wiring;
    std::weak_ptr<HistoryStore> weakStore = historyStore_;
    wiring.history = [weakStore] { return weakStore.lock(); };
    wiring.ocr = ocr_;
    // A card's Pin puts its grab over the very area it came from.
    wiring.pin = [](const QImage& picture, double scale, const Rect& at) { PinManager::shared().pin(picture, scale, at); };
    wiring.openEditor = [owner](const CardEditRequest& r) {
        if (owner) owner->openEditorForCard(r);
    };
    wireThumbnail(cards, std::move(wiring));
    // A card's gear opens the settings window at the tab it showed last.
    cards.setOpenSettings([owner] {
        if (owner) owner->showSettings();
    });
    FrozenGrab::env().cardWindowNumbers = [] {
        std::vector<int64_t> out;
        for (uint32_t id : ThumbnailStack::shared().cardWindowNumbers()) out.push_back(id);
        return out;
    };

    // The display-content cache, the taken-over display cache and the
    // overlay windows, built ahead of the first selection so it comes up at
    // once.
    DisplayContentCache::shared().start();
    TakenOverCache::shared().start();
    OverlayController::shared().prewarmWindows();
    // Once work has ended, the shared-memory segments of past grabs go but
    // the largest, one for each display, kept so that the next press, which
    // grabs every display at once, is not held up making and faulting in a
    // segment. The releaser runs on a thread of its own: it reads the count.
    auto displays = std::make_shared<std::atomic<size_t>>(1);
    const auto countDisplays = [displays] { displays->store(std::max<size_t>(1, QGuiApplication::screens().size())); };
    countDisplays();
    connect(qApp, &QGuiApplication::screenAdded, this, countDisplays);
    connect(qApp, &QGuiApplication::screenRemoved, this, countDisplays);
    memory::QuietRelease::shared().addReleaser([displays] { xcapture::releasePooledSegments(displays->load()); });
    QTimer::singleShot(0, this, &AppDelegate::launchKeysAndTray);
}

void AppDelegate::launchKeysAndTray() {
    if (quitSteps_.begun()) return;
    QPointer<AppDelegate> owner(this);
    const bool direct = currentDistribution() == Distribution::Direct;

    // One global hot key per action; the menu names those that could not
    // be taken.
    HotkeyCenter::shared().setKeyboardTakers(keyboardTakers());
    const QList<Action> failed = HotkeyCenter::shared().install(hotkeyHandlers());

    // The tray item, drawn for the tray's look. Without a tray host the
    // hot keys are the only way in, and the user is told so.
    trayHost_ = std::make_unique<TrayHost>();
    installStatusItem(failed);
    connect(trayHost_.get(), &TrayHost::lookChanged, this, [this] { redrawIcon(); });
    connect(trayHost_.get(), &TrayHost::availableChanged, this, &AppDelegate::trayHostChanged);
    if (!trayHost_->available()) trayHostChanged(false);

    // The menu shows the hot keys: rebuild it after every change.
    QPointer<AppDelegate> self(this);
    connect(&HotkeyCenter::shared(), &HotkeyCenter::hotkeysChanged, this, [self] {
        if (!self) return;
        if (self->tray_) self->tray_->remove();
        self->installStatusItem(HotkeyCenter::shared().failed());
    }, Qt::QueuedConnection);

    // The takeover of Pikora's keys waits for a working test grab.
    if (direct) {
        takeoverWatcher_ = new TakeoverWatcher(appTakeoverEnv([owner] {
            if (owner) owner->showPermissionMessage();
        }), this);
        takeoverWatcher_->start();
    }

    // An X session grants every client the screen: there is no access to
    // ask for or to watch. A Wayland session grants none: said once at
    // start (stderr and the log said it already).
    if (const auto why = access::sessionRefusal()) showSessionBanner(*why);
    // An X server that ends (a logout) ends the program through Qt: the
    // quit's steps run first.
    quitSteps_.runWhenXIsLost();
    launched_ = true;
    twLog.info("tarnwick launched version=%{public}s", AppSettings::version());
    // Files and links this start was given, and any handed over meanwhile.
    openLaunchArguments();
}

void AppDelegate::quit() {
    quitSteps_.begin();
    QCoreApplication::quit();
}

void AppDelegate::showHistory() {
    if (historyWindow_) {
        historyWindow_->showAndFocus();
        return;
    }
    UserMsg::show(QStringLiteral("History is unavailable"),
                  QStringLiteral("Tarnwick could not open its history database at ") + AppPaths::appSupportDir() +
                      QStringLiteral("/history.sqlite."));
}

const std::map<AppDelegate::Action, AppDelegate::Flow>& AppDelegate::flows() {
    static const std::map<Action, Flow> table{
        {Action::copyArea, &AppDelegate::copyAreaAction},
        {Action::copyScreen, &AppDelegate::copyScreenAction},
        // The window key runs the same busy-gated action as the menu row.
        {Action::captureWindow, &AppDelegate::captureWindowAction},
        {Action::repeatArea, &AppDelegate::repeatAreaAction},
        {Action::ocr, &AppDelegate::copyTextAction},
        {Action::pinImage, &AppDelegate::pinAreaAction},
        {Action::stitch, &AppDelegate::scrollCaptureAction},
        {Action::recordArea, &AppDelegate::recordAreaAction},
        {Action::recordGIF, &AppDelegate::recordGIFAction},
    };
    return table;
}

HotkeyCenter::Handlers AppDelegate::hotkeyHandlers() {
    QPointer<AppDelegate> self(this);
    HotkeyCenter::Handlers handlers;
    for (const auto& [action, method] : flows())
        handlers[action] = [self, method = method] {
            if (self) (self.data()->*method)();
        };
    return handlers;
}

HotkeyCenter::KeyboardTakers AppDelegate::keyboardTakers() {
    // A press opens the selection overlay unless a grab is in flight or
    // the overlay is up already; the record keys stop a running take instead.
    QPointer<AppDelegate> self(this);
    auto opens = [self](bool recordKey) {
        return [self, recordKey] {
            if (!self || self->captureRefused()) return false;
            return !recordKey || !self->recording();
        };
    };
    HotkeyCenter::KeyboardTakers takers;
    for (Action a : {Action::copyArea, Action::ocr, Action::pinImage, Action::stitch}) takers[a] = opens(false);
    for (Action a : {Action::recordArea, Action::recordGIF}) takers[a] = opens(true);
    return takers;
}

void AppDelegate::installStatusItem(const QList<Action>& failedHotkeys) {
    StatusMenu::Handlers h;
    for (auto& [action, handler] : hotkeyHandlers()) h.actions[action] = std::move(handler);
    QPointer<AppDelegate> self(this);
    h.showLastGrab = [self] {
        if (self) self->showLastGrabAction();
    };
    h.showHistory = [self] {
        if (self) self->showHistory();
    };
    h.showSettings = [self] {
        if (self) self->showSettings();
    };
    h.timedArea = [self](int seconds) {
        if (self) self->timedAreaAction(seconds);
    };
    h.timedScreen = [self](int seconds) {
        if (self) self->timedScreenAction(seconds);
    };
    h.showAbout = [self] {
        if (self) self->showAbout();
    };
    h.checkForUpdates = [self] {
        if (self) self->checkForUpdatesAction();
    };
    h.openImage = [self] {
        if (self) self->openImageAction();
    };
    h.openClipboard = [self] {
        if (self) self->openClipboardAction();
    };
    h.pinClipboard = [self] {
        if (self) self->pinClipboardAction();
    };
    h.closeAllPins = [self] {
        if (self) self->closeAllPinsAction();
    };
    h.reopenLastEditor = [self] {
        if (self) self->reopenLastEditorAction();
    };
    h.quit = [self] {
        if (self) self->quit();
    };

    StatusMenu::BuildState state;
    state.screenRecordingGranted = access::screenCaptureGranted();
    state.failed = failedHotkeys;
    state.leftToPikora = HotkeyCenter::shared().leftToPikora();
    state.shortcut = [](Action a) { return HotkeyCenter::shortcut(a, Defaults::standard()); };
    state.hasLastArea = AppSettings::lastArea().has_value();

    // The old tray item goes before its menu.
    tray_.reset();
    menu_ = std::make_unique<StatusMenu>(state, std::move(h));
    const Look look = trayHost_ ? trayHost_->look() : Appearance::current();
    const QIcon icon = AppMark::statusIcon(look);
    tray_ = std::make_unique<Tray>(icon);
    tray_->setMenu(menu_->menu());
    connect(tray_.get(), &Tray::menuAboutToShow, this, &AppDelegate::menuWillOpen);
    MenuBarConfirmation::shared().attach(tray_->systemTrayIcon());
    MenuBarConfirmation::shared().setLook(look, icon);
    tray_->show();
}

void AppDelegate::showSettings() { settings_->showAndFocus(std::nullopt); }

void AppDelegate::menuWillOpen() {
    if (!menu_) return;
    StatusMenu::OpenState s;
    s.screenRecordingGranted = access::screenCaptureGranted();
    s.hasLastArea = AppSettings::lastArea().has_value();
    const ThumbnailStack& cards = ThumbnailStack::shared();
    s.hasLastGrab = cards.lastClosed().has_value() || (!cards.cards().empty() && cards.cards().back()->panel());
    s.hasPins = !PinManager::shared().pins().empty();
    if (const std::shared_ptr<RecordingSession> take = recording()) s.recordingGIF = take->gif;
    menu_->refresh(s);
}

void AppDelegate::closeAllPinsAction() {
    PinManager::shared().closeAll();
}

void AppDelegate::redrawIcon() {
    if (!tray_ || !trayHost_) return;
    const Look look = trayHost_->look();
    const QIcon normal = AppMark::statusIcon(look);
    // A checkmark on show is redrawn in the new ink and restores the new icon.
    MenuBarConfirmation::shared().setLook(look, normal);
    if (!MenuBarConfirmation::shared().confirming()) tray_->setIcon(normal);
}

void AppDelegate::trayHostChanged(bool available) {
    if (available) {
        twLog.info("tray host available");
        // An icon shown while no tray ran is not picked up by a new one.
        if (tray_) tray_->remove();
        installStatusItem(HotkeyCenter::shared().failed());
        return;
    }
    twLog.error("no tray host: the tray menu is unavailable");
    QList<std::pair<QString, QString>> keys;
    for (Action a : HotkeyCenter::bindable()) {
        if (!HotkeyCenter::shared().isRegistered(a)) continue;
        if (const auto s = HotkeyCenter::shortcut(a, Defaults::standard()))
            keys.append({HotkeyCenter::title(a), s->display()});
    }
    Banner::show(noTrayNote(keys), 15);
}

BannerContent AppDelegate::noTrayNote(const QList<std::pair<QString, QString>>& keys) {
    BannerContent c;
    c.title = QStringLiteral("The tray menu is unavailable");
    if (keys.isEmpty()) {
        c.body = QStringLiteral("No tray is running, and no hot key could be set.");
    } else {
        QStringList parts;
        for (const auto& [title, key] : keys) parts << title + QLatin1Char(' ') + key;
        c.body = QStringLiteral("No tray is running. Hot keys: ") + parts.join(QStringLiteral(", ")) +
                 QLatin1Char('.');
    }
    c.maxBodyLines = 4;
    c.showsAppName = true;
    return c;
}

bool AppDelegate::refusedBySession() {
    const auto why = access::sessionRefusal();
    if (!why) return false;
    twLog.error("capture not started: %{public}s", *why);
    showSessionBanner(*why);
    return true;
}

bool AppDelegate::grantedOrAsked() {
    if (refusedBySession()) return false;
    if (access::screenCaptureGrantedOnce()) return true;
    if (!access::screenCaptureGranted()) access::requestScreenCapture();
    twLog.error("capture not started: screen recording permission missing");
    showPermissionMessage();
    return false;
}

void AppDelegate::showPermissionMessage() {
    Defaults& d = Defaults::standard();
    const QString key = QStringLiteral("screenRecordingSystemPromptShown");
    if (!d.boolean(key)) {
        d.set(key, true);
        return;
    }
    onMain([] {
        Banner::Content c;
        c.title = QStringLiteral("Screen Recording is off");
        c.body = QStringLiteral("Turn it on for Tarnwick in Settings.");
        c.maxBodyLines = 2;
        c.showsAppName = true;
        Banner::show(c, 15);
    });
}

bool AppDelegate::deliverImage(const QImage& picture, const CaptureTarget& target, const QString& kind,
                               CaptureMethod method, const std::optional<QString>& appName) {
    // An X server that ends meanwhile ends the program at once, ahead of
    // whatever this grab's storing makes.
    if (launched_) quitSteps_.runWhenXIsLost();
    return delivery_->deliverImage(picture, target, kind, method, appName);
}

void AppDelegate::setBusy(bool busy) {
    // A flow still working on its grab (Copy Text) keeps the flag up.
    if (!busy && busyHolds_ > 0) return;
    if (busy_ == busy) return;
    busy_ = busy;
    Q_EMIT busyChanged(busy);
}

} // namespace tw
