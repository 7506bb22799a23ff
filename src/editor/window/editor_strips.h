#pragma once
// What the editor's title-row strips show for each tool (symbol, key letter,
// tooltip), and the common style of their buttons.
#include "editor/model/annotation.h"

#include <QChar>
#include <QString>

namespace tw {

class PaletteIconButton;

namespace EditorStrips {

// The tool's key on the canvas ('V' for crop, 'A' for the arrow, ...).
QChar keyLetter(AnnotationTool tool);
// The name of the tool's symbol.
QString symbol(AnnotationTool tool);
// "Crop (V)": the tool's label and key.
QString toolTip(AnnotationTool tool);
// "Stamp <text> on This Grab".
QString stampToolTip(const QString& stampText);
// Image only, no title, never the keyboard's, 30 x 28 points; the tooltip
// is `tip`, or the name without one; the name is what assistive tools read.
void styleIconButton(PaletteIconButton* button, const QString& name, const QString& tip);
// Shows a toggle's state by its symbol's colour (clears any fill).
void drawToggleState(PaletteIconButton* button);

} // namespace EditorStrips

} // namespace tw
