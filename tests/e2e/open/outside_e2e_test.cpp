// Files no picture reader should be held by, given to the real program as
// a user gives them: a FIFO named as a picture (no one ever writes to it)
// and a small JPEG followed by more than a gigabyte, handed over by a
// second start and dragged from another program onto an open editor. Each
// is refused where the user looks (a banner for a hand-over, the editor's
// status bar for a drop), and Copy Area's hot key shows its overlay right
// after.
#include "e2e/open/open_session.h"

#include "support/drag_source.h"
#include "support/fifo_watch.h"

#include <QFile>

namespace {

using namespace std::chrono_literals;
using tw::test::spin;
using tw::test::waitFor;
using tw::test::xdotool;

class OutsideE2E : public tw::test::OpenSession {
protected:
    static int count(const QString& line) { return logText().count(line); }
    // Copy Area's hot key shows the overlay, which Escape ends.
    static void hotKeyAnswers() {
        const int presented = count(QStringLiteral("overlay presented in"));
        xdotool({QStringLiteral("key"), QStringLiteral("ctrl+shift+2")});
        ASSERT_TRUE(waitFor([&] { return count(QStringLiteral("overlay presented in")) > presented; }, 60000))
            << logText().toStdString();
        ASSERT_TRUE(waitFor([] { return !windowsNamed(QStringLiteral("^Tarnwick selection$"), true).isEmpty(); }, 10000));
        xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
        ASSERT_TRUE(waitFor([] { return windowsNamed(QStringLiteral("^Tarnwick selection$"), true).isEmpty(); }, 10000));
    }
};

TEST_F(OutsideE2E, AFifoOrAHugeTailHandedOverOrDroppedIsRefusedAndTheHotKeysAnswer) {
    closeEditors();
    const QString dir = tw::test::freshDir(QStringLiteral("outside"));
    const QString pipe = dir + QStringLiteral("/pipe.png");
    // A reader stuck on the FIFO is freed after this long, and the test says so.
    const tw::test::FifoWatch watch(pipe, 20s * tw::test::timeScale());
    ASSERT_TRUE(watch.made());
    const QString tail = dir + QStringLiteral("/tail.jpg");
    {
        QImage small(120, 80, QImage::Format_RGB32);
        small.fill(QColor(200, 60, 40));
        ASSERT_TRUE(small.save(tail, "JPG"));
        QFile f(tail);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.resize(qint64(1536) * 1024 * 1024));  // zeros that take no room on the disk
    }

    // Handed over by second starts: each refused with its reason, nothing opens.
    const int refused = count(QStringLiteral("open image refused"));
    EXPECT_EQ(secondStart({pipe}), 0);
    EXPECT_EQ(secondStart({tail}), 0);
    ASSERT_TRUE(waitFor([&] { return count(QStringLiteral("open image refused")) == refused + 2; }, 60000))
        << logText().toStdString();
    EXPECT_TRUE(logText().contains(QStringLiteral("open image refused: <private> (too large)"))) << logText().toStdString();
    EXPECT_TRUE(waitFor([] { return logText().contains(QStringLiteral("banner shown: Could not open that image")); }, 10000));
    hotKeyAnswers();
    EXPECT_TRUE(editorWindows().isEmpty());

    // Dragged from another program onto an open editor.
    QImage picture(300, 200, QImage::Format_RGB32);
    picture.fill(QColor(40, 120, 200));
    ASSERT_TRUE(picture.save(dir + QStringLiteral("/good.png")));
    EXPECT_EQ(secondStart({dir + QStringLiteral("/good.png")}), 0);
    ASSERT_TRUE(waitFor([] { return editorWindows().size() == 1; }, 20000)) << logText().toStdString();
    spin(1000);
    const QRect editor = tw::test::xGeometry(editorWindows().front());
    ASSERT_TRUE(editor.isValid());
    tw::test::DragSource source;
    source.setWindowTitle(QStringLiteral("a file manager"));
    source.setGeometry(20, 60, 220, 120);
    source.show();
    spin(800);
    const auto dragOnto = [&](const QString& file) {
        source.files = {QUrl::fromLocalFile(file)};
        QProcess hand;
        hand.start(QStringLiteral("xdotool"), source.dragTo(editor.center()));
        ASSERT_TRUE(hand.waitForStarted(5000));
        ASSERT_TRUE(waitFor([&] { return hand.state() == QProcess::NotRunning; }, 60000));
    };
    // A picture dragged the same way comes in, on screen: the drag reaches the canvas.
    const QColor green(30, 200, 90);
    QImage mark(120, 90, QImage::Format_RGB32);
    mark.fill(green);
    ASSERT_TRUE(mark.save(dir + QStringLiteral("/mark.png")));
    dragOnto(dir + QStringLiteral("/mark.png"));
    ASSERT_TRUE(waitFor([&] {
        const QImage screen = tw::test::screenNow();
        int seen = 0;
        for (int y = editor.top(); y < editor.bottom(); y += 4)
            for (int x = editor.left(); x < editor.right(); x += 4) seen += screen.pixelColor(x, y) == green;
        return seen > 200;
    }, 20000)) << "the dropped picture is on the canvas";
    // The status bar's words, where a refusal is said.
    const QRect words(editor.left(), editor.bottom() - 30, editor.width() / 2, 28);
    for (const QString& file : {pipe, tail}) {
        SCOPED_TRACE(file.toStdString());
        const QImage before = tw::test::screenNow().copy(words);
        dragOnto(file);
        EXPECT_TRUE(waitFor([&] { return tw::test::screenNow().copy(words) != before; }, 10000))
            << "the status bar says why";
        hotKeyAnswers();
    }
    EXPECT_EQ(editorWindows().size(), 1);
    EXPECT_FALSE(watch.freedAReader()) << "the program opened the FIFO and waited for a writer";
    closeEditors();
}

} // namespace
