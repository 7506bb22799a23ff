// Helper for the single-instance tests, a second process on the same socket.
// usage: tw_instance_client start [ARG...]   start once; prints primary/handed/error
//        tw_instance_client serve MS [ARG...]  start; a primary answers hand-overs for MS ms
//        tw_instance_client flood N            holds N raw connections until stdin closes
//        tw_instance_client copy               a copy as the program runs one: its quit
//            signals caught and marked; a quit signal gives its place up (it says
//            "quitting", and lingers); it takes lines on stdin: "busy MS" holds its
//            event loop (it says "busy", then "free"), "release" gives its place up
//            as the menu's Quit does (it says "released"), "quit MS" quits as the
//            menu's Quit does: it marks the quit (it says "marked"), holds its event
//            loop MS ms, then gives its place up ("released"). It ends when stdin closes.
#include "system/instance.h"
#include "system/quit_signals.h"

#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

int flood(int n) {
    const QByteArray path = QFile::encodeName(tw::Instance::socketPath());
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.constData(), sizeof addr.sun_path - 1);
    std::vector<int> held;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (int(held.size()) < n && std::chrono::steady_clock::now() < until) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) break;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            held.push_back(fd);
            continue;
        }
        ::close(fd);
        // A full backlog: the listener has not caught up yet.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::printf("ready %d\n", int(held.size()));
    std::fflush(stdout);
    char c;
    while (::read(0, &c, 1) > 0) {
    }
    for (int fd : held) ::close(fd);
    return 0;
}

void say(const char* what) {
    std::puts(what);
    std::fflush(stdout);
}

int copy(QCoreApplication& app) {
    tw::Instance instance;
    instance.setQuitting([] { return tw::QuitSignals::quitAsked(); });
    const auto started = instance.start({});
    if (!started || *started != tw::Instance::Role::Primary) {
        std::printf("error: %s\n", started ? "handed" : qPrintable(started.error().text));
        return 1;
    }
    tw::QuitSignals signals;
    tw::QuitSignals::markOnQuit(instance.quitMark());
    QObject::connect(&signals, &tw::QuitSignals::received, [&instance] {
        instance.release();
        say("quitting");
    });
    QObject::connect(&instance, &tw::Instance::argumentsReceived, [](const QStringList& got) {
        std::printf("received %s\n", qPrintable(got.join(QLatin1Char(' '))));
        std::fflush(stdout);
    });
    QSocketNotifier commands(0, QSocketNotifier::Read);
    QByteArray line;
    QObject::connect(&commands, &QSocketNotifier::activated, [&] {
        char c;
        const ssize_t n = ::read(0, &c, 1);
        if (n <= 0) {
            app.quit();
            return;
        }
        if (c != '\n') {
            line += c;
            return;
        }
        if (line.startsWith("busy ")) {
            say("busy");
            QThread::msleep(line.mid(5).toULong());
            say("free");
        } else if (line == "release") {
            instance.release();
            say("released");
        } else if (line.startsWith("quit ")) {
            tw::QuitSignals::markQuit();
            say("marked");
            QThread::msleep(line.mid(5).toULong());
            instance.release();
            say("released");
        }
        line.clear();
    });
    say("primary");
    return app.exec();
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() >= 2 && args[0] == QLatin1String("flood")) return flood(args[1].toInt());
    if (args.size() == 1 && args[0] == QLatin1String("copy")) return copy(app);
    const bool serve = args.size() >= 2 && args[0] == QLatin1String("serve");
    if (!serve && (args.isEmpty() || args[0] != QLatin1String("start"))) return 2;
    tw::Instance instance;
    const auto started = instance.start(args.mid(serve ? 2 : 1));
    if (!started) {
        std::printf("error: %s\n", qPrintable(started.error().text));
        return 1;
    }
    if (*started == tw::Instance::Role::HandedOver) {
        std::puts("handed");
        return 0;
    }
    std::puts("primary");
    std::fflush(stdout);
    if (!serve) return 0;
    QObject::connect(&instance, &tw::Instance::argumentsReceived, [](const QStringList& got) {
        std::printf("received %s\n", qPrintable(got.join(QLatin1Char(' '))));
        std::fflush(stdout);
    });
    QTimer::singleShot(args[1].toInt(), &app, &QCoreApplication::quit);
    return app.exec();
}
