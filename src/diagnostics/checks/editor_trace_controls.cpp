// The trace keys of the editor's controls, so a checker can click them by
// position: the strip buttons, the text-look pickers, every checkbox,
// slider, colour well and segment in the window's visible tree, the output
// size button and the properties bar's colour well, in window points.
#include "diagnostics/checks/check_trace.h"
#include "diagnostics/checks/editor_trace.h"
#include "editor/window/closure_controls.h"
#include "editor/window/color_well.h"
#include "editor/window/editor_window_controller.h"
#include "editor/window/properties_bar.h"

#include <QAbstractButton>
#include <QGraphicsOpacityEffect>
#include <QWidget>
#include <map>

namespace tw::checks {

namespace {

// The object name wins over the accessible name. Buttons with neither share the key "?", where the
// last one listed replaces those before it.
QString buttonName(const QAbstractButton& b) {
    if (!b.objectName().isEmpty()) return b.objectName();
    if (!b.accessibleName().isEmpty()) return b.accessibleName();
    return QStringLiteral("?");
}

bool shownIn(const QWidget* view, const QWidget* window) {
    // Checks the view and its parents up to the window, but not the window itself. isHidden()
    // looks at each widget's own state, so a control still counts as shown while the window is off
    // screen, where isVisible() would say no.
    for (const QWidget* w = view; w && w != window; w = w->parentWidget())
        if (w->isHidden()) return false;
    return true;
}

double opacity(const QWidget* view) {
    const auto* effect = qobject_cast<const QGraphicsOpacityEffect*>(view->graphicsEffect());
    // A view without an opacity effect counts as fully opaque.
    return effect ? effect->opacity() : 1.0;
}

QJsonArray rgb(const QColor& c) {
    // Converted first, since a colour may be stored in another model such as HSV. The parts run
    // from 0 to 1.
    const QColor r = c.toRgb();
    return QJsonArray{r.redF(), r.greenF(), r.blueF()};
}

// Every row of segments under a view, itself included, a view before its children.
void segmentRows(const QWidget* view, std::vector<const ClosureSegments*>& out) {
    if (const auto* s = qobject_cast<const ClosureSegments*>(view)) out.push_back(s);
    // Child windows such as dialogs are skipped, because the positions are meant for this window
    // alone.
    for (const QObject* child : view->children())
        if (const auto* w = qobject_cast<const QWidget*>(child); w && !w->isWindow()) segmentRows(w, out);
}

struct ControlWalk {
    // Only a reference, so the WindowPoints object must outlive the walk; addControls() keeps it
    // as a local for that long.
    const WindowPoints& at;
    QJsonObject toggles, sliders, segments;
    QJsonArray wells;
    std::optional<QPointF> resizeButton;

