// What the editor makes of a picture of the app's own Shortcuts tab
// (callouts, crops, backdrops, a crop fitted to the marks, stamps), the
// colour picker over the Saving tab, and the stamp in every position, style,
// size and three inks over a synthetic picture.
#include "render/preview_group.h"

#include "core/image_writer.h"
#include "core/stamp.h"
#include "core/stamp_renderer.h"
#include "core/synthetic_images.h"
#include "editor/compositor/editor_compositor.h"
#include "editor/model/backdrop.h"
#include "editor/model/luma_grid.h"
#include "render/preview_renders.h"
#include "render/render_parts.h"
#include "settings/settings_preview.h"
#include "settings/settings_window.h"

#include <QBuffer>
#include <QImageWriter>
#include <QPainter>
#include <optional>
#include <vector>

namespace tw {

namespace {

// Copies the fields as they are, with no flip, because the rows and the marks both count y
// upwards.
Rect toRect(const QRectF& r) { return Rect(r.x(), r.y(), r.width(), r.height()); }

// A vertical arrow: both points share x, and the list runs from fromY to toY.
Annotation arrowMark(double x, double fromY, double toY) {
    Annotation a = RenderParts::redMark(AnnotationTool::arrow, 6);
    a.points = {Point(x, fromY), Point(x, toY)};
    return a;
}

Annotation boxMark(AnnotationTool tool, const Rect& r, double width) {
    Annotation a = RenderParts::redMark(tool, width);
    a.rect = r;
    return a;
}

// Text, scale, size and ink are fixed here, so two demo stamps can differ only in position, style
// and padding.
StampSpec demoStamp(StampPosition position, StampStyle style, StampPadding padding) {
    StampSpec s;
    s.text = QStringLiteral("20261009金am0850kst-31");
    s.position = position;
    s.style = style;
    s.scale = 2;
    s.size = StampSize::Medium;
    s.ink = StampInk::Auto;
    s.padding = padding;
    return s;
}

Backdrop backdropOn(BackdropStyle style) {
    Backdrop b;
    b.enabled = true;
    b.style = style;
    return b;
}

// The picture over opaque grey, as the editor shows a grab on its canvas.
QImage onGrey(const QImage& picture) {
    QImage out(picture.size(), QImage::Format_ARGB32_Premultiplied);
    // An image that cannot be allocated comes out null, and painting on it would do nothing, so
    // the picture goes back unflattened. A null picture takes the same way and stays null.
    if (out.isNull()) return picture;
    // Filled before drawing, so that transparent parts of the picture let the grey through.
    out.fill(QColor::fromRgbF(0.16f, 0.16f, 0.16f));
    QPainter p(&out);
    p.drawImage(0, 0, picture);
    return out;
}

// One picture as a single-image PNG after the trip to standard range.
std::optional<QByteArray> stampPNG(const std::optional<QImage>& burnt) {
    // An absent picture and a null one both give nothing. The callers skip such a file and do not
    // count it as a failed write.
    if (!burnt || burnt->isNull()) return std::nullopt;
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    if (!writer.write(ImageWriter::standardRange(*burnt))) return std::nullopt;
    return data;
}

} // namespace

// Works through the pictures in a fixed order and returns at the first write that fails, leaving
// the files already written in place. The settings window must be able to draw tabs 1 and 2.
PreviewGroup::Outcome PreviewGroup::editorPickerStamps(const Writer& write, SettingsWindow& settings) {
    const QImage I = RenderParts::readBack(settings.renderTabForPreview(1));
    if (I.isNull()) return Outcome::stop;
    const double W = I.width(), H = I.height();
    // Asked for at the picture's own width, so that the row rectangles come in its pixels and
    // marks can be placed from them directly.
    const auto anchors = settings.previewAnchors(1, I.width());
    if (!anchors) return Outcome::stop;
    // Filled completely before the references A to G are bound below, since a later push_back
    // could move the elements they point to. The letters go by position, so the order of the
    // titles matters.
    std::vector<QRectF> rows;
    for (const char* title : {"Copy Area", "Copy Screen", "Copy Window", "Copy Text", "Pin Area", "Repeat Last Area",
                              "Record Area"}) {
        const auto row = anchors->row(QString::fromUtf8(title));
        if (!row) return Outcome::stop;
        rows.push_back(*row);
    }
    // Rows in picture pixels, y up, as marks are.
    const QRectF &A = rows[0], &B = rows[1], &C = rows[2], &D = rows[3], &E = rows[4], &F = rows[5], &G = rows[6];

    // False means only that a write failed. A picture that could not be flattened or encoded
    // counts as true, so its file is left out and the run goes on.
    const auto flattenTo = [&](const QString& name, const QImage& base, const std::vector<Annotation>& marks,
                               const Backdrop& backdrop, const std::optional<StampSpec>& stamp) {
        const QImage out = EditorCompositor::flatten(base, marks, backdrop, stamp, std::nullopt, std::nullopt);
        const auto png = out.isNull() ? std::nullopt : ImageWriter::pngData(out);
        return !png || write(name, *png);
    };

    // Callouts round the three rows C to E.
    const QRectF U1 = C.united(D).united(E);
    // With y up, top() of a QRectF is the smaller y and so the lower edge in the picture. The
    // arrow starts at the centre of row G and ends 8 pixels below the box.
    const std::vector<Annotation> before = {boxMark(AnnotationTool::rect, toRect(U1), 6),
                                            arrowMark(W / 2, G.center().y(), U1.top() - 8)};
    // The same three rows as in the before picture, now with a spotlight and one numbered step for
    // each row.
    std::vector<Annotation> after = {boxMark(AnnotationTool::spotlight, toRect(U1), 3)};
    for (const auto& [text, row] : {std::pair{"1", C}, std::pair{"2", D}, std::pair{"3", E}}) {
        Annotation step = RenderParts::redMark(AnnotationTool::step, 3);
        // Just right of the middle and level with the row: in a picture 1000 pixels wide, x is
        // 560.
        step.points = {Point(0.56 * W, row.center().y())};
        step.text = QString::fromLatin1(text);
        after.push_back(step);
    }
    // Recolours the last mark added, which is step 3, so this has to follow the loop.
    after.back().strokeColor = AnnotationRGBA{0.2, 0.44, 0.98, 1};
    const Backdrop plain;
    if (!flattenTo(QStringLiteral("editor-callouts-before.png"), I, before, plain, std::nullopt)) return Outcome::failed;
    if (!flattenTo(QStringLiteral("editor-callouts-after.png"), I, after, plain, std::nullopt)) return Outcome::failed;

    // Crops, backdrops, the fitted crop and stamps, on grey.
    const QImage grey = onGrey(I);
    // Rows B to F, which leaves row A above the box and row G below it for the arrow to start
    // from.
    const QRectF U2 = B.united(F);
    // 5 % is left free on each side. At a width of 1000 the box runs from 50 to 950, inside the
    // crop below, which runs from 20 to 980.
    const Rect box(0.05 * W, U2.top(), 0.9 * W, U2.height());
    const std::vector<Annotation> M = {boxMark(AnnotationTool::rect, box, 6),
                                       arrowMark(W / 2, G.center().y(), box.minY() - 8)};
    // The full width less 2 % a side, from 14 pixels outside row G to 14 outside row A.
    const Rect cropRect(0.02 * W, G.top() - 14, 0.96 * W, (A.bottom() + 14) - (G.top() - 14));
    // M stays without a crop mark, because the before picture and the fitted crop both start from
    // the bare marks.
    std::vector<Annotation> MK = M;
    MK.push_back(boxMark(AnnotationTool::crop, cropRect, 3));
    // Taken from the tab picture itself and not from the grey copy. Without a grid the fit still
    // runs, with a null pointer in its place.
    const auto luma = LumaGrid::fromImage(I);
    const auto fitted = Annotation::fitCrop(M, Size(W, H), std::nullopt, luma ? &*luma : nullptr);

    // One queued picture: what flattenTo needs apart from the base, which is the grey copy for
    // each entry.
    struct Entry {
        QString name;
        std::vector<Annotation> marks;
        Backdrop backdrop;
        std::optional<StampSpec> stamp;
    };
    std::vector<Entry> entries = {{QStringLiteral("editor-crop-backdrop-before.png"), M, plain, std::nullopt},
                                  {QStringLiteral("editor-crop-only-after.png"), MK, plain, std::nullopt}};
    // The marks and the crop stay the same, so these pictures differ only in the backdrop style
    // that also ends their names.
    for (const BackdropStyle style : kAllBackdropStyles)
        entries.push_back({QStringLiteral("editor-crop-backdrop-after-%1.png").arg(rawValue(style)), MK, backdropOn(style),
                           std::nullopt});
    // When no crop can be fitted, these two files are left out and the group carries on.
    if (fitted) {
        const auto marks = Annotation::adding(boxMark(AnnotationTool::crop, *fitted, 3), M);
        entries.push_back({QStringLiteral("editor-fit-to-marks-after.png"), marks, plain, std::nullopt});
        entries.push_back({QStringLiteral("editor-fit-to-marks-after-graphite.png"), marks,
                           backdropOn(BackdropStyle::graphite), std::nullopt});
    }
    using P = StampPosition;
    using S = StampStyle;
    using Pad = StampPadding;
    // The marks and backdrop of the crop-only picture again, under a second name, as the unstamped
    // partner of the pictures that follow.
    entries.push_back({QStringLiteral("editor-stamp-before.png"), MK, plain, std::nullopt});
    entries.push_back({QStringLiteral("editor-stamp-after-bottomRight.png"), MK, plain,
                       demoStamp(P::BottomRight, S::Dark, Pad::Normal)});
    entries.push_back({QStringLiteral("editor-stamp-after-captionBelow-ocean.png"), MK, backdropOn(BackdropStyle::ocean),
                       demoStamp(P::CaptionBelow, S::Light, Pad::Normal)});
    entries.push_back({QStringLiteral("editor-stamp-middleLeft-normal.png"), MK, plain,
                       demoStamp(P::MiddleLeft, S::Dark, Pad::Normal)});
    entries.push_back({QStringLiteral("editor-stamp-middleRight-normal.png"), MK, plain,
                       demoStamp(P::MiddleRight, S::Dark, Pad::Normal)});
    // This one and the next repeat the plain bottomRight stamp with only the padding changed, so
    // the three can be compared side by side.
    entries.push_back({QStringLiteral("editor-stamp-bottomRight-tight.png"), MK, plain,
                       demoStamp(P::BottomRight, S::Dark, Pad::Tight)});
    entries.push_back({QStringLiteral("editor-stamp-bottomRight-roomy.png"), MK, plain,
                       demoStamp(P::BottomRight, S::Dark, Pad::Roomy)});
    for (const Entry& e : entries)
        if (!flattenTo(e.name, grey, e.marks, e.backdrop, e.stamp)) return Outcome::failed;

    // The colour picker over the Saving tab.
    const QImage J = RenderParts::readBack(settings.renderTabForPreview(2));
    const QImage O = PickerPreview::opaque(J);
    // A missing Saving tab does not end the group, unlike a missing Shortcuts tab. Anchors and
    // spots then stay empty, the picker pictures are skipped and the stamps still follow.
    const auto savingAnchors = J.isNull() ? std::nullopt : settings.previewAnchors(2, J.width());
    const auto spots = savingAnchors ? PickerPreview::spots(*savingAnchors, O.width(), O.height()) : std::nullopt;
    if (!O.isNull() && spots) {
        // Searched once, for the contrast shot only; the other two shots carry no reference
        // colour.
        const std::optional<RGB8> reference = PickerPreview::darkest(O, spots->sampleRect);
        // The first two shots share a pointer and differ only in the reference colour. The third
        // moves to the gap between the cards and turns the ruler on.
        const struct {
            const char* name;
            QPointF pointer;
            std::optional<RGB8> reference;
            bool ruler;
        } shots[] = {{"picker-loupe-before.png", spots->loupePoint, std::nullopt, false},
                     {"picker-contrast-after.png", spots->loupePoint, reference, false},
                     {"picker-ruler-after.png", spots->rulerPoint, std::nullopt, true}};
        // Drawn at scale 2, the scale the pointer places were halved for. An overlay that gives no
        // PNG is skipped.
        for (const auto& shot : shots)
            if (const auto png = RenderParts::overlayPNG(O, 2, {shot.pointer, std::nullopt, shot.reference, shot.ruler}))
                if (!write(QString::fromLatin1(shot.name), *png)) return Outcome::failed;
    }

    // The stamp in every position and style, then in every size with three inks.
    const QImage base = SyntheticImages::text(QStringLiteral("회의 일정 10월 6일 Tarnwick"), 900, 300, 48);
    if (base.isNull()) return Outcome::stop;
    const QString text = QStringLiteral("20261006火pm0020kst-07");
    for (const StampPosition position : kAllStampPositions)
        for (const StampStyle style : kAllStampStyles) {
            const auto png = stampPNG(StampRenderer::burn(base, text, position, style, 2, StampSize::Medium, StampInk::Auto,
                                                          StampPadding::Normal));
            // Dark is the unmarked style: its file is "stamp-", the position and ".png", while the
            // other styles add a dash and their own name.
            const QString suffix = style == StampStyle::Dark ? QString() : QLatin1Char('-') + rawValue(style);
            if (png && !write(QStringLiteral("stamp-") + rawValue(position) + suffix + QStringLiteral(".png"), *png))
                return Outcome::failed;
        }
    // Position, style and padding are held still here, so only size and ink vary. Medium with Auto
    // repeats the arguments of the dark bottom right stamp above.
    for (const StampSize size : kAllStampSizes)
        for (const StampInk ink : {StampInk::Auto, StampInk::Red, StampInk::Yellow}) {
            const auto png = stampPNG(StampRenderer::burn(base, text, StampPosition::BottomRight, StampStyle::Dark, 2, size,
                                                          ink, StampPadding::Normal));
            if (png && !write(QStringLiteral("stamp-look-%1-%2.png").arg(rawValue(size), rawValue(ink)), *png))
                return Outcome::failed;
        }
    return Outcome::done;
}

} // namespace tw
