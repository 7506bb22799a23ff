// Text typed in place on the canvas's widget with key events delivered the
// way the toolkit delivers them: a click with the text tool opens the text
// view, typing goes into it, Shift-Return starts a row, Return keeps it as a
// mark drawn on the picture; a double click re-opens a mark, Escape drops the
// edit, a click elsewhere keeps it; every look opens and commits.
#include "canvas_fixtures.h"

#include "editor/canvas/view/annotation_overlay_view.h"
#include "editor/canvas/view/mark_text_view.h"

#include <QApplication>
#include <QTest>
#include <QUndoStack>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace tw::test {
namespace {

constexpr AnnotationRGBA kBlue{0, 0, 1, 1};

struct TypingWindow {
    QWidget window;
    AnnotationOverlayView* view = new AnnotationOverlayView(&window);
    CanvasController& c = view->controller();
    TypingWindow() {
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(view);
        window.resize(500, 300);
        QImage white(400, 200, QImage::Format_RGB32);
        white.fill(Qt::white);
        c.setBaseImage(white);
        c.setPointScale(1);
        c.setZoomScale(1);
        c.memory().setColor(kBlue);
        c.setTool(AnnotationTool::text);
        window.show();
        QApplication::setActiveWindow(&window);
        view->setFocus();
        QCoreApplication::processEvents();
    }
    QPoint at(double x, double y) const { return view->widgetPoint(c.toViewPoint(Point(x, y))).toPoint(); }
    void click(double x, double y) { QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, at(x, y)); }
    void doubleClick(double x, double y) {
        QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, at(x, y));
        QTest::mouseDClick(view, Qt::LeftButton, Qt::NoModifier, at(x, y));
    }
    // Keys go where the keyboard is, as they would from the desktop.
    static QWidget* focus() { return QApplication::focusWidget(); }
    static void type(const QString& text) { QTest::keyClicks(focus(), text); }
    static void key(Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) { QTest::keyClick(focus(), k, m); }
    QImage shot() { return view->grab().toImage(); }
    // How many pixels of `image` inside a picture rectangle are mostly blue.
    int blueIn(const QImage& image, const Rect& r) const {
        int n = 0;
        const Rect v = c.toViewRect(r);
        for (int y = int(view->height() - v.maxY()); y < int(view->height() - v.minY()); ++y)
            for (int x = int(v.minX()); x < int(v.maxX()); ++x) {
                if (x < 0 || y < 0 || x >= image.width() || y >= image.height()) continue;
                const QColor p = image.pixelColor(x, y);
                if (p.blue() > 150 && p.red() < 120 && p.green() < 120) ++n;
            }
        return n;
    }
};

TEST(CanvasTextView, TypedTextBecomesAMarkDrawnOnThePicture) {
    TypingWindow w;
    w.click(40, 150);
    ASSERT_TRUE(w.c.textEditorOpen());
    ASSERT_TRUE(w.view->textView());
    EXPECT_EQ(TypingWindow::focus(), w.view->textView()) << "the text view has the keyboard";
    TypingWindow::type(QStringLiteral("Hello"));
    TypingWindow::key(Qt::Key_Return, Qt::ShiftModifier);
    TypingWindow::type(QStringLiteral("world"));
    // Tab with the pointer off the picture types nothing and keeps the keyboard.
    w.c.mouseExited();
    TypingWindow::key(Qt::Key_Tab);
    EXPECT_EQ(TypingWindow::focus(), w.view->textView());
    EXPECT_EQ(w.view->textView()->toPlainText(), QStringLiteral("Hello\nworld"));
    const QRect open = w.view->textView()->geometry();
    EXPECT_EQ(open.topLeft(), w.at(40, 150)) << "it hangs from where the click was";
    EXPECT_GT(open.height(), 2 * 18) << "it grew for the second row";
    w.shot().save(shotPath(QStringLiteral("text-typing.png")));

    TypingWindow::key(Qt::Key_Return);
    EXPECT_FALSE(w.c.textEditorOpen());
    ASSERT_EQ(w.c.annotations().size(), 1u);
    const Annotation m = w.c.annotations()[0];
    EXPECT_EQ(m.text, QStringLiteral("Hello\nworld"));
    EXPECT_EQ(m.strokeColor, kBlue);
    EXPECT_EQ(w.c.annotationUndoManager().undoText(), QStringLiteral("text"));
    QCoreApplication::processEvents();  // the closed view goes
    EXPECT_FALSE(w.view->textView());
    EXPECT_EQ(TypingWindow::focus(), w.view) << "the keyboard is back on the canvas";
    const QImage after = w.shot();
    after.save(shotPath(QStringLiteral("text-committed.png")));
    EXPECT_GT(w.blueIn(after, *m.rect), 40) << "the text is drawn on the picture";
}

