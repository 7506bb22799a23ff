#pragma once
// The output-size popover of the status bar: three linked fields for the
// output's width, height and scale in percent. A number typed in any field
// sets the scale, the other two follow in proportion, and the scale is
// applied. The scale never passes `maxScale`, the largest output the
// compositor can make for this size. GUI thread only.
#include "system/geometry.h"

#include <QRect>
#include <QWidget>
#include <functional>

class QLineEdit;

namespace tw {

class EditorResizeView : public QWidget {
    Q_OBJECT
public:
    EditorResizeView(Size source, double scale, std::function<void(double)> apply, double maxScale,
                     QWidget* parent = nullptr);

    // Fills the three fields for scale `s`, each rounded to a whole number.
    void show(double s);
    // The end of editing in one of the fields.
    void fieldEdited(QLineEdit* field);

    QLineEdit* widthField() const { return widthField_; }
    QLineEdit* heightField() const { return heightField_; }
    QLineEdit* percentField() const { return percentField_; }

    // The largest scale the compositor can output for `source` (its pixel
    // budget), and never more than 100 times.
    static double maxScaleFor(Size source);

private:
    Size source_;
    std::function<void(double)> apply_;
    double maxScale_;
    QLineEdit* widthField_;
    QLineEdit* heightField_;
    QLineEdit* percentField_;
};

// Where a popover of `size` opens for `anchor` (global rectangles): above
// it and centred on it, moved sideways to stay inside `window` where it
// fits there, and always inside `screen` (the window's screen area),
// hanging below the anchor when there is no room above.
QRect outputSizePopoverRect(const QRect& anchor, QSize size, const QRect& window, const QRect& screen);

// Opens the popover above `anchor`: a frame that closes when the user
// clicks elsewhere, holding a resize view for `source` at `scale`.
QWidget* showOutputSizePopover(QWidget* anchor, Size source, double scale, std::function<void(double)> apply);

} // namespace tw
