// The real program and its History file. A file damaged before a start
// (cut short, overwritten, random bytes, a folder in its place, damaged
// pages that only a write runs into): the program says so once in a banner
// (read back from the screen), keeps the file aside byte for byte, and
// records the next grab in a fresh one; the old rows' picture copies stay.
// And SIGTERM (a logout), SIGINT or SIGHUP quit as the menu's Quit does, closing the
// History: history.sqlite alone, without its write-ahead log, holds every row.
#include "history/history_store.h"
#include "support/file_damage.h"
#include "support/program_holds.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScreen>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using tw::test::output;
using tw::test::overwrite;
using tw::test::randomBytes;
using tw::test::waitFor;

constexpr qint64 kPage = 4096;

QString dataDir() { return qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Tarnwick"); }
QString dbPath() { return dataDir() + QStringLiteral("/history.sqlite"); }

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Rows of a History file, read as another program reads it; -1 when it cannot be.
int rowsIn(const QString& db) {
    QByteArray out;
    if (tw::test::run(QStringLiteral("sqlite3"), {db, QStringLiteral("SELECT count(*) FROM captures;")}, &out) != 0)
        return -1;
    return out.trimmed().toInt();
}

// The files set aside, without the logs that went with them.
QStringList keptAside() {
    QStringList out = QDir(dataDir()).entryList({QStringLiteral("history.sqlite.bad-*")},
                                                QDir::AllEntries | QDir::System | QDir::Hidden);
    out.removeIf([](const QString& n) { return n.endsWith(QLatin1String("-wal")) || n.endsWith(QLatin1String("-shm")); });
    return out;
}

// The words of the screen's top right corner, where banners stand, as
// Tesseract reads them.
QString readBannerCorner() {
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect corner(screen->geometry().width() - 640, 30, 640, 300);
    return tw::test::readScreen(corner);
}

// The program, its stderr (where the log goes in tests) collected.
class App {
public:
    explicit App(const QStringList& args = {}) {
        proc_.setStandardOutputFile(QProcess::nullDevice());
        proc_.start(qEnvironmentVariable("TW_APP"), args);
        proc_.waitForStarted();
    }
    ~App() {
        if (proc_.state() != QProcess::NotRunning) {
            tw::test::signalProcess(proc_, SIGTERM);
            if (!proc_.waitForFinished(5000)) {
                tw::test::signalProcess(proc_, SIGKILL);
                proc_.waitForFinished(10000);
            }
        }
        // Its holds, its quit's included, said for the run's log.
        tw::test::sayHolds(log(), "the program");
    }
    QStringList lines() {
        err_ += proc_.readAllStandardError();
        return QString::fromUtf8(err_).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    QString log() { return lines().join(QLatin1Char('\n')); }
    bool said(const QString& text) { return !lines().filter(text).isEmpty(); }
    bool waitSaid(const QString& text, int ms = 20000) {
        return waitFor([&] { return said(text) || proc_.state() == QProcess::NotRunning; }, ms) && said(text);
    }
    bool waitLaunched() { return waitSaid(QStringLiteral("tarnwick launched"), 30000); }
    bool waitEnded(int ms = 15000) { return waitFor([&] { return proc_.state() == QProcess::NotRunning; }, ms); }
    void signal(int sig) { tw::test::signalProcess(proc_, sig); }
    bool endedCleanly() const { return proc_.exitStatus() == QProcess::NormalExit && proc_.exitCode() == 0; }

private:
    QProcess proc_;
    QByteArray err_;
};

// Copy Screen through a link handed to the running program.
void grabScreen() {
    App link({QStringLiteral("tarnwick://grab/screen")});
    ASSERT_TRUE(link.waitEnded());
}

// A History of 300 rows in a file made by the program's own store, its log
// played back into the file, and a picture copy of an old row.
std::map<QString, int> makeHistory() {
    QDir(dataDir()).removeRecursively();
    QDir().mkpath(dataDir() + QStringLiteral("/images"));
    {
        auto store = tw::HistoryStore::open(dbPath());
        EXPECT_TRUE(store);
        if (!store) return {};
    }
    // The rows in one transaction: three hundred commits are slow on a busy disk.
    EXPECT_EQ(tw::test::run(QStringLiteral("sqlite3"),
                            {dbPath(), QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                                                      "WHERE i < 300) INSERT INTO captures(ts, kind, text) SELECT i, "
                                                      "'image', replace(hex(zeroblob(20)), '00', printf('row %d ', i)) "
                                                      "FROM n; PRAGMA wal_checkpoint(TRUNCATE);")}),
              0);
    QFile old(dataDir() + QStringLiteral("/images/old.png"));
    EXPECT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("a picture of an old row");
    std::map<QString, int> roots;
    const QByteArray out = output(QStringLiteral("sqlite3"),
                                  {dbPath(), QStringLiteral("SELECT name, rootpage FROM sqlite_master WHERE rootpage > 0;")});
    for (const QByteArray& line : out.split('\n'))
        if (line.contains('|')) roots[QString::fromUtf8(line.split('|')[0])] = line.split('|')[1].toInt();
    return roots;
}

} // namespace

