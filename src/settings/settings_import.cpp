// The Shortcuts tab's last row, "From Pikora or CleanShot X": the import
// alert that shows what each program would change and applies the chosen
// plan, and Undo of the last import.
#include "core/app_mark.h"
#include "settings/prefs_import.h"
#include "settings/settings_hotkeys.h"
#include "settings/settings_kit.h"
#include "settings/settings_window.h"
#include "system/defaults.h"
#include "system/log.h"
#include "system/prefs.h"

#include <QDateTime>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

namespace tw {

namespace {

// The row's control side. The text side gets what is left of SettingsKit::kTextColumn: 480 - 170 =
// 310 for the title and the note.
constexpr int kControlWidth = 170;
constexpr int kTextWidth = 420;
constexpr int kTextHeight = 220;
constexpr int kTextInset = 6;
constexpr int kIconSize = 64;

// Only adds an "s", so it suits regular words: 1 gives "1 Setting", 3 gives "3 Settings", and 0
// takes the "s" too.
QString plural(qsizetype n, const QString& word) {
    return QString::number(n) + u' ' + word + (n == 1 ? QString() : QStringLiteral("s"));
}

// The alert: the program's icon beside a bold message, the informative
// text, the review in a selectable text view and the buttons, the first
// on the right as the default. Closing it answers -1.
QDialog* makeAlert(QWidget* parent, const SettingsWindow::ImportAlertContent& c,
                   const std::function<void(int)>& answered) {
    auto* alert = new QDialog(parent);
    alert->setObjectName(QStringLiteral("importAlert"));
    // The dialog frees itself once closed, so code that runs later must not count on the pointer
    // makeAlert returned.
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowTitle(c.message);

    auto* icon = new QLabel;
    icon->setPixmap(QPixmap::fromImage(AppMark::iconImage().scaled(kIconSize, kIconSize, Qt::KeepAspectRatio,
                                                                   Qt::SmoothTransformation)));
    icon->setAlignment(Qt::AlignTop);

    auto* message = new QLabel(c.message);
    message->setObjectName(QStringLiteral("importMessage"));
    message->setFont(SettingsKit::font(13, QFont::Bold));
    auto* informative = new QLabel(c.informative);
    informative->setObjectName(QStringLiteral("importInformative"));
    informative->setFont(SettingsKit::font(11));
    informative->setHidden(c.informative.isEmpty());

    auto* text = new QTextEdit;
    text->setObjectName(QStringLiteral("importText"));
    text->setReadOnly(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    text->setFont(SettingsKit::font(12));
    text->document()->setDocumentMargin(kTextInset);
    text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    text->setLineWrapMode(QTextEdit::WidgetWidth);
    text->setFixedSize(kTextWidth, kTextHeight);
    text->setPlainText(c.text);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    // Laid out right to left: the first button is the rightmost.
    for (qsizetype i = c.buttons.size() - 1; i >= 0; --i) {
        auto* b = new QPushButton(c.buttons[i]);
        // The number is the index in c.buttons, not the place on screen: button 0 is the rightmost
        // one.
        b->setObjectName(QStringLiteral("importAlertButton-") + QString::number(i));
        // Buttons in a dialog are auto-default unless told otherwise, and a focused one would then
        // take Return from the first button.
        b->setAutoDefault(false);
        if (i == 0) b->setDefault(true);
        // The order matters. Closing a visible dialog rejects it, which runs the rejected handler
        // below; the property must be set by then, or that handler would answer -1 as well. The
        // deletion on close is deferred to the event loop, so the callback can still run after
        // close().
        QObject::connect(b, &QPushButton::clicked, alert, [alert, answered, i] {
            alert->setProperty("answered", true);
            alert->close();
            answered(int(i));
        });
        buttons->addWidget(b);
    }
    // Reached by Escape, by the title bar's close button and by close() from code. The property
    // keeps it to one answer per alert.
    QObject::connect(alert, &QDialog::rejected, alert, [alert, answered] {
        if (!alert->property("answered").toBool()) answered(-1);
    });

    auto* column = new QVBoxLayout;
    column->setSpacing(8);
    column->addWidget(message);
    column->addWidget(informative);
    column->addSpacing(4);
    column->addWidget(text);
    column->addSpacing(8);
    column->addLayout(buttons);
    auto* layout = new QHBoxLayout(alert);
    layout->setContentsMargins(20, 20, 20, 16);
    layout->setSpacing(16);
    layout->addWidget(icon, 0, Qt::AlignTop);
    layout->addLayout(column);
    alert->setFixedSize(alert->sizeHint());
    return alert;
}

} // namespace

// Creates the note and the two buttons that refreshImportRow updates later, so that call comes
// last, once they all exist. It also decides whether Undo shows at first.
QWidget* SettingsWindow::buildImportRow() {
    importNote_ = SettingsKit::hintField(PrefsImporter::lastNote(Defaults::standard()),
                                         SettingsKit::kTextColumn - kControlWidth);
    // SettingsKit::row names only the hints it makes itself from text; a ready label has to bring
    // the name along.
    importNote_->setObjectName(QString(SettingsKit::rowHintID));
    importUndoButton_ = new QPushButton(QStringLiteral("Undo"));
    importUndoButton_->setObjectName(QStringLiteral("importUndo"));
    connect(importUndoButton_, &QPushButton::clicked, this, &SettingsWindow::undoImport);
    importButton_ = new QPushButton(QStringLiteral("Import\u2026"));
    importButton_->setObjectName(QStringLiteral("importSettings"));
    connect(importButton_, &QPushButton::clicked, this, &SettingsWindow::importFromOtherApps);
    auto* controls = new QWidget;
    auto* l = new QHBoxLayout(controls);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(8);
    // Pushes the buttons to the right edge of the control area, so Import stays in place when Undo
    // is hidden.
    l->addStretch(1);
    l->addWidget(importUndoButton_);
    l->addWidget(importButton_);
    const SettingsKit::Row row =
        SettingsKit::row(QStringLiteral("From Pikora or CleanShot X"), std::nullopt, importNote_, controls, kControlWidth);
    row.view->setObjectName(QStringLiteral("importRow"));
    refreshImportRow();
    return row.view;
}

// Fills buttons and planIndex in step: planIndex[b] is the position in `found` of the plan that
// button b applies, or -1 for a button that only closes. With two plans of which only the second
// changes anything, the buttons are "Import from ..." and "Cancel" and planIndex is {1, -1}.
// Expects at least one plan; importFromOtherApps words the empty case itself.
SettingsWindow::ImportAlertContent SettingsWindow::importAlertContent(const QList<PrefsImportPlan>& found) {
    ImportAlertContent c;
    const bool one = found.size() == 1;
    if (one) {
        c.message = QStringLiteral("Import from ") + displayName(found.front().source);
        c.text = found.front().summary();
    } else {
        c.message = QStringLiteral("Import Settings");
        c.informative = QStringLiteral("Pick the app to import from.");
        QStringList blocks;
        for (const PrefsImportPlan& p : found) blocks << displayName(p.source) + u'\n' + p.summary();
        c.text = blocks.join(QStringLiteral("\n\n"));
    }
    for (int i = 0; i < found.size(); ++i) {
        const qsizetype changes = found[i].changes().size();
        // A plan that would change nothing gets no button, but its summary is still in the text.
        // This is why a button's index can differ from its plan's.
        if (changes == 0) continue;
        c.buttons << (one ? QStringLiteral("Import ") + plural(changes, QStringLiteral("Setting"))
                          : QStringLiteral("Import from ") + displayName(found[i].source));
        c.planIndex << i;
    }
    // With no import button there is nothing to cancel, so the sole button reads OK. It is added
    // last and therefore ends up leftmost.
    c.buttons << (c.buttons.isEmpty() ? QStringLiteral("OK") : QStringLiteral("Cancel"));
    c.planIndex << -1;
    return c;
}

void SettingsWindow::importFromOtherApps() {
    if (!env_.hotkeys) return;
    QList<PrefsImportPlan> found;
    QStringList unreadable;
    for (const PrefsImportPlan& p :
         PrefsImporter::plans(Defaults::standard(), prefs::Domains(env_.otherAppsRoot), *env_.hotkeys)) {
        // The two flags are tested separately: an unreadable plan reaches the buttons only if it
        // is also marked found, but its summary is shown in either case.
        if (p.found) found << p;
        if (p.unreadable) {
            twLog.error("prefs import: %{public}s settings unreadable: %{public}s", rawValue(p.source), *p.unreadable);
            unreadable << p.summary();
        }
    }
    // At most one alert is kept open. Closing an unanswered one answers -1, which its callback
    // ignores.
    if (importAlert_) importAlert_->close();

    ImportAlertContent content;
    if (found.isEmpty()) {
        content.message = QStringLiteral("No Settings to Import");
        // A file that is there but does not read is not "no settings".
        content.informative = unreadable.isEmpty()
                                  ? QStringLiteral("Neither Pikora nor CleanShot X has settings on this computer.")
                                  : unreadable.join(u'\n');
        content.buttons = {QStringLiteral("OK")};
        content.planIndex = {-1};
    } else {
        content = importAlertContent(found);
        if (!unreadable.isEmpty()) content.text += QStringLiteral("\n\n") + unreadable.join(u'\n');
    }
    QPointer<SettingsWindow> self(this);
    const QList<int> planIndex = content.planIndex;
    // The alert is answered after this function has returned, so the callback holds its own copies
    // of the plans and indexes, and a guarded pointer in case the settings window is gone by then.
    // What gets applied is the plan as it was reviewed, not one worked out anew.
    QDialog* alert = makeAlert(window_, content, [self, found, planIndex](int button) {
        if (!self || button < 0 || button >= planIndex.size() || planIndex[button] < 0) return;
        self->applyImport(found[planIndex[button]]);
    });
    // There is no review text in this case. makeAlert fixed the size with the text box in place,
    // so the size is taken again once the box is hidden.
    if (found.isEmpty()) alert->findChild<QTextEdit*>()->hide();
    alert->setFixedSize(alert->sizeHint());
    // A sheet on the window, or on its own when the window was never built.
    alert->setWindowModality(window_ ? Qt::WindowModal : Qt::ApplicationModal);
    importAlert_ = alert;
    // Returns at once; the choice arrives through the callback.
    alert->open();
}

void SettingsWindow::applyImport(const PrefsImportPlan& plan) {
    const int changed = PrefsImporter::apply(plan, Defaults::standard(), QDateTime::currentDateTime());
    twLog.info("prefs import: %{public}s changed=%ld", rawValue(plan.source), long(changed));
    // Registers the keys anew (which tells the tray menu) and shows the
    // imported values everywhere.
    shortcutsChanged();
    refreshImportRow();
}

// Takes the same two steps as applyImport after changing the store. refreshImportRow reads the
// note and the undo record from there, so it has to follow the change.
void SettingsWindow::undoImport() {
    const int keys = PrefsImporter::undo(Defaults::standard());
    twLog.info("prefs import undone: keys=%ld", long(keys));
    shortcutsChanged();
    refreshImportRow();
}

// Brings the note and Undo in line with the store. The null checks let it run before the row has
// been built.
void SettingsWindow::refreshImportRow() {
    const Defaults& d = Defaults::standard();
    if (importNote_) importNote_->setText(PrefsImporter::lastNote(d));
    if (importUndoButton_) {
        const std::optional<PlistValue> undo = d.value(QString::fromLatin1(PrefsImporter::kUndoKey));
        // Undo shows only for a non-empty dictionary under the undo key; a missing value, another
        // type or an empty dictionary hides it.
        importUndoButton_->setHidden(!(undo && undo->dict() && !undo->dict()->isEmpty()));
    }
}

} // namespace tw
