// Pictures and failures from outside, given to the real program as a user
// gives them: drawings that name other files (a FIFO, a picture of the
// user's) and a compressed drawing that inflates to gigabytes are refused
// in words, at once, and the next picture still opens; a clipboard whose
// owner does not answer is said as such by Edit Clipboard Image and by an
// editor's paste; a second start while the running copy is stopped says it
// is not answering, and the copy, once it goes on, opens nothing of it; a
// file whose name is not UTF-8 opens from the command line and from a link.
#include "e2e/open/open_session.h"
#include "system/instance.h"

#include "support/fifo_watch.h"
#include "support/held_clipboard.h"
#include "support/process_state.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QUrl>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

namespace {

using namespace std::chrono_literals;
using tw::test::screenNow;
using tw::test::spin;
using tw::test::waitFor;
using tw::test::xdotool;

// Pixels of `colour` in the picture.
int shown(const QImage& screen, const QColor& colour) {
    int n = 0;
    for (int y = 0; y < screen.height(); y += 2)
        for (int x = 0; x < screen.width(); x += 2) n += screen.pixelColor(x, y) == colour;
    return n;
}

QByteArray pngOf(const QColor& colour, QSize size = QSize(300, 200)) {
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(colour);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    return png;
}

bool writeBytes(const QByteArray& path, const QByteArray& bytes) {
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const bool ok = ::write(fd, bytes.constData(), size_t(bytes.size())) == ssize_t(bytes.size());
    ::close(fd);
    return ok;
}

QByteArray drawingNaming(const QString& file) {
    return QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
                      "width=\"300\" height=\"200\"><image xlink:href=\"") +
           QFile::encodeName(file) + "\" width=\"300\" height=\"200\"/></svg>";
}

// A drawing of `spaces` spaces, compressed as an SVGZ file is (a few MB for gigabytes).
bool writeBomb(const QString& path, qint64 spaces) {
    gzFile out = gzopen(QFile::encodeName(path).constData(), "wb9");
    if (!out) return false;
    bool ok = gzputs(out, "<svg xmlns=\"http://www.w3.org/2000/svg\">") > 0;
    const QByteArray block(8 * 1024 * 1024, ' ');
    for (qint64 left = spaces; ok && left > 0; left -= block.size())
        ok = gzwrite(out, block.constData(), unsigned(std::min<qint64>(left, block.size()))) > 0;
    ok = ok && gzputs(out, "</svg>") > 0;
    return gzclose(out) == Z_OK && ok;
}

class InputsE2E : public tw::test::OpenSession {
protected:
    static int count(const QString& line) { return int(logText().count(line)); }
    // A second start left running, for one that waits on a window.
    static QProcess* startSecond(const QStringList& args) {
        auto* p = new QProcess;
        p->setProcessEnvironment(appEnvironment());
        p->setWorkingDirectory(QDir::rootPath());
        p->setStandardOutputFile(QProcess::nullDevice());
        p->start(qEnvironmentVariable("TW_APP"), args);
        return p;
    }
};

TEST_F(InputsE2E, DrawingsNamingOtherFilesAreRefusedAtOnceAndTheNextPictureOpens) {
    closeEditors();
    const QString dir = tw::test::freshDir(QStringLiteral("drawings"));
    const QString pipe = dir + QStringLiteral("/pipe.png");
    const tw::test::FifoWatch watch(pipe, 20s * tw::test::timeScale());
    ASSERT_TRUE(watch.made());
    // A picture of the user's, and drawings that name it and the FIFO.
    const QColor secret(220, 40, 170);
    ASSERT_TRUE(writeBytes(QFile::encodeName(dir + QStringLiteral("/secret.png")), pngOf(secret)));
    ASSERT_TRUE(writeBytes(QFile::encodeName(dir + QStringLiteral("/fifo.svg")), drawingNaming(pipe)));
    ASSERT_TRUE(writeBytes(QFile::encodeName(dir + QStringLiteral("/copy.png")),
                           drawingNaming(dir + QStringLiteral("/secret.png"))));
    const QColor good(40, 120, 200);
    ASSERT_TRUE(writeBytes(QFile::encodeName(dir + QStringLiteral("/good.png")), pngOf(good)));

    const int refused = count(QStringLiteral("open image refused"));
    EXPECT_EQ(secondStart({dir + QStringLiteral("/fifo.svg")}), 0);
    EXPECT_EQ(secondStart({dir + QStringLiteral("/copy.png")}), 0);
    ASSERT_TRUE(waitFor([&] { return count(QStringLiteral("open image refused")) == refused + 2; }, 20000))
        << logText().toStdString();
    EXPECT_EQ(count(QStringLiteral("(format not read: an SVG drawing, which Tarnwick does not open)")), 2)
        << logText().toStdString();
    // The picture after them opens, and it is the good one: the drawing
    // never showed the user's own picture.
    EXPECT_EQ(secondStart({dir + QStringLiteral("/good.png")}), 0);
    ASSERT_TRUE(waitFor([] { return editorWindows().size() == 1; }, 20000)) << logText().toStdString();
    EXPECT_TRUE(waitFor([&] { return shown(screenNow(), good) > 2000; }, 10000));
    EXPECT_EQ(shown(screenNow(), secret), 0);
    EXPECT_FALSE(watch.freedAReader()) << "the drawing's FIFO was opened";
    closeEditors();
}