TEST(HistoryFileE2E, ADamagedHistoryIsSaidOnceKeptAsideAndTheNextGrabIsRecorded) {
    struct Case {
        const char* name;
        std::function<void(const std::map<QString, int>& roots)> damage;
        const char* banner;  // said at the start, or when the first grab's row is written
        bool file = true;
    };
    const std::vector<Case> cases = {
        {"cut to 50 bytes", [](auto&) { ASSERT_EQ(::truncate(QFile::encodeName(dbPath()).constData(), 50), 0); },
         "History could not be opened"},
        {"its header overwritten", [](auto&) { overwrite(dbPath(), 0, "not a database!!"); }, "History could not be opened"},
        {"random bytes", [](auto&) { overwrite(dbPath(), 0, randomBytes(QFileInfo(dbPath()).size(), 3)); },
         "History could not be opened"},
        {"its schema damaged", [](auto&) { overwrite(dbPath(), 100, randomBytes(kPage - 100, 4)); },
         "History could not be opened"},
        {"a folder in its place",
         [](auto&) {
             QFile::remove(dbPath());
             ASSERT_TRUE(QDir().mkpath(dbPath()));
         },
         "History could not be opened", false},
        {"cut in half",
         [](auto&) {
             ASSERT_EQ(::truncate(QFile::encodeName(dbPath()).constData(), QFileInfo(dbPath()).size() / 2 / kPage * kPage),
                       0);
         },
         "History could not be opened"},
        {"the table's root page damaged",
         [](const std::map<QString, int>& roots) {
             overwrite(dbPath(), qint64(roots.at(QStringLiteral("captures")) - 1) * kPage, randomBytes(kPage, 5));
         },
         "History was damaged"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto roots = makeHistory();
        ASSERT_FALSE(roots.empty());
        c.damage(roots);
        const QByteArray damaged = c.file ? readAll(dbPath()) : QByteArray();

        App app;
        ASSERT_TRUE(app.waitLaunched()) << app.log().toStdString();
        // Damage found at the start is said then; damaged pages when the
        // first grab's row is written.
        const bool atStart = QLatin1String(c.banner) == QLatin1String("History could not be opened");
        if (!atStart) grabScreen();
        const QString banner = QStringLiteral("banner shown: ") + QLatin1String(c.banner);
        EXPECT_TRUE(app.waitSaid(banner)) << app.log().toStdString();
        // And on the screen, as the user reads it.
        QString read;
        EXPECT_TRUE(waitFor([&] { return (read = readBannerCorner()).contains(QLatin1String(c.banner)); }, 10000))
            << "the corner reads: " << read.toStdString();
        if (atStart) grabScreen();
        // Recorded in a fresh file, said once, and never "Not in the History".
        EXPECT_TRUE(waitFor([] { return rowsIn(dbPath()) == 1; })) << app.log().toStdString();
        EXPECT_EQ(app.lines().filter(QStringLiteral("banner shown: History")).size(), 1) << app.log().toStdString();
        EXPECT_FALSE(app.said(QStringLiteral("Not in the History"))) << app.log().toStdString();
        EXPECT_FALSE(app.said(QStringLiteral("history insert failed"))) << app.log().toStdString();
        EXPECT_EQ(app.lines().filter(QStringLiteral("kept aside as history.sqlite.bad-")).size(), 1)
            << app.log().toStdString();

        // The damaged file lies aside as it was; the old rows' copies stay.
        // (A case that fails here goes on to the next: each is told.)
        const QStringList aside = keptAside();
        EXPECT_EQ(aside.size(), 1);
        if (aside.size() == 1) {
            const QString kept = dataDir() + QLatin1Char('/') + aside.first();
            if (c.file) {
                EXPECT_EQ(readAll(kept), damaged);
            } else {
                EXPECT_TRUE(QFileInfo(kept).isDir());
            }
        }
        EXPECT_EQ(readAll(dataDir() + QStringLiteral("/images/old.png")), QByteArray("a picture of an old row"));

        // A second grab needs nothing more.
        grabScreen();
        EXPECT_TRUE(waitFor([] { return rowsIn(dbPath()) == 2; })) << app.log().toStdString();
        EXPECT_EQ(keptAside().size(), 1);
    }
}

TEST(HistoryFileE2E, SigtermSigintAndSighupQuitAsQuitDoesAndTheHistoryFileAloneHoldsTheRow) {
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
        const QString name = QString::fromLatin1(sig == SIGTERM ? "SIGTERM" : sig == SIGINT ? "SIGINT" : "SIGHUP");
        SCOPED_TRACE(name.toStdString());
        QDir(dataDir()).removeRecursively();
        App app;
        ASSERT_TRUE(app.waitLaunched()) << app.log().toStdString();
        grabScreen();
        ASSERT_TRUE(waitFor([] { return rowsIn(dbPath()) == 1; })) << app.log().toStdString();

        app.signal(sig);
        ASSERT_TRUE(app.waitEnded()) << app.log().toStdString();
        EXPECT_TRUE(app.endedCleanly()) << app.log().toStdString();
        EXPECT_TRUE(app.said(QStringLiteral("quit on signal ") + name)) << app.log().toStdString();
        // The log was played into the file as the History closed: a copy of
        // the file alone, as a backup takes it, holds the row.
        EXPECT_FALSE(QFileInfo::exists(dbPath() + QStringLiteral("-wal")));
        const QString copy = tw::test::freshDir(QStringLiteral("copy")) + QStringLiteral("/history.sqlite");
        ASSERT_TRUE(QFile::copy(dbPath(), copy));
        EXPECT_EQ(rowsIn(copy), 1);
    }
}
