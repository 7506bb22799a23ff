#pragma once
// How the program ends, in one place. Whatever asks for the quit (the
// menu's Quit; SIGTERM, SIGINT or SIGHUP; the X connection lost), the same
// steps run, in this order:
// 1. The mark, at once: the quit is marked where a start looks (the lock
//    file, as the quit signals' handler marks it) and hand-overs are refused
//    from then on, so a start meanwhile waits for this copy and takes its
//    place, however busy the GUI thread is.
// 2. Letting go, before anything is waited for: the owner's part (the hot
//    keys and the place as the instance, which a start needs; the launch's
//    finishing, whose marks are taken back; the editors' keeping).
// 3. The drains, within the quit's bound (1.5 s from the mark; the rest of
//    its 2 s is the teardown's): the text being read is given up, the work
//    on the pools is waited for, the look at panels hidden a moment ago
//    ends. What is left then is cut. Nothing the user saw depends on it: a
//    grab is on disk before its card shows (grab_keeping.h), and the next
//    launch finishes it.
// 4. The end: the program returns from main, or, with work still under way,
//    ends without the libraries' teardown, which that work would meet.
// The X connection lost: Qt's X plugin ends the process from the event loop
// (exit with status 1). Steps 1 and 2 run then, from exit's handlers, and
// the process ends at once with that status: the work under way may meet
// the statics exit is tearing down, and nothing the user saw needs it.
#include <QDeadlineTimer>
#include <QtGlobal>
#include <chrono>
#include <functional>
#include <optional>

namespace tw {

class MeteredApplication;

class QuitSteps {
public:
    // How long the quit waits for work under way, from its mark.
    static constexpr std::chrono::milliseconds kWaits{1500};

    // `letGo`: the owner's part of step 2.
    explicit QuitSteps(std::function<void()> letGo);
    ~QuitSteps();
    QuitSteps(const QuitSteps&) = delete;
    QuitSteps& operator=(const QuitSteps&) = delete;

    // Steps 1 and 2, once; later calls do nothing. GUI thread.
    void begin();
    bool begun() const { return begun_; }
    // Step 3. The bound runs from the mark, or from now when there was none
    // (the program is ending some other way). True when all work ended.
    bool drain();
    // Step 4, in main once the event loop and the owner are gone: the
    // status to return from main when the teardown is safe; otherwise the
    // program ends here with `status`.
    static int end(int status, std::optional<MeteredApplication>& application);

    // From now until these steps go, a lost X connection runs them before
    // the process ends. Called again before work that may make statics of
    // its own (a grab), so that it stays ahead of them. GUI thread.
    void runWhenXIsLost();

private:
    std::function<void()> letGo_;
    QDeadlineTimer until_{QDeadlineTimer::Forever};
    bool begun_ = false;
};

} // namespace tw
