#include "system/instance.h"

#include "system/files.h"
#include "system/log.h"
#include "system/quit_signals.h"

#include <QDataStream>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace tw {

namespace {

constexpr char kAck[] = "ok";
// The answer of a copy that is quitting: the sender waits to take its place.
constexpr char kQuitting[] = "no";

QString runtimeBase() {
    const QString base = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!base.isEmpty() && QDir::isAbsolutePath(base)) return base;
    return QDir::tempPath() + QStringLiteral("/tarnwick-") + QString::number(::getuid());
}

// Makes the folder when it is missing, then accepts it only as a real folder
// (not a link) of ours that nobody else may enter.
Result<void> privateFolder(const QString& path) {
    return files::ensurePrivateFolder(path, QStringLiteral("its folder"));
}

std::optional<ucred> peerOf(qintptr fd) {
    struct ucred cred {};
    socklen_t len = sizeof cred;
    if (::getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return std::nullopt;
    return cred;
}

bool peerIsUs(qintptr fd) {
    const std::optional<ucred> cred = peerOf(fd);
    return cred && cred->uid == ::getuid();
}

uint32_t readU32(const QByteArray& b, qsizetype at) {
    const auto* p = reinterpret_cast<const uint8_t*>(b.constData()) + at;
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// A running copy that takes no hand-over in time (stopped, or too busy to
// take its connections): the sender gives up, and the copy, once it goes
// on, drops what it sent (Instance::serve).
Error notAnswering(const QString& detail) {
    return Error(Error::Code::timedOut, QStringLiteral("the running copy is not answering"), detail);
}

// Whether the peer has closed its end: a sender that gave up waiting.
bool peerGone(QLocalSocket* s) {
    if (s->state() != QLocalSocket::ConnectedState) return true;
    pollfd p{static_cast<int>(s->socketDescriptor()), POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// What one try at a hand-over came to.
struct HandOff {
    enum class Outcome {
        taken,       // the running copy has the arguments
        noListener,  // nothing listens (a copy between its lock and its socket, either way)
        quitting,    // the copy is quitting: it said so, or let go of the connection unanswered
        stopped,     // the copy is stopped (SIGSTOP), nothing said of its quit
        failed,      // `error` says why
    };
    Outcome outcome = Outcome::failed;
    Error error;
};

// Points the quit mark's descriptor `mark` at what `to` opened (closing
// `to`), in one step: the number a signal handler may write to at any
// moment never names anything else.
bool pointMark(int to, int mark) {
    if (to < 0) return false;
    const bool pointed = ::dup3(to, mark, O_CLOEXEC) >= 0;
    const int err = errno;
    ::close(to);
    errno = err;
    return pointed;
}

// Whether the copy holding the lock marked its quit as begun (its signal
// handler writes into the lock file; a new instance empties it).
bool quitMarked(int lockFd) {
    char c = 0;
    return ::pread(lockFd, &c, 1, 0) == 1 && c == 'q';
}

// Whether the running copy was asked to quit and has not yet said so: its
// quit mark, or a quit signal still waiting for it (a copy stopped when the
// signal came has run no handler yet; it quits as soon as it goes on).
bool quitAskedOf(int lockFd, pid_t pid) { return (lockFd >= 0 && quitMarked(lockFd)) || QuitSignals::pendingIn(pid); }

// Whether the process is stopped (SIGSTOP, a terminal's Ctrl+Z). A quit
// signal one of its threads took just before it stopped shows nowhere
// until it goes on.
bool stoppedProcess(pid_t pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly)) return false;
    const QByteArray line = stat.readAll();
    const qsizetype name = line.lastIndexOf(')');  // the name may hold anything
    return name > 0 && line.mid(name + 2, 1) == "T";
}

// One try at handing the arguments to the listener at `path`, which must
// run as us; `lockFd` is the lock file the running copy holds.
HandOff handOff(const QString& path, const QByteArray& payload, int timeoutMs, int lockFd = -1) {
    using O = HandOff::Outcome;
    QElapsedTimer clock;
    clock.start();
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(std::max(100, std::min(timeoutMs, 1000)))) return {O::noListener, {}};
    const std::optional<ucred> peer = peerOf(socket.socketDescriptor());
    if (!peer || peer->uid != ::getuid())
        return {O::failed, Error(Error::Code::denied, QStringLiteral("the instance socket is held by another user"))};
    QByteArray framed;
    {
        QDataStream ds(&framed, QIODevice::WriteOnly);
        ds.setVersion(Instance::kWireVersion);
        ds << payload;
    }
    socket.write(framed);
    while (socket.bytesToWrite() > 0) {
        if (socket.waitForBytesWritten(std::max(100, timeoutMs - int(clock.elapsed())))) continue;
        // A copy that let go of its socket as its quit began.
        if (socket.state() != QLocalSocket::ConnectedState || quitAskedOf(lockFd, peer->pid)) return {O::quitting, {}};
        return {O::failed, notAnswering(QStringLiteral("it stopped reading: ") + socket.errorString())};
    }
    // The running instance acknowledges, so nothing is lost when we exit.
    QByteArray answer;
    while (answer.size() < qsizetype(sizeof kAck - 1) && clock.elapsed() < timeoutMs) {
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(std::max(100, timeoutMs - int(clock.elapsed()))))
            break;
        answer += socket.readAll();
    }
    if (answer == kAck) return {O::taken, {}};
    if (answer == kQuitting) return {O::quitting, {}};
    // Still connected and silent: too busy to answer while its quit has
    // begun, or stopped, or too busy for good.
    if (socket.state() == QLocalSocket::ConnectedState) {
        if (quitAskedOf(lockFd, peer->pid)) return {O::quitting, {}};
        if (stoppedProcess(peer->pid)) return {O::stopped, notAnswering(QStringLiteral("it is stopped"))};
        return {O::failed, notAnswering(QStringLiteral("no answer to the hand-over"))};
    }
    // Let go of unanswered: the copy's quit began and its socket went with
    // the connections it had not served.
    return {O::quitting, {}};
}

} // namespace

