// Text typed in place through the controller: what a commit turns the typed
// text into (size, box, look, place in the stack), what Escape and an
// emptied text do to an edited mark, the keys inside the text view, and the
// look the view is opened with.
#include "canvas_fixtures.h"

#include <QUndoStack>
#include <gtest/gtest.h>

namespace tw::test {
namespace {

constexpr AnnotationRGBA kBlue{0, 0, 1, 1};

struct Typing : ScriptedCanvas {
    explicit Typing(double zoom = 1, double pointScale = 2) : ScriptedCanvas(placePicture(200, 100), zoom) {
        c.setPointScale(pointScale);
        c.memory().setColor(kBlue);
        c.setTool(AnnotationTool::text);
    }
    void style(const std::function<void(ToolStyle&)>& edit) {
        ToolStyle s = c.memory().style(AnnotationTool::text);
        edit(s);
        c.memory().setStyle(s, AnnotationTool::text);
    }
    // Opens a new text at a picture point, types `text` and presses Return.
    void type(Point at, const QString& text, std::optional<double> wrap = std::nullopt) {
        c.openTextEditor(at, wrap, std::nullopt);
        host.text = text;
        c.layoutTextEditor();
        c.textEditorKey(code(Qt::Key_Return));
    }
    Annotation last() const { return c.annotations().back(); }
};

TEST(CanvasTextEdit, ANewTextIsTheTrimmedWordInTheStyleAndDrawingColourAsOneStep) {
    Typing k;
    k.type(Point(20, 80), QStringLiteral("  \n word \n "));
    ASSERT_EQ(k.c.annotations().size(), 1u);
    const Annotation m = k.last();
    EXPECT_EQ(m.tool, AnnotationTool::text);
    EXPECT_EQ(m.text, QStringLiteral("word"));
    EXPECT_EQ(m.strokeColor, kBlue);
    EXPECT_DOUBLE_EQ(m.fontSize, 36);  // 18 points at two pixels a point
    EXPECT_FALSE(m.textLook.has_value());
    EXPECT_FALSE(m.wraps.has_value());
    EXPECT_TRUE(m.points.empty());
    ASSERT_TRUE(m.rect);
    EXPECT_DOUBLE_EQ(m.rect->minX(), 20);
    EXPECT_DOUBLE_EQ(m.rect->maxY(), 80) << "it hangs down from where it was opened";
    EXPECT_EQ(k.lastStep(), QStringLiteral("text"));
    EXPECT_EQ(k.undo().count(), 1);
    EXPECT_EQ(k.c.selectedID(), m.id);
    EXPECT_EQ(k.c.drawnSelectionID(), m.id);
    EXPECT_FALSE(k.c.textEditorOpen());
    EXPECT_EQ(k.host.textCloses, 1);
}

TEST(CanvasTextEdit, SizeWrapAndCalloutFollowTheZoomAndTheStyle) {
    // Typed at zoom 0.1 the text keeps its 11-point screen size: 110 pixels.
    Typing far(0.1);
    far.c.openTextEditor(Point(20, 80), std::nullopt, std::nullopt);
    ASSERT_TRUE(far.c.textEditorFont());
    EXPECT_DOUBLE_EQ(far.c.textEditorFont()->pointSizeF(), 11);
    far.host.text = QStringLiteral("far");
    far.c.commitTextEditor(true);
    ASSERT_EQ(far.c.annotations().size(), 1u);
    EXPECT_DOUBLE_EQ(far.last().fontSize, 110);

    // A wrapping text keeps its wrap width whatever its length.
    Typing wrap;
    wrap.type(Point(10, 90), QStringLiteral("a long line that wraps at the box's width more than once"), 60.0);
    EXPECT_DOUBLE_EQ(wrap.last().rect->width(), 60);
    EXPECT_EQ(wrap.last().wraps, true);
    EXPECT_TRUE(wrap.host.textWraps || wrap.host.textCloses == 1);

    // A tiny one-line text is at least 10 high, its bottom at anchor - ceil(h).
    Typing tiny(4, 1);  // zoomed in, so the 11-point floor is not what sets the size
    tiny.style([](ToolStyle& s) { s.fontPoints = 4; });
    tiny.type(Point(50, 50), QStringLiteral("x"));
    const Rect r = *tiny.last().rect;
    EXPECT_DOUBLE_EQ(r.height(), 10);
    EXPECT_GT(r.maxY(), 50) << "its top rises above the anchor";
    EXPECT_GE(r.width(), 10);

    // A callout gets its one tail point below and left of the box.
    Typing callout;
    callout.style([](ToolStyle& s) { s.textLook = TextLook::callout; });
    callout.type(Point(100, 80), QStringLiteral("look"));
    const Annotation c = callout.last();
    EXPECT_EQ(c.textLook, TextLook::callout);
    ASSERT_EQ(c.points.size(), 1u);
    EXPECT_DOUBLE_EQ(c.points[0].x, c.rect->minX() - 2 * 36);
    EXPECT_DOUBLE_EQ(c.points[0].y, c.rect->minY() - 1.6 * 36);
}

TEST(CanvasTextEdit, AnEditedMarkKeepsItsIdAndPlaceEscapeRestoresItAndEmptyingItDeletesIt) {
    Typing k;
    k.c.setAnnotations({mark(AnnotationTool::rect, 1)});
    k.type(Point(30, 70), QStringLiteral("first"));
    k.c.setAnnotations({k.c.annotations()[0], k.c.annotations()[1], mark(AnnotationTool::ellipse, 2)});
    const Annotation text = k.c.annotations()[1];
    const int steps = k.undo().count();

    // Edited: out of the list while open, back in its place after.
    k.c.editText(text);
    EXPECT_EQ(k.c.annotations().size(), 2u);
    ASSERT_TRUE(k.host.textLook);
    EXPECT_EQ(k.host.text, QStringLiteral("first"));
    k.host.text = QStringLiteral("second");
    k.c.textEditorKey(code(Qt::Key_Return));
    ASSERT_EQ(k.c.annotations().size(), 3u);
    EXPECT_EQ(k.c.annotations()[1].id, text.id);
    EXPECT_EQ(k.c.annotations()[1].text, QStringLiteral("second"));
    EXPECT_EQ(k.undo().count(), steps + 1);
    EXPECT_EQ(k.lastStep(), QStringLiteral("text"));

    // Escape: the mark comes back unchanged, no step.
    const Annotation edited = k.c.annotations()[1];
    k.c.editText(edited);
    k.host.text = QStringLiteral("thrown away");
    k.c.textEditorKey(code(Qt::Key_Escape));
    EXPECT_EQ(k.c.annotations()[1], edited);
    EXPECT_EQ(k.undo().count(), steps + 1);

    // All its text deleted: one step named "delete", undone with its text.
    k.c.editText(edited);
    k.host.text = QStringLiteral("  ");
    k.c.commitTextEditor(true);
    EXPECT_EQ(k.c.annotations().size(), 2u);
    EXPECT_EQ(k.lastStep(), QStringLiteral("delete"));
    k.undo().undo();
    ASSERT_EQ(k.c.annotations().size(), 3u);
    EXPECT_EQ(k.c.annotations()[1].text, QStringLiteral("second"));

    // Escape on a new text adds nothing.
    const int before = k.undo().count();
    k.c.openTextEditor(Point(5, 5), std::nullopt, std::nullopt);
    k.host.text = QStringLiteral("gone");
    k.c.textEditorKey(code(Qt::Key_Escape));
    EXPECT_EQ(k.c.annotations().size(), 3u);
    EXPECT_EQ(k.undo().count(), before);
}

TEST(CanvasTextEdit, KeysInsideTheTextView) {
    Typing k;
    k.c.openTextEditor(Point(20, 80), std::nullopt, std::nullopt);
    // Shift-Return starts a row and counts its hint.
    const CanvasController::TextKey row = k.c.textEditorKey(code(Qt::Key_Return, Modifiers::shift));
    EXPECT_TRUE(row.handled);
    EXPECT_EQ(row.insert, QStringLiteral("\n"));
    EXPECT_TRUE(k.c.textEditorOpen());
    EXPECT_EQ(k.c.memory().hintUses(QStringLiteral("shift-return")), 1);
    // Tab with the pointer off the picture types nothing and keeps the keyboard.
    k.c.mouseExited();
    const CanvasController::TextKey tab = k.c.textEditorKey(code(Qt::Key_Tab));
    EXPECT_TRUE(tab.handled);
    EXPECT_FALSE(tab.insert.has_value());
    EXPECT_TRUE(k.c.textEditorOpen());
    // Letters are the view's own.
    EXPECT_FALSE(k.c.textEditorKey(typed(u'a')).handled);
    // A tool switch keeps the open text.
    k.host.text = QStringLiteral("kept");
    k.c.setTool(AnnotationTool::select);
    ASSERT_EQ(k.c.annotations().size(), 1u);
    EXPECT_EQ(k.last().text, QStringLiteral("kept"));
}

TEST(CanvasTextEdit, TheViewIsPlacedAtTheAnchorAndGrowsWithItsText) {
    Typing k(2);
    k.c.openTextEditor(Point(20, 80), std::nullopt, std::nullopt);
    ASSERT_TRUE(k.host.textFrame);
    const Rect empty = *k.host.textFrame;
    const Point anchor = k.c.toViewPoint(Point(20, 80));
    EXPECT_DOUBLE_EQ(empty.minX(), anchor.x);
    EXPECT_DOUBLE_EQ(empty.maxY(), anchor.y);
    EXPECT_GE(empty.width(), 60);
    EXPECT_GE(empty.height(), 72 * 1.3) << "36 pixels at zoom 2 are 72 points";
    k.host.text = QStringLiteral("a much longer line of text than before");
    k.c.layoutTextEditor();
    EXPECT_GT(k.host.textFrame->width(), empty.width());
    EXPECT_DOUBLE_EQ(k.host.textFrame->maxY(), anchor.y);
}

TEST(CanvasTextEdit, TheViewsLookFollowsTheTextLook) {
    struct Case {
        AnnotationRGBA colour;
        TextLook look;
        QColor ink;
        std::optional<QColor> ground;
    };
    const QColor nearBlack = QColor::fromRgbF(0.08f, 0.08f, 0.08f, 1);
    const Case cases[] = {
        {{1, 1, 0, 1}, TextLook::plain, QColor::fromRgbF(1, 1, 0, 1), std::nullopt},
        {{1, 1, 0, 1}, TextLook::outlined, QColor::fromRgbF(1, 1, 0, 1), std::nullopt},
        {{1, 1, 0, 1}, TextLook::label, nearBlack, QColor::fromRgbF(1, 1, 0, 1)},
        {{0, 0, 1, 1}, TextLook::pill, Qt::white, QColor::fromRgbF(0, 0, 1, 1)},
        {{1, 1, 0, 1}, TextLook::marker, nearBlack, QColor::fromRgbF(1, 1, 0, 0.5f)},
        {{0.2, 0.2, 0.2, 1}, TextLook::callout, Qt::white, QColor::fromRgbF(0.2f, 0.2f, 0.2f, 1)},
    };
    for (const Case& t : cases) {
        const TextViewLook v = CanvasController::textViewLook(t.colour, t.look, 20);
        EXPECT_EQ(v.ink.rgba(), t.ink.rgba()) << int(t.look);
        EXPECT_EQ(v.ground.has_value(), t.ground.has_value()) << int(t.look);
        if (v.ground && t.ground) {
            EXPECT_EQ(v.ground->rgba(), t.ground->rgba()) << int(t.look);
        }
        EXPECT_DOUBLE_EQ(v.font.pointSizeF(), 20);
    }
}

} // namespace
} // namespace tw::test
