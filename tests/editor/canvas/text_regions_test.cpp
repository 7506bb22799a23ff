// Text-only region marks with the real recognizer handed to the canvas: a
// blur drawn over a paragraph takes the boxes of the lines under it, and a
// mark moved elsewhere reads the text under its new place.
#include "canvas_fixtures.h"

#include "text/editor_vision.h"
#include "text_pictures.h"

#include <gtest/gtest.h>

namespace tw::test {
namespace {

TEST(CanvasTextRegions, ATextOnlyBlurCoversTheLinesUnderItAndFollowsItsPlace) {
    const TextPicture pic = drawLines({QStringLiteral("First line of words"), QStringLiteral("Second line here")}, 22,
                                      QStringLiteral("DejaVu Sans"), Qt::black, Qt::white, 420);
    ScriptedCanvas k(pic.image);
    k.c.setTextBoxReader([](const Rect& r, const QImage& picture) { return EditorVision::textBoxes(r, picture); });
    k.c.setTool(AnnotationTool::blur);
    ToolStyle s = k.c.memory().style(AnnotationTool::blur);
    s.textOnly = true;
    k.c.memory().setStyle(s, AnnotationTool::blur);

    // Around the first line only.
    const Rect first = pic.lines[0].ink;
    k.drag(Point(first.minX() - 6, first.minY() - 8), Point(first.maxX() + 6, first.maxY() + 8));
    ASSERT_EQ(k.c.annotations().size(), 1u);
    const Annotation& blur = k.c.annotations()[0];
    ASSERT_TRUE(blur.regions);
    ASSERT_EQ(blur.regions->size(), 1u);
    const Rect box = blur.regions->front();
    EXPECT_LE(box.minX(), first.minX());
    EXPECT_GE(box.maxX(), first.maxX());
    EXPECT_EQ(box.intersection(*blur.rect), box) << "inside the blur";

    // Moved down over the second line, it covers that one.
    k.c.setTool(AnnotationTool::select);
    const Rect second = pic.lines[1].ink;
    const Point grab = blur.rect->center();
    k.drag(grab, Point(grab.x, grab.y - (first.midY() - second.midY())));
    const Annotation& moved = k.c.annotations()[0];
    ASSERT_TRUE(moved.regions);
    ASSERT_EQ(moved.regions->size(), 1u);
    EXPECT_NEAR(moved.regions->front().midY(), second.midY(), 4);
}

} // namespace
} // namespace tw::test