TEST(CanvasTextView, ADoubleClickReopensAMarkEscapeDropsTheEditAndAClickElsewhereKeepsIt) {
    TypingWindow w;
    w.click(40, 150);
    TypingWindow::type(QStringLiteral("First"));
    TypingWindow::key(Qt::Key_Return);
    ASSERT_EQ(w.c.annotations().size(), 1u);
    const Annotation first = w.c.annotations()[0];
    const Point inside = first.rect->center();

    // Typing replaces the whole old text; Escape brings the mark back.
    w.c.setTool(AnnotationTool::select);
    w.doubleClick(inside.x, inside.y);
    ASSERT_TRUE(w.c.textEditorOpen());
    EXPECT_TRUE(w.c.annotations().empty()) << "out of the list while edited";
    TypingWindow::type(QStringLiteral("Other"));
    EXPECT_EQ(w.view->textView()->toPlainText(), QStringLiteral("Other"));
    TypingWindow::key(Qt::Key_Escape);
    EXPECT_FALSE(w.c.textEditorOpen());
    ASSERT_EQ(w.c.annotations().size(), 1u);
    EXPECT_EQ(w.c.annotations()[0], first);

    // A click on the canvas elsewhere keeps the edit.
    w.doubleClick(inside.x, inside.y);
    ASSERT_TRUE(w.c.textEditorOpen());
    TypingWindow::type(QStringLiteral("Second"));
    w.click(300, 40);
    EXPECT_FALSE(w.c.textEditorOpen());
    ASSERT_EQ(w.c.annotations().size(), 1u);
    EXPECT_EQ(w.c.annotations()[0].id, first.id);
    EXPECT_EQ(w.c.annotations()[0].text, QStringLiteral("Second"));

    // With the text tool that click only keeps the text: no second text opens.
    w.c.setTool(AnnotationTool::text);
    w.click(40, 60);
    ASSERT_TRUE(w.c.textEditorOpen());
    TypingWindow::type(QStringLiteral("Third"));
    w.click(300, 40);
    EXPECT_FALSE(w.c.textEditorOpen());
    ASSERT_EQ(w.c.annotations().size(), 2u);
    EXPECT_EQ(w.c.annotations()[1].text, QStringLiteral("Third"));
}

TEST(CanvasTextView, EveryLookOpensAndCommits) {
    for (const TextLook look : kAllTextLooks) {
        TypingWindow w;
        ToolStyle s = w.c.memory().style(AnnotationTool::text);
        s.textLook = look;
        w.c.memory().setStyle(s, AnnotationTool::text);
        w.click(60, 120);
        ASSERT_TRUE(w.view->textView()) << rawValue(look).toStdString();
        TypingWindow::type(QStringLiteral("Look"));
        w.shot().save(shotPath(QStringLiteral("text-look-%1-open.png").arg(rawValue(look))));
        TypingWindow::key(Qt::Key_Enter);
        ASSERT_EQ(w.c.annotations().size(), 1u) << rawValue(look).toStdString();
        const Annotation m = w.c.annotations()[0];
        EXPECT_EQ(m.text, QStringLiteral("Look"));
        EXPECT_EQ(m.textLook.value_or(TextLook::plain), look);
        w.shot().save(shotPath(QStringLiteral("text-look-%1.png").arg(rawValue(look))));
    }
}

} // namespace
} // namespace tw::test
