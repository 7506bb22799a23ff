// Drafting new marks: what each tool's mark starts with, how a drag shapes
// it, and what the release keeps; the step and ruler clicks; where a
// magnifier's lens goes.
#include "editor/canvas/canvas_controller.h"
#include "editor/canvas/canvas_gesture_steps.h"

#include <algorithm>
#include <cmath>

namespace tw {

namespace {

// Region marks, text and the spotlight are drawn in this red whatever the
// drawing colour.
constexpr AnnotationRGBA kFixedRed{0.93, 0.21, 0.21, 1};

// A new mark: fresh id, no fill, the common font size and full opacity.
Annotation newMark(AnnotationTool tool) {
    // The id made here stays with the mark through the drag, which edits copies, and draftFinish
    // selects the committed mark by it.
    Annotation m;
    m.id = QUuid::createUuid();
    m.tool = tool;
    m.fill = false;
    m.fontSize = 28;
    m.opacity = 1;
    return m;
}

// The result is either true or empty, never false, so a switched-off option is stored the same way
// as one that was never set. Readers take empty as off, as refreshTextOnlyRegions does with
// textOnly.
std::optional<bool> onlyWhenTrue(bool on) { return on ? std::optional<bool>(true) : std::nullopt; }

// The rectangle between two points.
Rect spanned(Point a, Point e) { return Rect(std::min(a.x, e.x), std::min(a.y, e.y), std::abs(e.x - a.x), std::abs(e.y - a.y)); }

} // namespace

// Builds the mark from the remembered style and colour of the current tool and returns it without
// storing it in the controller. The shape starts collapsed onto the press point; draftDrag
// replaces or extends it, and draftFinish decides whether it is big enough to keep.
std::optional<Annotation> CanvasGestureSteps::startDraft(CanvasController& c, Point p) {
    const AnnotationTool tool = c.currentTool_;
    const ToolStyle style = c.memory_->style(tool);
    const AnnotationRGBA ink = c.memory_->color();
    // Remembered widths are those of a double-density screen.
    const double f = std::max(c.pointScale_, 1.0) * 0.5;
    Annotation m = newMark(tool);
    switch (tool) {
    case AnnotationTool::select:
    case AnnotationTool::step:
    case AnnotationTool::crop:
    case AnnotationTool::overlay:
    case AnnotationTool::measure: return std::nullopt;
    case AnnotationTool::pen:
        m.points = {p};
        m.strokeColor = ink;
        // f is half the point scale, with scales below 1 raised to 1. A remembered width of 6
        // gives 3 at scale 1 and 6 at scale 2.
        m.strokeWidth = f * style.width;
        m.variableWidth = onlyWhenTrue(style.variableWidth);
        if (style.smoothing >= 1) m.smoothing = style.smoothing;
        break;
    case AnnotationTool::highlighter:
        m.points = {p};
        m.strokeColor = ink;
        m.strokeWidth = f * style.width;
        m.opacity = 0.45;
        m.flatCap = onlyWhenTrue(style.flatCap);
        // The lines are read while the stroke is drawn, ready by its release.
        if (style.snapToText) startWordReader(c);
        break;
    case AnnotationTool::arrow:
        // Both ends start at the press, so the length can be measured even if no drag follows; it
        // is then 0 and draftFinish drops the mark.
        m.points = {p, p};
        m.strokeColor = ink;
        m.strokeWidth = f * style.width;
        m.arrowStyle = style.arrowStyle;
        m.handDrawn = onlyWhenTrue(style.handDrawn);
        break;
    case AnnotationTool::line:
        m.points = {p, p};
        m.strokeColor = ink;
        m.strokeWidth = f * style.width;
        m.handDrawn = onlyWhenTrue(style.handDrawn);
        break;
    case AnnotationTool::rect:
    case AnnotationTool::ellipse:
        m.rect = Rect(p, Size());
        m.strokeColor = ink;
        m.strokeWidth = f * style.width;
        if (style.fillOpacity > 0) {
            m.fill = true;
            m.fillOpacity = style.fillOpacity;
        }
        if (style.cornerRadius > 0) m.cornerRadius = f * style.cornerRadius;
        m.handDrawn = onlyWhenTrue(style.handDrawn);
        break;
    case AnnotationTool::text:
    case AnnotationTool::blur:
    case AnnotationTool::mosaic:
    case AnnotationTool::erase:
    case AnnotationTool::spotlight:
    case AnnotationTool::magnifier:
        m.rect = Rect(p, Size());
        m.strokeColor = kFixedRed;
        m.strokeWidth = 3;
        // Region tools get their remembered width unscaled; multiplying it by f would change the
        // effect with the screen.
        if (isRegionTool(tool)) {
            m.strokeWidth = style.width;  // the strength of the effect, not a line
            m.textOnly = onlyWhenTrue(style.textOnly);
        }
        if (tool == AnnotationTool::spotlight) m.dim = style.dim;
        if (tool == AnnotationTool::magnifier) m.zoom = style.zoom;
        break;
    }
    return m;
}

// Both draft_ and dragAnchor_ must hold values here, as they are read without a test. The changes
// are made on a copy, which reaches the controller only through setDraft.
void CanvasGestureSteps::draftDrag(CanvasController& c, Point e) {
    Annotation m = *c.draft_;
    const Point a = *c.dragAnchor_;
    const bool shift = c.gestureFlags_.has(Modifiers::shift);

    if (c.spaceHeld_ && c.lastDragPoint_) {
        // Space held: the whole mark follows the pointer instead of growing.
        const Point v = e - *c.lastDragPoint_;
        // The anchor moves along with the mark, so that growth resumes from the shifted corner
        // once Space is let go. With the anchor at (10, 10) and the pointer going from (50, 40) to
        // (55, 42), the anchor becomes (15, 12) and the size stays the same.
        c.dragAnchor_ = a + v;
        c.lastDragPoint_ = e;
        c.setDraft(Annotation::moved(m, v));
        noteHintOnce(c, QStringLiteral("space"));
        c.needsDisplay();
        return;
    }
    c.lastDragPoint_ = e;
    switch (m.tool) {
    case AnnotationTool::pen:
    case AnnotationTool::highlighter:
        // Shift throws away the freehand points and leaves a straight line from the first point.
        // Each further event replaces its end, and after Shift is released new points are added to
        // that line.
        if (shift && !m.points.empty()) m.points = {m.points.front(), snapped45(e, m.points.front())};
        else m.points.push_back(e);
        // The spans belong to the points they were computed from, so old ones are cleared first;
        // with Option held none replace them. The drag passes false for the wait, since pausing
        // for the word reader would stall the pointer.
        m.regions.reset();
        if (m.tool == AnnotationTool::highlighter && c.memory_->style(m.tool).snapToText &&
            !c.gestureFlags_.has(Modifiers::option))
            m.regions = markerSpans(c, m.points, false);
        break;
    case AnnotationTool::arrow:
    case AnnotationTool::line:
        m.points = {a, shift ? snapped45(e, a) : e};
        if (shift) noteHintOnce(c, QStringLiteral("shift"));
        break;
    default: {
        Rect r = spanned(a, e);
        if (shift) {
            // The longer side sets the square, which grows from the anchor toward the pointer.
            // From (100, 100) to (70, 120) the side is 30 and the square starts at (70, 100).
            const double side = std::max(r.width(), r.height());
            r = Rect(e.x >= a.x ? a.x : a.x - side, e.y >= a.y ? a.y : a.y - side, side, side);
            noteHintOnce(c, QStringLiteral("shift"));
        }
        m.rect = r;
        break;
    }
    }
    c.setDraft(std::move(m));
    // Raised after the draft is stored and before the preview is asked for. A preview already
    // running carries the older number, which tells liveArrived that another is needed.
    ++c.liveGeneration_;
    c.scheduleLivePreview();
    c.needsDisplay();
}

void CanvasGestureSteps::draftFinish(CanvasController& c, Point) {
    // The draft is taken out of the controller first, so it is gone on every path below, including
    // the early returns.
    const std::optional<Annotation> drafted = c.draft_;
    c.setDraft(std::nullopt);
    c.dragAnchor_.reset();
    if (!drafted) return;
    Annotation m = *drafted;
    if (m.rect) m.rect = m.rect->standardized();
    const Modifiers flags = c.gestureFlags_;

    bool keep = false;
    switch (m.tool) {
    case AnnotationTool::pen:
    case AnnotationTool::highlighter: {
        // A single point means that the press was never dragged. It selects the stroke it landed
        // on, if there is one, and otherwise becomes a dot.
        if (m.points.size() == 1) {
            if (c.pressedDrawnStroke_) {
                // A click on the stroke just drawn selects it.
                c.selectedID_ = c.pressedDrawnStroke_;
                c.pressedDrawnStroke_.reset();
                c.needsDisplay();
                return;
            }
            m.points.push_back(m.points.front() + Point(0.6, 0.6));  // a dot
        }
        m.regions.reset();
        if (m.tool == AnnotationTool::highlighter) {
            const bool alt = flags.has(Modifiers::option);
            if (c.memory_->style(m.tool).snapToText && !alt) {
                // This is the final result, so it may wait for the reader, unlike the calls during
                // the drag.
                m.regions = markerSpans(c, m.points, true);
                // An empty list is turned into no value, so a kept stroke has either at least one
                // span or none set.
                if (m.regions && m.regions->empty()) m.regions.reset();
                if (m.regions) c.memory_->noteKeyUsed(QStringLiteral("marker-snap"));
            }
            if (alt) c.memory_->noteKeyUsed(QStringLiteral("opt-marker"));
        }
        keep = true;
        break;
    }
    case AnnotationTool::arrow:
    case AnnotationTool::line:
        // Length is tested before the ends are swapped. A drag from (0, 0) to (1, 1) is about 1.4
        // long and is dropped.
        keep = m.points.size() == 2 &&
               std::hypot(m.points[1].x - m.points[0].x, m.points[1].y - m.points[0].y) >= 2;
        // Ctrl at the release points the arrow back at where the drag began.
        if (keep && flags.has(Modifiers::command)) std::swap(m.points[0], m.points[1]);
        break;
    case AnnotationTool::rect:
    // Both sides must reach 2, so a box of 50 by 1 is dropped too.
    case AnnotationTool::ellipse: keep = m.rect && m.rect->width() >= 2 && m.rect->height() >= 2; break;
    case AnnotationTool::blur:
    case AnnotationTool::mosaic:
    case AnnotationTool::spotlight:
    case AnnotationTool::erase:
    case AnnotationTool::magnifier:
        keep = m.rect && m.rect->width() >= 8 && m.rect->height() >= 8;
        if (!keep) break;
        // Passing false reads the text boxes again for the final rectangle even if the mark
        // already has some.
        refreshTextOnlyRegions(c, m, false);
        if (m.tool == AnnotationTool::magnifier)
            m.points = {CanvasController::lensCenter(*m.rect, m.zoom.value_or(2.5), c.visibleImageBounds())};
        break;
    case AnnotationTool::text: {
        // Text commits no mark here; the editor is opened at the box's left edge and largest y. A
        // box at least 24 wide also sets the wrap width, so one of 30 wraps at 30, while a plain
        // click gives no wrapping.
        const Rect r = m.rect.value_or(Rect());
        const std::optional<double> wrap = r.width() >= 24 ? std::optional<double>(r.width()) : std::nullopt;
        openTextEditor(c, Point(r.minX(), r.maxY()), wrap);
        c.needsDisplay();
        return;
    }
    default: break;
    }
    if (!keep) {
        c.needsDisplay();
        return;
    }
    // The new list is built on the side and handed over with the old one, so that commitChange
    // sees both states. Being last in the list, the new mark comes after the existing ones.
    std::vector<Annotation> next = c.annotations_;
    next.push_back(m);
    c.commitChange(c.annotations_, next, rawValue(m.tool));
    c.selectedID_ = m.id;
    c.drawnSelectionID_ = m.id;
    c.needsDisplay();
}

// A step needs no draft: one click commits the finished mark. Its number is worked out from the
// existing marks before this one is added, and is stored as text.
void CanvasGestureSteps::addStepMark(CanvasController& c, Point at) {
    Annotation m = newMark(AnnotationTool::step);
    m.points = {at};
    m.strokeColor = c.memory_->color();
    m.strokeWidth = c.memory_->style(AnnotationTool::step).width;
    m.text = QString::number(Annotation::nextStepNumber(c.annotations_));
    std::vector<Annotation> next = c.annotations_;
    next.push_back(m);
    c.commitChange(c.annotations_, next, QStringLiteral("step"));
    c.selectedID_ = m.id;
    c.drawnSelectionID_ = m.id;
    c.refreshRegionBar();
    c.stateChanged();
}

// Turns the span measured under the pointer into measure marks, and does nothing without a span or
// a pixel grid. When the guide is limited to neither axis, both marks go into one commit.
void CanvasGestureSteps::imprintRuler(CanvasController& c, Point view) {
    const auto found = c.rulerSpan(view);
    if (!found || !c.gridCache_) return;
    const PixelRuler::Span& span = found->first;
    const auto [cx, ry] = found->second;
    // Grid rows run opposite to the y of marks, so a row is turned into a y by subtracting it from
    // the height.
    const double H = c.gridCache_->height;
    const ToolStyle style = c.memory_->style(AnnotationTool::measure);
    const AnnotationRGBA ink = c.memory_->color();
    auto measure = [&](Point from, Point to, int pixels) {
        Annotation m = newMark(AnnotationTool::measure);
        m.points = {from, to};
        m.strokeColor = ink;
        m.strokeWidth = style.width;
        m.fontSize = 26;
        m.text = QString::number(pixels) + QStringLiteral(" px");
        return m;
    };
    std::vector<Annotation> next = c.annotations_;
    // Span ends are inclusive, hence the added 1. Columns 10 to 19 give a line from x 10 to 20
    // labelled 10 px. With a height of 100, rows 30 to 39 give a line from y 70 to 60, also 10 px.
    if (c.guideAxis_ != GuideAxis::vertical)
        next.push_back(measure(Point(span.minX, H - ry), Point(span.maxX + 1, H - ry), span.maxX - span.minX + 1));
    if (c.guideAxis_ != GuideAxis::horizontal)
        next.push_back(measure(Point(cx, H - span.minY), Point(cx, H - span.maxY - 1), span.maxY - span.minY + 1));
    c.finishStyleEdit();
    c.commitChange(c.annotations_, next, QStringLiteral("measure"));
    c.memory_->noteKeyUsed(QStringLiteral("click-ruler"));
}

// Picks a lens centre beside the magnified area. For a 20 by 10 area at (10, 10), zoom 2.5 and
// bounds of 200 by 100 from the origin, s is 50; both axes have more room on the far side, so the
// centre is (61, 35), already inside the limits.
Point CanvasController::lensCenter(const Rect& area, double zoom, std::optional<Rect> bounds) {
    const Rect r = area.standardized();
    const double s = zoom * std::max(r.width(), r.height());
    if (!bounds) return Point(r.maxX() + 0.6 * s, r.midY());
    const Rect& b = *bounds;
    // Toward the side with more room, then held inside the visible area.
    double x = b.maxX() - r.maxX() >= r.minX() - b.minX() ? r.maxX() + 0.62 * s : r.minX() - 0.62 * s;
    double y = b.maxY() - r.maxY() >= r.minY() - b.minY() ? r.maxY() + 0.3 * s : r.minY() - 0.3 * s;
    // The centre stays half of s away from the edges. If the bounds are narrower than s, the upper
    // limit is raised to the lower one: for a width of 40 from 0 and s of 50 both are 25, and the
    // overflow falls on the far side.
    const double loX = b.minX() + s / 2, hiX = std::max(loX, b.maxX() - s / 2);
    const double loY = b.minY() + s / 2, hiY = std::max(loY, b.maxY() - s / 2);
    x = std::min(hiX, std::max(x, loX));
    y = std::min(hiY, std::max(y, loY));
    return Point(x, y);
}

} // namespace tw
