/*
 * Builds one JSON snapshot of the thumbnail cards, the first quick-edit canvas found, the pins
 * and, when there is one, an editor window. It reads the shared card stack and pin manager at the
 * time of the call and keeps nothing between calls. Y-up positions are turned with the screen
 * height into positions measured down from the top. Some keys are left out when their source is
 * absent, so a reader has to test for them.
 */
#include "diagnostics/checks/thumbnail_trace.h"

#include "cards/pin_manager.h"
#include "cards/pin_views.h"
#include "cards/thumbnail_stack.h"
#include "diagnostics/checks/check_trace.h"
#include "editor/canvas/view/annotation_overlay_view.h"
#include "editor/model/editor_memory.h"
#include "editor/window/editor_window_controller.h"
#include "platform/screens.h"

#include <QJsonArray>
#include <QWidget>

namespace tw::checks {

namespace {

// A y-up global rectangle with its top measured down from the main screen's top.
QJsonArray topLeftRect(const Rect& r, double s) { return rectJson(r.minX(), s - r.maxY(), r.width(), r.height()); }

// Uses the editor's window and overlay without a null test; thumbnailTrace() checks both before
// calling. Marks hold one tool value per annotation, so a tool used twice appears twice.
QJsonObject editorJson(EditorWindowController& editor) {
    const CanvasController& c = editor.overlay()->controller();
    QJsonArray marks;
    for (const Annotation& a : c.annotations()) marks.append(rawValue(a.tool));
    QWidget* w = editor.window();
    return QJsonObject{{QStringLiteral("tool"), rawValue(c.currentTool())},
                       {QStringLiteral("marks"), marks},
                       {QStringLiteral("zoom"), c.zoomPercent()},
                       {QStringLiteral("visibleWindow"), w->isVisible()},
                       {QStringLiteral("key"), w->isActiveWindow()},
                       {QStringLiteral("frame"), listFrameJson(w)}};
}

} // namespace

QJsonObject thumbnailTrace(int64_t copies, EditorWindowController* editor, const EditorMemory& memory) {
    const ThumbnailStack& stack = ThumbnailStack::shared();
    const auto& cards = stack.cards();
    // The last card in the list supplies the buttons, the visible frame and the level below; null
    // when the stack is empty.
    const ThumbnailController* last = cards.empty() ? nullptr : cards.back();

    QJsonObject doc;
    // Each flag is true as soon as one card qualifies, whichever card it is.
    bool quick = false, key = false;
    for (const ThumbnailController* card : cards) {
        quick = quick || card->inQuickEdit();
        key = key || (card->panel() && card->panel()->isActiveWindow());
    }
    doc[QStringLiteral("thumbnail")] = !cards.empty();
    doc[QStringLiteral("quickEditing")] = quick;
    doc[QStringLiteral("lastTool")] = rawValue(memory.lastTool());
    doc[QStringLiteral("thumbnailKey")] = key;
    doc[QStringLiteral("active")] = applicationActive();
    // The cast picks one QJsonValue constructor: int64_t can be long where qint64 is long long,
    // which would make the call ambiguous.
    doc[QStringLiteral("copies")] = qint64(copies);
    doc[QStringLiteral("screenHeight")] = screenHeight();

    // Describes only the first card that has a quick canvas, then stops. With none, the four quick
    // keys read here stay out of the document.
    for (const ThumbnailController* card : cards) {
        const QuickCanvas* canvas = card->quickCanvas();
        if (!canvas) continue;
        doc[QStringLiteral("quickTool")] = canvas->currentTool();
        QJsonArray marks;
        bool region = false, zoomed = false;
        // The canvas sits in the frame the card places.
        QWidget* frame = const_cast<QuickCanvas*>(canvas)->view();
        // The view may be the overlay itself or a holder around it, so the cast is tried before
        // the search among its descendants. If neither finds one, marks are written empty and both
        // flags false.
        const auto* view = qobject_cast<const AnnotationOverlayView*>(frame);
        if (!view && frame) view = frame->findChild<AnnotationOverlayView*>();
        if (view) {
            const CanvasController& c = view->controller();
            for (const Annotation& a : c.annotations()) marks.append(rawValue(a.tool));
            region = c.regionSelection().has_value();
            zoomed = c.zoomScale().has_value();
        }
        doc[QStringLiteral("quickMarks")] = marks;
        doc[QStringLiteral("quickRegion")] = region;
        doc[QStringLiteral("quickZoomed")] = zoomed;
        break;
    }

    // The height that flips y: on a screen 1000 points high, a button centred at 200 from the
    // bottom is written as 800.
    const double s = screenHeight();
    QJsonObject buttons;
    if (last) {
        for (const auto& [title, frame] : last->buttonsForCheck())
            buttons[title] = QJsonArray{frame.midX(), s - frame.midY()};
    }
    doc[QStringLiteral("buttons")] = buttons;

    // Each pin's content: its frame less the 11-point bands along its left and top.
    QJsonArray pins;
    for (const PinPanel* pin : PinManager::shared().pins()) {
        const Rect f = screens::listToGlobal(Rect::fromQt(pin->frameGeometry()), s);
        // Y still grows upwards here, so keeping minY and shortening the height trims the top
        // band. A 211 by 111 frame at (50, 300) gives 200 by 100 at (61, 300); on a screen 1000
        // high its top is written as 1000 - 400 = 600.
        const Rect r(f.minX() + 11, f.minY(), f.width() - 11, f.height() - 11);
        pins.append(QJsonArray{r.minX(), s - r.maxY(), r.width(), r.height(), pin->windowOpacity(), pin->zoom()});
    }
    doc[QStringLiteral("pins")] = pins;

    if (const auto frame = stack.frameForCheck()) doc[QStringLiteral("frame")] = topLeftRect(*frame, s);
    if (last && last->panel()) {
        // A panel without a screen, or a screen without info, leaves out the visible frame but
        // still reports the level.
        if (QScreen* screen = last->panel()->screen()) {
            if (const auto info = screens::info(screen))
                doc[QStringLiteral("visible")] = topLeftRect(info->visibleFrame, s);
        }
        doc[QStringLiteral("level")] = windowLevel(last->panel());
    }
    // No notification centre draws over the cards on this desktop.
    doc[QStringLiteral("notificationCenterLayers")] = QJsonArray();
    if (editor && editor->window() && editor->overlay()) doc[QStringLiteral("editor")] = editorJson(*editor);
    return doc;
}

} // namespace tw::checks
