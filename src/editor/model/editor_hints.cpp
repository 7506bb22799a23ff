/*
 * Supplies the editor's shortcut help as fixed English text: a cheat sheet built once, and short
 * hints chosen by what is selected or which tool is active. The hint line filters those hints
 * through the use counts in EditorMemory, so it changes as shortcuts are learned. Nothing here
 * binds a key or raises a count; the texts have to be kept in step with the shortcuts by hand.
 */
#include "editor/model/editor_hints.h"

#include "editor/model/editor_memory.h"

#include <QStringList>

namespace tw::EditorHints {

namespace {

// The key is an identifier for the counters and is not displayed, which is why "cmd-c" can stand
// beside a text that says Ctrl-C. Renaming a key would make its hint look up a different count.
Hint h(const char* key, const char* text) { return {QString::fromLatin1(key), QString::fromUtf8(text)}; }

// Copies the literals into owned strings and keeps their order, which becomes the order of rows
// within the group.
std::vector<std::pair<QString, QString>> rows(std::initializer_list<std::pair<const char*, const char*>> list) {
    std::vector<std::pair<QString, QString>> out;
    for (const auto& [k, d] : list) out.emplace_back(QString::fromUtf8(k), QString::fromUtf8(d));
    return out;
}

} // namespace

const std::vector<CheatGroup>& cheatSheet() {
    // Built on the first call and kept until the program ends, so callers may hold the returned
    // reference. Initialisation of a local static is thread-safe.
    static const std::vector<CheatGroup> sheet = {
        {QStringLiteral("Tools"),
         rows({{"V", "Crop and select"}, {"A", "Arrow"}, {"L", "Line"}, {"R", "Box"}, {"O", "Oval"}, {"P", "Pen"},
               {"H", "Marker"}, {"T", "Text"}, {"N", "Step"}, {"S", "Spotlight"}, {"G", "Magnifier"},
               {"E", "Erase"}, {"B", "Blur"}, {"M", "Mosaic"}, {"U", "Ruler"}})},
        {QStringLiteral("Selection"),
         rows({{"Enter", "Crop to it"},
               {"Delete", "Erase it"},
               {"B or M", "Blur or mosaic it"},
               {"A", "Fit it to the content"},
               {"Ctrl-click", "Pick a flat object"},
               {"Shift", "Keep it square"},
               {"Arrows", "Move 1 px (Shift 10)"},
               {"Ctrl-Arrows", "Resize 1 px (Shift 10)"},
               {"[ ]", "Grow or shrink all sides"},
               {"Ctrl-O", "Copy its text"},
               {"Ctrl-C", "Copy this part"}})},
        {QStringLiteral("Marks"),
         rows({{"Alt-drag", "Copy a mark"},
               {"Ctrl-D", "Duplicate"},
               {"Ctrl-C, Ctrl-V", "Copy and paste a mark"},
               {"Delete", "Remove"},
               {"Arrows", "Nudge 1 px (Shift 10)"},
               {"[ ]", "Smaller or larger"},
               {"1 to 9", "Size, or the spotlight's dim"},
               {"Shift while drawing", "Straight or even"},
               {"Space while drawing", "Move it"},
               {"Ctrl while drawing", "Reverse an arrow"},
               {"Double-click", "Edit text"}})},
        {QStringLiteral("Looking"),
         rows({{"Ctrl-1", "Fit"},
               {"Ctrl-0", "Actual size"},
               {"Ctrl-+ and Ctrl--", "Zoom"},
               {"Ctrl-2", "Zoom to the selection"},
               {"Q, W", "Zoom to a selection corner"},
               {"Z-drag", "Zoom to an area"},
               {"Space-drag", "Pan"},
               {"Right-drag", "Pan"},
               {"Pinch", "Zoom"}})},
        {QStringLiteral("Color"),
         rows({{"Tab", "Copy the color under the pointer"},
               {"Shift-Tab", "Hold it as the text color"},
               {"C", "Copy the selection's average"}})},
        {QStringLiteral("Ruler"), rows({{"Alt-S", "Vertical guide"}, {"Alt-D", "Horizontal guide"}, {"Click", "Imprint it"}})},
        {QStringLiteral("Output"),
         rows({{"Ctrl-C", "Copy"},
               {"Ctrl-S", "Save"},
               {"Shift-Ctrl-S", "Save As"},
               {"Shift-Ctrl-P", "Print"},
               {"Shift-Ctrl-O", "Open an image"},
               {"Shift-Ctrl-V", "Open the clipboard's image"},
               {"Ctrl-V", "Paste an image on top"},
               {"Esc", "Copy and close, once something changed"},
               {"Ctrl-W", "Close, and copy as Esc does"}})},
    };
    return sheet;
}

std::vector<Hint> hints(AnnotationTool tool, bool hasRegion, bool hasMark) {
    // The region test comes first, so when both flags are set the mark hints are not offered. This
    // is the one list longer than four, so its order is also a priority: at first the line shows
    // Enter, Delete, B and M, and once "return" has been used three times it drops out and "A fits
    // to content" moves in.
    if (hasRegion)
        return {h("return", "Enter crops"), h("delete", "Delete erases"), h("b", "B blurs"), h("m", "M mosaics"),
                h("a", "A fits to content"), h("cmd-c", "Ctrl-C copies this part")};
    // Some keys recur in other lists and share one count. Three uses of "arrows" retire the
    // nudging hint here and the ruler's sensitivity hint alike, just as "delete" is shared with
    // the region hints.
    if (hasMark)
        return {h("delete", "Delete removes it"), h("opt-drag", "Alt-drag copies it"), h("arrows", "Arrow keys nudge")};
    // There is no default label, so a compiler can warn when a new tool is left out; the return
    // after the switch covers values outside the enumeration.
    switch (tool) {
    case AnnotationTool::select:
    case AnnotationTool::crop:
        return {h("drag-region", "Drag to select"), h("cmd-click", "Ctrl-click selects an object"),
                h("?", "? shows all shortcuts")};
    case AnnotationTool::pen:
        // "cmd-return-pen" is separate from the highlighter's "cmd-return", so learning the
        // shortcut with one tool does not hide its hint for the other.
        return {h("cmd-return-pen", "Ctrl-Return varies the width"), h("opt-up-down", "Alt-Up and Down smooth it")};
    case AnnotationTool::arrow:
    case AnnotationTool::line:
        return {h("shift", "Shift keeps it straight"), h("space", "Space moves it while drawing")};
    // Shares "shift" and "space" with the arrow and line tools although the Shift text differs, so
    // practice with a line also retires these hints.
    case AnnotationTool::rect:
    case AnnotationTool::ellipse:
        return {h("shift", "Shift makes it even"), h("space", "Space moves it while drawing")};
    case AnnotationTool::highlighter:
        return {h("marker-snap", "Drag along text to mark it"), h("opt-marker", "Alt keeps it freehand"),
                h("cmd-return", "Ctrl-Return changes the ends")};
    case AnnotationTool::text:
        return {h("text-click", "Click for a line, drag for a box"), h("shift-return", "Shift-Return adds a line")};
    case AnnotationTool::blur:
    case AnnotationTool::mosaic:
    case AnnotationTool::erase: return {h("text-only", "Text Only leaves the rest of the picture alone")};
    case AnnotationTool::spotlight: return {h("digits", "1 to 9 sets how dark the rest goes")};
    case AnnotationTool::magnifier:
        return {h("magnifier", "Drag over what to enlarge, then drag the lens anywhere")};
    case AnnotationTool::measure:
        return {h("click-ruler", "Click imprints a measure"), h("arrows", "Arrow keys change the sensitivity")};
    case AnnotationTool::step:
    case AnnotationTool::overlay: return {};
    }
    return {};
}

QString line(AnnotationTool tool, bool hasRegion, bool hasMark, const EditorMemory& memory) {
    QStringList shown;
    for (const Hint& hint : hints(tool, hasRegion, hasMark)) {
        // Counts hints already accepted, not those examined, so a retired hint frees its place for
        // a later one.
        if (shown.size() == 4) break;
        // A hint with two recorded uses still shows; the third removes it.
        if (memory.hintUses(hint.key) < 3) shown << hint.text;
    }
    return shown.join(QStringLiteral("   "));
}

} // namespace tw::EditorHints
