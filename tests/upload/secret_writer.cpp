// Helper for the keyring tests: stores a secret through the upload key store
// on whatever session bus it was started on, and prints what the user would
// read: "saved", or the alert's sentence; then the log's reason.
// usage: tw_secret_writer
#include "upload/s3_settings.h"

#include <QCoreApplication>
#include <cstdio>
#include <qcoro/qcorotask.h>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // The bus this helper was started on is the test's own.
    qputenv("TW_KEYCHAIN_TEST_BUS", qgetenv("DBUS_SESSION_BUS_ADDRESS"));
    tw::KeychainS3SecretStore store;
    const auto done = QCoro::waitFor(store.write(QStringLiteral("s3cr3t"), QStringLiteral("AK-REASON"), std::nullopt));
    if (done) {
        std::puts("saved");
        return 0;
    }
    std::puts(done.error().description.toUtf8().constData());
    std::puts(done.error().reason.toUtf8().constData());
    return 1;
}
