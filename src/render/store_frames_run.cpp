// The store-listing frames: real components over the demo desktop,
// composed into 1440 x 900-point frames and written as PNG files.
#include "render/store_frames.h"

#include "capture/overlay_controller.h"
#include "capture/overlay_view.h"
#include "cards/banner_views.h"
#include "cards/thumbnail_controller.h"
#include "cards/thumbnail_views.h"
#include "core/banner_content.h"
#include "core/image_writer.h"
#include "core/naming.h"
#include "editor/compositor/editor_compositor.h"
#include "editor/model/annotation_json.h"
#include "editor/model/editor_memory.h"
#include "editor/window/quick_canvas_view.h"
#include "editor/window/editor_window_controller.h"
#include "media/raster.h"
#include "platform/appearance.h"
#include "platform/input.h"
#include "render/demo/demo_scene.h"
#include "recording/keystroke_text.h"
#include "recording/ui/camera_bubble.h"
#include "recording/ui/keystroke_overlay.h"
#include "recording/ui/recording_control_bar.h"
#include "render/preview_renders.h"
#include "render/render_parts.h"
#include "settings/settings_window.h"
#include "system/defaults.h"
#include "system/files.h"
#include "system/http.h"
#include "upload/s3_settings.h"
#include "text/ocr_banner.h"
#include "text/ocr_engine.h"
#include "text/text_breaks.h"

#include <QDir>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTimeZone>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <future>
#include <memory>
#include <utility>

