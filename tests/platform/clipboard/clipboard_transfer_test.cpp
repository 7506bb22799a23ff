// Large and slow clipboard transfers in a private X session, in both
// directions, never on the GUI thread: another program's picture is read
// on a connection of its own (a slow owner holds no one up; a hundred
// megabytes come whole, in pieces), and a program asking for our picture in
// another type has it made on a worker and sent in pieces as it takes them.
#include "platform/clipboard.h"
#include "platform/clipboard_conversions.h"
#include "support/held_clipboard.h"
#include "support/test_env.h"

#include <QBuffer>
#include <QClipboard>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QProcess>
#include <QRandomGenerator>
#include <QTimer>
#include <deque>
#include <gtest/gtest.h>
#include <thread>

namespace tw::test {
namespace {

QByteArray pngOf(const QImage& image) {
    QByteArray out;
    QBuffer b(&out);
    b.open(QIODevice::WriteOnly);
    image.save(&b, "PNG");
    return out;
}

QImage tiles(int w, int h) {
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img.setPixel(x, y, qRgb((x / 16 * 37) % 256, (y / 16 * 53) % 256, 90));
    return img;
}

// What readInBackground hands over, and whether it has yet.
struct Read {
    bool done = false;
    std::shared_ptr<const QMimeData> data;
    void start(bool textToo = false) {
        clipboard::readInBackground(
            [textToo](const QStringList& offered) { return clipboard::pickPicture(offered, textToo); }, &context,
            [this](std::shared_ptr<const QMimeData> d) {
                data = std::move(d);
                done = true;
            });
    }
    QObject context;
};

// xclip run while our event loop keeps turning (we may be the owner it asks).
QByteArray xclipOut(const QString& type) {
    QProcess p;
    p.start(QStringLiteral("xclip"),
            {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-t"), type, QStringLiteral("-o")});
    const QDeadlineTimer guard(60000);
    while (p.state() != QProcess::NotRunning && !guard.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        p.waitForFinished(5);
    }
    return p.readAllStandardOutput();
}

TEST(ClipboardTransfer, ASlowOwnersPictureIsAwaitedWhileTheGuiThreadGoesOn) {
    const QByteArray png = pngOf(tiles(300, 200));
    HeldClipboard owner("image/png", png);
    Read read;
    read.start();
    // The owner has been asked and answers nothing yet; the GUI thread turns.
    ASSERT_TRUE(waitFor([&] { return owner.asked() == 1; }, 10000));
    bool turned = false;
    QTimer::singleShot(0, [&] { turned = true; });
    spin(300);
    EXPECT_TRUE(turned);
    EXPECT_FALSE(read.done);
    owner.release();
    ASSERT_TRUE(waitFor([&] { return read.done; }, 10000));
    ASSERT_TRUE(read.data);
    EXPECT_EQ(read.data->data(QStringLiteral("image/png")), png);
}

TEST(ClipboardTransfer, AHundredMegabytePictureComesWholeInPieces) {
    // Bytes that do not compress, offered as a PNG: the reader takes them
    // as they are (the decoder judges them later).
    QByteArray bytes(100 * 1024 * 1024, Qt::Uninitialized);
    QRandomGenerator rng(7);
    rng.fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
    const QString path = freshDir(QStringLiteral("big")) + QStringLiteral("/big.png");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QProcess::execute(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                                QStringLiteral("-t"), QStringLiteral("image/png"), QStringLiteral("-i"),
                                                path});
    // xclip's own child takes the clipboard after it returns.
    ASSERT_TRUE(waitFor([] { return xclipOut(QStringLiteral("TARGETS")).contains("image/png"); }));
    Read read;
    read.start();
    EXPECT_FALSE(read.done) << "read on the GUI thread";
    ASSERT_TRUE(waitFor([&] { return read.done; }, 60000));
    ASSERT_TRUE(read.data);
    EXPECT_TRUE(read.data->data(QStringLiteral("image/png")) == bytes);

    // Text alone is read when asked for, and the picture's pick takes none.
    QProcess::execute(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("printf 'ünïcode words' | xclip -selection clipboard")});
    ASSERT_TRUE(waitFor([] { return !xclipOut(QStringLiteral("TARGETS")).contains("image/png"); }));
    Read text;
    text.start(true);
    ASSERT_TRUE(waitFor([&] { return text.done; }, 10000));
    ASSERT_TRUE(text.data);
    EXPECT_EQ(text.data->text(), QStringLiteral("ünïcode words"));
    Read none;
    none.start(false);
    ASSERT_TRUE(waitFor([&] { return none.done; }, 10000));
    ASSERT_TRUE(none.data);
    EXPECT_TRUE(none.data->formats().isEmpty());
}

TEST(ClipboardTransfer, OurOwnClipboardIsReadAtOnce) {
    const QByteArray png = pngOf(tiles(64, 48));
    clipboard::setPng(png);
    Read read;
    read.start();
    ASSERT_TRUE(read.done) << "our own bytes need no waiting";
    EXPECT_EQ(read.data->data(QStringLiteral("image/png")), png);
}

TEST(ClipboardTransfer, OurPictureInAnotherTypeIsMadeOffTheGuiThreadAndSentInPieces) {
    const QImage picture = tiles(1920, 1080);
    const QByteArray png = pngOf(picture);
    clipboard::setPng(png);
    // The conversion waits in a queue of the test's: the request stays
    // unanswered while the GUI thread goes on.
    std::deque<std::function<void()>> held;
    clipboard::setConversionRunner([&held](std::function<void()> job) { held.push_back(std::move(job)); });
    QProcess asker;
    asker.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-t"),
                                          QStringLiteral("image/bmp"), QStringLiteral("-o")});
    ASSERT_TRUE(waitFor([&] { return held.size() == 1u; }, 10000)) << "the conversion was made on the GUI thread";
    spin(200);
    EXPECT_EQ(asker.state(), QProcess::Running);
    std::thread worker(std::move(held.front()));
    worker.join();
    held.pop_front();
    // 8 MB of BMP: sent in pieces as xclip takes them.
    ASSERT_TRUE(waitFor([&] { return asker.state() == QProcess::NotRunning; }, 30000));
    const QImage bmp = QImage::fromData(asker.readAllStandardOutput(), "BMP");
    EXPECT_EQ(bmp.convertToFormat(QImage::Format_RGB32), picture);
    clipboard::setConversionRunner(nullptr);

    // Every picture type offered comes as that picture.
    const QStringList offered = QString::fromUtf8(xclipOut(QStringLiteral("TARGETS"))).split(QLatin1Char('\n'));
    ASSERT_TRUE(offered.contains(QStringLiteral("image/jpeg")));
    for (const QString& type : offered) {
        if (!type.startsWith(QLatin1String("image/")) || type == QLatin1String("image/png")) continue;
        SCOPED_TRACE(type.toStdString());
        const QByteArray bytes = xclipOut(type);
        const QImage back = QImage::fromData(bytes, type.mid(6).toUpper().toLatin1().constData());
        if (type == QLatin1String("image/ico") || type == QLatin1String("image/cur")) {
            EXPECT_FALSE(bytes.isEmpty());  // an icon of the picture, at the size icons hold
            continue;
        }
        EXPECT_EQ(back.size(), picture.size());
    }
    // Qt's own picture type travels as our PNG.
    EXPECT_EQ(xclipOut(QStringLiteral("application/x-qt-image")), png);
}

} // namespace
} // namespace tw::test
