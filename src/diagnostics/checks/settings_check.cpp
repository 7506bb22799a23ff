/*
 * Shows a real settings window and, on a repeating timer, writes a JSON description of what it
 * holds at that moment. Each tick walks the widget tree afresh, sorts what it finds into tabs,
 * pop-ups, buttons, fields and text rows, adds facts about the window and two stored defaults, and
 * hands the bytes to the trace writer. The ticks use the window and the trace path that run()
 * sets, so run() must come before writeSettings().
 */
#include "diagnostics/checks/settings_check.h"

#include "diagnostics/checks/check_trace.h"
#include "platform/appearance.h"
#include "settings/settings_controls.h"
#include "settings/settings_tabs.h"
#include "settings/settings_window.h"
#include "system/defaults.h"
#include "system/http.h"
#include "upload/s3_settings.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QTextDocumentFragment>
#include <algorithm>

namespace tw {

namespace {

// What one walk of the window finds.
struct SettingsWalk {
    // Borrowed from the caller, so a walk must not outlive the WindowPoints it was given.
    const checks::WindowPoints& at;
    std::vector<QPointF> tabs;
    QJsonObject popups, buttons, fields;
    QJsonArray rows;

    // Goes depth first, parent before children, so rows follow the order of the widget tree. The
    // branches are tried in order and the first match decides how a widget is recorded; noting a
    // tab is separate, so a tab button can also be listed under buttons.
    void walk(const QWidget* view) {
        if (view->isHidden()) return;  // nothing under a hidden view is recorded
        const QJsonArray place = checks::pointJson(at.centre(view));
        if (qobject_cast<const SettingsTabButton*>(view)) tabs.push_back(at.centre(view));
        const auto* combo = qobject_cast<const QComboBox*>(view);
        const auto* button = qobject_cast<const QAbstractButton*>(view);
        const auto* field = qobject_cast<const QLineEdit*>(view);
        const auto* label = qobject_cast<const QLabel*>(view);
        // Keyed by the first item, not the chosen one, so the key holds still while the selection
        // changes. A later combo with the same first item replaces the earlier entry.
        if (combo && combo->count() > 0) {
            popups[combo->itemText(0)] =
                QJsonObject{{QStringLiteral("place"), place}, {QStringLiteral("selected"), combo->currentText()}};
        } else if (button && !button->text().isEmpty()) {
            buttons[button->text()] = place;
        } else if (field && !field->isReadOnly()) {
            // Any echo mode but Normal counts as secure, and the typed text is then kept out of
            // the trace.
            const bool secure = field->echoMode() != QLineEdit::Normal;
            // The last resort is a number taken from the fields recorded so far: with two already
            // listed, the next unnamed one becomes field2.
            const QString key = !field->accessibleName().isEmpty()   ? field->accessibleName()
                                : !field->placeholderText().isEmpty() ? field->placeholderText()
                                                                      : QStringLiteral("field%1").arg(fields.size());
            fields[key] = QJsonObject{{QStringLiteral("place"), place},
                                      {QStringLiteral("secure"), secure},
                                      {QStringLiteral("value"), secure ? QString() : field->text()},
                                      {QStringLiteral("placeholder"), field->placeholderText()}};
        } else if (field || label) {
            // Only read-only line edits and labels get here. Rich label text is flattened, so a
            // row holds the words shown and not their markup.
            QString text = field ? field->text() : label->text();
            if (label && label->textFormat() != Qt::PlainText && Qt::mightBeRichText(text))
                text = QTextDocumentFragment::fromHtml(text).toPlainText();
            if (!text.isEmpty()) rows.append(text);
        } else if (qobject_cast<const ColorWell*>(view)) {
            popups[QStringLiteral("well")] = QJsonObject{{QStringLiteral("place"), place}};
        }
        // Children that are windows of their own, such as an open dialog, are left out along with
        // all they contain.
        for (const QObject* child : view->children())
            if (const auto* w = qobject_cast<const QWidget*>(child); w && !w->isWindow()) walk(w);
    }
};

} // namespace

SettingsCheck::SettingsCheck(std::shared_ptr<SettingsHotkeys> hotkeys)
    : writer_(std::make_unique<checks::TraceWriter>()), hotkeys_(std::move(hotkeys)) {}

// Defined here because the unique_ptr members need the complete TraceWriter and SettingsWindow
// types to delete them.
SettingsCheck::~SettingsCheck() = default;

bool SettingsCheck::run(const QString& trace, const std::optional<QString>& look) {
    checks::startCheck(look);
    trace_ = trace;
    SettingsEnv env;
    // A copy, so the check keeps its own share of the hot keys after env is moved into the window.
    env.hotkeys = hotkeys_;
    settings_ = std::make_unique<SettingsWindow>(Defaults::standard(), std::make_shared<KeychainS3SecretStore>(),
                                                 HttpSession::shared(), std::move(env));
    settings_->showAndFocus(std::nullopt);
    // Connected only after settings_ is set, since writeSettings() uses it without a null test.
    connect(&timer_, &QTimer::timeout, this, &SettingsCheck::writeSettings);
    timer_.start(50);
    return true;
}

void SettingsCheck::writeSettings() {
    QWidget* window = settings_->window();
    // Without a window this tick writes nothing, but the timer runs on and a later tick can write
    // again.
    if (!window) return;
    checks::serveSnapRequest(trace_, window);

    const checks::WindowPoints at(window);
    // Starts empty on every tick, so a widget that has gone leaves no old entry behind.
    SettingsWalk walk{at, {}, {}, {}, {}, {}};
    walk.walk(window);
    // The tabs from left to right.
    std::stable_sort(walk.tabs.begin(), walk.tabs.end(), [](const QPointF& a, const QPointF& b) { return a.x() < b.x(); });
    QJsonArray tabs;
    for (const QPointF& p : walk.tabs) tabs.append(checks::pointJson(p));

    // May be null; contentHeight is then the full window height and tabHeight is 0. With a window
    // 600 high and a bar of 50, contentHeight is 550.
    const SettingsTabController* tabController = settings_->tabs();
    const Defaults& defaults = Defaults::standard();
    QJsonObject doc;
    doc[QStringLiteral("active")] = checks::applicationActive();
    doc[QStringLiteral("buttons")] = walk.buttons;
    // The page area under the tab bar.
    doc[QStringLiteral("contentHeight")] = window->height() - (tabController ? tabController->barHeight() : 0);
    doc[QStringLiteral("dark")] = Appearance::effectiveLook(window) == Look::Dark;
    doc[QStringLiteral("fields")] = walk.fields;
    doc[QStringLiteral("frame")] = checks::globalFrameJson(window);
    doc[QStringLiteral("key")] = window->isActiveWindow();
    doc[QStringLiteral("popups")] = walk.popups;
    doc[QStringLiteral("rows")] = walk.rows;
    doc[QStringLiteral("screenHeight")] = checks::screenHeight();
    doc[QStringLiteral("tabHeight")] = tabController ? settings_->tabSize(tabController->selectedIndex()).height() : 0;
    doc[QStringLiteral("tabs")] = tabs;
    // A setting that was never stored is written as an empty string, so the key is present either
    // way.
    doc[QStringLiteral("windowGround")] = defaults.stringValue(QStringLiteral("windowCapture.ground")).value_or(QString());
    doc[QStringLiteral("windowLook")] = defaults.stringValue(QStringLiteral("windowCapture.mode")).value_or(QString());
    if (const auto bytes = checks::traceBytes(doc)) writer_->write(*bytes, trace_);
}

} // namespace tw
