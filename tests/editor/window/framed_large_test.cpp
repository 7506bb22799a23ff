// A large picture shown framed: the first framed drawing is made in the
// background, and while it is held there the window paints the plain
// picture and answers its keys; nothing is flattened or averaged down on
// the GUI thread. Once it comes, the frame shows.
#include "window_fixtures.h"

#include "editor/canvas/canvas_controller.h"
#include "editor/canvas/view/annotation_overlay_view.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <cmath>
#include <deque>
#include <functional>
#include <gtest/gtest.h>

namespace tw::test {
namespace {

// The pixel of a grab of the canvas at a view point (y up).
QColor deviceAt(const QImage& grab, Point view, double viewHeight) {
    const double dpr = grab.devicePixelRatio();
    return grab.pixelColor(int(std::floor(view.x * dpr)), int(std::floor((viewHeight - view.y) * dpr)));
}

int distance(const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

TEST(EditorFramedLarge, TheWindowPaintsAndAnswersWhileItsFirstFlattenIsHeld) {
    // Past the size whose smooth copy for the view is made in the background too.
    QImage picture(4000, 3200, QImage::Format_RGB32);
    picture.fill(QColor(200, 40, 160));
    EditorWindowController e(picture, std::nullopt, std::nullopt, true, 1, Rect(0, 0, 1920, 1080));
    CanvasController& c = *e.canvas();
    std::deque<std::function<void()>> held;
    c.setJobRunner([&held](std::function<void()> job) { held.push_back(std::move(job)); });
    Backdrop green;
    green.enabled = true;
    green.shadow = false;
    green.style = BackdropStyle::custom;
    green.customFill = BackdropFill::flat;
    green.customFrom = 0x00FF00;
    e.backdropEdited(green);
    e.window()->resize(1200, 900);
    e.window()->show();

    const auto shot = [&] { return e.overlay()->grab().toImage(); };
    // A view point inside the frame but outside the picture, and one in the picture.
    const auto colourAt = [&](const QImage& image, Point view) {
        return deviceAt(image, view, e.overlay()->height());
    };
    QImage first = shot();
    const Rect output = *c.fittedOutputRect();
    const Point frame(output.minX() + 2, output.minY() + 2);
    const Point middle = c.toViewPoint(Point(2000, 1600));
    EXPECT_EQ(c.mainThreadFlattens(), 0) << "the first framed drawing was made on the GUI thread";
    EXPECT_TRUE(c.settleInFlight());
    ASSERT_FALSE(held.empty()) << "the flatten is held in the background";
    EXPECT_LE(distance(colourAt(first, middle), QColor(200, 40, 160)), 6) << "the picture shows meanwhile";
    EXPECT_GT(distance(colourAt(first, frame), QColor(0, 255, 0)), 60) << "a frame shown before it was made";

    // The window answers its keys and paints again while the flatten is held.
    QKeyEvent r(QEvent::KeyPress, Qt::Key_R, Qt::NoModifier, QStringLiteral("r"));
    QCoreApplication::sendEvent(e.overlay(), &r);
    EXPECT_EQ(c.currentTool(), AnnotationTool::rect);
    const size_t asked = held.size();
    first = shot();
    EXPECT_EQ(held.size(), asked) << "a redraw while it is held asks for no second one";
    EXPECT_EQ(c.mainThreadFlattens(), 0);

    // Let go: the frame shows, still nothing flattened on the GUI thread.
    ASSERT_TRUE(waitFor([&] {
        while (!held.empty()) {
            std::function<void()> job = std::move(held.front());
            held.pop_front();
            job();
        }
        const QImage now = shot();
        return c.previewCache().has_value() && distance(colourAt(now, frame), QColor(0, 255, 0)) <= 6;
    }, 30000));
    EXPECT_LE(distance(colourAt(shot(), middle), QColor(200, 40, 160)), 6);
    EXPECT_EQ(c.mainThreadFlattens(), 0);
}

} // namespace
} // namespace tw::test
