#pragma once
// How long the GUI thread is held: every stretch between two of its returns
// to the event loop's wait is a time in which nothing else it owes the user
// (a key, a paint, the clipboard's answer) can happen. A stretch is counted
// by what a busy machine cannot inflate: the time the thread ran plus the
// time it slept inside it, which is the stretch's wall time less its wait
// for a core (the kernel's run-queue delay in /proc's schedstat). The
// thread's sleeps include its waits for the X server's answers, which the
// server's own waits for a core lengthen on a busy machine: those are taken
// off too, never below the time the thread ran (serverIs()). A nested
// event loop (a menu, a dialog, a drag) goes back to the wait, so it ends a
// stretch: it serves the user meanwhile.
//
// A stretch over kLogAbove is a hold: logged at warning level as "gui
// thread held <ms> ms by <event> to <receiver>", naming the kind of work
// that took most of it (the outermost events of one type and receiver
// class, "MetaCall x240" when many; or what the loop did outside any event,
// an X event Qt's X plugin handles itself, say), and kept, numbered, for
// tests to read.
#include <QString>
#include <QtGlobal>

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

class QEvent;
class QObject;

namespace tw {

class HoldMeter {
public:
    static constexpr std::chrono::milliseconds kLogAbove{100};

    struct Hold {
        qint64 ms = 0;      // ran plus slept
        qint64 wallMs = 0;  // as a clock on the wall saw it
        QString event;      // the event's type ("MouseButtonPress", "MetaCall x12", "X SelectionRequest")
        QString receiver;   // its receiver's class and object name, or "the event loop"
    };

    // On the GUI thread, once its event loop's dispatcher exists: measures
    // that thread for as long as it lives. Measures nothing where the loop
    // is not glib's (running() says so, and the log once). Holds are logged,
    // or only kept (a test program's own, read by its tests).
    enum class Logging { logged, kept };
    explicit HoldMeter(Logging logging = Logging::logged);
    ~HoldMeter();
    HoldMeter(const HoldMeter&) = delete;
    HoldMeter& operator=(const HoldMeter&) = delete;

    bool running() const;

    // The process the GUI thread waits on for its answers (the X server):
    // its waits for a core in a stretch are not the thread's. GUI thread,
    // once; a process whose counts cannot be read is passed over.
    void serverIs(qint64 pid);

    // Around every event the application delivers (its notify): names the
    // stretch's events. Any thread: another thread's events are not the
    // GUI thread's, and are passed over.
    void enter(const QObject* receiver, const QEvent* event);
    void leave();
    // Work the loop begins outside any event (an X event that Qt's X plugin
    // handles itself), named by `what` (a literal); it lasts until the next
    // event, the next such work or the wait. Any thread, as enter().
    void outside(const char* what);

    // How many holds were seen so far, and those from number `from` on: a
    // test notes the count, does its part, and reads what came after. Any
    // thread.
    std::size_t count() const;
    std::vector<Hold> holdsFrom(std::size_t from) const;

    struct Loop;  // the loop's side: where its waits begin and end

private:
    void waitBegins();
    void waitEnds();
    void endStretch();

    struct State;
    std::unique_ptr<State> state_;
    const bool logged_;
    mutable std::mutex mu_;
    std::vector<Hold> holds_;
};

} // namespace tw
