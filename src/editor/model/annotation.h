#pragma once
// One editor mark as a plain value, with its small enumerations and the pure
// geometry the canvas and the compositor share. Every point and rectangle is
// in picture pixels: origin at the picture's bottom-left, y growing upward.
// A stored rectangle may have a negative size; users standardise it.
#include "media/raster_pixels.h"
#include "system/geometry.h"

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <QUuid>
#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace tw {

class LumaGrid;

enum class AnnotationTool {
    select, pen, arrow, rect, ellipse, highlighter, text, blur, mosaic,
    step, spotlight, crop, erase, magnifier, line, overlay, measure,
};
inline constexpr std::array<AnnotationTool, 17> kAllAnnotationTools = {
    AnnotationTool::select, AnnotationTool::pen, AnnotationTool::arrow, AnnotationTool::rect,
    AnnotationTool::ellipse, AnnotationTool::highlighter, AnnotationTool::text, AnnotationTool::blur,
    AnnotationTool::mosaic, AnnotationTool::step, AnnotationTool::spotlight, AnnotationTool::crop,
    AnnotationTool::erase, AnnotationTool::magnifier, AnnotationTool::line, AnnotationTool::overlay,
    AnnotationTool::measure,
};
// The tools of the palette, in its order (select and overlay are not there).
inline constexpr std::array<AnnotationTool, 15> kPaletteTools = {
    AnnotationTool::crop,      AnnotationTool::arrow,     AnnotationTool::line,        AnnotationTool::rect,
    AnnotationTool::ellipse,   AnnotationTool::pen,       AnnotationTool::highlighter, AnnotationTool::text,
    AnnotationTool::step,      AnnotationTool::spotlight, AnnotationTool::magnifier,   AnnotationTool::erase,
    AnnotationTool::blur,      AnnotationTool::mosaic,    AnnotationTool::measure,
};
// The stored name ("rect"), the name shown in the tool strip ("Box").
QString rawValue(AnnotationTool t);
QString label(AnnotationTool t);
std::optional<AnnotationTool> annotationToolFromRaw(QStringView raw);
// The kinds that change the picture's own pixels inside an area.
bool isRegionTool(AnnotationTool t);

enum class ArrowStyle { classic, tapered, slim };
inline constexpr std::array<ArrowStyle, 3> kAllArrowStyles = {ArrowStyle::classic, ArrowStyle::tapered,
                                                              ArrowStyle::slim};
QString rawValue(ArrowStyle s);
std::optional<ArrowStyle> arrowStyleFromRaw(QStringView raw);

enum class TextLook { plain, outlined, shadow, marker, label, pill, callout };
inline constexpr std::array<TextLook, 7> kAllTextLooks = {TextLook::plain,  TextLook::outlined, TextLook::shadow,
                                                          TextLook::marker, TextLook::label,    TextLook::pill,
                                                          TextLook::callout};
QString rawValue(TextLook l);
std::optional<TextLook> textLookFromRaw(QStringView raw);
// The text sits on a drawn shape.
bool hasShape(TextLook l);
// The looks as the properties bar lays them out, two rows.
const std::vector<std::vector<TextLook>>& textLookRows();

// A colour as four doubles from 0 to 1 (sRGB components and alpha).
struct AnnotationRGBA {
    double r = 0;
    double g = 0;
    double b = 0;
    double a = 1;
    friend constexpr bool operator==(const AnnotationRGBA&, const AnnotationRGBA&) = default;

    // Each channel times 255, rounded halves away from zero and kept within
    // 0...255 (NaN gives 255); alpha is dropped.
    RGB8 rgb8() const;
    // Six hexadecimal digits, one optional leading "#", spaces and tabs
    // around; alpha 1. Nothing for any other form (#F00, #FF000080, 0x...).
    static std::optional<AnnotationRGBA> fromHex(QStringView text);
};

