// The files the editor hands out: the drag-out PNG (written whole, in a
// folder of the user's alone, replaced by a later drag of the same name;
// a short press clicks instead) and the before/after GIF read back with
// ffprobe and giflib (two frames on one white canvas, their delays, the
// loop for ever; a frame that cannot be written fails the GIF).
#include "window_fixtures.h"

#include "editor/canvas/canvas_controller.h"
#include "editor/window/before_after_gif.h"
#include "editor/window/drag_out_button.h"
#include "editor/window/editor_registry.h"
#include "system/defaults.h"

#include <QApplication>
#include <QFileDialog>
#include <QMouseEvent>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

namespace tw::test {
namespace {

QString scratch(const QString& name) { return testFile(QStringLiteral("editor-output-files"), name); }

void press(QWidget* w, QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
    QMouseEvent e(type, at, w->mapTo(w->window(), at.toPoint()), w->mapToGlobal(at), Qt::LeftButton, buttons,
                  Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

struct DragRun {
    QString path;
    QImage image;
    QPoint hotSpot;
};

TEST(DragOut, AShortPressClicksAndALongerOneDragsOnce) {
    QWidget host;
    auto* b = new EditorDragOutButton(&host);
    b->move(10, 10);
    int clicks = 0;
    QObject::connect(b, &QAbstractButton::clicked, [&] { ++clicks; });
    std::vector<DragRun> drags;
    b->runDrag = [&](const QString& p, const QImage& i, const QPoint& h) { drags.push_back({p, i, h}); };
    QImage picture = desk(1000, 500);
    // Made at once here; the editor makes it on a pool (its own test).
    b->maker = [&](std::function<void(std::optional<EditorDragOutButton::DragFile>)> made) {
        made(EditorDragOutButton::makeDragFile(picture, b->devicePixelRatioF()));
    };

    // 3 points: a click.
    press(b, QEvent::MouseButtonPress, QPointF(5, 5), Qt::LeftButton);
    EXPECT_TRUE(b->pressPending());
    press(b, QEvent::MouseMove, QPointF(8, 5), Qt::LeftButton);
    press(b, QEvent::MouseButtonRelease, QPointF(8, 5), Qt::NoButton);
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(drags.empty());
    // 4 points: one drag, however far it goes on; the release does not click.
    press(b, QEvent::MouseButtonPress, QPointF(5, 5), Qt::LeftButton);
    press(b, QEvent::MouseMove, QPointF(9, 5), Qt::LeftButton);
    press(b, QEvent::MouseMove, QPointF(30, 5), Qt::LeftButton);
    press(b, QEvent::MouseButtonRelease, QPointF(30, 5), Qt::NoButton);
    EXPECT_EQ(clicks, 1);
    ASSERT_EQ(drags.size(), 1u);
    EXPECT_EQ(drags[0].image.size() / drags[0].image.devicePixelRatio(), QSize(120, 60));
    // The file holds the picture, whole, in a folder nobody else may enter.
    QImage back;
    ASSERT_TRUE(back.load(drags[0].path, "PNG"));
    EXPECT_EQ(back.size(), picture.size());
    const Difference d =
        compare(back.convertToFormat(QImage::Format_ARGB32), picture.convertToFormat(QImage::Format_ARGB32), 0);
    EXPECT_TRUE(d.sameSize);
    EXPECT_EQ(d.largest, 0);
    EXPECT_TRUE(drags[0].path.endsWith(QStringLiteral(".png")));
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(QFileInfo(drags[0].path).path()).constData(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::lstat(QFile::encodeName(drags[0].path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0077, 0u) << "the picture is the user's alone";

    // No picture: no drag, and no click either.
    picture = QImage();
    press(b, QEvent::MouseButtonPress, QPointF(5, 5), Qt::LeftButton);
    press(b, QEvent::MouseMove, QPointF(20, 5), Qt::LeftButton);
    press(b, QEvent::MouseButtonRelease, QPointF(20, 5), Qt::NoButton);
    EXPECT_EQ(drags.size(), 1u);
    EXPECT_EQ(clicks, 1);
}

TEST(DragOut, TheSameNameIsReplacedAndALinkIsNotFollowed) {
    Defaults::standard().set(QStringLiteral("fileNamePattern"), PlistValue(QStringLiteral("fixed name")));
    const auto first = EditorDragOutButton::writeDragFile(QByteArray("one"));
    ASSERT_TRUE(first) << first.error().describe().toStdString();
    EXPECT_TRUE(first->endsWith(QStringLiteral("/fixed name.png")));
    // A link planted under the name is replaced, its target left alone.
    const QString victim = scratch(QStringLiteral("victim.txt"));
    writeAll(victim, "keep");
    QFile::remove(*first);
    ASSERT_TRUE(QFile::link(victim, *first));
    const auto second = EditorDragOutButton::writeDragFile(QByteArray("two"));
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, *first);
    EXPECT_EQ(readAll(*second), QByteArray("two"));
    EXPECT_FALSE(QFileInfo(*second).isSymLink());
    EXPECT_EQ(readAll(victim), QByteArray("keep"));
    Defaults::standard().remove(QStringLiteral("fileNamePattern"));

    EXPECT_EQ(EditorDragOutButton::dragImageSize(QSize(1000, 500)), QSizeF(120, 60));
    EXPECT_EQ(EditorDragOutButton::dragImageSize(QSize(0, 50)), QSizeF(120, 6000));
}

TEST(DragOut, TheWindowsButtonDragsTheFinishedPicture) {
    EditorWindowController e(desk(300, 200), std::nullopt, std::nullopt, true, 1, Rect(0, 0, 1920, 1080));
    EditorDragOutButton* b = e.dragOutButton();
    ASSERT_TRUE(b);
    EXPECT_EQ(b->objectName(), QStringLiteral("dragOut"));
    EXPECT_EQ(b->toolTip(), QStringLiteral("Drag Out as a File"));
    EXPECT_EQ(b->symbolName(), QStringLiteral("square.and.arrow.up.on.square"));
    e.canvas()->setAnnotations({arrowOf(1)});
    const QImage flat = e.flatten();
    std::optional<std::optional<EditorDragOutButton::DragFile>> made;
    b->maker([&](std::optional<EditorDragOutButton::DragFile> file) { made = file; });
    ASSERT_TRUE(waitFor([&] { return made.has_value(); }, 10000));
    ASSERT_TRUE(*made);
    const QImage back((*made)->path);
    EXPECT_EQ(back.size(), flat.size());
    EXPECT_EQ(compare(back.convertToFormat(QImage::Format_ARGB32), flat.convertToFormat(QImage::Format_ARGB32), 0).largest,
              0);
}

// --- The GIF ---

QByteArray ffprobe(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral("ffprobe"), QStringList{QStringLiteral("-v"), QStringLiteral("error")} + args);
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished();
        return {};
    }
    return p.readAllStandardOutput();
}

TEST(BeforeAfterGif, TwoFramesOnOneWhiteCanvasLoopingForEver) {
    const QString path = scratch(QStringLiteral("before-after.gif"));
    QFile::remove(path);
    const QImage before = flat(800, 600, QColor(200, 30, 30));
    const QImage after = flat(700, 650, QColor(30, 30, 200));
    const auto written = BeforeAfterGIF::write(before, after, path, 1.2);
    ASSERT_TRUE(written) << written.error().describe().toStdString();

    const QString frames = QString::fromLatin1(
        ffprobe({QStringLiteral("-count_frames"), QStringLiteral("-show_entries"),
                 QStringLiteral("stream=width,height,nb_read_frames:frame=pkt_duration_time"), QStringLiteral("-of"),
                 QStringLiteral("compact"), path}));
    EXPECT_TRUE(frames.contains(QStringLiteral("width=800|height=650"))) << frames.toStdString();
    EXPECT_TRUE(frames.contains(QStringLiteral("nb_read_frames=2"))) << frames.toStdString();
    EXPECT_EQ(frames.count(QStringLiteral("pkt_duration_time=1.200000")), 2) << frames.toStdString();

    // giflib reads the loop extension and the frames' pixels.
    int err = 0;
    GifFileType* gif = DGifOpenFileName(QFile::encodeName(path).constData(), &err);
    ASSERT_TRUE(gif);
    ASSERT_EQ(DGifSlurp(gif), GIF_OK);
    ASSERT_EQ(gif->ImageCount, 2);
    bool loops = false;
    for (int i = 0; i + 1 < gif->SavedImages[0].ExtensionBlockCount; ++i) {
        const ExtensionBlock& app = gif->SavedImages[0].ExtensionBlocks[i];
        const ExtensionBlock& data = gif->SavedImages[0].ExtensionBlocks[i + 1];
        if (app.Function == APPLICATION_EXT_FUNC_CODE && app.ByteCount == 11 &&
            memcmp(app.Bytes, "NETSCAPE2.0", 11) == 0 && data.ByteCount == 3 && data.Bytes[0] == 1)
            loops = data.Bytes[1] == 0 && data.Bytes[2] == 0;
    }
    EXPECT_TRUE(loops) << "loop count 0: for ever";
    auto colour = [&](int frame, int x, int y) {
        const SavedImage& im = gif->SavedImages[frame];
        const ColorMapObject* map = im.ImageDesc.ColorMap ? im.ImageDesc.ColorMap : gif->SColorMap;
        const GifColorType c = map->Colors[im.RasterBits[size_t(y) * size_t(im.ImageDesc.Width) + size_t(x)]];
        return QColor(c.Red, c.Green, c.Blue);
    };
    auto near = [](QColor a, QColor b) {
        return std::abs(a.red() - b.red()) < 12 && std::abs(a.green() - b.green()) < 12 &&
               std::abs(a.blue() - b.blue()) < 12;
    };
    // The first frame sits 25 pixels down: white above it, red from row 25.
    EXPECT_TRUE(near(colour(0, 400, 24), Qt::white));
    EXPECT_TRUE(near(colour(0, 400, 25), QColor(200, 30, 30)));
    EXPECT_TRUE(near(colour(0, 400, 624), QColor(200, 30, 30)));
    EXPECT_TRUE(near(colour(0, 400, 625), Qt::white));
    // The second 50 pixels in: white left of it, blue from column 50.
    EXPECT_TRUE(near(colour(1, 49, 300), Qt::white));
    EXPECT_TRUE(near(colour(1, 50, 300), QColor(30, 30, 200)));
    EXPECT_TRUE(near(colour(1, 749, 300), QColor(30, 30, 200)));
    EXPECT_TRUE(near(colour(1, 750, 300), Qt::white));
    DGifCloseFile(gif, &err);

    // Written again over itself: replaced whole, nothing left beside it.
    ASSERT_TRUE(BeforeAfterGIF::write(after, before, path, 0.5));
    const QStringList beside = QDir(QFileInfo(path).path()).entryList(QDir::Files | QDir::Hidden);
    for (const QString& name : beside) EXPECT_FALSE(name.startsWith(QLatin1Char('.'))) << name.toStdString();
}

TEST(BeforeAfterGif, FailuresSayWhatTheUserReads) {
    const auto missing =
        BeforeAfterGIF::write(desk(40, 30), desk(40, 30), scratch(QStringLiteral("no/such/folder/x.gif")), 1.2);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text, QStringLiteral("The GIF could not be created."));
    EXPECT_EQ(missing.error().native, BeforeAfterGIF::kCannotCreate);
    const auto empty = BeforeAfterGIF::write(QImage(), QImage(), scratch(QStringLiteral("empty.gif")), 1.2);
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().native, BeforeAfterGIF::kCannotCreate);

