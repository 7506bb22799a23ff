/*
 * Tests a mark against fixed bounds and returns the first refusal found, or nothing when the mark
 * passes. The tests run from general to particular: finite numbers, then list and text sizes, then
 * the range of single fields, then the claimed size of an embedded picture. Small predicates judge
 * one number, point, rectangle or colour, and check chains them with early returns, so their order
 * decides which refusal a mark with several faults gets.
 */
#include "editor/model/mark_limits.h"

#include "media/images.h"
#include "media/picture_file.h"
#include "media/picture_shape.h"

#include <algorithm>

namespace tw::MarkLimits {

namespace {

bool within(double v, double lo, double hi) { return v >= lo && v <= hi; }
// The slack of a millionth lets rounding through: 1.0000005 passes, 1.00001 does not.
bool unit(double v) { return within(v, -1e-6, 1 + 1e-6); }
bool coordinate(double v) { return within(v, -kMaxCoordinate, kMaxCoordinate); }
bool placeOk(const Point& p) { return coordinate(p.x) && coordinate(p.y); }
// Width and height share the coordinate range, so a negative size is accepted down to
// -kMaxCoordinate.
bool rectOk(const Rect& r) {
    return coordinate(r.origin.x) && coordinate(r.origin.y) && coordinate(r.size.width) && coordinate(r.size.height);
}
bool colourOk(const AnnotationRGBA& c) { return unit(c.r) && unit(c.g) && unit(c.b) && unit(c.a); }

MarkRefusal out(const char* field) { return MarkRefusal{MarkRefusal::Kind::outOfRange, QLatin1String(field), {}}; }

} // namespace

std::optional<MarkRefusal> check(const Annotation& m) {
    // Goes first because NaN fails the range comparisons below too and would otherwise be reported
    // as outOfRange.
    if (const std::optional<QString> field = firstNonFiniteField(m))
        return MarkRefusal{MarkRefusal::Kind::notFinite, *field, {}};
    if (m.points.size() > kMaxPoints || (m.regions && m.regions->size() > kMaxRegions) ||
        (m.text && m.text->size() > kMaxText))
        return MarkRefusal{MarkRefusal::Kind::tooLarge, {}, {}};
    if (!std::all_of(m.points.begin(), m.points.end(), placeOk)) return out("points");
    if (m.rect && !rectOk(*m.rect)) return out("rect");
    if (m.regions && !std::all_of(m.regions->begin(), m.regions->end(), rectOk)) return out("regions");
    if (!colourOk(m.strokeColor)) return out("strokeColor");
    if (m.fillColor && !colourOk(*m.fillColor)) return out("fillColor");
    if (!within(m.strokeWidth, 0, kMaxStroke)) return out("strokeWidth");
    if (!within(m.fontSize, 0, kMaxStroke)) return out("fontSize");
    if (!unit(m.opacity)) return out("opacity");
    if (m.fillOpacity && !unit(*m.fillOpacity)) return out("fillOpacity");
    if (m.dim && !unit(*m.dim)) return out("dim");
    if (m.bend && !coordinate(*m.bend)) return out("bend");
    if (m.cornerRadius && !within(*m.cornerRadius, 0, kMaxCoordinate)) return out("cornerRadius");
    // Zero is refused here, unlike the widths above, whose range includes it.
    if (m.zoom && !(*m.zoom > 0 && *m.zoom <= kMaxLensZoom)) return out("zoom");
    if (m.smoothing && !(*m.smoothing >= 0 && *m.smoothing <= kMaxSmoothing)) return out("smoothing");
    // An absent or empty picture is accepted; only bytes that are there must prove to be a PNG.
    if (m.imagePNG && !m.imagePNG->isEmpty()) {
        // A PNG, by its own header: other bytes are not asked of an image
        // plugin, which might guess them a drawing and render it.
        const std::optional<QSize> claimed = picture_shape::pngClaimedSize(*m.imagePNG);
        if (!claimed) return MarkRefusal{MarkRefusal::Kind::pictureUnreadable, QStringLiteral("imagePNG"), {}};
        const QSize size = *claimed;
        if (!picture_file::fits(size.width(), size.height(), images::kDefaultAllocationLimitMB))
            return MarkRefusal{MarkRefusal::Kind::pictureTooLarge, QStringLiteral("imagePNG"), size};
    }
    return std::nullopt;
}

} // namespace tw::MarkLimits
