#pragma once
// Runs the History window's listings and searches off the GUI thread. One
// query runs at a time; while it runs, a newer one waits in its place (an
// older waiting one is dropped), and a result that a newer query has
// overtaken is dropped, so the window only ever shows the latest query's
// rows. GUI thread.
#include "history/window/history_words.h"

#include <QObject>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

namespace tw {

class HistoryStore;

// One listed row: the record and whether the file it stands for is gone
// (looked at on the worker, so no row costs the GUI thread a file lookup).
struct HistoryListedRow {
    CaptureRecord record;
    bool missing = false;
};

struct HistoryQuery {
    QString text;  // trimmed of white space and line breaks
    HistoryKindFilter filter = HistoryKindFilter::all;
};

struct HistoryQueryResult {
    HistoryQuery query;
    std::vector<HistoryListedRow> rows;
};

class HistorySearchRunner : public QObject {
    Q_OBJECT
public:
    static constexpr int kLimit = 200;

    explicit HistorySearchRunner(std::weak_ptr<HistoryStore> store, QObject* parent = nullptr);

    // Asks for the rows of a query; `finished` brings them unless a newer
    // query is asked for first.
    void submit(const HistoryQuery& query);
    bool busy() const { return running_; }

    // What the window lists for a query: the newest rows for an empty query
    // (a listing error gives none), else the search. Any thread.
    static std::vector<HistoryListedRow> rowsFor(HistoryStore& store, const HistoryQuery& query);

Q_SIGNALS:
    void finished(const tw::HistoryQueryResult& result);

private:
    void start(const HistoryQuery& query, uint64_t generation);
    void done(uint64_t generation, const HistoryQueryResult& result);

    std::weak_ptr<HistoryStore> store_;
    uint64_t generation_ = 0;  // of the newest query asked for
    bool running_ = false;
    std::optional<HistoryQuery> waiting_;
};

} // namespace tw
