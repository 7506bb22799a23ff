/*
 * Gives marks their stored names, equality, movement and a check for non-finite numbers. Names and
 * enum values convert both ways through tables indexed by the enum's integer value, so the tables
 * and the enums have to stay in the same order. Equality, moving and the finiteness check each go
 * through a mark's fields by hand, so a new field has to be considered in all three.
 */
#include "editor/model/annotation.h"

#include <cmath>

namespace tw {

namespace {

// One tool's two names: `raw` is the one annotationToolFromRaw matches, `label` is only ever
// returned.
struct ToolInfo {
    const char* raw;
    const char* label;
};
// The position in this table is the tool's enum value. Inserting or reordering an entry without
// the same change in AnnotationTool would give every later tool another tool's name.
constexpr ToolInfo kTools[] = {
    {"select", "Select"},   {"pen", "Pen"},         {"arrow", "Arrow"},   {"rect", "Box"},
    {"ellipse", "Oval"},    {"highlighter", "Marker"}, {"text", "Text"},  {"blur", "Blur"},
    {"mosaic", "Mosaic"},   {"step", "Step"},       {"spotlight", "Spotlight"}, {"crop", "Crop"},
    {"erase", "Erase"},     {"magnifier", "Magnifier"}, {"line", "Line"}, {"overlay", "Image"},
    {"measure", "Ruler"},
};
// Indexed by enum value like kTools, here by ArrowStyle and below by TextLook.
constexpr const char* kArrowStyles[] = {"classic", "tapered", "slim"};
constexpr const char* kTextLooks[] = {"plain", "outlined", "shadow", "marker", "label", "pill", "callout"};

// Looks a name up in a table and casts its index to the enum. The table's length is deduced from
// the array, so an added name is searched without further change. The match is exact, case
// included, and an unknown name gives nullopt.
template <typename E, size_t N>
std::optional<E> fromRaw(QStringView raw, const char* const (&names)[N]) {
    for (size_t i = 0; i < N; ++i)
        if (raw == QLatin1String(names[i])) return static_cast<E>(i);
    return std::nullopt;
}

// Exact comparison of a stored rectangle: a flipped rectangle is not the same
// value as its standardised form, whatever the drawing would look like.
bool sameRect(const Rect& a, const Rect& b) { return a.origin == b.origin && a.size == b.size; }

// Order counts: the same rectangles listed differently are unequal. The sizes are compared first,
// which keeps b[i] in range.
bool sameRects(const std::vector<Rect>& a, const std::vector<Rect>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!sameRect(a[i], b[i])) return false;
    return true;
}

} // namespace

// The index is not checked, so `t` must be a value that has an entry in kTools.
QString rawValue(AnnotationTool t) { return QString::fromLatin1(kTools[static_cast<int>(t)].raw); }
QString label(AnnotationTool t) { return QString::fromLatin1(kTools[static_cast<int>(t)].label); }
std::optional<AnnotationTool> annotationToolFromRaw(QStringView raw) {
    for (size_t i = 0; i < std::size(kTools); ++i)
        if (raw == QLatin1String(kTools[i].raw)) return static_cast<AnnotationTool>(i);
    return std::nullopt;
}
// regionLayer picks out the same three tools with its own test, so a new region tool has to be
// added in both places.
bool isRegionTool(AnnotationTool t) {
    return t == AnnotationTool::blur || t == AnnotationTool::mosaic || t == AnnotationTool::erase;
}

QString rawValue(ArrowStyle s) { return QString::fromLatin1(kArrowStyles[static_cast<int>(s)]); }
std::optional<ArrowStyle> arrowStyleFromRaw(QStringView raw) { return fromRaw<ArrowStyle>(raw, kArrowStyles); }

QString rawValue(TextLook l) { return QString::fromLatin1(kTextLooks[static_cast<int>(l)]); }
std::optional<TextLook> textLookFromRaw(QStringView raw) { return fromRaw<TextLook>(raw, kTextLooks); }
bool hasShape(TextLook l) { return l == TextLook::label || l == TextLook::pill || l == TextLook::callout; }
// Built on the first call and shared afterwards, so the returned reference stays valid between
// calls. The second row holds exactly the looks for which hasShape is true.
const std::vector<std::vector<TextLook>>& textLookRows() {
    static const std::vector<std::vector<TextLook>> rows = {
        {TextLook::plain, TextLook::outlined, TextLook::shadow, TextLook::marker},
        {TextLook::label, TextLook::pill, TextLook::callout},
    };
    return rows;
}

