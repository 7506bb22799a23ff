// The canvas's undo history: every step replaces the whole mark list, and
// style edits of one mark are recorded lazily as one step.
#include "editor/canvas/canvas_controller.h"
#include "editor/canvas/overlay_views.h"

#include <QUndoCommand>
#include <QUndoStack>
#include <algorithm>

namespace tw {

// One step: the list before and the list after, with the action name. Both
// directions install a whole list, so undo and redo carry the same name.
class ReplaceMarksCommand : public QUndoCommand {
public:
    ReplaceMarksCommand(CanvasController& canvas, std::vector<Annotation> old, std::vector<Annotation> marks,
                        const QString& label)
        : QUndoCommand(label), canvas_(canvas), old_(std::move(old)), new_(std::move(marks)) {}

    void undo() override {
        canvas_.undoing_ = true;
        canvas_.installMarks(old_);
        canvas_.undoing_ = false;
    }
    void redo() override {
        // The push itself runs this once; only later runs are redos.
        const bool again = pushed_;
        pushed_ = true;
        canvas_.redoing_ = again;
        canvas_.installMarks(new_);
        canvas_.redoing_ = false;
    }

private:
    CanvasController& canvas_;
    std::vector<Annotation> old_;
    std::vector<Annotation> new_;
    bool pushed_ = false;
};

void CanvasController::commitChange(const std::vector<Annotation>& old, const std::vector<Annotation>& marks,
                                    const QString& label) {
    finishStyleEdit();
    applyChange(old, marks, label);
}

void CanvasController::applyChange(const std::vector<Annotation>& old, const std::vector<Annotation>& marks,
                                   const QString& label) {
    if (old == marks) {
        // Nothing changes: no step. A caller whose list is not the current
        // one still gets its list installed.
        if (!(annotations_ == marks)) installMarks(marks);
        return;
    }
    undo_->push(new ReplaceMarksCommand(*this, old, marks, label));
}

void CanvasController::installMarks(const std::vector<Annotation>& marks) {
    annotations_ = marks;
    overlayViews_->keepOnly(annotations_);
    previewCache_.reset();
    if (selectedID_ && std::none_of(marks.begin(), marks.end(), [&](const Annotation& m) { return m.id == *selectedID_; }))
        selectedID_.reset();
    if (onMarksChanged) onMarksChanged();
    needsDisplay();
    refreshRegionBar();
    stateChanged();
}

void CanvasController::editSelected(bool finish, const std::function<void(Annotation&)>& edit) {
    if (!selectedID_) return;
    const auto it = std::find_if(annotations_.begin(), annotations_.end(),
                                 [&](const Annotation& m) { return m.id == *selectedID_; });
    if (it == annotations_.end()) return;
    if (!(styleSnapshotMark_ && *styleSnapshotMark_ == *selectedID_)) finishStyleEdit();
    styleSnapshotMark_ = selectedID_;
    if (!styleSnapshot_) styleSnapshot_ = annotations_;
    // finishStyleEdit may have replaced the list: find the mark again.
    const auto at = std::find_if(annotations_.begin(), annotations_.end(),
                                 [&](const Annotation& m) { return m.id == *selectedID_; });
    if (at == annotations_.end()) return;
    if (edit) edit(*at);
    previewCache_.reset();
    needsDisplay();
    if (finish) finishStyleEdit();
}

void CanvasController::finishStyleEdit() {
    if (!styleSnapshot_) return;
    std::vector<Annotation> snapshot = std::move(*styleSnapshot_);
    styleSnapshot_.reset();
    if (snapshot == annotations_) return;
    std::vector<Annotation> edited = annotations_;
    annotations_ = snapshot;
    previewCache_.reset();
    commitChange(snapshot, edited, QStringLiteral("style"));
}

void CanvasController::nudgeSelected(double dx, double dy) {
    if (!selectedID_) return;
    std::vector<Annotation> marks = annotations_;
    const auto it =
        std::find_if(marks.begin(), marks.end(), [&](const Annotation& m) { return m.id == *selectedID_; });
    if (it == marks.end()) return;
    *it = Annotation::moved(*it, Point(dx, dy));
    commitChange(annotations_, marks, QStringLiteral("nudge"));
}

void CanvasController::restoreMarks(const std::vector<Annotation>& marks) {
    // Each saved mark goes on top of what the canvas holds now, so marks
    // already there are never dropped.
    for (const Annotation& m : marks) {
        std::vector<Annotation> next = annotations_;
        next.push_back(m);
        commitChange(annotations_, next, QStringLiteral("Restore Marks"));
    }
}

void CanvasController::performUndo() {
    commitTextEditor(true);
    cancelActiveGesture();
    finishStyleEdit();
    undo_->undo();
}

void CanvasController::performRedo() {
    commitTextEditor(true);
    cancelActiveGesture();
    finishStyleEdit();
    undo_->redo();
}

void CanvasController::growOrShrinkStep(Annotation& mark, double step) {
    if (mark.tool == AnnotationTool::text) mark.fontSize = std::max(mark.fontSize + 2 * step, 6.0);
    else mark.strokeWidth = std::max(mark.strokeWidth + step, 1.0);
}

} // namespace tw
