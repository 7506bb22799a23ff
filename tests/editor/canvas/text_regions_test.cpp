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

// The marker with the real word reader: a stroke drawn along a rendered line
// from inside its second word to inside its third becomes one span over
// exactly those two words, and a stroke down over both lines selects like
// text. Alt keeps the plain stroke.
TEST(CanvasTextRegions, AMarkerStrokeSnapsToTheWordsOfARenderedLine) {
    const TextPicture pic = drawLines({QStringLiteral("Marker snaps to words"), QStringLiteral("on two lines here")}, 24,
                                      QStringLiteral("DejaVu Sans"), Qt::black, Qt::white, 420);
    ScriptedCanvas k(pic.image);
    k.c.setWordLineReader([](const QImage& picture) { return EditorVision::wordLines(picture); });
    ToolStyle s = k.c.memory().style(AnnotationTool::highlighter);
    s.snapToText = true;
    k.c.memory().setStyle(s, AnnotationTool::highlighter);
    k.c.setTool(AnnotationTool::highlighter);  // starts reading the words

    const DrawnLine& first = pic.lines[0];
    const Rect second = first.words[1], third = first.words[2];
    const double y = first.ink.midY();
    k.path({Point(second.midX(), y), Point((second.midX() + third.midX()) / 2, y + 1), Point(third.midX(), y)});
    ASSERT_EQ(k.c.annotations().size(), 1u);
    const Annotation m = k.c.annotations()[0];
    ASSERT_TRUE(m.regions) << "the stroke did not snap";
    ASSERT_EQ(m.regions->size(), 1u);
    const Rect span = m.regions->front();
    EXPECT_LT(span.minX(), second.minX() + 0.5);
    EXPECT_GT(span.minX(), first.words[0].maxX()) << "the first word is not covered";
    EXPECT_GT(span.maxX(), third.maxX() - 0.5);
    EXPECT_LT(span.maxX(), first.words[3].minX()) << "the fourth word is not covered";
    EXPECT_LE(span.minY(), first.ink.minY());
    EXPECT_GE(span.maxY(), first.ink.maxY());

    // From the first line's third word down to the second line's second.
    const DrawnLine& lower = pic.lines[1];
    k.path({Point(third.midX(), y), Point(lower.words[1].midX(), lower.ink.midY())});
    ASSERT_EQ(k.c.annotations().size(), 2u);
    const Annotation both = k.c.annotations()[1];
    ASSERT_TRUE(both.regions);
    ASSERT_EQ(both.regions->size(), 2u);
    EXPECT_NEAR(both.regions->at(0).maxX(), first.ink.maxX(), 4) << "to the end of the upper line";
    EXPECT_NEAR(both.regions->at(1).minX(), lower.ink.minX(), 4) << "from the start of the lower line";
    EXPECT_LT(both.regions->at(1).maxX(), lower.words[2].minX());

    render(k.c, k.host.size, 1).save(shotPath(QStringLiteral("marker-snap.png")));

    // Alt held keeps the stroke as drawn.
    // (Over words nothing covers yet: Alt on a mark would copy the mark.)
    k.path({Point(lower.words[2].midX(), lower.ink.midY()), Point(lower.words[3].midX(), lower.ink.midY())},
           Modifiers::option);
    ASSERT_EQ(k.c.annotations().size(), 3u);
    EXPECT_FALSE(k.c.annotations().back().regions.has_value());

    // Snapping switched off and the selected mark refreshed: the spans go;
    // switched back on, they return.
    k.c.previewSetSelected(m.id);
    s.snapToText = false;
    k.c.memory().setStyle(s, AnnotationTool::highlighter);
    k.c.refreshSelectedTextRegions();
    EXPECT_FALSE(k.c.annotations()[0].regions.has_value());
    s.snapToText = true;
    k.c.memory().setStyle(s, AnnotationTool::highlighter);
    k.c.refreshSelectedTextRegions();
    ASSERT_TRUE(k.c.annotations()[0].regions);
    EXPECT_EQ(k.c.annotations()[0].regions->size(), 1u);
}

// Without text there is nothing to snap to: the stroke stays plain.
TEST(CanvasTextRegions, AMarkerOverAPictureWithoutTextKeepsItsStroke) {
    QImage blank(300, 120, QImage::Format_RGB32);
    blank.fill(Qt::white);
    ScriptedCanvas k(blank);
    k.c.setWordLineReader([](const QImage& picture) { return EditorVision::wordLines(picture); });
    k.c.setTool(AnnotationTool::highlighter);
    k.path({Point(20, 60), Point(200, 60)});
    ASSERT_EQ(k.c.annotations().size(), 1u);
    EXPECT_FALSE(k.c.annotations()[0].regions.has_value());
}

} // namespace
} // namespace tw::test
