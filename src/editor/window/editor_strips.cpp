// The two strips of the editor's title row: the tool strip (undo, redo, the
// fifteen tools, the backdrop and stamp toggles and More) and the output
// strip (drag out, pin, save, copy).
#include "editor/window/editor_strips.h"

#include "editor/window/editor_window_controller.h"
#include "editor/window/palette_icon_button.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QWidget>

namespace tw {

namespace EditorStrips {

// The fifteen letters all differ, and a new one must too, or two tools would show the same key.
// Any other tool, such as select, gets a null QChar.
QChar keyLetter(AnnotationTool tool) {
    switch (tool) {
    case AnnotationTool::crop: return QLatin1Char('V');
    case AnnotationTool::arrow: return QLatin1Char('A');
    case AnnotationTool::line: return QLatin1Char('L');
    case AnnotationTool::rect: return QLatin1Char('R');
    case AnnotationTool::ellipse: return QLatin1Char('O');
    case AnnotationTool::pen: return QLatin1Char('P');
    case AnnotationTool::highlighter: return QLatin1Char('H');
    case AnnotationTool::text: return QLatin1Char('T');
    case AnnotationTool::step: return QLatin1Char('N');
    case AnnotationTool::spotlight: return QLatin1Char('S');
    case AnnotationTool::magnifier: return QLatin1Char('G');
    case AnnotationTool::erase: return QLatin1Char('E');
    case AnnotationTool::blur: return QLatin1Char('B');
    case AnnotationTool::mosaic: return QLatin1Char('M');
    case AnnotationTool::measure: return QLatin1Char('U');
    default: return {};
    }
}

// The names belong to the editor's SVG set, so a new one needs a drawing there. Other tools get an
// empty name, for which EditorSymbols::exists() is false.
QString symbol(AnnotationTool tool) {
    switch (tool) {
    case AnnotationTool::crop: return QStringLiteral("crop");
    case AnnotationTool::arrow: return QStringLiteral("arrow.up.right");
    case AnnotationTool::line: return QStringLiteral("line.diagonal");
    case AnnotationTool::rect: return QStringLiteral("rectangle");
    case AnnotationTool::ellipse: return QStringLiteral("circle");
    case AnnotationTool::pen: return QStringLiteral("scribble");
    case AnnotationTool::highlighter: return QStringLiteral("highlighter");
    case AnnotationTool::text: return QStringLiteral("textformat");
    case AnnotationTool::step: return QStringLiteral("1.circle");
    case AnnotationTool::spotlight: return QStringLiteral("flashlight.on.fill");
    case AnnotationTool::magnifier: return QStringLiteral("plus.magnifyingglass");
    case AnnotationTool::erase: return QStringLiteral("eraser");
    case AnnotationTool::blur: return QStringLiteral("drop");
    case AnnotationTool::mosaic: return QStringLiteral("square.grid.3x3");
    case AnnotationTool::measure: return QStringLiteral("ruler");
    default: return {};
    }
}

QString toolTip(AnnotationTool tool) {
    return label(tool) + QStringLiteral(" (") + keyLetter(tool) + QLatin1Char(')');
}

QString stampToolTip(const QString& stampText) {
    return QStringLiteral("Stamp ") + stampText + QStringLiteral(" on This Grab");
}

// With the title emptied, the accessible name is what still names the button. Without focus, a
// click leaves the keyboard where it was, so the canvas keeps its letter keys.
void styleIconButton(PaletteIconButton* button, const QString& name, const QString& tip) {
    button->setText(QString());
    button->setToolTip(tip.isEmpty() ? name : tip);
    button->setAccessibleName(name);
    button->setFocusPolicy(Qt::NoFocus);
    button->setFixedSize(PaletteIconButton::kWidth, PaletteIconButton::kHeight);
}

// Does not set the state itself: callers call setChecked() first. The update() asks for a repaint
// even where there was no fill to clear.
void drawToggleState(PaletteIconButton* button) {
    // A toggle shows its state by the colour of its symbol, never by a fill.
    button->setBackground({});
    button->update();
}

} // namespace EditorStrips

namespace {

// A new strip: a row of views 2 points apart, as large as they need.
QHBoxLayout* stripRow(QWidget* strip) {
    // Given the strip as parent, the layout installs itself on it, which iconButton() and settle()
    // rely on.
    auto* row = new QHBoxLayout(strip);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    return row;
}

// The button is made without a parent; addWidget() hands it to the strip, which then owns and
// deletes it.
PaletteIconButton* iconButton(QHBoxLayout* row, const QString& id, const QString& symbol, const QString& name,
                              const QString& tip) {
    auto* b = new PaletteIconButton;
    b->setObjectName(id);
    b->setSymbolName(symbol);
    EditorStrips::styleIconButton(b, name, tip);
    row->addWidget(b);
    return b;
}

// Call it after the last button is added: the strip has not been shown yet, so its layout is run
// here by hand, and the size covers only what the row holds by now.
void settle(QWidget* strip) {
    strip->layout()->activate();
    strip->resize(strip->sizeHint());
}

} // namespace

// The strip comes back without a parent, so the caller must take it over. The buttons kept in
// members belong to the strip; refreshUndoButtons(), drawToolSelection() and backdropEdited()
// reach them through those members.
QWidget* EditorWindowController::buildToolStrip() {
    auto* strip = new QWidget;
    QHBoxLayout* row = stripRow(strip);
    QPointer<EditorWindowController> self(this);

    undoButton_ = iconButton(row, QStringLiteral("undo"), QStringLiteral("arrow.uturn.backward"), QStringLiteral("Undo"),
                             QStringLiteral("Undo (Ctrl+Z)"));
    // Off until refreshUndoButtons() finds something to undo; stateChanged() schedules that call.
    undoButton_->setEnabled(false);
    connect(undoButton_, &QAbstractButton::clicked, this, [self] {
        if (self) self->doUndo();
    });
    redoButton_ = iconButton(row, QStringLiteral("redo"), QStringLiteral("arrow.uturn.forward"), QStringLiteral("Redo"),
                             QStringLiteral("Redo (Ctrl+Shift+Z)"));
    redoButton_->setEnabled(false);
    connect(redoButton_, &QAbstractButton::clicked, this, [self] {
        if (self) self->doRedo();
    });
    row->addWidget(new PaletteDivider);

    // Drops the pointers to any earlier strip's buttons, which drawToolSelection() would otherwise
    // walk over.
    paletteButtons_.clear();
    for (AnnotationTool tool : kPaletteTools) {
        // The raw value becomes the object name, and toolSelected() turns that name back into the
        // tool. With another id the click would find no tool and change nothing.
        PaletteIconButton* b = iconButton(row, rawValue(tool), EditorStrips::symbol(tool), label(tool),
                                          EditorStrips::toolTip(tool));
        // The plain pointer is enough for the button, since the connection ends with its sender.
        connect(b, &QAbstractButton::clicked, this, [self, b] {
            if (self) self->toolSelected(b);
        });
        paletteButtons_[tool] = b;
    }
    row->addWidget(new PaletteDivider);

    // The backdrop, stamp and More commands come with the inspector and the
    // window's menu; until then their buttons stand in their places, off.
    backdropButton_ = iconButton(row, QStringLiteral("backdrop"), QStringLiteral("photo.artframe"),
                                 QStringLiteral("Background"), QStringLiteral("Background, Rounded Corners and Shadow"));
    // Must come before setChecked(), which Qt ignores on a button that is not checkable.
    backdropButton_->setCheckable(true);
    backdropButton_->setChecked(backdrop_.enabled);
    backdropButton_->setEnabled(false);
    EditorStrips::drawToggleState(backdropButton_);
    // Without a stamp state the row gets no stamp button, and stampButton_ is left as it was.
    if (stampState_) {
        stampButton_ = iconButton(row, QStringLiteral("stamp"), QStringLiteral("clock"), QStringLiteral("Time Stamp"),
                                  EditorStrips::stampToolTip(stampState_->spec.text));
        stampButton_->setCheckable(true);
        stampButton_->setChecked(stampState_->on);
        stampButton_->setEnabled(false);
        EditorStrips::drawToggleState(stampButton_);
    }
    // Kept in no member, so it is found by its object name. The empty tip makes styleIconButton()
    // show the name "More" as the tooltip.
    PaletteIconButton* more =
        iconButton(row, QStringLiteral("more"), QStringLiteral("ellipsis.circle"), QStringLiteral("More"), QString());
    more->setEnabled(false);

    settle(strip);
    return strip;
}

// Like the tool strip, it is returned without a parent. No member keeps these buttons; the ids
// below, set as object names, are the way to find them.
QWidget* EditorWindowController::buildOutputStrip() {
    auto* strip = new QWidget;
    QHBoxLayout* row = stripRow(strip);
    // The output commands (drag out, pin, save, copy) come with their own
    // code; until then their buttons stand in their places, off.
    const struct {
        // These texts are read with fromLatin1(), so keep them to plain ASCII: a UTF-8 ellipsis or
        // dash would come out as several wrong characters.
        const char* id;
        const char* symbol;
        const char* name;
        const char* tip;
    } buttons[] = {
        {"dragOut", "square.and.arrow.up.on.square", "Drag Out", "Drag Out as a File"},
        {"pin", "pin", "Pin Flattened", "Pin to the Screen"},
        {"save", "square.and.arrow.down", "Save", "Save (Alt-Click or Ctrl+Shift+S to Choose Where)"},
        {"copy", "doc.on.doc", "Copy Flattened", "Copy (Ctrl+C)"},
    };
    for (const auto& b : buttons)
        iconButton(row, QString::fromLatin1(b.id), QString::fromLatin1(b.symbol), QString::fromLatin1(b.name),
                   QString::fromLatin1(b.tip))
            ->setEnabled(false);
    settle(strip);
    return strip;
}

} // namespace tw
