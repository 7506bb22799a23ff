// Pictures put on top of the canvas's picture: a large one is never decoded
// by a redraw but drawn from a copy made in the background, fine enough for
// the zoom it is seen at; what they hold in decoded pixels counts from the
// moment one is admitted, and one the owner turns away changes nothing.
#include "canvas_fixtures.h"

#include "editor/model/annotation.h"
#include "media/picture_file.h"
#include "platform/clipboard.h"
#include "support/test_env.h"

#include <QBuffer>
#include <QFile>
#include <QMimeData>
#include <QPainter>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace tw::test {
namespace {

QByteArray png(const QImage& image) {
    QByteArray out;
    QBuffer b(&out);
    b.open(QIODevice::WriteOnly);
    image.save(&b, "PNG", 100);  // fast: the pictures are large
    return out;
}

const QColor kLeft(220, 40, 40), kRight(40, 60, 220);

// 4000 x 3001 pixels (just past twelve million): red on the left, blue on
// the right, and amid the red 64 x 64 pixels of black and white columns
// four pixels wide that only a fine enough copy shows.
QImage largePicture() {
    QImage img(4000, 3001, QImage::Format_RGB32);
    QPainter p(&img);
    p.fillRect(0, 0, 2000, 3001, kLeft);
    p.fillRect(2000, 0, 2000, 3001, kRight);
    for (int x = 0; x < 64; x += 4) p.fillRect(1000 + x, 1500, 4, 64, x % 8 ? Qt::white : Qt::black);
    return img;
}

Annotation imageMark(const QByteArray& bytes, const Rect& r) {
    Annotation m = mark(AnnotationTool::overlay, 3);
    m.rect = r;
    m.points.clear();
    m.imagePNG = bytes;
    return m;
}

QColor seen(ScriptedCanvas& s, double x, double y) {
    const QImage shot = render(s.c, s.host.size, 1);
    return deviceAt(shot, s.v(x, y), s.host.size.height);
}

TEST(CanvasOverlayPictures, ALargePictureIsDrawnFromACopyMadeInTheBackgroundAndFinerWhenZoomedIn) {
    ScriptedCanvas s(placePicture(200, 100), 1);
    HeldJobs jobs(s.c);
    const QByteArray bytes = png(largePicture());
    // Put back as a saved session puts it: over the picture, sticking out.
    s.c.setAnnotations({imageMark(bytes, Rect(-1900, -1450, 4000, 3001))});
    s.c.setZoomScale(std::nullopt);  // the whole grown canvas in the view

    // The first redraw decodes nothing: the mark's place shows while its
    // copy is made in the background.
    const QColor before = seen(s, -1000, 0);
    EXPECT_NE(before, kLeft) << "decoded while drawing";
    EXPECT_LT(std::abs(before.red() - before.blue()), 40) << "the place shows in grey";
    ASSERT_EQ(jobs.waiting(), 1u);
    const int redraws = s.host.redraws;
    jobs.finishOne();
    EXPECT_GT(s.host.redraws, redraws) << "the copy's arrival redraws";
    EXPECT_EQ(seen(s, -1000, 0), kLeft);
    EXPECT_EQ(seen(s, 1000, 0), kRight);
    // Redraws at this zoom use that copy: no more work.
    for (int i = 0; i < 3; ++i) seen(s, 1000, 0);
    EXPECT_EQ(jobs.started(), 1u);

    // At one view pixel per picture pixel the copy is too coarse for the
    // columns: it still shows, stretched, while a finer one is made.
    s.c.setZoom(1, s.v(-870, 20));
    const auto columns = [&s] {
        const QImage shot = render(s.c, s.host.size, 1);
        int lo = 255, hi = 0;
        for (int x = -895; x < -845; ++x) {
            const int red = deviceAt(shot, s.v(x + 0.5, 20), s.host.size.height).red();
            lo = std::min(lo, red);
            hi = std::max(hi, red);
        }
        return hi - lo;
    };
    EXPECT_LT(columns(), 100);
    ASSERT_EQ(jobs.waiting(), 1u);
    jobs.finishOne();
    EXPECT_GT(columns(), 230) << "the picture's own columns show";
    EXPECT_EQ(jobs.started(), 2u);
}

TEST(CanvasOverlayPictures, PicturesComingInAreHeldToTheRoomByTheReaderAndAgainAsTheyComeIn) {
    ScriptedCanvas s(placePicture(200, 100), 1);
    HeldJobs jobs(s.c);
    picture_file::Room room;  // no bound
    int asked = 0;
    std::vector<Error> refused;
    s.c.pictureRoom = [&] {
        ++asked;
        return room;
    };
    s.c.noRoom = [&](const Error& why) { refused.push_back(why); };
    QImage blue(300, 200, QImage::Format_RGB32);
    blue.fill(kRight);
    QMimeData pasted;
    pasted.setData(QString::fromLatin1(clipboard::kPngType), png(blue));

    // Nothing is sized on the GUI thread: the paste only starts the read,
    // and the picture counts once it is the mark's.
    s.c.pasteFromPasteboard(&pasted);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(jobs.waiting(), 1u);
    EXPECT_EQ(s.c.pictureBytesOfMarks(), 0);
    jobs.finishOne();
    ASSERT_EQ(s.c.annotations().size(), 1u);
    EXPECT_EQ(s.c.pictureBytesOfMarks(), 300 * 200 * 4);
    // A copy of the mark holds the same picture: counted once.
    s.c.previewSetSelected(s.c.annotations()[0].id);
    s.c.duplicateSelected();
    ASSERT_EQ(s.c.annotations().size(), 2u);
    EXPECT_EQ(s.c.pictureBytesOfMarks(), 300 * 200 * 4);

    // Dropped, the same.
    s.c.performDrop(&pasted, s.v(50, 50));
    jobs.finishOne();
    EXPECT_EQ(s.c.pictureBytesOfMarks(), 2 * 300 * 200 * 4);

    // Past the room: the reader refuses it from its header, nothing
    // changes, and the refusal names the picture and the room.
    room.left = 300 * 200 * 4 - 1;
    room.bound = qint64(64) << 20;
    const std::vector<Annotation> marks = s.c.annotations();
    s.c.pasteFromPasteboard(&pasted);
    jobs.finishOne();
    EXPECT_EQ(s.c.annotations(), marks);
    EXPECT_EQ(s.c.pictureBytesOfMarks(), 2 * 300 * 200 * 4);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_TRUE(refused[0].is(Error::Code::noSpace));
    EXPECT_EQ(refused[0].text, QStringLiteral("The picture on the clipboard needs 0 MB and the open editors have 0 MB "
                                              "left of their 64 MB."));

    // The room filled while it was read: held to the room as it comes in.
    room = picture_file::Room{};
    s.c.pasteFromPasteboard(&pasted);
    room.left = 300 * 200 * 4 - 1;
    room.bound = qint64(64) << 20;
    jobs.finishOne();
    EXPECT_EQ(s.c.annotations(), marks);
    ASSERT_EQ(refused.size(), 2u);
    EXPECT_TRUE(refused[1].is(Error::Code::noSpace));
    refused.pop_back();

    // A file is opened only on the reader's thread, and held to the room there.
    const QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("blue.png"));
    ASSERT_TRUE(blue.save(file));
    picture_file::Offer chosen;
    chosen.file = file;
    EXPECT_TRUE(s.c.addPicture(chosen, std::nullopt, QString()));
    EXPECT_EQ(refused.size(), 1u);
    ASSERT_EQ(jobs.waiting(), 1u);
    jobs.finishOne();
    EXPECT_EQ(s.c.annotations(), marks);
    ASSERT_EQ(refused.size(), 2u);
    EXPECT_TRUE(refused[1].text.startsWith(QStringLiteral("blue.png needs "))) << refused[1].text.toStdString();

