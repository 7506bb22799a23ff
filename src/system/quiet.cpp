/*
 * Finds and drives a way to hold back desktop notifications, through two backends behind one
 * interface: a hold asked of the notification server over D-Bus, or a GNOME setting switched by an
 * outside command. systemBackend() tries the server first and the setting second, and
 * findBackend() does the same on a worker so that its caller is not blocked. The server backend
 * keeps a private connection and the cookie of its hold, which set(true) obtains and set(false)
 * gives back. The GNOME backend keeps only the program to run, and its commands go through
 * runBlocking(), which puts a time limit on them.
 */
#include "system/quiet.h"

#include "system/async.h"
#include "system/log.h"
#include "system/login_item.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QFile>
#include <QUuid>
#include <QXmlStreamReader>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorosignal.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// POSIX leaves this declaration to the program; it is passed to posix_spawn so that the command
// inherits our environment.
extern char** environ;

namespace tw::quiet {

Backend::~Backend() = default;

// ---------------------------------------------------------------- the runner

namespace {

using Clock = std::chrono::steady_clock;

// Waits for the process; at the deadline its whole group is killed first.
// Whether it ended on its own (and how).
std::optional<int> reap(pid_t pid, Clock::time_point deadline, bool killed) {
    int st = 0;
    // When the caller has already killed the group, the loop is skipped and only the collecting
    // below is left. Otherwise the process is polled, because it may close its output and still go
    // on running.
    while (!killed) {
        const pid_t r = waitpid(pid, &st, WNOHANG);
        if (r == pid) break;
        // No child is left to wait for, so its exit status cannot be known.
        if (r < 0 && errno != EINTR) return std::nullopt;
        if (Clock::now() >= deadline) {
            // The pid doubles as the group's id because the process was started as leader of its
            // own group. It has not been collected yet, so the number cannot have passed to
            // another process.
            killpg(pid, SIGKILL);
            killed = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (killed) {
        // SIGKILL cannot be ignored, so this wait may block. Without it the dead process would
        // stay behind as a zombie.
        while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {}
        return std::nullopt;
    }
    // A process ended by a signal has no exit code and counts as no result; one that exits with 3
    // gives 3.
    if (!WIFEXITED(st)) return std::nullopt;
    return WEXITSTATUS(st);
}

} // namespace

// Gives nothing when the command cannot be started, overruns the limit or dies by a signal; a
// nonzero exit is still a result. One deadline covers both reading and exit: with a limit of 10
// seconds and output that ends after 9, reap() has 1 second left.
std::optional<RunResult> runBlocking(const QString& program, const QStringList& args, double limitSeconds) {
    const auto deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(limitSeconds));
    int out[2];
    // Close-on-exec keeps stray copies of the pipe out of started programs. A leftover write end
    // there would hold back the end of output.
    if (pipe2(out, O_CLOEXEC) != 0) return std::nullopt;

    // argv will point into these byte arrays, so they are all built first and must live until the
    // spawn is done.
    std::vector<QByteArray> words{QFile::encodeName(program)};
    for (const QString& a : args) words.push_back(a.toUtf8());
    std::vector<char*> argv;
    for (QByteArray& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A command that reads its input meets the end at once instead of waiting, and its error text
    // is kept out of the output.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The copy made on descriptor 1 does not carry the close-on-exec flag, so it survives into the
    // command.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A group of its own, so the limit ends whatever it started too; the
    // signals as a fresh program expects them.
    sigset_t none, defaults;
    sigemptyset(&none);
    // An ignored signal stays ignored across exec, so these two are explicitly set back to their
    // default action.
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGCHLD);
    // Zero makes the child's own pid its group id, which is what the killpg calls rely on.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // Each attribute set above takes effect only when its flag is given here.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so the program has to be given as a path. It returns the
    // error number instead of setting errno.
    const int spawned = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // Our own write end has to go, or read() would never report the end of output.
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        return std::nullopt;
    }

