// One instance per session: hand-over to the running one, starts that race,
// folders we cannot trust, and peers that flood, linger or send too much.
#include "support/process_state.h"
#include "support/test_env.h"
#include "system/instance.h"
#include "system/log.h"
#include "system/quit_signals.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>
#include <csignal>
#include <gtest/gtest.h>
#include <memory>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tw;

namespace {

QString client() { return qEnvironmentVariable("TW_INSTANCE_CLIENT"); }

// Each test gets its own runtime folder, so locks and sockets never meet.
class InstanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = qgetenv("XDG_RUNTIME_DIR");
        runtime = test::freshDir(QStringLiteral("runtime"));
        ::chmod(QFile::encodeName(runtime).constData(), 0700);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    }
    void TearDown() override { qputenv("XDG_RUNTIME_DIR", saved_); }

    // Runs the helper while our event loop keeps serving; its stdout lines.
    QStringList helper(const QStringList& args) {
        return QString::fromUtf8(test::output(client(), args, 15000)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    QString runtime;

private:
    QByteArray saved_;
};

QByteArray frame(const QByteArray& payload) {
    const auto n = uint32_t(payload.size());
    QByteArray out;
    out += char(n >> 24);
    out += char(n >> 16);
    out += char(n >> 8);
    out += char(n);
    return out + payload;
}

// A copy run as the program runs one (the helper's "copy"): its quit
// signals caught and marked in the lock file, its place given up when one
// comes; told on its stdin to hold its event loop or to quit as from the menu.
class Copy {
public:
    Copy() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TW_LOG_STDERR"), QStringLiteral("1"));
        proc.setProcessEnvironment(env);
        proc.start(client(), {QStringLiteral("copy")});
        proc.waitForStarted();
    }
    ~Copy() {
        if (proc.state() == QProcess::NotRunning) return;
        test::signalProcess(proc, SIGKILL);
        proc.waitForFinished(10000);
    }
    Copy(const Copy&) = delete;
    Copy& operator=(const Copy&) = delete;

    // Whether it said `line` (within `ms`).
    bool said(const QByteArray& line, int ms = 20000) {
        return test::waitFor([&] { return lines().contains(line) || proc.state() == QProcess::NotRunning; }, ms) &&
               lines().contains(line);
    }
    void tell(const QByteArray& line) {
        proc.write(line + '\n');
        proc.waitForBytesWritten(5000);
    }
    QList<QByteArray> lines() {
        out += proc.readAllStandardOutput();
        return out.split('\n');
    }
    pid_t pid() const { return pid_t(proc.processId()); }

    QProcess proc;
    QByteArray out;
};

// What the lock file holds (a quit mark, or nothing).
QByteArray lockFile() {
    QFile f(Instance::folder() + QStringLiteral("/instance.lock"));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(none)");
}

// A start of the helper with its log on stderr.
void startLogged(QProcess& p, const QStringList& args) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TW_LOG_STDERR"), QStringLiteral("1"));
    p.setProcessEnvironment(env);
    p.start(client(), args);
    p.waitForStarted();
}

// Whether the server closed the connection within `ms`.
bool closedWithin(QLocalSocket& s, int ms) {
    return test::waitFor([&] { return s.state() == QLocalSocket::UnconnectedState; }, ms);
}

} // namespace

TEST(InstanceArguments, WireFormRoundTripsAndMalformedFormsAreRefused) {
    const QStringList args = {QStringLiteral("tarnwick://grab/area"), QString(), QStringLiteral("한글 ✓"), QStringLiteral("")};
    const QByteArray wire = Instance::encodeArguments(args);
    EXPECT_EQ(Instance::decodeArguments(wire), args);
    EXPECT_EQ(Instance::decodeArguments(Instance::encodeArguments({})), QStringList{});

    QByteArray oddLength = wire;
    oddLength[7] = char(oddLength[7] | 1);
    const struct {
        const char* name;
        QByteArray bytes;
    } bad[] = {
        {"nothing", QByteArray()},
        {"a count only", QByteArray("\x00\x00\x00\x01", 4)},
        {"a count far past the bytes", QByteArray("\xff\xff\xff\xfe", 4) + QByteArray(64, '\0')},
        {"cut short", wire.left(wire.size() - 1)},
        {"bytes left over", wire + 'x'},
        {"an odd text length", oddLength},
        {"a text longer than the rest", QByteArray("\x00\x00\x00\x01\x7f\xff\xff\xfe", 8)},
    };
    for (const auto& c : bad) EXPECT_FALSE(Instance::decodeArguments(c.bytes).has_value()) << c.name;
}

