#pragma once
// What the canvas tests share: a host that records what the canvas asks of
// it, a job runner that holds background flattens until a test lets them
// finish, pictures whose pixels tell where they came from, and marks.
#include "editor/canvas/canvas_controller.h"
#include "editor/canvas/canvas_input.h"
#include "editor/compositor/compositor_fixtures.h"

#include <QImage>
#include <deque>
#include <initializer_list>
#include <iosfwd>
#include <functional>
#include <optional>

namespace tw::test {

class FakeHost : public CanvasHost {
public:
    Size size{500, 500};
    bool visible = true;
    double backing = 1;
    Size bar{300, 34};
    std::optional<Rect> placed;
    int redraws = 0;
    int focused = 0;

    Size viewSize() const override { return size; }
    void needsDisplay() override { ++redraws; }
    bool windowVisible() const override { return visible; }
    double backingScale() const override { return backing; }
    Size regionBarSize() const override { return bar; }
    void placeRegionBar(std::optional<Rect> frame) override { placed = frame; }
    void focusCanvas() override { ++focused; }

    // The text view, as plain values: what it shows, holds and where it sits.
    std::optional<TextViewLook> textLook;
    QString text;
    std::optional<Rect> textFrame;
    bool textWraps = false;
    int textCloses = 0;
    void openTextView(const TextViewLook& look) override {
        textLook = look;
        text = look.text;
    }
    void placeTextView(const Rect& frame, bool wraps) override {
        textFrame = frame;
        textWraps = wraps;
    }
    QString textViewText() const override { return text; }
    void closeTextView() override {
        textLook.reset();
        textFrame.reset();
        ++textCloses;
    }
};

// Background jobs kept in order until run; their results then reach the
// canvas when the test delivers the GUI thread's queued calls.
class HeldJobs {
public:
    explicit HeldJobs(CanvasController& canvas);
    size_t waiting() const { return jobs_.size(); }
    size_t started() const { return started_; }
    // Runs the oldest job (on this thread) and delivers its result.
    void finishOne();
    // Runs the oldest job without delivering its result.
    void runOne();
    // Delivers results already made.
    static void deliver();

private:
    std::deque<std::function<void()>> jobs_;
    size_t started_ = 0;
};

// Each pixel's colour names its place: red = column, green = row counted
// from the bottom, blue 77 (pictures up to 256 x 256).
QImage placePicture(int width, int height);

// A canvas with a picture at a fixed zoom, its pointer scripted in picture
// pixels (the controller's own press, drag and release take view points).
// The default: a 200 x 100 place picture at one view point per pixel, its
// origin at view (150, 200) of a 500 x 500 view.
struct ScriptedCanvas {
    FakeHost host;
    CanvasController c;
    explicit ScriptedCanvas(const QImage& picture = placePicture(200, 100), double zoom = 1);
    // The view point of a picture point.
    Point v(double x, double y) const { return c.toViewPoint(Point(x, y)); }
    Point v(Point p) const { return c.toViewPoint(p); }
    // Press at the first point, drag through the others, release at the
    // last, every event with `flags`.
    void path(std::initializer_list<Point> points, Modifiers flags = {});
    void drag(Point from, Point to, Modifiers flags = {}) { path({from, to}, flags); }
    void click(Point at, Modifiers flags = {}, int clicks = 1);
    QUndoStack& undo() const { return c.annotationUndoManager(); }
    // The label of the newest undo step, empty without one.
    QString lastStep() const;
};

// A white picture with one block of colour at `block` (picture pixels, y up).
QImage whiteWithBlock(int width, int height, const Rect& block, QColor colour);

// A key that types `ch` (letters come with their upper-case key code, as the
// toolkit gives them), and a key known by its code alone.
KeyEvent typed(char16_t ch, Modifiers m = {});
KeyEvent code(Qt::Key key, Modifiers m = {});

// The compositor tests' marks (fixed ids, red ink), by seed first.
inline Annotation mark(AnnotationTool tool, int seed) { return markOf(tool, 4, seed); }
inline Annotation arrow(Point from, Point to, int seed, double width = 4) { return arrowMark(from, to, width, seed); }
inline Annotation box(AnnotationTool tool, const Rect& r, int seed, double width = 4) {
    return rectMark(tool, r, width, seed);
}

// Where a test writes a render to look at: $TW_TEST_TMP/canvas/<name>.
QString shotPath(const QString& name);

// The canvas's paint into a picture of the view's size at `dpr` device
// pixels per point.
QImage render(CanvasController& canvas, Size view, double dpr, bool dark = false);
// The device pixel under a view point (y up) in such a render.
QColor deviceAt(const QImage& render, Point view, double viewHeight);

} // namespace tw::test

namespace tw {
// Failure messages show points and rectangles as their numbers.
void PrintTo(const Point& p, std::ostream* os);
void PrintTo(const Rect& r, std::ostream* os);
} // namespace tw
