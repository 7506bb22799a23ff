/*
 * Turns the state of an open editor into one JSON object by asking the window, its canvas
 * controller and its panels in turn. A waiting snapshot request is served first, then addMarks()
 * and addControls() fill in their own keys. A timing reset is taken before the maxima are stored,
 * so the document that takes it already shows the new measuring window. Some keys are left out
 * when there is nothing to report, such as the focus widget and the picture, while others, such as
 * the clipboard text, are then written empty.
 */
#include "diagnostics/checks/editor_trace.h"

#include "diagnostics/checks/check_trace.h"
#include "editor/canvas/view/annotation_overlay_view.h"
#include "editor/window/editor_status_bar.h"
#include "editor/window/editor_window_controller.h"
#include "platform/clipboard.h"
#include "platform/screens.h"
#include "system/defaults.h"

#include <QApplication>
#include <QLabel>
#include <QMimeData>
#include <QWidget>

namespace tw::checks {

namespace {

// The modifier keys held now, as the desktop-independent mask the trace
// reports: shift, control (Super), option (Alt), command (Ctrl).
int64_t modifierFlags() {
    // Asks the window system for the keys as they are now; keyboardModifiers() would only give the
    // state as of the last event Qt handled. Shift and Ctrl together give 0x20000 + 0x100000 =
    // 0x120000.
    const Qt::KeyboardModifiers held = QGuiApplication::queryKeyboardModifiers();
    int64_t flags = 0;
    if (held & Qt::ShiftModifier) flags |= 0x20000;
    if (held & Qt::MetaModifier) flags |= 0x40000;
    if (held & Qt::AltModifier) flags |= 0x80000;
    if (held & Qt::ControlModifier) flags |= 0x100000;
    return flags;
}

QJsonArray visibleFrameJson(const QWidget* window) {
    if (QScreen* screen = window->screen()) {
        if (auto info = screens::info(screen)) {
            const Rect& v = info->visibleFrame;
            return rectJson(v.minX(), v.minY(), v.width(), v.height());
        }
    }
    // Four zeros stand for an unknown screen, so the key keeps its shape.
    return rectJson(0, 0, 0, 0);
}

QJsonArray otherWindows(const QWidget* editorWindow) {
    QJsonArray out;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w == editorWindow || !w->isVisible()) continue;
        // A top-level widget can still have a parent. The parent's window is compared, so a dialog
        // whose parent is a control deep inside the editor counts as attached too.
        const QWidget* parent = w->parentWidget() ? w->parentWidget()->window() : nullptr;
        out.append(QJsonObject{{QStringLiteral("kind"), bareClassName(w)},
                               {QStringLiteral("attached"), parent == editorWindow},
                               {QStringLiteral("frame"), listFrameJson(w)}});
    }
    return out;
}

// Left, top, right and bottom of the whole picture in window points, then
// its size in pixels.
std::optional<QJsonArray> pictureJson(const AnnotationOverlayView& view, const WindowPoints& at) {
    const CanvasController& c = view.controller();
    if (!c.hasPicture()) return std::nullopt;
    const double w = c.baseImage().width(), h = c.baseImage().height();
    Point p0(0, 0), p1(0, 0);
    // With the fitted corner at (10, 20), a scale of 0.5 and a picture of 400 by 300 pixels, p1 is
    // (210, 170). Without a fitted rectangle both corners stay at the canvas origin, and only the
    // size tells about the picture.
    if (const auto f = c.fittedImageRect()) {
        const double s = c.scale();
        p0 = Point(f->minX(), f->minY());
        p1 = Point(f->minX() + s * w, f->minY() + s * h);
    }
    const QPointF a = at.point(&view, view.widgetPoint(p0)), b = at.point(&view, view.widgetPoint(p1));
    // The canvas y axis points up, so p1, with the larger y, is the top right corner. That is why
    // the top comes from b and the bottom from a.
    return QJsonArray{a.x(), b.y(), b.x(), a.y(), w, h};
}

} // namespace

std::optional<QJsonObject> EditorTrace::build(EditorWindowController& editor, const QString& trace, int64_t copies,
                                              double& longestGapMs) {
    QWidget* window = editor.window();
    AnnotationOverlayView* view = editor.overlay();
    // addMarks() uses the overlay unchecked and relies on this return.
    if (!window || !view) return std::nullopt;
    serveSnapRequest(trace, window);
    CanvasController& c = view->controller();

    QJsonObject doc;
    doc[QStringLiteral("frame")] = globalFrameJson(window);
    doc[QStringLiteral("visible")] = visibleFrameJson(window);
    doc[QStringLiteral("visibleWindow")] = window->isVisible();
    doc[QStringLiteral("key")] = window->isActiveWindow();
    doc[QStringLiteral("active")] = applicationActive();
    doc[QStringLiteral("level")] = windowLevel(window);
    if (QWidget* focus = window->focusWidget()) doc[QStringLiteral("responder")] = bareClassName(focus);
    doc[QStringLiteral("zoom")] = c.zoomPercent();
    doc[QStringLiteral("screenHeight")] = screenHeight();
    doc[QStringLiteral("copies")] = qint64(copies);
    doc[QStringLiteral("inspector")] = editor.inspector() && !editor.inspector()->isHidden();
    doc[QStringLiteral("backdrop")] = editor.backdrop().enabled;
    addMarks(doc, editor);
    addControls(doc, editor);

    // The checker starts a new measuring window with a reset file.
    if (consumeRequest(trace, QStringLiteral("gap-reset"))) {
        // The reference leads to the caller's meter, so this restarts the measuring itself and not
        // just the number reported below.
        longestGapMs = 0;
        c.resetCheckTimes();
    }
    // Read on each tick, so a change to the setting reaches the canvas while the editor is open.
    c.setFlattensOnMainForCheck(Defaults::standard().boolean(QStringLiteral("checkFlattenOnMain")));
    doc[QStringLiteral("longestGapMs")] = longestGapMs;
    doc[QStringLiteral("longestDrawMs")] = c.longestDrawMs();
    doc[QStringLiteral("longestReleaseMs")] = c.longestGestureEdgeMs();
    doc[QStringLiteral("pressesSeen")] = qint64(c.pressesSeen());
    doc[QStringLiteral("mainThreadFlattens")] = qint64(c.mainThreadFlattens());
    doc[QStringLiteral("settled")] = c.previewCache().has_value();

    const EditorStatusBar* status = editor.statusBar();
    doc[QStringLiteral("statusHint")] = status ? status->hintLabel()->text() : QString();
    doc[QStringLiteral("otherWindows")] = otherWindows(window);
    // What the program put there, read without asking anyone.
    const QMimeData* copied = clipboard::contents();
    doc[QStringLiteral("clipboard")] = copied ? copied->text() : QString();
    if (auto picture = pictureJson(*view, WindowPoints(window))) doc[QStringLiteral("picture")] = *picture;
    doc[QStringLiteral("flags")] = qint64(modifierFlags());
    return doc;
}

} // namespace tw::checks
