// The canvas's redraw: the ground, the picture (live from the region layer
// with every mark drawn over it, or the flattened output of a framed picture
// with the marks it lacks drawn over it), then the editing chrome. Marks are
// drawn by the compositor's own drawing, through a painter turned y-up.
#include "editor/canvas/canvas_controller.h"
#include "editor/canvas/canvas_pills.h"
#include "editor/canvas/overlay_views.h"

#include "editor/compositor/editor_compositor.h"
#include "editor/compositor/mark_drawing.h"
#include "editor/compositor/region_effects.h"
#include "media/raster.h"
#include "system/async.h"

#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QPaintDevice>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPointer>
#include <cmath>
#include <vector>

namespace tw {

namespace EC = EditorCompositor;

struct CanvasController::Frame {
    Layout layout;
    Size view;
    double backing = 1;  // device pixels per view point
    PaintContext look;
    QImage regions;      // the region layer, when there is a picture

    double scale() const { return layout.scale; }
    Rect toView(const Rect& image) const {
        const Rect r = image.standardized();
        const Point o = layout.image ? layout.image->origin : Point();
        return Rect(o.x + scale() * r.minX(), o.y + scale() * r.minY(), scale() * r.width(), scale() * r.height());
    }
    Point toView(Point image) const {
        const Point o = layout.image ? layout.image->origin : Point();
        return Point(o.x + scale() * image.x, o.y + scale() * image.y);
    }
};

namespace {

// A picture averaged down on the GUI thread costs a redraw at most a few
// milliseconds up to this size; a larger one is averaged in the background.
constexpr qint64 kScaledHereMaxPixels = 512 * 512;

QPen dashedPen(const QColor& colour) {
    QPen pen(colour, 1);
    pen.setDashPattern({4, 3});
    pen.setDashOffset(0);
    return pen;
}

// Runs `draw` with the painter counting device pixels (y down) from the
// device pixel nearest to `target`'s top-left corner: bitmaps made at the
// device's own pixels are then drawn one for one, plain copies never
// resampled, so Qt neither scales them nor shares the drawing out to its
// pool (where the GUI thread would wait for threads a busy machine keeps
// from a core).
template <typename Draw>
void inDevicePixels(QPainter& p, const Rect& target, const Draw& draw) {
    bool invertible = false;
    const QTransform device = p.deviceTransform();
    const QTransform inverse = device.inverted(&invertible);
    if (!invertible) return;
    const QRectF place = device.mapRect(target.toQt());
    p.save();
    p.setWorldTransform(QTransform::fromTranslate(std::round(place.x()), std::round(place.y())) * inverse *
                        p.worldTransform());
    draw();
    p.restore();
}

// Draws `image` stretched over `target` a band of device rows at a time: Qt
// shares a scaled drawing of more rows out to its pool and waits for it,
// which holds the GUI thread whenever a busy machine keeps those threads
// from a core (or other work fills the pool). A band is drawn here alone.
void drawInStrips(QPainter& p, const QImage& image, const Rect& target) {
    constexpr int kRows = 48; // Qt keeps fills of fewer than 96 rows to the calling thread
    bool invertible = false;
    const QTransform device = p.deviceTransform();
    const QTransform inverse = device.inverted(&invertible);
    const QRect rows = device.mapRect(target.toQt()).toAlignedRect();
    if (!invertible || rows.height() <= kRows) return EC::drawImageIn(p, image, target);
    for (int y = rows.top(); y <= rows.bottom(); y += kRows) {
        p.save();
        p.setClipRect(inverse.mapRect(QRectF(rows.left(), y, rows.width(), std::min(kRows, rows.bottom() + 1 - y))),
                      Qt::IntersectClip);
        EC::drawImageIn(p, image, target);
        p.restore();
    }
}

// From the view's y-up points into the picture's pixels at the fitted place.
void enterPicture(QPainter& p, const Rect& imageRect, double scale) {
    p.translate(imageRect.minX(), imageRect.minY());
    p.scale(scale, scale);
}

} // namespace

QColor CanvasController::canvasGround(bool dark) {
    return dark ? QColor::fromRgbF(0.09f, 0.09f, 0.10f, 1) : QColor::fromRgbF(0.90f, 0.90f, 0.91f, 1);
}

void CanvasController::paint(QPainter& p, const PaintContext& look) {
    QElapsedTimer timer;
    timer.start();
    Frame f;
    f.view = viewSize();
    f.look = look;
    f.backing = p.device() ? p.device()->devicePixelRatioF() : 1;
    if (host_ && host_->backingScale() >= 1) f.backing = host_->backingScale();

    p.save();
    p.translate(0, f.view.height);
    p.scale(1, -1);
    f.layout = layout();
    // An opaque picture drawn plain covers its visible area, which is then
    // the whole output: the ground goes round it (a point of overlap stays
    // under the picture's edges) and nothing need lie beneath it.
    const QRectF view(0, 0, f.view.width, f.view.height);
    QRectF covered;
    if (!isFramed() && f.layout.image && f.layout.geometry.visible) {
        if (!pictureOpaque_) pictureOpaque_ = EC::isOpaque(baseImage_);
        if (*pictureOpaque_) covered = f.toView(*f.layout.geometry.visible).toQt().adjusted(1, 1, -1, -1) & view;
    }
    if (drawsGround_) {
        const QColor ground = canvasGround(look.dark);
        if (covered.isEmpty()) {
            p.fillRect(view, ground);
        } else {
            p.fillRect(QRectF(0, 0, view.width(), covered.top()), ground);
            p.fillRect(QRectF(0, covered.bottom(), view.width(), view.height() - covered.bottom()), ground);
            p.fillRect(QRectF(0, covered.top(), covered.left(), covered.height()), ground);
            p.fillRect(QRectF(covered.right(), covered.top(), view.width() - covered.right(), covered.height()), ground);
        }
    }

    if (f.layout.output && f.layout.image && f.layout.geometry.visible) {
        if (showsPictureShadow_) {
            // The picture covers the black fill; only its soft shadow shows.
            drawPictureShadow(p, *f.layout.output, f.backing);
            if (covered.isEmpty()) p.fillRect(f.layout.output->toQt(), Qt::black);
        }
        if (isFramed() && groundPending()) {
            drawNotReady(p, f);
        } else if (isFramed()) {
            drawFramedPreview(p, f);
        } else {
            previewScaled_.reset();
            lastFlatten_.reset();
            drawPlainPreview(p, f);
        }
        drawChrome(p, f);
    }
    p.restore();
    longestDrawMs_ = std::max(longestDrawMs_, double(timer.nsecsElapsed()) / 1e6);
}

namespace {

// Up to this many device pixels of a band's middle are made; the rest of it
// repeats them.
constexpr int kBlockLength = 48;

} // namespace

CanvasController::ShadowBand CanvasController::shadowBand(QSizeF shadow, const QRect& area, bool across, double blur) {
    const QColor colour = QColor::fromRgbF(0, 0, 0, 0.28f);
    const auto part = [&](int from, int to) {
        const QRect piece = across ? QRect(area.left() + from, area.top(), to - from, area.height())
                                   : QRect(area.left(), area.top() + from, area.width(), to - from);
        return raster::rectShadow(shadow.width(), shadow.height(), piece, blur, colour);
    };
    ShadowBand band;
    band.across = across;
    band.length = across ? area.width() : area.height();
    // Five sigmas in from each end of the rectangle the shadow no longer
    // changes along the band (by less than a level).
    const int reach = int(std::ceil(2.5 * blur)) + 1;
    const int first = (across ? -area.left() : -area.top()) + reach; // where the middle begins
    const int last = band.length - first;                            // and where it ends
    if (last - first < kBlockLength) {
        band.start = part(0, band.length);
        return band;
    }
    band.start = part(0, first);
    band.block = part(first, first + kBlockLength);
    band.end = part(last, band.length);
    return band;
}

void CanvasController::drawBand(QPainter& p, const ShadowBand& band, const Rect& target) {
    inDevicePixels(p, target, [&] {
        p.drawImage(QPoint(0, 0), band.start);
        if (band.block.isNull()) return;
        const int from = band.across ? band.start.width() : band.start.height();
        const int to = band.length - (band.across ? band.end.width() : band.end.height());
        for (int at = from; at < to; at += kBlockLength) {
            const int n = std::min(kBlockLength, to - at);
            if (band.across)
                p.drawImage(QPoint(at, 0), band.block, QRect(0, 0, n, band.block.height()));
            else
                p.drawImage(QPoint(0, at), band.block, QRect(0, 0, band.block.width(), n));
        }
        p.drawImage(band.across ? QPoint(to, 0) : QPoint(0, to), band.end);
    });
}

void CanvasController::drawPictureShadow(QPainter& p, const Rect& output, double backing) {
    // Black at 0.28, one blur of 34 points, 10 points below the output.
    constexpr double kBlur = 34, kDrop = 10;
    const double m = std::ceil(kBlur * 1.5 + 2) + kDrop;
    const Size size(output.width(), output.height());
    // The device's own pixels, whatever the backing scale the host reports.
    const double b = std::abs(p.deviceTransform().m11()) > 0 ? std::abs(p.deviceTransform().m11()) : backing;
    const double W = size.width + 2 * m;
    if (!pictureShadow_ || !(pictureShadow_->size == size) || pictureShadow_->backing != b) {
        if (!EC::withinBudget(W * b, m * b) || !EC::withinBudget(m * b, size.height * b)) return;
        // Each band worked out where it lies, in device pixels counted from
        // the shadow's top-left corner (the output's, kDrop lower): never
        // the whole output's worth of pixels, nor a blur of them.
        const QSizeF shadow(size.width * b, size.height * b);
        const auto area = [&](double x, double y, double w, double h) {
            return QRect(int(std::lround(x * b)), int(std::lround(y * b)), int(std::lround(w * b)),
                         int(std::lround(h * b)));
        };
        pictureShadow_ = PictureShadow{size,
                                       b,
                                       shadowBand(shadow, area(-m, -m - kDrop, W, m), true, kBlur * b),
                                       shadowBand(shadow, area(-m, size.height - kDrop, W, m), true, kBlur * b),
                                       shadowBand(shadow, area(-m, -kDrop, m, size.height), false, kBlur * b),
                                       shadowBand(shadow, area(size.width, -kDrop, m, size.height), false, kBlur * b)};
    }
    const PictureShadow& s = *pictureShadow_;
    drawBand(p, s.above, Rect(output.minX() - m, output.maxY(), W, m));
    drawBand(p, s.below, Rect(output.minX() - m, output.minY() - m, W, m));
    drawBand(p, s.left, Rect(output.minX() - m, output.minY(), m, size.height));
    drawBand(p, s.right, Rect(output.maxX(), output.minY(), m, size.height));
}

void CanvasController::drawPlainPreview(QPainter& p, const Frame& frame) {
    const std::optional<QImage> layer = regionLayer();
    if (!frame.layout.image || !hasPicture() || !layer) return;
    Frame& f = const_cast<Frame&>(frame);
    f.regions = *layer;
    const Rect R = *f.layout.image;
    const Rect V = *f.layout.geometry.visible;
    const Size size(baseImage_.width(), baseImage_.height());
    p.save();
    const Rect visibleView = f.toView(V);
    if (Annotation::expandedCanvas(annotations_, size) && !EC::cropRect(annotations_, size)) {
        if (!extensionColorCache_) extensionColorCache_ = EC::extensionColor(baseImage_);
        p.fillRect(visibleView.toQt(), extensionColorCache_->isValid() ? *extensionColorCache_ : QColor(Qt::white));
    }
    if (!inGesture_) p.setClipRect(visibleView.toQt(), Qt::IntersectClip);
    const double m = f.scale() * f.backing;
    p.setRenderHint(QPainter::SmoothPixmapTransform, m <= 2);
    drawPreview(*layer, R, p, pictureScaled_);

    enterPicture(p, R, f.scale());
    std::vector<Rect> holes = Annotation::spotlightRects(annotations_);
    std::vector<Annotation> dimmers = annotations_;
    if (draft_ && draft_->tool == AnnotationTool::spotlight && draft_->rect) {
        const Rect d = draft_->rect->standardized();
        if (d.width() > 0 && d.height() > 0) holes.push_back(d);
        dimmers.push_back(*draft_);
    } else if (draft_) {
        dimmers.push_back(*draft_);
    }
    if (!holes.empty()) {
        p.save();
        p.setClipRect(V.toQt(), Qt::IntersectClip);
        EC::drawSpotlight(p, V, holes, EC::spotlightDim(dimmers));
        p.restore();
    }
    overlayViews_->setDeviceScale(m);
    EC::drawMarks(p, annotations_, &f.regions, overlayViews_.get());
    if (draft_ && !isRegionTool(draft_->tool)) {
        p.setOpacity(0.9);
        EC::drawVector(*draft_, p, &f.regions, overlayViews_.get());
        p.setOpacity(1);
    }
    p.restore();
}

void CanvasController::drawNotReady(QPainter& p, const Frame& f) {
    if (!hasPicture() || !f.layout.output) return;
    // A quiet placeholder where the ground will be: neither the fall-back
    // colour nor any other ground the outputs would not hold.
    const QColor ground = canvasGround(f.look.dark);
    p.fillRect(f.layout.output->toQt(), f.look.dark ? ground.lighter(135) : ground.darker(112));
    drawPlainPreview(p, f);
}

void CanvasController::drawFramedPreview(QPainter& p, const Frame& f) {
    if (!hasPicture() || !f.layout.output || !f.layout.image) return;
    const Rect O = *f.layout.output;
    std::vector<Annotation> live;
    bool settle = true;

    if (const std::optional<Annotation> moving = movingMarkDrawnLive()) {
        settle = false;
        if (!gestureUnderlay_ && !backgroundFlattenAllowed()) {
            std::vector<Annotation> rest;
            for (const Annotation& m : annotations_)
                if (m.id != moving->id) rest.push_back(m);
            gestureUnderlay_ = flattenOnMain(rest);
        }
        if (gestureUnderlay_) {
            drawPreview(*gestureUnderlay_, O, p, previewScaled_);
            live.push_back(*moving);
        } else if (lastFlatten_) {
            scheduleUnderlay(moving->id);
            drawHeld(*lastFlatten_, O, p, f);
        } else {
            // Nothing flattened yet: the picture and its marks without their
            // frame until the underlay comes.
            scheduleUnderlay(moving->id);
            drawNotReady(p, f);
            return;
        }
    } else if (gestureFlattensLive()) {
        const std::optional<QImage>* shown = livePreview_       ? &livePreview_
                                             : previewCache_    ? &previewCache_
                                             : gestureUnderlay_ ? &gestureUnderlay_
                                                                : nullptr;
        if (shown) {
            drawPreview(**shown, O, p, previewScaled_);
            settle = false;
        }
    } else if (previewCache_) {
        drawPreview(*previewCache_, O, p, previewScaled_);
        settle = false;
    }

    if (settle) {
        std::optional<std::vector<Annotation>> missing;
        if (lastFlatten_) missing = marksMissing(*lastFlatten_);
        if (missing && missing->empty()) previewCache_ = lastFlatten_->image;
        const bool visible = host_ && host_->windowVisible();
        if (!previewCache_ && !flattensOnMainForCheck_ && (visible || settlesOffMainForTests_) && lastFlatten_ &&
            canHold(*lastFlatten_)) {
            live = missing.value_or(std::vector<Annotation>());
            scheduleSettle();
            drawHeld(*lastFlatten_, O, p, f);
        } else if (!previewCache_ && backgroundFlattenAllowed()) {
            // Nothing held can stand in (the first framed redraw): the
            // flatten is never made here, where a large picture would hold
            // the window and its keys for seconds. Until the background one
            // comes, the picture and its marks show as they are, without
            // their frame.
            scheduleSettle();
            drawNotReady(p, f);
            return;
        } else {
            if (!previewCache_) {
                previewCache_ = flattenOnMain(annotations_);
                if (previewCache_)
                    lastFlatten_ = Flatten{.image = *previewCache_,
                                           .marks = annotations_,
                                           .backdrop = backdrop_,
                                           .stamp = stamp_,
                                           .visible = f.layout.geometry.visible,
                                           .pixels = f.layout.geometry.pixels,
                                           .ground = ground_};
            }
            if (previewCache_) drawPreview(*previewCache_, O, p, previewScaled_);
        }
    }

    drawLiveMarks(p, f, live);
    if (draft_ && !isRegionTool(draft_->tool) && draft_->tool != AnnotationTool::spotlight) {
        const std::optional<QImage> source = regionLayer();
        p.save();
        enterPicture(p, *f.layout.image, f.scale());
        p.setOpacity(0.9);
        overlayViews_->setDeviceScale(f.scale() * f.backing);
        EC::drawVector(*draft_, p, source ? &*source : nullptr, overlayViews_.get());
        p.restore();
    }
}

void CanvasController::drawLiveMarks(QPainter& p, const Frame& f, const std::vector<Annotation>& live) {
    if (live.empty()) return;
    const std::optional<QImage> source = regionLayer();
    overlayViews_->setDeviceScale(f.scale() * f.backing);
    for (const Annotation& m : live) {
        p.save();
        enterPicture(p, *f.layout.image, f.scale());
        EC::drawVector(m, p, source ? &*source : nullptr, overlayViews_.get());
        p.restore();
    }
}

void CanvasController::drawHeld(const Flatten& held, const Rect& output, QPainter& p, const Frame& f) {
    const Size c = f.layout.geometry.pixels;
    if (c.width > 0 && !(held.pixels == c)) {
        const double k = output.width() / c.width;
        const double w = held.pixels.width * k, h = held.pixels.height * k;
        drawPreview(held.image, Rect(output.midX() - w / 2, output.midY() - h / 2, w, h), p, previewScaled_);
        return;
    }
    drawPreview(held.image, output, p, previewScaled_);
}

void CanvasController::drawPreview(const QImage& image, const Rect& target, QPainter& p,
                                   std::optional<ScaledImage>& cache) {
    if (image.isNull() || target.isEmpty()) return;
    const QTransform T = p.deviceTransform();
    const QRect device = T.mapRect(target.toQt()).toAlignedRect();
    bool invertible = false;
    const QTransform inverse = T.inverted(&invertible);
    const double s = std::max(std::abs(T.m11()) + std::abs(T.m21()), std::abs(T.m12()) + std::abs(T.m22()));
    if (!invertible || !std::isfinite(s) || s <= 0) {
        EC::drawImageIn(p, image, target);
        return;
    }
    const Rect snapped = Rect::fromQt(inverse.mapRect(QRectF(device)));
    const Point phase(s * (target.minX() - snapped.minX()), s * (target.minY() - snapped.minY()));
    const int w = device.width(), h = device.height();
    const qint64 key = image.cacheKey();
    if (cache && cache->source == key && cache->width == w && cache->height == h && cache->phase == phase) {
        EC::drawImageIn(p, cache->scaled, snapped);
        return;
    }
    cache.reset();
    if (w > 0 && h > 0 && w < image.width() && h < image.height()) {
        // Down-scaled once, area-averaged, then laid on the device pixels so
        // that every redraw is a plain copy.
        const double tw = s * target.width(), th = s * target.height();
        // The target's top edge lies s x (snapped top - target top) below the bitmap's top.
        const double top = s * (snapped.maxY() - target.maxY());
        ScaledImage want{key, w, h, phase, QImage()};
        if (qint64(image.width()) * image.height() > kScaledHereMaxPixels && backgroundFlattenAllowed()) {
            // Averaged down in the background (a screen-sized picture costs
            // a redraw tens of milliseconds, a huge one seconds): until it
            // comes, the painter samples it directly (a few milliseconds).
            scaleInBackground(image, want, QRectF(phase.x, top, tw, th), &cache == &pictureScaled_);
            p.save();
            // Smooth sampling reads a 2 x 2 block of pixels: below half size
            // it is no smoother than the nearest pixel, and reads twice the
            // rows (tens of milliseconds of a 14000 x 10000 picture's memory).
            if (w * 2 < image.width() && h * 2 < image.height())
                p.setRenderHint(QPainter::SmoothPixmapTransform, false);
            drawInStrips(p, image, target);
            p.restore();
            return;
        }
        want.scaled = scaledOnto(image, w, h, QRectF(phase.x, top, tw, th));
        if (!want.scaled.isNull()) {
            cache = std::move(want);
            EC::drawImageIn(p, cache->scaled, snapped);
            return;
        }
    }
    drawInStrips(p, image, target);
}

QImage CanvasController::scaledOnto(const QImage& image, int w, int h, const QRectF& at) {
    const QImage smaller = image.scaled(std::max(1, int(std::lround(at.width()))), std::max(1, int(std::lround(at.height()))),
                                        Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QImage scaled(w, h, QImage::Format_ARGB32_Premultiplied);
    if (smaller.isNull() || scaled.isNull()) return QImage();
    scaled.fill(Qt::transparent);
    QPainter sp(&scaled);
    sp.setRenderHint(QPainter::SmoothPixmapTransform, true);
    sp.drawImage(at, smaller);
    sp.end();
    return scaled;
}

void CanvasController::scaleInBackground(const QImage& image, const ScaledImage& want, const QRectF& at,
                                         bool picture) {
    std::optional<ScaledImage>& asked = picture ? pictureScaling_ : previewScaling_;
    const auto same = [](const ScaledImage& a, const ScaledImage& b) {
        return a.source == b.source && a.width == b.width && a.height == b.height && a.phase == b.phase;
    };
    if (asked && same(*asked, want)) return;
    asked = want;
    QPointer<CanvasController> self(this);
    runJob([self, image, want = ScaledImage(want), at, picture]() mutable {
        want.scaled = scaledOnto(image, want.width, want.height, at);
        onMain([self, want = std::move(want), picture]() mutable {
            if (!self) return;
            std::optional<ScaledImage>& asked = picture ? self->pictureScaling_ : self->previewScaling_;
            // Only the size and place asked last are kept; another is asked by its redraw.
            if (!asked || asked->source != want.source || asked->width != want.width ||
                asked->height != want.height || !(asked->phase == want.phase))
                return;
            asked.reset();
            if (want.scaled.isNull()) return;
            (picture ? self->pictureScaled_ : self->previewScaled_) = std::move(want);
            self->needsDisplay();
        });
    });
}

void CanvasController::drawChrome(QPainter& p, const Frame& f) {
    const Rect R = *f.layout.image;
    const Rect V = *f.layout.geometry.visible;
    const double s = f.scale();
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setBrush(Qt::NoBrush);

    if (draft_ && (isRegionTool(draft_->tool) || (draft_->tool == AnnotationTool::spotlight && gestureFlattensLive()))) {
        p.setPen(dashedPen(f.look.accent));
        p.drawRect(f.toView(draft_->rect ? draft_->rect->standardized() : Rect()).toQt());
    }

    p.setPen(QPen(f.look.guideRed, 1));
    for (double x : snapLines_.v) {
        const double vx = R.minX() + s * x;
        p.drawLine(QPointF(vx, 0), QPointF(vx, f.view.height));
    }
    for (double y : snapLines_.h) {
        const double vy = R.minY() + s * y;
        p.drawLine(QPointF(0, vy), QPointF(f.view.width, vy));
    }

    if (const std::optional<Annotation> m = selectedMark()) {
        if (m->tool != AnnotationTool::arrow && m->tool != AnnotationTool::line) {
            p.setPen(dashedPen(f.look.accent));
            p.setBrush(Qt::NoBrush);
            p.drawRect(f.toView(Annotation::bounds(*m).insetBy(-4 / s, -4 / s)).toQt());
        }
        for (const auto& [handle, at] : Annotation::handles(*m)) drawGrip(p, f.toView(at), handle, f);
    }

    if (regionSelection_) {
        const Rect region = f.toView(*regionSelection_);
        p.save();
        QPainterPath dim;
        dim.setFillRule(Qt::OddEvenFill);
        dim.addRect(f.toView(V).toQt());
        dim.addRect(region.toQt());
        p.fillPath(dim, QColor::fromRgbF(0, 0, 0, 0.5f));
        p.setPen(QPen(Qt::white, 1));
        p.setBrush(Qt::NoBrush);
        p.drawRect(region.toQt());
        p.restore();
        for (int i = 0; i < 8; ++i)
            drawGrip(p, f.toView(Annotation::rectHandlePoint(*regionSelection_, i)), Annotation::Handle::rect(i), f);
        drawRegionPill(p, *regionSelection_, region, f);
    }

    if (zoomDrag_) {
        const auto [a, b] = *zoomDrag_;
        p.setPen(dashedPen(Qt::white));
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(std::min(a.x, b.x), std::min(a.y, b.y), std::abs(b.x - a.x), std::abs(b.y - a.y)));
    }

    if (currentTool_ == AnnotationTool::measure && !draft_ && hoverView_) drawRulerHover(p, *hoverView_, f);
    p.restore();
}

namespace {

constexpr double kGripMargin = 4;  // room for the grip's shadow, in points

// A 9 x 9 point grip (a rounded square, or a circle) filled white over its
// soft shadow and outlined in the accent, in a sprite with a margin round it.
QImage gripSprite(bool square, double backing, const QColor& accent) {
    const double side = 9 + 2 * kGripMargin;
    QImage sprite(int(std::ceil(side * backing)), int(std::ceil(side * backing)), QImage::Format_ARGB32_Premultiplied);
    sprite.setDevicePixelRatio(backing);
    sprite.fill(Qt::transparent);
    QPainter p(&sprite);
    p.setRenderHint(QPainter::Antialiasing, true);
    const QRectF box(kGripMargin, kGripMargin, 9, 9);
    QPainterPath path;
    if (square) path.addRoundedRect(box, 2, 2);
    else path.addEllipse(box);
    raster::drawWithShadow(p, path, Qt::NoPen, Qt::white, {QPointF(0, 1), 2, QColor::fromRgbF(0, 0, 0, 0.4f)});
    p.setPen(QPen(accent, 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
    return sprite;
}

} // namespace

void CanvasController::drawGrip(QPainter& p, Point at, Annotation::Handle kind, const Frame& f) {
    if (grips_.backing != f.backing || grips_.accent != f.look.accent.rgba() || grips_.round.isNull()) {
        grips_.backing = f.backing;
        grips_.accent = f.look.accent.rgba();
        grips_.round = gripSprite(false, f.backing, f.look.accent);
        grips_.square = gripSprite(true, f.backing, f.look.accent);
    }
    const QImage& sprite = kind.kind == Annotation::Handle::Kind::rect ? grips_.square : grips_.round;
    const double side = 9 + 2 * kGripMargin;
    p.save();
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    EC::drawImageIn(p, sprite, Rect(at.x - side / 2, at.y - side / 2, side, side));
    p.restore();
}

void CanvasController::drawPill(QPainter& p, const QString& text, Point near, bool centered, const Frame& f) {
    QFont font;
    font.setPixelSize(11);
    font.setWeight(QFont::Medium);
    const QFontMetricsF metrics(font);
    const double w = metrics.horizontalAdvance(text), h = metrics.height();
    const Rect pill = CanvasPills::frame(Size(w, h), near, centered, f.view);
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    QPainterPath capsule;
    capsule.addRoundedRect(pill.toQt(), pill.height() / 2, pill.height() / 2);
    p.fillPath(capsule, QColor::fromRgbF(0, 0, 0, 0.72f));
    // Text reads the right way up in a y-down frame at the text's top-left.
    p.translate(pill.minX() + 8, pill.minY() + 3 + h);
    p.scale(1, -1);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QRectF(0, 0, w + 1, h), Qt::AlignLeft | Qt::AlignTop, text);
    p.restore();
}

void CanvasController::drawRegionPill(QPainter& p, const Rect& region, const Rect& view, const Frame& f) {
    const QString text = CanvasPills::regionReadout(region, inGesture_, [this] { return grid(); });
    drawPill(p, text, Point(view.midX(), view.maxY() + 16), true, f);
}

std::optional<std::pair<PixelRuler::Span, std::pair<int, int>>> CanvasController::rulerSpan(Point at) {
    const PixelGrid* g = grid();
    if (!g) return std::nullopt;
    const Point q = toImagePoint(at, true);
    const int column = int(std::trunc(q.x));
    const int row = (g->height - 1) - int(std::trunc(q.y));
    const std::optional<PixelRuler::Span> span = PixelRuler::measure(
        *g, std::min(column, g->width - 1), std::clamp(row, 0, g->height - 1), measureTolerance_);
    if (!span) return std::nullopt;
    return std::make_pair(*span, std::make_pair(column, row));
}

void CanvasController::drawRulerHover(QPainter& p, Point at, const Frame& f) {
    const std::optional<std::pair<PixelRuler::Span, std::pair<int, int>>> found = rulerSpan(at);
    if (!found) return;
    const PixelRuler::Span& span = found->first;
    const auto [cx, ry] = found->second;
    const double H = gridCache_->height;
    p.save();
    p.setPen(QPen(f.look.guideRed, 1));
    if (guideAxis_ != GuideAxis::vertical)
        p.drawLine(f.toView(Point(span.minX, H - ry)).toQt(), f.toView(Point(span.maxX + 1, H - ry)).toQt());
    if (guideAxis_ != GuideAxis::horizontal)
        p.drawLine(f.toView(Point(cx, H - span.minY)).toQt(), f.toView(Point(cx, H - span.maxY - 1)).toQt());
    p.restore();
    drawPill(p, PixelRuler::label(span, pointScale_), Point(at.x + 14, at.y - 18), false, f);
}

} // namespace tw
