/*
 * Puts an annotation canvas into a small rounded frame and offers it to its owner as a widget plus
 * a handful of commands. The constructor builds the widgets, feeds the picture, stamp, memory and
 * stored marks to the canvas controller, and then routes the controller's callbacks to the
 * owner's. Later calls go straight to that controller, which holds the marks, the tool and the
 * undo state. The widgets can go away before this object or after it, so calls check the overlay
 * first and the destructor unhooks the callbacks.
 */
#include "editor/window/quick_canvas_view.h"

#include "editor/canvas/canvas_controller.h"
#include "editor/canvas/view/annotation_overlay_view.h"
#include "editor/compositor/editor_compositor.h"
#include "editor/model/annotation_json.h"
#include "editor/model/editor_memory.h"
#include "editor/window/editor_text_reading.h"
#include "platform/appearance.h"
#include "platform/appearance_widgets.h"
#include "system/defaults.h"
#include "system/log.h"

#include <QPainter>
#include <QPainterPath>
#include <QKeyEvent>
#include <QResizeEvent>
#include <QUndoStack>
#include <algorithm>

namespace tw {

namespace {

constexpr double kCornerRadius = 8;

// The quick canvas's frame: the canvas filling it, cut to rounded corners,
// with a faint rim drawn over it.
class QuickFrame : public QWidget {
public:
    explicit QuickFrame(QWidget* parent = nullptr) : QWidget(parent) {}
    QWidget* content = nullptr;
    QWidget* rim = nullptr;
    std::function<void()> escape;

protected:
    // Escape that the canvas did not take leaves quick edit, whatever
    // modifiers are held.
    void keyPressEvent(QKeyEvent* e) override {
        // Qt hands a key press to the parent when the focused child ignores it, which is how
        // Escape gets here from the canvas. With no callback set it goes on to the base class.
        if (e->key() == Qt::Key_Escape && escape) {
            escape();
            return;
        }
        QWidget::keyPressEvent(e);
    }
    void resizeEvent(QResizeEvent* e) override {
        QWidget::resizeEvent(e);
        // No layout manages the two children, so both are stretched here by hand. They are null
        // until the constructor of the canvas fills them in.
        if (content) content->setGeometry(rect());
        if (rim) rim->setGeometry(rect());
    }
};

// A separate widget because a parent paints beneath its children, so the frame could not draw this
// line over the canvas itself. It must be created after the canvas to be stacked above it, and it
// lets the mouse through so that drawing still works.
class Rim : public QWidget {
public:
    explicit Rim(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents, true);
        connect(&Appearance::instance(), &Appearance::changed, this, [this] { update(); });
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor ink = Appearance::color(ColorRole::Label, Appearance::effectiveLook(this));
        ink.setAlphaF(0.18f);
        p.setPen(QPen(ink, 0.5));
        p.setBrush(Qt::NoBrush);
        // The inset is half the pen's width, which keeps the whole stroke inside the widget: at a
        // width of 100 the path runs from 0.25 to 99.75 and the stroke from 0 to 100.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25), kCornerRadius, kCornerRadius);
    }
};

// Empty for a name that is no tool; callers then leave the controller's tool as it was.
std::optional<AnnotationTool> quickTool(const QString& name) {
    return annotationToolFromRaw(name);
}

} // namespace

EditorQuickCanvas::EditorQuickCanvas(const QuickCanvasSetup& setup)
    : base_(setup.base), stamp_(setup.stamp) {
    // Created without a parent and not deleted by the destructor, so whoever takes view() must
    // give it an owner.
    auto* frame = new QuickFrame;
    frame->setAccessibleName(QStringLiteral("Picture"));
    frame->resize(int(std::lround(setup.size.width)), int(std::lround(setup.size.height)));
    overlay_ = new AnnotationOverlayView(frame);
    overlay_->setAccessibleName(QStringLiteral("Picture"));
    frame->content = overlay_;
    frame->rim = new Rim(frame);
    overlay_->setGeometry(frame->rect());
    frame->rim->setGeometry(frame->rect());
    maskCorners(overlay_, kCornerRadius);
    frame_ = frame;

    CanvasController& c = overlay_->controller();
    c.setDrawsGround(false);
    c.setCropsOnRelease(true);
    c.setHoldsFit(true);
    c.setBaseImage(base_);
    c.setStamp(stamp_);
    c.dropPreviewCache();
    c.setMemory(std::make_shared<EditorMemory>(Defaults::standard()));
    giveTextReaders(c);
    // Never below 1: a scale of 0.5 becomes 1, while 2 stays 2.
    c.setPointScale(std::max(setup.pointScale, 1.0));
    if (const auto tool = quickTool(setup.tool)) c.setTool(*tool);
    std::vector<Annotation> marks;
    for (const QJsonValue& v : setup.marks) {
        // A mark that cannot be read is dropped and the others keep their order.
        if (auto m = markFromJson(v)) marks.push_back(std::move(*m));
    }
    c.restoreMarks(marks);
    // The callbacks are hooked up after the marks are restored, so set-up is not reported through
    // them. Each looks up the owner's handler when it fires, so the owner may set or replace it
    // after construction.
    c.onEscape = [this] {
        if (onEscape) onEscape();
    };
    frame->escape = [this] {
        if (onEscape) onEscape();
    };
    c.onMarksChanged = [this] {
        if (onMarksChanged) onMarksChanged();
    };
    c.onFlash = [this](const QString& why) {
        if (onRefused) onRefused(why);
    };
}