QStringList Instance::handOverForm(const QStringList& args) {
    QStringList out;
    out.reserve(args.size());
    for (const QString& a : args) {
        const QFileInfo info(a);
        const bool relativeFile = !a.isEmpty() && !a.startsWith(QLatin1Char('-')) && info.isRelative() && info.exists();
        out << (relativeFile ? info.absoluteFilePath() : a);
    }
    return out;
}

Instance::Instance(QObject* parent) : QObject(parent) {}

Instance::~Instance() { release(); }

void Instance::release() {
    delete std::exchange(folderWatch_, nullptr);
    if (folderFd_ >= 0) ::close(std::exchange(folderFd_, -1));
    if (retry_) retry_->stop();
    // The socket goes before the lock: a start that takes the lock then
    // finds no socket of ours to remove, or to hand over to.
    delete std::exchange(server_, nullptr);
    // The quit mark goes with the place: the lock file is the next
    // instance's from now on, and a quit signal that comes while this copy
    // finishes must not mark it. The description is pointed at nothing in
    // one step, so a handler writing at this moment writes either here,
    // before the place is free, or nowhere.
    if (quitMarkFd_ >= 0) {
        const int nothing = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (!pointMark(nothing, quitMarkFd_))
            twLog.error("instance: the quit mark stays with the lock file: %{public}s", files::errnoText(errno));
    }
    if (lockFd_ >= 0) ::close(std::exchange(lockFd_, -1));
}

QString Instance::folder() { return runtimeBase() + QStringLiteral("/tarnwick"); }
QString Instance::socketPath() { return folder() + QStringLiteral("/instance.sock"); }

