/*
 * Renders a fixed set of editor states to PNG files. The run paints the demo desktop once, cuts a
 * large and a small grab from it, and describes each state as a row with a tool, a set of marks
 * and an optional last step. One loop then turns each row into a fresh editor, applies the row in
 * a fixed order, takes the window's picture and writes it. The marks are fractions of the large
 * grab's pixel size, and the rows refer to them by index. The first state that fails ends the run,
 * and files already written stay.
 */
#include "render/editor_state_renders.h"

#include "core/image_writer.h"
#include "editor/canvas/canvas_controller.h"
#include "editor/canvas/view/annotation_overlay_view.h"
#include "editor/model/editor_memory.h"
#include "editor/window/editor_window_controller.h"
#include "platform/appearance.h"
#include "render/demo/demo_scene.h"
#include "render/preview_renders.h"
#include "render/render_parts.h"
#include "render/store_frames.h"
#include "system/files.h"

#include <QDir>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

namespace tw {

namespace {

using RenderParts::cropPoints;
constexpr AnnotationRGBA kBlue{0.2, 0.44, 0.98, 1};
const auto mark = RenderParts::redMark;

// The seven demo marks in the big grab's pixels (origin bottom-left, y up).
std::vector<Annotation> demoMarks(double W, double H) {
    // The order is relied on: run selects marks 0 and 6 of the full list, and takes the first two
    // as a list of their own.
    std::vector<Annotation> marks;
    Annotation rect = mark(AnnotationTool::rect, 6);
    // Positions and sizes follow the grab, while stroke widths, the corner radius and the font
    // size are plain numbers that stay the same at any scale.
    rect.rect = Rect(0.22 * W, 0.28 * H, 0.36 * W, 0.30 * H);
    rect.cornerRadius = 12;
    marks.push_back(rect);
    Annotation arrow = mark(AnnotationTool::arrow, 6);
    // The second point lies inside the rectangle mark, which covers 0.22 to 0.58 of the width and
    // 0.28 to 0.58 of the height.
    arrow.points = {Point(0.72 * W, 0.74 * H), Point(0.47 * W, 0.56 * H)};
    marks.push_back(arrow);
    Annotation ellipse = mark(AnnotationTool::ellipse, 5);
    ellipse.rect = Rect(0.62 * W, 0.30 * H, 0.18 * W, 0.12 * H);
    ellipse.strokeColor = kBlue;
    marks.push_back(ellipse);
    Annotation blur = mark(AnnotationTool::blur, 3);
    // Blur, ellipse and mosaic share the left edge 0.62 W but use separate bands of height (0.48
    // to 0.55, 0.30 to 0.42, 0.14 to 0.23), so none covers another.
    blur.rect = Rect(0.62 * W, 0.48 * H, 0.30 * W, 0.07 * H);
    marks.push_back(blur);
    Annotation mosaic = mark(AnnotationTool::mosaic, 3);
    mosaic.rect = Rect(0.62 * W, 0.14 * H, 0.30 * W, 0.09 * H);
    marks.push_back(mosaic);
    Annotation step = mark(AnnotationTool::step, 3);
    step.points = {Point(0.2 * W, 0.62 * H)};
    step.text = QStringLiteral("1");
    marks.push_back(step);
    Annotation text = mark(AnnotationTool::text, 3);
    text.rect = Rect(0.24 * W, 0.78 * H, 0.34 * W, 0.09 * H);
    text.text = QStringLiteral("Traffic doubled on Friday");
    text.fontSize = 44;
    text.textLook = TextLook::label;
    marks.push_back(text);
    return marks;
}

// One row of the run. The flag picks the large or the small grab, and the optional step runs once
// the tool and marks are in place, with those same marks as its argument.
struct State {
    const char* file;
    bool big;
    AnnotationTool tool;
    std::vector<Annotation> marks;
    std::function<void(EditorWindowController&, const std::vector<Annotation>&)> extra;
};

} // namespace

bool EditorStateRenders::run(const QString& outputDir) {
    // Only the exact value "light" has an effect; otherwise the appearance is left as it is. This
    // comes before the first editor is made.
    if (qEnvironmentVariable("TARNWICK_PREVIEW_APPEARANCE") == QLatin1String("light"))
        Appearance::setOverride(Look::Light);
    QDir().mkpath(outputDir);

    const double scale = StoreFrames::scale();
    const QImage desktop = DemoScene::make(DemoScene::Page::launchReview, scale);
    if (desktop.isNull()) return false;
    const QImage big = cropPoints(desktop, DemoScene::kStandardWindow, scale);
    const QImage small = cropPoints(desktop, QRectF(406, 246, 300, 110), scale);
    if (big.isNull() || small.isNull()) return false;
    // Ends in exactly one added slash at most, since file names are appended to it directly.
    const QString folder = outputDir.endsWith(QLatin1Char('/')) ? outputDir : outputDir + QLatin1Char('/');
    // The grab itself is a courtesy: the states are what the run is for.
    if (const auto png = ImageWriter::pngData(big)) (void)files::writeAtomic(folder + QStringLiteral("grab-big.png"), *png);

    const double W = big.width(), H = big.height();
    const std::vector<Annotation> all = demoMarks(W, H);
    const std::vector<Annotation> two(all.begin(), all.begin() + 2);
    // Returns a step that looks up the mark's id when it runs. The index must exist in the row's
    // own list: 6 suits the full list, while the list of two allows just 0 and 1.
    const auto select = [](int index) {
        return [index](EditorWindowController& editor, const std::vector<Annotation>& marks) {
            editor.overlay()->controller().previewSetSelected(marks[size_t(index)].id);
        };
    };
    const std::vector<State> states = {
        {"1-first-open-crop.png", true, AnnotationTool::crop, {}, {}},
        {"2-region-action-bar.png", true, AnnotationTool::crop, {},
         [W, H](EditorWindowController& editor, const std::vector<Annotation>&) {
             // The region is set first, so the bar refresh that follows works from it.
             CanvasController& c = editor.overlay()->controller();
             c.setRegionSelection(Rect(0.3 * W, 0.24 * H, 0.42 * W, 0.40 * H));
             c.refreshRegionBar();
         }},
        {"3-marks-grips.png", true, AnnotationTool::select, all, select(0)},
        {"4-text-box.png", true, AnnotationTool::select, all, select(6)},
        {"5-inspector.png", true, AnnotationTool::select, two,
         [](EditorWindowController& editor, const std::vector<Annotation>&) {
             if (QWidget* inspector = editor.inspector()) inspector->show();
             Backdrop backdrop;
             backdrop.enabled = true;
             // The same backdrop goes to the editor and to the canvas, so both hold the same
             // settings when the picture is taken.
             editor.backdropEdited(backdrop);
             editor.overlay()->controller().setBackdrop(backdrop);
         }},
        {"6-small-grab.png", false, AnnotationTool::crop, {}, {}},
        {"7-arrow-tool.png", true, AnnotationTool::arrow, two, select(1)},
    };

    // A new editor for each row keeps selections, backdrops and regions of one state out of the
    // next.
    for (const State& state : states) {
        const QImage& grab = state.big ? big : small;
        // A picture whose point size is its pixel size, on a 1512 x 945-point screen.
        QImage picture = grab;
        // Set on a copy: QImage detaches on change, so the grab used by later rows keeps its own
        // ratio.
        picture.setDevicePixelRatio(1);
        const auto editor = std::make_unique<EditorWindowController>(picture, std::nullopt, std::nullopt, true, scale,
                                                                     Rect(0, 0, 1512, 945), EditorMemory::ephemeral());
        QWidget* window = editor->window();
        if (!window || !editor->overlay()) return false;
        CanvasController& c = editor->overlay()->controller();
        c.setTool(state.tool);
        editor->drawToolSelection();
        c.setAnnotations(state.marks);
        c.dropPreviewCache();
        // Runs after the marks are set, because selecting one needs its id to be on the canvas.
        if (state.extra) state.extra(*editor, state.marks);
        // Comes after the extra step, which may have shown the inspector or changed the region
        // bar.
        editor->layoutChrome();
        const auto png = PreviewRenders::opaquePNG(window, 2);
        // Hidden before the result is checked, so a failed picture does not leave the window
        // showing.
        window->hide();
        if (!png) return false;
        if (!files::writeAtomic(folder + QString::fromLatin1(state.file), *png)) return false;
    }
    return true;
}

} // namespace tw
