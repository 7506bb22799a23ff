#pragma once
// The canvas of a card's quick edit: the editor's own canvas, fitted to a
// small frame with rounded corners, no ground, no zooming, a finished
// region drag cropping at once. The card reaches it through the QuickCanvas
// interface, its marks as their JSON. GUI thread only.
#include "cards/quick_canvas.h"
#include "editor/canvas/view/annotation_overlay_view.h"

#include <QPointer>
#include <memory>

namespace tw {


class EditorQuickCanvas : public QuickCanvas {
public:
    explicit EditorQuickCanvas(const QuickCanvasSetup& setup);
    ~EditorQuickCanvas() override;
    // What the application hands the cards as CardEnv::makeQuickCanvas.
    static std::unique_ptr<QuickCanvas> make(const QuickCanvasSetup& setup);

    QWidget* view() override;
    void setTool(const QString& tool) override;
    QString currentTool() const override;
    CardMarks marks() const override;
    bool canUndo() const override;
    void undo() override;
    bool undoRedoInProgress() const override;
    bool hasCrop() const override;
    void focus() override;
    void commitText() override;
    void cancelGesture() override;
    void finishStyleEdit() override;
    std::function<QImage()> flattening() const override;

    AnnotationOverlayView* overlay() const { return overlay_; }

private:
    QPointer<QWidget> frame_;
    QPointer<AnnotationOverlayView> overlay_;
    QImage base_;
    std::optional<StampSpec> stamp_;
};

} // namespace tw
