// The drag-out button on a real X server: a drag driven by xdotool from the
// button onto another window that takes dropped files hands that window
// the location of an existing PNG of the finished picture.
#include "window_fixtures.h"

#include "editor/canvas/canvas_controller.h"
#include "editor/window/drag_out_button.h"
#include "support/drag_source.h"
#include "support/drop_target.h"

#include <QApplication>
#include <QProcess>
#include <QUrl>
#include <gtest/gtest.h>

namespace tw::test {
namespace {


TEST(DragOutX11, ADragOntoAnotherWindowDropsAnExistingFile) {
    EditorWindowController e(desk(400, 300), std::nullopt, std::nullopt, true, 1, Rect(0, 0, 1280, 800));
    e.canvas()->setAnnotations({arrowOf(1)});
    QWidget* w = e.window();
    w->move(40, 40);
    w->show();
    DropTarget target;
    target.setWindowTitle(QStringLiteral("drop target"));
    target.setGeometry(w->geometry().right() - 300, w->geometry().bottom() + 60, 300, 200);
    target.show();
    ASSERT_TRUE(waitFor([&] { return w->isVisible() && target.isVisible(); }, 10000));
    spin(800);

    EditorDragOutButton* b = e.dragOutButton();
    ASSERT_TRUE(b);
    const QPoint from = b->mapToGlobal(b->rect().center());
    const QPoint to = target.mapToGlobal(target.rect().center());
    // One xdotool run holds the button through the whole drag while this
    // process runs the drag's own event loop.
    const QStringList args = dragWords(from, to);
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"), args);
    ASSERT_TRUE(xdotool.waitForStarted(5000));
    ASSERT_TRUE(waitFor([&] { return xdotool.state() == QProcess::NotRunning; }, 20000));
    ASSERT_TRUE(waitFor([&] { return !target.dropped.isEmpty(); }, 5000));

    ASSERT_EQ(target.dropped.size(), 1);
    const QString path = target.dropped[0].toLocalFile();
    ASSERT_TRUE(QFileInfo::exists(path)) << path.toStdString();
    QImage dropped;
    ASSERT_TRUE(dropped.load(path, "PNG"));
    const QImage expected = e.flatten();
    EXPECT_EQ(dropped.size(), expected.size());
    const Difference d = compare(dropped.convertToFormat(QImage::Format_ARGB32),
                                 expected.convertToFormat(QImage::Format_ARGB32), 0);
    EXPECT_EQ(d.largest, 0);
    w->close();
}

} // namespace
} // namespace tw::test
