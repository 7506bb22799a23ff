#pragma once
// The tray icon's menu. The menu is built from the state of
// the hot keys and the flows the program has; rows whose flows are missing
// are hidden, and so are warnings about their keys. Every row is kept by its QAction pointer, so the delegate and
// the tests reach rows without searching titles. GUI thread only.
#include "app/hotkey_center.h"
#include "core/shortcut.h"

#include <QByteArray>
#include <QIcon>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

class QAction;
class QMenu;

namespace tw {

class StatusMenu : public QObject {
    Q_OBJECT
public:
    using Action = HotkeyCenter::Action;

    // What the rows do. A row with no handler is hidden.
    struct Handlers {
        std::map<Action, std::function<void()>> actions;
        std::function<void(int seconds)> timedArea, timedScreen;
        std::function<void()> openScreenRecordingSettings;
        std::function<void()> openImage, openClipboard, pinClipboard, reopenLastEditor, showLastGrab, closeAllPins;
        std::function<void()> showHistory, showSettings, showAbout, checkForUpdates;
        std::function<void()> quit;
    };

    // The state a build reads.
    struct BuildState {
        bool screenRecordingGranted = true;
        QList<Action> failed;              // in the order the hot-key centre reports them
        std::set<Action> leftToPikora;
        std::function<std::optional<Shortcut>(Action)> shortcut;  // in force; none when off
        bool hasLastArea = false;
    };

    // The state an opening reads.
    struct OpenState {
        bool screenRecordingGranted = true;
        bool hasLastArea = false;
        bool hasPins = false;
        bool hasLastGrab = false;
        // The recording in progress: none, or whether it is a GIF.
        std::optional<bool> recordingGIF;
    };

    struct Items {
        QAction* permission = nullptr;
        QAction* permissionSeparator = nullptr;
        QList<QAction*> failedWarnings;
        QAction* pikoraKeeps = nullptr;  // only when a kept shortcut exists
        QAction* warningSeparator = nullptr;  // only when a warning row exists
        std::map<Action, QAction*> actions;
        QAction* areaAfter = nullptr;
        QAction* screenAfter = nullptr;
        QList<QAction*> areaAfterDelays, screenAfterDelays;  // 3, 5, 10 seconds
        QList<QAction*> groupSeparators;  // before the second and the third group
        QAction* toolsSeparator = nullptr;
        QAction *openImage = nullptr, *editClipboard = nullptr, *pinClipboard = nullptr,
                *reopenLastEditor = nullptr, *showLastGrab = nullptr, *closeAllPins = nullptr;
        QAction* windowsSeparator = nullptr;
        QAction *history = nullptr, *settings = nullptr;
        QAction* aboutSeparator = nullptr;
        QAction *about = nullptr, *checkForUpdates = nullptr, *quit = nullptr;
    };

    StatusMenu(const BuildState& state, Handlers handlers, QObject* parent = nullptr);
    ~StatusMenu() override;

    QMenu* menu() const { return menu_.get(); }
    const Items& items() const { return items_; }

    // The refresh on opening: enabled and hidden states and the record rows.
    void refresh(const OpenState& state);
    void refreshRecordItems(std::optional<bool> recordingGIF);

    // The three blocks of capture rows.
    static const QList<QList<Action>>& menuGroups();
    // The symbol name of each action's row, and the desktop icon drawn for it.
    static QString symbol(Action action);
    static QIcon symbolIcon(const QString& symbol);
    // "Pikora Keeps A, B Until Screen Recording Is On".
    static QString pikoraKeepsTitle(const QStringList& texts);
    static QList<int> delays() { return {3, 5, 10}; }

private:
    QAction* addRow(const QString& title, const QString& symbol, const std::function<void()>& handler);
    void tidySeparators();

    std::unique_ptr<QMenu> menu_;
    Items items_;
    Handlers handlers_;
};

} // namespace tw
