#include "editor/canvas/view/mark_text_view.h"

#include "editor/canvas/view/annotation_overlay_view.h"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>

namespace tw {

MarkTextView::MarkTextView(AnnotationOverlayView& canvas) : QPlainTextEdit(&canvas), canvas_(canvas) {
    setObjectName(QStringLiteral("markTextView"));
    setUndoRedoEnabled(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTabChangesFocus(false);
    document()->setDocumentMargin(0);
    // Only the text's own cursor: the canvas's cursors stop at the view.
    viewport()->setCursor(Qt::IBeamCursor);
    connect(this, &QPlainTextEdit::textChanged, this, [this] { canvas_.controller().layoutTextEditor(); });
}

bool MarkTextView::event(QEvent* event) {
    // Return, Tab and Escape belong to the text, not to the window's shortcuts.
    if (event->type() == QEvent::ShortcutOverride) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Tab || key == Qt::Key_Escape) {
            event->accept();
            return true;
        }
    }
    return QPlainTextEdit::event(event);
}

void MarkTextView::keyPressEvent(QKeyEvent* event) {
    const CanvasController::TextKey taken =
        canvas_.controller().textEditorKey(AnnotationOverlayView::keyEvent(*event));
    if (!taken.handled) return QPlainTextEdit::keyPressEvent(event);
    event->accept();
    if (taken.insert && isVisible()) insertPlainText(*taken.insert);
}

void MarkTextView::focusOutEvent(QFocusEvent* event) {
    QPlainTextEdit::focusOutEvent(event);
    // Another window or a menu taking the keyboard for a while ends nothing;
    // a click elsewhere in the editor keeps the text.
    if (event->reason() == Qt::ActiveWindowFocusReason || event->reason() == Qt::PopupFocusReason) return;
    // A click on the canvas keeps the text through the canvas's own press,
    // which then does nothing else.
    if (event->reason() == Qt::MouseFocusReason && QApplication::focusWidget() == &canvas_) return;
    if (isVisible()) canvas_.controller().textEditorEnded();
}

bool MarkTextView::focusNextPrevChild(bool) { return false; }

} // namespace tw
