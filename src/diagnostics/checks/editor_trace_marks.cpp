// The trace keys of what the user drew: the tool, the marks with their
// geometry in picture pixels (y up), the remembered pen and marker styles,
// and where the picture's words lie in the window.
#include "diagnostics/checks/check_trace.h"
#include "diagnostics/checks/editor_trace.h"
#include "editor/canvas/view/annotation_overlay_view.h"
#include "editor/window/editor_window_controller.h"
#include "system/async.h"
#include "text/editor_vision.h"

#include <algorithm>
#include <mutex>

namespace tw::checks {

namespace {

// The rectangle is standardized before its origin and size are read. The checks:: prefix is
// needed, because inside the unnamed namespace this function hides the one that takes four
// numbers.
QJsonArray rectJson(const Rect& r) {
    const Rect s = r.standardized();
    return checks::rectJson(s.minX(), s.minY(), s.width(), s.height());
}

} // namespace

void EditorTrace::addMarks(QJsonObject& doc, EditorWindowController& editor) {
    const CanvasController& c = editor.overlay()->controller();
    const EditorMemory& memory = editor.memory();
    doc[QStringLiteral("tool")] = rawValue(c.currentTool());
    doc[QStringLiteral("lastTool")] = rawValue(memory.lastTool());

    // marks, bounds, colours and spans get one entry for each mark in the same order, so an index
    // means the same mark in all four. texts and looks grow only for marks with text, and
    // penPoints and marksPen only for pen marks, so their indexes count just those.
    QJsonArray marks, texts, looks, bounds, colours, spans, penPoints, marksPen;
    std::optional<QString> selected;
    for (const Annotation& a : c.annotations()) {
        marks.append(rawValue(a.tool));
        if (a.text) {
            texts.append(*a.text);
            looks.append(a.textLook ? rawValue(*a.textLook) : QStringLiteral("plain"));
        }
        // Reports the tool of the selected mark, not its id. The key is left out when nothing is
        // selected or the id matches no mark.
        if (!selected && c.selectedID() && a.id == *c.selectedID()) selected = rawValue(a.tool);
        const Rect b = Annotation::bounds(a);
        bounds.append(checks::rectJson(b.minX(), b.minY(), b.width(), b.height()));
        colours.append(QJsonArray{a.strokeColor.r, a.strokeColor.g, a.strokeColor.b});
        // For a highlighter this is the number of its regions, 0 when it has none; -1 marks the
        // other tools. A pen mark followed by a highlighter over two regions gives -1, 2.
        spans.append(a.tool == AnnotationTool::highlighter ? qint64(a.regions ? a.regions->size() : 0) : qint64(-1));
        if (a.tool == AnnotationTool::pen) {
            QJsonArray points;
            for (const Point& p : a.points) points.append(QJsonArray{p.x, p.y});
            penPoints.append(points);
            marksPen.append(QJsonObject{{QStringLiteral("smoothing"), qint64(a.smoothing.value_or(0))},
                                        {QStringLiteral("varied"), a.variableWidth.value_or(false)}});
        }
    }
    doc[QStringLiteral("marks")] = marks;
    doc[QStringLiteral("texts")] = texts;
    doc[QStringLiteral("textLooks")] = looks;
    if (const auto region = c.regionSelection()) doc[QStringLiteral("region")] = rectJson(*region);
    if (selected) doc[QStringLiteral("selected")] = *selected;
    doc[QStringLiteral("markBounds")] = bounds;
    doc[QStringLiteral("markColors")] = colours;
    doc[QStringLiteral("spans")] = spans;
    const ToolStyle pen = memory.style(AnnotationTool::pen);
    doc[QStringLiteral("penStyle")] =
        QJsonObject{{QStringLiteral("smoothing"), qint64(pen.smoothing)}, {QStringLiteral("varied"), pen.variableWidth}};
    doc[QStringLiteral("markerFlat")] = memory.style(AnnotationTool::highlighter).flatCap;
    doc[QStringLiteral("penPoints")] = penPoints;
    doc[QStringLiteral("marksPen")] = marksPen;
    doc[QStringLiteral("words")] = words(editor);
}

// Shared by the pool task, which fills it, and the GUI thread, which looks at it on each tick; the
// lock guards lines. An unset value means the reading is not done, an empty list that it found
// nothing.
struct EditorTrace::WordRead {
    std::mutex lock;
    std::optional<std::vector<MarkerTextSnap::Line>> lines;
};

// Starts the reading on the first call with a picture, returns an empty array while it runs, then
// converts the result to window points once and keeps it. Later calls return the kept points, so
// zooming or scrolling afterwards does not move them.
QJsonArray EditorTrace::words(EditorWindowController& editor) {
    if (wordPoints_) return *wordPoints_;
    const AnnotationOverlayView* view = editor.overlay();
    const CanvasController& c = view->controller();
    if (!c.hasPicture()) return {};

    // Read once: the checker aims at the words where they first lay.
    if (!wordRead_) {
        wordRead_ = std::make_shared<WordRead>();
        // The task holds the shared record and its own copy of the picture instead of this object,
        // so it can finish even after the trace object is gone.
        runOn(Priority::UserInitiated, [read = wordRead_, picture = c.baseImage()] {
            // The slow reading happens before the lock is taken, so a tick waits at most for the
            // short move below.
            std::vector<MarkerTextSnap::Line> lines = EditorVision::wordLines(picture);
            const std::lock_guard<std::mutex> hold(read->lock);
            read->lines = std::move(lines);
        });
    }
    std::vector<MarkerTextSnap::Line> lines;
    {
        const std::lock_guard<std::mutex> hold(wordRead_->lock);
        if (!wordRead_->lines) return {};
        // Copied out, so that sorting and mapping run without the lock.
        lines = *wordRead_->lines;
    }
    // A stable sort keeps lines of equal height in the order the reader gave them.
    std::stable_sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) {
        return a.rect.midY() > b.rect.midY();  // the top line first (y grows upward)
    });
    const WindowPoints at(editor.window());
    const auto fitted = c.fittedImageRect();
    const double s = c.scale();
    QJsonArray out;
    for (const MarkerTextSnap::Line& line : lines) {
        QJsonArray centres;
        for (const Rect& word : line.words) {
            // With the fitted corner at (10, 20) and a scale of 0.5, a word centred on picture
            // pixel (100, 60) lies at canvas point (60, 50), which is then mapped through the
            // widget to the window.
            const Point canvas = fitted ? Point(fitted->minX() + word.midX() * s, fitted->minY() + word.midY() * s)
                                        : Point(0, 0);
            centres.append(pointJson(at.point(view, view->widgetPoint(canvas))));
        }
        out.append(centres);
    }
    // An empty result is kept as well, so a picture without words is not worked through again on
    // each tick.
    wordPoints_ = out;
    return out;
}

} // namespace tw::checks
