#pragma once
// Turning a marker stroke drawn over text into word spans, like a text
// selection: one box per line the stroke covers, from the word under its
// start to the word under its end. Pure functions over the word lines of a
// picture (read elsewhere); every rectangle is in picture pixels, y up.
#include "system/geometry.h"

#include <optional>
#include <utility>
#include <vector>

namespace tw {

struct MarkerTextSnap {
    // One line of text: its box and its word boxes, left to right.
    struct Line {
        Rect rect;
        std::vector<Rect> words;
        friend bool operator==(const Line&, const Line&) = default;
    };
    // A closed range of x positions (or of indices, for masks).
    template <typename T> struct Range {
        T lo{};
        T hi{};
        friend bool operator==(const Range&, const Range&) = default;
    };

    // The spans of a stroke (its points in drawing order); none when the
    // stroke does not snap (too short, too crooked, or off every line).
    static std::optional<std::vector<Rect>> spans(const std::vector<Point>& points, const std::vector<Line>& lines);
    // The span of one line between two x positions; none when no word (or,
    // without words, no part of the line) lies between them.
    static std::optional<Rect> span(const Line& line, double a, double b);
    // The line nearest a point among those whose box, grown by half its
    // height on every side, holds it.
    static std::optional<Line> nearest(Point p, const std::vector<Line>& lines);
    // Word boxes (sorted by left edge) moved onto the ink ranges (ascending)
    // when a group of ink lies within `reach` of both their edges.
    static std::vector<Rect> fitted(const std::vector<Rect>& words, const std::vector<Range<double>>& ink, double reach);
    // The runs of true entries of a column mask, as index ranges.
    static std::vector<Range<int>> inkRuns(const std::vector<bool>& mask);
};

} // namespace tw
