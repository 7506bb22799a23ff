#pragma once
// Which work runs on which thread, and in which CPU class: every pool the
// program keeps and every kind of thread it makes, named in one place. Pools
// are made (or, for the pools an owner keeps, set up) here only.
//
// Classes. On Linux an ordinary user's threads all run in one scheduling
// class (SCHED_OTHER), where only a thread's nice value weighs its share;
// asking Qt for a higher or lower thread priority there changes nothing, so
// no pool asks for one. A pool's weight is its number of threads. The one
// lowering the program uses is the lowest class, "low" below (nice 19, as
// work in batches: SCHED_BATCH), for the text index: it reads finished grabs
// in the share of a core the user's work leaves, and never takes a core from
// that work as it wakes. Not the idle class (SCHED_IDLE): a thread there may
// wait seconds for a core even to end, and the process is gone only once
// every thread has; nor can a thread ever leave it, or come back from nice
// 19, without a privilege. A thread takes the class of the thread that made
// it and can never come back to the ordinary one, so pools are started
// through async.h, whose maker thread makes threads for low ones
// (makeThreadIdle).
//
// Nice 19 still takes a slice of a core now and then, and a slice is enough
// to slow a grab that needs every core (a 4K grab's PNG strips), and to cost
// the reading itself more, its caches lost to the grab's at every slice. So
// the text index also yields: while the user's work runs (a job of the
// userInitiated, grabs, encodes, readings or readers pools), its threads sleep at their
// next point (before a grab, a part or a span, and between the words of a
// reading) and go on once that work is done (yieldToUserWork). A quit wakes
// them to stop.
//
// Pools kept for the process's life (pool()). The quit waits, within its
// bound, for userInitiated, grabs, encodes, utility and background
// (drainPools in async.h), never for reads, readings or previews.
//   pool           threads       class     work on it
//   userInitiated  cores (>=2)   ordinary  what a user waits for: a grab, its composing and saving, the
//                                          canvas's marker reads, a take's start and stop, the editor's and
//                                          the cards' reads and text commands, hashing an upload, finding the
//                                          Do Not Disturb backend
//   grabs          cores (>=2)   ordinary  the screen's reads a hot key waits for: the frozen grab of each
//                                          display, the display list it starts from, naming the overlay's
//                                          windows to it, a live overlay's backdrops; nothing else runs
//                                          here, so an overlay never waits behind an encoding or a delivery
//   encodes        cores (>=2)   ordinary  making a PNG: a grab's encoding itself, and the strips of every
//                                          encoding, beside the thread that asked for it (which takes strips
//                                          too): an 8K grab's strips hold every thread here for seconds, and
//                                          none of the threads a grab or the canvas needs; they pause while
//                                          an overlay opens (UserMoment in async.h), which needs the cores
//   previews       cores (>=2)   ordinary  what the editors draw for the screen only: the canvas's flattened
//                                          previews (the settled one, the gesture's underlay, the live one),
//                                          a huge picture averaged down, the overlay views' pictures. Nobody
//                                          made anything with them: the quit does not wait for them, and
//                                          ends without the libraries' teardown while one runs (async.h)
//   utility        cores/2 (>=2) ordinary  what a user sees later: History's thumbnails and sweep, the text
//                                          index's stores, the settings' sweep, the start's clean-up of
//                                          temporaries, a take's poster
//   background     2             ordinary  what no one waits for: the editors' kept pictures compressed, a
//                                          removed GIF take's files deleted, a spare shared-memory segment
//                                          made ahead of the next grab
//   reads          one a read    ordinary  reads from outside (a file, the clipboard, a drop, a paste, a ground,
//                                          the start's recovery of grabs) that may never end: each starts at
//                                          once on a thread of its own, never behind one that stalled, so its
//                                          own bound runs from its start; threads end after 30 s without
//                                          work; the quit never waits for them (async.h: runRead, startRead)
//   readings       cores (>=2)   ordinary  the user's text readings (Copy Text, a card's Copy Text), each a
//                                          whole reading; never waited for at the quit
//   readers        cores         ordinary  the spans of one page read for the user, beside its reading's
//                                          own thread; threads end after a minute without work
//   indexReaders   cores/4 (>=1) low       the spans of one page read for the text index; each job moves
//                                          its thread to the low class, and sleeps while the user's work
//                                          runs; threads end after a minute
//   Qt's global    Qt's own      ordinary  QImage's conversions and scaling, the blur's bands; filled and
//                                          kept from the start, before any thread goes low (async.h)
//
// Pools an owner keeps and ends with it (setUp()):
//   pictureReads   4             ordinary  one picture opener's reads of picture files; reads beside one
//                                          that stalled each take a thread
//   editorWrites   1, kept       ordinary  the editors' session files, written one at a time in order
//   gifPacking     cores, 1..3   ordinary  a GIF export's frames cut to their palettes and packed
//   scrollFrames   1             ordinary  a scroll capture's next frame, read ahead of the stitcher
//
// Threads of their own (std::thread, QThread, SerialQueue in async.h):
//   the GUI thread      the main thread: windows, the event loop, coroutines' resumes (onMain)
//   tw.maker            ordinary, for good: makes threads and starts pool work for low threads
//   tarnwick.text-index low (serial queue): the text index reads finished grabs one by one, and
//                       sleeps while the user's work runs
//   serial queues       ordinary, one job at a time in order: tw.clipboard.convert (the clipboard's
//                       conversions), tw.rec.encoder and the recording queue (a take's encoder and its
//                       frames), tw.rec.mix and tw.rec.plain (a take's sound mix and plain copy),
//                       tw.take-player (a take's preview), the UI checks' trace writer
//   tw.keeping          ordinary, one grab at a time in order: a grab's keeping before its card shows
//                       (its file named, or its pixels copied into one, and its record written);
//                       nothing else runs there, so a card never waits behind other work
//   tw.grab             the screen stream's grab thread, on an X connection of its own, on deadlines
//   the hot keys' reader  reads key events on an X connection of its own
//   the selection owner serves the program's clipboard and primary selection to other programs,
//                       on an X connection of its own (selection_owner.h); never waits for the GUI thread
//   tw.release          gives memory back once work has ended (memory.h)
//   tw.ocr-reaper       ends text engines unused for a while
//   tarnwick.camera-bubble  the camera's frames (a QThread that ends with the camera)
//   a panel's waiter    waits for a hidden panel to leave the screen, one after another
//   a take's flusher    writes a take's movie out in fragments while it records
// None asks for a priority; each runs in the class of the thread that made it
// (ordinary, except the text index's).
#include <QThreadPool>

