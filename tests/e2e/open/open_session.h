#pragma once
// The real program reached from outside, for the opening tests: its editor
// windows, and second starts of the program that hand it their arguments.
#include "e2e/cards/card_session.h"

#include <QDir>

namespace tw::test {

class OpenSession : public CardSession {
protected:
    static QStringList editorWindows() { return windowsNamed(QStringLiteral("^Tarnwick Editor$")); }
    static void closeEditors() {
        for (const QString& id : editorWindows()) xdotool({QStringLiteral("windowclose"), id});
        waitFor([] { return editorWindows().isEmpty(); }, 5000);
    }
    // A second start of the program with `args`, run in `folder`; its exit code.
    static int secondStart(const QStringList& args, const QString& folder = QDir::rootPath()) {
        QProcess p;
        p.setProcessEnvironment(appEnvironment());
        p.setWorkingDirectory(folder);
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.setStandardOutputFile(QProcess::nullDevice());
        p.start(qEnvironmentVariable("TW_APP"), args);
        if (!p.waitForStarted() || !waitFor([&] { return p.state() == QProcess::NotRunning; }, 15000)) return -1;
        return p.exitCode();
    }
};

} // namespace tw::test
