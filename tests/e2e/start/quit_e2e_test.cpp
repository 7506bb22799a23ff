// Quitting the real program: a start moments after a quit signal, on a
// machine with every core busy, waits for the copy that quits and becomes
// the instance with its hot keys; a quit on such a machine while a grab's
// text is read or the grab stored, and a quit with an editor open, end the
// process; a quit with a huge picture framed in an editor does not wait
// for its preview; a quit while a pasted picture of 16000 x 16000 pixels
// decodes ends without waiting for the read. A grab of an 8K noise screen
// whose card showed outlives whatever ends the program after: a quit at any
// moment, with its PNG's making past the quit's bound, or its X server
// killed. Each is judged by the process's end, its status and what it kept.
#include "e2e/open/large_png.h"
#include "support/test_env.h"
#include "app_process.h"
#include "busy_cores.h"
#include "noise_screen.h"
#include "support/process_state.h"
#include "support/program_holds.h"
#include "system/defaults.h"
#include "system/instance.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QImageReader>
#include <QPixmap>
#include <QProcess>
#include <QScopeGuard>
#include <QScreen>
#include <QWindow>
#include <csignal>
#include <cstdio>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <sched.h>
#include <unistd.h>
#include <vector>

namespace {

using tw::test::App;
using tw::test::BusyCores;
using tw::test::waitFor;

// A process's resident anonymous memory, in MB.
long residentMb(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("RssAnon:")) return line.mid(8).trimmed().split(' ').value(0).toLong() / 1024;
    return -1;
}

// The program's visible editor window; empty while there is none.
QString editorOf(const App& app) {
    return QString::fromLatin1(tw::test::output(QStringLiteral("xdotool"),
                                                {QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--onlyvisible"),
                                                 QStringLiteral("--pid"), QString::number(app.pid()),
                                                 QStringLiteral("--name"), QStringLiteral("^Tarnwick Editor$")})
                                   .trimmed()
                                   .split('\n')
                                   .first());
}

void key(const QString& combination) {
    tw::test::run(QStringLiteral("xdotool"), {QStringLiteral("key"), combination});
}

// A page of text as large as the screen: lines of words, dark on white.
QImage pageOfText(const QSize& size) {
    QImage page(size, QImage::Format_RGB32);
    page.fill(Qt::white);
    QPainter p(&page);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(22);
    p.setFont(font);
    p.setPen(Qt::black);
    const QString words = QStringLiteral("harbour ledger quarterly tonnage pilot berth manifest cargo tide ");
    for (int y = 30, n = 0; y < size.height(); y += 30, ++n)
        p.drawText(20, y, QStringLiteral("%1 ").arg(n).append(words.repeated(size.width() / 700 + 1)));
    return page;
}

} // namespace

// Copy Screen, then a quit signal, then a start 0.2 s later, with every
// core busy: the start was refused ("the running copy did not take the
// arguments", the folder blamed) while the copy waited on its threads. Now
// the copy gives up its place and hot keys as the quit begins, and a start
// that meets it meanwhile waits and takes its place.
TEST(QuitE2E, AStartMomentsAfterAQuitSignalOnABusyMachineIsTheInstanceWithItsHotKeys) {
    QDir(tw::Instance::folder()).removeRecursively();
    const BusyCores busy;
    ASSERT_GT(busy.count(), 0u);

    App first;
    // The waits together stay inside the test's limit.
    ASSERT_TRUE(waitFor([&] { return first.launched() || !first.running(); }, 60000) && first.launched())
        << first.log().toStdString();
    key(QStringLiteral("ctrl+shift+1"));
    ASSERT_TRUE(waitFor([&] { return first.log().contains(QStringLiteral("clipboard: wrote png")); }, 45000))
        << first.log().toStdString();
    ::kill(pid_t(first.pid()), SIGTERM);
    ::usleep(200 * 1000);

    App second;
    ASSERT_TRUE(waitFor([&] { return second.launched() || !second.running(); }, 90000) && second.launched())
        << "the start after the quit did not run\n"
        << second.log().toStdString() << "\n--- the copy that quit:\n"
        << first.log().toStdString();
    EXPECT_TRUE(second.lines().filter(QStringLiteral("cannot start")).isEmpty()) << second.log().toStdString();
    EXPECT_TRUE(second.lines().filter(QStringLiteral("hotkey register")).isEmpty()) << second.log().toStdString();
    EXPECT_TRUE(first.waitEnded(30000)) << first.log().toStdString();
    // The new instance's hot key grabs.
    key(QStringLiteral("ctrl+shift+1"));
    EXPECT_TRUE(waitFor([&] { return second.log().contains(QStringLiteral("clipboard: wrote png")); }, 45000))
        << second.log().toStdString();
}