#include <functional>

namespace tw::work {

// The pools kept for the process's life, made on first ask.
enum class Pool { userInitiated, grabs, encodes, previews, utility, background, reads, readings, readers, indexReaders };
QThreadPool* pool(Pool which);

// The pools an owner keeps: sets up its size and its threads' life.
enum class OwnedPool { pictureReads, editorWrites, gifPacking, scrollFrames };
void setUp(QThreadPool& pool, OwnedPool which);

// A job of the user's work under way, for as long as it lives: runOn and
// startOn mark those of the user's pools (isUsersPool). The text index sleeps
// while one lives, untimed; a job on the user's pools that no one marked it
// looks for again every little while.
class UserWork {
public:
    UserWork();
    ~UserWork();
    UserWork(const UserWork&) = delete;
    UserWork& operator=(const UserWork&) = delete;
};

// The pools whose jobs are the user's work: userInitiated, grabs, encodes.
bool isUsersPool(const QThreadPool* which);

// Whether the user's work runs now: a marked job, or any job on the
// userInitiated, grabs, encodes, readings or readers pools.
bool userWorkUnderWay();

// For the text index's threads, at points of their own: returns at once
// when none of the user's work runs, else once it has ended, or once
// `stopped` says so (a stop calls wakeYielding so that it is asked again).
void yieldToUserWork(const std::function<bool()>& stopped);
void wakeYielding();

} // namespace tw::work
