// The backdrop frame: the picture centred on its ground with rounded corners
// and a soft shadow, the ground's gradients, pictures and grain, and the
// picture operations the frame needs (opacity test, blur, resize).
#include "editor/compositor/editor_compositor.h"
#include "editor/compositor/mark_drawing.h"

#include "editor/compositor/ground_images.h"
#include "editor/compositor/paint_support.h"
#include "media/raster.h"

#include <QColorSpace>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QRegion>
#include <cmath>
#include <cstring>
#include <vector>

namespace tw::EditorCompositor {

namespace {

QColor stop(const AnnotationRGBA& c) { return rgba(c, 1); }

// A two-stop gradient from the rectangle's bottom-left to its top-right corner.
void fillDiagonal(QPainter& p, const QRectF& rect, const QColor& from, const QColor& to) {
    if (from == to) return p.fillRect(rect, from);
    QLinearGradient g(rect.bottomLeft(), rect.topRight());
    g.setColorAt(0, from);
    g.setColorAt(1, to);
    p.fillRect(rect, g);
}

// The picture scaled to cover the rectangle, centred, its overflow cut off.
void drawCovering(QPainter& p, const QImage& image, const QRectF& rect) {
    const double k = std::max(rect.width() / image.width(), rect.height() / image.height());
    const QSizeF size(k * image.width(), k * image.height());
    p.save();
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    p.drawImage(QRectF(rect.center() - QPointF(size.width() / 2, size.height() / 2), size), image);
    p.restore();
}

struct DesktopSource {
    std::mutex lock;
    DesktopPictureSource source;
};

DesktopSource& desktopSource() {
    static DesktopSource holder;
    return holder;
}

// The blurred desktop picture of the last frame, so a canvas that flattens
// on every edit does not blur its wallpaper each time.
class WallpaperPictures {
public:
    std::optional<QImage> get(const QString& key, const std::function<std::optional<QImage>()>& make) {
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (key_ == key && !image_.isNull()) return image_;
        }
        std::optional<QImage> made = make();
        if (!made) return std::nullopt;
        std::lock_guard<std::mutex> hold(lock_);
        key_ = key;
        image_ = *made;
        return made;
    }