// A field left out of this comparison would let two marks that differ only there count as equal.
// As NaN equals nothing, a mark with a NaN stroke width is unequal even to its own copy.
bool operator==(const Annotation& a, const Annotation& b) {
    // Presence is compared before contents, so once it agrees, testing a.rect alone makes both
    // dereferences valid.
    if (a.rect.has_value() != b.rect.has_value()) return false;
    if (a.rect && !sameRect(*a.rect, *b.rect)) return false;
    if (a.regions.has_value() != b.regions.has_value()) return false;
    if (a.regions && !sameRects(*a.regions, *b.regions)) return false;
    return a.id == b.id && a.tool == b.tool && a.points == b.points && a.strokeColor == b.strokeColor &&
           a.strokeWidth == b.strokeWidth && a.fill == b.fill && a.fillColor == b.fillColor && a.text == b.text &&
           a.fontSize == b.fontSize && a.opacity == b.opacity && a.arrowStyle == b.arrowStyle && a.bend == b.bend &&
           a.handDrawn == b.handDrawn && a.cornerRadius == b.cornerRadius && a.fillOpacity == b.fillOpacity &&
           a.textLook == b.textLook && a.wraps == b.wraps && a.textOnly == b.textOnly && a.imagePNG == b.imagePNG &&
           a.zoom == b.zoom && a.dim == b.dim && a.flatCap == b.flatCap && a.variableWidth == b.variableWidth &&
           a.smoothing == b.smoothing;
}

// Shifts a copy and leaves `a` as it was; the copy keeps the id. Only origins change, so a flipped
// rectangle stays flipped: origin (10, 20) moved by (5, -3) becomes (15, 17) with the same size.
Annotation Annotation::moved(const Annotation& a, Point by) {
    Annotation m = a;
    for (Point& p : m.points) p = p + by;
    if (m.rect) m.rect = Rect(m.rect->origin + by, m.rect->size);
    // Regions move along with the rectangle because regionRects uses them in its place for
    // text-only marks; left behind, the effect would stay at the old spot.
    if (m.regions)
        for (Rect& r : *m.regions) r = Rect(r.origin + by, r.size);
    return m;
}

// Returns the name of the first offending field in the fixed order below, so a mark with both a
// NaN opacity and an infinite stroke width reports strokeWidth. Optional fields count only when
// set, and nullopt means that no checked number is NaN or infinite.
std::optional<QString> firstNonFiniteField(const Annotation& a) {
    auto bad = [](double v) { return !std::isfinite(v); };
    // Tests the four stored numbers themselves rather than edges derived from them.
    auto badRect = [&](const Rect& r) {
        return bad(r.origin.x) || bad(r.origin.y) || bad(r.size.width) || bad(r.size.height);
    };
    auto badColor = [&](const AnnotationRGBA& c) { return bad(c.r) || bad(c.g) || bad(c.b) || bad(c.a); };
    for (const Point& p : a.points)
        if (bad(p.x) || bad(p.y)) return QStringLiteral("points");
    if (a.rect && badRect(*a.rect)) return QStringLiteral("rect");
    if (badColor(a.strokeColor)) return QStringLiteral("strokeColor");
    if (bad(a.strokeWidth)) return QStringLiteral("strokeWidth");
    if (a.fillColor && badColor(*a.fillColor)) return QStringLiteral("fillColor");
    if (bad(a.fontSize)) return QStringLiteral("fontSize");
    if (bad(a.opacity)) return QStringLiteral("opacity");
    if (a.bend && bad(*a.bend)) return QStringLiteral("bend");
    if (a.cornerRadius && bad(*a.cornerRadius)) return QStringLiteral("cornerRadius");
    if (a.fillOpacity && bad(*a.fillOpacity)) return QStringLiteral("fillOpacity");
    if (a.regions)
        for (const Rect& r : *a.regions)
            if (badRect(r)) return QStringLiteral("regions");
    if (a.zoom && bad(*a.zoom)) return QStringLiteral("zoom");
    if (a.dim && bad(*a.dim)) return QStringLiteral("dim");
    return std::nullopt;
}

} // namespace tw
