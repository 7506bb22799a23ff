/*
 * Works out the scale of an output from a width, a height or a percentage, and places the popover
 * that asks for it. Every accepted entry becomes one scale, is capped at the largest the
 * compositor's budget allows, is written back to all three fields and is then handed to the
 * callback. The placing is plain rectangle arithmetic in global coordinates, kept apart from the
 * widgets.
 */
#include "editor/window/output_size_popover.h"

#include "editor/compositor/editor_compositor.h"
#include "editor/window/closure_controls.h"
#include "platform/appearance_widgets.h"

#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace tw {

namespace {

QString whole(double v) { return QString::number(qlonglong(roundHalfAway(v))); }

// `start` moved as little as possible for `length` to lie in [low, high);
// unmoved when it cannot.
int within(int start, int length, int low, int high) {
    // With [0, 200), a length of 100 starting at 150 moves to 100; a length of 300 stays where it
    // was. Without this test the clamp would get a high bound below its low one, which is
    // undefined.
    if (length > high - low) return start;
    return std::clamp(start, low, high - length);
}

} // namespace

QRect outputSizePopoverRect(const QRect& anchor, QSize size, const QRect& window, const QRect& screen) {
    const int gap = 4;
    // An anchor at x 100, 40 wide, under a popover 236 wide gives 100 + 20 - 118 = 2.
    int x = anchor.x() + anchor.width() / 2 - size.width() / 2;
    int y = anchor.y() - size.height() - gap;
    // With no room above the anchor on its screen it hangs below instead.
    if (y < screen.top()) y = anchor.y() + anchor.height() + gap;
    x = within(x, size.width(), window.left(), window.left() + window.width());
    // The screen comes after the window, so it wins where the two disagree. `within` leaves a
    // popover wider than the screen unmoved, and the next line then pins it to the left edge.
    x = within(x, size.width(), screen.left(), screen.left() + screen.width());
    if (size.width() > screen.width()) x = screen.left();
    y = within(y, size.height(), screen.top(), screen.top() + screen.height());
    if (size.height() > screen.height()) y = screen.top();
    return QRect(QPoint(x, y), size);
}

double EditorResizeView::maxScaleFor(Size source) {
    const double w = std::max(source.width, 1.0), h = std::max(source.height, 1.0);
    // The scaled picture must stay within the compositor's canvas budget.
    const double budgetPixels = double(EditorCompositor::kCanvasBudgetBytes) / 4;
    // The scale applies to both sides, so the pixels grow with its square, hence the root: a
    // source holding a quarter of the budget's pixels may grow by 2. The sides are at least 1
    // above, so an empty source divides by 1 and not by 0.
    return std::min(100.0, std::sqrt(budgetPixels / (w * h)));
}

EditorResizeView::EditorResizeView(Size source, double scale, std::function<void(double)> apply, double maxScale,
                                   QWidget* parent)
    : QWidget(parent),
      source_(source),
      apply_(std::move(apply)),
      maxScale_(maxScale),
      widthField_(new QLineEdit),
      heightField_(new QLineEdit),
      percentField_(new QLineEdit) {
    setObjectName(QStringLiteral("resizeView"));
    paintsWithAppearance(this, [](QWidget* w) { w->setPalette(Appearance::palette(Appearance::effectiveLook(w))); });
    setFixedSize(236, 92);
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(16, 10, 16, 10);
    grid->setVerticalSpacing(6);
    grid->setHorizontalSpacing(8);
    const struct {
        const char* title;
        QLineEdit* field;
        const char* name;
        const char* unit;
    } rows[] = {{"Width", widthField_, "width", "px"},
                {"Height", heightField_, "height", "px"},
                {"Scale", percentField_, "scale", "%"}};
    int r = 0;
    for (const auto& row : rows) {
        grid->addWidget(EditorInk::quietLabel(QString::fromLatin1(row.title), 12), r, 0);
        QFont f = row.field->font();
        f.setPixelSize(12);
        f.setStyleHint(QFont::Monospace);
        row.field->setFont(f);
        row.field->setFixedWidth(76);
        row.field->setObjectName(QString::fromLatin1(row.name));
        QLineEdit* field = row.field;
        connect(field, &QLineEdit::editingFinished, this, [this, field] { fieldEdited(field); });
        grid->addWidget(field, r, 1);
        grid->addWidget(EditorInk::quietLabel(QString::fromLatin1(row.unit), 12), r, 2);
        ++r;
    }
    show(scale);
}

// Hides `QWidget::show()` for callers of this class. Setting the texts does not emit
// `editingFinished`, so filling the fields does not lead back into `fieldEdited`.
void EditorResizeView::show(double s) {
    widthField_->setText(whole(s * source_.width));
    heightField_->setText(whole(s * source_.height));
    percentField_->setText(whole(s * 100));
}

// An entry that is refused stays in its field as typed: the other fields do not follow and nothing
// is applied.
void EditorResizeView::fieldEdited(QLineEdit* field) {
    // A plain decimal number in the C locale, nothing around it, above 0.
    bool ok = false;
    const QString text = field->text();
    if (text.trimmed() != text) return;
    const double n = QLocale::c().toDouble(text, &ok);
    if (!ok || !std::isfinite(n) || !(n > 0)) return;
    double s = 1;
    if (field == percentField_)
        s = n / 100;
    else if (field == widthField_)
        s = source_.width > 0 ? n / source_.width : 1;
    else if (field == heightField_)
        s = source_.height > 0 ? n / source_.height : 1;
    else
        return;
    // Past what the compositor can make, the largest it can.
    s = std::min(s, maxScale_);
    // For a source of 1000 x 500, 250 typed as the width gives 0.25 and the fields read 250, 125
    // and 25. The callback gets the scale before rounding: 333 gives 0.333 though the percentage
    // reads 33.
    show(s);
    if (apply_) apply_(s);
}

// Returns null without an anchor. The popover deletes itself when it closes, so the returned
// pointer is good only until then.
QWidget* showOutputSizePopover(QWidget* anchor, Size source, double scale, std::function<void(double)> apply) {
    if (!anchor) return nullptr;
    auto* pop = new QFrame(anchor->window(), Qt::Popup);
    pop->setObjectName(QStringLiteral("outputSizePopover"));
    pop->setAttribute(Qt::WA_DeleteOnClose, true);
    pop->setFrameShape(QFrame::StyledPanel);
    auto* box = new QVBoxLayout(pop);
    box->setContentsMargins(0, 0, 0, 0);
    auto* view = new EditorResizeView(source, scale, std::move(apply), EditorResizeView::maxScaleFor(source), pop);
    box->addWidget(view);
    pop->adjustSize();
    // Above the anchor, centred on it, as far as the window and its screen allow.
    QWidget* window = anchor->window();
    const QRect at(anchor->mapToGlobal(QPoint(0, 0)), anchor->size());
    const QRect screen = window->screen() ? window->screen()->availableGeometry() : window->frameGeometry();
    // Needs the size set by `adjustSize` above, as the position is reckoned from it.
    pop->move(outputSizePopoverRect(at, pop->frameSize(), window->frameGeometry(), screen).topLeft());
    pop->show();
    view->percentField()->setFocus(Qt::PopupFocusReason);
    view->percentField()->selectAll();
    return pop;
}

} // namespace tw
