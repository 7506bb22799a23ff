// A small window to try the editor canvas by hand before the editor window
// exists: a picture with a few marks, undo and redo, fit, actual pixels,
// every tool of the palette and a backdrop switch.
//
//   build/tests/editor/canvas/canvas_try <picture.png>
//
// The canvas's own keys work (tool letters, zoom keys, Ctrl+Z, Ctrl+C copies
// the selected mark, Ctrl+V pastes a mark or a picture); pictures can be
// dropped in; the wheel zooms, the right button pans. A drag draws with the
// tool, moves or resizes the selected mark, or draws the crop region
// (Ctrl-click picks a flat area). The colour under the pointer shows in the
// title; refusals print.
#include "editor/canvas/view/annotation_overlay_view.h"
#include "editor/model/color_format.h"
#include "media/picture_file.h"

#include <QFileInfo>
#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QToolBar>
#include <QUndoStack>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdio>

using namespace tw;

namespace {

Annotation sample(AnnotationTool tool, double w, double h, int n) {
    Annotation a;
    a.tool = tool;
    a.strokeColor = {0.93, 0.21, 0.21, 1};
    a.strokeWidth = std::max(3.0, std::min(w, h) / 200);
    a.fontSize = std::max(18.0, h / 18);
    a.opacity = 1;
    switch (tool) {
    case AnnotationTool::arrow: a.points = {{w * 0.15, h * 0.7}, {w * 0.45, h * 0.45}}; break;
    case AnnotationTool::rect: a.rect = Rect(w * 0.55, h * 0.3, w * 0.3, h * 0.3); break;
    case AnnotationTool::text:
        a.rect = Rect(w * 0.1, h * 0.15, w * 0.5, a.fontSize * 1.4);
        a.text = QStringLiteral("Drag me");
        break;
    case AnnotationTool::step:
        a.points = {{w * 0.8, h * 0.8}};
        a.text = QString::number(n);
        break;
    default: break;
    }
    return a;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <picture.png>\n", argv[0]);
        return 2;
    }
    const auto picture = picture_file::read(QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath());
    if (!picture) {
        std::fprintf(stderr, "%s\n", qPrintable(picture.error().text));
        return 1;
    }

    QWidget window;
    window.setWindowTitle(QStringLiteral("Canvas"));
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* bar = new QToolBar(&window);
    auto* canvas = new AnnotationOverlayView(&window);
    layout->addWidget(bar);
    layout->addWidget(canvas, 1);

    CanvasController& c = canvas->controller();
    c.setBaseImage(*picture);
    c.setPointScale(canvas->devicePixelRatioF());
    c.setCanvasInset(28);
    c.setShowsPictureShadow(true);
    const double w = picture->width(), h = picture->height();
    c.restoreMarks({sample(AnnotationTool::arrow, w, h, 0), sample(AnnotationTool::rect, w, h, 0),
                    sample(AnnotationTool::text, w, h, 0), sample(AnnotationTool::step, w, h, 1)});
    c.annotationUndoManager().clear();

    QAction* undo = bar->addAction(QStringLiteral("Undo"), [&c] { c.performUndo(); });
    undo->setShortcut(QKeySequence::Undo);
    QAction* redo = bar->addAction(QStringLiteral("Redo"), [&c] { c.performRedo(); });
    redo->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+Z")));
    bar->addSeparator();
    bar->addAction(QStringLiteral("Fit"), [&c] { c.fit(); });
    bar->addAction(QStringLiteral("Actual Pixels"), [&c] { c.actualPixels(); });
    bar->addSeparator();
    bar->addAction(QStringLiteral("Select"), [&c] { c.setTool(AnnotationTool::select); });
    for (AnnotationTool tool : kPaletteTools)
        bar->addAction(label(tool), [&c, tool] { c.setTool(tool); });
    bar->addSeparator();
    c.onSelectionAction = [](RegionAction a) { std::fprintf(stderr, "region action %d\n", int(a)); };
    QAction* frame = bar->addAction(QStringLiteral("Backdrop"));
    frame->setCheckable(true);
    QObject::connect(frame, &QAction::toggled, [&c](bool on) {
        Backdrop b = c.backdrop();
        b.enabled = on;
        c.setBackdrop(b);
    });
    QAction* copy = new QAction(&window);
    copy->setShortcut(QKeySequence::Copy);
    QObject::connect(copy, &QAction::triggered, [&c] { c.addSelectedMark(); });
    window.addAction(copy);
    c.onFlash = [](const QString& s) { std::fprintf(stderr, "%s\n", qPrintable(s)); };
    c.onCommand = [](EditorCommand e) { std::fprintf(stderr, "command %d\n", int(e)); };
    c.onEscape = [] { std::fprintf(stderr, "escape\n"); };
    c.onHover = [&window](std::optional<RGB8> rgb, std::optional<Point>) {
        window.setWindowTitle(rgb ? QStringLiteral("Canvas %1").arg(ColorFormats::text(ColorFormat::hex, *rgb))
                                  : QStringLiteral("Canvas"));
    };
    auto refresh = [&] {
        undo->setEnabled(c.annotationUndoManager().canUndo());
        redo->setEnabled(c.annotationUndoManager().canRedo());
        window.setWindowTitle(QStringLiteral("Canvas %1 %").arg(c.zoomPercent()));
    };
    c.onStateChange = refresh;
    refresh();

    window.resize(1100, 760);
    window.show();
    return app.exec();
}
