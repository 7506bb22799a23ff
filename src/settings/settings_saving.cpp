// The Saving tab: where grabs go and in which format, how saved files are
// named (with the name a grab would get now), and how long History keeps
// grabs; it can also empty History.
#include "cards/thumbnail_stack.h"
#include "core/app_settings.h"
#include "core/naming.h"
#include "history/history_retention.h"
#include "history/history_store.h"
#include "settings/settings_controls.h"
#include "settings/settings_kit.h"
#include "settings/settings_patterns.h"
#include "settings/settings_window.h"
#include "system/async.h"
#include "system/defaults.h"
#include "system/log.h"

#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFuture>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStringList>
#include <algorithm>

namespace tw {

namespace {

// These widths go to SettingsKit::row with their controls. kChooseWidth is also taken off the text
// column in buildSaving, so a wider Choose button leaves less room for the folder path.
constexpr int kPopupWidth = 190;
constexpr int kChooseWidth = 92;
constexpr int kClearWidth = 120;

// The folder as a person writes it: the home folder as "~".
QString abbreviated(const QString& path) {
    // With the home folder /home/me, "/home/me" becomes "~" and "/home/me/Pictures" becomes
    // "~/Pictures".
    const QString home = QDir::homePath();
    if (path == home) return QStringLiteral("~");
    // The slash is part of the test, so a sibling such as /home/me2 is not taken for a folder
    // inside /home/me. mid() starts at that slash, which keeps it after the "~".
    if (path.startsWith(home + QLatin1Char('/'))) return QLatin1Char('~') + path.mid(home.size());
    return path;
}

// The extension a saved grab gets; "auto" saves a PNG unless the picture is
// photo-like, so its example is a PNG.
QString previewExtension(SaveFormat format) {
    switch (format) {
    case SaveFormat::Jpeg: return QStringLiteral("jpg");
    case SaveFormat::Heic: return QStringLiteral("heic");
    case SaveFormat::Png:
    case SaveFormat::Auto: return QStringLiteral("png");
    }
    // Reached only by a value outside the listed cases. The switch has no default label, so a
    // compiler that checks enum switches can point out a format added without a case here.
    return QStringLiteral("png");
}

} // namespace

// The titles must keep the order and length of kAllHistoryRetentions: refreshSaving and
// historyKeepChanged treat the pop-up's index as a position in that array. The list is built on
// the first call and shared by reference afterwards.
const QStringList& SettingsWindow::historyKeepTitles() {
    static const QStringList titles{QStringLiteral("1 Week"), QStringLiteral("30 Days"), QStringLiteral("1 Year"),
                                    QStringLiteral("Forever")};
    return titles;
}

// Joins the stem rendered for the given time to the extension of the stored format. The format is
// read from the settings, not from the pop-up, so a stem "Shot" with Jpeg stored gives "Shot.jpg"
// whatever the pop-up shows.
QString SettingsWindow::previewName(const QString& pattern, const QDateTime& now) {
    const NamingContext ctx = sampleContext(now);
    // A blank pattern saves under the default one, as a grab does.
    const QString used = AppSettings::trimSpaces(pattern).isEmpty()
                             ? QString::fromLatin1(AppSettings::kDefaultFileNamePattern)
                             : pattern;
    return Naming::fileStem(used, ctx) + QLatin1Char('.') + previewExtension(AppSettings::saveFormat());
}

// Must search the same preset list that buildSaving gives to makePatternLines, or the index would
// select the wrong item in the pop-up.
int SettingsWindow::presetIndex(const QString& pattern) {
    return presetPosition(Naming::fileNamePresets(), pattern);
}

// Creates the controls, connects them and lays them out, but shows no stored choices;
// refreshSaving fills those in. The controls are kept in members because the refresh and the
// change handlers work on them later.
QWidget* SettingsWindow::buildSaving() {
    using SettingsKit::row;

    folderLabel_ = new SettingsLabel;
    folderLabel_->setObjectName(QStringLiteral("folderLabel"));
    folderLabel_->setFont(SettingsKit::font(11));
    folderLabel_->setRole(SettingsTextRole::Secondary);
    chooseFolderButton_ = new QPushButton(QStringLiteral("Choose\u2026"));
    chooseFolderButton_->setObjectName(QStringLiteral("chooseFolder"));
    chooseFolderButton_->setAccessibleName(QStringLiteral("Choose Folder"));
    connect(chooseFolderButton_, &QPushButton::clicked, this, &SettingsWindow::chooseFolder);

    formatPopup_ = new QComboBox;
    formatPopup_->setObjectName(QStringLiteral("formatPopup"));
    // Each item carries the format's raw value, which formatChanged stores. The items follow
    // kAllSaveFormats, so a position in that array is also the pop-up's index.
    for (SaveFormat f : kAllSaveFormats) formatPopup_->addItem(title(f), rawValue(f));
    // activated comes only from a choice by the user, not from setCurrentIndex, so refreshSaving
    // can select an item without writing the setting again.
    connect(formatPopup_, &QComboBox::activated, this, &SettingsWindow::formatChanged);

    saveEveryBox_ = new SettingsSwitch;
    saveEveryBox_->setObjectName(QStringLiteral("saveEveryBox"));
    connect(saveEveryBox_, &SettingsSwitch::clicked, this, &SettingsWindow::toggleSaveEvery);

    const PatternLines lines = makePatternLines(Naming::fileNamePresets(), false, Qt::ElideMiddle);
    presetPopup_ = lines.presets;
    presetPopup_->setObjectName(QStringLiteral("presetPopup"));
    presetPopup_->setAccessibleName(QStringLiteral("File name preset"));
    connect(presetPopup_, &QComboBox::activated, this, &SettingsWindow::presetChanged);
    patternField_ = lines.field;
    patternField_->setObjectName(QStringLiteral("patternField"));
    patternField_->setAccessibleName(QStringLiteral("File name pattern"));
    // textEdited is not emitted by setText, so filling the field from refreshSaving or
    // presetChanged does not run patternEdited.
    connect(patternField_, &QLineEdit::textEdited, this, &SettingsWindow::patternEdited);
    previewLabel_ = lines.example;
    previewLabel_->setObjectName(QStringLiteral("previewLabel"));

    historyKeepPopup_ = new QComboBox;
    historyKeepPopup_->setObjectName(QStringLiteral("historyKeepPopup"));
    historyKeepPopup_->addItems(historyKeepTitles());
    connect(historyKeepPopup_, &QComboBox::activated, this, &SettingsWindow::historyKeepChanged);

    clearHistoryButton_ = new QPushButton(QStringLiteral("Clear History\u2026"));
    clearHistoryButton_->setObjectName(QStringLiteral("clearHistory"));
    connect(clearHistoryButton_, &QPushButton::clicked, this, &SettingsWindow::clearHistory);

    const SettingsKit::Row folder = row(QStringLiteral("Folder"), std::nullopt, folderLabel_, chooseFolderButton_,
                                        kChooseWidth);
    // The path stays on one line, cut in the middle.
    folderLabel_->setMaximumTextWidth(SettingsKit::kTextColumn - kChooseWidth);
    // Cutting the middle keeps both the start of the path and the name of the last folder in view.
    folderLabel_->setElideMode(Qt::ElideMiddle);
    folderLabel_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    const SettingsKit::Row format = row(QStringLiteral("Format"), std::nullopt, nullptr, formatPopup_, kPopupWidth);
    const SettingsKit::Row every =
        row(QStringLiteral("Save every grab"), QStringLiteral("Off keeps grabs on the clipboard and in History."),
            nullptr, saveEveryBox_, saveEveryBox_->sizeHint().width());
    const SettingsKit::Row keep =
        row(QStringLiteral("Keep grabs for"), std::nullopt, nullptr, historyKeepPopup_, kPopupWidth);
    const SettingsKit::Row clear = row(QStringLiteral("Start over"), QStringLiteral("Saved files stay where they are."),
                                       nullptr, clearHistoryButton_, kClearWidth);

    // The footnote names the first four tokens. One entry of Naming::tokens() can hold several,
    // parted by spaces, so each entry is split first: "{a} {b}", "{c}" and "{d} {e}" give {a} {b}
    // {c} {d}, and {e} is left out.
    QStringList firstTokens;
    for (const auto& [tokens, what] : Naming::tokens()) {
        for (const QString& t : tokens.split(QLatin1Char(' '), Qt::SkipEmptyParts))
            if (firstTokens.size() < 4) firstTokens << t;
    }

    return SettingsKit::page(
        {SettingsKit::header(QStringLiteral("Where grabs go")),
         SettingsKit::card({folder.view, format.view, every.view}), SettingsKit::header(QStringLiteral("File name")),
         lines.card,
         SettingsKit::footnote(QStringLiteral("Tokens: ") + firstTokens.join(QLatin1Char(' ')) +
                               QStringLiteral(", and more.")),
         SettingsKit::header(QStringLiteral("History")), SettingsKit::card({keep.view, clear.view})});
}

// Copies the stored settings into the controls. Each control is checked for null, so this can also
// run while the tab has not been built. The pattern field is filled before updatePreview, which
// reads its text from there.
void SettingsWindow::refreshSaving() {
    Defaults& d = Defaults::standard();
    if (historyKeepPopup_) {
        const HistoryRetention r = currentHistoryRetention(d);
        // The distance from the start of the array is the index to select: the third retention
        // gives 2. This holds only while the titles and the array share one order.
        const auto* all = kAllHistoryRetentions.begin();
        historyKeepPopup_->setCurrentIndex(int(std::find(all, kAllHistoryRetentions.end(), r) - all));
    }
    if (folderLabel_) {
        const QString folder = abbreviated(AppSettings::saveFolder(d));
        folderLabel_->setText(folder);
        // The label may cut a long path, so the tooltip repeats it in full, still with "~" for the
        // home folder.
        folderLabel_->setToolTip(folder);
    }
    if (formatPopup_) {
        const auto* all = kAllSaveFormats.begin();
        formatPopup_->setCurrentIndex(int(std::find(all, kAllSaveFormats.end(), AppSettings::saveFormat(d)) - all));
    }
    // With nothing stored, the switch shows off.
    if (saveEveryBox_) saveEveryBox_->setChecked(d.boolValue(settings_key::saveEveryGrab).value_or(false));
    const QString pattern = AppSettings::fileNamePattern(d);
    if (patternField_) patternField_->setText(pattern);
    if (presetPopup_) presetPopup_->setCurrentIndex(presetIndex(pattern));
    updatePreview();
}

// Opens the folder panel and returns at once; the choice arrives later in the fileSelected
// handler. The panel needs window_ as its parent, so without a window nothing opens.
void SettingsWindow::chooseFolder() {
    if (!window_) return;
    auto* panel = new QFileDialog(window_, QStringLiteral("Choose a Folder"), AppSettings::saveFolder());
    panel->setObjectName(QStringLiteral("saveFolderPanel"));
    // No member keeps the panel, so it deletes itself when closed, whether a folder was chosen or
    // not.
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setFileMode(QFileDialog::Directory);
    panel->setOption(QFileDialog::ShowDirsOnly);
    panel->setLabelText(QFileDialog::Accept, QStringLiteral("Choose"));
    panel->setWindowModality(Qt::WindowModal);
    QPointer<SettingsWindow> self(this);
    // Cancelling does not emit fileSelected, so the stored folder then stays as it was. Passing
    // this as the context also ends the connection when the settings object is destroyed.
    connect(panel, &QFileDialog::fileSelected, this, [self](const QString& folder) {
        if (!self || folder.isEmpty()) return;
        // cleanPath drops doubled separators and resolves dot segments, so "/a//b/../c" is stored
        // as "/a/c".
        AppSettings::setSaveFolder(QDir::cleanPath(folder));
        self->refresh();
    });
    panel->open();
}

void SettingsWindow::formatChanged(int index) {
    if (!formatPopup_ || index < 0 || index >= formatPopup_->count()) return;
    // The format has to be stored before the preview is updated, because previewName takes the
    // extension from the settings.
    Defaults::standard().set(settings_key::saveFormat, formatPopup_->itemData(index).toString());
    updatePreview();
}

// The example name does not depend on this switch, so no preview update follows.
void SettingsWindow::toggleSaveEvery(bool on) {
    Defaults::standard().set(settings_key::saveEveryGrab, on);
}

// Applies the pattern that the chosen item carries as its data. The order matters at the end: the
// field gets the new text first, since updatePreview builds the name from the field.
void SettingsWindow::presetChanged(int index) {
    if (!presetPopup_ || index < 0 || index >= presetPopup_->count()) return;
    const QVariant pattern = presetPopup_->itemData(index);
    if (!pattern.isValid()) return; // "Custom": the field keeps its text
    Defaults::standard().set(settings_key::fileNamePattern, pattern.toString());
    if (patternField_) patternField_->setText(pattern.toString());
    updatePreview();
}

void SettingsWindow::patternEdited(const QString& text) {
    // Every change is stored as typed; the reader trims it.
    Defaults::standard().set(settings_key::fileNamePattern, text);
    // Selecting an item from code does not emit activated, so presetChanged does not run and
    // replace the text while the user is typing.
    if (presetPopup_) presetPopup_->setCurrentIndex(presetIndex(text));
    updatePreview();
}

// Shows the name for the moment of this call; no timer moves it on, so the time in it stands until
// the next edit or refresh. Without a field the pattern counts as blank and the default one is
// shown.
void SettingsWindow::updatePreview() {
    if (!previewLabel_) return;
    const QString name = previewName(patternField_ ? patternField_->text() : QString(), QDateTime::currentDateTime());
    previewLabel_->setText(QStringLiteral("Now: ") + name);
    previewLabel_->setToolTip(name);
}

// Turns the chosen position into two limits, days and rows, and stores both before the sweep is
// queued. Without a store the limits are still saved, and only the sweep is skipped.
void SettingsWindow::historyKeepChanged(int index) {
    if (index < 0 || index >= int(kAllHistoryRetentions.size())) return;
    const HistoryRetentionLimits l = limits(kAllHistoryRetentions[size_t(index)]);
    Defaults& d = Defaults::standard();
    d.set(QString::fromLatin1(HistoryRetentionKeys::days), l.days);
    d.set(QString::fromLatin1(HistoryRetentionKeys::maxRows), l.maxRows);
    if (!historyStore_) return;
    // Rows beyond the new limits go at once, in the background.
    std::shared_ptr<HistoryStore> store = historyStore_;
    // The store takes seconds with a fraction: 1500 ms become 1.5. Dividing by 1000.0 rather than
    // 1000 keeps the part below one second.
    const double now = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    // The job holds its own shared pointer and does not touch this, so the store stays alive until
    // the sweep ends even if the settings window goes away first.
    runOn(Priority::Utility, [store, now] { store->sweepWithDefaults(now); });
}

// Asks before emptying History. The alert is opened without blocking, so the deletion happens in
// the buttonClicked handler, after this method has returned.
void SettingsWindow::clearHistory() {
    if (!historyStore_) return;
    // Counted once, to pick the alert's text and buttons. It does not limit what is removed:
    // clearAll gets the time of the confirmation, not this count.
    const int64_t count = historyStore_->countUnsafe();
    auto* alert = new QMessageBox(window_);
    alert->setObjectName(QStringLiteral("clearHistoryAlert"));
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setIcon(QMessageBox::Warning);
    alert->setWindowTitle(QStringLiteral("Clear History"));
    alert->setText(count > 0 ? QStringLiteral("Clear History?") : QStringLiteral("History is empty"));
    alert->setInformativeText(historyClearMessage(count));
    // Stays null when History is empty. The handler then finds no confirm button and returns, so
    // OK cannot start a deletion.
    QPushButton* clear = nullptr;
    if (count > 0) {
        clear = alert->addButton(QStringLiteral("Clear History"), QMessageBox::DestructiveRole);
        // Cancel is the default button, so pressing Return does not empty History.
        alert->setDefaultButton(alert->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole));
    } else {
        alert->setDefaultButton(alert->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole));
    }
    // A sheet on the window, or on its own when the window was never built.
    alert->setWindowModality(window_ ? Qt::WindowModal : Qt::ApplicationModal);
    // A weak pointer, so an alert left open does not keep the store alive.
    std::weak_ptr<HistoryStore> weak = historyStore_;
    QPointer<QPushButton> confirm(clear);
    connect(alert, &QMessageBox::buttonClicked, this, [this, weak, confirm](QAbstractButton* button) {
        // Cancel ends here, as does closing the alert through it; only the destructive button goes
        // on.
        if (!confirm || button != confirm) return;
        auto store = weak.lock();
        if (!store) return;
        // The card stack cannot bring back a grab that History no longer has.
        ThumbnailStack::shared().forgetLastClosed();
        // A long History takes seconds to empty: the sweep runs in batches
        // off the GUI thread, so grabs and the window carry on meanwhile.
        const double now = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
        // The job owns the store while it runs. Giving this to then() brings the log step back to
        // this object's thread and drops it if the object is gone by then; the clearing itself
        // does not depend on the window.
        runOn(Priority::Utility, [store, now] { return store->clearAll(now); }).then(this, [](int64_t removed) {
            twLog.notice("history cleared from Settings: %ld rows", long(removed));
        });
    });
    alert->open();
}

} // namespace tw