    QByteArray output;
    bool killed = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            killpg(pid, SIGKILL);
            killed = true;
            break;
        }
        pollfd p{out[0], POLLIN, 0};
        // The cap keeps the cast to int in range; the loop works out the time left again on each
        // turn. A silent command with 2500 ms left is polled for about 1000, 1000 and 500 ms.
        const int ready = poll(&p, 1, int(std::min<long long>(left, 1000)));
        if (ready < 0 && errno != EINTR) break;
        // A timeout or an interrupted poll goes round again, where the deadline is tested.
        if (ready <= 0) continue;
        char buf[4096];
        const ssize_t n = read(out[0], buf, sizeof buf);
        if (n > 0) {
            output.append(buf, n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;  // end of output
    }
    close(out[0]);
    // The end of output does not mean that the process has ended. If it is killed or crashes after
    // this point, the output collected so far is dropped.
    const std::optional<int> status = reap(pid, deadline, killed);
    if (!status) return std::nullopt;
    return RunResult{*status, QString::fromUtf8(output)};
}

// The parameters are taken by value and copied into the worker's function, so neither the
// suspended coroutine nor the worker depends on the caller's strings.
QCoro::Task<std::optional<RunResult>> run(QString program, QStringList args, double limitSeconds) {
    QFuture<std::optional<RunResult>> running =
        runOn(Priority::UserInitiated, [program, args, limitSeconds] { return runBlocking(program, args, limitSeconds); });
    const std::optional<RunResult> result = co_await running;
    co_return result;
}

// ---------------------------------------------------------------- the notification server

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
// The limit in milliseconds for one call, so a server that does not answer costs about a second
// per question.
constexpr int kCallMs = 1000;

QDBusMessage notificationCall(const QString& method) {
    QDBusMessage m = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
    // Asking must not start a server that is not running.
    m.setAutoStartService(false);
    return m;
}

// Asks the server to describe itself, which shows whether Inhibit exists without placing a hold to
// find out.
QDBusMessage introspection() {
    QDBusMessage m = QDBusMessage::createMethodCall(kService, kPath, QStringLiteral("org.freedesktop.DBus.Introspectable"),
                                                    QStringLiteral("Introspect"));
    m.setAutoStartService(false);
    return m;
}

// Whether the server's description lists Inhibit on its notifications interface.
bool offersInhibit(const QString& xml) {
    // Tracks whether the reader is inside the right interface, so an Inhibit method listed under
    // another one does not count. The reader treats broken XML as its end, so empty or damaged
    // text gives false unless the method was found before the damage.
    QXmlStreamReader r(xml);
    bool inInterface = false;
    while (!r.atEnd()) {
        r.readNext();
        if (r.isStartElement() && r.name() == QLatin1String("interface"))
            inInterface = r.attributes().value(QLatin1String("name")) == kInterface;
        else if (r.isEndElement() && r.name() == QLatin1String("interface"))
            inInterface = false;
        else if (inInterface && r.isStartElement() && r.name() == QLatin1String("method") &&
                 r.attributes().value(QLatin1String("name")) == QLatin1String("Inhibit"))
            return true;
    }
    return false;
}

// A D-Bus call awaited on the calling thread's event loop.
QCoro::Task<QDBusMessage> ask(QDBusConnection bus, QDBusMessage message) {
    QDBusPendingCall call = bus.asyncCall(message, kCallMs);
    QDBusPendingCallWatcher watcher(call);
    // Waits only if the reply is not in yet; a call that failed at once is answered without a turn
    // of the event loop.
    if (!watcher.isFinished()) co_await qCoro(&watcher, &QDBusPendingCallWatcher::finished);
    // A timeout or an absent service arrives as an error message too, so callers test the type
    // before they use the arguments.
    co_return watcher.reply();
}

// Holds notifications back with Inhibit, whose reply is a cookie that UnInhibit must hand back.
// The bus connection is private to the object: connectToBus returns the existing connection for a
// name already in use, so a fresh UUID goes into each name.
class NotificationServer final : public Backend {
public:
    NotificationServer()
        : connectionName_(QStringLiteral("tarnwick-quiet-") + QUuid::createUuid().toString(QUuid::WithoutBraces)),
          bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName_)) {}
    // Our connection closes, and with it any hold still on: the server lets
    // it go.
    ~NotificationServer() override { QDBusConnection::disconnectFromBus(connectionName_); }

    QString name() const override { return QStringLiteral("notifications"); }

    QCoro::Task<Presence> presence() override {
        QCoro::Task<QDBusMessage> describing = ask(bus_, introspection());
        const QDBusMessage described = co_await describing;
        // Without Inhibit in the description there is nothing to work with, and the default
        // Presence is returned.
        if (described.type() != QDBusMessage::ReplyMessage || described.arguments().isEmpty() ||
            !offersInhibit(described.arguments().first().toString()))
            co_return Presence{};
        QCoro::Task<QDBusMessage> naming = ask(bus_, notificationCall(QStringLiteral("GetServerInformation")));
        const QDBusMessage info = co_await naming;
        QString server = info.type() == QDBusMessage::ReplyMessage && !info.arguments().isEmpty()
                             ? info.arguments().first().toString()
                             : QString();
        // The server's name is only for telling the user or caller which one it is, so failing to
        // get it does not make the backend unavailable.
        if (server.isEmpty()) server = kService;
        co_return Presence{Presence::Kind::ready, server};
    }

    QCoro::Task<std::optional<bool>> isOn() override {
        QDBusMessage get = QDBusMessage::createMethodCall(kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                          QStringLiteral("Get"));
        get.setAutoStartService(false);
        // The server is asked instead of cookie_, so the answer does not rest on what this object
        // did before.
        get << kInterface << QStringLiteral("Inhibited");
        QCoro::Task<QDBusMessage> asking = ask(bus_, get);
        const QDBusMessage reply = co_await asking;
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) co_return std::nullopt;
        // Properties.Get wraps the value in a D-Bus variant, which has to be unwrapped before its
        // type can be seen.
        const QVariant v = reply.arguments().first().value<QDBusVariant>().variant();
        // toBool() would turn other types into an answer as well; anything but a real boolean
        // counts as unknown.
        if (v.typeId() != QMetaType::Bool) co_return std::nullopt;
        co_return v.toBool();
    }

    QCoro::Task<bool> set(bool on) override {
        if (on) {
            // A second Inhibit would bring a second cookie and overwrite the first, leaving a hold
            // that could no longer be released by its cookie.
            if (cookie_) co_return true;
            QDBusMessage m = notificationCall(QStringLiteral("Inhibit"));
            m << QString::fromLatin1(LoginItem::kAppID) << QStringLiteral("Recording the screen") << QVariantMap();
            QCoro::Task<QDBusMessage> asking = ask(bus_, m);
            const QDBusMessage reply = co_await asking;
            if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
                twLog.error("do not disturb: the notification server refused its hold: %{public}s", reply.errorMessage());
                co_return false;
            }
            cookie_ = reply.arguments().first().toUInt();
            co_return true;
        }
        // False here means that there was no hold of ours to release, not that notifications are
        // still held.
        if (!cookie_) co_return false;
        QDBusMessage m = notificationCall(QStringLiteral("UnInhibit"));
        m << *cookie_;
        // Forgotten before the wait, so another set(false) that runs in the meantime does not send
        // the same cookie twice.
        cookie_.reset();
        QCoro::Task<QDBusMessage> asking = ask(bus_, m);
        const QDBusMessage reply = co_await asking;
        co_return reply.type() == QDBusMessage::ReplyMessage;
    }

