// Showing a file in the file manager over a private D-Bus session bus:
// a file manager that owns org.freedesktop.FileManager1 is asked to show the
// file; with none on the bus, the file's folder is opened instead. Opening
// is caught through Qt's URL handlers, so no program ever starts.
#include "history/window/history_window.h"
#include "support/test_env.h"
#include "system/defaults.h"
#include "system/workspace.h"
#include "window_fixture.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QUrl>
#include <gtest/gtest.h>
#include <sys/prctl.h>

#include <csignal>

using namespace tw;
using namespace tw::test;

namespace {

// A bus of our own in the test's runtime folder, with no services to start
// on demand, so nothing answers unless a test puts it there.
class PrivateBus : public ::testing::Environment {
public:
    // Each failed step just returns and leaves address_ empty. Reveal::SetUp checks for that and
    // fails its tests there, so none of them runs against the user's real session bus.
    void SetUp() override {
        const QString runtime = root() + QStringLiteral("/runtime");
        const QString config = runtime + QStringLiteral("/bus.conf");
        QFile conf(config);
        if (!conf.open(QIODevice::WriteOnly)) return;
        // (No raw string here: moc would lose its way in this file.)
        const QString text = QStringLiteral("<busconfig>\n"
                                            "  <type>session</type>\n"
                                            "  <listen>unix:dir=%1</listen>\n"
                                            "  <auth>EXTERNAL</auth>\n"
                                            "  <policy context=\"default\">\n"
                                            "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                                            "    <allow eavesdrop=\"true\"/>\n"
                                            "    <allow own=\"*\"/>\n"
                                            "  </policy>\n"
                                            "</busconfig>\n")
                                 .arg(runtime);
        conf.write(text.toUtf8());
        // Closed before the daemon starts, so the whole text is on disk when the daemon reads it.
        conf.close();
        daemon_ = new QProcess();
        // The bus ends with this program, however it ends.
        daemon_->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        daemon_->setStandardErrorFile(QProcess::nullDevice());
        // With --nofork the daemon stays the direct child, so the death signal set above and
        // terminate() in TearDown reach it. --print-address writes the socket's address to
        // standard output, which is read below.
        daemon_->start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"), QStringLiteral("--print-address")});
        if (!daemon_->waitForStarted(5000)) return;
        // Waits until a whole line is there, since half an address would be useless.
        // waitForReadyRead returns false on a timeout or when the daemon exits, which ends the
        // loop.
        while (!daemon_->canReadLine() && daemon_->waitForReadyRead(5000)) {
        }
        address_ = daemon_->readLine().trimmed();
        // QtDBus connects to the session bus once and then keeps that connection, so the variable
        // must be set before the first use of sessionBus(). A global environment is set up before
        // the first test, which is early enough.
        if (!address_.isEmpty()) qputenv("DBUS_SESSION_BUS_ADDRESS", address_);
    }
    void TearDown() override {
        // Null when the configuration file could not be opened, as SetUp then returned before
        // creating the process.
        if (!daemon_) return;
        daemon_->terminate();
        if (!daemon_->waitForFinished(5000)) {
            daemon_->kill();
            daemon_->waitForFinished();
        }
        delete daemon_;
    }
    static QString address() { return QString::fromUtf8(address_); }

private:
    QProcess* daemon_ = nullptr;
    // Static, so OnBus and Reveal can read it without holding the environment object, which
    // belongs to GoogleTest.
    static inline QByteArray address_;
};

// Registered while globals are initialised, before the tests run. GoogleTest takes ownership of
// the object and deletes it, so nothing here may do so.
[[maybe_unused]] auto* const gBus = ::testing::AddGlobalTestEnvironment(new PrivateBus);

// Stands in for the desktop's URL opener.
class Opened : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public Q_SLOTS:
    // setUrlHandler finds this slot by the name "open" given in Reveal::SetUp; a rename has to
    // change both.
    void open(const QUrl& url) { urls << url; }
};

// A file manager on the bus; a silent one takes the call and never answers.
class FileManager : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    explicit FileManager(bool silent = false) : silent_(silent) {}
    QStringList shown;
public Q_SLOTS:
    // OnBus exports scriptable slots only, so without Q_SCRIPTABLE the bus would not offer this
    // method. The second argument is part of the interface's signature and must stay, though it is
    // not used.
    Q_SCRIPTABLE void ShowItems(const QStringList& uris, const QString&) {
        // Recorded before the silent branch, so a test can tell a call that arrived unanswered
        // from one that never came.
        shown << uris;
        // Stops QtDBus from sending its automatic reply when the slot returns. As no reply follows
        // later, the caller waits until its own time limit.
        if (silent_) setDelayedReply(true);
    }

private:
    bool silent_;
};

