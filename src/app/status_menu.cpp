/*
 * Builds the program's menu once, in the constructor, from the state and handlers it is given, and
 * afterwards only adjusts it. Rows whose handler is empty are created hidden instead of left out,
 * so the pointers kept in items_ can be used later without a check. refresh() updates what may
 * change between openings: the permission pair, a few enabled states and the two record rows. The
 * warnings and the shortcuts beside the rows stay as built, so showing a change in them takes a
 * new StatusMenu.
 */
#include "app/status_menu.h"

#include "platform/symbols.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>

namespace tw {

namespace {
using Action = HotkeyCenter::Action;

// Desktop icon names for the row symbols; a row whose icon the theme lacks
// shows our own drawing of the symbol.
QString themeName(const QString& symbol) {
    // Built on first use and shared by later calls. Symbols without an entry, such as "pin.square"
    // or "rectangle.stack", yield an empty name and so end up with our own drawing.
    static const std::map<QString, QString> names{
        {QStringLiteral("rectangle.dashed"), QStringLiteral("edit-select")},
        {QStringLiteral("display"), QStringLiteral("video-display")},
        {QStringLiteral("macwindow"), QStringLiteral("window")},
        {QStringLiteral("arrow.counterclockwise"), QStringLiteral("view-refresh")},
        {QStringLiteral("text.viewfinder"), QStringLiteral("edit-find")},
        {QStringLiteral("pin"), QStringLiteral("window-pin")},
        {QStringLiteral("arrow.up.and.down.square"), QStringLiteral("go-down")},
        {QStringLiteral("record.circle"), QStringLiteral("media-record")},
        {QStringLiteral("photo.stack"), QStringLiteral("image-x-generic")},
        {QStringLiteral("stop.circle"), QStringLiteral("media-playback-stop")},
        {QStringLiteral("timer"), QStringLiteral("chronometer")},
        {QStringLiteral("exclamationmark.shield"), QStringLiteral("dialog-warning")},
        {QStringLiteral("photo"), QStringLiteral("document-open")},
        {QStringLiteral("doc.on.clipboard"), QStringLiteral("edit-paste")},
        {QStringLiteral("clock.arrow.circlepath"), QStringLiteral("document-open-recent")},
        {QStringLiteral("gearshape"), QStringLiteral("preferences-system")},
        {QStringLiteral("info.circle"), QStringLiteral("help-about")},
        {QStringLiteral("arrow.down.circle"), QStringLiteral("system-software-update")},
        {QStringLiteral("xmark.square"), QStringLiteral("application-exit")},
    };
    auto it = names.find(symbol);
    return it == names.end() ? QString() : it->second;
}

QAction* separator(QMenu& menu) { return menu.addSeparator(); }
} // namespace

// The order of the rows and where separators fall. repeatArea and both record actions must stay in
// here: the refresh functions look their rows up in items_.actions and use them without a null
// check. The timed submenus hang on the first group by its index.
const QList<QList<Action>>& StatusMenu::menuGroups() {
    static const QList<QList<Action>> groups{
        {Action::copyArea, Action::copyScreen, Action::captureWindow, Action::repeatArea},
        {Action::ocr, Action::pinImage, Action::stitch},
        {Action::recordArea, Action::recordGIF}};
    return groups;
}

// Escape has no menu row and so no symbol; it gets an empty string.
QString StatusMenu::symbol(Action action) {
    switch (action) {
    case Action::copyArea: return QStringLiteral("rectangle.dashed");
    case Action::copyScreen: return QStringLiteral("display");
    case Action::captureWindow: return QStringLiteral("macwindow");
    case Action::repeatArea: return QStringLiteral("arrow.counterclockwise");
    case Action::ocr: return QStringLiteral("text.viewfinder");
    case Action::pinImage: return QStringLiteral("pin");
    case Action::stitch: return QStringLiteral("arrow.up.and.down.square");
    case Action::recordArea: return QStringLiteral("record.circle");
    case Action::recordGIF: return QStringLiteral("photo.stack");
    case Action::escape: break;
    }
    return {};
}

QIcon StatusMenu::symbolIcon(const QString& symbol) {
    // The desktop's own icon where its theme has one; else our drawing of
    // the symbol, so no row goes without.
    const QString name = themeName(symbol);
    // Asked first because fromTheme() gives an empty icon for a name it cannot find, and the row
    // would then show none.
    if (!name.isEmpty() && QIcon::hasThemeIcon(name)) return QIcon::fromTheme(name);
    return Symbols::icon(symbol);
}

QString StatusMenu::pikoraKeepsTitle(const QStringList& texts) {
    // For the texts "A" and "B" this reads "Pikora Keeps A, B Until Screen Recording Is On". The
    // list must not be empty; the constructor checks that before it calls.
    return QStringLiteral("Pikora Keeps ") + texts.join(QStringLiteral(", ")) +
           QStringLiteral(" Until Screen Recording Is On");
}

// The menu owns the new row. The connection keeps its own copy of the handler, which it needs
// because callers may pass a temporary, and it ends with this object.
QAction* StatusMenu::addRow(const QString& title, const QString& sym, const std::function<void()>& handler) {
    QAction* a = menu_->addAction(symbolIcon(sym), title);
    if (handler)
        connect(a, &QAction::triggered, this, [handler] { handler(); });
    else
        a->setVisible(false);  // its flow is not part of this program yet
    return a;
}

// The menu has no parent, since a QMenu can only belong to a widget and this is a plain QObject;
// the unique_ptr owns it instead. The rows are added from top to bottom, so the order of the
// statements is the order on screen.
StatusMenu::StatusMenu(const BuildState& state, Handlers handlers, QObject* parent)
    : QObject(parent), menu_(std::make_unique<QMenu>()), handlers_(std::move(handlers)) {
    QMenu& m = *menu_;
    m.setToolTipsVisible(false);

    // 1-2: the Screen Recording warning.
    items_.permission = addRow(QStringLiteral("Turn On Screen Recording\u2026"),
                               QStringLiteral("exclamationmark.shield"), handlers_.openScreenRecordingSettings);
    items_.permissionSeparator = separator(m);
    // The handler is tested again because setVisible(true) would undo the hiding addRow() does for
    // a row without one.
    const bool showPermission = !state.screenRecordingGranted && handlers_.openScreenRecordingSettings;
    items_.permission->setVisible(showPermission);
    items_.permissionSeparator->setVisible(showPermission);

    // 3-5: hot keys that failed and keys left to Pikora, for the rows shown only.
    auto offered = [this](Action a) {
        // An action that is listed with an empty function counts as not offered, the same test by
        // which addRow() hides its row.
        const auto it = handlers_.actions.find(a);
        return it != handlers_.actions.end() && bool(it->second);
    };
    for (Action a : state.failed) {
        if (!offered(a)) continue;
        QAction* w = m.addAction(HotkeyCenter::title(a) + QStringLiteral(" Hotkey In Use by Another App"));
        // Only a notice, so it cannot be chosen.
        w->setEnabled(false);
        items_.failedWarnings << w;
    }
    QStringList kept;
    // Runs over the bindable list and not over the set, so the shortcuts are named in the centre's
    // order.
    for (Action a : HotkeyCenter::bindable()) {
        if (!state.leftToPikora.count(a) || !offered(a)) continue;
        // The lookup function itself may be empty, and an action without a shortcut has nothing to
        // name.
        const auto s = state.shortcut ? state.shortcut(a) : std::nullopt;
        if (s) kept << s->display();
    }
    if (!kept.isEmpty()) {
        items_.pikoraKeeps = m.addAction(pikoraKeepsTitle(kept));
        items_.pikoraKeeps->setEnabled(false);
    }
    // Only made when at least one warning stands above it.
    if (!items_.failedWarnings.isEmpty() || items_.pikoraKeeps) items_.warningSeparator = separator(m);

    // 6-9: the capture rows, the timed submenus after the first group.
    const QList<QList<Action>>& groups = menuGroups();
    // A separator goes before each group but the first; whether it shows is settled by
    // tidySeparators() at the end.
    for (int g = 0; g < groups.size(); ++g) {
        if (g > 0) items_.groupSeparators << separator(m);
        for (Action a : groups[g]) {
            std::optional<Shortcut> shown;
            // The row shows a shortcut only if the key is ours: one that failed to register or is
            // left to Pikora stays blank here, and the warnings above speak of it instead.
            if (!state.failed.contains(a) && !state.leftToPikora.count(a) && state.shortcut) shown = state.shortcut(a);
            auto h = handlers_.actions.find(a);
            // An action without a handler gets an empty function, which gives a hidden row. It is
            // still stored below, so later lookups find it.
            QAction* item = addRow(HotkeyCenter::title(a), symbol(a),
                                   h == handlers_.actions.end() ? std::function<void()>() : h->second);
            if (shown) item->setShortcut(shown->keySequence());
            if (a == Action::repeatArea) item->setEnabled(state.hasLastArea);
            items_.actions[a] = item;
        }
        if (g == 0) {
            // Both submenus are built by the same loop. The table points at the members
            // themselves, so the loop reads the handlers in place and writes the finished rows
            // straight into items_.
            const struct {
                QString title;
                std::function<void(int)>* handler;
                QAction** item;
                QList<QAction*>* delays;
            } timed[2] = {{QStringLiteral("Copy Area After"), &handlers_.timedArea, &items_.areaAfter,
                           &items_.areaAfterDelays},
                          {QStringLiteral("Copy Screen After"), &handlers_.timedScreen, &items_.screenAfter,
                           &items_.screenAfterDelays}};
            // Without a handler the submenu is still built, with rows that do nothing, and is
            // hidden as a whole.
            for (const auto& t : timed) {
                auto* sub = new QMenu(t.title, &m);
                sub->setIcon(symbolIcon(QStringLiteral("timer")));
                for (int seconds : delays()) {
                    QAction* d = sub->addAction(QStringLiteral("%1 Seconds").arg(seconds));
                    d->setData(seconds);  // the delay travels with the row
                    if (*t.handler) {
                        // Copied for the lambda, because the table it is read through is gone once
                        // the constructor returns. The row pointer is good to capture: the lambda
                        // runs only on that row's own signal.
                        auto fn = *t.handler;
                        connect(d, &QAction::triggered, this, [fn, d] { fn(d->data().toInt()); });
                    }
                    *t.delays << d;
                }
                *t.item = m.addMenu(sub);
                (*t.item)->setVisible(bool(*t.handler));
            }
        }
    }

    // 10-23: pictures and pins, windows, about and quit.
    items_.toolsSeparator = separator(m);
    items_.openImage = addRow(QStringLiteral("Open Image\u2026"), QStringLiteral("photo"), handlers_.openImage);
    items_.editClipboard =
        addRow(QStringLiteral("Edit Clipboard Image"), QStringLiteral("doc.on.clipboard"), handlers_.openClipboard);
    items_.pinClipboard =
        addRow(QStringLiteral("Pin Clipboard Image"), QStringLiteral("pin.square"), handlers_.pinClipboard);
    items_.reopenLastEditor = addRow(QStringLiteral("Reopen Last Editor"), QStringLiteral("arrow.uturn.backward"),
                                     handlers_.reopenLastEditor);
    items_.showLastGrab =
        addRow(QStringLiteral("Show Last Grab"), QStringLiteral("rectangle.stack"), handlers_.showLastGrab);
    items_.closeAllPins = addRow(QStringLiteral("Close All Pins"), QStringLiteral("pin.slash"), handlers_.closeAllPins);
    items_.windowsSeparator = separator(m);
    items_.history =
        addRow(QStringLiteral("History\u2026"), QStringLiteral("clock.arrow.circlepath"), handlers_.showHistory);
    items_.settings = addRow(QStringLiteral("Settings\u2026"), QStringLiteral("gearshape"), handlers_.showSettings);
    items_.aboutSeparator = separator(m);
    items_.about = addRow(QStringLiteral("About Tarnwick"), QStringLiteral("info.circle"), handlers_.showAbout);
    items_.checkForUpdates = addRow(QStringLiteral("Check for Updates\u2026"), QStringLiteral("arrow.down.circle"),
                                    handlers_.checkForUpdates);
    items_.quit = addRow(QStringLiteral("Quit Tarnwick"), QStringLiteral("xmark.square"), handlers_.quit);
    // Fixed in the menu itself; it is not among the shortcuts looked up through the state.
    items_.quit->setShortcut(QKeySequence(QStringLiteral("Ctrl+Q")));

    // Has to come after the last row, since it judges by which rows are visible.
    tidySeparators();
}

// Defined here, where QMenu is a complete type, as deleting it requires. Its rows and submenus go
// with it.
StatusMenu::~StatusMenu() = default;

// Hidden rows may leave separators with nothing between them; such a
// separator is hidden too. The permission separator follows its row only.
void StatusMenu::tidySeparators() {
    // Each separator is hidden first and shown only when a visible row stands before it and
    // another follows. With copy rows, a separator, a hidden group, a second separator and then
    // Settings, the second replaces the first as pending and is the one shown. A separator at the
    // very top or bottom stays hidden.
    bool sawRow = false;
    QAction* pending = nullptr;
    for (QAction* a : menu_->actions()) {
        // Left out on both counts because refresh() may show or hide this pair later without
        // tidying again; the other separators must not depend on it.
        if (a == items_.permission || a == items_.permissionSeparator) continue;
        if (a->isSeparator()) {
            a->setVisible(false);
            if (sawRow) pending = a;
            continue;
        }
        if (!a->isVisible()) continue;
        if (pending) {
            pending->setVisible(true);
            pending = nullptr;
        }
        sawRow = true;
    }
}

// Apart from the permission pair only enabled states and the record rows change, so a row hidden
// for want of a handler stays hidden and the separators need no new pass.
void StatusMenu::refresh(const OpenState& state) {
    QAction* repeat = items_.actions[Action::repeatArea];
    repeat->setEnabled(state.hasLastArea);
    items_.closeAllPins->setEnabled(state.hasPins);
    items_.showLastGrab->setEnabled(state.hasLastGrab);
    const bool showPermission = !state.screenRecordingGranted && handlers_.openScreenRecordingSettings;
    items_.permission->setVisible(showPermission);
    items_.permissionSeparator->setVisible(showPermission);
    refreshRecordItems(state.recordingGIF);
}

// The argument has three states: empty means no recording, true a GIF and false an area recording.
// With true, the GIF row reads "Stop Recording" and the area row keeps its title but is disabled;
// with false it is the other way round.
void StatusMenu::refreshRecordItems(std::optional<bool> recordingGIF) {
    for (Action a : {Action::recordArea, Action::recordGIF}) {
        QAction* item = items_.actions[a];
        const bool gifRow = a == Action::recordGIF;
        if (recordingGIF && *recordingGIF == gifRow) {
            // Only the look changes. The row still calls the handler connected when it was built,
            // so that one handler serves both starting and stopping.
            item->setText(QStringLiteral("Stop Recording"));
            item->setEnabled(true);
            item->setIcon(symbolIcon(QStringLiteral("stop.circle")));
        } else {
            item->setText(HotkeyCenter::title(a));
            // The other kind cannot be started while a recording runs; with none running, both
            // rows are enabled again.
            item->setEnabled(!recordingGIF.has_value());
            item->setIcon(symbolIcon(symbol(a)));
        }
    }
}

} // namespace tw