private:
    QString connectionName_;
    QDBusConnection bus_;
    std::optional<uint> cookie_;
};

// ---------------------------------------------------------------- GNOME

const QString kSchema = QStringLiteral("org.gnome.desktop.notifications");
const QString kKey = QStringLiteral("show-banners");
constexpr double kReadLimit = 10;
constexpr double kWriteLimit = 20;

bool gnomeSession() {
    // The variable is a list parted by colons: "ubuntu:GNOME" matches by its second entry. Entries
    // are compared whole, so "GNOME-Classic" alone does not match.
    const QStringList desktops = qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(QLatin1Char(':'));
    for (const QString& d : desktops)
        if (d.compare(QLatin1String("GNOME"), Qt::CaseInsensitive) == 0) return true;
    return false;
}

// Uses the desktop-wide setting that shows banners, so its sense is reversed: on means the setting
// is false. The object does not remember the earlier value, and set(false) writes true whatever
// was there, so a caller that wants to keep the user's choice must ask isOn() before switching.
class GnomeBanners final : public Backend {
public:
    explicit GnomeBanners(QString program) : program_(std::move(program)) {}

    QString name() const override { return QStringLiteral("gnome"); }

    QCoro::Task<Presence> presence() override {
        QCoro::Task<std::optional<RunResult>> asking = run(program_, {QStringLiteral("writable"), kSchema, kKey}, kReadLimit);
        const std::optional<RunResult> r = co_await asking;
        // A missing schema makes the command fail and a locked key makes it print "false"; both
        // mean that the setting cannot be used. The output ends in a newline, hence the trimming.
        if (!r || r->status != 0 || r->output.trimmed() != QLatin1String("true")) co_return Presence{};
        co_return Presence{Presence::Kind::ready, kSchema + QLatin1Char(' ') + kKey};
    }

