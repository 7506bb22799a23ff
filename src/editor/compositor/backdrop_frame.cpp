// The backdrop frame: the picture centred on its ground with rounded corners
// and a soft shadow, the ground's gradients, pictures and grain, and the
// picture operations the frame needs (opacity test, blur, resize).
#include "editor/compositor/editor_compositor.h"

#include "editor/compositor/paint_support.h"
#include "platform/images.h"
#include "platform/raster.h"

#include <QColorSpace>
#include <QDateTime>
#include <QFileInfo>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QRegion>
#include <cmath>
#include <cstring>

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

// The decoded and blurred ground picture of the last frame, so a canvas that
// flattens on every edit does not decode and blur its wallpaper each time.
class GroundPictures {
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

private:
    std::mutex lock_;
    QString key_;
    QImage image_;
};

GroundPictures& groundPictures() {
    static GroundPictures cache;
    return cache;
}

std::optional<QImage> blurredGround(QImage picture, double radius) {
    if (radius > 0)
        if (std::optional<QImage> soft = blurred(picture, radius)) return soft;
    return picture;
}

// The picture of an image or wallpaper ground; nothing when it cannot be read.
std::optional<QImage> groundPicture(const Backdrop& b) {
    const double radius = std::isfinite(b.groundBlur) ? b.groundBlur : 0;
    const QString blurKey = QString::number(radius, 'g', 17);
    if (b.style == BackdropStyle::image) {
        if (!b.imagePath || b.imagePath->isEmpty()) return std::nullopt;
        const QFileInfo file(*b.imagePath);
        if (!file.isFile()) return std::nullopt;
        const QString key = QStringLiteral("file:%1|%2|%3|%4")
                                .arg(file.absoluteFilePath())
                                .arg(file.lastModified().toMSecsSinceEpoch())
                                .arg(file.size())
                                .arg(blurKey);
        return groundPictures().get(key, [&]() -> std::optional<QImage> {
            auto read = images::readFile(file.absoluteFilePath());  // under the reader's allocation limit
            if (!read || read->isNull()) return std::nullopt;
            return blurredGround(std::move(*read), radius);
        });
    }
    DesktopPictureSource source;
    {
        std::lock_guard<std::mutex> hold(desktopSource().lock);
        source = desktopSource().source;
    }
    if (!source) return std::nullopt;
    std::optional<QImage> desktop = source();
    if (!desktop || desktop->isNull()) return std::nullopt;
    const QString key = QStringLiteral("desktop:%1|%2").arg(desktop->cacheKey()).arg(blurKey);
    return groundPictures().get(key, [&] { return blurredGround(*desktop, radius); });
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
std::optional<ShadowCache::Mask> buildShadowMask(QSize canvas, const QRect& picture, double radius,
                                                 const ShadowLook& look) {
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
    }
    raster::gaussianBlur(cover, sigma / step, raster::Edges::transparent);
    QImage grid(gw, gh, QImage::Format_Grayscale8);
    if (grid.isNull()) return std::nullopt;
    QRect lit;
    for (int y = 0; y < gh; ++y) {
        const QRgb* from = reinterpret_cast<const QRgb*>(cover.constScanLine(y));
        uchar* to = grid.scanLine(y);
        for (int x = 0; x < gw; ++x) {
            to[x] = uchar(std::lround(qAlpha(from[x]) * look.alpha));
            if (to[x]) lit |= QRect(x, y, 1, 1);
        }
    }
    // A grid point reaches the canvas pixels up to one step to either side.
    const QRect reach = lit.isEmpty() ? QRect()
                                      : QRect(QPoint((lit.left() - 1) * step, (lit.top() - 1) * step),
                                              QPoint((lit.right() + 1) * step + step, (lit.bottom() + 1) * step + step)) &
                                            QRect(QPoint(0, 0), canvas);
    return ShadowCache::Mask{grid, step, reach};
}

// dst x a / 255 for all four bytes of a premultiplied pixel at once.
inline QRgb byteMul(QRgb x, uint a) {
    uint t = (x & 0xff00ffu) * a;
    t = (t + ((t >> 8) & 0xff00ffu) + 0x800080u) >> 8;
    t &= 0xff00ffu;
    x = ((x >> 8) & 0xff00ffu) * a;
    x = x + ((x >> 8) & 0xff00ffu) + 0x800080u;
    x &= 0xff00ff00u;
    return x | t;
}

// Lays opaque black over the canvas at the mask's strength everywhere but
// the hole the picture covers: the shadow darkens the ground beneath it.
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
    std::vector<int> column(static_cast<size_t>(gw));  // the grid interpolated to this row, times 256
    for (int y = reach.top(); y <= reach.bottom(); ++y) {
        const Tap ty = ys[size_t(y)];
        const uchar* r0 = mask.grid.constScanLine(ty.i0);
        const uchar* r1 = mask.grid.constScanLine(ty.i1);
        for (int i = 0; i < gw; ++i) column[size_t(i)] = r0[i] * (256 - ty.w) + r1[i] * ty.w;
        QRgb* line = reinterpret_cast<QRgb*>(canvas.scanLine(y));
        const bool inHoleRows = !hole.isEmpty() && y >= hole.top() && y <= hole.bottom();
        for (int x = reach.left(); x <= reach.right(); ++x) {
            if (inHoleRows && x == hole.left()) {
                x = hole.right();
                continue;
            }
            const Tap tx = xs[size_t(x)];
            const uint m = uint(column[size_t(tx.i0)] * (256 - tx.w) + column[size_t(tx.i1)] * tx.w + (1 << 15)) >> 16;
            if (m) line[x] = byteMul(line[x], 255 - m) + (m << 24);
        }
    }
}

