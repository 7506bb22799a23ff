#pragma once
// The editor's shortcut teaching: the short hint line of the status bar,
// which drops a hint once it has been used three times, and the full
// keyboard cheat sheet.
#include "editor/model/annotation.h"

#include <QString>
#include <utility>
#include <vector>

namespace tw {

class EditorMemory;

namespace EditorHints {

// `key` names the shortcut in the use counters; `text` is what is shown.
struct Hint {
    QString key;
    QString text;
    friend bool operator==(const Hint&, const Hint&) = default;
};

struct CheatGroup {
    QString group;
    std::vector<std::pair<QString, QString>> keys;  // shortcut, description
};

// Seven groups: Tools, Selection, Marks, Looking, Color, Ruler, Output.
const std::vector<CheatGroup>& cheatSheet();

// With a region selection the region hints, else with a selected mark the
// mark hints, else the current tool's (none for step and overlay).
std::vector<Hint> hints(AnnotationTool tool, bool hasRegion, bool hasMark);

// The first four hints used fewer than three times, joined by three spaces;
// empty when none is left.
QString line(AnnotationTool tool, bool hasRegion, bool hasMark, const EditorMemory& memory);

} // namespace EditorHints

} // namespace tw
