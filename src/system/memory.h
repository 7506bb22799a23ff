#pragma once
// Giving memory back once work ends. Large buffers (pictures, pages of text
// being read) are mapped each on its own, so they go back to the system the
// moment they are freed; what smaller work leaves in the heaps, and what
// caches keep for the next grab, goes back a little after the last work.
// Work that leaves memory behind (a grab delivered, an editor or a card
// closed, the text readers let go) says so with workEnded(); once no more
// work has ended for the quiet time, the releasers run and the heaps' free
// pages are handed back (malloc_trim), on a thread of its own. An idle
// program sleeps: nothing wakes it until work ends again. Any thread.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace tw::memory {

// Sets the heap up to map large buffers on their own; once, at start,
// before other threads run.
void configureHeap();
// Ends the process now with `status`: no teardown, and no wait for its
// memory to be given back. The kernel gives a process's memory back in
// the last of its threads to end, and only then is the process gone; when
// that thread is of the lowest class (the text index's), a busy machine
// gives it a core a hundredth of the time, and a few gigabytes took a
// minute. So a helper process that shares the memory (and nothing else:
// no descriptor, no signal) holds it until this one is gone, then ends,
// giving it back in its own time, in the ordinary class.
[[noreturn]] void endProcess(int status);
// Hands the heaps' free pages back to the system.
void trimHeaps();

class QuietRelease {
public:
    static constexpr std::chrono::milliseconds kQuiet{10000};

    explicit QuietRelease(std::chrono::milliseconds quiet = kQuiet);
    ~QuietRelease();  // a release due is dropped; the thread is joined
    QuietRelease(const QuietRelease&) = delete;
    QuietRelease& operator=(const QuietRelease&) = delete;

    // The program's own, kept to the end of the process.
    static QuietRelease& shared();

    // A piece of work ended: release once the quiet time has passed
    // without another.
    void workEnded();
    // Something a cache keeps that may go once the program is quiet. It
    // runs on the releasing thread, never under a lock the GUI thread
    // waits for.
    void addReleaser(std::function<void()> release);
    // Runs the releasers and trims the heaps now, on the calling thread.
    void releaseNow();

private:
    void loop();

    const std::chrono::milliseconds quiet_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::optional<std::chrono::steady_clock::time_point> due_;
    std::vector<std::function<void()>> releasers_;
    bool stop_ = false;
    std::thread thread_;
};

} // namespace tw::memory
