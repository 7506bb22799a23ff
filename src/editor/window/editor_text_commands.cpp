// The editor's text commands: copy the text of the region or of the whole
// picture, copy the region as a picture, and cover sensitive text. Reading
// runs on the user-initiated pool with values only; the results come back
// to the GUI thread, where a window or canvas that has gone is let be.
#include "editor/window/editor_window_controller.h"

#include "core/clipboard.h"
#include "editor/canvas/canvas_controller.h"
#include "editor/canvas/canvas_new_mark.h"
#include "editor/canvas/view/annotation_overlay_view.h"
#include "editor/window/editor_status_bar.h"
#include "editor/window/editor_text_reading.h"
#include "platform/clipboard.h"
#include "system/async.h"
#include "system/log.h"
#include "text/editor_vision.h"

#include <QCoreApplication>
#include <QPointer>
#include <QUndoStack>

namespace tw {

namespace {

// A dark box over one piece of sensitive text.
// Filled with no fill colour, it is drawn solid in its stroke colour.
Annotation redactionMark(const Rect& box) {
    Annotation m = newCommandMark(AnnotationTool::rect, box);
    m.strokeColor = AnnotationRGBA{0.07, 0.07, 0.07, 1.0};
    m.strokeWidth = 1.0;
    m.fill = true;
    return m;
}

// A reading that failed is said so, never shown as a picture without text.
const QString kReadFailed = QStringLiteral("Text recognition failed");

} // namespace

void giveTextReaders(CanvasController& c) {
    c.setTextBoxReader([](const Rect& rect, const QImage& picture) { return EditorVision::textBoxes(rect, picture); });
    c.setWordLineReader([](const QImage& picture) { return EditorVision::wordLines(picture); });
}

namespace {

// Reads the text of a picture in the background and copies it. The text is
// copied even when the window closes meanwhile; only the message needs it.
void readAndCopyText(const QImage& picture, QPointer<EditorWindowController> self) {
    if (picture.isNull()) return;
    if (self && !self->isClosed() && self->statusBar()) self->statusBar()->flash(QStringLiteral("Reading text"));
    runOn(Priority::UserInitiated, [picture] { return EditorVision::readAllText(picture); })
        .then(QCoreApplication::instance(), [self](const tl::expected<QString, OCRError>& read) {
            QString message;
            if (!read) {
                twLog.error("editor ocr failed: %{public}s", read.error().description);
                message = kReadFailed;
            } else if (read->isEmpty()) {
                message = QStringLiteral("No text here");
            } else {
                Clipboard::write(*read);
                message = QStringLiteral("Copied the text");
            }
            if (self && !self->isClosed() && self->statusBar()) self->statusBar()->flash(message);
        });
}

} // namespace

void EditorWindowController::copyText() {
    CanvasController* c = canvas();
    if (!c) return;
    QPointer<EditorWindowController> self(this);
    if (const std::optional<QImage> part = c->imageOfSelection()) {
        readAndCopyText(*part, self);
        return;
    }
    OutputAsk ask;
    ask.word = QStringLiteral("copied as text");
    ask.start = [self](Making making) {
        makeOnPool(std::move(making), [self](const QImage& picture) -> std::function<void()> {
            return [self, picture] { readAndCopyText(picture, self); };
        });
    };
    output(std::move(ask));
}

void EditorWindowController::copySelection() {
    CanvasController* c = canvas();
    if (!c) return;
    const std::optional<QImage> part = c->imageOfSelection();
    if (!part || part->isNull()) return;
    QImage picture = *part;
    picture.setDevicePixelRatio(1);  // a point for every pixel
    Clipboard::writePNG(picture);
    if (use_) use_->did(QStringLiteral("copied"));
    // Said once the clipboard holds the whole part (its PNG is made on a pool).
    QPointer<EditorWindowController> self(this);
    clipboard::whenMade(clipboard::contents(), this, [self](bool whole) {
        if (whole && self && self->statusBar_) self->statusBar_->flash(QStringLiteral("Copied this part"));
    });
    memory_->noteKeyUsed(QStringLiteral("cmd-c"));
}

void EditorWindowController::redactSensitive() {
    // The picture under the marks as it is now (after Rasterize or Add
    // Capture the canvas's own, not the grab), without its marks, so text
    // already covered or cropped away is still found and boxed where it lies.
    const QImage picture = currentPicture();
    if (!canvas() || picture.isNull()) return;
    if (statusBar_) statusBar_->flash(QStringLiteral("Looking for sensitive text"));
    QPointer<EditorWindowController> self(this);
    QPointer<AnnotationOverlayView> overlay(overlay_);
    runOn(Priority::UserInitiated, [picture] { return EditorVision::readSensitiveBoxes(picture); })
        .then(this, [self, overlay](const tl::expected<std::vector<Rect>, OCRError>& found) {
            if (!self || !overlay) return;
            EditorStatusBar* bar = self->statusBar_;
            if (!found) {
                twLog.error("editor ocr failed: %{public}s", found.error().description);
                if (bar) bar->flash(kReadFailed);
                return;
            }
            if (found->empty()) {
                if (bar) bar->flash(QStringLiteral("Nothing sensitive found"));
                return;
            }
            CanvasController& c = overlay->controller();
            const std::vector<Annotation> old = c.annotations();
            std::vector<Annotation> next = old;
            for (const Rect& box : *found) next.push_back(redactionMark(box));
            c.finishStyleEdit();
            // One undo takes every box of this run away.
            c.annotationUndoManager().beginMacro(QStringLiteral("redact"));
            c.applyChange(old, next, QStringLiteral("redact"));
            c.annotationUndoManager().endMacro();
            const size_t n = found->size();
            if (bar)
                bar->flash(n == 1 ? QStringLiteral("Covered 1 item. Ctrl-Z brings it back")
                                  : QStringLiteral("Covered %1 items. Ctrl-Z brings them back").arg(n));
        });
}

} // namespace tw