    void clear() {
        std::lock_guard<std::mutex> hold(lock_);
        key_.clear();
        image_ = QImage();
    }

private:
    std::mutex lock_;
    QString key_;
    QImage image_;
};

WallpaperPictures& wallpaperPictures() {
    static WallpaperPictures cache;
    return cache;
}

// The picture of an image or wallpaper ground; nothing when there is none.
// An image ground is drawn only from the picture the caller's editor read
// from the very file the backdrop names.
std::optional<QImage> groundPicture(const Backdrop& b, const Ground& ground) {
    const double radius = std::isfinite(b.groundBlur) ? b.groundBlur : 0;
    if (b.style == BackdropStyle::image) {
        if (!b.imagePath || b.imagePath->isEmpty() || !ground || ground->path() != *b.imagePath) return std::nullopt;
        if (ground->picture().isNull()) return std::nullopt;
        return ground->blurred(radius);
    }
    DesktopPictureSource source;
    {
        std::lock_guard<std::mutex> hold(desktopSource().lock);
        source = desktopSource().source;
    }
    if (!source) return std::nullopt;
    std::optional<QImage> desktop = source();
    if (!desktop || desktop->isNull()) return std::nullopt;
    const QString key = QStringLiteral("desktop:%1|%2").arg(desktop->cacheKey()).arg(QString::number(radius, 'g', 17));
    return wallpaperPictures().get(key, [&]() -> std::optional<QImage> {
        if (radius > 0)
            if (std::optional<QImage> soft = blurred(*desktop, radius)) return soft;
        return *desktop;
    });
}

const QImage& grainBrushTile() {
    static const QImage tile = grainTile().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    return tile;
}

struct ShadowLook {
    bool on = false;
    double alpha = 0;
    double drop = 0;  // downwards, in pixels
    double blur = 0;  // radius; the Gaussian's sigma is half of it
};

ShadowLook shadowLook(const Backdrop& b, double shorter) {
    ShadowLook s;
    s.on = b.shadow && b.shadowAmount > 0 && std::isfinite(b.shadowAmount);
    if (!s.on) return s;
    s.alpha = std::min(0.35 * b.shadowAmount, 1.0);
    s.drop = 0.01 * shorter;
    s.blur = 0.03 * shorter * std::max(b.shadowAmount, 0.4);
    return s;
}

// The shadow a rounded picture casts on the frame canvas, built on a coarse
// grid when the blur is wide (a wide Gaussian leaves nothing finer to keep).
// With `seeThrough`, the picture's own alpha shapes the shadow too: where it
// is clear, it casts less.
std::optional<ShadowCache::Mask> buildShadowMask(QSize canvas, const QRect& picture, double radius,
                                                 const ShadowLook& look, const QImage* seeThrough = nullptr) {
    if (canvas.width() < 1 || canvas.height() < 1) return std::nullopt;
    const double sigma = look.blur / 2;
    const int step = std::max(1, int(std::floor(sigma / 3)));
    const int gw = (canvas.width() + step - 1) / step + 1, gh = (canvas.height() + step - 1) / step + 1;
    QImage cover(gw, gh, QImage::Format_ARGB32_Premultiplied);
    if (cover.isNull()) return std::nullopt;
    cover.fill(Qt::transparent);
    {
        QPainter p(&cover);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.scale(1.0 / step, 1.0 / step);
        QPainterPath shape;
        addRoundedRect(shape, Rect::fromQt(QRectF(picture).translated(0, look.drop)), radius);
        p.fillPath(shape, Qt::black);
        if (seeThrough) {
            // Its alpha brought to about the grid's scale by area averages,
            // then laid onto the shape.
            const QImage small = seeThrough->scaled(std::max(1, (picture.width() + step - 1) / step),
                                                    std::max(1, (picture.height() + step - 1) / step),
                                                    Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
            p.setRenderHint(QPainter::SmoothPixmapTransform, true);
            p.drawImage(QRectF(picture).translated(0, look.drop), small);
        }
    }
    QImage alpha = cover.convertToFormat(QImage::Format_Alpha8);
    raster::gaussianBlurMask(alpha, sigma / step, raster::Edges::transparent);
    QImage grid(gw, gh, QImage::Format_Grayscale8);
    if (alpha.isNull() || grid.isNull()) return std::nullopt;
    QRect lit;
    for (int y = 0; y < gh; ++y) {
        const uchar* from = alpha.constScanLine(y);
        uchar* to = grid.scanLine(y);
        int first = gw, last = -1;
        for (int x = 0; x < gw; ++x) {
            to[x] = uchar(std::lround(from[x] * look.alpha));
            if (to[x]) first = std::min(first, x), last = x;
        }
        if (last >= first) lit |= QRect(first, y, last - first + 1, 1);
    }
    // A grid point reaches the canvas pixels up to one step to either side.
    const QRect reach = lit.isEmpty() ? QRect()
                                      : QRect(QPoint((lit.left() - 1) * step, (lit.top() - 1) * step),
                                              QPoint((lit.right() + 1) * step + step, (lit.bottom() + 1) * step + step)) &
                                            QRect(QPoint(0, 0), canvas);
    return ShadowCache::Mask{grid, step, reach};
}

// Lays opaque black at strengths m[0..n) (0...255) over n premultiplied
// pixels: each byte becomes x (255 - m) / 255, rounded as the painter rounds,
// and alpha gains m. Two pixels per step in 16-bit lanes.
void blackOver(QRgb* line, const uint8_t* m, int n) {
    using u8x8 = uint8_t __attribute__((vector_size(8)));
    using u16x8 = uint16_t __attribute__((vector_size(16)));
    int x = 0;
    for (; x + 2 <= n; x += 2) {
        if ((m[x] | m[x + 1]) == 0) continue;
        u8x8 px;
        std::memcpy(&px, line + x, 8);
        const uint16_t a = uint16_t(255 - m[x]), b = uint16_t(255 - m[x + 1]);
        u16x8 t = __builtin_convertvector(px, u16x8) * u16x8{a, a, a, a, b, b, b, b};
        t = (t + (t >> 8) + 0x80) >> 8;
        px = __builtin_convertvector(t, u8x8);
        QRgb out[2];
        std::memcpy(out, &px, 8);
        line[x] = out[0] + (QRgb(m[x]) << 24);
        line[x + 1] = out[1] + (QRgb(m[x + 1]) << 24);
    }
    for (; x < n; ++x)
        if (m[x]) line[x] = raster::byteMul(line[x], 255u - m[x]) + (QRgb(m[x]) << 24);
}

// Lays opaque black over the canvas at the mask's strength everywhere but
// the hole the picture covers: the shadow darkens the ground beneath it.
// Rows are worked in bands, shared with free pool threads for large frames.
void darken(QImage& canvas, const ShadowCache::Mask& mask, const QRect& hole) {
    const int L = canvas.width(), M = canvas.height(), step = mask.step;
    const int gw = mask.grid.width(), gh = mask.grid.height();
    // Each canvas pixel's place on the grid, as two neighbours and a weight of 0...256.
    struct Tap {
        int i0, i1, w;
    };
    auto taps = [&](int n, int limit) {
        std::vector<Tap> out(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            const double g = std::max((i + 0.5) / step - 0.5, 0.0);
            const int i0 = std::min(int(g), limit - 1);
            out[size_t(i)] = {i0, std::min(i0 + 1, limit - 1), int(std::lround((g - i0) * 256))};
        }
        return out;
    };
    const std::vector<Tap> xs = taps(L, gw), ys = taps(M, gh);
    const QRect reach = mask.reach & canvas.rect();
    if (reach.isEmpty()) return;
    uchar* const bits = canvas.bits();  // detached here, never on the workers
    const qsizetype bpl = canvas.bytesPerLine();
    raster::forEachRowBand(reach.top(), reach.bottom() + 1, int64_t(reach.width()) * reach.height(),
                           [&](int first, int last) {
        std::vector<int> column(static_cast<size_t>(gw));  // the grid interpolated to this row, times 256
        std::vector<uint8_t> strength(static_cast<size_t>(reach.width()));
        for (int y = first; y < last; ++y) {
            const Tap ty = ys[size_t(y)];
            const uchar* r0 = mask.grid.constScanLine(ty.i0);
            const uchar* r1 = mask.grid.constScanLine(ty.i1);
            for (int i = 0; i < gw; ++i) column[size_t(i)] = r0[i] * (256 - ty.w) + r1[i] * ty.w;
            QRgb* line = reinterpret_cast<QRgb*>(bits + qsizetype(y) * bpl);
            // The row's runs outside the hole.
            const bool inHoleRows = !hole.isEmpty() && y >= hole.top() && y <= hole.bottom();
            const int runs[2][2] = {{reach.left(), inHoleRows ? std::min(hole.left(), reach.right() + 1) : reach.right() + 1},
                                    {inHoleRows ? std::max(hole.right() + 1, reach.left()) : reach.right() + 1,
                                     reach.right() + 1}};
            for (const auto& run : runs) {
                const int from = run[0], to = run[1];
                if (to <= from) continue;
                for (int x = from; x < to; ++x) {
                    const Tap tx = xs[size_t(x)];
                    strength[size_t(x - from)] = uint8_t(
                        uint(column[size_t(tx.i0)] * (256 - tx.w) + column[size_t(tx.i1)] * tx.w + (1 << 15)) >> 16);
                }
                blackOver(line + from, strength.data(), to - from);
            }
        }
    });
}

// The rounded picture over what the canvas holds: the interior (inside the
// corners' reach) straight, the rim drawn smooth. An opaque picture's
// interior replaces the canvas; a translucent one's lies over it. The rim
// is drawn from premultiplied copies of its own strips (all of the picture
// when nothing is inside), so a picture of another format blends its edge
// as a premultiplied one does, and is never converted whole.
void drawRounded(QImage& canvas, const QImage& picture, const QRect& at, double radius, const QRect& hole,
                 bool opaque) {
    std::vector<QRect> rim{at};
    if (!hole.isEmpty() && opaque) {
        // Row by row: the painter would share a huge copy out to Qt's pool,
        // where the GUI thread's own drawing then waits behind it. A pixel
        // without alpha becomes the same opaque premultiplied one.
        const bool setAlpha = picture.format() == QImage::Format_RGB32;
        uchar* const bits = canvas.bits();
        raster::forEachRowBand(
            hole.top(), hole.bottom() + 1, int64_t(hole.width()) * hole.height(), [&](int first, int last) {
                for (int y = first; y < last; ++y) {
                    const auto* from =
                        reinterpret_cast<const QRgb*>(picture.constScanLine(y - at.top())) + (hole.left() - at.left());
                    auto* to = reinterpret_cast<QRgb*>(bits + qsizetype(y) * canvas.bytesPerLine()) + hole.left();
                    if (setAlpha)
                        for (int x = 0; x < hole.width(); ++x) to[x] = from[x] | 0xff000000u;
                    else
                        std::memcpy(to, from, size_t(hole.width()) * 4);
                }
            });
    }
    QPainter p(&canvas);
    if (!hole.isEmpty()) {
        if (!opaque) p.drawImage(hole.topLeft(), picture, hole.translated(-at.topLeft()));
        rim = {QRect(QPoint(at.left(), at.top()), QPoint(at.right(), hole.top() - 1)),
               QRect(QPoint(at.left(), hole.bottom() + 1), QPoint(at.right(), at.bottom())),
               QRect(QPoint(at.left(), hole.top()), QPoint(hole.left() - 1, hole.bottom())),
               QRect(QPoint(hole.right() + 1, hole.top()), QPoint(at.right(), hole.bottom()))};
    }
    p.setRenderHint(QPainter::Antialiasing, true);
    QPainterPath shape;
    addRoundedRect(shape, Rect::fromQt(QRectF(at)), radius);
    for (const QRect& strip : rim) {
        if (strip.isEmpty()) continue;
        QBrush pixels(
            picture.copy(strip.translated(-at.topLeft())).convertToFormat(QImage::Format_ARGB32_Premultiplied));
        pixels.setTransform(QTransform::fromTranslate(strip.x(), strip.y()));
        p.setClipRect(strip);
        p.fillPath(shape, pixels);
    }
}

// The part of the picture no rounded corner reaches.
QRect interior(const QRect& at, double radius) {
    const int inset = int(std::ceil(radius)) + 1;
    return at.adjusted(inset, inset, -inset, -inset);
}

// The opaque picture's frame: ground and shadow only outside the picture's
// interior, the interior copied straight, the rounded rim drawn smooth.
bool frameOpaque(QImage& canvas, const QImage& picture, const Backdrop& b, const Ground& ground, const QRect& at,
                 double radius, const ShadowLook& look) {
    std::optional<ShadowCache::Mask> mask;
    if (look.on) {
        const ShadowCache::Key key{Size(canvas.width(), canvas.height()), Rect::fromQt(at), radius,
                                   Size(0, -look.drop), look.blur, look.alpha};
        mask = ShadowCache::shared().find(key);
        if (!mask) {
            mask = buildShadowMask(canvas.size(), at, radius, look);
            if (!mask) return false;
            ShadowCache::shared().store(key, *mask);
        }
    }
    const QRect hole = interior(at, radius);
    {
        QPainter p(&canvas);
        QRegion outside(canvas.rect());
        if (!hole.isEmpty()) outside -= QRegion(hole);
        p.setClipRegion(outside);
        drawGround(b, QRectF(canvas.rect()), p, ground);
    }
    if (mask) darken(canvas, *mask, hole);
    drawRounded(canvas, picture, at, radius, hole, true);
    return true;
}

// A translucent picture's frame: the ground everywhere, darkened by the
// shadow the picture casts with its transparency (built on the shadow's
// coarse grid like an opaque picture's, not cached: it depends on the
// pixels), and the rounded picture over both.
void frameTranslucent(QImage& canvas, const QImage& picture, const Backdrop& b, const Ground& ground, const QRect& at,
                      double radius, const ShadowLook& look) {
    {
        QPainter p(&canvas);
        drawGround(b, QRectF(canvas.rect()), p, ground);
    }
    if (look.on)
        if (const std::optional<ShadowCache::Mask> mask = buildShadowMask(canvas.size(), at, radius, look, &picture))
            darken(canvas, *mask, QRect());
    drawRounded(canvas, picture, at, radius, interior(at, radius), false);
}

// Clears the canvas outside its rounded outline.
void roundOuterCorners(QImage& canvas, double radius) {
    QPainterPath all, kept;
    all.addRect(QRectF(canvas.rect()));
    addRoundedRect(kept, Rect(0, 0, canvas.width(), canvas.height()), radius);
    QPainter p(&canvas);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setCompositionMode(QPainter::CompositionMode_DestinationOut);
    p.fillPath(all.subtracted(kept), Qt::black);
}

} // namespace

void setDesktopPictureSource(DesktopPictureSource source) {
    std::lock_guard<std::mutex> hold(desktopSource().lock);
    desktopSource().source = std::move(source);
}

const QImage& grainTile() {
    static const QImage tile = [] {
        QImage t(256, 256, QImage::Format_Grayscale8);
        if (t.isNull()) return t;
        // A full-period xorshift32 from a fixed seed: the same grain on every run.
        uint32_t state = 0x2F6B1D35u;
        for (int y = 0; y < 256; ++y) {
            uchar* row = t.scanLine(y);
            for (int x = 0; x < 256; ++x) {
                state ^= state << 13;
                state ^= state >> 17;
                state ^= state << 5;
                row[x] = uchar(state >> 24);
            }
        }
        return t;
    }();
    return tile;
}

void drawGround(const Backdrop& b, const QRectF& rect, QPainter& p, const Ground& ground) {
    p.save();
    const auto [first, second] = colors(b.style);
    bool drawn = false;
    if (b.style == BackdropStyle::custom) {
        const QColor from = stop(rgbColor(b.customFrom)), to = stop(rgbColor(b.customTo));
        switch (b.customFill) {
        case BackdropFill::flat: p.fillRect(rect, from); break;
        case BackdropFill::linear: fillDiagonal(p, rect, from, to); break;
        case BackdropFill::radial: {
            QRadialGradient g(rect.center(), std::hypot(rect.width(), rect.height()) / 2);
            g.setColorAt(0, from);
            g.setColorAt(1, to);
            p.fillRect(rect, g);
            break;
        }
        }
        drawn = true;
    } else if (b.style == BackdropStyle::image || b.style == BackdropStyle::wallpaper) {
        if (std::optional<QImage> picture = groundPicture(b, ground)) {
            drawCovering(p, *picture, rect);
            drawn = true;
        }
    }
    if (!drawn) fillDiagonal(p, rect, stop(first), stop(second));

    const QImage& grain = grainBrushTile();
    if (b.noise > 0 && !grain.isNull() && p.device()) {
        const int height = p.device()->height();
        QBrush tiles(grain);
        tiles.setTransform(QTransform::fromTranslate(0, height));  // tiles counted from the bottom-left corner
        p.setOpacity(std::min(b.noise, 1.0));
        p.setCompositionMode(QPainter::CompositionMode_Overlay);
        p.fillRect(QRect(0, 0, p.device()->width(), height), tiles);
    }
    p.restore();
}

QImage framed(const QImage& picture, const Backdrop& b, bool opaqueFastPath, const Ground& ground) {
    if (picture.isNull()) return picture;
    const int w = picture.width(), h = picture.height();
    const double shorter = std::min(w, h);
    const Size insets = b.groundInsets(Size(w, h));
    const double L = w + 2 * insets.width, M = h + 2 * insets.height;
    if (!withinBudget(L, M) || insets.width < 0 || insets.height < 0) return picture;
    QImage canvas = raster::newCanvas(int(L), int(M));
    if (canvas.isNull()) return picture;
    // A picture without alpha is drawn as it is (its pixels become the same
    // opaque ones): converting a huge one would copy it once more for nothing.
    const QImage source = picture.format() == QImage::Format_RGB32
                              ? picture
                              : picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (source.isNull()) return picture;
    // Gradient grounds cover every pixel; a picture ground may be translucent.
    if (b.style == BackdropStyle::image || b.style == BackdropStyle::wallpaper) canvas.fill(Qt::transparent);
    if (source.colorSpace().isValid()) canvas.setColorSpace(source.colorSpace());

    // The picture sits centred, so its place reads the same with y up or down.
    const QRect at(int(insets.width), int(insets.height), w, h);
    const double radius =
        std::isfinite(b.cornerRadius) ? std::min(0.5 * shorter, std::max(b.cornerRadius, 0.0)) : 0.0;
    const ShadowLook look = shadowLook(b, shorter);
    if (!(opaqueFastPath && isOpaque(source) && frameOpaque(canvas, source, b, ground, at, radius, look)))
        frameTranslucent(canvas, source, b, ground, at, radius, look);
    if (b.outerRadius > 0 && std::isfinite(b.outerRadius))
        roundOuterCorners(canvas, std::min(0.5 * std::min(L, M), b.outerRadius));
    return canvas;
}

bool isOpaque(const QImage& image) {
    if (image.isNull() || image.width() < 1 || image.height() < 1) return false;
    if (!image.hasAlphaChannel()) return true;
    QImage argb = image;
    if (argb.format() != QImage::Format_ARGB32 && argb.format() != QImage::Format_ARGB32_Premultiplied)
        argb = image.convertToFormat(QImage::Format_ARGB32);
    if (argb.isNull()) return false;
    // Alpha is the top byte of each 32-bit pixel: AND whole rows together,
    // four pixels at a time, and look at the top bytes once per row.
    using Quad = uint32_t __attribute__((vector_size(16)));
    const int w = argb.width();
    for (int y = 0; y < argb.height(); ++y) {
        const uchar* line = argb.constScanLine(y);
        Quad quads = {~0u, ~0u, ~0u, ~0u};
        int x = 0;
        for (; x + 4 <= w; x += 4) {
            Quad q;
            std::memcpy(&q, line + size_t(x) * 4, sizeof q);
            quads &= q;
        }
        uint32_t all = quads[0] & quads[1] & quads[2] & quads[3];
        for (; x < w; ++x) {
            uint32_t px;
            std::memcpy(&px, line + size_t(x) * 4, sizeof px);
            all &= px;
        }
        if ((all >> 24) != 0xffu) return false;
    }
    return true;
}

std::optional<QImage> blurred(const QImage& image, double radius) {
    if (image.isNull() || !std::isfinite(radius)) return std::nullopt;
    QImage out = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (out.isNull()) return std::nullopt;
    out.detach();
    raster::gaussianBlur(out, radius, raster::Edges::extend);
    return out;
}

QImage resized(const QImage& image, double scale) {
    if (image.isNull() || !std::isfinite(scale) || scale <= 0) return image;
    const double w = std::max(1.0, std::round(scale * image.width()));
    const double h = std::max(1.0, std::round(scale * image.height()));
    if (!withinBudget(w, h)) return image;
    const QImage out = image.scaled(int(w), int(h), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return out.isNull() ? image : out;
}

ShadowCache& ShadowCache::shared() {
    static ShadowCache cache;
    return cache;
}

std::optional<ShadowCache::Mask> ShadowCache::find(const Key& key) const {
    std::lock_guard<std::mutex> hold(lock_);
    if (entry_ && entry_->first == key) return entry_->second;
    return std::nullopt;
}

void ShadowCache::store(const Key& key, const Mask& mask) {
    std::lock_guard<std::mutex> hold(lock_);
    entry_ = std::make_pair(key, mask);
    ++builds_;
}

void ShadowCache::clear() {
    std::lock_guard<std::mutex> hold(lock_);
    entry_.reset();
}

void releaseCaches() {
    ShadowCache::shared().clear();
    wallpaperPictures().clear();
    releaseOverlayCache();
}

int ShadowCache::builds() const {
    std::lock_guard<std::mutex> hold(lock_);
    return builds_;
}

} // namespace tw::EditorCompositor
