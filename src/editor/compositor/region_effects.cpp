#include "editor/compositor/region_effects.h"

#include "editor/model/erase_fill.h"
#include "editor/model/mosaic_scramble.h"
#include "platform/raster.h"
#include "platform/raster_pixels.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

namespace tw::EditorCompositor {

namespace {

bool finiteRect(const Rect& r) {
    return std::isfinite(r.minX()) && std::isfinite(r.maxX()) && std::isfinite(r.minY()) && std::isfinite(r.maxY());
}

// The rectangles a region mark works on, cut to the picture.
std::vector<Rect> regionRects(const Annotation& m, const Rect& bounds) {
    std::vector<Rect> source;
    if (m.textOnly.value_or(false) && m.regions && !m.regions->empty()) source = *m.regions;
    else if (m.rect) source.push_back(m.rect->standardized());
    std::vector<Rect> out;
    for (const Rect& r : source) {
        if (r.isNull() || !finiteRect(r.standardized())) continue;
        const Rect cut = r.standardized().intersection(bounds);
        if (cut.isNull() || !(cut.width() > 0) || !(cut.height() > 0)) continue;
        out.push_back(cut);
    }
    return out;
}

} // namespace

std::optional<Rect> cropRect(const std::vector<Annotation>& marks, Size imageSize) {
    if (!std::isfinite(imageSize.width) || !std::isfinite(imageSize.height) || !(imageSize.width > 0) ||
        !(imageSize.height > 0) || marks.empty())
        return std::nullopt;
    const Rect bounds(0, 0, imageSize.width, imageSize.height);
    for (auto it = marks.rbegin(); it != marks.rend(); ++it) {
        if (it->tool != AnnotationTool::crop || !it->rect) continue;
        const Rect r = it->rect->standardized();
        if (r.isNull() || r.isInfinite() || !finiteRect(r) || !(r.width() > 0) || !(r.height() > 0)) continue;
        const Rect cut = r.intersection(bounds);
        if (cut.isNull() || cut.isEmpty()) continue;
        return cut.integral().intersection(bounds);
    }
    return std::nullopt;
}

double regionStrength(AnnotationTool tool, double strokeWidth) {
    switch (tool) {
    case AnnotationTool::blur: return std::max(1.6 * strokeWidth, 4.0);
    case AnnotationTool::mosaic: return std::max(1.2 * strokeWidth, 6.0);
    default: return 0;
    }
}

int mosaicCell(double strength) { return int(std::round(std::clamp(std::max(strength, 6.0), 6.0, 1e6))); }

uint64_t mosaicSeed(const QUuid& id, int64_t index) {
    uint64_t h = 0xCBF29CE484222325ull;
    for (char byte : id.toRfc4122()) {
        h ^= uint8_t(byte);
        h *= 0x100000001B3ull;
    }
    return h ^ (uint64_t(index) * SplitMix64::kIncrement);
}

std::optional<QImage> processedFullImage(const QImage& base, AnnotationTool tool, double strength) {
    if (tool != AnnotationTool::blur && tool != AnnotationTool::mosaic) return base;
    if (base.isNull() || !std::isfinite(strength)) return std::nullopt;
    QImage out = base.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (out.isNull()) return std::nullopt;
    if (out.constBits() == base.constBits()) out.detach();
    if (tool == AnnotationTool::blur) raster::gaussianBlur(out, std::max(strength, 4.0), raster::Edges::extend);
    else raster::pixellate(out, mosaicCell(strength));
    return out;
}

QImage regionLayer(const QImage& base, const std::vector<Annotation>& marks, const Processor& process) {
    std::vector<const Annotation*> regions;
    for (const Annotation& m : marks)
        if (m.tool == AnnotationTool::blur || m.tool == AnnotationTool::mosaic || m.tool == AnnotationTool::erase)
            regions.push_back(&m);
    if (regions.empty() || base.isNull()) return base;
    QImage canvas = base.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (canvas.isNull()) return base;
    canvas.detach();
    const int W = canvas.width(), H = canvas.height();
    const Rect bounds(0, 0, W, H);
    std::map<std::pair<AnnotationTool, double>, std::optional<QImage>> processed;

    for (const Annotation* m : regions) {
        const std::vector<Rect> rects = regionRects(*m, bounds);
        if (rects.empty()) continue;
        if (m->tool == AnnotationTool::erase) {
            std::vector<Rect> whole;
            for (const Rect& r : rects) whole.push_back(r.integral());
            EraseFill::apply(whole, canvas);
            continue;
        }
        const double s = regionStrength(m->tool, m->strokeWidth);
        const auto key = std::make_pair(m->tool, s);
        auto found = processed.find(key);
        if (found == processed.end()) found = processed.emplace(key, process(base, m->tool, s)).first;
        if (!found->second || found->second->isNull()) continue;
        const QImage& full = *found->second;
        QPainter p(&canvas);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.setRenderHint(QPainter::Antialiasing);
        for (size_t k = 0; k < rects.size(); ++k) {
            Rect r = rects[k];
            if (m->tool == AnnotationTool::mosaic) {
                r = r.integral().intersection(bounds);
                if (r.isNull() || r.isEmpty()) continue;
            }
            // The whole pixels under the rectangle, rows counted from the top.
            const QRect cut = raster::fromYUp(H, r.minX(), r.minY(), r.width(), r.height()).toAlignedRect() &
                              QRect(0, 0, W, H);
            if (cut.isEmpty()) continue;
            QImage piece = full.copy(cut);
            if (piece.isNull()) continue;
            if (m->tool == AnnotationTool::mosaic) {
                const Rect at(cut.x(), H - cut.y() - cut.height(), cut.width(), cut.height());
                // Scrambled in place; should that fail, the plain pixellated piece is cut again.
                auto scrambled = MosaicScramble::scrambled(std::move(piece), at, mosaicCell(s), mosaicSeed(m->id, int64_t(k)));
                piece = scrambled ? std::move(*scrambled) : full.copy(cut);
            }
            // The piece replaces what lies beneath, transparency included; a
            // rectangle with fractional edges covers its edge pixels in part.
            const QRectF exact = raster::fromYUp(H, r.minX(), r.minY(), r.width(), r.height());
            p.save();
            if (exact == QRectF(cut)) {
                p.setClipRect(cut);
            } else {
                QPainterPath clip;
                clip.addRect(exact);
                p.setClipPath(clip);
            }
            p.drawImage(cut.topLeft(), piece);
            p.restore();
        }
    }
    return canvas;
}

QColor extensionColor(const QImage& picture) {
    const auto grid = PixelGrid::make(picture);
    if (!grid) return QColor::fromRgbF(1, 1, 1, 1);
    const int w = grid->width, h = grid->height;
    const int k = std::max(1, w / 40), j = std::max(1, h / 40);
    double sum[3] = {0, 0, 0};
    int64_t count = 0;
    auto add = [&](int x, int y) {
        const RGB8 c = grid->at(x, y);
        sum[0] += c.r, sum[1] += c.g, sum[2] += c.b;
        ++count;
    };
    for (int x = 0; x < w; x += k) add(x, 0), add(x, h - 1);
    for (int y = 0; y < h; y += j) add(0, y), add(w - 1, y);
    if (count == 0) return QColor::fromRgbF(1, 1, 1, 1);
    const double n = 255.0 * double(count);
    return QColor::fromRgbF(float(sum[0] / n), float(sum[1] / n), float(sum[2] / n), 1.f);
}

double spotlightDim(const std::vector<Annotation>& marks) {
    for (auto it = marks.rbegin(); it != marks.rend(); ++it)
        if (it->tool == AnnotationTool::spotlight) return it->dim.value_or(0.55);
    return 0.55;
}

} // namespace tw::EditorCompositor
