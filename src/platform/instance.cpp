#include "platform/instance.h"

#include "platform/files.h"
#include "platform/log.h"

#include <QDataStream>
#include <QStringList>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tw {

namespace {

QString runtimeDir() {
    QString base = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (base.isEmpty()) base = QDir::tempPath() + QStringLiteral("/tarnwick-") + QString::number(::getuid());
    return base;
}

bool peerIsUs(qintptr fd) {
    struct ucred cred {};
    socklen_t len = sizeof cred;
    if (::getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    return cred.uid == ::getuid();
}

} // namespace

Instance::Instance(QObject* parent) : QObject(parent) {}
Instance::~Instance() = default;

QString Instance::socketPath() { return runtimeDir() + QStringLiteral("/tarnwick/instance.sock"); }

bool Instance::handOff(const QStringList& args, int timeoutMs) {
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    if (!socket.waitForConnected(timeoutMs)) return false;
    if (!peerIsUs(socket.socketDescriptor())) return false;
    QByteArray payload;
    {
        QDataStream ds(&payload, QIODevice::WriteOnly);
        ds << args;
    }
    QByteArray framed;
    {
        QDataStream ds(&framed, QIODevice::WriteOnly);
        ds << payload;
    }
    socket.write(framed);
    socket.flush();
    socket.waitForBytesWritten(timeoutMs);
    // Wait for the running instance to acknowledge, so nothing is lost on exit.
    socket.waitForReadyRead(timeoutMs);
    return true;
}

bool Instance::listen() {
    const QString dir = runtimeDir() + QStringLiteral("/tarnwick");
    if (!files::makeDirs(dir, 0700)) return false;
    ::chmod(QFile::encodeName(dir).constData(), 0700);
    const QString path = socketPath();
    {
        QLocalSocket probe;
        probe.connectToServer(path);
        if (probe.waitForConnected(300)) return false;  // someone listens already
    }
    QLocalServer::removeServer(path);
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(path)) {
        twLog.error("instance: cannot listen: %{public}s", server_->errorString());
        return false;
    }
    connect(server_, &QLocalServer::newConnection, this, &Instance::accept);
    return true;
}

void Instance::accept() {
    while (QLocalSocket* s = server_->nextPendingConnection()) {
        if (!peerIsUs(s->socketDescriptor())) {
            twLog.error("instance: refused a peer of another user");
            s->abort();
            s->deleteLater();
            continue;
        }
        connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
        connect(s, &QLocalSocket::readyRead, this, [this, s] {
            QDataStream in(s);
            in.startTransaction();
            QByteArray payload;
            in >> payload;
            if (!in.commitTransaction()) return;
            if (payload.size() > (1 << 20)) {
                s->abort();
                return;
            }
            QStringList args;
            QDataStream ds(payload);
            ds >> args;
            s->write("ok");
            s->flush();
            Q_EMIT argumentsReceived(args);
        });
    }
}

} // namespace tw
