// A program that catches the quit signals as Tarnwick does and says so on
// its output, but never quits by itself (a quit that takes its time): what
// ends it is a second signal. With "ignore-hup" it starts as nohup starts a
// program. With "pending" it sends itself SIGTERM while every thread holds
// it back, says whether a quit was asked before and after, then lets it
// through. It ends itself after a minute whatever happens.
#include "system/quit_signals.h"

#include <QCoreApplication>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <unistd.h>

int main(int argc, char** argv) {
    const bool pending = argc > 1 && std::strcmp(argv[1], "pending") == 0;
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    // Before any thread is made, so that none takes it.
    if (pending) pthread_sigmask(SIG_BLOCK, &term, nullptr);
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
    if (pending) {
        std::printf("asked %d\n", int(tw::QuitSignals::quitAsked()));
        ::kill(::getpid(), SIGTERM);
        std::printf("asked %d\n", int(tw::QuitSignals::quitAsked()));
        pthread_sigmask(SIG_UNBLOCK, &term, nullptr);
    }
    std::fflush(stdout);
    return app.exec();
}
