// Real pointer drags on the canvas's widget in a private X session, made by
// xdotool through the X server: the marks land where the pointer went, Shift
// held on the keyboard squares a box, a pen stroke keeps every motion the
// server delivered, the crop region is drawn and a flat area picked with
// Ctrl-click, and what was drawn is on the screen.
#include "canvas_fixtures.h"

#include "editor/canvas/view/annotation_overlay_view.h"
#include "editor/canvas/view/mark_text_view.h"
#include "editor/canvas/view/region_action_bar.h"
#include "support/test_env.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QUndoStack>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>
#include <gtest/gtest.h>

namespace tw::test {
namespace {

// White with a blue 80 x 60 block at (40, 40) (picture pixels, y up).
QImage blockDesk() { return whiteWithBlock(400, 300, Rect(40, 40, 80, 60), QColor(30, 60, 160)); }

// Counts the button releases a window gets: X hands the pointer's events
// over in order, so once a drag's release is in, so is every motion before it.
class ReleaseCount : public QObject {
public:
    int releases = 0;
    // Returning false lets the event carry on to the window. Returning true would swallow it, and
    // the canvas would get no pointer input at all.
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::MouseButtonRelease) ++releases;
        return false;
    }
};

class CanvasX11 : public ::testing::Test {
protected:
    // The order matters. The window must be shown before its native handle can take the event
    // filter, and it must be active before a test sends keys, since X delivers them to the focused
    // window. A failed assertion here keeps the test body from running.
    void SetUp() override {
        window_ = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window_.get());
        layout->setContentsMargins(0, 0, 0, 0);
        view_ = new AnnotationOverlayView(window_.get());
        layout->addWidget(view_);
        window_->resize(600, 400);
        window_->move(80, 60);
        c().setBaseImage(blockDesk());
        // With both scales at 1, a picture pixel matches one view point, so the tests can state
        // their expectations in picture pixels with a tolerance of about one.
        c().setPointScale(1);
        c().setZoomScale(1);
        window_->show();
        window_->activateWindow();
        ASSERT_TRUE(waitFor([&] { return activeWindowId() == hexWindowId(window_.get()); }, 10000));
        ASSERT_TRUE(waitShown(*window_));
        window_->windowHandle()->installEventFilter(&released_);
    }
    // Destroying the window also destroys the view, its child, so view_ must not be used after
    // this.
    void TearDown() override { window_.reset(); }

    CanvasController& c() const { return view_->controller(); }
    // The root position of a picture point.
    QPoint at(Point image) const {
        // The point goes from the picture to view coordinates, then to the widget, then to the
        // screen. Rounding to whole pixels at the end is one reason the tests compare with a
        // tolerance.
        return view_->mapToGlobal(view_->widgetPoint(c().toViewPoint(image))).toPoint();
    }
    // These are arguments for one chained xdotool run. The --sync option waits until the pointer
    // has moved, and the short sleep spaces the motions out.
    QStringList moveTo(Point image) const {
        const QPoint p = at(image);
        return {QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(p.x()), QString::number(p.y()),
                QStringLiteral("sleep"), QStringLiteral("0.02")};
    }
    // A left-button drag through the points with `keys` held on the keyboard.
    void drag(const std::vector<Point>& path, const QString& keys = {}) {
        // The path must hold at least one point, since front() is called on it. All screen
        // positions are worked out before xdotool starts, so they hold as long as the view's
        // mapping stays the same during the drag.
        QStringList args;
        if (!keys.isEmpty()) args << QStringLiteral("keydown") << keys;
        args << moveTo(path.front()) << QStringLiteral("mousedown") << QStringLiteral("1");
        for (size_t i = 1; i < path.size(); ++i) args << moveTo(path[i]);
        args << QStringLiteral("mouseup") << QStringLiteral("1");
        // The key goes up after the button, so the modifier is still held when the release
        // arrives.
        if (!keys.isEmpty()) args << QStringLiteral("keyup") << keys;
        // Read before xdotool runs. Read afterwards, it could already include this drag's release,
        // and the wait would then time out.
        const int before = released_.releases;
        output(QStringLiteral("xdotool"), args);
        EXPECT_TRUE(waitFor([&] { return released_.releases > before; }, 10000)) << "the drag's release never came";
    }
    QColor onScreen(Point image) const {
        const QPoint p = at(image);
        // Window 0 means the whole screen, so this reads what is really displayed there and not
        // what the widget would paint if asked to render itself.
        return QGuiApplication::primaryScreen()->grabWindow(0, p.x(), p.y(), 1, 1).toImage().pixelColor(0, 0);
    }

    // Declared before window_ and therefore destroyed after it, so the filter outlives the window
    // it is installed on.
    ReleaseCount released_;
    std::unique_ptr<QWidget> window_;
    // Owned by window_ through Qt's parent-child relation.
    AnnotationOverlayView* view_ = nullptr;
};

