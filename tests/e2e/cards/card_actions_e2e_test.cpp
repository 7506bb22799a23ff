// The real program's card buttons, clicked as a user clicks them: Save puts
// the grab's own PNG bytes in the save folder and a banner says where; Show
// asks the file manager on the session bus to show the file, and opens its
// folder when no file manager answers; Copy Text reads the grab's text onto
// the clipboard and into its history row; and the preview dragged onto
// another program's window hands it a file that exists and holds the grab,
// and Escape during that drag ends it even when the program reads the key
// late: it is stopped over the press or over Escape and the release.
// The program runs on a private session bus with a stand-in for the
// desktop's opener, so nothing outside the test starts.
#include "card_session.h"
#include "support/drop_target.h"

#include <QDBusConnection>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMimeData>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QUrl>
#include <cstdlib>
#include <sys/prctl.h>

namespace {

using tw::test::output;
using tw::test::root;
using tw::test::screenNow;
using tw::test::spin;
using tw::test::waitFor;
using tw::test::xdotool;

using tw::test::DropTarget;

// A file manager on the session bus that notes what it is asked to show.
class FileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QStringList shown;
public Q_SLOTS:
    Q_SCRIPTABLE void ShowItems(const QStringList& uris, const QString&) { shown << uris; }
};

class CardActionsE2E : public tw::test::CardSession {
protected:
    static void SetUpTestSuite() {
        startBus();
        // The desktop's opener, as the program finds it on its PATH.
        const QString bin = root() + QStringLiteral("/bin");
        QDir().mkpath(bin);
        opened = root() + QStringLiteral("/opened.txt");
        QFile opener(bin + QStringLiteral("/xdg-open"));
        opener.open(QIODevice::WriteOnly);
        opener.write(QStringLiteral("#!/bin/sh\necho \"$@\" >> '%1'\n").arg(opened).toUtf8());
        opener.close();
        opener.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QProcessEnvironment& env = appEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
        env.insert(QStringLiteral("PATH"), bin + QLatin1Char(':') + env.value(QStringLiteral("PATH")));

        shots = root() + QStringLiteral("/Shots");
        tw::Defaults& d = tw::Defaults::standard();
        d.set(QStringLiteral("saveFolder"), shots);
        d.set(QStringLiteral("fileNamePattern"), QStringLiteral("card grab"));
        d.set(QStringLiteral("saveFormat"), QStringLiteral("png"));
        CardSession::SetUpTestSuite();
    }
    static void TearDownTestSuite() {
        CardSession::TearDownTestSuite();
        if (bus) {
            bus->terminate();
            bus->waitForFinished(5000);
            delete bus;
        }
    }
    void SetUp() override {
        CardSession::SetUp();
        tw::Defaults::standard().set(QStringLiteral("saveEveryGrab"), false);
    }

