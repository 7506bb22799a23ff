// Large and slow clipboard transfers in a private X session, in both
// directions, never on the GUI thread: another program's picture is read
// on a connection of its own (a slow owner holds no one up; one that drips
// its picture is given up when the whole read runs out; a hundred
// megabytes come whole, in pieces), and a program asking for our picture in
// another type has it made on a worker and sent in pieces as it takes them.
#include "platform/clipboard.h"
#include "platform/clipboard_conversions.h"
#include "platform/selection_reader.h"
#include "support/held_clipboard.h"
#include "support/test_env.h"

#include <QBuffer>
#include <QClipboard>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QProcess>
#include <QRandomGenerator>
#include <QTimer>
#include <atomic>
#include <deque>
#include <mutex>
#include <gtest/gtest.h>
#include <thread>
#include <xcb/xcb.h>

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
            [this](const Result<clipboard::Contents>& read) {
                if (read) data = read->data;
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

// Another program's clipboard that hands its picture over a byte at a time,
// one a second, in an incremental transfer: each piece comes before the
// reader's idle clock runs out, so only a bound on the whole read ends it.
TEST(ClipboardTransfer, AnOwnerThatDripsItsPictureIsGivenUpWhenTheWholeReadRunsOut) {
    // The clipboard taken by our own owner first (it lists MULTIPLE), so
    // the trickling one takes it after us.
    clipboard::setText(QStringLiteral("ours first"));
    ASSERT_TRUE(waitFor([] { return xclipOut(QStringLiteral("TARGETS")).contains("MULTIPLE"); }, 10000));
    TricklingOwner owner("CLIPBOARD", "image/png", QByteArray(1000, 'x'), 1, 1000);
    // Our owner hears that the clipboard is no longer ours before the next test takes it again.
    ASSERT_TRUE(waitFor([] { return clipboard::contents() == nullptr; }, 10000));
    QElapsedTimer clock;
    clock.start();
    const Result<x11::SelectionRead> got = x11::readClipboard(
        [](const QStringList&) { return QStringList{QStringLiteral("image/png")}; }, 5000, qint64(2) << 30, 3000);
    const qint64 ms = clock.elapsed();
    ASSERT_FALSE(got) << "read " << got->data.size() << " types";
    EXPECT_GE(owner.pieces(), 2) << "each piece came within the idle time";
    EXPECT_TRUE(got.error().is(Error::Code::timedOut));
    EXPECT_EQ(got.error().text.toStdString(),
              "The program that holds the clipboard did not hand it over within 3 seconds.");
    EXPECT_GE(ms, 2900);
    EXPECT_LT(ms, 4500);
}

// The most bytes one X request may carry on the program's connection.
qint64 mostInOneRequest() {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 && x11->connection() ? qint64(xcb_get_maximum_request_length(x11->connection())) * 4 : 0;
}

TEST(ClipboardTransfer, OurPictureInAnotherTypeIsMadeOffTheGuiThreadAndSentInPieces) {
    // A picture whose BMP is larger than one request can carry: it can only
    // go in pieces.
    const qint64 most = mostInOneRequest();
    ASSERT_GT(most, 0);
    const int rows = int(most / (1920 * 3)) + 200;  // BMP keeps 3 bytes a pixel
    const QImage picture = tiles(1920, rows);
    const QByteArray png = pngOf(picture);
    clipboard::setPng(png);
    // The conversion waits in a queue of the test's: the request stays
    // unanswered while the GUI thread goes on.
    std::mutex heldLock;
    std::deque<std::function<void()>> held;
    const auto heldCount = [&] {
        std::lock_guard<std::mutex> hold(heldLock);
        return held.size();
    };
    clipboard::setConversionRunner([&](std::function<void()> job) {
        std::lock_guard<std::mutex> hold(heldLock);
        held.push_back(std::move(job));
    });
    QProcess asker;
    asker.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-t"),
                                          QStringLiteral("image/bmp"), QStringLiteral("-o")});
    ASSERT_TRUE(waitFor([&] { return heldCount() == 1u; }, 10000)) << "the conversion was not asked for";
    // Other requests are answered meanwhile, the BMP's still waiting.
    EXPECT_TRUE(xclipOut(QStringLiteral("TARGETS")).contains("image/bmp"));
    EXPECT_EQ(asker.state(), QProcess::Running);
    std::function<void()> job;
    {
        std::lock_guard<std::mutex> hold(heldLock);
        job = std::move(held.front());
        held.pop_front();
    }
    std::thread worker(std::move(job));
    worker.join();
    // More BMP than one request holds: sent in pieces as xclip takes them.
    ASSERT_TRUE(waitFor([&] { return asker.state() == QProcess::NotRunning; }, 30000));
    const QByteArray sent = asker.readAllStandardOutput();
    EXPECT_GT(sent.size(), most);
    const QImage bmp = QImage::fromData(sent, "BMP");
    EXPECT_EQ(bmp.convertToFormat(QImage::Format_RGB32), picture);
    clipboard::setConversionRunner(nullptr);

    // A receiver of our own reads the pieces on its own connection, byte for byte.
    std::atomic<bool> read{false};
    Result<x11::SelectionRead> got = fail(Error(QStringLiteral("not read")));
    std::thread receiver([&] {
        got = x11::readClipboard([](const QStringList&) { return QStringList{QStringLiteral("image/bmp")}; }, 30000);
        read = true;
    });
    const bool ended = waitFor([&] { return read.load(); }, 60000);
    receiver.join();
    ASSERT_TRUE(ended);
    ASSERT_TRUE(got) << got.error().text.toStdString();
    ASSERT_EQ(got->data.size(), 1u);
    EXPECT_TRUE(got->data.front().second == sent) << "the pieces make the whole picture";

    // Every picture type offered comes as that picture.
    const QStringList offered = QString::fromUtf8(xclipOut(QStringLiteral("TARGETS"))).split(QLatin1Char('\n'));
    ASSERT_TRUE(offered.contains(QStringLiteral("image/jpeg")));
    for (const QString& type : offered) {
        if (!type.startsWith(QLatin1String("image/")) || type == QLatin1String("image/png")) continue;
        SCOPED_TRACE(type.toStdString());
        const QByteArray bytes = xclipOut(type);
        const QImage back = QImage::fromData(bytes, type.mid(6).toUpper().toLatin1().constData());
        if (type == QLatin1String("image/ico") || type == QLatin1String("image/cur") ||
            type == QLatin1String("image/icns")) {
            EXPECT_FALSE(bytes.isEmpty());  // an icon of the picture, at the size icons hold
            continue;
        }
        if (type == QLatin1String("image/wbmp")) {
            // Qt's WBMP writer drops a side's last byte when its low seven
            // bits are zero (1920 is one), and its reader then reads nothing:
            // the bytes come, one bit a pixel.
            EXPECT_GT(bytes.size(), 1920 / 8 * picture.height());
            continue;
        }
        EXPECT_EQ(back.size(), picture.size());
    }
    // Qt's own picture type travels as our PNG.
    EXPECT_EQ(xclipOut(QStringLiteral("application/x-qt-image")), png);
}

} // namespace
} // namespace tw::test
