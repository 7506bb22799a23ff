#pragma once
// SIGTERM (a logout, a service manager), SIGINT (Ctrl+C in a terminal) and
// SIGHUP (its terminal closed) reach the event loop as a Qt signal, so the
// program quits the way the menu's Quit does, closing the History and every
// file as it goes, instead of dying where it stood. A second such signal of
// any of the three kinds while the quit is under way ends the process at
// once, as it would have before.
#include <QObject>
#include <vector>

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
    // Whether a quit signal has come, from the moment it was sent: one still
    // waiting for a thread to take it (the process was stopped when it
    // came, say) counts as well as one caught, before the event loop has
    // seen either. Any thread.
    static bool quitAsked();
    // Whether a quit signal waits to be taken by the process `pid` (one
    // that is stopped, or has not yet had a core since it was sent), as
    // /proc tells another process of the same user. False when that
    // cannot be read.
    static bool pendingIn(qint64 pid);
    // A file descriptor the handler writes one byte ("q") to as a signal
    // comes, so that another process can see the quit has begun before the
    // event loop does. -1 for none; the descriptor must stay open for as
    // long as it is set.
    static void markOnQuit(int fd);
    // Marks the quit as begun without a signal (the menu's Quit), as the
    // handler marks it: quitAsked() answers true from now on and the mark
    // is written, so a start meets a quit even while the event loop is too
    // busy to answer it. Any thread; safe to call more than once.
    static void markQuit();

    // A quit signal is taken by whichever thread of ours comes back from
    // the kernel first, and its handler runs when that thread next has a
    // core: on a busy machine, or as a stopped process goes on, that can be
    // tens of milliseconds after the GUI thread is serving again. Made as
    // the question arises, this notes the other threads that may hold one
    // taken and not yet handled (those waiting for a core, or stopped);
    // settled() answers true once each has had a core since, or is gone:
    // then quitAsked() tells every quit signal sent before. Any thread.
    class Handlers {
    public:
        Handlers();
        bool settled();

    private:
        struct Noted {
            qint64 thread = 0;
            qint64 ran = 0;  // its time on a core when noted (ns), or its switches
        };
        std::vector<Noted> waiting_;
    };

Q_SIGNALS:
    // On the GUI thread, once per signal received.
    void received(int signal);

private:
    void drain();

    int fds_[2] = {-1, -1};
    QSocketNotifier* notifier_ = nullptr;
};

} // namespace tw