    // A frame that cannot be written whole (the file size limit stands in
    // for a full disk): the GIF fails and nothing is left under its name.
    QImage noise(600, 600, QImage::Format_RGB32);
    auto* rng = QRandomGenerator::global();
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width(); ++x) noise.setPixel(x, y, rng->generate() | 0xff000000u);
    const QString path = scratch(QStringLiteral("too-large.gif"));
    QFile::remove(path);
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const auto full = BeforeAfterGIF::write(noise, noise, path, 1.2);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldSignal);
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().text, QStringLiteral("The GIF could not be written."));
    EXPECT_EQ(full.error().native, BeforeAfterGIF::kCannotWrite);
    EXPECT_FALSE(QFileInfo::exists(path));
    for (const QString& name : QDir(QFileInfo(path).path()).entryList(QDir::Files | QDir::Hidden))
        EXPECT_FALSE(name.startsWith(QStringLiteral(".too-large"))) << name.toStdString();
}

// With the output scaled (and a frame round the result), the picture in
// the "before" frame is scaled as the result is: both frames fit the
// output's size, the "before" centred on white.
TEST(BeforeAfterGif, BothFramesAreAtTheOutputSize) {
    QImage picture(1000, 700, QImage::Format_ARGB32_Premultiplied);
    picture.fill(QColor(200, 30, 30));
    QPainter(&picture).fillRect(QRect(500, 0, 500, 700), QColor(30, 30, 200));
    EditorWindowController e(picture, std::nullopt, std::nullopt, true, 1, Rect(0, 0, 1920, 1080));
    Backdrop framed = e.backdrop();
    framed.enabled = true;
    e.backdropEdited(framed);
    e.setOutputScale(0.5);
    const QImage after = e.flatten();
    ASSERT_LT(after.width(), 1000);
    ASSERT_GT(after.width(), 500);
    const QString path = scratch(QStringLiteral("scaled.gif"));
    QFile::remove(path);
    e.finishBeforeAfterGIF(path);
    // Written on a pool, whole under its name (renamed into place).
    ASSERT_TRUE(waitFor([&] { return QFile::exists(path); }, 20000));

    int err = 0;
    GifFileType* gif = DGifOpenFileName(QFile::encodeName(path).constData(), &err);
    ASSERT_TRUE(gif);
    ASSERT_EQ(DGifSlurp(gif), GIF_OK);
    ASSERT_EQ(gif->ImageCount, 2);
    EXPECT_EQ(gif->SWidth, after.width());
    EXPECT_EQ(gif->SHeight, after.height());
    // The "before" frame read back: the picture at half size (500 x 350),
    // centred, white round it.
    const SavedImage& im = gif->SavedImages[0];
    ASSERT_EQ(im.ImageDesc.Width, after.width());
    const ColorMapObject* map = im.ImageDesc.ColorMap ? im.ImageDesc.ColorMap : gif->SColorMap;
    auto colour = [&](int x, int y) {
        const GifColorType c = map->Colors[im.RasterBits[size_t(y) * size_t(im.ImageDesc.Width) + size_t(x)]];
        return QColor(c.Red, c.Green, c.Blue);
    };
    auto near = [](QColor a, QColor b) {
        return std::abs(a.red() - b.red()) < 12 && std::abs(a.green() - b.green()) < 12 &&
               std::abs(a.blue() - b.blue()) < 12;
    };
    const int x0 = (after.width() - 500) / 2, y0 = (after.height() - 350) / 2, mid = y0 + 175;
    EXPECT_TRUE(near(colour(x0 - 1, mid), Qt::white));
    EXPECT_TRUE(near(colour(x0 + 1, mid), QColor(200, 30, 30)));
    EXPECT_TRUE(near(colour(x0 + 248, mid), QColor(200, 30, 30)));
    EXPECT_TRUE(near(colour(x0 + 252, mid), QColor(30, 30, 200)));
    EXPECT_TRUE(near(colour(x0 + 498, mid), QColor(30, 30, 200)));
    EXPECT_TRUE(near(colour(x0 + 501, mid), Qt::white));
    EXPECT_TRUE(near(colour(x0 + 250, y0 - 1), Qt::white));
    EXPECT_TRUE(near(colour(x0 + 100, y0 + 1), QColor(200, 30, 30)));
    EXPECT_TRUE(near(colour(x0 + 100, y0 + 348), QColor(200, 30, 30)));
    EXPECT_TRUE(near(colour(x0 + 100, y0 + 351), Qt::white));
    DGifCloseFile(gif, &err);
}

