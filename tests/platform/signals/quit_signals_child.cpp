// A program that catches the quit signals as Tarnwick does and says so on
// its output, but never quits by itself (a quit that takes its time): what
// ends it is a second signal. With "ignore-hup" it starts as nohup starts a
// program. It ends itself after a minute whatever happens.
#include "system/quit_signals.h"

#include <QCoreApplication>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // As a program started from a desktop or a terminal starts, whatever
    // the test runner was started with.
    std::signal(SIGHUP, argc > 1 && std::strcmp(argv[1], "ignore-hup") == 0 ? SIG_IGN : SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGINT, SIG_DFL);
    tw::QuitSignals signals;
    QObject::connect(&signals, &tw::QuitSignals::received, [](int sig) {
        std::printf("caught %d\n", sig);
        std::fflush(stdout);
    });
    QTimer::singleShot(60000, &app, [] { std::_Exit(3); });
    std::printf(signals.installed() ? "ready\n" : "not installed\n");
    std::fflush(stdout);
    return app.exec();
}
