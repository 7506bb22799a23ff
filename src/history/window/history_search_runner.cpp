/*
 * Turns a query into listed rows on a worker and brings them back to the runner's thread by a
 * signal. submit() starts a query or parks it in the single waiting slot, start() runs rowsFor()
 * on the worker, and done() frees the runner, starts the parked query and decides whether the
 * result still counts. The generation number ties them together.
 */
#include "history/window/history_search_runner.h"

#include "history/history_store.h"
#include "system/async.h"

#include <QFileInfo>
#include <QPointer>

namespace tw {

HistorySearchRunner::HistorySearchRunner(std::weak_ptr<HistoryStore> store, QObject* parent)
    : QObject(parent), store_(std::move(store)) {}

std::vector<HistoryListedRow> HistorySearchRunner::rowsFor(HistoryStore& store, const HistoryQuery& query) {
    const auto kinds = HistoryFilters::kinds(query.filter);
    std::vector<CaptureRecord> records;
    if (query.text.isEmpty()) {
        auto recent = store.listRecent(kLimit, kinds);
        if (recent) records = std::move(*recent);
    } else {
        records = store.search(query.text, kLimit, kinds);
    }
    std::vector<HistoryListedRow> rows;
    rows.reserve(records.size());
    for (auto& r : records) {
        const auto file = HistoryRows::ownFile(r);
        const bool missing = file && !QFileInfo::exists(*file);
        // The record is moved away here, so its file has to be looked up before this line.
        rows.push_back({std::move(r), missing});
    }
    return rows;
}

void HistorySearchRunner::submit(const HistoryQuery& query) {
    // Counted up even when the query only waits, which marks the running one as overtaken.
    ++generation_;
    if (running_) {
        waiting_ = query;
        return;
    }
    start(query, generation_);
}

void HistorySearchRunner::start(const HistoryQuery& query, uint64_t generation) {
    std::shared_ptr<HistoryStore> store = store_.lock();
    // With the store gone nothing runs and `finished` is not emitted; otherwise the work holds the
    // store alive until it ends.
    if (!store) return;
    running_ = true;
    QPointer<HistorySearchRunner> self(this);
    auto work = runOn(Priority::UserInitiated, [store, query] {
        HistoryQueryResult result;
        result.query = query;
        result.rows = rowsFor(*store, query);
        return result;
    });
    work.then(this, [self, generation](const HistoryQueryResult& result) {
        // Always after submit() returned, also when the work ended before
        // it was given its continuation.
        if (!self) return;
        QMetaObject::invokeMethod(
            self.data(), [self, generation, result] { if (self) self->done(generation, result); }, Qt::QueuedConnection);
    });
}

void HistorySearchRunner::done(uint64_t generation, const HistoryQueryResult& result) {
    running_ = false;
    if (waiting_) {
        const HistoryQuery next = *waiting_;
        waiting_.reset();
        // The waiting query is the newest, so it takes the current generation. For A, B, C
        // submitted in a row, B is replaced, done(1) starts C as 3 and drops A's rows, and done(3)
        // emits.
        start(next, generation_);
    }
    // Overtaken by a newer query: its rows are coming.
    if (generation != generation_) return;
    Q_EMIT finished(result);
}

} // namespace tw
