// The trace keys of the editor's controls, so a checker can click them by
// position: the strip buttons, and every checkbox, slider and the output
// size button in the window's visible tree, in window points.
#include "diagnostics/checks/check_trace.h"
#include "diagnostics/checks/editor_trace.h"
#include "editor/window/editor_window_controller.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QSlider>
#include <QWidget>

namespace tw::checks {

namespace {

QString buttonName(const QAbstractButton& b) {
    if (!b.objectName().isEmpty()) return b.objectName();
    if (!b.accessibleName().isEmpty()) return b.accessibleName();
    return QStringLiteral("?");
}

struct ControlWalk {
    const WindowPoints& at;
    QJsonObject toggles, sliders;
    QJsonArray wells;
    QJsonObject segments;
    std::optional<QPointF> resizeButton;

    void walk(const QWidget* view) {
        if (view->isHidden()) return;  // nothing under a hidden view is recorded
        const QRectF r = at.rect(view);
        if (const auto* button = qobject_cast<const QAbstractButton*>(view)) {
            if (button->toolTip() == QLatin1String("Resize the Output")) resizeButton = r.center();
        }
        if (const auto* box = qobject_cast<const QCheckBox*>(view))
            toggles[box->text()] = QJsonArray{r.center().x(), r.center().y(), box->isChecked() ? 1 : 0};
        if (const auto* slider = qobject_cast<const QSlider*>(view)) {
            const QString label = slider->accessibleName().isEmpty() ? QStringLiteral("?") : slider->accessibleName();
            sliders[label] = QJsonArray{r.left(), r.center().y(), r.width(), double(slider->value())};
        }
        for (const QObject* child : view->children())
            if (const auto* w = qobject_cast<const QWidget*>(child); w && !w->isWindow()) walk(w);
    }
};

} // namespace

void EditorTrace::addControls(QJsonObject& doc, EditorWindowController& editor) {
    QWidget* window = editor.window();
    const WindowPoints at(window);

    // Strip buttons are listed hidden or not.
    QJsonObject buttons, enabled;
    for (QWidget* v : editor.stripViews()) {
        const auto* button = qobject_cast<const QAbstractButton*>(v);
        if (!button) continue;
        const QString name = buttonName(*button);
        buttons[name] = pointJson(at.centre(button));
        enabled[name] = button->isEnabled();
    }
    doc[QStringLiteral("buttons")] = buttons;
    doc[QStringLiteral("enabled")] = enabled;

    // The window has no text-look picker of its own yet: nothing to sweep.
    doc[QStringLiteral("textLookButtons")] = QJsonObject();
    doc[QStringLiteral("textLookPicked")] = QJsonArray();

    ControlWalk walk{at, {}, {}, {}, {}, {}};
    walk.walk(window);
    if (walk.resizeButton) doc[QStringLiteral("resizeButton")] = pointJson(*walk.resizeButton);
    doc[QStringLiteral("toggles")] = walk.toggles;
    doc[QStringLiteral("sliders")] = walk.sliders;
    doc[QStringLiteral("wells")] = walk.wells;
    doc[QStringLiteral("segments")] = walk.segments;
    // "well", "wellColor" and "ringHeld" follow the properties bar's colour
    // well once the window has one.
}

} // namespace tw::checks
