#pragma once
// How the program ends, in one place. Whatever asks for the quit (the
// menu's Quit; SIGTERM, SIGINT or SIGHUP; the X connection lost), the same
// steps run, in this order:
// 1. The mark, at once: the quit is marked where a start looks (the lock
//    file, as the quit signals' handler marks it) and hand-overs are refused
//    from then on, so a start meanwhile waits for this copy and takes its
//    place, however busy the GUI thread is.
// 2. Letting go, before anything is waited for (Parts, in their order):
//    the hot keys and the place as the instance, which a start needs; the
//    launch's finishing, whose marks are taken back; the editors, which
//    keep nothing for Reopen Last Editor from then on.
// 3. Keeping, within the quit's bound (1.5 s from the mark; the rest of its
//    2 s is the end's): the text being read is given up, the work on the
//    pools is waited for (a grab being stored), the editors' sessions are
//    written out, the clipboard's whole offer is handed to a clipboard
//    manager when one runs, the look at panels hidden a moment ago ends.
// 4. The end: the History is closed
//    (its log played into its file, as a backup wants it), and the process ends
//    at once with its status (memory::endProcess): no teardown, and no wait
//    for a preview, a read from outside or the memory to be given back. A
//    thread of the lowest class (the text index's) still needs a core from
//    the kernel once to end, a moment on a busy machine. Whatever the end
//    cuts is kept or not needed:
//
//   what                       at a quit                                  picked up by
//   a grab whose card showed   kept on disk before its card (record and   the next start's finishing of kept
//                              pixels beside the History, grab_keeping.h); grabs: its save, copy and row,
//                              its PNG, save, copy and row finish in the  each once
//                              quit's time or are cut
//   a grab's row another       its record stays, naming its copy          a later try in the run, else the
//   program's hold refused                                                next start (Delivery)
//   the History's file         closed at step 4, its log played into it;  SQLite, as the next start opens
//                              a writer still at it then keeps it open    it: the log beside it is played
//                              (the log stays beside the file)            then
//   a take recorded or saved   its movie and record in the takes' work    the next start's recovery of takes:
//                              folder, written as it records; cut where   saved, or handed to "Recovered Takes"
//                              it stands (a take under way is not ended)
//   a take's trim              its record, written before the take's file the next start: the file and its row
//                              changes, naming the Trash entry before the brought to agree, the full take back
//                              entry is written                           from the Trash or its entry dropped
//   an editor's marks          its session, written a second after each   Reopen Last Editor is not kept; the
//                              change and written out at step 3            History row's editor opens them
//   outputs asked in an editor made as they are asked; one that waits     nothing: it is logged, not made
//                              for its backdrop picture still being read
//                              is not made
//   the text index             the reading under way is given up: its     nothing: the row keeps its picture,
//                              row stays without its words                stamp and file name
//   reads from outside         dropped (a picture opened, a paste, a      nothing: nothing of them was kept
//                              drop): the user's copy is where it was
//   previews, kept pictures    dropped: drawn for the screen only, or     nothing
//                              compressed for Reopen Last Editor
//   temporaries, Trash         a write cut short leaves a temporary of    the next start's clean-up: our
//                              ours, never a part under a final name      temporaries in the folders it writes
//                                                                         to and in their Trash
//   the clipboard's copy       handed to a clipboard manager when its     the clipboard manager
//                              PNG is made; one still in the making is
//                              taken back
//   settings                   written at every change                    -
//   memory                     not freed by the program: the kernel       -
//                              takes it back after the end
//
// The X connection lost: Qt's X plugin ends the process from the event loop
// (exit with status 1). Steps 1 and 2 and the editors' sessions run then,
// from exit's handlers, and the process ends at once with that status: the
// work under way may meet the statics exit is tearing down, and nothing
// the user saw needs it.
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

    // What the owners let go of and keep, each run once.
    struct Parts {
        // Step 2: the hot keys and the place as the instance (main sets it
        // with setPlace(): it holds the instance).
        std::function<void()> place;
        // Step 2: the launch's finishing of grabs and takes: its marks go.
        std::function<void()> launch;
        // Step 2: the editors keep nothing for Reopen Last Editor.
        std::function<void()> editors;
        // Step 3: the editors' sessions written out.
        std::function<void()> sessions;
        // Step 4: the History closed, waiting this long at most for a writer.
        std::function<void(std::chrono::milliseconds)> history;
    };

    explicit QuitSteps(Parts parts);
    ~QuitSteps();
    QuitSteps(const QuitSteps&) = delete;
    QuitSteps& operator=(const QuitSteps&) = delete;

    // The place's part of step 2 (GUI thread, before the quit can begin).
    void setPlace(std::function<void()> place);

    // Steps 1 and 2, once; later calls do nothing. GUI thread.
    void begin();
    bool begun() const { return begun_; }
    // Step 3. The bound runs from the mark, or from now when there was none
    // (the program is ending some other way). True when all work ended.
    bool drain();
    // Step 3's writing out of the editors' sessions, once (a lost X
    // connection runs it without the rest of step 3).
    void keepSessions();
    // Steps 1 to 3 where they have not run, then step 4, in main once the
    // event loop has returned `status`. Never returns.
    [[noreturn]] void end(int status, std::optional<MeteredApplication>& application);

    // From now until these steps go, a lost X connection runs them before
    // the process ends. Called again before work that may make statics of
    // its own (a grab), so that it stays ahead of them. GUI thread.
    void runWhenXIsLost();

private:
    Parts parts_;
    QDeadlineTimer until_{QDeadlineTimer::Forever};
    bool begun_ = false;
    bool sessionsKept_ = false;
};

} // namespace tw