void expectNear(Point got, Point want, double tolerance = 1) {
    EXPECT_NEAR(got.x, want.x, tolerance) << ::testing::PrintToString(got);
    EXPECT_NEAR(got.y, want.y, tolerance) << ::testing::PrintToString(got);
}

TEST_F(CanvasX11, AnArrowDragLandsWhereThePointerWentAndShowsOnScreen) {
    c().setTool(AnnotationTool::arrow);
    // The point (200, 220) lies 5 below the straight line from start to end. The arrow still has
    // just two points, the first and the last.
    drag({{150, 250}, {200, 220}, {250, 200}, {350, 150}});
    ASSERT_TRUE(waitFor([&] { return c().annotations().size() == 1; }, 10000));
    const Annotation& a = c().annotations()[0];
    ASSERT_EQ(a.points.size(), 2u);
    expectNear(a.points[0], Point(150, 250));
    expectNear(a.points[1], Point(350, 150));
    EXPECT_EQ(c().annotationUndoManager().count(), 1);
    // Painting follows the change to the list, so the pixel is polled. The shaft drops 1 for every
    // 2 across, so at x = 200 it is at 250 - 25 = 225.
    ASSERT_TRUE(waitFor([&] {
        const QColor ink = onScreen(Point(200, 225));
        return ink.red() > 200 && ink.green() < 90 && ink.blue() < 90;
    }, 10000)) << "the arrow's red shaft is not on the screen";
    const QRect frame(window_->mapToGlobal(QPoint(0, 0)), window_->size());
    QGuiApplication::primaryScreen()
        ->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height())
        .save(shotPath(QStringLiteral("x11-arrow.png")));
}

TEST_F(CanvasX11, ShiftHeldOnTheKeyboardSquaresABox) {
    c().setTool(AnnotationTool::rect);
    // The drag covers 60 by 30. Shift takes the larger side for both, giving a 60 by 60 box from
    // the same corner.
    drag({{200, 100}, {230, 115}, {260, 130}}, QStringLiteral("shift"));
    ASSERT_TRUE(waitFor([&] { return c().annotations().size() == 1; }, 10000));
    const Rect r = *c().annotations()[0].rect;
    EXPECT_NEAR(r.width(), 60, 1);
    EXPECT_EQ(r.width(), r.height());
    expectNear(r.origin, Point(200, 100));
}

TEST_F(CanvasX11, APenStrokeKeepsEveryMotionTheServerDelivered) {
    c().setTool(AnnotationTool::pen);
    std::vector<Point> path;
    // 25 points, 8 apart from x = 150 to 342, along a wave 40 high on either side of y = 150.
    for (int i = 0; i <= 24; ++i) path.emplace_back(150 + 8 * i, 150 + 40 * std::sin(i * 0.5));
    drag(path);  // all in: its release came after every motion
    ASSERT_TRUE(waitFor([&] { return c().annotations().size() == 1; }, 10000));
    // A lower bound, as the stroke may hold more points than the path. Fewer would mean that
    // motions were lost on the way.
    EXPECT_GE(c().annotations()[0].points.size(), path.size()) << "motion events were merged away";
    // The attribute applies to the whole application, so leaving it off after a stroke would
    // change event delivery for every other widget too.
    EXPECT_TRUE(QCoreApplication::testAttribute(Qt::AA_CompressHighFrequencyEvents)) << "merging is back on";
}