    void walk(const QWidget* view) {
        if (view->isHidden()) return;  // nothing under a hidden view is recorded
        const QRectF r = at.rect(view);
        // A colour well faded to half or less is left out, though its children are still visited.
        if (qobject_cast<const EditorColorWell*>(view) && opacity(view) > 0.5) wells.append(pointJson(r.center()));
        if (const auto* row = qobject_cast<const ClosureSegments*>(view); row && row->count() > 0) {
            // The segments are taken to be equally wide. A row that starts at 100, is 90 wide and
            // has three segments gives 30 each, with centres at 115, 145 and 175.
            const double w = r.width() / row->count();
            for (int i = 0; i < row->count(); ++i) {
                const QString label = row->label(i).isEmpty() ? QStringLiteral("?") : row->label(i);
                // The label is the key for the whole window, so when two rows share a label the
                // one visited last is kept.
                segments[label] = QJsonArray{r.left() + w * (i + 0.5), r.center().y()};
            }
        }
        if (const auto* button = qobject_cast<const QAbstractButton*>(view)) {
            // The button is recognised by its tooltip alone, so this text must stay the same as
            // the one set on the button.
            if (button->toolTip() == QLatin1String("Resize the Output")) resizeButton = r.center();
        }
        // The third number is 1 only for a full check; a partly checked box gives 0.
        if (const auto* box = qobject_cast<const ClosureCheckbox*>(view))
            toggles[box->text()] =
                QJsonArray{r.center().x(), r.center().y(), box->checkState() == Qt::Checked ? 1 : 0};
        if (const auto* slider = qobject_cast<const ClosureSlider*>(view)) {
            const QString label = slider->accessibleName().isEmpty() ? QStringLiteral("?") : slider->accessibleName();
            // Holds the left edge, middle height, width and value instead of a centre, so a point
            // anywhere along the slider can be worked out.
            sliders[label] = QJsonArray{r.left(), r.center().y(), r.width(), slider->value()};
        }
        for (const QObject* child : view->children())
            if (const auto* w = qobject_cast<const QWidget*>(child); w && !w->isWindow()) walk(w);
    }
};

// The text-look pickers: the selected look of each and where each of its
// segments can be clicked, a point inside the picker on its middle line.
void addTextLooks(QJsonObject& doc, const QWidget* window, const WindowPoints& at) {
    std::vector<const ClosureSegments*> rows;
    segmentRows(window, rows);
    QJsonObject buttons;
    QJsonArray picked;
    // Stays empty until a shown picker is found, which keeps "no picker" (key left out) apart from
    // a picker with no segments (0).
    std::optional<int> children;
    for (const ClosureSegments* row : rows) {
        if (!shownIn(row, window)) continue;
        const QString name = row->accessibleName();
        if (name != QLatin1String("Text look") && name != QLatin1String("Text on a shape")) continue;
        const int n = row->count();
        // A selected index outside the row, such as -1, adds nothing, so the list can be shorter
        // than the number of pickers.
        if (row->selectedSegment() >= 0 && row->selectedSegment() < n) picked.append(row->label(row->selectedSegment()));
        const QRectF r = at.rect(row);
        // The points a pointer can hit: 1 point in from either end.
        const double lo = r.left() + 1, hi = r.right() - 1;
        for (int i = 0; i < n; ++i) {
            const QAbstractButton* segment = row->segment(i);
            if (!segment || segment->isHidden()) continue;
            const QRectF s = at.rect(segment);
            // The segment is cut to the part that lies inside the picker. With a picker from 100
            // to 200 the limits are 101 and 199, so a segment from 180 to 230 is clicked at 189.5,
            // and one that starts at 199 or beyond is dropped by the next line.
            const double from = std::max(s.left(), lo), to = std::min(s.right(), hi);
            if (to <= from) continue;
            buttons[row->label(i)] = QJsonArray{(from + to) / 2, r.center().y()};
        }
        // Adds up all segments of the shown pickers, hidden ones included: pickers with 3 and 4
        // segments give 7.
        children = children.value_or(0) + n;
    }
    doc[QStringLiteral("textLookButtons")] = buttons;
    doc[QStringLiteral("textLookPicked")] = picked;
    if (children) doc[QStringLiteral("textLookChildren")] = *children;
}

} // namespace

void EditorTrace::addControls(QJsonObject& doc, EditorWindowController& editor) {
    QWidget* window = editor.window();
    const WindowPoints at(window);

    // Strip buttons are listed hidden or not.
    QJsonObject buttons, enabled;
    for (QWidget* v : editor.stripViews()) {
        // Strip views that are not buttons are passed over.
        const auto* button = qobject_cast<const QAbstractButton*>(v);
        if (!button) continue;
        const QString name = buttonName(*button);
        buttons[name] = pointJson(at.centre(button));
        enabled[name] = button->isEnabled();
    }
    doc[QStringLiteral("buttons")] = buttons;
    doc[QStringLiteral("enabled")] = enabled;
    addTextLooks(doc, window, at);

    // The empty braces follow the member order of the struct, so a new member there has to be
    // matched here.
    ControlWalk walk{at, {}, {}, {}, {}, {}};
    walk.walk(window);
    if (walk.resizeButton) doc[QStringLiteral("resizeButton")] = pointJson(*walk.resizeButton);
    doc[QStringLiteral("toggles")] = walk.toggles;
    doc[QStringLiteral("sliders")] = walk.sliders;
    doc[QStringLiteral("wells")] = walk.wells;
    doc[QStringLiteral("segments")] = walk.segments;

    if (const EditorPropertiesBar* bar = editor.propertiesBar()) {
        if (const auto well = bar->wellForCheck()) {
            // Taken as a QRectF because the centre of a QRect is rounded to whole points: a well
            // 15 wide that starts at 0 has its centre at 7.5, not 7.
            const QPointF centre = at.point(window, QRectF(well->rect).center());
            doc[QStringLiteral("well")] =
                QJsonArray{centre.x(), centre.y(), double(well->rect.width()), double(well->rect.height())};
            doc[QStringLiteral("wellColor")] = rgb(well->color);
            // Written only while the well holds a colour, so the presence of the key is itself a
            // signal.
            if (well->held) doc[QStringLiteral("ringHeld")] = rgb(*well->held);
        }
    }
}

} // namespace tw::checks
