#include "private_keyring.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QThread>

namespace tw::test {

namespace {

const char* kSession = R"(printf '%s' "$TW_KEYRING_PASSWORD" | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
kpid=$!
echo "$DBUS_SESSION_BUS_ADDRESS"
cat >/dev/null
kill $kpid
wait $kpid)";

} // namespace

bool PrivateKeyring::start() {
    qunsetenv("DISPLAY"); // a locked keyring would otherwise ask for a password on screen
    bus_ = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.insert(QStringLiteral("TW_KEYRING_PASSWORD"),
               QStringLiteral("throw-away-%1").arg(QCoreApplication::applicationPid()));
    bus_->setProcessEnvironment(env);
    bus_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    bus_->start(QStringLiteral("dbus-run-session"),
                {QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"), QString::fromLatin1(kSession)});
    if (!bus_->waitForStarted(10000)) return false;
    while (!bus_->canReadLine() && bus_->waitForReadyRead(10000)) {
    }
    const QByteArray address = bus_->readLine().trimmed();
    if (address.isEmpty()) return false;
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    qputenv("TW_KEYCHAIN_TEST_BUS", address);
    // Wait for the unlocked daemon to own the Secret Service name, so the
    // bus never starts a second, locked one on demand.
    QDBusConnection probe =
        QDBusConnection::connectToBus(QString::fromUtf8(address), QStringLiteral("tw-keyring-probe"));
    for (int i = 0; i < 200 && !ready_; ++i) {
        ready_ =
            probe.isConnected() && probe.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets"));
        if (!ready_) QThread::msleep(50);
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("tw-keyring-probe"));
    return ready_;
}

void PrivateKeyring::stop() {
    ready_ = false;
    if (!bus_) return;
    bus_->closeWriteChannel(); // ends the keyring, then the bus
    if (!bus_->waitForFinished(10000)) {
        bus_->kill();
        bus_->waitForFinished();
    }
    bus_.reset();
}

} // namespace tw::test