Result<Instance::Role> Instance::start(const QStringList& args, int timeoutMs) {
    failedOnFolder_ = true;
    // Without XDG_RUNTIME_DIR the base lies in the shared temporary folder,
    // where another user could have made it first.
    if (qEnvironmentVariable("XDG_RUNTIME_DIR").isEmpty() || !QDir::isAbsolutePath(qEnvironmentVariable("XDG_RUNTIME_DIR"))) {
        if (auto ok = privateFolder(runtimeBase()); !ok) return fail(ok.error());
    }
    if (auto ok = privateFolder(folder()); !ok) return fail(ok.error());

    // The lock decides who runs, so two starts at once never both listen and
    // a running instance whose socket is gone still counts.
    const QByteArray lockPath = QFile::encodeName(folder() + QStringLiteral("/instance.lock"));
    const int fd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int err = errno;
        return fail(Error::fromErrno(err, QStringLiteral("cannot open its lock: %1").arg(files::errnoText(err))));
    }
    failedOnFolder_ = false;
    const QByteArray payload = encodeArguments(handOverForm(args));
    if (payload.size() > kMaxPayload) {
        ::close(fd);
        return fail(Error(Error::Code::tooLarge, QStringLiteral("it was given more arguments than it can hand over")));
    }
    // A copy that is quitting lets go of its lock and socket as its quit
    // begins; a start that meets it waits for that, as long as kQuitWaitMs,
    // and then runs in its place. Meanwhile it tries the lock again and
    // again: a copy may answer no more than that it is quitting.
    QElapsedTimer clock;
    clock.start();
    bool quitting = false;
    // A copy that is stopped may have been asked to quit just before (its
    // handler has not run, so nothing shows it): it is waited for as one
    // that quits, until it goes on and answers, or lets go, or the wait ends.
    std::optional<Error> stopped;
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int e = errno;
        if (e != EWOULDBLOCK) {
            ::close(fd);
            failedOnFolder_ = true;
            return fail(Error::fromErrno(e, QStringLiteral("cannot take its lock: %1").arg(files::errnoText(e))));
        }
        const HandOff sent = handOff(socketPath(), payload, timeoutMs, fd);
        if (sent.outcome == HandOff::Outcome::taken) {
            ::close(fd);
            return Role::HandedOver;
        }
        if (sent.outcome == HandOff::Outcome::failed) {
            ::close(fd);
            return fail(sent.error);
        }
        if (sent.outcome == HandOff::Outcome::quitting && !quitting) {
            twLog.info("instance: the running copy is quitting; waiting to take its place");
            quitting = true;
        }
        if (sent.outcome == HandOff::Outcome::stopped && !stopped) {
            twLog.info("instance: the running copy is stopped; waiting for it to go on");
            stopped = sent.error;
        }
        if (clock.elapsed() >= (quitting || stopped ? kQuitWaitMs : timeoutMs)) {
            ::close(fd);
            if (quitting)
                return fail(Error(Error::Code::timedOut, QStringLiteral("the running copy is quitting and has not ended yet")));
            return fail(stopped ? *stopped : notAnswering(QStringLiteral("nothing listens on its socket")));
        }
        QThread::msleep(50);
    }
    lockFd_ = fd;
    // The last copy's quit mark goes; this copy's is written through a
    // description of its own, never closed (a signal handler may write to it
    // at any moment), which holds no lock.
    if (::ftruncate(fd, 0) != 0) twLog.error("instance: the last quit mark stays: %{public}s", files::errnoText(errno));
    if (const int mark = ::open(lockPath.constData(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC); quitMarkFd_ < 0)
        quitMarkFd_ = mark;
    else if (!pointMark(mark, quitMarkFd_))  // the same number again, once given up before
        twLog.error("instance: its quit mark is not written: %{public}s", files::errnoText(errno));

    const QByteArray sock = QFile::encodeName(socketPath());
    struct stat st {};
    if (::lstat(sock.constData(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode) || st.st_uid != ::getuid()) {
            release();
            failedOnFolder_ = true;
            return fail(Error(Error::Code::exists, QStringLiteral("something else is in the place of its socket")));
        }
        // A listener without the lock is an instance of an older build.
        QLocalSocket probe;
        probe.connectToServer(socketPath());
        if (probe.waitForConnected(300)) {
            probe.abort();
            release();
            const HandOff sent = handOff(socketPath(), payload, timeoutMs);
            if (sent.outcome == HandOff::Outcome::taken) return Role::HandedOver;
            if (sent.outcome == HandOff::Outcome::failed) return fail(sent.error);
            return fail(notAnswering(QStringLiteral("a copy without the lock let go of the hand-over")));
        }
        ::unlink(sock.constData());  // left by an instance that ended
    }
    if (auto ok = listen(); !ok) {
        release();
        failedOnFolder_ = true;
        return fail(ok.error());
    }

    // Qt closes a server whose accept fails (out of file handles, say) and
    // never says so, but it removes the socket's file as it closes: a watch
    // on the folder wakes us then, so an idle process never wakes on a clock.
    watchFolder();
    return Role::Primary;
}

