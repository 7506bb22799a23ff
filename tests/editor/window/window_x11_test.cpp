// The editor window on a real X server with a window manager: it opens in
// front with the keyboard on the canvas, the whole picture fitted inside
// it, within the screen's work area; a second editor opens over it, moved
// down and right.
#include "window_fixtures.h"

#include "editor/canvas/canvas_controller.h"
#include "editor/canvas/view/annotation_overlay_view.h"
#include "editor/window/editor_registry.h"
#include "platform/screens.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <gtest/gtest.h>

namespace tw::test {
namespace {

TEST(EditorWindowX11, OpensFocusedWithThePictureFitted) {
    clearSessions();
    const auto list = screens::list();
    ASSERT_FALSE(list.empty());
    EditorRegistry registry;
    EditorOpenRequest r;
    r.picture = desk(2400, 1500);
    r.historyID = 1;
    r.visibleFrame = list.front().visibleFrame;
    r.pointScale = 2;
    EditorWindowController* e = registry.open(r);
    QWidget* w = e->window();

    ASSERT_TRUE(waitFor([&] { return activeWindowId() == hexWindowId(w); }, 10000))
        << "active: " << activeWindowId().toStdString();
    ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() == e->overlay(); }, 10000));

    // Within the screen, frame included, and the canvas shows the whole picture.
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_TRUE(screen.contains(w->frameGeometry())) << w->frameGeometry().x() << "," << w->frameGeometry().y();
    CanvasController& c = *e->canvas();
    EXPECT_FALSE(c.zoomScale());
    const auto image = c.fittedImageRect();
    ASSERT_TRUE(image);
    const QSize view = e->overlay()->size();
    EXPECT_GE(image->minX(), 28 - 0.5);
    EXPECT_LE(image->maxX(), view.width() - 28 + 0.5);
    EXPECT_GE(image->minY(), 28 - 0.5);
    EXPECT_LE(image->maxY(), view.height() - 28 + 0.5);
    EXPECT_NEAR(image->width() / image->height(), 2400.0 / 1500.0, 0.01);

    // Read back from the screen: the picture is on it (a point inside the
    // desk's dark block, 550 pixels in and 750 down).
    ASSERT_TRUE(waitShown(*w));
    const QImage shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    const QPoint canvasOrigin = e->overlay()->mapToGlobal(QPoint(0, 0));
    const double viewX = image->minX() + image->width() * 550 / 2400;
    const double viewYUp = image->maxY() - image->height() * 750 / 1500;
    const QPoint inside = canvasOrigin + QPoint(int(viewX), int(view.height() - viewYUp));
    const QColor seen = shot.pixelColor(inside);
    const QColor drawn(40, 44, 52);
    EXPECT_NEAR(seen.red(), drawn.red(), 40);
    EXPECT_NEAR(seen.green(), drawn.green(), 40);
    EXPECT_NEAR(seen.blue(), drawn.blue(), 40);

    // A second editor comes in front of it, 28 points down and right.
    r.historyID = 2;
    EditorWindowController* second = registry.open(r);
    ASSERT_TRUE(waitFor([&] { return activeWindowId() == hexWindowId(second->window()); }, 10000));
    // And this process has seen it so: Qt asks for a window's activation
    // when it learns the window is mapped, which on a busy machine can come
    // after the window manager already focused it; were that ask still
    // ahead, it would take the front back from the first editor below.
    ASSERT_TRUE(waitFor([&] { return second->window()->isActiveWindow(); }, 10000));
    // Placed by the window manager, as this process has been told.
    ASSERT_TRUE(windowManagerSynced());
    waitFor([&] { return second->window()->geometry().topLeft() - w->geometry().topLeft() == QPoint(28, 28); }, 3000);
    EXPECT_EQ(second->window()->geometry().topLeft() - w->geometry().topLeft(), QPoint(28, 28));

    // Opening the first row again brings its editor back to the front.
    r.historyID = 1;
    EXPECT_EQ(registry.open(r), e);
    EXPECT_TRUE(waitFor([&] { return activeWindowId() == hexWindowId(w); }, 10000));

    e->close();
    second->close();
}

} // namespace
} // namespace tw::test