    // A bus of the test's own with nothing on it that could start on demand.
    static void startBus() {
        const QString config = root() + QStringLiteral("/runtime/bus.conf");
        QFile conf(config);
        conf.open(QIODevice::WriteOnly);
        conf.write(QStringLiteral("<busconfig><type>session</type><listen>unix:dir=%1</listen><auth>EXTERNAL</auth>"
                                  "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                                  "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>")
                       .arg(root() + QStringLiteral("/runtime"))
                       .toUtf8());
        conf.close();
        bus = new QProcess;
        bus->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        bus->setStandardErrorFile(QProcess::nullDevice());
        bus->start(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"), QStringLiteral("--print-address")});
        bus->waitForStarted(5000);
        while (!bus->canReadLine() && bus->waitForReadyRead(5000)) {
        }
        busAddress = QString::fromUtf8(bus->readLine().trimmed());
    }

    // Copy Screen, and the PNG bytes it puts on the clipboard.
    static QByteArray grabScreen() {
        grabWith(QStringLiteral("ctrl+shift+1"));
        return output(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                                QStringLiteral("-t"), QStringLiteral("image/png"), QStringLiteral("-o")});
    }
    // The card's buttons: Save (or Show), Pin, Copy Text, Edit.
    static void click(const QRect& card, int i) {
        const QPoint p = button(card, i, 4);
        tw::test::clickAt(p.x(), p.y());
    }
    static bool gone(const QImage& bare, const QRect& card) {
        return waitFor([&] {
            const QPoint c = card.center();
            return (screenNow().pixel(c) & 0xffffff) == (bare.pixel(c) & 0xffffff);
        }, 5000);
    }
    static QByteArray bytesOf(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    static inline QProcess* bus = nullptr;
    static inline QString busAddress, opened, shots;
};

} // namespace

TEST_F(CardActionsE2E, SaveWritesTheGrabAndSaysWhere) {
    const QByteArray png = grabScreen();
    const QImage bare = QImage::fromData(png, "PNG").convertToFormat(QImage::Format_RGB32);
    const QRect card = newestCard(bare);
    ASSERT_FALSE(card.isEmpty()) << logText().toStdString();
    click(card, 0);
    const QString file = shots + QStringLiteral("/card grab.png");
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(file); }, 10000)) << logText().toStdString();
    EXPECT_EQ(bytesOf(file), png) << "the file holds what the clipboard had";
    EXPECT_TRUE(waitFor([] { return logText().contains(QStringLiteral("banner shown: Saved to Shots")); }, 10000));
    EXPECT_TRUE(gone(bare, card)) << "the card stayed";
}

TEST_F(CardActionsE2E, ShowOpensTheFoldersWhenNoFileManagerAnswersElseTheFileManagerShowsTheFile) {
    tw::Defaults::standard().set(QStringLiteral("saveEveryGrab"), true);
    // No file manager on the bus: the folder opens with the desktop's opener.
    QByteArray png = grabScreen();
    QImage bare = QImage::fromData(png, "PNG").convertToFormat(QImage::Format_RGB32);
    QRect card = newestCard(bare);
    ASSERT_FALSE(card.isEmpty());
    click(card, 0);  // "Show", while or after the grab is saved
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(opened); }, 15000)) << logText().toStdString();
    EXPECT_EQ(QString::fromUtf8(bytesOf(opened)).trimmed(), QUrl::fromLocalFile(shots).toString());
    EXPECT_TRUE(gone(bare, card));

    // With a file manager on the bus, it is asked to show that very file.
    FileManager fm;
    struct OnBus {
        QDBusConnection conn = QDBusConnection::connectToBus(busAddress, QStringLiteral("fm"));
        ~OnBus() {
            conn.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
            QDBusConnection::disconnectFromBus(QStringLiteral("fm"));
        }
    } on;
    QDBusConnection& conn = on.conn;
    ASSERT_TRUE(conn.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &fm,
                                    QDBusConnection::ExportScriptableSlots));
    ASSERT_TRUE(conn.registerService(QStringLiteral("org.freedesktop.FileManager1")));
    png = grabScreen();
    bare = QImage::fromData(png, "PNG").convertToFormat(QImage::Format_RGB32);
    card = newestCard(bare);
    ASSERT_FALSE(card.isEmpty());
    click(card, 0);
    ASSERT_TRUE(waitFor([&] { return !fm.shown.isEmpty(); }, 10000)) << logText().toStdString();
    const QString file = QUrl(fm.shown.first()).toLocalFile();
    EXPECT_EQ(QFileInfo(file).absolutePath(), shots);
    EXPECT_EQ(bytesOf(file), png);
}