TEST_F(InputsE2E, ACompressedDrawingOfGigabytesIsRefusedAtOnceWithinLittleMemory) {
    closeEditors();
    const QString bomb = tw::test::freshDir(QStringLiteral("bomb")) + QStringLiteral("/bomb.svgz");
    ASSERT_TRUE(writeBomb(bomb, qint64(2) << 30));
    EXPECT_LT(QFileInfo(bomb).size(), 4 * 1024 * 1024);
    const qint64 before = tw::test::peakKb(app->processId());
    ASSERT_GT(before, 0);
    const int refused = count(QStringLiteral("open image refused"));
    EXPECT_EQ(secondStart({bomb}), 0);
    ASSERT_TRUE(waitFor([&] { return count(QStringLiteral("open image refused")) == refused + 1; }, 60000))
        << logText().toStdString();
    // Refused from its first bytes: nothing of it was inflated (which took
    // half a minute and gigabytes), as its peak memory and its reason show.
    EXPECT_LT(tw::test::peakKb(app->processId()) - before, 100 * 1024) << "the drawing was inflated";
    EXPECT_TRUE(logText().contains(QStringLiteral("(format not read: a compressed file (as an SVGZ drawing is), not a picture)")))
        << logText().toStdString();
    EXPECT_TRUE(editorWindows().isEmpty());
}

TEST_F(InputsE2E, AClipboardOwnerThatDoesNotAnswerIsSaidByEditClipboardImageAndByAPaste) {
    closeEditors();
    const QColor good(60, 190, 90);
    const QString file = tw::test::freshDir(QStringLiteral("silent")) + QStringLiteral("/good.png");
    ASSERT_TRUE(writeBytes(QFile::encodeName(file), pngOf(good)));
    // An owner that names a picture and never hands it over.
    tw::test::HeldClipboard owner("image/png", pngOf(QColor(1, 2, 3)));

    const int unread = count(QStringLiteral("clipboard not read: The program that holds the clipboard did not answer."));
    EXPECT_EQ(secondStart({QStringLiteral("tarnwick://clipboard")}), 0);
    ASSERT_TRUE(waitFor([&] { return logText().contains(QStringLiteral("banner shown: Could not read the clipboard")); }, 30000))
        << logText().toStdString();
    EXPECT_FALSE(logText().contains(QStringLiteral("banner shown: No image on the clipboard"))) << logText().toStdString();
    EXPECT_EQ(count(QStringLiteral("clipboard not read: The program that holds the clipboard did not answer.")), unread + 1);
    EXPECT_TRUE(editorWindows().isEmpty());

    // Pasted into an open editor: its status bar says why.
    EXPECT_EQ(secondStart({file}), 0);
    ASSERT_TRUE(waitFor([] { return editorWindows().size() == 1; }, 20000)) << logText().toStdString();
    ASSERT_TRUE(waitFor([&] { return shown(screenNow(), good) > 2000; }, 10000));
    spin(500);
    const QRect editor = tw::test::xGeometry(editorWindows().front());
    ASSERT_TRUE(editor.isValid());
    const QRect words(editor.left(), editor.bottom() - 30, editor.width() / 2, 28);
    const QImage before = screenNow().copy(words);
    xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), editorWindows().front()});
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+v")});
    ASSERT_TRUE(waitFor([&] {
        return count(QStringLiteral("clipboard not read: The program that holds the clipboard did not answer.")) == unread + 2;
    }, 30000)) << logText().toStdString();
    EXPECT_TRUE(waitFor([&] { return screenNow().copy(words) != before; }, 10000)) << "the status bar says why";
    owner.release();
    closeEditors();
}

