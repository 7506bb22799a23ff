// The desktop's light or dark preference, read from and followed on the
// settings portal of the session bus.
#include "platform/appearance.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace tw {

namespace {

// Both ways of learning the preference, one asynchronous read and the portal's change signal, end
// in setDesktopPreference, which tells listeners only of a real change. The watch is made by the
// first desktopPreference() call, which does not wait for the reply, so callers need
// desktopPreferenceChanged to hear the first answer. The value is kept beside the look in force
// and does not enter processLook().
const QString kPortal = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kSettings = QStringLiteral("org.freedesktop.portal.Settings");
const QString kNamespace = QStringLiteral("org.freedesktop.appearance");
const QString kKey = QStringLiteral("color-scheme");

// The portal answers a variant, older ones a variant inside a variant.
std::optional<uint32_t> number(QVariant v) {
    while (v.metaType() == QMetaType::fromType<QDBusVariant>()) v = v.value<QDBusVariant>().variant();
    // Keeps a value that is no number apart from a real 0, which toUInt() returns for both.
    bool ok = false;
    const uint32_t n = v.toUInt(&ok);
    return ok ? std::optional<uint32_t>(n) : std::nullopt;
}

} // namespace

class DesktopPreferenceWatch : public QObject {
    Q_OBJECT
public:
    explicit DesktopPreferenceWatch(Appearance* appearance) : QObject(appearance), appearance_(appearance) {
        QDBusConnection bus = QDBusConnection::sessionBus();
        // The watch still exists without a bus, so later calls do not make another and the
        // preference stays unset.
        if (!bus.isConnected()) return;
        // Subscribed before the read is sent, so a change made while the reply is under way is not
        // missed.
        bus.connect(kPortal, kPath, kSettings, QStringLiteral("SettingChanged"), this,
                    SLOT(settingChanged(QDBusMessage)));
        QDBusMessage m = QDBusMessage::createMethodCall(kPortal, kPath, kSettings, QStringLiteral("Read"));
        m << kNamespace << kKey;
        auto* call = new QDBusPendingCallWatcher(bus.asyncCall(m), this);
        connect(call, &QDBusPendingCallWatcher::finished, this, [this, call] {
            // Deferred, since the watcher is still emitting the signal that runs this code.
            call->deleteLater();
            QDBusPendingReply<QDBusVariant> reply = *call;
            if (reply.isError()) return;  // no portal, or it knows no such setting
            if (const auto n = number(reply.value().variant()))
                appearance_->setDesktopPreference(Appearance::lookFromColorScheme(*n));
        });
    }

public Q_SLOTS:
    // (namespace, key, value)
    void settingChanged(const QDBusMessage& signal) {
        const QVariantList args = signal.arguments();
        // The signal is sent for other settings too; only this namespace and key matter here.
        if (args.size() < 3 || args[0].toString() != kNamespace || args[1].toString() != kKey) return;
        const auto n = number(args[2]);
        // A value that is no number clears the preference here, whereas in the first read it
        // leaves it untouched.
        appearance_->setDesktopPreference(n ? Appearance::lookFromColorScheme(*n) : std::nullopt);
    }

private:
    Appearance* appearance_;
};

std::optional<Look> Appearance::desktopPreference() {
    Appearance& a = instance();
    // Without an application nothing is created, and a later call can still start the watch.
    if (!a.desktopWatch_ && QCoreApplication::instance()) a.desktopWatch_ = new DesktopPreferenceWatch(&a);
    return a.desktopPreference_;
}

std::optional<Look> Appearance::lookFromColorScheme(uint32_t value) {
    if (value == 1) return Look::Dark;
    if (value == 2) return Look::Light;
    return std::nullopt;  // 0: no preference
}

void Appearance::setDesktopPreference(std::optional<Look> look) {
    if (look == desktopPreference_) return;
    desktopPreference_ = look;
    Q_EMIT desktopPreferenceChanged();
}

} // namespace tw

#include "appearance_desktop.moc"
