// Commands on the crop and the region selection: Reset Crop and Fit to Marks
// as single steps, a region turned into a region mark, trimmed to content,
// and cut out as a picture (also when a mark sticks out past the picture
// and the flattened canvas grows).
#include "canvas_fixtures.h"

#include "editor/model/editor_memory.h"

#include <QUndoStack>
#include <gtest/gtest.h>

namespace tw::test {
namespace {

struct Canvas {
    FakeHost host;
    CanvasController c;
    int states = 0;
    explicit Canvas(QImage picture = placePicture(200, 100)) {
        c.setHost(&host);
        c.setBaseImage(picture);
        c.onStateChange = [this] { ++states; };
    }
    QUndoStack& undo() { return c.annotationUndoManager(); }
    void region(const Rect& r) {
        c.setTool(AnnotationTool::crop);
        c.setRegionSelection(r);
    }
};

// A white picture with one dark block.
QImage blockPicture(int w, int h, const QRect& block) {
    QImage img = flat(w, h, Qt::white);
    for (int y = block.top(); y <= block.bottom(); ++y)
        for (int x = block.left(); x <= block.right(); ++x) img.setPixel(x, y, qRgb(20, 30, 40));
    return img;
}

TEST(CanvasCommands, ResetCropRemovesEveryCropInOneStepAndRefits) {
    Canvas k;
    const Annotation a = arrow(Point(10, 10), Point(50, 40), 1);
    const Annotation c1 = box(AnnotationTool::crop, Rect(0, 0, 100, 50), 2);
    const Annotation c2 = box(AnnotationTool::crop, Rect(10, 10, 100, 50), 3);
    k.c.setAnnotations({c1, a, c2});
    k.c.setZoomScale(3);
    EXPECT_TRUE(k.c.canResetCrop());
    k.c.resetCrop();
    EXPECT_EQ(k.c.annotations(), std::vector<Annotation>{a});
    ASSERT_EQ(k.undo().count(), 1);
    EXPECT_EQ(k.undo().text(0), QStringLiteral("reset crop"));
    EXPECT_FALSE(k.c.zoomScale());
    EXPECT_FALSE(k.c.canResetCrop());
    k.c.resetCrop();
    EXPECT_EQ(k.undo().count(), 1);
}

TEST(CanvasCommands, FitToMarksCropsRoundTheMarksAndReplacesTheOldCrop) {
    Canvas k(blockPicture(1000, 400, QRect(300, 100, 200, 150)));
    EXPECT_FALSE(k.c.fitCropToMarks());
    EXPECT_EQ(k.undo().count(), 0);

    const Annotation old = box(AnnotationTool::crop, Rect(0, 0, 500, 400), 1);
    const Annotation a = box(AnnotationTool::rect, Rect(400, 200, 50, 40), 2);
    k.c.setAnnotations({old, a});
    EXPECT_TRUE(k.c.fitCropToMarks());
    ASSERT_EQ(k.c.annotations().size(), 2u);
    EXPECT_EQ(k.c.annotations()[0].id, a.id);
    const Annotation& crop = k.c.annotations()[1];
    EXPECT_EQ(crop.tool, AnnotationTool::crop);
    EXPECT_EQ(crop.strokeWidth, 3);
    // Round the box with its margin of 16, whole pixels, inside the picture.
    const Rect r = *crop.rect;
    EXPECT_TRUE(r.contains(Rect(384, 184, 82, 72)));
    EXPECT_TRUE(Rect(0, 0, 1000, 400).contains(r));
    EXPECT_EQ(r, r.integral());
    EXPECT_EQ(k.undo().text(0), QStringLiteral("Fit to Marks"));
    k.c.performUndo();
    EXPECT_EQ(k.c.annotations()[0], old);
}

TEST(CanvasCommands, ARegionBecomesARegionMarkWithThatToolsRememberedWidth) {
    Canvas k;
    ToolStyle erase = k.c.memory().style(AnnotationTool::erase);
    erase.width = 7;
    k.c.memory().setStyle(erase, AnnotationTool::erase);
    k.region(Rect(10, 10, 50, 40));
    k.c.applyToSelection(AnnotationTool::arrow);
    EXPECT_TRUE(k.c.annotations().empty());
    k.c.applyToSelection(AnnotationTool::erase);
    ASSERT_EQ(k.c.annotations().size(), 1u);
    const Annotation& m = k.c.annotations()[0];
    EXPECT_EQ(m.tool, AnnotationTool::erase);
    EXPECT_EQ(m.strokeWidth, 7);
    EXPECT_EQ(m.strokeColor, (AnnotationRGBA{0.93, 0.21, 0.21, 1}));
    EXPECT_EQ(m.fontSize, 28);
    EXPECT_FALSE(m.textOnly.has_value());
    EXPECT_FALSE(k.c.regionSelection());
    EXPECT_FALSE(k.c.regionBarFrame());
    k.c.applyToSelection(AnnotationTool::blur); // no region any more
    EXPECT_EQ(k.c.annotations().size(), 1u);
}

TEST(CanvasCommands, ATextOnlyRegionMarkTakesTheTextBoxesUnderIt) {
    Canvas k;
    k.c.setTextBoxReader([](const Rect& r, const QImage&) { return std::vector<Rect>{r.insetBy(5, 5)}; });
    ToolStyle blur = k.c.memory().style(AnnotationTool::blur);
    blur.textOnly = true;
    k.c.memory().setStyle(blur, AnnotationTool::blur);
    k.region(Rect(10, 10, 50, 40));
    k.c.applyToSelection(AnnotationTool::blur);
    const Annotation& m = k.c.annotations()[0];
    EXPECT_EQ(m.textOnly, true);
    EXPECT_EQ(m.regions, (std::vector<Rect>{Rect(15, 15, 40, 30)}));

    // Switching text-only off for the selected mark clears its boxes.
    k.c.setTool(AnnotationTool::select);
    k.c.previewSetSelected(m.id);
    k.c.editSelected(false, [](Annotation& x) { x.textOnly = false; });
    k.c.refreshSelectedTextRegions();
    EXPECT_FALSE(k.c.annotations()[0].regions.has_value());
    EXPECT_EQ(k.undo().count(), 2); // the option and its boxes: one "style" step
    EXPECT_EQ(k.undo().text(1), QStringLiteral("style"));
}

TEST(CanvasCommands, FitSelectionToContentTrimsTheFlatBorder) {
    Canvas k(blockPicture(200, 100, QRect(50, 20, 40, 30))); // rows counted from the top
    k.region(Rect(10, 10, 150, 80));
    k.c.fitSelectionToContent();
    EXPECT_EQ(k.c.regionSelection(), Rect(50, 50, 40, 30));
    EXPECT_EQ(k.c.memory().hintUses(QStringLiteral("a")), 1);
    EXPECT_EQ(k.undo().count(), 0);
}

TEST(CanvasCommands, TheRegionCutOutIsThePicturesOwnPixelsEvenWithAMarkStickingOut) {
    Canvas k;
    // A box reaching 50 pixels left of and 30 below the picture: the
    // flattened canvas grows, its origin at (-50 - its half stroke, ...).
    Annotation out = box(AnnotationTool::rect, Rect(-50, -30, 70, 40), 1, 4);
    out.fill = true;
    const Annotation crop = box(AnnotationTool::crop, Rect(0, 0, 30, 30), 2);
    k.c.setAnnotations({out, crop});
    k.region(Rect(100, 40, 20, 10));
    ASSERT_FALSE(k.c.annotations().empty());
    const std::optional<QImage> cut = k.c.imageOfSelection();
    ASSERT_TRUE(cut);
    ASSERT_EQ(cut->size(), QSize(20, 10));
    // placePicture: red = column, green = row from the bottom.
    EXPECT_EQ(at(*cut, 0, 0), QColor(100, 40, 77));
    EXPECT_EQ(at(*cut, 19, 9), QColor(119, 49, 77));

    // A region reaching past the grown canvas is clipped to it.
    k.c.setRegionSelection(Rect(190, 90, 40, 40));
    const std::optional<QImage> edge = k.c.imageOfSelection();
    ASSERT_TRUE(edge);
    EXPECT_EQ(edge->size(), QSize(10, 10));
    EXPECT_EQ(at(*edge, 0, 0), QColor(190, 90, 77));

    // The top edge of the picture cuts from its top row.
    k.c.setRegionSelection(Rect(0, 90, 10, 10));
    const std::optional<QImage> top = k.c.imageOfSelection();
    ASSERT_TRUE(top);
    EXPECT_EQ(at(*top, 5, 9), QColor(5, 99, 77));

    // The marks are in it: the box covers the picture's bottom-left corner.
    k.c.setRegionSelection(Rect(0, 0, 10, 5));
    const std::optional<QImage> marked = k.c.imageOfSelection();
    ASSERT_TRUE(marked);
    const QColor ink = at(*marked, 2, 2);
    EXPECT_NE(ink, QColor(2, 2, 77));
    EXPECT_GT(ink.red(), 200);
    EXPECT_LT(ink.blue(), 77);

    k.c.setRegionSelection(Rect(500, 500, 10, 10));
    EXPECT_FALSE(k.c.imageOfSelection());
}

TEST(CanvasCommands, TheRegionBecomesTheCropOnlyWhenAtLeastOnePixelEachWay) {
    Canvas k;
    k.region(Rect(10, 10, 0.5, 40));
    k.c.commitSelectionAsCrop();
    EXPECT_TRUE(k.c.annotations().empty());
    k.c.setRegionSelection(Rect(10, 10, 30, 40));
    k.c.commitSelectionAsCrop();
    ASSERT_EQ(k.c.annotations().size(), 1u);
    EXPECT_EQ(k.c.annotations()[0].tool, AnnotationTool::crop);
    EXPECT_FALSE(k.c.regionSelection());
}

TEST(CanvasCommands, ClampedKeepsTheSizeAndShiftsIntoTheVisiblePicture) {
    Canvas k(placePicture(100, 100));
    EXPECT_EQ(k.c.clamped(Rect(-20, 10, 50, 10)).minX(), 0);
    EXPECT_EQ(k.c.clamped(Rect(80, 10, 50, 10)).minX(), 50);
    EXPECT_EQ(k.c.clamped(Rect(0, 10, 120, 10)).minX(), -20);
    EXPECT_EQ(k.c.clamped(Rect(80, 10, 50, 10)).width(), 50);
}

TEST(CanvasCommands, SelectingTheWholePictureTakesTheCropWhenThereIsOne) {
    Canvas k;
    k.c.setAnnotations({box(AnnotationTool::crop, Rect(20, 10, 100, 50), 1)});
    k.c.selectWholePicture();
    EXPECT_EQ(k.c.currentTool(), AnnotationTool::crop);
    EXPECT_EQ(k.c.regionSelection(), Rect(20, 10, 100, 50));
    CanvasController empty;
    empty.selectWholePicture();
    EXPECT_EQ(empty.currentTool(), AnnotationTool::select);
}

} // namespace
} // namespace tw::test