TEST_F(InstanceTest, TheFirstStartRunsAndTheNextHandsItsArgumentsOver) {
    Instance first;
    ASSERT_EQ(first.start({}), Instance::Role::Primary);
    QStringList received;
    QObject::connect(&first, &Instance::argumentsReceived, [&](const QStringList& a) { received = a; });
    EXPECT_EQ(helper({QStringLiteral("start"), QStringLiteral("tarnwick://grab/area"), QStringLiteral("x y")}),
              QStringList{QStringLiteral("handed")});
    ASSERT_TRUE(test::waitFor([&] { return !received.isEmpty(); }, 10000));
    EXPECT_EQ(received, QStringList({QStringLiteral("tarnwick://grab/area"), QStringLiteral("x y")}));
    // The socket and its folders are ours alone.
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(Instance::folder()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(InstanceTest, AStartWhileTheRunningCopyIsStoppedSaysItIsNotAnsweringAndIsDroppedLater) {
    Instance first;
    ASSERT_EQ(first.start({}), Instance::Role::Primary);
    QStringList received;
    QObject::connect(&first, &Instance::argumentsReceived, [&](const QStringList& a) { received = a; });
    // Our event loop does not turn while the second start runs: the running
    // copy is as good as stopped.
    QProcess second;
    second.start(client(), {QStringLiteral("start"), QStringLiteral("/tmp/late.png")});
    ASSERT_TRUE(second.waitForFinished(30000));
    EXPECT_EQ(QString::fromUtf8(second.readAllStandardOutput()).trimmed().toStdString(),
              "error: the running copy is not answering");
    EXPECT_EQ(second.exitCode(), 1);
    // Going on, the copy drops what the start that gave up had sent.
    QStringList logged;
    Log::setSink([&](LogLevel, const QString& line) { logged << line; });
    ASSERT_TRUE(test::waitFor([&] { return logged.contains(QStringLiteral("instance: dropped a hand-over whose sender had given up")); },
                              10000))
        << logged.join(QLatin1Char('\n')).toStdString();
    Log::setSink(nullptr);
    EXPECT_TRUE(received.isEmpty()) << received.join(QLatin1Char(' ')).toStdString();
    // A start that waits is still served.
    EXPECT_EQ(helper({QStringLiteral("start"), QStringLiteral("on time")}), QStringList{QStringLiteral("handed")});
    ASSERT_TRUE(test::waitFor([&] { return !received.isEmpty(); }, 10000));
    EXPECT_EQ(received, QStringList{QStringLiteral("on time")});
    // A copy that does not answer is no fault of the folder's.
    Instance late;
    const auto refused = late.start({QStringLiteral("late")}, 500);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is(Error::Code::timedOut)) << refused.error().text.toStdString();
    EXPECT_FALSE(late.failedOnFolder());
}

// A start that meets a copy whose quit has begun waits for it to let go and
// becomes the instance, whichever way the copy goes: it says it is
// quitting (a quit signal came before its event loop saw it), or it lets
// go with the start's hand-over unanswered (its quit began with the
// hand-over still queued), or its event loop stays busy for longer than a
// hand-over waits, with only its quit mark written (by the signal handler).
// Nothing is handed to the copy that quits.
TEST_F(InstanceTest, AStartThatMeetsACopyQuittingWaitsAndBecomesTheInstance) {
    enum class Way { says, letsGo, busyAndMarked };
    for (const Way way : {Way::says, Way::letsGo, Way::busyAndMarked}) {
        const bool says = way == Way::says;
        SCOPED_TRACE(says                   ? "the copy says it is quitting"
                     : way == Way::letsGo   ? "the copy lets go unanswered"
                                            : "the copy is busy past the hand-over's wait, its quit marked");
        Instance first;
        ASSERT_EQ(first.start({}), Instance::Role::Primary);
        first.setQuitting([] { return true; });
        if (way == Way::busyAndMarked) {
            ASSERT_EQ(::write(first.quitMark(), "q", 1), 1);
        }
        QStringList received;
        QObject::connect(&first, &Instance::argumentsReceived, [&](const QStringList& a) { received = a; });
        QStringList logged;
        Log::setSink([&](LogLevel, const QString& line) { logged << line; });
        QProcess second;
        second.start(client(), {QStringLiteral("serve"), QStringLiteral("8000"), QStringLiteral("/tmp/after-quit.png")});
        ASSERT_TRUE(second.waitForStarted());
        if (says) {
            // Our loop turns: the copy answers that it quits, then lets go.
            ASSERT_TRUE(test::waitFor([&] { return logged.contains(QStringLiteral("instance: a hand-over refused: quitting")); },
                                      10000))
                << logged.join(QLatin1Char('\n')).toStdString();
        } else {
            // Our loop does not turn: the hand-over waits unanswered (past
            // the 3 s a start waits for an answer, when marked).
            QThread::msleep(way == Way::letsGo ? 500 : 4500);
        }
        Log::setSink(nullptr);
        first.release();
        ASSERT_TRUE(second.waitForReadyRead(30000));
        EXPECT_EQ(second.readLine().trimmed(), QByteArray("primary"));
        // The copy that let go leaves the new instance's socket alone, even
        // as the connections it dropped are cleared away.
        test::spin(300);
        EXPECT_EQ(helper({QStringLiteral("start"), QStringLiteral("later")}), QStringList{QStringLiteral("handed")});
        ASSERT_TRUE(second.waitForFinished(30000));
        EXPECT_EQ(second.readAllStandardOutput().trimmed(), QByteArray("received later"));
        EXPECT_TRUE(received.isEmpty()) << received.join(QLatin1Char(' ')).toStdString();
    }
}

// The quit itself, at a copy run as the program runs one: while the copy
// holds its place, a quit signal's handler marks the lock file, and so does
// the menu's Quit the moment it is chosen; a start that meets the copy's
// event loop busy after (before the quit reaches it, or in the quit's own
// steps) waits and takes its place, and the copy takes nothing. (A Quit
// from the menu that marked nothing had such a start told the copy was not
// answering, and what it handed over was lost.) Once the copy has given
// its place up (Quit from the menu, the copy still finishing), a signal
// marks nothing, and a start that meets the next instance busy is told it
// is not answering instead of waiting for a quit that never comes.
TEST_F(InstanceTest, AQuitMarksTheLockFileOnlyWhileTheCopyHoldsItsPlace) {
    enum class Way { signal, menu };
    for (const Way way : {Way::signal, Way::menu}) {
        SCOPED_TRACE(way == Way::signal ? "a quit signal while the copy's event loop is busy"
                                        : "Quit from the menu, the copy's event loop busy after");
        Copy copy;
        ASSERT_TRUE(copy.said("primary")) << copy.out.constData();
        EXPECT_EQ(lockFile(), QByteArray());
        if (way == Way::signal) {
            copy.tell("busy 8000");
            ASSERT_TRUE(copy.said("busy"));
            test::signalProcess(copy.proc, SIGTERM);
        } else {
            copy.tell("quit 8000");
            ASSERT_TRUE(copy.said("marked"));
        }
        ASSERT_TRUE(test::waitFor([] { return lockFile() == "q"; }, 10000)) << lockFile().constData();
        QProcess start;
        startLogged(start, {QStringLiteral("start"), QStringLiteral("/tmp/while-busy.png")});
        ASSERT_TRUE(start.waitForFinished(40000));
        EXPECT_EQ(start.readAllStandardOutput().trimmed(), QByteArray("primary"));
        EXPECT_TRUE(start.readAllStandardError().contains("the running copy is quitting"));
        EXPECT_TRUE(copy.said(way == Way::signal ? "quitting" : "released"));
        EXPECT_FALSE(copy.out.contains("received")) << copy.out.constData();
    }
    {
        SCOPED_TRACE("the signal comes after the copy gave its place up");
        Copy old;
        ASSERT_TRUE(old.said("primary")) << old.out.constData();
        old.tell("release");
        ASSERT_TRUE(old.said("released"));
        Copy next;
        ASSERT_TRUE(next.said("primary")) << next.out.constData();
        test::signalProcess(old.proc, SIGTERM);
        ASSERT_TRUE(old.said("quitting"));
        EXPECT_EQ(lockFile(), QByteArray()) << "the copy that gave its place up marked the next one's lock file";
        // Past the 3 s a start waits for an answer, short of the wait for a quit.
        next.tell("busy 12000");
        ASSERT_TRUE(next.said("busy"));
        QProcess start;
        startLogged(start, {QStringLiteral("start"), QStringLiteral("/tmp/to-a-busy-one.png")});
        ASSERT_TRUE(start.waitForFinished(40000));
        EXPECT_EQ(start.readAllStandardOutput().trimmed(), QByteArray("error: the running copy is not answering"));
        EXPECT_TRUE(next.said("free"));
        // Going on, the busy one drops what the start gave up on.
        test::spin(500);
        EXPECT_FALSE(next.lines().join('\n').contains("received")) << next.out.constData();
    }
}

// A copy stopped (SIGSTOP) when its quit signal came has run no handler
// and written no mark; a start meanwhile waits for it, and whenever the
// copy goes on (SIGCONT) — while the start's hand-over still waits for its
// answer, or after the start has stopped waiting for one — the start runs
// in its place and the copy takes nothing, as without the stop. A copy
// stopped without a quit signal is waited for too, and takes the hand-over
// as it goes on.
TEST_F(InstanceTest, AStartMeetingAStoppedCopyWaitsForItToGoOn) {
    enum class Hold { none, handOverWaiting, startWaiting };
    const struct {
        const char* name;
        Hold hold;
        bool quit;
    } cases[] = {
        {"asked to quit, never stopped", Hold::none, true},
        {"asked to quit, continued while the hand-over waits for its answer", Hold::handOverWaiting, true},
        {"asked to quit, continued once the start waits for the quit", Hold::startWaiting, true},
        {"not asked to quit, continued once the start waits for it", Hold::startWaiting, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Copy copy;
        ASSERT_TRUE(copy.said("primary")) << copy.out.constData();
        if (c.hold != Hold::none) {
            test::signalProcess(copy.proc, SIGSTOP);
            ASSERT_TRUE(test::waitFor([&] { return test::processStopped(copy.pid()); }, 10000));
        }
        if (c.quit) test::signalProcess(copy.proc, SIGTERM);
        if (c.hold != Hold::none) {
            EXPECT_EQ(QuitSignals::pendingIn(copy.pid()), c.quit);
        }
        QProcess start;
        startLogged(start, {QStringLiteral("serve"), QStringLiteral("6000"), QStringLiteral("/tmp/after-stop.png")});
        QByteArray startLog;
        if (c.hold == Hold::handOverWaiting) {
            ASSERT_TRUE(test::waitFor([] { return test::connectionsWaiting(Instance::folder()) >= 1; }, 20000)) << "the start never connected";
        } else if (c.hold == Hold::startWaiting) {
            const QByteArray waits = c.quit ? "the running copy is quitting; waiting" : "the running copy is stopped; waiting";
            ASSERT_TRUE(test::waitFor([&] {
                startLog += start.readAllStandardError();
                return startLog.contains(waits) || start.state() == QProcess::NotRunning;
            }, 20000));
            ASSERT_TRUE(startLog.contains(waits)) << startLog.constData() << start.readAllStandardOutput().constData();
            EXPECT_TRUE(test::processStopped(copy.pid()));
        }
        if (c.hold != Hold::none) test::signalProcess(copy.proc, SIGCONT);
        ASSERT_TRUE(test::waitFor([&] { return start.canReadLine() || start.state() == QProcess::NotRunning; }, 40000));
        const QByteArray first = start.readLine().trimmed();
        if (!c.quit) {
            EXPECT_EQ(first, QByteArray("handed")) << start.readAllStandardError().constData();
            EXPECT_TRUE(copy.said("received /tmp/after-stop.png")) << copy.out.constData();
            continue;
        }
        EXPECT_EQ(first, QByteArray("primary")) << start.readAllStandardError().constData();
        EXPECT_TRUE(copy.said("quitting"));
        EXPECT_EQ(helper({QStringLiteral("start"), QStringLiteral("later")}), QStringList{QStringLiteral("handed")});
        ASSERT_TRUE(start.waitForFinished(30000));
        EXPECT_EQ(start.readAllStandardOutput().trimmed(), QByteArray("received later"));
        test::spin(300);
        EXPECT_FALSE(copy.lines().join('\n').contains("received")) << copy.out.constData();
    }
}

TEST_F(InstanceTest, StartsThatRaceLeaveExactlyOneInstance) {
    std::vector<std::unique_ptr<QProcess>> starts;
    for (int i = 0; i < 8; ++i) {
        auto p = std::make_unique<QProcess>();
        p->start(client(), {QStringLiteral("serve"), QStringLiteral("3000"), QStringLiteral("from-%1").arg(i)});
        starts.push_back(std::move(p));
    }
    int primaries = 0, handed = 0, received = 0;
    for (auto& p : starts) {
        ASSERT_TRUE(p->waitForFinished(15000));
        const QString out = QString::fromUtf8(p->readAllStandardOutput());
        primaries += out.count(QLatin1String("primary"));
        handed += out.count(QLatin1String("handed"));
        received += out.count(QLatin1String("received from-"));
    }
    EXPECT_EQ(primaries, 1);
    EXPECT_EQ(handed, 7);
    EXPECT_EQ(received, 7);
}

TEST_F(InstanceTest, FoldersAndSocketsNotOursAreRefused) {
    const QString folder = runtime + QStringLiteral("/tarnwick");
    const QString elsewhere = test::freshDir(QStringLiteral("elsewhere"));
    const struct {
        const char* name;
        std::function<void()> make;
        QString reason;
    } cases[] = {
        {"a plain file in place of the folder",
         [&] { QFile f(folder); ASSERT_TRUE(f.open(QIODevice::WriteOnly)); },
         QStringLiteral("its folder is not a folder")},
        {"a link in place of the folder", [&] { ASSERT_TRUE(QFile::link(elsewhere, folder)); },
         QStringLiteral("its folder is not a folder")},
        {"a folder others may enter",
         [&] {
             ASSERT_TRUE(QDir().mkpath(folder));
             ::chmod(QFile::encodeName(folder).constData(), 0755);
         },
         QStringLiteral("its folder is open to other users")},
        {"a plain file in place of the socket",
         [&] {
             ASSERT_TRUE(QDir().mkpath(folder));
             ::chmod(QFile::encodeName(folder).constData(), 0700);
             QFile f(folder + QStringLiteral("/instance.sock"));
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
         },
         QStringLiteral("something else is in the place of its socket")},
        {"a folder in place of the socket",
         [&] {
             ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/instance.sock")));
             ::chmod(QFile::encodeName(folder).constData(), 0700);
         },
         QStringLiteral("something else is in the place of its socket")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(folder);
        QDir(folder).removeRecursively();
        c.make();
        Instance instance;
        const auto started = instance.start({});
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error().text, c.reason);
        EXPECT_TRUE(instance.failedOnFolder()) << "the folder is named as the fault";
        EXPECT_FALSE(started.error().text.contains(runtime)) << "the reason names no path";
    }
}

TEST_F(InstanceTest, WithoutARuntimeFolderTheSharedFallbackMustBeOurs) {
    const QByteArray tmp = qgetenv("TMPDIR");
    const QString shared = test::freshDir(QStringLiteral("tmp"));
    qputenv("TMPDIR", QFile::encodeName(shared));
    qunsetenv("XDG_RUNTIME_DIR");
    const QString base = shared + QStringLiteral("/tarnwick-") + QString::number(::getuid());
    // Made first by someone else, or left open: refused.
    ASSERT_TRUE(QDir().mkpath(base));
    ::chmod(QFile::encodeName(base).constData(), 0777);
    {
        Instance instance;
        const auto started = instance.start({});
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error().text, QStringLiteral("its folder is open to other users"));
    }
    // Made by us: 0700, and it works.
    QDir(base).removeRecursively();
    {
        Instance instance;
        EXPECT_EQ(instance.start({}), Instance::Role::Primary);
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(base).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
    qputenv("TMPDIR", tmp);
}

TEST_F(InstanceTest, AFloodNeverTakesTheSocketDown) {
    Instance first;
    ASSERT_EQ(first.start({}), Instance::Role::Primary);
    QProcess flood;
    flood.start(client(), {QStringLiteral("flood"), QStringLiteral("1100")});
    ASSERT_TRUE(flood.waitForStarted());
    int most = 0;
    ASSERT_TRUE(test::waitFor([&] {
        most = std::max(most, first.peers());
        return flood.canReadLine();
    }, 20000));
    EXPECT_EQ(flood.readLine().trimmed(), QByteArray("ready 1100"));
    EXPECT_LE(most, Instance::kMaxPeers);
    // The held connections run out their deadline; the socket still answers.
    test::spin(Instance::kPeerDeadlineMs + 500);
    EXPECT_EQ(first.peers(), 0);
    QStringList received;
    QObject::connect(&first, &Instance::argumentsReceived, [&](const QStringList& a) { received = a; });
    EXPECT_EQ(helper({QStringLiteral("start"), QStringLiteral("after")}), QStringList{QStringLiteral("handed")});
    EXPECT_TRUE(test::waitFor([&] { return received == QStringList{QStringLiteral("after")}; }, 10000));
    flood.closeWriteChannel();
    flood.waitForFinished();
}

TEST_F(InstanceTest, PeersThatLingerOrSendTooMuchAreDropped) {
    Instance first;
    ASSERT_EQ(first.start({}), Instance::Role::Primary);
    auto connectPeer = [] {
        auto s = std::make_unique<QLocalSocket>();
        s->connectToServer(Instance::socketPath());
        EXPECT_TRUE(s->waitForConnected(10000));
        return s;
    };
    // Each drop says why: one for its size or its form is told from one at
    // the deadline, however long the machine took to get there.
    QStringList lines;
    Log::setSink([&](LogLevel, const QString& line) { lines << line; });
    const auto droppedFor = [&](const QString& why) { return lines.filter(QStringLiteral("instance: dropped a peer ") + why).size(); };
    QElapsedTimer clock;

    // Silent: dropped at the deadline, not before.
    auto idle = connectPeer();
    clock.start();
    EXPECT_TRUE(closedWithin(*idle, Instance::kPeerDeadlineMs + 10000));
    EXPECT_GE(clock.elapsed(), Instance::kPeerDeadlineMs - 200);
    EXPECT_TRUE(lines.filter(QStringLiteral("instance: dropped")).isEmpty()) << lines.join(u'\n').toStdString();

    // A frame announcing more than the cap: dropped as soon as the length is there.
    auto huge = connectPeer();
    huge->write(QByteArray("\x7f\xff\xff\xff", 4));
    huge->flush();
    EXPECT_TRUE(closedWithin(*huge, 10000));
    EXPECT_EQ(droppedFor(QStringLiteral("announcing 2147483647 bytes")), 1) << lines.join(u'\n').toStdString();

    // More bytes than the cap allows, whatever the frame says: dropped while sending.
    auto stream = connectPeer();
    const QByteArray chunk(64 * 1024, 'x');
    stream->write(QByteArray("\x00\x0f\xff\xff", 4));
    for (int i = 0; i < 40 && stream->state() == QLocalSocket::ConnectedState; ++i) {
        stream->write(chunk);
        stream->waitForBytesWritten(50);
        QCoreApplication::processEvents();
    }
    EXPECT_TRUE(closedWithin(*stream, 10000));
    EXPECT_EQ(droppedFor(QStringLiteral("that sent more than")), 1) << lines.join(u'\n').toStdString();

    // A well-sized frame holding no argument list.
    auto malformed = connectPeer();
    malformed->write(frame("not an argument list"));
    malformed->flush();
    EXPECT_TRUE(closedWithin(*malformed, 10000));
    EXPECT_EQ(droppedFor(QStringLiteral("that sent a malformed argument list")), 1) << lines.join(u'\n').toStdString();
    Log::setSink(nullptr);

    // And the instance still takes a proper hand-over.
    EXPECT_EQ(helper({QStringLiteral("start"), QStringLiteral("still")}), QStringList{QStringLiteral("handed")});
}

TEST_F(InstanceTest, AServerQtClosedListensAgain) {
    Instance first;
    ASSERT_EQ(first.start({}), Instance::Role::Primary);
    // Out of file handles, Qt's accept fails and it closes the server for good.
    QProcess flood;
    flood.start(client(), {QStringLiteral("flood"), QStringLiteral("20")});
    ASSERT_TRUE(flood.waitForStarted());
    ASSERT_TRUE(flood.waitForReadyRead(10000));  // connected; our loop has not accepted them yet
    QStringList lines;
    Log::setSink([&](LogLevel, const QString& line) { lines << line; });
    rlimit saved{};
    ::getrlimit(RLIMIT_NOFILE, &saved);
    const int open = int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size());
    rlimit tight = saved;
    tight.rlim_cur = rlim_t(open);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    test::spin(300);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    flood.closeWriteChannel();
    flood.waitForFinished();
    // Within the watch's period it listens again and takes a hand-over.
    test::spin(1500);
    Log::setSink({});
    EXPECT_EQ(lines.filter(QStringLiteral("listening again")).size(), 1) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(helper({QStringLiteral("start"), QStringLiteral("again")}), QStringList{QStringLiteral("handed")});
}