Result<void> Instance::listen() {
    delete server_;
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(socketPath()))
        return fail(QStringLiteral("cannot listen: %1").arg(server_->errorString()));
    connect(server_, &QLocalServer::newConnection, this, &Instance::accept);
    return {};
}

void Instance::watchFolder() {
    retry_ = new QTimer(this);
    retry_->setInterval(5000);
    connect(retry_, &QTimer::timeout, this, &Instance::keepListening);
    folderFd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (folderFd_ >= 0 &&
        ::inotify_add_watch(folderFd_, QFile::encodeName(folder()).constData(), IN_DELETE | IN_MOVED_FROM | IN_ONLYDIR) >= 0) {
        folderWatch_ = new QSocketNotifier(qintptr(folderFd_), QSocketNotifier::Read, this);
        connect(folderWatch_, &QSocketNotifier::activated, this, &Instance::folderChanged);
        return;
    }
    // Without inotify (its watches used up, say), look now and then instead.
    const int err = errno;
    if (folderFd_ >= 0) ::close(folderFd_);
    folderFd_ = -1;
    twLog.error("instance: cannot watch its folder (%{public}s); looking at the socket every 5 s", files::errnoText(err));
    retry_->start();
}

void Instance::folderChanged() {
    // Only that something changed matters: read the events away and look.
    alignas(inotify_event) char buf[4096];
    while (::read(folderFd_, buf, sizeof buf) > 0) {}
    keepListening();
}

