// The clipboard as another program sees it: written through Clipboard,
// read back with xclip from the private X session.
#include "core/clipboard.h"
#include "core/image_writer.h"
#include "media/images.h"
#include "support/pool_hold.h"
#include "support/test_env.h"
#include "system/work_threads.h"
#include "system/log.h"

#include <QApplication>
#include <QClipboard>
#include <QDeadlineTimer>
#include <QMimeData>
#include <QProcess>
#include <QThread>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>

using namespace tw;

namespace {

// Runs xclip while our event loop keeps turning: we own the selection, and
// a reader waits on us to answer.
QByteArray xclip(const QStringList& args, bool* ok = nullptr) {
    QProcess p;
    p.start(QStringLiteral("xclip"), QStringList{QStringLiteral("-selection"), QStringLiteral("clipboard")} + args);
    const QDeadlineTimer guard(20000);
    while (p.state() != QProcess::NotRunning && !guard.hasExpired()) {
        // Handles the X server's requests for our selection. Waiting on the process alone would
        // leave xclip without an answer until the deadline.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        p.waitForFinished(5);
    }
    // A reader still running after 20 seconds is killed, which counts as a crash exit, so ok
    // becomes false.
    if (p.state() != QProcess::NotRunning) p.kill(), p.waitForFinished();
    if (ok) *ok = p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    return p.readAllStandardOutput();
}

// TARGETS is the X selection's list of the formats on offer; xclip prints one per line.
QStringList targets() {
    return QString::fromUtf8(xclip({QStringLiteral("-t"), QStringLiteral("TARGETS"), QStringLiteral("-o")}))
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QImage sample() {
    QImage img(120, 80, QImage::Format_ARGB32);
    // Red reaches 238 and green 237, so nothing overflows a byte and no two pixels are alike. Full
    // opacity lets the picture survive formats without alpha unchanged.
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) img.setPixel(x, y, qRgba(x * 2, y * 3, 90, 255));
    return img;
}

// Records what the clipboard reports and logs. Both callbacks capture the fixture, so TearDown has
// to detach them before it is destroyed.
class ClipboardTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(qEnvironmentVariable("DISPLAY").isEmpty());
        Clipboard::setReporter({[this] { ++notes; },
                                [this](const QString& title, const QString& text) { failures << title + '|' + text; }});
        Log::setSink([this](LogLevel, const QString& line) { lines << line; });
    }
    void TearDown() override {
        Clipboard::setReporter({});
        Log::setSink(nullptr);
    }
    // Atomic, so a note reported from another thread would still be counted without a race.
    std::atomic<int> notes{0};
    QStringList failures;
    QStringList lines;
};

} // namespace