// Puts a file manager on the bus under its well-known name for one test.
class OnBus {
public:
    // Uses a connection separate from sessionBus(), so the call travels over the bus as it would
    // to another program. connectToBus returns the existing connection when the name is already in
    // use, hence a different name in each test.
    OnBus(FileManager* fm, const QString& name) : name_(name), bus_(QDBusConnection::connectToBus(PrivateBus::address(), name)) {
        // The object is in place before the service name is claimed, so whoever sees the name can
        // already call the object.
        EXPECT_TRUE(bus_.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), fm,
                                        QDBusConnection::ExportScriptableSlots));
        EXPECT_TRUE(bus_.registerService(QStringLiteral("org.freedesktop.FileManager1")));
    }
    // Taken down in reverse order: the service name first, so no new caller arrives while the
    // object is being removed. The FileManager must outlive this, so the tests declare it first.
    ~OnBus() {
        bus_.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
        bus_.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
        QDBusConnection::disconnectFromBus(name_);
    }

private:
    QString name_;
    QDBusConnection bus_;
};

class Reveal : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(PrivateBus::address().isEmpty()) << "no private session bus";
        // Qt keeps a pointer to opened, which lives only as long as this test, so TearDown must
        // take the handler off again.
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &opened, "open");
        dir = freshDir(QStringLiteral("reveal"));
        // The space and the # are deliberate: unescaped in a URL, the # would begin a fragment and
        // cut the file name short.
        file = dir + QStringLiteral("/Take 1 #2.mp4");
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    void TearDown() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }

    // The answer comes through a callback that writes to the local variable how, so it has to
    // arrive before this returns. The 10-second wait is meant to outlast timeoutMs. An empty
    // result means no answer came and fails the caller's comparison.
    std::optional<workspace::Revealed> reveal(const QString& path, int timeoutMs = workspace::kRevealTimeoutMs) {
        std::optional<workspace::Revealed> how;
        workspace::reveal(path, [&](workspace::Revealed r) { how = r; }, {}, timeoutMs);
        waitFor([&] { return how.has_value(); }, 10000);
        return how;
    }

    Opened opened;
    QString dir, file;
};

} // namespace

TEST_F(Reveal, OpensTheFolderWhenNoFileManagerAnswers) {
    // Also catches a file manager left on the bus by another test, which would make this one check
    // the wrong path.
    ASSERT_FALSE(QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("org.freedesktop.FileManager1")));
    EXPECT_EQ(reveal(file), workspace::Revealed::FolderOpened);
    EXPECT_EQ(opened.urls, QList<QUrl>{QUrl::fromLocalFile(dir)});
}

TEST_F(Reveal, AsksTheFileManagerToShowTheFileSelected) {
    FileManager fm;
    OnBus on(&fm, QStringLiteral("tw-file-manager"));
    EXPECT_EQ(reveal(file), workspace::Revealed::Selected);
    EXPECT_EQ(fm.shown, QStringList{QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded)});
    // The line above builds its expected value with QUrl as well; this one spells the escapes out,
    // %20 for the space and %23 for the #.
    EXPECT_TRUE(fm.shown.value(0).endsWith(QStringLiteral("/Take%201%20%232.mp4"))) << fm.shown.value(0).toStdString();
    EXPECT_TRUE(opened.urls.isEmpty()) << "the folder opened as well";
}

TEST_F(Reveal, AFileManagerThatNeverAnswersGivesWayToTheFolder) {
    FileManager fm(true);
    OnBus on(&fm, QStringLiteral("tw-silent"));
    EXPECT_EQ(reveal(file, 300), workspace::Revealed::FolderOpened);
    // Proves the call did reach the file manager, so the folder was opened after an unanswered
    // request and not because none was found.
    EXPECT_EQ(fm.shown.size(), 1);
    EXPECT_EQ(opened.urls, QList<QUrl>{QUrl::fromLocalFile(dir)});
}

// Leaves the window's own reveal action in place, unlike the window tests, which replace it with a
// recorder. The click therefore runs the path from the button to the URL handler.
TEST_F(Reveal, TheWindowsShowInFilesOpensTheFolderWithNoFileManager) {
    HistoryFixture f = HistoryFixture::make(3);
    auto settings = Defaults::inMemory();
    HistoryWindow::Env env;
    env.defaults = settings.get();
    HistoryWindow window(f.store, env);
    QSignalSpy spy(&window, &HistoryWindow::refreshed);
    window.showAndFocus();
    ASSERT_TRUE(spy.wait(10000));
    ASSERT_EQ(window.revealButton()->text(), QStringLiteral("Show in Files"));
    window.revealButton()->click();
    ASSERT_TRUE(waitFor([&] { return !opened.urls.isEmpty(); }, 10000));
    // The selected row is the newest, index 2, a picture grab. Its file is the copy in the images
    // folder, so that folder is opened.
    EXPECT_EQ(opened.urls, QList<QUrl>{QUrl::fromLocalFile(f.dir + QStringLiteral("/images"))});
}

#include "reveal_test.moc"