// With every core busy, a grab's text is read on a starved thread of the
// lowest class, and its delivery crawls: a quit then waited for that thread
// and for the pools behind it, for minutes; later the process outlived the
// program's end by up to a minute, while that starved thread gave the
// process's memory back. A quit with the text reading under way, or with
// the grab being stored, ends the process: it is gone, with the status of a
// quit, and the grab is kept. The screen is a page of text, 4K (the
// session's size), so the reading and the storing both last.
TEST(QuitE2E, AQuitOnABusyMachineWithAGrabBeingReadOrStoredEndsTheProcess) {
    enum class At { textReading, storing };
    const struct {
        const char* name;
        At at;
    } cases[] = {
        {"its text being read", At::textReading},
        {"the grab being stored", At::storing},
    };
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    QLabel page;
    page.setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    page.setPixmap(QPixmap::fromImage(pageOfText(screen.size())));
    page.setGeometry(screen);
    page.show();
    ASSERT_TRUE(waitFor([&] { return page.windowHandle() && page.windowHandle()->isExposed(); }, 20000));
    const QString data = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Tarnwick");
    const QString records = data + QStringLiteral("/PendingGrabs"), images = data + QStringLiteral("/images");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(tw::Instance::folder()).removeRecursively();
        const BusyCores busy;
        ASSERT_GT(busy.count(), 0u);
        App app;
        ASSERT_TRUE(waitFor([&] { return app.launched() || !app.running(); }, 60000) && app.launched())
            << app.log().toStdString();
        const QStringList recordsBefore = QDir(records).entryList(QDir::Files);
        const QStringList imagesBefore = QDir(images).entryList(QDir::Files);
        // The grab's record shows there the moment it is written, seen at
        // once (a look every 40 ms missed it): its copy and row are still to
        // come. The grab of the row before made the folder.
        std::optional<tw::test::FolderWatch> recordWatch;
        if (c.at == At::storing) {
            recordWatch.emplace(records);
            ASSERT_TRUE(recordWatch->watching()) << records.toStdString();
        }
        key(QStringLiteral("ctrl+shift+1"));
        // Held there: the reading has begun (a 4K page takes seconds, and a
        // starved reader far longer), or the grab is being stored.
        if (c.at == At::textReading)
            ASSERT_TRUE(waitFor([&] { return app.log().contains(QStringLiteral("text index reading a grab")); }, 90000))
                << app.log().toStdString();
        else
            ASSERT_FALSE(recordWatch->waitFor([](const QString& name) { return name.endsWith(QStringLiteral(".grab")); },
                                               90000)
                             .isEmpty())
                << app.log().toStdString();
        QElapsedTimer clock;
        clock.start();
        ::kill(pid_t(app.pid()), SIGTERM);
        ASSERT_TRUE(app.waitEnded(10000)) << "the process outlived its quit\n" << app.log().toStdString();
        std::printf("%s: the process went after %lld ms\n", c.name, static_cast<long long>(clock.elapsed()));
        EXPECT_EQ(app.exitCode(), 0) << app.log().toStdString();
        const QString log = app.log();
        const qsizetype quitAt = log.indexOf(QStringLiteral("quit on signal SIGTERM"));
        ASSERT_GE(quitAt, 0) << log.toStdString();
        // The quit's own steps never held the GUI thread.
        tw::test::expectNoHolds(log.mid(quitAt), c.name);
        if (c.at == At::textReading) {
            // Nothing was left to read when the quit came: the hold did not hold.
            EXPECT_FALSE(log.left(quitAt).contains(QStringLiteral("text index caught up"))) << log.toStdString();
        } else {
            // The grab is kept: its copy and row, or its record for the next start.
            const bool recordLeft = QDir(records).entryList(QDir::Files) != recordsBefore;
            const bool copyMade = QDir(images).entryList(QDir::Files) != imagesBefore;
            EXPECT_TRUE(recordLeft || copyMade) << log.toStdString();
        }
    }
}