void Instance::keepListening() {
    // Let go of (the quit has begun): the socket's path may be another
    // start's by now, and is not ours to clear or listen on.
    if (lockFd_ < 0) return;
    if (server_ && server_->isListening()) {
        if (folderWatch_) retry_->stop();
        return;
    }
    const QString why = server_ ? server_->errorString() : QString();
    // We hold the lock: whatever socket is left at the path is ours and dead.
    const QByteArray sock = QFile::encodeName(socketPath());
    struct stat st {};
    if (::lstat(sock.constData(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == ::getuid())
        ::unlink(sock.constData());
    auto ok = listen();
    if (ok) {
        twLog.error("instance: the socket had closed (%{public}s); listening again", why);
        listenError_.clear();
        if (folderWatch_) retry_->stop();
        return;
    }
    // Nothing may say when file handles are free again: try on a clock, but
    // only while the socket is down.
    retry_->start();
    if (ok.error().text != listenError_)
        twLog.error("instance: the socket closed and cannot listen again: %{public}s", ok.error());
    listenError_ = ok.error().text;
}

void Instance::accept() {
    while (QLocalSocket* s = server_->nextPendingConnection()) {
        if (peers_ >= kMaxPeers) {
            // Beyond the cap a connection is closed at once, so a flood can
            // never run the process out of file handles.
            if (!refusing_) twLog.error("instance: too many connections at once; refusing more");
            refusing_ = true;
            s->abort();
            s->deleteLater();
            continue;
        }
        if (!peerIsUs(s->socketDescriptor())) {
            twLog.error("instance: refused a peer of another user");
            s->abort();
            s->deleteLater();
            continue;
        }
        serve(s);
    }
}

void Instance::serve(QLocalSocket* s) {
    ++peers_;
    refusing_ = false;
    connect(s, &QObject::destroyed, this, [this] {
        --peers_;
        // A peer gone frees a file handle: if an accept had failed for
        // want of one, listen again now rather than at the next look.
        QTimer::singleShot(0, this, &Instance::keepListening);
    });
    connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
    // Qt buffers no more than this for us; we take it in as it comes.
    s->setReadBufferSize(64 * 1024);
    QTimer::singleShot(kPeerDeadlineMs, s, [s] {
        s->abort();
        s->deleteLater();
    });
    auto received = std::make_shared<QByteArray>();
    auto readFrames = std::make_shared<QMetaObject::Connection>();
    *readFrames = connect(s, &QLocalSocket::readyRead, this, [this, s, received, readFrames] {
        const QByteArray chunk = s->readAll();
        // The frame: a 32-bit length, then that many bytes; the length is
        // checked as soon as it is there, never after buffering the rest.
        if (received->size() + chunk.size() > 4 + kMaxPayload) {
            twLog.error("instance: dropped a peer that sent more than %ld bytes", long(kMaxPayload));
            s->abort();
            s->deleteLater();
            return;
        }
        received->append(chunk);
        if (received->size() < 4) return;
        const uint32_t length = readU32(*received, 0);
        if (length > uint32_t(kMaxPayload)) {
            twLog.error("instance: dropped a peer announcing %lu bytes", static_cast<unsigned long>(length));
            s->abort();
            s->deleteLater();
            return;
        }
        if (received->size() < 4 + qsizetype(length)) return;
        const auto args = decodeArguments(received->mid(4, length));
        if (!args || received->size() != 4 + qsizetype(length)) {
            twLog.error("instance: dropped a peer that sent a malformed argument list");
            s->abort();
            s->deleteLater();
            return;
        }
        received->clear();
        // One hand-over a connection: what comes after it is not read.
        QObject::disconnect(*readFrames);
        // A quit signal another thread of ours took may wait for that
        // thread to have a core before its handler runs (a busy machine, a
        // stopped copy going on): the hand-over is answered once each such
        // thread has run, or after kHandlersWaitMs at most.
        if (quitting_ && !quitting_()) {
            auto handlers = std::make_shared<QuitSignals::Handlers>();
            if (!handlers->settled()) {
                auto* look = new QTimer(s);
                look->setInterval(5);
                QElapsedTimer since;
                since.start();
                connect(look, &QTimer::timeout, this, [this, s, look, handlers, since, args = *args] {
                    if (!handlers->settled() && since.elapsed() < kHandlersWaitMs) return;
                    look->stop();
                    answer(s, args);
                });
                // A sender that gives up meanwhile takes the socket, and this
                // wait, with it: what it sent is dropped, and said so here.
                connect(s, &QLocalSocket::disconnected, look, [look] {
                    if (!look->isActive()) return;
                    look->stop();
                    twLog.error("instance: dropped a hand-over whose sender had given up");
                });
                look->start();
                return;
            }
        }
        answer(s, *args);
    });
}

void Instance::answer(QLocalSocket* s, const QStringList& args) {
    // A copy whose quit has begun takes nothing more: the sender is told,
    // and runs in its place once this one has let go.
    if (quitting_ && quitting_()) {
        twLog.info("instance: a hand-over refused: quitting");
        s->write(kQuitting, qint64(sizeof kQuitting - 1));
        s->flush();
        s->disconnectFromServer();
        return;
    }
    // A sender that gave up waiting told its user the copy was not
    // answering: what it sent is not acted on later.
    if (peerGone(s)) {
        twLog.error("instance: dropped a hand-over whose sender had given up");
        s->abort();
        s->deleteLater();
        return;
    }
    s->write(kAck, qint64(sizeof kAck - 1));
    s->flush();
    s->disconnectFromServer();
    Q_EMIT argumentsReceived(args);
}

} // namespace tw
