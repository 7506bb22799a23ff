#pragma once
// The canvas's in-place text editor: a plain multi-line text view framed by
// a thin accent border, laid over the picture where the text goes. Return
// keeps the text, Shift-Return starts a row, Tab types the colour under the
// pointer and Escape drops the edit; the canvas decides each.
#include <QPlainTextEdit>

namespace tw {

class AnnotationOverlayView;

class MarkTextView : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit MarkTextView(AnnotationOverlayView& canvas);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool event(QEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    AnnotationOverlayView& canvas_;
};

} // namespace tw