// The opaque picture's frame: ground and shadow only outside the picture's
// interior, the interior copied straight, the rounded rim drawn smooth.
bool frameOpaque(QImage& canvas, const QImage& picture, const Backdrop& b, const QRect& at, double radius,
                 const ShadowLook& look) {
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
    const int inset = int(std::ceil(radius)) + 1;
    const QRect hole = at.adjusted(inset, inset, -inset, -inset);
    QRegion outside(canvas.rect());
    if (!hole.isEmpty()) outside -= QRegion(hole);
    {
        QPainter p(&canvas);
        p.setClipRegion(outside);
        drawGround(b, QRectF(canvas.rect()), p);
    }
    if (mask) darken(canvas, *mask, hole);
    QPainter p(&canvas);
    if (!hole.isEmpty()) {
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.drawImage(hole.topLeft(), picture, hole.translated(-at.topLeft()));
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        p.setClipRegion(outside);
    }
    p.setRenderHint(QPainter::Antialiasing, true);
    QPainterPath shape;
    addRoundedRect(shape, Rect::fromQt(QRectF(at)), radius);
    QBrush pixels(picture);
    pixels.setTransform(QTransform::fromTranslate(at.x(), at.y()));
    p.fillPath(shape, pixels);
    return true;
}

// Moves a premultiplied image down by a fraction of a pixel, mixing each
// row with the one above it; the bottom row's share past the edge is lost.
void shiftDown(QImage& image, double fraction) {
    if (!(fraction > 0)) return;
    const int k = int(std::lround(fraction * 256));
    for (int y = image.height() - 1; y >= 0; --y) {
        QRgb* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        const QRgb* above = y > 0 ? reinterpret_cast<const QRgb*>(image.constScanLine(y - 1)) : nullptr;
        for (int x = 0; x < image.width(); ++x) {
            const QRgb a = above ? above[x] : 0, b = row[x];
            auto mix = [&](int shift) {
                return ((((a >> shift) & 0xff) * k + ((b >> shift) & 0xff) * (256 - k) + 128) >> 8) << shift;
            };
            row[x] = QRgb(mix(0) | mix(8) | mix(16) | mix(24));
        }
    }
}

// A translucent picture's frame: the ground everywhere, and the rounded
// picture with its transparency casting one shadow.
void frameTranslucent(QImage& canvas, const QImage& picture, const Backdrop& b, const QRect& at, double radius,
                      const ShadowLook& look) {
    QPainter p(&canvas);
    drawGround(b, QRectF(canvas.rect()), p);
    QImage shaped(picture.size(), QImage::Format_ARGB32_Premultiplied);
    if (shaped.isNull()) return;
    shaped.fill(Qt::transparent);
    {
        QPainter sp(&shaped);
        sp.setRenderHint(QPainter::Antialiasing, true);
        QPainterPath shape;
        addRoundedRect(shape, Rect(0, 0, picture.width(), picture.height()), radius);
        sp.fillPath(shape, QBrush(picture));
    }
    if (look.on) {
        const double sigma = look.blur / 2;
        const int margin = int(std::ceil(3 * sigma)) + 2;
        QImage shade(shaped.width() + 2 * margin, shaped.height() + 2 * margin, QImage::Format_ARGB32_Premultiplied);
        if (!shade.isNull()) {
            shade.fill(Qt::transparent);
            {
                QPainter lp(&shade);
                lp.drawImage(margin, margin, shaped);
                lp.setCompositionMode(QPainter::CompositionMode_SourceIn);
                lp.fillRect(shade.rect(), QColor::fromRgbF(0, 0, 0, float(look.alpha)));
            }
            raster::gaussianBlur(shade, sigma, raster::Edges::transparent);
            // The painter would round a fractional drop to whole pixels: move
            // the shadow by the fraction here, the whole pixels when drawing.
            const double whole = std::floor(look.drop);
            shiftDown(shade, look.drop - whole);
            p.drawImage(QPoint(at.x() - margin, at.y() - margin + int(whole)), shade);
        }
    }
    p.drawImage(at.topLeft(), shaped);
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

void drawGround(const Backdrop& b, const QRectF& rect, QPainter& p) {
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
        if (std::optional<QImage> picture = groundPicture(b)) {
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

QImage framed(const QImage& picture, const Backdrop& b, bool opaqueFastPath) {
    if (picture.isNull()) return picture;
    const int w = picture.width(), h = picture.height();
    const double shorter = std::min(w, h);
    const Size insets = b.groundInsets(Size(w, h));
    const double L = w + 2 * insets.width, M = h + 2 * insets.height;
    if (!withinBudget(L, M) || insets.width < 0 || insets.height < 0) return picture;
    QImage canvas(int(L), int(M), QImage::Format_ARGB32_Premultiplied);
    if (canvas.isNull()) return picture;
    const QImage source = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (source.isNull()) return picture;
    // Gradient grounds cover every pixel; a picture ground may be translucent.
    if (b.style == BackdropStyle::image || b.style == BackdropStyle::wallpaper) canvas.fill(Qt::transparent);
    if (source.colorSpace().isValid()) canvas.setColorSpace(source.colorSpace());

    // The picture sits centred, so its place reads the same with y up or down.
    const QRect at(int(insets.width), int(insets.height), w, h);
    const double radius =
        std::isfinite(b.cornerRadius) ? std::min(0.5 * shorter, std::max(b.cornerRadius, 0.0)) : 0.0;
    const ShadowLook look = shadowLook(b, shorter);
    if (!(opaqueFastPath && isOpaque(source) && frameOpaque(canvas, source, b, at, radius, look)))
        frameTranslucent(canvas, source, b, at, radius, look);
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

int ShadowCache::builds() const {
    std::lock_guard<std::mutex> hold(lock_);
    return builds_;
}

} // namespace tw::EditorCompositor
