#pragma once
// A FIFO that no one writes to: a reader that opens it without O_NONBLOCK
// waits for a writer for ever. The watch is that writer of last resort: if
// it is not told the reading is over within its bound, it opens the far
// end again and again, so a reader stuck in open() gets an empty stream
// and the test goes on to say what held it, instead of hanging.
#include <QFile>
#include <QString>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace tw::test {

class FifoWatch {
public:
    // Makes the FIFO at `path` (true from made()) and starts watching.
    FifoWatch(const QString& path, std::chrono::milliseconds bound)
        : path_(QFile::encodeName(path)), made_(::mkfifo(path_.constData(), 0600) == 0),
          thread_([this, bound] { watch(bound); }) {}
    ~FifoWatch() {
        {
            std::lock_guard hold(mu_);
            over_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    FifoWatch(const FifoWatch&) = delete;
    FifoWatch& operator=(const FifoWatch&) = delete;

    bool made() const { return made_; }
    // Whether a reader had to be freed: something opened the FIFO blocking.
    bool freedAReader() const { return freed_; }

private:
    void watch(std::chrono::milliseconds bound) {
        std::unique_lock hold(mu_);
        if (wake_.wait_for(hold, bound, [this] { return over_; })) return;
        // Past the bound: free whoever waits in open(), every 100 ms, until told to stop.
        do {
            const int fd = ::open(path_.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                freed_ = true;
                ::close(fd);
            }
        } while (!wake_.wait_for(hold, std::chrono::milliseconds(100), [this] { return over_; }));
    }

    const QByteArray path_;
    const bool made_;
    std::atomic<bool> freed_{false};
    std::mutex mu_;
    std::condition_variable wake_;
    bool over_ = false;
    std::thread thread_;
};

} // namespace tw::test