// A quit with an editor open ends the process, whatever the editor holds:
// the editors the quit closes keep nothing for Reopen
// Last Editor (that picture, compressed in the background, held a quit
// 13 s with a picture of 16000 x 16000 pixels), and one kept from an
// editor closed just before stops being compressed. A GIF of 35 bytes
// whose screen is 16000 x 16000 pixels around one pixel opens as that
// pixel, not as a gigabyte.
TEST(QuitE2E, AQuitWithAnEditorOpenEndsTheProcess) {
    const QString dir = tw::test::freshDir(QStringLiteral("editor-quit"));
    const QString big = dir + QStringLiteral("/big.png");
    ASSERT_TRUE(tw::test::writeLargePng(big, 12000, 12000, QColor(40, 120, 200)));
    const QString gif = dir + QStringLiteral("/hdr16k.gif");
    {
        QByteArray bytes("GIF89a\x80\x3e\x80\x3e\x80\x00\x00", 13);  // a screen of 16000 x 16000, two colours
        bytes += QByteArray("\x00\x00\x00\xff\xff\xff", 6);
        bytes += QByteArray("\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00", 10);  // one pixel at its corner
        bytes += QByteArray("\x02\x02\x44\x01\x00\x3b", 6);
        ASSERT_EQ(bytes.size(), 35);
        QFile f(gif);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    enum class Then { quit, closeThenQuit };
    const struct {
        const char* name;
        QString picture;
        QString read;  // the log's word for it
        Then then;
    } cases[] = {
        {"the 35-byte GIF open", gif, QStringLiteral("picture read: 1x1"), Then::quit},
        {"a picture of 12000 x 12000 pixels open", big, QStringLiteral("picture read: 12000x12000"), Then::quit},
        {"the same closed just before, its picture kept for Reopen Last Editor", big,
         QStringLiteral("picture read: 12000x12000"), Then::closeThenQuit},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(tw::Instance::folder()).removeRecursively();
        App app({c.picture});
        ASSERT_TRUE(app.waitLaunched()) << app.log().toStdString();
        QString editor;
        ASSERT_TRUE(waitFor([&] { return !(editor = editorOf(app)).isEmpty() || !app.running(); }, 120000) &&
                    !editor.isEmpty())
            << app.log().toStdString();
        EXPECT_TRUE(app.log().contains(c.read)) << app.log().toStdString();
        if (c.then == Then::closeThenQuit) {
            ASSERT_TRUE(waitFor([&] {
                tw::test::run(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), editor});
                return tw::test::output(QStringLiteral("xdotool"), {QStringLiteral("getactivewindow")}).trimmed() == editor.toLatin1();
            }, 30000)) << "the editor never came to the front";
            key(QStringLiteral("ctrl+w"));
            ASSERT_TRUE(waitFor([&] { return editorOf(app).isEmpty(); }, 30000)) << app.log().toStdString();
        }
        QElapsedTimer clock;
        clock.start();
        ::kill(pid_t(app.pid()), SIGTERM);
        EXPECT_TRUE(app.waitEnded(10000)) << "the process outlived its quit\n" << app.log().toStdString();
        EXPECT_EQ(app.exitCode(), 0) << app.log().toStdString();
        std::printf("%s: the quit took %lld ms\n", c.name, static_cast<long long>(clock.elapsed()));
    }
}

