// The Shortcuts tab: one recorder per bindable action, the note of a key
// that another program holds, "Restore Defaults", and the import of another
// program's settings.
#include "settings/settings_hotkeys.h"
#include "settings/settings_kit.h"
#include "settings/settings_window.h"
#include "settings/shortcut_recorder.h"
#include "system/log.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QStringList>

namespace tw {

namespace {

constexpr int kControlColumn = 280;
constexpr int kNoteGap = 8;

// Finds the widget for an action, or null when there is none. It uses find() because operator[]
// would add an empty entry for an unknown action, and could not be used on a const map. The mapped
// type must be a pointer for the null result to compile.
template <typename Map>
typename Map::mapped_type lookup(const Map& map, uint32_t action) {
    const auto it = map.find(action);
    return it == map.end() ? nullptr : it->second;
}

} // namespace

ShortcutRecorder* SettingsWindow::recorder(uint32_t action) const {
    return lookup(recorders_, action);
}

SettingsLabel* SettingsWindow::shortcutNote(uint32_t action) const {
    return lookup(shortcutNotes_, action);
}

QWidget* SettingsWindow::shortcutRow(uint32_t action) const {
    return lookup(shortcutRows_, action);
}

// Builds a row for each bindable action and files its recorder, note and view under the action's
// number, where refreshShortcuts finds them again. Without hotkeys there is nothing to bind and
// the result is null, which the caller has to expect.
QWidget* SettingsWindow::buildShortcuts() {
    if (!env_.hotkeys) return nullptr;
    const std::shared_ptr<SettingsHotkeys>& keys = env_.hotkeys;
    QPointer<SettingsWindow> self(this);
    QList<QWidget*> rows;
    for (uint32_t action : keys->bindable()) {
        auto* rec = new ShortcutRecorder(action, keys, env_.beep);
        // The recorder keeps this callback, so it holds a guarded pointer: a change reported after
        // the settings object is gone does nothing.
        rec->setOnChange([self] {
            if (self) self->shortcutsChanged();
        });
        rec->setAccessibleName(keys->title(action));
        recorders_[action] = rec;

        auto* note = new SettingsLabel;
        note->setObjectName(QStringLiteral("shortcutNote-") + QString::number(action));
        note->setFont(SettingsKit::font(11));
        note->setRole(SettingsTextRole::Red);
        note->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        note->setElideMode(Qt::ElideLeft);
        note->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        shortcutNotes_[action] = note;

        auto* controls = new QWidget;
        auto* cl = new QHBoxLayout(controls);
        cl->setContentsMargins(0, 0, 0, 0);
        cl->setSpacing(kNoteGap);
        // The note takes the spare width and the recorder keeps its own, so a long note is cut
        // before the recorder is squeezed.
        cl->addWidget(note, 1, Qt::AlignVCenter);
        cl->addWidget(rec, 0, Qt::AlignVCenter);

        const SettingsKit::Row row = SettingsKit::row(keys->title(action), std::nullopt, nullptr, controls,
                                                      kControlColumn);
        row.title->setObjectName(QString(SettingsKit::commandTitleID));
        row.view->setObjectName(QStringLiteral("shortcutRow-") + QString::number(action));
        shortcutRows_[action] = row.view;
        rows << row.view;
    }
    QWidget* card = SettingsKit::card(rows);
    // Like the tray: an action this program does not offer has no key to set.
    for (uint32_t action : keys->bindable()) SettingsKit::setRow(shortcutRows_[action], !keys->offered(action));

    restoreShortcutsButton_ = new QPushButton(QStringLiteral("Restore Defaults"));
    restoreShortcutsButton_->setObjectName(QStringLiteral("restoreShortcuts"));
    connect(restoreShortcutsButton_, &QPushButton::clicked, this, &SettingsWindow::restoreShortcuts);

    return SettingsKit::page({SettingsKit::footnote(QStringLiteral("Click a shortcut and press the new keys.")), card,
                              SettingsKit::leading(restoreShortcutsButton_),
                              SettingsKit::header(QStringLiteral("Bring your settings")),
                              SettingsKit::card({buildImportRow()})});
}

void SettingsWindow::refreshShortcuts() {
    if (!env_.hotkeys) return;
    const QList<uint32_t> failed = env_.hotkeys->failed();
    for (uint32_t action : env_.hotkeys->bindable()) {
        // A recorder that is waiting for keys is left alone, so a refresh does not put the stored
        // shortcut over a recording in progress.
        if (ShortcutRecorder* rec = recorder(action); rec && !rec->isRecording()) rec->showStored();
        // The text is set for working keys too: the empty string removes a note left from an
        // earlier failure.
        if (SettingsLabel* note = shortcutNote(action))
            note->setText(failed.contains(action) ? QStringLiteral("In use by another app") : QString());
    }
}

// Runs after a recorded change and after a restore. Keys are registered again before refresh(), so
// that notes drawn from failed() can show the new outcome.
void SettingsWindow::shortcutsChanged() {
    if (!env_.hotkeys) return;
    SettingsHotkeys& keys = *env_.hotkeys;
    // Before the keys were ever installed there is nothing to register again.
    const QList<uint32_t> failed = keys.installed() ? keys.reregister() : keys.failed();
    refresh();
    if (failed.isEmpty()) return;
    // Only failures are logged, as one line with the names parted by commas.
    QStringList names;
    for (uint32_t action : failed) names << keys.name(action);
    twLog.notice("shortcuts in use: %{public}s", names.join(QLatin1Char(',')));
}

// Resetting alone changes the bindings; shortcutsChanged then registers them and updates the
// window, just as after a recorded key.
void SettingsWindow::restoreShortcuts() {
    if (!env_.hotkeys) return;
    env_.hotkeys->resetToDefaults();
    shortcutsChanged();
}

} // namespace tw
