#pragma once
// A stand-in Pikora for the takeover tests: its desktop entry in the private
// applications folder (so it counts as installed), its preference file under
// a private root, and its processes started and killed; the program's hot-key
// centre on a stand-in X server over a settings store in memory.
#include "app/pikora_takeover.h"
#include "settings/hotkeys_fixture.h"
#include "support/test_env.h"
#include "system/defaults.h"
#include "system/log.h"
#include "system/workspace.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <csignal>
#include <gtest/gtest.h>

namespace tw::test {

inline QString fakePikora() {
    return QFileInfo(qEnvironmentVariable("TW_FAKE_APP")).canonicalFilePath();
}

inline QString pikoraJSON(int code, int mods) {
    return QStringLiteral("{\"carbonKeyCode\":%1,\"carbonModifiers\":%2}").arg(code).arg(mods);
}

class TakeoverFixture : public ::testing::Test {
protected:
    void SetUp() override {
        defaults = Defaults::inMemory();
        Defaults::setStandard(defaults);
        Log::setSink([this](LogLevel, const QString& line) { logLines << line; });
        root = freshDir(QStringLiteral("root"));
        host = PikoraHost(root);
        auto backend = std::make_unique<FakeGrabs>();
        grabs = backend.get();
        keys = std::make_unique<Hotkeys>(std::move(backend),
                                         std::set<HotkeyCenter::Action>(HotkeyCenter::bindable().begin(),
                                                                        HotkeyCenter::bindable().end()));
    }
    void TearDown() override {
        for (qint64 pid : workspace::runningProcesses(fakePikora())) ::kill(pid_t(pid), SIGKILL);
        waitFor([] { return workspace::runningProcesses(fakePikora()).isEmpty(); }, 5000);
        QFile::remove(entryPath());
        keys.reset();
        Log::setSink(nullptr);
        Defaults::setStandard(nullptr);
    }

    static QString entryPath() {
        return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
               QStringLiteral("/applications/cc.qvaren.pikora.desktop");
    }
    // Pikora installed: started it quits on SIGTERM, or with "ignore" stays.
    void install(const QString& mode = QStringLiteral("quit")) {
        ready = freshDir(QStringLiteral("ready")) + QStringLiteral("/pid");
        QDir().mkpath(QFileInfo(entryPath()).absolutePath());
        QFile f(entryPath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write((QStringLiteral("[Desktop Entry]\nType=Application\nName=Pikora\nExec=") + fakePikora() + u' ' + ready +
                 u' ' + mode + u'\n')
                    .toUtf8());
    }
    // Starts Pikora as the desktop would and waits until it runs.
    void startPikora() {
        const auto app = host.application();
        ASSERT_TRUE(app.has_value());
        QFile::remove(ready);
        ASSERT_TRUE(workspace::launch(app->executable, app->arguments).has_value());
        ASSERT_TRUE(waitFor([this] { return QFileInfo::exists(ready) && !host.running().isEmpty(); }, 10000));
    }
    void writePikora(const PlistDict& values, PlistFormat format = PlistFormat::Binary) {
        const QString path = *host.domains().path(QString::fromLatin1(PikoraHost::kBundleID));
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(writePlist(PlistValue(values), format));
    }
    // Pikora's file as it is now, and its format.
    PlistDocument readPikoraFile() const {
        QFile f(*host.domains().path(QString::fromLatin1(PikoraHost::kBundleID)));
        if (!f.open(QIODevice::ReadOnly)) return {};
        return parsePlist(f.readAll()).value_or(PlistDocument());
    }
    bool logged(const QString& line) const { return logLines.contains(line); }

    std::shared_ptr<Defaults> defaults;
    QString root, ready;
    PikoraHost host;
    FakeGrabs* grabs = nullptr;
    std::unique_ptr<Hotkeys> keys;
    QStringList logLines;
};

} // namespace tw::test