EditorQuickCanvas::~EditorQuickCanvas() {
    // The view belongs to the card's content; it may outlive this wrapper.
    if (overlay_) {
        // These callbacks capture this object, so a surviving view would otherwise call into freed
        // memory.
        overlay_->controller().onEscape = nullptr;
        overlay_->controller().onMarksChanged = nullptr;
        overlay_->controller().onFlash = nullptr;
    }
    if (auto* frame = static_cast<QuickFrame*>(frame_.data())) frame->escape = nullptr;
}

std::unique_ptr<QuickCanvas> EditorQuickCanvas::make(const QuickCanvasSetup& setup) {
    return std::make_unique<EditorQuickCanvas>(setup);
}

QWidget* EditorQuickCanvas::view() { return frame_; }

void EditorQuickCanvas::setTool(const QString& tool) {
    if (!overlay_) return;
    if (const auto t = quickTool(tool)) overlay_->controller().setTool(*t);
}

QString EditorQuickCanvas::currentTool() const {
    return overlay_ ? rawValue(overlay_->controller().currentTool()) : QString();
}

CardMarks EditorQuickCanvas::marks() const {
    if (!overlay_) return {};
    CardMarks out;
    for (const Annotation& m : overlay_->controller().annotations()) {
        // A mark that fails to convert is logged and left out, so the result may be shorter than
        // the controller's list.
        if (auto o = markToJson(m))
            out.append(*o);
        else
            twLog.error("quick edit mark not kept: %{public}s", o.error());
    }
    return out;
}

bool EditorQuickCanvas::canUndo() const { return overlay_ && overlay_->controller().annotationUndoManager().canUndo(); }

void EditorQuickCanvas::undo() {
    if (overlay_) overlay_->controller().annotationUndoManager().undo();
}

bool EditorQuickCanvas::undoRedoInProgress() const {
    return overlay_ && (overlay_->controller().isUndoing() || overlay_->controller().isRedoing());
}

bool EditorQuickCanvas::hasCrop() const {
    if (!overlay_) return false;
    const auto& marks = overlay_->controller().annotations();
    return std::any_of(marks.begin(), marks.end(), [](const Annotation& m) { return m.tool == AnnotationTool::crop; });
}

void EditorQuickCanvas::focus() {
    if (overlay_) overlay_->setFocus(Qt::OtherFocusReason);
}

void EditorQuickCanvas::commitText() {
    if (overlay_) overlay_->controller().commitTextEditor(true);
}

void EditorQuickCanvas::cancelGesture() {
    if (overlay_) overlay_->controller().cancelActiveGesture();
}

void EditorQuickCanvas::finishStyleEdit() {
    if (overlay_) overlay_->controller().finishStyleEdit();
}

// The returned function holds its own copies of the members and the marks, not a pointer to this
// object, so it can run after the canvas is gone. Marks drawn after this call do not show in its
// result.
std::function<QImage()> EditorQuickCanvas::flattening() const {
    std::vector<Annotation> marks = overlay_ ? overlay_->controller().annotations() : std::vector<Annotation>();
    return [base = base_, marks = std::move(marks), stamp = stamp_]() -> QImage {
        if (base.isNull()) return {};
        // Quick edit never frames its picture: the backdrop stays off.
        return EditorCompositor::flatten(base, marks, Backdrop(), stamp, std::nullopt, std::nullopt);
    };
}

} // namespace tw