// A quit with a picture of 14000 x 10000 pixels framed in an editor, on a
// machine with every core busy: the framed preview's flatten takes seconds
// there, and the quit does not wait for it (it is drawn for the screen
// only, and made again at the next look). Judged by the process's end and
// what it says: the quit's drain was idle (the flatten used to hold the
// drain its whole bound), and the process is gone (its gigabytes used to
// keep it seconds past its end).
TEST(QuitE2E, AQuitWithAHugeFramedPictureInAnEditorDoesNotWaitForItsPreview) {
    const QString dir = tw::test::freshDir(QStringLiteral("framed-quit"));
    const QString big = dir + QStringLiteral("/framed.png");
    ASSERT_TRUE(tw::test::writeLargePng(big, 14000, 10000, QColor(200, 90, 40)));
    QDir(tw::Instance::folder()).removeRecursively();
    tw::Defaults::standard().set(QStringLiteral("editor.backdrop.enabled"), true);
    const auto unframed = qScopeGuard([] { tw::Defaults::standard().set(QStringLiteral("editor.backdrop.enabled"), false); });
    const BusyCores busy;
    App app({big});
    ASSERT_TRUE(app.waitLaunched()) << app.log().toStdString();
    ASSERT_TRUE(waitFor([&] { return !editorOf(app).isEmpty() || !app.running(); }, 120000) && app.running())
        << app.log().toStdString();
    ::kill(pid_t(app.pid()), SIGTERM);
    ASSERT_TRUE(app.waitEnded(10000)) << "the process outlived its quit\n" << app.log().toStdString();
    const QString log = app.log();
    EXPECT_TRUE(log.contains(QStringLiteral("quit: begun"))) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("has not ended in the quit's time"))) << log.toStdString();
    EXPECT_EQ(app.exitCode(), 0) << log.toStdString();
    std::printf("the preview was %s as the program ended\n",
                log.contains(QStringLiteral("quit without waiting for a preview under way")) ? "still being made"
                                                                                             : "made already");
}

// A picture of 16000 x 16000 pixels pasted into an editor decodes for
// seconds; a quit then ends at once, without that read, and without the
// libraries' teardown under it.
TEST(QuitE2E, AQuitWhileAPastedPictureDecodesEndsWithoutWaitingForTheRead) {
    QDir(tw::Instance::folder()).removeRecursively();
    const QString dir = tw::test::freshDir(QStringLiteral("paste-quit"));
    QImage small(300, 200, QImage::Format_RGB32);
    small.fill(QColor(230, 90, 20));
    ASSERT_TRUE(small.save(dir + QStringLiteral("/small.png")));
    const QString big = dir + QStringLiteral("/big.png");
    ASSERT_TRUE(tw::test::writeLargePng(big, 16000, 16000, QColor(40, 120, 200)));

    App app;
    ASSERT_TRUE(app.waitLaunched()) << app.log().toStdString();
    {
        App handing({dir + QStringLiteral("/small.png")});
        ASSERT_TRUE(handing.waitEnded(30000));
        ASSERT_EQ(handing.exitCode(), 0) << handing.log().toStdString();
    }
    QString editor;
    ASSERT_TRUE(waitFor([&] { return !(editor = editorOf(app)).isEmpty(); }, 60000)) << app.log().toStdString();
    // The large picture on the clipboard (xclip serves it from the background).
    QFile bigFile(big);
    ASSERT_TRUE(bigFile.open(QIODevice::ReadOnly));
    const QByteArray bytes = bigFile.readAll();
    const QStringList board{QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-t"),
                            QStringLiteral("image/png")};
    ASSERT_EQ(tw::test::run(QStringLiteral("xclip"), board + QStringList{QStringLiteral("-i"), big}), 0);
    ASSERT_TRUE(waitFor([&] { return tw::test::output(QStringLiteral("xclip"), board + QStringList{QStringLiteral("-o")}) == bytes; },
                        30000));
    // The editor in front, once the window manager has it.
    ASSERT_TRUE(waitFor([&] {
        tw::test::run(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), editor});
        return tw::test::output(QStringLiteral("xdotool"), {QStringLiteral("getactivewindow")}).trimmed() == editor.toLatin1();
    }, 30000)) << "the editor never came to the front";
    const long before = residentMb(app.pid());
    key(QStringLiteral("ctrl+v"));
    // Decoding: the picture's gigabyte fills as it is read.
    ASSERT_TRUE(waitFor([&] { return residentMb(app.pid()) > before + 300; }, 60000))
        << "the paste never began decoding\n"
        << app.log().toStdString();

    ::kill(pid_t(app.pid()), SIGTERM);
    // Far less than the read takes on a busy machine; the quit itself needs
    // a moment.
    EXPECT_TRUE(app.waitEnded(20000)) << "the quit waited for the read\n" << app.log().toStdString();
    EXPECT_TRUE(app.log().contains(QStringLiteral("quit without waiting for a read under way")))
        << app.log().toStdString();
    EXPECT_EQ(app.exitCode(), 0) << app.log().toStdString();
}

