// The editor's state hub: every change of the canvas (tool, marks,
// selection, zoom, pan, backdrop, hover) comes back here, and the chrome is
// brought into line in one place.
#include "editor/canvas/canvas_controller.h"
#include "editor/canvas/view/annotation_overlay_view.h"
#include "editor/model/color_format.h"
#include "editor/model/editor_hints.h"
#include "editor/window/editor_status_bar.h"
#include "editor/window/editor_window_controller.h"
#include "editor/window/palette_icon_button.h"
#include "editor/window/properties_bar.h"
#include "system/defaults.h"

#include <QAbstractButton>
#include <QPointer>
#include <QTimer>
#include <QUndoStack>
#include <algorithm>
#include <cmath>

namespace tw {

void EditorWindowController::stateChanged() {
    CanvasController* c = canvas();
    if (!c) return;
    drawToolSelection();
    // A palette tool chosen any way (a click or its letter) is remembered.
    const AnnotationTool tool = c->currentTool();
    if (!offscreen_ && std::find(kPaletteTools.begin(), kPaletteTools.end(), tool) != kPaletteTools.end() &&
        tool != memory_->lastTool())
        memory_->setLastTool(tool);
    // The properties bar, for the tool or the selected mark.
    refreshPropertiesBar();
    // The undo buttons follow on a later turn (the undo stack settles first).
    QPointer<EditorWindowController> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self) self->refreshUndoButtons();
    });
    // The status bar: the hint, the output size and the zoom.
    if (statusBar_) {
        const bool hasMark = c->selectedMark().has_value();
        statusBar_->setHint(EditorHints::line(tool, c->regionSelection().has_value(), hasMark, *memory_));
        statusBar_->setSizeText(sizeText(c->outputPixelSize(), outputScale_));
        statusBar_->setZoomText(zoomText(c->zoomScale().value_or(c->fitScale()), c->pointScale()));
    }
    scheduleSessionSave();
}

QString EditorWindowController::sizeText(Size outputPixels, std::optional<double> outputScale) {
    const double s = outputScale.value_or(1);
    return QStringLiteral("%1 \u00D7 %2")
        .arg(qlonglong(roundHalfAway(outputPixels.width * s)))
        .arg(qlonglong(roundHalfAway(outputPixels.height * s)));
}

QString EditorWindowController::zoomText(double zoom, double pointScale) {
    return QString::number(qlonglong(roundHalfAway(zoom * pointScale * 100))) + QLatin1Char('%');
}

void EditorWindowController::hoverChanged(std::optional<RGB8> colour, std::optional<Point> point) {
    hoverColor_ = colour;
    lastHover_ = point;
    if (!statusBar_) return;
    if (!colour) {
        statusBar_->setColorText(std::nullopt);
        return;
    }
    // With a text colour held, the reading is that colour's contrast on this one.
    const QString text = heldTextColor_ ? ColorContrast::summary(*heldTextColor_, *colour)
                                        : ColorFormats::text(memory_->colorFormat(), *colour);
    statusBar_->setColorText(text);
    statusBar_->setColorSwatch(QColor(colour->r, colour->g, colour->b));
}

void EditorWindowController::setTool(AnnotationTool tool, bool remember) {
    if (CanvasController* c = canvas()) c->setTool(tool);
    if (remember) memory_->setLastTool(tool);
    drawToolSelection();
}

void EditorWindowController::toolSelected(QAbstractButton* button) {
    if (!button) return;
    const auto tool = annotationToolFromRaw(button->objectName());
    if (!tool) return;
    setTool(*tool, true);
}

void EditorWindowController::drawToolSelection() {
    std::optional<AnnotationTool> shown;
    if (CanvasController* c = canvas())
        shown = c->currentTool() == AnnotationTool::select ? AnnotationTool::crop : c->currentTool();
    static const PaletteIconButton::Fill selected = [](Look look) {
        QColor fill = Appearance::color(ColorRole::SelectedContentBackground, look);
        fill.setAlphaF(0.35f);
        return fill;
    };
    for (const auto& [tool, button] : paletteButtons_)
        button->setBackground(shown && tool == *shown ? selected : PaletteIconButton::Fill());
}

void EditorWindowController::refreshUndoButtons() {
    CanvasController* c = canvas();
    if (undoButton_) undoButton_->setEnabled(c && c->annotationUndoManager().canUndo());
    if (redoButton_) redoButton_->setEnabled(c && c->annotationUndoManager().canRedo());
}

void EditorWindowController::cycleColorFormat() {
    memory_->setColorFormat(ColorFormats::next(memory_->colorFormat()));
    hoverChanged(hoverColor_, lastHover_);
}

void EditorWindowController::backdropEdited(const Backdrop& backdrop) {
    backdrop_ = backdrop;
    // The next editor opens with it; renders leave the user's settings alone.
    if (!offscreen_) backdrop.persist(Defaults::standard());
    if (CanvasController* c = canvas()) c->setBackdrop(backdrop);
    if (backdropButton_) {
        backdropButton_->setChecked(backdrop.enabled);
        backdropButton_->setBackground({});
    }
}

void EditorWindowController::selectionAction(RegionAction action) {
    // The region bar's actions: crop to the region, erase, blur or pixellate
    // it (the canvas's region commands), copy its text or its picture.
    CanvasController* c = canvas();
    if (!c) return;
    switch (action) {
    case RegionAction::crop: c->commitSelectionAsCrop(); break;
    case RegionAction::erase: c->applyToSelection(AnnotationTool::erase); break;
    case RegionAction::blur: c->applyToSelection(AnnotationTool::blur); break;
    case RegionAction::mosaic: c->applyToSelection(AnnotationTool::mosaic); break;
    case RegionAction::copyText: copyText(); break;
    case RegionAction::copy: copySelection(); break;
    }
}

// --- The properties bar's edits ---

void EditorWindowController::propertiesChanged(bool finished, const std::function<void(ToolStyle&)>& style,
                                               const std::function<void(Annotation&)>& mark) {
    CanvasController* c = canvas();
    if (!c) return;
    const auto selected = c->selectedMark();
    const AnnotationTool tool = selected ? selected->tool : c->currentTool();
    // Every change in the bar also becomes the tool's remembered style.
    ToolStyle s = memory_->style(tool);
    if (style) style(s);
    memory_->setStyle(s, tool);
    c->editSelected(finished, mark);
    if (finished && overlay_) overlay_->setFocus(Qt::OtherFocusReason);
}

void EditorWindowController::propertiesTextOnlyChanged() {
    CanvasController* c = canvas();
    if (!c) return;
    // The regions of the selected mark follow the toggle at once.
    c->refreshSelectedTextRegions();
    const auto selected = c->selectedMark();
    if (selected && selected->tool == AnnotationTool::highlighter && !selected->regions &&
        memory_->style(AnnotationTool::highlighter).snapToText) {
        if (statusBar_) statusBar_->flash(QStringLiteral("No text under this mark"));
    }
    // On the next turn the bar is built afresh: the snapped state may have changed.
    QPointer<EditorWindowController> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self) return;
        if (self->propertiesBar_) self->propertiesBar_->clearShownKey();
        self->stateChanged();
    });
}

void EditorWindowController::propertiesCropRatio(std::optional<double> ratio) {
    memory_->setCropRatio(ratio);
    if (overlay_) overlay_->setFocus(Qt::OtherFocusReason);
}

// --- Undo and redo ---

void EditorWindowController::doUndo() {
    if (CanvasController* c = canvas()) c->performUndo();
}

void EditorWindowController::doRedo() {
    if (CanvasController* c = canvas()) c->performRedo();
}

} // namespace tw