TEST_F(CanvasX11, TheCropRegionIsDrawnAndCtrlClickPicksAFlatArea) {
    c().setTool(AnnotationTool::crop);
    drag({{200, 60}, {260, 120}, {330, 160}});
    // Having a region is not enough. The gesture must also be over, so that its final size is the
    // one checked.
    ASSERT_TRUE(waitFor([&] { return c().regionSelection().has_value() && !c().inGesture(); }, 10000));
    const Rect r = *c().regionSelection();
    expectNear(r.origin, Point(200, 60));
    EXPECT_NEAR(r.width(), 130, 1);
    EXPECT_NEAR(r.height(), 100, 1);
    EXPECT_TRUE(waitFor([&] { return view_->regionBar().isVisible(); }, 10000));

    // (70, 70) is inside the blue block and outside the region just drawn. The position is worked
    // out now, with the mapping in force after that drag.
    const QPoint block = at(Point(70, 70));
    output(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(block.x()),
                                        QString::number(block.y()), QStringLiteral("keydown"), QStringLiteral("ctrl"),
                                        QStringLiteral("click"), QStringLiteral("1"), QStringLiteral("keyup"),
                                        QStringLiteral("ctrl")});
    // Compared exactly, with no tolerance: the picked region is the block's own bounds and does
    // not depend on where in the block the click fell.
    ASSERT_TRUE(waitFor([&] { return c().regionSelection() == Rect(40, 40, 80, 60); }, 10000))
        << ::testing::PrintToString(c().regionSelection().value_or(Rect()));
    EXPECT_TRUE(c().annotations().empty());
}

TEST_F(CanvasX11, ASelectedBoxIsMovedByItsBodyAndResizedByItsGrip) {
    Annotation a = box(AnnotationTool::rect, Rect(200, 100, 60, 40), 1);
    a.fill = true;
    c().setAnnotations({a});
    // The drag starts at the box's centre and moves it by (40, 30), from (200, 100) to (240, 130).
    drag({{230, 120}, {250, 130}, {270, 150}});
    ASSERT_TRUE(waitFor([&] { return c().annotationUndoManager().count() == 1; }, 10000));
    expectNear(c().annotations()[0].rect->origin, Point(240, 130));
    EXPECT_EQ(c().selectedID(), a.id);
    // After the move the corner is at 240 + 60 = 300 and 130 + 40 = 170. Pulling it to (340, 200)
    // leaves the opposite corner fixed and makes the box about 100 by 70.
    drag({{300, 170}, {320, 190}, {340, 200}});  // the top-right grip
    ASSERT_TRUE(waitFor([&] { return c().annotationUndoManager().count() == 2; }, 10000));
    EXPECT_EQ(c().annotationUndoManager().text(1), QStringLiteral("resize"));
    const Rect r = *c().annotations()[0].rect;
    expectNear(r.origin, Point(240, 130));
    EXPECT_NEAR(r.maxX(), 340, 1);
    EXPECT_NEAR(r.maxY(), 200, 1);
}

TEST_F(CanvasX11, TextTypedOnTheKeyboardBecomesAMarkOnScreen) {
    c().setTool(AnnotationTool::text);
    const QPoint p = at(Point(200, 200));
    output(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(p.x()),
                                        QString::number(p.y()), QStringLiteral("click"), QStringLiteral("1")});
    ASSERT_TRUE(waitFor([&] { return c().textEditorOpen() && view_->textView() != nullptr; }, 10000));
    // An open editor may not have the keyboard focus yet, and keys sent before it does would miss
    // the text.
    ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() == view_->textView(); }, 10000));
    output(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"),
                                        QStringLiteral("Hi there")});
    // Shift with Return puts a line break in the text, while the plain Return sent afterwards
    // closes the editor and keeps the mark.
    output(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("shift+Return"), QStringLiteral("type"),
                                        QStringLiteral("--delay"), QStringLiteral("20"), QStringLiteral("again")});
    output(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Return")});
    ASSERT_TRUE(waitFor([&] { return !c().textEditorOpen(); }, 10000));
    ASSERT_EQ(c().annotations().size(), 1u);
    const Annotation m = c().annotations()[0];
    EXPECT_EQ(m.text, QStringLiteral("Hi there\nagain"));
    // Its ink is on the screen, inside its box.
    const Rect r = *m.rect;
    ASSERT_TRUE(waitFor([&] {
        // Picture y points up, so the top-left corner on screen is made from minX and maxY. It is
        // worked out anew on each attempt.
        const QPoint tl = at(Point(r.minX(), r.maxY()));
        const QImage grab = QGuiApplication::primaryScreen()
                                ->grabWindow(0, tl.x(), tl.y(), int(r.width()), int(r.height()))
                                .toImage();
        int ink = 0;
        for (int y = 0; y < grab.height(); ++y)
            for (int x = 0; x < grab.width(); ++x) {
                const QColor q = grab.pixelColor(x, y);
                // White fails on green and blue, and the blue block fails on red, so neither is
                // counted as ink.
                if (q.red() > 180 && q.green() < 110 && q.blue() < 110) ++ink;
            }
        return ink > 30;
    }, 10000)) << "the text's red ink is not on the screen";
}

} // namespace
} // namespace tw::test