namespace {

// How the program ends after a grab's card showed: a quit signal (as a
// logout sends) once it ran on for a while, or its X server killed.
struct Ending {
    const char* name;
    bool xServerKilled;
    int runsOnMs;  // how long the program runs on after its card, before the end comes
};

class GrabShownE2E : public ::testing::TestWithParam<Ending> {};

QStringList namesIn(const QString& dir) { return QDir(dir).entryList(QDir::Files, QDir::Name); }

int rowsIn(const QString& data) {
    return tw::test::output(QStringLiteral("sqlite3"),
                            {data + QStringLiteral("/history.sqlite"), QStringLiteral("SELECT count(*) FROM captures;")})
        .trimmed()
        .toInt();
}

} // namespace

// A grab of an 8K noise screen: the program is held (SIGSTOP) the moment
// its card shows, then, every core busy, runs on for a while or not, and is
// then ended. The grab is on disk from the moment its card showed, its
// record and its pixels; a quit ends the process whatever its PNG, its copy
// and its row still need (it reports the work it cut); a killed X server
// ends it with status 1 after the quit's steps: its place as the instance
// given up (its socket gone) and the log saying why. The next start
// finishes what is left: the grab is in the History once, its copy the
// whole screen.
// (The record was written only once the PNG was made, the quit cut the
// work at 1.5 s and a lost X connection ended the program at once: 16 of 18
// such grabs were lost, and every one whose X server went.)
TEST_P(GrabShownE2E, TheGrabOutlivesTheEndOfTheProgram) {
    const Ending& c = GetParam();
    QDir(tw::Instance::folder()).removeRecursively();
    const QString data = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Tarnwick");
    const QString records = data + QStringLiteral("/PendingGrabs");
    tw::test::NoiseScreen screen;
    ASSERT_FALSE(screen.display().isEmpty()) << "no X server of the test's own";
    ASSERT_TRUE(screen.shown()) << "the noise never showed";
    const QStringList onScreen{QStringLiteral("DISPLAY=") + screen.display()};
    int rowsBefore = 0;
    {
        App app({}, onScreen);
        ASSERT_TRUE(app.waitLaunched()) << app.log().toStdString();
        rowsBefore = rowsIn(data);
        App link({QStringLiteral("tarnwick://grab/screen")}, onScreen);
        ASSERT_TRUE(waitFor([&] { return app.log().contains(QStringLiteral("grab shown")) || !app.running(); }, 180000))
            << app.log().toStdString();
        // Its own number, never 0 (which would signal the test's own group).
        ASSERT_TRUE(app.running()) << app.log().toStdString();
        const pid_t pid = pid_t(app.pid());
        ASSERT_GT(pid, 0);
        ASSERT_EQ(::kill(pid, SIGSTOP), 0);
        ASSERT_TRUE(waitFor([&] { return tw::test::processStopped(pid); }, 20000));
        // Every core busy from here to its end: its PNG, copy and row crawl.
        const BusyCores busy;
        ASSERT_GT(busy.count(), 0u);
        // Its card showed: its record and its pixels are there.
        const QStringList kept = namesIn(records);
        EXPECT_EQ(kept.filter(QStringLiteral(".grab")).size(), 1) << kept.join(' ').toStdString();
        EXPECT_EQ(kept.filter(QStringLiteral(".pixels")).size(), 1) << kept.join(' ').toStdString();
        if (c.runsOnMs > 0) {
            ::kill(pid, SIGCONT);
            ::usleep(useconds_t(c.runsOnMs) * 1000);
            ::kill(pid, SIGSTOP);
            ASSERT_TRUE(waitFor([&] { return tw::test::processStopped(pid); }, 20000));
        }
        const bool pngMade = app.log().contains(QStringLiteral("clipboard: wrote png"));
        if (c.xServerKilled)
            screen.kill();
        else
            ::kill(pid, SIGTERM);
        QElapsedTimer clock;
        clock.start();
        ::kill(pid, SIGCONT);
        ASSERT_TRUE(app.waitEnded(10000)) << "the process outlived its end\n" << app.log().toStdString();
        const QString log = app.log();
        std::printf("%s: the process went %lld ms after, its PNG %s then, %s\n", c.name,
                    static_cast<long long>(clock.elapsed()), pngMade ? "made" : "still in the making",
                    log.contains(QStringLiteral("not ended in the quit's time")) ? "work cut at the quit's bound"
                                                                                  : "no work cut by a bound");
        EXPECT_EQ(app.exitCode(), c.xServerKilled ? 1 : 0) << log.toStdString();
        // The quit's own steps never held the GUI thread.
        if (!c.xServerKilled) tw::test::expectNoHolds(log.mid(log.indexOf(QStringLiteral("quit on signal"))), c.name);
        // The quit's steps ran, however it ended: its place given up for the
        // next start, and why said.
        EXPECT_TRUE(log.contains(QStringLiteral("quit: hot keys and the instance given up"))) << log.toStdString();
        EXPECT_FALSE(QFileInfo::exists(tw::Instance::socketPath())) << "the ended program kept its place";
        if (c.xServerKilled)
            EXPECT_TRUE(log.contains(QStringLiteral("quit: the X connection was lost"))) << log.toStdString();
        else
            EXPECT_TRUE(log.contains(QStringLiteral("quit on signal SIGTERM"))) << log.toStdString();
        // The grab is stored, or kept whole for the next start.
        const QStringList left = namesIn(records);
        const bool stored = rowsIn(data) == rowsBefore + 1 && left.isEmpty();
        const bool keptWhole = left.filter(QStringLiteral(".grab")).size() == 1 &&
                               (left.filter(QStringLiteral(".pixels")).size() == 1 || rowsIn(data) == rowsBefore + 1);
        EXPECT_TRUE(stored || keptWhole) << left.join(' ').toStdString() << "\n" << log.toStdString();
        EXPECT_TRUE(link.waitEnded(30000));
    }
    // The next start, on the test's own display, finishes what is left.
    App again;
    ASSERT_TRUE(again.waitLaunched()) << again.log().toStdString();
    ASSERT_TRUE(waitFor([&] { return namesIn(records).isEmpty(); }, 180000))
        << namesIn(records).join(' ').toStdString() << "\n" << again.log().toStdString();
    ASSERT_EQ(rowsIn(data), rowsBefore + 1) << again.log().toStdString();
    const QString copy = QString::fromUtf8(
        tw::test::output(QStringLiteral("sqlite3"), {data + QStringLiteral("/history.sqlite"),
                                                     QStringLiteral("SELECT image_path FROM captures ORDER BY id DESC LIMIT 1;")})
            .trimmed());
    EXPECT_EQ(QImageReader(copy).size(), QSize(tw::test::NoiseScreen::kWidth, tw::test::NoiseScreen::kHeight));
    // Noise does not compress: the copy is the whole screen's, not a blank one's.
    EXPECT_GT(QFileInfo(copy).size(), qint64(80) * 1024 * 1024) << copy.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Endings, GrabShownE2E,
    ::testing::Values(Ending{"a quit signal as its card shows", false, 0},
                      Ending{"a quit signal 0.3 s after its card", false, 300},
                      Ending{"a quit signal 0.8 s after its card", false, 800},
                      Ending{"its X server killed as its card shows", true, 0}),
    [](const ::testing::TestParamInfo<Ending>& info) {
        return std::string(info.param.xServerKilled ? "XServerKilled" : "QuitAfter") +
               std::to_string(info.param.runsOnMs) + "ms";
    });