TEST_F(ClipboardTest, PngIsReadBackByteForByte) {
    // Encoded once here, so the comparison below is with the very bytes handed over, not with a
    // second encoding.
    const QByteArray png = *ImageWriter::pngData(sample());
    Clipboard::writePNG(png);
    bool ok = false;
    const QByteArray back = xclip({QStringLiteral("-t"), QStringLiteral("image/png"), QStringLiteral("-o")}, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(back, png);
    const QStringList t = targets();
    EXPECT_TRUE(t.contains(QStringLiteral("image/png"))) << t.join(' ').toStdString();
    EXPECT_FALSE(t.contains(QStringLiteral("UTF8_STRING")));
    EXPECT_FALSE(t.contains(QStringLiteral("text/plain")));
    // Other picture types are decoded from the PNG when asked for.
    ASSERT_TRUE(t.contains(QStringLiteral("image/bmp")));
    const auto bmp = images::decode(xclip({QStringLiteral("-t"), QStringLiteral("image/bmp"), QStringLiteral("-o")}));
    ASSERT_TRUE(bmp);
    // Both sides are brought to the same pixel format, since QImage comparison should turn on the
    // picture and not on how the decoder stored it.
    EXPECT_EQ(bmp->convertToFormat(QImage::Format_ARGB32), sample());
    // And inside the process the clipboard holds the picture.
    EXPECT_EQ(QApplication::clipboard()->image().convertToFormat(QImage::Format_ARGB32), sample());
    EXPECT_EQ(notes, 1);
    EXPECT_TRUE(lines.contains(QStringLiteral("clipboard: wrote png %1 bytes").arg(png.size())));
}

// A picture copied on the GUI thread is offered at once and made on the
// encodes' pool: with every encoding thread held, the copy returns, another
// program is told the types, and the bytes come once the encodings go on.
TEST_F(ClipboardTest, APictureIsOfferedAtOnceAndEncodedOffTheGuiThread) {
    // The 90 seconds are well beyond xclip's 20-second guard, so the pool stays blocked while the
    // types are read; timedOut() at the end confirms that open() released it.
    auto hold = std::make_unique<test::PoolHold>(work::pool(work::Pool::encodes), std::chrono::seconds(90));
    Clipboard::writePNG(sample());
    EXPECT_EQ(notes, 0) << "encoded on the GUI thread";
    const QStringList t = targets();
    EXPECT_TRUE(t.contains(QStringLiteral("image/png"))) << t.join(' ').toStdString();
    EXPECT_EQ(notes, 0);
    hold->open();
    bool ok = false;
    const auto back = images::decode(xclip({QStringLiteral("-t"), QStringLiteral("image/png"), QStringLiteral("-o")}, &ok));
    ASSERT_TRUE(ok);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->convertToFormat(QImage::Format_ARGB32), sample());
    // The note may come after xclip has its bytes, so it is waited for rather than read at once.
    ASSERT_TRUE(tw::test::waitFor([&] { return notes == 1; }, 10000));
    EXPECT_FALSE(hold->timedOut());
    EXPECT_TRUE(failures.isEmpty());
}

TEST_F(ClipboardTest, TextReplacesThePicture) {
    Clipboard::writePNG(*ImageWriter::pngData(sample()));
    // Hangul, a check mark and a line break show that the text survives UTF-8. The logged count is
    // QString's size in UTF-16 units, not encoded bytes.
    const QString text = QStringLiteral("Tarnwick 스크린샷 ✓\nline two");
    Clipboard::write(text);
    EXPECT_EQ(QString::fromUtf8(xclip({QStringLiteral("-o")})), text);
    const QStringList t = targets();
    EXPECT_FALSE(t.contains(QStringLiteral("image/png"))) << t.join(' ').toStdString();
    // One note for the picture and one for the text; reading back adds none.
    EXPECT_EQ(notes, 2);
    EXPECT_TRUE(lines.contains(QStringLiteral("clipboard: wrote %1 chars").arg(text.size())));
}

TEST_F(ClipboardTest, WriteFromAWorkerThreadLandsOnTheGuiThread) {
    QThread* worker = QThread::create([] { Clipboard::write(QStringLiteral("from a worker")); });
    worker->start();
    // A QThread must not be deleted while it still runs, so the end is awaited first.
    ASSERT_TRUE(tw::test::waitFor([&] { return worker->isFinished(); }));
    delete worker;
    tw::test::drainPostedEvents();  // the write it handed over
    EXPECT_EQ(QString::fromUtf8(xclip({QStringLiteral("-o")})), QStringLiteral("from a worker"));
}

TEST_F(ClipboardTest, AnImageThatCannotBeEncodedReportsCopyFailed) {
    Clipboard::write(QStringLiteral("keep me"));
    // A null image has nothing to encode. The failure has to leave the earlier text on the
    // clipboard and add no note, so the count stays at the one from the text.
    Clipboard::writePNG(QImage());
    tw::test::drainPostedEvents();
    // The fixture joins title and text with a bar, so one string checks both.
    EXPECT_EQ(failures, QStringList{QStringLiteral("Copy failed|Tarnwick could not encode the image.")});
    EXPECT_TRUE(lines.contains(QStringLiteral("clipboard: png encode failed")));
    EXPECT_EQ(QString::fromUtf8(xclip({QStringLiteral("-o")})), QStringLiteral("keep me"));
    EXPECT_EQ(notes, 1);
}