    QCoro::Task<std::optional<bool>> isOn() override {
        QCoro::Task<std::optional<RunResult>> asking = run(program_, {QStringLiteral("get"), kSchema, kKey}, kReadLimit);
        const std::optional<RunResult> r = co_await asking;
        // A failed command is reported as unknown, not as off, so the caller can tell the two
        // apart.
        if (!r || r->status != 0) co_return std::nullopt;
        const QString v = r->output.trimmed();
        // Banners shown means nothing is held.
        if (v == QLatin1String("true")) co_return false;
        if (v == QLatin1String("false")) co_return true;
        co_return std::nullopt;
    }

    QCoro::Task<bool> set(bool on) override {
        const QString banners = on ? QStringLiteral("false") : QStringLiteral("true");
        QCoro::Task<std::optional<RunResult>> asking =
            run(program_, {QStringLiteral("set"), kSchema, kKey, banners}, kWriteLimit);
        const std::optional<RunResult> r = co_await asking;
        co_return r && r->status == 0;
    }

private:
    QString program_;
};

} // namespace

std::shared_ptr<Backend> notificationServer() { return std::make_shared<NotificationServer>(); }
std::shared_ptr<Backend> gnomeBanners(QString program) { return std::make_shared<GnomeBanners>(std::move(program)); }

// Tells whether the running server offers Inhibit, not whether a hold is on at the moment. Having
// no session bus, no server or no answer in time gives false.
bool notificationServerHolds() {
    // A connection of its own: the call blocks this thread only.
    const QString name = QStringLiteral("tarnwick-quiet-look-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    bool holds = false;
    {
        // The inner block ends this handle's life before the connection is closed by name below.
        QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
        if (bus.isConnected()) {
            const QDBusMessage reply = bus.call(introspection(), QDBus::Block, kCallMs);
            holds = reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
                    offersInhibit(reply.arguments().first().toString());
        }
    }
    QDBusConnection::disconnectFromBus(name);
    return holds;
}

bool gnomeBannersWritable(const QString& program) {
    // Tested first because a writable key does not show that a GNOME session is there to heed it;
    // elsewhere the command is not even started.
    if (!gnomeSession()) return false;
    const std::optional<RunResult> r = runBlocking(program, {QStringLiteral("writable"), kSchema, kKey}, kReadLimit);
    return r && r->status == 0 && r->output.trimmed() == QLatin1String("true");
}

// The server comes first, and its hold ends with our connection, while the GNOME setting stays
// until it is written again. This blocks: the server's description may take a second and the
// command up to ten. Null means that neither way is available.
std::shared_ptr<Backend> systemBackend() {
    if (notificationServerHolds()) return notificationServer();
    if (gnomeBannersWritable()) return gnomeBanners();
    return nullptr;
}

QCoro::Task<std::shared_ptr<Backend>> findBackend() {
    // The backend is built on the worker and handed over through the future, so the slow questions
    // do not hold up the caller's event loop.
    QFuture<std::shared_ptr<Backend>> finding = runOn(Priority::UserInitiated, [] { return systemBackend(); });
    const std::shared_ptr<Backend> found = co_await finding;
    co_return found;
}

} // namespace tw::quiet
