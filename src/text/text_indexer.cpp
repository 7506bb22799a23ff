#include "text/text_indexer.h"

#include "media/picture_file.h"
#include "system/defaults.h"
#include "system/log.h"
#include "system/work_threads.h"

namespace tw {

TextIndexer::TextIndexer(Recognize recognize, StopFlag stopped)
    : recognize_(std::move(recognize)), stopped_(std::move(stopped)) {}

TextIndexer::~TextIndexer() = default;

TextIndexer& TextIndexer::shared() {
    // Kept past the end of main, and stopped at quit (stop()): no reading may
    // run while the program's statics are torn down.
    static TextIndexer* indexer = [] {
        const StopFlag stopped = std::make_shared<std::atomic<bool>>(false);
        return new TextIndexer([stopped](const QImage& picture) {
            return OCREngine::background().withCancel(stopped).recognizeSync(picture);
        }, stopped);
    }();
    return *indexer;
}

bool TextIndexer::enabled() {
    return Defaults::standard().boolValue(QStringLiteral("indexGrabText")).value_or(true);
}

void TextIndexer::index(const QImage& picture, int64_t rowID, StoreText store, Done done,
                        std::optional<QString> copyPath) {
    const int64_t w = picture.width(), h = picture.height();
    if (w * h > kMaxPixels) {
        twLog.info("text index skipped: %ldx%ld is too large", static_cast<long>(w), static_cast<long>(h));
        if (done) done(std::nullopt);
        return;
    }
    {
        std::lock_guard l(mu_);
        if (stopped_->load()) return;
        // A picture with a copy on disk waits as the copy's path.
        waiting_.push_back({copyPath ? QImage() : picture, std::move(copyPath), rowID, std::move(store), std::move(done)});
    }
    queue_.async([this] {
        readNext();
        bool caughtUp = false;
        // The waiting list's lock is the grabs' too: the idle-class thread
        // never holds it, an ordinary thread looks for it.
        onOrdinaryThread([&] {
            std::lock_guard l(mu_);
            caughtUp = waiting_.empty();
        });
        // When the work of a burst ends: the readers let go a while after.
        if (caughtUp) twLog.info("text index caught up");
    });
}

void TextIndexer::stop() {
    while (!stopWithin(std::chrono::hours(1))) {
    }
}

bool TextIndexer::stopWithin(std::chrono::milliseconds atMost) {
    std::shared_ptr<std::promise<void>> mark;
    std::shared_future<void> idle;
    {
        std::lock_guard l(mu_);
        stopped_->store(true);
        waiting_.clear();
        if (!idle_.valid()) {
            mark = std::make_shared<std::promise<void>>();
            idle_ = mark->get_future().share();
        }
        idle = idle_;
    }
    // A reading that waits for the user's work looks at the stop now.
    work::wakeYielding();
    // Runs once the job under way has seen the stop.
    if (mark) queue_.async([mark] { mark->set_value(); });
    return idle.wait_for(atMost) == std::future_status::ready;
}

int TextIndexer::picturesInMemory() const {
    std::lock_guard l(mu_);
    int held = 0;
    for (const Waiting& item : waiting_) held += item.picture.isNull() ? 0 : 1;
    return held;
}

void TextIndexer::readNext() {
    // The queue's own thread; it holds no lock the user's work waits for
    // while it reads (the store is written from an ordinary thread below).
    makeThreadIdle();
    // A grab's own work goes first: the next picture is not even read back
    // while it runs.
    work::yieldToUserWork([this] { return stopped_->load(); });
    Waiting item;
    bool any = false;
    // Taken from the list by an ordinary thread: a grab handing over its
    // picture takes the same lock, and must never wait for an idle thread
    // that the busy machine keeps from a core while it holds it.
    onOrdinaryThread([&] {
        std::lock_guard l(mu_);
        if (waiting_.empty()) return;
        item = std::move(waiting_.front());
        waiting_.pop_front();
        any = true;
    });
    if (!any) return;
    twLog.info("text index reading a grab");
    auto finish = [&item](const std::optional<QString>& text) {
        if (item.done) item.done(text);
    };
    QImage picture = std::move(item.picture);
    if (picture.isNull() && item.copyPath) {
        // Read back by an ordinary thread: the reader takes Qt's lock on its
        // picture plugins, which the quit's teardown takes too.
        auto read = readAndWait([&path = *item.copyPath] { return picture_file::read(path); });
        if (!read) {
            twLog.error("text index failed: %{public}s", read.error().text);
            return finish(std::nullopt);
        }
        picture = std::move(*read);
    }
    if (stopped_->load()) return finish(std::nullopt);
    auto read = recognize_(picture);
    picture = QImage();
    if (stopped_->load()) return finish(std::nullopt);
    if (!read) {
        if (!read.error().isNoText()) twLog.error("text index failed: %{public}s", read.error().description);
        return finish(std::nullopt);
    }
    const QString text = read->trimmed();
    if (text.isEmpty()) return finish(std::nullopt);
    if (!item.store) return finish(std::nullopt);
    // The store's lock is shared with the grabs' own writes: an idle-class
    // thread must not hold it while the CPU is busy. The write runs on the
    // pool, never here (a future's result() would run it here while it is
    // still queued).
    const StoreText store = item.store;
    const int64_t rowID = item.rowID;
    const auto stored = runAndWait(Priority::Utility, [&] { return store(rowID, text); });
    if (!stored) {
        twLog.error("text index failed: %{public}s", stored.error());
        return finish(std::nullopt);
    }
    finish(text);
}

} // namespace tw