namespace tw {

namespace {

using RenderParts::cropPoints;
using RenderParts::readBack;
const auto mark = RenderParts::redMark;

void say(const QString& line) {
    std::printf("store frames: %s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

// Demo points to the grab's pixels (origin bottom-left, y up).
struct GrabSpace {
    QRectF grab;
    double pixelHeight;
    double s;
    Point point(double x, double y) const { return Point((x - grab.left()) * s, pixelHeight - (y - grab.top()) * s); }
    Rect rect(const QRectF& r) const {
        return Rect((r.left() - grab.left()) * s, pixelHeight - (r.bottom() - grab.top()) * s, r.width() * s,
                    r.height() * s);
    }
};

} // namespace

QRectF StoreFrames::milestoneCard() { return DemoScene::kMilestonesCard; }

QRectF StoreFrames::captureCallout() {
    const QRectF S = DemoScene::kChartCard;
    return {S.left() - 24, S.top() - 24, S.width() + 48, milestoneCard().top() - 2 - (S.top() - 24)};
}

QImage StoreFrames::captureOverlay(const QImage& desktop, double pixelScale, std::optional<double> pillScale) {
    if (desktop.isNull() || !(pixelScale > 0)) return {};
    OverlayController controller;
    controller.setRulerEnabled(false);
    OverlayView view(Rect(0, 0, desktop.width() / pixelScale, desktop.height() / pixelScale), &controller, 0, pixelScale);
    view.setFrozen(FrozenPicture{desktop, nullptr});
    view.pointerInside = true;
    view.referenceColor = std::nullopt;
    view.previewHidesLoupe = true;
    view.previewPillScale = pillScale;
    const QRectF S = DemoScene::kChartCard;
    view.dragStart = Point(S.left(), S.top());
    view.pointer = Point(S.right(), S.bottom());
    view.currentRect = Rect(S.left(), S.top(), S.width(), S.height());
    view.refresh();
    return readBack(view.snapshotPNG());
}

std::vector<Annotation> StoreFrames::signupMarks(const QRectF& grabbed, double pixelHeight) {
    const GrabSpace g{grabbed, pixelHeight, scale()};
    const QRectF F = DemoScene::kSignupForm;
    std::vector<Annotation> marks;
    Annotation mosaic = mark(AnnotationTool::mosaic, 3);
    mosaic.rect = g.rect(DemoScene::signupField(1).adjusted(8, 6, -8, -6));
    marks.push_back(mosaic);
    const auto step = [&](const QString& text, QPointF at) {
        Annotation a = mark(AnnotationTool::step, 4);
        a.text = text;
        a.points = {g.point(at.x(), at.y())};
        return a;
    };
    const QRectF label0 = DemoScene::signupLabelRect(0), label3 = DemoScene::signupLabelRect(3);
    marks.push_back(step(QStringLiteral("1"), {label0.right() + 24, label0.center().y()}));
    marks.push_back(step(QStringLiteral("2"), {label3.right() + 24, label3.center().y()}));
    const QRectF button = QRectF(F.right() - 36 - 200, F.top() + 252, 200, 48).adjusted(-10, -10, 10, 10);
    Annotation ring = mark(AnnotationTool::rect, 8);
    ring.rect = g.rect(button);
    marks.push_back(ring);
    marks.push_back(step(QStringLiteral("3"), button.topLeft()));
    const QRectF box(F.left() + 36, F.top() + 267, 18, 18);
    Annotation text = mark(AnnotationTool::text, 3);
    text.rect = g.rect(QRectF(box.right() + 230, box.center().y() - 13, 150, 26));
    text.text = QStringLiteral("Leave this off");
    text.fontSize = 34;
    text.textLook = TextLook::plain;
    marks.push_back(text);
    Annotation arrow = mark(AnnotationTool::arrow, 8);
    arrow.points = {g.point(box.right() + 222, box.center().y()), g.point(box.right() + 178, box.center().y())};
    marks.push_back(arrow);
    return marks;
}

QImage StoreFrames::editorWindow(const QImage& grab, const std::vector<Annotation>& marks,
                                 std::optional<EditorStampState> stamp, AnnotationTool tool, bool activate) {
    if (grab.isNull()) return {};
    QImage picture = grab;
    picture.setDevicePixelRatio(1);
    EditorWindowController editor(picture, std::nullopt, std::move(stamp), true, 1.0, Rect(0, 0, 1440, 875),
                                  EditorMemory::ephemeral());
    QWidget* window = editor.window();
    if (!window) return {};
    // The picture shows 1184 points wide inside the editor's chrome.
    if (grab.width() > 0)
        window->resize(1240, int(std::lround(double(grab.height()) * 1184 / grab.width() + 56 + 122)));
    present(window, activate);
    const auto png = editor.renderForStore(marks, tool, scale());
    window->hide();
    return readBack(png);
}

StampSpec StoreFrames::demoStamp() {
    NamingContext ctx;
    ctx.date = demoDate();
    ctx.method = CaptureMethod::Area;
    const QTimeZone la(QByteArrayLiteral("America/Los_Angeles"));
    ctx.timeZone = la.isValid() ? la : QTimeZone::systemTimeZone();
    StampSpec spec;
    spec.text = Naming::render(QStringLiteral("{EEEE} \u00b7 {h}:{mm} {AMPM}"), ctx);
    spec.position = StampPosition::CaptionBelow;
    spec.style = StampStyle::Dark;
    spec.scale = scale();
    spec.size = StampSize::Large;
    spec.ink = StampInk::Auto;
    spec.padding = StampPadding::Normal;
    return spec;
}

namespace {

// Frames 03b and 05b: the small editor picture and the finished picture on
// a diagonal; `mirrored` puts the editor top-right.
QImage diagonal(const QImage& bare, const QImage& editorPicture, const QImage& result, bool mirrored, double s) {
    if (bare.isNull() || editorPicture.isNull() || result.isNull()) return {};
    const QSizeF E = QSizeF(editorPicture.size()) / s * 0.42;
    const QSizeF R = QSizeF(result.size()) / s;
    const double m = (1440 - (std::max(E.width(), R.width()) + 160)) / 2;
    const double t = (900 - E.height() - 48 - R.height()) / 2;
    if (m < 32 || t < 32) return {};
    const QPointF editorAt = mirrored ? QPointF(1440 - m - E.width(), t) : QPointF(m, t);
    const QPointF resultAt = mirrored ? QPointF(m, t + E.height() + 48) : QPointF(1440 - m - R.width(), t + E.height() + 48);
    const QImage small = StoreFrames::resized(editorPicture, E * s);
    const QImage sizedResult = StoreFrames::sized(result, R * s);
    if (small.isNull() || sizedResult.isNull()) return {};
    return StoreFrames::compose(bare, {{small, editorAt, 4.2, false}, {sizedResult, resultAt, 6.0, false}}, s);
}

QImage centred(const QImage& bare, const QImage& editorPicture, double s) {
    if (bare.isNull() || editorPicture.isNull()) return {};
    const QSizeF size = QSizeF(editorPicture.size()) / s;
    const QPointF at((1440 - size.width()) / 2, std::max((900 - size.height()) / 2 + 30, 84.0));
    return StoreFrames::compose(bare, {{editorPicture, at, 10.0, false}}, s);
}

// Where the window and the result go when they stand side by side (points).
struct Beside {
    double m, Ww, Wh, Rw, Rh;
};

std::optional<Beside> besideLayout(const QImage& window, QSize resultPoints, double s) {
    if (window.isNull() || resultPoints.isEmpty()) return std::nullopt;
    const double Ww = window.width() / s * 0.6;
    // The result at 170 %, or smaller where a wide one (a banner that widened
    // for its title) would leave less than the 32-point margins.
    const double k = std::min(1.7, (1440 - 2 * 32 - Ww - 48) / resultPoints.width());
    const Beside b{0, Ww, window.height() / s * 0.6, resultPoints.width() * k, resultPoints.height() * k};
    const double m = (1440 - b.Ww - 48 - b.Rw) / 2;
    if (m < 32 || std::max(b.Wh, b.Rh) > 836) return std::nullopt;
    return Beside{m, b.Ww, b.Wh, b.Rw, b.Rh};
}

// The window at 60 % and the result at 170 % side by side on the bare desktop.
QImage resultBesideScreen(const QImage& bare, const QImage& window, QWidget* result, double s) {
    if (!result) return {};
    const auto b = besideLayout(window, result->size(), s);
    if (!b) return {};
    const QImage drawn = readBack(PreviewRenders::png(result, 1.7 * s));
    if (drawn.isNull()) return {};
    const QImage w = StoreFrames::resized(window, QSizeF(b->Ww * s, b->Wh * s));
    const QImage r = StoreFrames::sized(drawn, QSizeF(b->Rw * s, b->Rh * s));
    if (w.isNull() || r.isNull()) return {};
    return StoreFrames::compose(bare, {{w, {b->m, 450 - b->Wh / 2}, 6.0, false},
                                       {r, {b->m + b->Ww + 48, 450 - b->Rh / 2}, 23.8, true}}, s);
}

// The result alone at `density` on the frosted desktop it sits on in the
// side-by-side frame, transparent outside its rounded corners.
QImage denseResult(const QImage& bare, const QImage& window, QWidget* result, double density, double radius, double s) {
    if (!result || bare.isNull()) return {};
    const auto b = besideLayout(window, result->size(), s);
    if (!b) return {};
    const QImage drawn = readBack(PreviewRenders::png(result, density));
    if (drawn.isNull()) return {};
    const double x = b->m + b->Ww + 48, y = 450 - b->Rh / 2;
    const QRect under(int(std::lround(x * s)), int(std::lround(y * s)), int(std::lround(b->Rw * s)), int(std::lround(b->Rh * s)));
    const QImage frost = raster::gaussianBlurred(bare.convertToFormat(QImage::Format_ARGB32_Premultiplied), under, 15 * s,
                                                 raster::Edges::extend);
    if (frost.isNull()) return {};
    const QSize size(int(std::lround(density * result->width())), int(std::lround(density * result->height())));
    QImage out(size, QImage::Format_ARGB32_Premultiplied);
    if (out.isNull()) return {};
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(out.rect()), density * radius, density * radius);
    p.setClipPath(clip);
    p.drawImage(QRectF(out.rect()), frost);
    p.fillRect(out.rect(), QColor::fromRgbF(1, 1, 1, 0.72f));
    p.drawImage(QRectF(out.rect()), drawn);
    p.end();
    return out;
}

} // namespace

QImage StoreFrames::quickEdit(const QImage& review, double s) {
    const QRectF S = DemoScene::kChartCard;
    const QImage grab = cropPoints(review, S, s);
    if (grab.isNull()) return {};
    const auto shot = RenderParts::demoShot(grab, s);
    if (!shot) return {};
    const double H = grab.height();
    const QRectF bar1 = DemoScene::barRect(1), bar5 = DemoScene::barRect(5);
    const double y1 = H - (bar5.top() - S.top()) * s - 10;
    Annotation arrow = mark(AnnotationTool::arrow, 3 * s);
    arrow.points = {Point((bar1.left() - S.left()) * s, y1 + 40), Point((bar5.left() - S.left()) * s - 14, y1)};
    const auto marks = marksToJson({arrow});
    if (!marks) return {};
    CardEnv env;
    env.makeQuickCanvas = &EditorQuickCanvas::make;
    ThumbnailController cards(env);
    std::unique_ptr<QWidget> view(cards.quickEditPreviewView(*shot, *marks, rawValue(AnnotationTool::arrow)));
    if (!view) return {};
    return readBack(PreviewRenders::png(view.get(), s));
}

QImage StoreFrames::recordingScreen(const QImage& ground, const QImage& camera) {
    if (ground.isNull() || camera.isNull()) return {};
    const double s = scale();
    const QRectF D = DemoScene::kStandardWindow;
    const double aw = D.right() - 30 - (D.left() + 240);
    const QRectF area = QRectF(D.left() + 240, D.top() + 70, aw, std::round(aw * 9 / 16)).adjusted(-8, -8, 8, 8);
    // The same area in y-up screen points of a 900-point-high screen.
    const Rect up(area.left(), 900 - area.bottom(), area.width(), area.height());
    const Rect visible(0, 0, 1440, 875);
    std::vector<Piece> pieces;

    std::unique_ptr<QWidget> outline(RecordingControlBar::outlineView());
    outline->resize(int(up.width() + 6), int(up.height() + 6));
    pieces.push_back({drawnImage(outline.get()), {area.left() - 3, area.top() - 3}, std::nullopt, false});

    const double shorter = std::min(area.width(), area.height());
    const double side = std::round(std::min(std::clamp(std::round(shorter * 0.16), 72.0, 150.0), shorter - 40));
    if (side < 72) return {};
    std::unique_ptr<QWidget> bubble(CameraBubble::bubbleView(side, camera));
    const double bx = std::round(std::min(std::max(up.maxX() - 20 - side, up.minX()), up.maxX() - side));
    const double by = std::round(std::min(std::max(up.maxY() - 20 - side, up.minY()), up.maxY() - side));
    pieces.push_back({drawnImage(bubble.get()), {bx, 900 - (by + side)}, std::nullopt, false});

    // A shortcut pressed during the take: Ctrl with the B key.
    const QString keys = KeystrokeText::symbols(KeyCtrl) + QStringLiteral("B");
    QFont font;
    font.setPixelSize(int(std::clamp(std::round(area.height() * 0.045), 16.0, 34.0)));
    font.setWeight(QFont::DemiBold);
    std::unique_ptr<KeystrokeLabel> label(KeystrokeOverlay::labelBack());
    label->set(keys, font);
    const Size natural = KeystrokeLook::labelSize(keys, font);
    const double lw = std::min(natural.width, area.width() - 16), lh = std::min(natural.height, area.height() - 16);
    const double v = std::clamp(area.height() * 0.06, 8.0, 28.0);
    double ly = std::max(up.minY(), 0.0) + v;
    if (ly + lh > up.maxY() - v) ly = up.minY() + v;
    ly = std::round(ly);
    label->resize(int(std::lround(lw)), int(std::lround(lh)));
    pieces.push_back({drawnImage(label.get()), {std::round(up.midX() - lw / 2), 900 - (ly + lh)}, std::nullopt, false});

    RecordingControlBar bar(nullptr);
    std::unique_ptr<QWidget> content(bar.buildBar(RecordingControlBar::barSize()));
    if (QLabel* clock = bar.timeLabel()) clock->setText(RecordingControlBar::elapsedText(12));
    const Rect frame = RecordingControlBar::barFrame(up, visible, Size(300, 40));
    content->resize(int(frame.width()), int(frame.height()));
    pieces.push_back({drawnImage(content.get()), {frame.minX(), 900 - frame.maxY()}, 14.0, true});

    for (const Piece& piece : pieces)
        if (piece.picture.isNull()) return {};
    return compose(ground, pieces, s);
}

bool StoreFrames::run(const QString& outputDir, const std::optional<QString>& cameraPicture, bool activate,
                      std::shared_ptr<SettingsHotkeys> hotkeys) {
    QDir().mkpath(outputDir);
    // Store artwork is light whatever the desktop uses.
    Appearance::setOverride(Look::Light);

    const double s = scale();
    const QImage review = DemoScene::make(DemoScene::Page::launchReview, s);
    if (review.isNull()) {
        say(QStringLiteral("demo scene failed"));
        return false;
    }
    std::vector<std::pair<QString, QImage>> frames = {{QStringLiteral("store-00-demo-scene"), review}};
    int expected = 7;
    const QImage bare = DemoScene::make(std::nullopt, s);
    const auto add = [&frames](const char* stem, const QImage& picture) {
        if (picture.isNull()) return false;
        frames.emplace_back(QString::fromLatin1(stem), picture);
        return true;
    };

    // 01 and 01b: the selection over the chart card, then beside its callout.
    const QImage capture = captureOverlay(review, s, std::nullopt);
    if (add("store-01-capture", capture)) {
        ++expected;
        const QImage window = cropPoints(capture, DemoScene::kStandardWindow, s);
        const QImage callout = cropPoints(captureOverlay(DemoScene::make(DemoScene::Page::launchReview, 1.5 * s), 1.5 * s, s),
                                          captureCallout(), 1.5 * s);
        const double W1 = 550, H1 = 350;
        const double W2 = captureCallout().width() * 1.5, H2 = captureCallout().height() * 1.5;
        const double m = (1440 - W1 - 48 - W2) / 2;
        QImage beside;
        if (!window.isNull() && !callout.isNull() && m >= 32 && std::max(H1, H2) <= 836) {
            const QImage w = resized(window, QSizeF(W1 * s, H1 * s));
            const QImage c = sized(callout, QSizeF(W2 * s, H2 * s));
            if (!w.isNull() && !c.isNull())
                beside = compose(bare, {{w, {m + W2 + 48, 450 - H1 / 2}, 5.0, false}, {c, {m, 450 - H2 / 2}, 15.0, false}}, s);
        }
        if (!add("store-01b-capture-beside", beside)) say(QStringLiteral("the capture-beside frame failed"));
    }

    // 02: quick edit on the card, an arrow from above bar 1 to the peak bar.
    if (const QImage card = quickEdit(review, s); !card.isNull()) {
        const QSizeF size = QSizeF(card.size()) / s;
        add("store-02-quick-edit", compose(review, {{card, {1424 - size.width(), 884 - size.height()}, 14.0, true}}, s));
    }

    // 03 and 03b: the sign-up form marked up in the editor, and the result.
    const QRectF G = DemoScene::kSignupForm.adjusted(-20, -20, 20, 20);
    const QImage signupGrab = cropPoints(DemoScene::make(DemoScene::Page::signup, s), G, s);
    if (!signupGrab.isNull()) {
        const std::vector<Annotation> marks = signupMarks(G, signupGrab.height());
        const QImage editorPicture = editorWindow(signupGrab, marks, std::nullopt, AnnotationTool::step, activate);
        add("store-03-annotate", centred(bare, editorPicture, s));
        ++expected;
        const QImage flat = EditorCompositor::flatten(signupGrab, marks, Backdrop(), std::nullopt, std::nullopt, std::nullopt);
        if (!add("store-03b-annotate-beside", diagonal(bare, editorPicture, flat, false, s)))
            say(QStringLiteral("the annotate-beside frame failed"));
    }

    // 05 and 05b: a chat grab with the demo stamp as a caption.
    const QRectF chat(DemoScene::kStandardWindow.left() + 300, DemoScene::kStandardWindow.top() + 92,
                      DemoScene::kStandardWindow.width() - 340, 300);
    const QImage chatGrab = cropPoints(DemoScene::make(DemoScene::Page::chat, s), chat, s);
    if (!chatGrab.isNull()) {
        const StampSpec stamp = demoStamp();
        const QImage editorPicture = editorWindow(chatGrab, {}, EditorStampState{stamp, true}, AnnotationTool::arrow, activate);
        add("store-05-stamp", centred(bare, editorPicture, s));
        ++expected;
        const QImage flat = EditorCompositor::flatten(chatGrab, {}, Backdrop(), stamp, std::nullopt, std::nullopt);
        if (!add("store-05b-stamp-beside", diagonal(bare, editorPicture, flat, true, s)))
            say(QStringLiteral("the stamp-beside frame failed"));
    }

    // 04, 04b, 04h: the article's ferry times read and copied, shown in the banner.
    const QImage article = DemoScene::make(DemoScene::Page::article, s);
    const QImage textGrab = cropPoints(article, DemoScene::copyRect().adjusted(-12, -10, 12, 10), s);
    if (!textGrab.isNull()) {
        // Read off the GUI thread: its deadline is for a waiting user, and a
        // busy machine would leave this frame without its text.
        const auto read =
            std::async(std::launch::async, [&textGrab] { return OCREngine().recognizeSync(textGrab); }).get();
        const QString text = read ? *read : QString();
        const bool keep = TextBreaks::lines(text).size() > 1;
        BannerContent content;
        content.title = QStringLiteral("Text copied to the clipboard");
        content.body = OCRBanner::preview(text, keep);
        if (keep) content.buttonTitle = QStringLiteral("Cut Breaks");
        content.maxBodyLines = 2;
        content.showsAppName = true;
        BannerView banner;
        banner.resize(banner.apply(content, false));
        const QImage drawn = text.isEmpty() ? QImage() : readBack(PreviewRenders::png(&banner, s));
        const QSizeF size = QSizeF(drawn.size()) / s;
        const QImage frame = drawn.isNull() ? QImage()
                                            : compose(article, {{drawn, {1428 - size.width(), 12}, 14.0, true}}, s);
        if (!add("store-04-copy-text", frame)) {
            say(QStringLiteral("OCR read nothing on the article box"));
            return false;
        }
        expected += 2;
        const QImage window = cropPoints(article, DemoScene::kArticleWindow, s);
        if (!add("store-04b-copy-text-beside", resultBesideScreen(bare, window, &banner, s)))
            say(QStringLiteral("the result-beside frame failed"));
        if (!add("store-04h-copied-banner-hero", denseResult(bare, window, &banner, std::max(s, 6.0), 14, s)))
            say(QStringLiteral("the dense banner failed"));
    }

    // 06: the settings window on its Shortcuts tab. The upload secret stays
    // out of the keyring: this tab never shows it.
    {
        HttpSession session;
        SettingsEnv env;
        env.hotkeys = std::move(hotkeys);
        SettingsWindow settings(Defaults::standard(), std::make_shared<InMemoryS3SecretStore>(), session, std::move(env));
        const auto present = [activate](QWidget* w) { StoreFrames::present(w, activate); };
        const QImage window = readBack(settings.renderWindowForPreview(1, s, present));
        if (!window.isNull()) {
            const QSizeF size = QSizeF(window.size()) / s;
            add("store-06-shortcuts",
                compose(bare, {{window, {(1440 - size.width()) / 2, (900 - size.height()) / 2 + 10}, 10.0, false}}, s));
        }
        if (QWidget* w = settings.window()) w->hide();
    }

    // 07: a take of the deck's slide with the camera bubble, a shortcut and the bar.
    if (cameraPicture) {
        const QImage recording = recordingScreen(DemoScene::make(DemoScene::Page::deck, s), QImage(*cameraPicture));
        if (!add("store-07-record", recording)) {
            say(QStringLiteral("the recording frame failed (camera picture %1)").arg(*cameraPicture));
            return false;
        }
        ++expected;
    } else {
        say(QStringLiteral("no --camera-picture, so the recording frame is left out"));
    }

    // Nothing is written before every frame is built.
    const QString folder = outputDir.endsWith(QLatin1Char('/')) ? outputDir : outputDir + QLatin1Char('/');
    for (const auto& [stem, picture] : frames) {
        const auto png = ImageWriter::pngData(ImageWriter::standardRange(picture));
        if (!png) return false;
        if (const auto written = files::writeAtomic(folder + stem + QStringLiteral(".png"), *png); !written) {
            say(written.error().text);
            return false;
        }
    }
    std::printf("store frames written to %s: %d of %d\n", outputDir.toUtf8().constData(), int(frames.size()), expected);
    std::fflush(stdout);
    return int(frames.size()) == expected;
}

} // namespace tw