TEST_F(InputsE2E, AStartWhileTheRunningCopyIsStoppedSaysItIsNotAnsweringAndNothingOpensLater) {
    closeEditors();
    const QString file = tw::test::freshDir(QStringLiteral("stopped")) + QStringLiteral("/good.png");
    ASSERT_TRUE(writeBytes(QFile::encodeName(file), pngOf(QColor(200, 150, 30))));
    const qint64 pid = app->processId();
    const qsizetype atStop = logText().size();
    QElapsedTimer stopped;
    stopped.start();
    ASSERT_EQ(::kill(pid_t(pid), SIGSTOP), 0);
    std::unique_ptr<QProcess> second(startSecond({file}));
    // The start waits for the stopped copy to go on (it may have been asked
    // to quit just before the stop) as long as a quit may take; then its own
    // window says the copy is not answering, and the start ends when it is
    // closed.
    const auto itsWindows = [&] {
        return QString::fromUtf8(xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                                          QString::number(second->processId())}))
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    };
    const bool shownWindow = waitFor([&] { return !itsWindows().isEmpty(); }, tw::Instance::kQuitWaitMs + 30000);
    if (shownWindow) xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), itsWindows().front()});
    if (shownWindow) xdotool({QStringLiteral("key"), QStringLiteral("Return")});
    const bool ended = waitFor([&] { return second->state() == QProcess::NotRunning; }, 20000);
    ::kill(pid_t(pid), SIGCONT);
    const qint64 stoppedMs = stopped.elapsed();
    ASSERT_TRUE(shownWindow) << "no window said why the start ended";
    ASSERT_TRUE(ended);
    EXPECT_EQ(second->exitCode(), 1);
    const QString said = QString::fromUtf8(second->readAllStandardError());
    EXPECT_TRUE(said.contains(QStringLiteral("not answering"))) << said.toStdString();
    EXPECT_FALSE(said.contains(QStringLiteral("cannot start"))) << said.toStdString();
    // Going on, the copy drops what the start that gave up had sent.
    ASSERT_TRUE(waitFor([] { return logText().contains(QStringLiteral("instance: dropped a hand-over whose sender had given up")); },
                        20000))
        << logText().toStdString();
    // Dropped, it opens nothing.
    EXPECT_TRUE(editorWindows().isEmpty());
    // Stopped inside a stretch, the program logs that stretch as a hold
    // once it goes on: this test's own.
    expectedHolds << tw::test::holdOfAStop(logText().mid(atStop), stoppedMs);
}

TEST_F(InputsE2E, AFileWhoseNameIsNotUtf8OpensFromTheCommandLineAndFromALink) {
    closeEditors();
    const QByteArray dir = QFile::encodeName(tw::test::freshDir(QStringLiteral("bytes")));
    const QByteArray name = "bad\xff\xfe" "bytes.png";
    const QColor colour(120, 60, 220);
    ASSERT_TRUE(writeBytes(dir + '/' + name, pngOf(colour)));
    // Given by a shell, as a relative name, with its bytes as they are.
    QProcess shell;
    shell.setProcessEnvironment(appEnvironment());
    shell.setWorkingDirectory(QFile::decodeName(dir));
    shell.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    shell.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("exec \"$TW_APP\" \"$(printf 'bad\\377\\376bytes.png')\"")});
    ASSERT_TRUE(shell.waitForStarted());
    ASSERT_TRUE(waitFor([&] { return shell.state() == QProcess::NotRunning; }, 15000));
    EXPECT_EQ(shell.exitCode(), 0);
    ASSERT_TRUE(waitFor([] { return editorWindows().size() == 1; }, 20000)) << logText().toStdString();
    EXPECT_TRUE(waitFor([&] { return shown(screenNow(), colour) > 2000; }, 10000));
    // A link that spells the bytes as escapes.
    EXPECT_EQ(secondStart({QStringLiteral("tarnwick://open?path=") + QString::fromLatin1((dir + '/' + name).toPercentEncoding())}), 0);
    ASSERT_TRUE(waitFor([] { return editorWindows().size() == 2; }, 20000)) << logText().toStdString();
    closeEditors();
}

} // namespace