TEST(BeforeAfterGif, TheWindowWritesTheCroppedPictureAndItsResult) {
    EditorWindowController e(flat(400, 300, QColor(240, 240, 240)), std::nullopt, std::nullopt, true, 1,
                             Rect(0, 0, 1920, 1080));
    Annotation crop = markOf(AnnotationTool::crop, 0, 7);
    crop.rect = Rect(100, 100, 200, 100);
    e.canvas()->setAnnotations({crop, rectMark(AnnotationTool::rect, Rect(120, 120, 60, 40), 8, 8)});
    // Asked from the More menu: a dialog hanging from the window proposes a .gif.
    e.window()->show();
    e.doBeforeAfterGIF();
    auto* dialog = e.window()->findChild<QFileDialog*>(QStringLiteral("gifDialog"));
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->selectedFiles().value(0).endsWith(QStringLiteral(".gif")));
    dialog->reject();
    const QString path = scratch(QStringLiteral("window.gif"));
    QFile::remove(path);
    e.finishBeforeAfterGIF(path);
    ASSERT_TRUE(waitFor([&] { return QFile::exists(path); }, 20000));
    int err = 0;
    GifFileType* gif = DGifOpenFileName(QFile::encodeName(path).constData(), &err);
    ASSERT_TRUE(gif);
    ASSERT_EQ(DGifSlurp(gif), GIF_OK);
    ASSERT_EQ(gif->ImageCount, 2);
    // Both frames show the crop: 200 x 100.
    EXPECT_EQ(gif->SWidth, 200);
    EXPECT_EQ(gif->SHeight, 100);
    DGifCloseFile(gif, &err);

    // A failure is told in an alert titled "GIF failed".
    QStringList alerts;
    EditorRegistry::shared().hooks().alert = [&](const QString& title, const QString& text) {
        alerts << title + QStringLiteral(": ") + text;
    };
    e.finishBeforeAfterGIF(scratch(QStringLiteral("missing/folder/x.gif")));
    EXPECT_TRUE(waitFor([&] { return !alerts.isEmpty(); }, 20000));
    EditorRegistry::shared().hooks().alert = nullptr;
    EXPECT_EQ(alerts, QStringList{QStringLiteral("GIF failed: The GIF could not be created.")});
    e.window()->close();
}

} // namespace
} // namespace tw::test
