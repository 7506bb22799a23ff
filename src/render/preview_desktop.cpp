// The previews over the demo desktop: the selection overlay, the thumbnail
// card in its outcomes and states, the take card, quick edit and pins, each
// cut from the launch-review page at the render density.
#include "render/preview_group.h"

#include "cards/pin_manager.h"
#include "cards/pin_views.h"
#include "cards/thumbnail_controller.h"
#include "cards/thumbnail_views.h"
#include "editor/model/annotation_json.h"
#include "editor/model/editor_memory.h"
#include "editor/window/quick_canvas_view.h"
#include "recording/ui/take_card.h"
#include "render/demo/demo_scene.h"
#include "render/preview_renders.h"
#include "render/render_parts.h"
#include "render/store_frames.h"
#include "system/defaults.h"

#include <QEventLoop>
#include <QTimer>
#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

namespace tw {

namespace {

// Every area starts 236 points right of and 150 below the demo window's origin.
const QRectF kCard(406, 246, 400, 270);
// The strip is the upper 120 points of the card area and the tall piece its left 150 points,
// giving one flat and one narrow shape from the same content.
const QRectF kStrip(406, 246, 400, 120);
const QRectF kTall(406, 246, 150, 270);

// The backing colour framed passes for every view it renders.
QColor ground() { return QColor::fromRgbF(0.3f, 0.3f, 0.3f); }

// Writes a framed card when it could be drawn; false only for a failed write.
bool framed(const PreviewGroup::Writer& write, const QString& name, QWidget* view) {
    if (!view) return true;
    const auto png = PreviewRenders::bannerPNG(view, ground());
    return !png || write(name, *png);
}

// The settings pointer is borrowed. demoDesktop creates its owner before any controller, so it
// outlives them. The quick canvas maker is what the quick edit previews further down need to have
// an editor in the card.
CardEnv cardEnv(Defaults* scratch) {
    CardEnv env;
    env.defaults = scratch;
    env.makeQuickCanvas = &EditorQuickCanvas::make;
    return env;
}

// A picture pin built the way a pin is built on screen.
std::unique_ptr<PinRootView> picturePin(const QImage& crop, double s) {
    const Size size = PinManager::contentSize(crop.size(), s);
    auto* content = new PinContentView;
    content->resize(int(size.width), int(size.height));
    content->setPicture(crop);
    content->applyFrameLook(true);
    content->setAccessibleName(QStringLiteral("Pinned grab"));
    content->addGestureAndHover();
    auto root = std::make_unique<PinRootView>(content);
    // The root is larger than its content by one margin in each direction, not by one on every
    // side.
    const int m = int(PinPanel::kMargin);
    root->resize(int(size.width) + m, int(size.height) + m);
    return root;
}

} // namespace

// Works through overlays, cards, take cards, quick edit, card shapes and pins in turn. A picture
// that cannot be made is left out and the work goes on; a failed write stops it at once with the
// failed outcome. So a finished run does not prove that every file exists.
PreviewGroup::Outcome PreviewGroup::demoDesktop(const Writer& write, const QString& ocrAddress) {
    const double s = StoreFrames::scale();
    const QImage desktop = DemoScene::make(DemoScene::Page::launchReview, s);
    if (desktop.isNull()) return Outcome::done;

    // The overlay dragging round the card area grown by 14 points, then idle inside it.
    const QRectF grown = kCard.adjusted(-14, -14, 14, 14);
    // The grown area is 428 x 298 with its lower right corner at (820, 530), and that corner is
    // the point passed with it, as at the end of a drag down and to the right.
    if (const auto png = RenderParts::overlayPNG(desktop, s, {grown.bottomRight(), grown, std::nullopt, false}))
        if (!write(QStringLiteral("overlay-drag.png"), *png)) return Outcome::failed;
    // The point is (466, 286), inside the card area, and no rectangle is passed.
    if (const auto png = RenderParts::overlayPNG(desktop, s, {kCard.topLeft() + QPointF(60, 40), std::nullopt, std::nullopt, false}))
        if (!write(QStringLiteral("overlay-idle.png"), *png)) return Outcome::failed;

    // One settings object held in memory serves all the cards below. It has to be declared ahead
    // of them because they keep only a plain pointer to it.
    const auto scratch = Defaults::inMemory();
    const QImage crop = RenderParts::cropPoints(desktop, kCard, s);
    // A crop that could not be made skips the groups that use it; the three shapes further down
    // cut their own pieces and are still tried.
    if (!crop.isNull()) {
        const struct {
            const char* key;
            CaptureMethod method;
            bool saved;
        } outcomes[] = {{"window", CaptureMethod::Window, false},
                        {"scroll", CaptureMethod::Scroll, false},
                        {"saved", CaptureMethod::Area, true}};
        for (const auto& o : outcomes) {
            // Declared before the view, so the view is destroyed first, while its controller still
            // exists. The other card loops keep the same order.
            ThumbnailController cards(cardEnv(scratch.get()));
            std::unique_ptr<QWidget> view(cards.previewView(crop, false, o.method, o.saved));
            if (!framed(write, QStringLiteral("thumbnail-outcome-%1.png").arg(QLatin1String(o.key)), view.get()))
                return Outcome::failed;
        }

        // The second and third rows each change one thing from the first, the kind of take or the
        // note. The last has both a note and the trimmed flag.
        const struct {
            const char* key;
            bool gif;
            std::optional<QString> note;
            bool trimmed;
        } takes[] = {
            {"movie", false, std::nullopt, false},
            {"gif", true, std::nullopt, false},
            {"note", false, QStringLiteral("The microphone was left out. Turn it on for Tarnwick in Settings."), false},
            {"trimmed", false, QStringLiteral("The full take is in the Trash."), true},
        };
        for (const auto& t : takes) {
            TakeCardEnv env;
            env.defaults = scratch.get();
            TakeCardController card(env);
            std::unique_ptr<QWidget> view(card.previewView(crop, t.gif, 14, t.note, t.trimmed));
            if (!framed(write, QStringLiteral("take-card-%1.png").arg(QLatin1String(t.key)), view.get()))
                return Outcome::failed;
        }

        if (const auto shot = RenderParts::demoShot(crop, s)) {
            const double W = crop.width(), H = crop.height();
            Annotation arrow = RenderParts::redMark(AnnotationTool::arrow, 3 * s);
            // Both points are fractions of the crop's pixel size, and the stroke is multiplied by
            // the density so that it looks equally thick at any scale.
            arrow.points = {Point(0.18 * W, 0.25 * H), Point(0.55 * W, 0.62 * H)};
            Annotation cropMark = RenderParts::redMark(AnnotationTool::crop, 3);
            // Covers 0.08 to 0.78 of the width and 0.12 to 0.82 of the height. The arrow's points
            // lie inside it, so the arrow is still there once the crop is applied.
            cropMark.rect = Rect(0.08 * W, 0.12 * H, 0.7 * W, 0.7 * H);
            const auto none = marksToJson({});
            const auto a = marksToJson({arrow});
            const auto ac = marksToJson({arrow, cropMark});
            const QString arrowTool = rawValue(AnnotationTool::arrow);
            const QString cropTool = rawValue(AnnotationTool::crop);
            // All three conversions must succeed, or the whole quick edit group is left out.
            if (none && a && ac) {
                // The rows point into the three converted sets above, which live until the end of
                // this block. The last two rows use the same marks and differ only in the tool.
                const struct {
                    const char* key;
                    const CardMarks* marks;
                    QString tool;
                } edits[] = {{"empty", &*none, arrowTool},
                             {"arrow", &*a, arrowTool},
                             {"crop-tool", &*ac, cropTool},
                             {"cropped", &*ac, arrowTool}};
                for (const auto& e : edits) {
                    ThumbnailController cards(cardEnv(scratch.get()));
                    std::unique_ptr<QWidget> view(cards.quickEditPreviewView(*shot, *e.marks, e.tool));
                    if (!framed(write, QStringLiteral("thumbnail-quick-edit-%1.png").arg(QLatin1String(e.key)), view.get()))
                        return Outcome::failed;
                }
                // Done on the marks: the card shows the edited picture, and
                // the clipboard is left alone.
                ThumbnailController cards(cardEnv(scratch.get()));
                CardActions actions;
                bool made = false;
                // This callback does two jobs: it takes the place of a real clipboard write, and
                // its call is the signal that the edited picture is ready. The flag is captured by
                // reference and read by the wait below.
                actions.writeClipboard = [&made](const QByteArray&) { made = true; };
                cards.setActions(actions);
                // The canvas lives in the view, so the view goes once the edit is done.
                std::unique_ptr<QWidget> editing(cards.quickEditPreviewView(*shot, *ac, arrowTool));
                cards.finishQuickEdit();
                editing.reset();
                // The edit is made on a pool; the card shows it once made.
                QEventLoop making;
                QTimer bound;
                bound.setSingleShot(true);
                QObject::connect(&bound, &QTimer::timeout, &making, &QEventLoop::quit);
                // Limits the wait to 30 seconds. When the timer fires, its event wakes the loop
                // and the timer is no longer active, so the wait ends even if the callback is not
                // called.
                bound.start(30000);
                while (!made && bound.isActive()) making.processEvents(QEventLoop::WaitForMoreEvents);
                if (const auto& done = cards.shot()) {
                    // The finished picture is drawn by a new controller as a plain card, marked as
                    // edited and not as saved.
                    ThumbnailController card(cardEnv(scratch.get()));
                    std::unique_ptr<QWidget> view(card.previewView(done->image, false, CaptureMethod::Edited, false));
                    if (!framed(write, QStringLiteral("thumbnail-quick-edit-done.png"), view.get())) return Outcome::failed;
                }
            }
        }
    }

    // The card in three shapes, resting and then hovered.
    for (const auto& [name, area] : {std::pair{"card", kCard}, std::pair{"strip", kStrip}, std::pair{"tall", kTall}}) {
        const QImage part = RenderParts::cropPoints(desktop, area, s);
        // Leaves out this shape only and goes on with the next one.
        if (part.isNull()) continue;
        // Each shape gives two files, for example thumbnail-strip.png and
        // thumbnail-strip-hover.png, each from its own controller so that the hover look does not
        // carry over.
        for (const bool hovering : {false, true}) {
            ThumbnailController cards(cardEnv(scratch.get()));
            std::unique_ptr<QWidget> view(cards.previewView(part, hovering, CaptureMethod::Area, false));
            const QString file = QStringLiteral("thumbnail-%1%2.png")
                                     .arg(QLatin1String(name), hovering ? QStringLiteral("-hover") : QString());
            if (!framed(write, file, view.get())) return Outcome::failed;
        }
    }

    if (!crop.isNull()) {
        for (const bool hover : {false, true}) {
            // Built anew for each picture, so the close button shown on one does not appear on
            // another.
            const auto pin = picturePin(crop, s);
            if (hover) pin->showClose(true, false);
            if (!framed(write, hover ? QStringLiteral("pin-image-hover.png") : QStringLiteral("pin-image.png"), pin.get()))
                return Outcome::failed;
        }
        const auto pin = picturePin(crop, s);
        pin->showClose(true, false);
        // Only the readout is set to the text for 0.5; nothing here changes how opaque the pin
        // itself is drawn.
        pin->content()->showReadout(PinLook::percent(0.5));
        if (!framed(write, QStringLiteral("pin-image-opacity.png"), pin.get())) return Outcome::failed;
    }

    const QString text = ocrAddress + QStringLiteral("\nOrder INV-2026-0917, due 2026-10-01");
    // Lives on the stack and is lent to framed by address, since framed does not take ownership of
    // the view.
    PinContentView textPin;
    // The size is worked out from the very text set below, so both calls must use the same string.
    const Size size = PinManager::textPinSize(text);
    textPin.resize(int(size.width), int(size.height));
    textPin.setText(text);
    if (!framed(write, QStringLiteral("pin-text.png"), &textPin)) return Outcome::failed;
    return Outcome::done;
}

} // namespace tw