    // Undone, the marks' pictures no longer count.
    s.c.performUndo();
    s.c.performUndo();
    s.c.performUndo();
    EXPECT_TRUE(s.c.annotations().empty());
    EXPECT_EQ(s.c.pictureBytesOfMarks(), 0);
}

// An image ground's picture is read off the draw, held to the editors'
// room, and a refusal is said in the window once for each picture chosen.
TEST(CanvasGround, AGroundPictureIsReadOffTheDrawAndARefusalIsSaid) {
    ScriptedCanvas s(placePicture(200, 100), 1);
    std::vector<QString> flashes;
    s.c.onFlash = [&](const QString& text) { flashes.push_back(text); };
    const QTemporaryDir dir;
    const QString note = dir.filePath(QStringLiteral("note.png"));
    {
        QFile f(note);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("a note, not a picture\n");
    }
    Backdrop b;
    b.enabled = true;
    b.style = BackdropStyle::image;
    b.imagePath = note;
    s.c.setBackdrop(b);
    ASSERT_TRUE(waitFor([&] { return !flashes.empty(); }, 10000));
    EXPECT_EQ(flashes, std::vector<QString>{QStringLiteral("note.png is not a picture.")});
    // A slider moved over the same ground does not say it again.
    b.groundBlur = 3;
    s.c.setBackdrop(b);
    spin(100);
    EXPECT_EQ(flashes.size(), 1u);

    // One past the room the editors have left.
    QImage green(400, 300, QImage::Format_RGB32);
    green.fill(Qt::green);
    const QString big = dir.filePath(QStringLiteral("big.png"));
    ASSERT_TRUE(green.save(big));
    picture_file::Room room;
    room.left = 1024;
    room.bound = qint64(64) << 20;
    s.c.pictureRoom = [&] { return room; };
    b.imagePath = big;
    s.c.setBackdrop(b);
    ASSERT_TRUE(waitFor([&] { return flashes.size() == 2; }, 10000));
    EXPECT_TRUE(flashes[1].startsWith(QStringLiteral("big.png needs "))) << flashes[1].toStdString();
}

} // namespace
} // namespace tw::test