TEST_F(CardActionsE2E, CopyTextReadsTheGrabOntoTheClipboardAndIntoItsRow) {
    QLabel words(QStringLiteral("Harbour lights at dusk"));
    words.setWindowFlags(Qt::FramelessWindowHint);
    words.setStyleSheet(QStringLiteral("background: white; color: black; font-family: 'DejaVu Sans'; font-size: 44px"));
    words.setGeometry(200, 450, 900, 140);
    words.show();
    ASSERT_TRUE(tw::test::waitShown(words));
    const QByteArray png = grabScreen();
    const QImage bare = QImage::fromData(png, "PNG").convertToFormat(QImage::Format_RGB32);
    const QRect card = newestCard(bare);
    ASSERT_FALSE(card.isEmpty());
    click(card, 2);
    QString text;
    ASSERT_TRUE(waitFor([&] {
        text = QString::fromUtf8(output(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-o")}));
        return text.contains(QStringLiteral("Harbour lights"));
    }, 60000)) << text.toStdString() << logText().toStdString();
    // The grab's row keeps the text for search.
    const QString db = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Tarnwick/history.sqlite");
    QByteArray row;
    EXPECT_TRUE(waitFor([&] {
        row = output(QStringLiteral("sqlite3"), {db, QStringLiteral("select text from captures order by id desc limit 1")});
        return row.contains("Harbour lights");
    }, 10000)) << row.toStdString();
}

TEST_F(CardActionsE2E, ThePreviewDragsOutAsAFileAnotherProgramTakes) {
    DropTarget target;
    target.setWindowTitle(QStringLiteral("chat"));
    target.setGeometry(300, 500, 500, 300);
    target.show();
    ASSERT_TRUE(tw::test::waitShown(target));
    // Drags the newest card's preview onto the target, at a hand's pace.
    // Lets go (or presses Escape, when asked, and then lets go) once the
    // target has taken a position of the drag: before that the drag may not
    // have begun on a busy machine, and an Escape then ends nothing.
    auto dragOnto = [&](const QRect& card, bool escape) {
        const QPoint from(card.left() + 130, card.bottom() + 1 - 60 - 66), to = target.geometry().center();
        xdotool({QStringLiteral("mousemove"), QString::number(from.x()), QString::number(from.y()),
                 QStringLiteral("mousedown"), QStringLiteral("1")});
        const int moves = target.moves;
        for (int i = 1; i <= 12; ++i) {
            const QPoint p = from + (to - from) * i / 12;
            xdotool({QStringLiteral("mousemove"), QString::number(p.x()), QString::number(p.y())});
            spin(80);
        }
        EXPECT_TRUE(waitFor([&] { return target.moves > moves; }, 10000)) << "the drag never reached the target";
        if (escape) {
            xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
            spin(300);
        }
        xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
    };

    // Escape during the drag ends it: nothing is dropped and the card stays.
    QByteArray png = grabScreen();
    QImage bare = QImage::fromData(png, "PNG").convertToFormat(QImage::Format_RGB32);
    QRect card = newestCard(bare);
    ASSERT_FALSE(card.isEmpty());
    dragOnto(card, true);
    // (Had it dropped after all, the drop below would be the second.)
    EXPECT_TRUE(target.dropped.isEmpty());
    EXPECT_EQ(newestCard(bare), card) << "the card went with the cancelled drag";

    png = grabScreen();
    bare = QImage::fromData(png, "PNG").convertToFormat(QImage::Format_RGB32);
    card = newestCard(bare);
    ASSERT_FALSE(card.isEmpty());
    const int cards = cardsLike(card);
    ASSERT_GE(cards, 1);
    dragOnto(card, false);
    ASSERT_TRUE(waitFor([&] { return !target.dropped.isEmpty(); }, 10000)) << logText().toStdString();
    ASSERT_EQ(target.dropped.size(), 1);
    EXPECT_EQ(target.drops, 1) << "the drag that Escape ended dropped too";
    EXPECT_EQ(target.action, Qt::CopyAction);
    const QString file = target.dropped.first().toLocalFile();
    EXPECT_EQ(QFileInfo(file).absolutePath(), qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/Tarnwick-Drag"));
    EXPECT_EQ(QFileInfo(file).fileName(), QStringLiteral("card grab.png"));
    EXPECT_EQ(bytesOf(file), png) << "the dropped file holds the grab";
    EXPECT_TRUE(waitFor([&] { return cardsLike(card) == cards - 1; }, 10000)) << "a card that was dropped somewhere closes"
        << "; the card " << card.width() << "x" << card.height() << "+" << card.x() << "+" << card.y() << " of "
        << cards << " alike; shown: " << shownWindows();
}


namespace {
// Where the program is held still during a drag of the preview that Escape
// ends, and what a user sees it do once it goes on.
struct HeldDrag {
    const char* name;
    bool fromPress;   // stopped before the press, until the pointer is on the target
    bool overEscape;  // stopped before Escape, until the button is up
};
} // namespace

TEST_F(CardActionsE2E, EscapeEndsThePreviewsDragHoweverLateTheProgramReadsIt) {
    DropTarget target;
    target.setWindowTitle(QStringLiteral("chat"));
    target.setGeometry(300, 500, 500, 300);
    target.show();
    ASSERT_TRUE(tw::test::waitShown(target));
    const pid_t pid = pid_t(app->processId());
    const HeldDrag rows[] = {
        // The press is read with the pointer already over another program.
        {"stopped from the press until the pointer is on the target", true, false},
        // Escape and the release wait together to be read.
        {"stopped from Escape until the button is up", false, true},
    };
    const QImage bare = QImage::fromData(grabScreen(), "PNG").convertToFormat(QImage::Format_RGB32);
    const QRect card = newestCard(bare);
    ASSERT_FALSE(card.isEmpty());
    const QPoint from(card.left() + 130, card.bottom() + 1 - 60 - 66), to = target.geometry().center();
    const auto moveTo = [](QPoint p) {
        xdotool({QStringLiteral("mousemove"), QString::number(p.x()), QString::number(p.y())});
    };
    for (const HeldDrag& row : rows) {
        SCOPED_TRACE(row.name);
        const int moves = target.moves;
        moveTo(from);
        // Whatever fails, the program goes on after the row.
        const auto goOn = qScopeGuard([pid] { ::kill(pid, SIGCONT); });
        // Stopped inside a stretch, the program logs that stretch as a hold
        // once it goes on: this test's own.
        qsizetype atStop = logText().size();
        QElapsedTimer stopped;
        stopped.start();
        qint64 pressStopMs = 0;
        if (row.fromPress) {
            ASSERT_EQ(::kill(pid, SIGSTOP), 0);
        }
        xdotool({QStringLiteral("mousedown"), QStringLiteral("1")});
        for (int i = 1; i <= 12; ++i) {
            moveTo(from + (to - from) * i / 12);
            spin(80);
        }
        if (row.fromPress) {
            ASSERT_EQ(::kill(pid, SIGCONT), 0);
            pressStopMs = stopped.elapsed();
            for (int i = 1; i <= 3; ++i) {
                moveTo(to + QPoint(i * 8, 0));
                spin(80);
            }
        }
        EXPECT_TRUE(waitFor([&] { return target.moves > moves; }, 10000)) << "the drag never reached the target";
        if (row.fromPress) expectedHolds << tw::test::holdOfAStop(logText().mid(atStop), pressStopMs);
        if (row.overEscape) {
            atStop = logText().size();
            stopped.restart();
            ASSERT_EQ(::kill(pid, SIGSTOP), 0);
        }
        xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
        if (!row.overEscape) spin(300);
        xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
        if (row.overEscape) {
            ASSERT_EQ(::kill(pid, SIGCONT), 0);
        }
        const qint64 stoppedMs = stopped.elapsed();
        // A drop would come within moments of the program going on.
        spin(1500);
        EXPECT_EQ(target.drops, 0) << "the drag that Escape ended dropped";
        EXPECT_EQ(newestCard(bare), card) << "the card went with the cancelled drag";
        if (row.overEscape) expectedHolds << tw::test::holdOfAStop(logText().mid(atStop), stoppedMs);
    }
}

#include "card_actions_e2e_test.moc"
