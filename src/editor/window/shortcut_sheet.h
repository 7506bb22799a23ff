#pragma once
// The editor's keyboard shortcut sheet: the groups of the editor's key table
// in up to three columns (ceil(groups / 3) groups each), the key in a fixed
// 112-point column beside what it does. GUI thread only.
#include "editor/model/editor_hints.h"

#include <QWidget>
#include <vector>

namespace tw::EditorCheatSheet {

// The sheet's groups: the canvas's keys from the editor's hint table, and
// the Output group from the window's own shortcut table (with the canvas's
// paste on top), every key combination spelt "Ctrl+Shift+S".
std::vector<EditorHints::CheatGroup> groups();
// A new view of the sheet, sized to fit.
QWidget* makeView(QWidget* parent = nullptr);
// The same for any groups (an empty list gives an empty sheet).
QWidget* makeView(const std::vector<EditorHints::CheatGroup>& groups, QWidget* parent = nullptr);

} // namespace tw::EditorCheatSheet
