#include "editor/compositor/region_effects.h"

#include "editor/model/erase_fill.h"
#include "editor/model/mosaic_scramble.h"
#include "media/raster.h"
#include "media/raster_pixels.h"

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
    return processedPart(base, tool, strength, base.rect());
}

std::optional<QImage> processedPart(const QImage& base, AnnotationTool tool, double strength, const QRect& area) {
    const QRect part = area & base.rect();
    if (tool != AnnotationTool::blur && tool != AnnotationTool::mosaic) return base.copy(part);
    if (base.isNull() || !std::isfinite(strength) || part.isEmpty()) return std::nullopt;
    QImage out = tool == AnnotationTool::blur
                     ? raster::gaussianBlurred(base, part, std::max(strength, 4.0), raster::Edges::extend)
                     : raster::pixellated(base, part, mosaicCell(strength));
    if (out.isNull()) return std::nullopt;
    return out;
}

namespace {

// One piece a blur or mosaic mark cuts from the processed picture.
struct Piece {
    Rect rect;  // y up, as the mark asks (a mosaic's widened to whole pixels)
    QRect cut;  // the whole pixels under it, rows from the top
};

// The pieces of a blur or mosaic mark, in the order of its rectangles.
std::vector<std::pair<size_t, Piece>> piecesOf(const Annotation& m, const std::vector<Rect>& rects, int W, int H) {
    const Rect bounds(0, 0, W, H);
    std::vector<std::pair<size_t, Piece>> out;
    for (size_t k = 0; k < rects.size(); ++k) {
        Rect r = rects[k];
        if (m.tool == AnnotationTool::mosaic) {
            r = r.integral().intersection(bounds);
            if (r.isNull() || r.isEmpty()) continue;
        }
        const QRect cut = raster::fromYUp(H, r.minX(), r.minY(), r.width(), r.height()).toAlignedRect() &
                          QRect(0, 0, W, H);
        if (!cut.isEmpty()) out.push_back({k, Piece{r, cut}});
    }
    return out;
}

// The processed copy of the picture for one tool and strength, held only
// where pieces are cut from it: over the pieces' areas, those whose
// surroundings overlap merged into one. Every part has exactly the pixels of
// the whole processed picture, so where it was worked out makes no
// difference to a piece.
class ProcessedParts {
public:
    ProcessedParts(const QImage& base, AnnotationTool tool, double strength, const std::vector<QRect>& cuts) {
        // A part costs the pixels the effect reads: a blur's reach round it,
        // a mosaic's cell.
        const int reach = tool == AnnotationTool::blur ? raster::gaussianReach(std::max(strength, 4.0))
                                                       : mosaicCell(strength);
        auto cost = [&](const QRect& r) {
            const QRect read = r.adjusted(-reach, -reach, reach, reach) & base.rect();
            return double(read.width()) * double(read.height());
        };
        std::vector<QRect> boxes(cuts);
        for (bool merged = true; merged;) {
            merged = false;
            for (size_t i = 0; i < boxes.size() && !merged; ++i)
                for (size_t j = i + 1; j < boxes.size() && !merged; ++j)
                    if (cost(boxes[i] | boxes[j]) <= cost(boxes[i]) + cost(boxes[j])) {
                        boxes[i] |= boxes[j];
                        boxes.erase(boxes.begin() + std::ptrdiff_t(j));
                        merged = true;
                    }
        }
        for (const QRect& b : boxes)
            if (std::optional<QImage> made = processedPart(base, tool, strength, b)) parts_.push_back({b, std::move(*made)});
    }

    // The processed pixels under `cut`; nothing when its part could not be made.
    std::optional<QImage> piece(const QRect& cut) const {
        for (const auto& [box, image] : parts_)
            if (box.contains(cut)) return image.copy(cut.translated(-box.topLeft()));
        return std::nullopt;
    }

private:
    std::vector<std::pair<QRect, QImage>> parts_;
};

} // namespace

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

    // Every piece is cut from the processed copy of `base`, never from what
    // earlier marks left, so all of them can be worked out first: each tool
    // and strength once, over just the pieces it gives.
    using Key = std::pair<AnnotationTool, double>;
    std::vector<std::vector<Rect>> rectsOf(regions.size());
    std::map<Key, std::vector<QRect>> cutsOf;
    for (size_t i = 0; i < regions.size(); ++i) {
        rectsOf[i] = regionRects(*regions[i], bounds);
        if (regions[i]->tool == AnnotationTool::erase) continue;
        const Key key(regions[i]->tool, regionStrength(regions[i]->tool, regions[i]->strokeWidth));
        for (const auto& [k, piece] : piecesOf(*regions[i], rectsOf[i], W, H)) cutsOf[key].push_back(piece.cut);
    }
    std::map<Key, std::optional<QImage>> wholes;  // with a caller's processor
    std::map<Key, ProcessedParts> parts;          // without
    auto pieceOf = [&](const Key& key, const QRect& cut) -> std::optional<QImage> {
        if (process) {
            auto found = wholes.find(key);
            if (found == wholes.end()) found = wholes.emplace(key, process(base, key.first, key.second)).first;
            if (!found->second || found->second->isNull()) return std::nullopt;
            QImage piece = found->second->copy(cut);
            return piece.isNull() ? std::nullopt : std::optional<QImage>(std::move(piece));
        }
        auto found = parts.find(key);
        if (found == parts.end()) found = parts.try_emplace(key, base, key.first, key.second, cutsOf[key]).first;
        return found->second.piece(cut);
    };

    for (size_t i = 0; i < regions.size(); ++i) {
        const Annotation* m = regions[i];
        const std::vector<Rect>& rects = rectsOf[i];
        if (rects.empty()) continue;
        if (m->tool == AnnotationTool::erase) {
            std::vector<Rect> whole;
            for (const Rect& r : rects) whole.push_back(r.integral());
            EraseFill::apply(whole, canvas);
            continue;
        }
        const double s = regionStrength(m->tool, m->strokeWidth);
        const Key key(m->tool, s);
        QPainter p(&canvas);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.setRenderHint(QPainter::Antialiasing);
        for (const auto& [k, at] : piecesOf(*m, rects, W, H)) {
            std::optional<QImage> piece = pieceOf(key, at.cut);
            if (!piece) continue;
            if (m->tool == AnnotationTool::mosaic) {
                const Rect where(at.cut.x(), H - at.cut.y() - at.cut.height(), at.cut.width(), at.cut.height());
                // Scrambled in place; should that fail, the plain pixellated piece is cut again.
                auto scrambled = MosaicScramble::scrambled(std::move(*piece), where, mosaicCell(s),
                                                           mosaicSeed(m->id, int64_t(k)));
                piece = scrambled ? std::move(scrambled) : pieceOf(key, at.cut);
                if (!piece) continue;
            }
            // The piece replaces what lies beneath, transparency included; a
            // rectangle with fractional edges covers its edge pixels in part.
            const Rect& r = at.rect;
            const QRectF exact = raster::fromYUp(H, r.minX(), r.minY(), r.width(), r.height());
            p.save();
            if (exact == QRectF(at.cut)) {
                p.setClipRect(at.cut);
            } else {
                QPainterPath clip;
                clip.addRect(exact);
                p.setClipPath(clip);
            }
            p.drawImage(at.cut.topLeft(), *piece);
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
