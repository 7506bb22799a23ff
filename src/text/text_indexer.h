#pragma once
// Makes every grab findable by the words in it: once the grab's history row
// exists, the picture is read in the background and its text written into the
// row, where the full-text index picks it up. One picture at a time, in the
// order they were handed over, on a thread of the lowest CPU class so that
// the user's own work never waits for it, and asleep while that work runs
// (a grab's, a Copy Text's). A waiting picture that has its
// history copy on disk waits as that copy's path and is read back when its
// turn comes, so a slow reading holds no pictures in memory (a 4K grab is
// 33 MB); only a picture without a copy is kept.
#include "system/async.h"
#include "text/ocr_engine.h"

#include <QImage>
#include <QString>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <tl/expected.hpp>

namespace tw {

class TextIndexer {
public:
    using Recognize = std::function<tl::expected<QString, OCRError>(const QImage&)>;
    // Set by stop(); a reading that looks at it stops where it is.
    using StopFlag = std::shared_ptr<std::atomic<bool>>;
    using Done = std::function<void(const std::optional<QString>& text)>;
    // Writes a row's text into the history store (which sits beside this
    // folder, so its owner hands the write down); an error is its description.
    using StoreText = std::function<tl::expected<void, QString>(int64_t rowID, const QString& text)>;

    // Pictures of more pixels than this are not read.
    static constexpr int64_t kMaxPixels = 40'000'000;
    explicit TextIndexer(Recognize recognize, StopFlag stopped = std::make_shared<std::atomic<bool>>(false));
    ~TextIndexer();  // finishes the pictures already handed over, unless stopped

    // At quit, before the program's statics go: the reading under way stops
    // where it is and the waiting pictures are dropped (their rows keep no
    // text); returns once the indexer's thread is idle. Pictures handed
    // over later are dropped too. Any thread but the indexer's own.
    void stop();
    // The same, waiting at most `atMost`: true once the indexer's thread is
    // idle, false while a reading starved of the CPU (it reads at idle
    // priority) has not yet seen the stop. Asked again, it waits again.
    bool stopWithin(std::chrono::milliseconds atMost);

    // The program's indexer, reading with the engine's synchronous call.
    static TextIndexer& shared();
    // "indexGrabText"; true when missing or not a Boolean.
    static bool enabled();

    // Any thread; returns at once. `done` runs exactly once: on the
    // indexer's queue with the stored text or nothing, or at once with
    // nothing when the picture is too large; never for a picture the
    // indexer dropped at a stop. `copyPath` is the grab's
    // picture file in the history: while the grab waits, the picture is
    // let go and read from there when its turn comes.
    void index(const QImage& picture, int64_t rowID, StoreText store, Done done = {},
               std::optional<QString> copyPath = std::nullopt);

    // How many waiting pictures are held in memory now.
    int picturesInMemory() const;

private:
    struct Waiting {
        QImage picture;  // null once let go
        std::optional<QString> copyPath;
        int64_t rowID = 0;
        StoreText store;
        Done done;
    };
    void readNext();

    Recognize recognize_;
    StopFlag stopped_;
    mutable std::mutex mu_;
    std::deque<Waiting> waiting_;
    std::shared_future<void> idle_;  // the stop's mark, reached once the thread is idle
    SerialQueue queue_{"tarnwick.text-index"};
};

} // namespace tw
