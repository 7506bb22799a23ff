// Text marks typed on the canvas: the host's text view opened over the
// picture at the text's place, in the mark's font and colour at the present
// zoom, and its text turned into a text mark (or into the edited mark) as
// one undoable step named "text".
#include "editor/canvas/canvas_controller.h"
#include "editor/compositor/mark_drawing.h"

#include <QUndoStack>
#include <algorithm>
#include <cmath>

namespace tw {

namespace {

// The editor types in the font the mark is drawn in.
QFont textFont(double size, bool handDrawn) { return EditorCompositor::textMarkFont(size, handDrawn); }

} // namespace

TextViewLook CanvasController::textViewLook(const AnnotationRGBA& colour, TextLook look, double viewSize,
                                            bool handDrawn) {
    TextViewLook v;
    v.font = textFont(viewSize, handDrawn);
    const QColor own = QColor::fromRgbF(float(colour.r), float(colour.g), float(colour.b), float(colour.a));
    if (hasShape(look) || look == TextLook::marker) {
        // On a ground of the colour the text takes the colour that reads on it.
        const double luma = 0.2126 * colour.r + 0.7152 * colour.g + 0.0722 * colour.b;
        v.ink = luma > 0.6 ? QColor::fromRgbF(0.08f, 0.08f, 0.08f, 1) : QColor(Qt::white);
        QColor ground = QColor::fromRgbF(float(colour.r), float(colour.g), float(colour.b), float(colour.a));
        if (look == TextLook::marker) ground.setAlphaF(0.5f);
        v.ground = ground;
    } else {
        v.ink = own;
    }
    return v;
}

void CanvasController::openTextEditor(Point anchor, std::optional<double> wrapWidth, std::optional<Annotation> editing) {
    if (!fittedImageRect()) return;
    commitTextEditor(true);
    const ToolStyle style = memory_->style(AnnotationTool::text);
    const double size = editing ? editing->fontSize : style.fontPoints * std::max(pointScale_, 1.0);
    const TextLook look = editing ? editing->textLook.value_or(style.textLook) : style.textLook;
    const AnnotationRGBA colour = editing ? editing->strokeColor : memory_->color();
    const double z = scale();
    // Never smaller on screen than 11 points, however far out the zoom is.
    const double viewSize = std::max(size * z, 11.0);

    const bool handDrawn = editing ? editing->handDrawn.value_or(false) : style.handDrawn;
    TextViewLook v = textViewLook(colour, look, viewSize, handDrawn);
    v.text = editing ? editing->text.value_or(QString()) : QString();
    textEditorOpen_ = true;
    textAnchor_ = anchor;
    textWrapWidth_ = wrapWidth;
    textOriginal_ = std::move(editing);
    textFont_ = v.font;
    if (host_) host_->openTextView(v);
    layoutTextEditor();
    refreshRegionBar();
    stateChanged();
}

void CanvasController::editText(const Annotation& mark) {
    if (!mark.rect) return;
    commitTextEditor(true);
    const Rect r = mark.rect->standardized();
    textSnapshot_ = annotations_;
    // Out of the list while edited, so it is not drawn under the text view;
    // this is no undo step.
    std::erase_if(annotations_, [&mark](const Annotation& m) { return m.id == mark.id; });
    previewCache_.reset();
    selectedID_.reset();
    openTextEditor(Point(r.minX(), r.maxY()), mark.wraps.value_or(false) ? std::optional<double>(r.width()) : std::nullopt,
                   mark);
    if (!textEditorOpen_) {
        // No picture to edit on: the mark goes back as it was.
        annotations_ = textSnapshot_;
        textSnapshot_.clear();
        textOriginal_.reset();
    }
    needsDisplay();
}

void CanvasController::layoutTextEditor() {
    if (!textEditorOpen_ || !textAnchor_ || !textFont_) return;
    const double z = scale();
    const Point at = toViewPoint(*textAnchor_);
    const std::optional<double> wrap = textWrapWidth_ ? std::optional<double>(*textWrapWidth_ * z) : std::nullopt;
    QString text = host_ ? host_->textViewText() : QString();
    if (text.isEmpty()) text = QStringLiteral(" ");
    const EditorCompositor::SetText set = EditorCompositor::setText(text, *textFont_, wrap.value_or(0));
    const double points = textFont_->pointSizeF();
    const double width = wrap ? *wrap : std::max(std::ceil(set.width) + points, 60.0);
    const double height = std::max(std::ceil(set.height), points * 1.3) + 2;
    // The view hangs down from the anchor.
    if (host_) host_->placeTextView(Rect(at.x, at.y - height, width, height), wrap.has_value());
}

void CanvasController::commitTextEditor(bool commit) {
    if (!textEditorOpen_) return;
    // Cleared first: the loss of focus that closing causes finds nothing open.
    textEditorOpen_ = false;
    const QString typed = host_ ? host_->textViewText() : QString();
    const double p = textFont_ ? textFont_->pointSizeF() : 12;
    const Point anchor = textAnchor_.value_or(Point());
    const std::optional<double> wrap = textWrapWidth_;
    const std::optional<Annotation> original = textOriginal_;
    const std::vector<Annotation> snapshot = textSnapshot_;
    textAnchor_.reset();
    textWrapWidth_.reset();
    textOriginal_.reset();
    textSnapshot_.clear();
    textFont_.reset();
    if (host_) host_->closeTextView();

    const QString T = typed.trimmed();
    if (commit && !T.isEmpty()) {
        const ToolStyle style = memory_->style(AnnotationTool::text);
        const double z = scale();
        // Text typed far zoomed out keeps at least the size it was typed at.
        const double m = original ? original->fontSize
                                  : std::max(std::max(pointScale_, 1.0) * style.fontPoints, p / std::max(z, 0.0001));
        const bool handDrawn = original ? original->handDrawn.value_or(false) : style.handDrawn;
        const EditorCompositor::SetText set = EditorCompositor::setText(T, textFont(m, handDrawn), wrap.value_or(0));
        Annotation mark;
        if (original) {
            mark = *original;
        } else {
            mark.id = QUuid::createUuid();
            mark.tool = AnnotationTool::text;
            mark.strokeColor = memory_->color();
            mark.strokeWidth = memory_->style(currentTool_).width;
            mark.fill = false;
            mark.fontSize = m;
            mark.opacity = 1;
        }
        const double h = std::ceil(set.height);
        mark.rect = Rect(anchor.x, anchor.y - h, wrap ? *wrap : std::max(std::ceil(set.width) + 4, 10.0), std::max(h, 10.0));
        mark.text = T;
        if (!original) {
            if (style.textLook != TextLook::plain) mark.textLook = style.textLook;
            if (style.handDrawn) mark.handDrawn = true;
            if (wrap) mark.wraps = true;
            if (style.textLook == TextLook::callout)
                mark.points = {Point(mark.rect->minX() - 2 * m, mark.rect->minY() - 1.6 * m)};
        }

        std::vector<Annotation> old, next;
        if (original) {
            annotations_ = snapshot;
            previewCache_.reset();
            old = snapshot;
            next = snapshot;
            // In its old place in the stacking order.
            for (Annotation& a : next)
                if (a.id == mark.id) a = mark;
        } else {
            old = annotations_;
            next = old;
            next.push_back(mark);
        }
        finishStyleEdit();
        applyChange(old, next, QStringLiteral("text"));
        selectedID_ = mark.id;
        drawnSelectionID_ = mark.id;
        needsDisplay();
        refreshRegionBar();
        stateChanged();
        return;
    }

    if (original) {
        annotations_ = snapshot;
        previewCache_.reset();
        // All its text deleted: the mark goes, as one undoable step.
        if (commit) deleteById(original->id);
    }
    needsDisplay();
    refreshRegionBar();
    stateChanged();
}

CanvasController::TextKey CanvasController::textEditorKey(const KeyEvent& key) {
    TextKey out;
    if (!textEditorOpen_) return out;
    switch (key.key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        out.handled = true;
        if (key.modifiers.has(Modifiers::shift)) {
            // Shift-Return starts the next row.
            memory_->noteKeyUsed(QStringLiteral("shift-return"));
            out.insert = QStringLiteral("\n");
        } else {
            commitTextEditor(true);
        }
        return out;
    case Qt::Key_Tab:
        if (key.modifiers.has(Modifiers::shift)) return out;
        // The colour under the pointer, typed in; Tab never moves the focus.
        out.handled = true;
        if (const std::optional<QString> colour = colorTextUnderPointer()) out.insert = *colour;
        return out;
    case Qt::Key_Escape:
        out.handled = true;
        cancelActiveGesture();
        return out;
    default: return out;
    }
}

void CanvasController::textEditorEnded() { commitTextEditor(true); }

} // namespace tw
