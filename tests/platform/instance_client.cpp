// Helper for the single-instance tests, a second process on the same socket.
// usage: tw_instance_client start [ARG...]   start once; prints primary/handed/error
//        tw_instance_client serve MS [ARG...]  start; a primary answers hand-overs for MS ms
//        tw_instance_client flood N            holds N raw connections until stdin closes
#include "system/instance.h"

#include <QCoreApplication>
#include <QFile>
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

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() >= 2 && args[0] == QLatin1String("flood")) return flood(args[1].toInt());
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
