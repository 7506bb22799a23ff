#pragma once
// Text as shapes: the glyph outlines of a laid-out text, so text drawn into
// pictures is filled like any path (the same at every scale and on every
// thread, with no glyph cache of the painter's).
class QPainterPath;
class QTextLayout;

namespace tw::text {

// Every glyph of the layout's lines as one path, each outline at its
// place in the layout's own coordinates (y down), filled by winding.
QPainterPath glyphOutlines(const QTextLayout& layout);

} // namespace tw::text
