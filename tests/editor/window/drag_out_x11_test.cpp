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
    ASSERT_TRUE(waitShown(*w));
    ASSERT_TRUE(waitShown(target));
    ASSERT_TRUE(windowManagerSynced());

    EditorDragOutButton* b = e.dragOutButton();
    ASSERT_TRUE(b);
    const QPoint from = b->mapToGlobal(b->rect().center());
    const QPoint to = target.mapToGlobal(target.rect().center());
    // One xdotool run presses the button and moves onto the target at a
    // hand's pace while this process runs the drag's own event loop; the
    // button comes up once the moves are done and the target has taken a
    // position of the drag (else it would let go over a target that has
    // not answered yet).
    QStringList args{QStringLiteral("mousemove"), QString::number(from.x()), QString::number(from.y()),
                     QStringLiteral("mousedown"), QStringLiteral("1")};
    for (int i = 1; i <= 12; ++i) {
        const QPoint p = from + (to - from) * i / 12;
        args << QStringLiteral("sleep") << QStringLiteral("0.08") << QStringLiteral("mousemove")
             << QString::number(p.x()) << QString::number(p.y());
    }
    bool moved = false, released = false;
    const auto release = [&] {
        if (released) return;
        released = true;
        QProcess::startDetached(QStringLiteral("xdotool"), {QStringLiteral("mouseup"), QStringLiteral("1")});
    };
    target.onMove = [&] {
        if (moved) release();
    };
    QProcess xdotool;
    QObject::connect(&xdotool, &QProcess::finished, [&] {
        moved = true;
        if (target.moves > 0) release();
    });
    xdotool.start(QStringLiteral("xdotool"), args);
    ASSERT_TRUE(xdotool.waitForStarted(5000));
    ASSERT_TRUE(waitFor([&] { return released && xdotool.state() == QProcess::NotRunning; }, 20000))
        << "the target never took a position of the drag";
    ASSERT_TRUE(waitFor([&] { return !target.dropped.isEmpty(); }, 10000));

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
