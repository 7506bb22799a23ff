#pragma once
// Every test program runs in a private home: its own HOME and XDG folders,
// so no test ever touches the user's real settings, keyring or files.
#include <QString>

namespace tw::test {

// The private root made for this test program.
QString root();
// A fresh empty folder under the private root.
QString freshDir(const QString& name = QStringLiteral("t"));
// The source tree and the shared fixtures folder beside the repository.
QString sourceDir();
QString fixture(const QString& name);
// Runs a program and returns its exit code (-1 when it did not start);
// stdout goes to *out when given.
int run(const QString& program, const QStringList& args, QByteArray* out = nullptr, int timeoutMs = 30000,
        const QByteArray& stdinData = {});

} // namespace tw::test
