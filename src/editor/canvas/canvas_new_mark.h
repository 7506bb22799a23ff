#pragma once
// A mark made by a canvas command rather than drawn: the record's plain
// values (red ink, width 3, no fill, text size 28, fully opaque, every
// optional field absent) with a fresh id, the given tool and rectangle.
#include "editor/model/annotation.h"

namespace tw {

inline Annotation newCommandMark(AnnotationTool tool, const Rect& rect) {
    Annotation m;
    m.id = QUuid::createUuid();
    m.tool = tool;
    m.rect = rect;
    m.strokeColor = AnnotationRGBA{0.93, 0.21, 0.21, 1};
    m.strokeWidth = 3;
    m.fill = false;
    m.fontSize = 28;
    m.opacity = 1;
    return m;
}

} // namespace tw
