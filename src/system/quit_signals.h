#pragma once
// SIGTERM (a logout, a service manager), SIGINT (Ctrl+C in a terminal) and
// SIGHUP (its terminal closed) reach the event loop as a Qt signal, so the
// program quits the way the menu's Quit does, closing the History and every
// file as it goes, instead of dying where it stood. A second such signal of
// any of the three kinds while the quit is under way ends the process at
// once, as it would have before.
#include <QObject>

class QSocketNotifier;

namespace tw {

class QuitSignals : public QObject {
    Q_OBJECT
public:
    // Catches SIGTERM, SIGINT and SIGHUP for as long as it lives; one at a time in
    // a process. GUI thread.
    explicit QuitSignals(QObject* parent = nullptr);
    ~QuitSignals() override;

    // Whether the handlers are in place (a pipe could not be made otherwise).
    bool installed() const { return notifier_ != nullptr; }
    // Whether a quit signal has come, from the moment it came, before the
    // event loop has seen it. Any thread.
    static bool quitAsked();
    // A file descriptor the handler writes one byte ("q") to as a signal
    // comes, so that another process can see the quit has begun before the
    // event loop does. -1 for none; the descriptor must stay open for as
    // long as it is set.
    static void markOnQuit(int fd);

Q_SIGNALS:
    // On the GUI thread, once per signal received.
    void received(int signal);

private:
    void drain();

    int fds_[2] = {-1, -1};
    QSocketNotifier* notifier_ = nullptr;
};

} // namespace tw