struct Annotation {
    // The grip of a mark that the user drags.
    struct Handle {
        enum class Kind { rect, start, end, bend, tip, lens };
        Kind kind = Kind::start;
        int grip = 0;  // only for Kind::rect: 0..7, counter-clockwise from the bottom-left

        static Handle rect(int k) { return {Kind::rect, k}; }
        static Handle start() { return {Kind::start, 0}; }
        static Handle end() { return {Kind::end, 0}; }
        static Handle bend() { return {Kind::bend, 0}; }
        static Handle tip() { return {Kind::tip, 0}; }
        static Handle lens() { return {Kind::lens, 0}; }
        friend bool operator==(const Handle& a, const Handle& b) {
            return a.kind == b.kind && (a.kind != Kind::rect || a.grip == b.grip);
        }
    };

    QUuid id = QUuid::createUuid();
    AnnotationTool tool = AnnotationTool::select;
    std::vector<Point> points;
    std::optional<Rect> rect;
    AnnotationRGBA strokeColor;
    double strokeWidth = 0;
    bool fill = false;
    std::optional<AnnotationRGBA> fillColor;
    std::optional<QString> text;
    double fontSize = 0;
    double opacity = 1;
    std::optional<ArrowStyle> arrowStyle;
    std::optional<double> bend;
    std::optional<bool> handDrawn;
    std::optional<double> cornerRadius;
    std::optional<double> fillOpacity;
    std::optional<TextLook> textLook;
    std::optional<bool> wraps;
    std::optional<bool> textOnly;
    std::optional<std::vector<Rect>> regions;
    std::optional<QByteArray> imagePNG;
    std::optional<double> zoom;
    std::optional<double> dim;
    std::optional<bool> flatCap;
    std::optional<bool> variableWidth;
    std::optional<int64_t> smoothing;

    // All 26 fields, id included; numbers exactly, rectangles as stored (not standardised).
    friend bool operator==(const Annotation& a, const Annotation& b);

    // The copy shifted by `by`: points, rect and regions move; nothing else changes.
    static Annotation moved(const Annotation& a, Point by);

    // --- Geometry (picture pixels, y up) ---
    static Rect bounds(const Annotation& a);
    static bool hitTest(const Annotation& a, Point p, double tolerance);
    static std::vector<std::pair<Handle, Point>> handles(const Annotation& a);
    static Point rectHandlePoint(const Rect& r, int grip);
    static Rect resized(const Rect& r, int grip, Point to, std::optional<double> ratio);
    static Annotation applying(Handle h, const Annotation& a, Point p);
    static Rect lensRect(const Annotation& a);
    static Point bendPoint(const Annotation& a);
    static std::vector<Point> curveSamples(const Annotation& a, int count);
    static std::optional<Rect> expandedCanvas(const std::vector<Annotation>& marks, Size imageSize);
    static std::vector<Rect> spotlightRects(const std::vector<Annotation>& marks);
    // Largest step number + 1 (1 when none); stays at the largest 64-bit value there.
    static int64_t nextStepNumber(const std::vector<Annotation>& marks);
    static std::vector<Annotation> adding(const Annotation& mark, const std::vector<Annotation>& marks);

    // --- Crop fitting ("Fit to Marks") ---
    static std::optional<Rect> fitCrop(const std::vector<Annotation>& marks, Size imageSize,
                                       std::optional<double> padding = std::nullopt,
                                       const LumaGrid* content = nullptr);
    static Rect snapCropToContent(const Rect& r, const LumaGrid& content, int reach);

    // --- Pen strokes ---
    static std::vector<double> lengths(const std::vector<Point>& points);
    static std::vector<Point> smoothed(const std::vector<Point>& points, int64_t passes, double width);
    static std::vector<double> variedWidths(const std::vector<Point>& points, double base);
};

// The name of the first numeric field holding NaN or an infinity, nothing when
// every number is finite. Such a mark cannot be written; callers that take
// marks in from outside refuse it there.
std::optional<QString> firstNonFiniteField(const Annotation& a);

} // namespace tw
