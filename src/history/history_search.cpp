// Listing and searching history rows: the full-text index for recognised
// text, substring matches for the stamp and the saved file's name.
#include "history/history_store.h"

#include "history/sqlite_util.h"

#include <algorithm>
#include <unordered_set>

namespace tw {

using history_detail::bindText;
using history_detail::columnText;
using history_detail::Stmt;

namespace {

// The kind filter. Kinds are bound as parameters, never spliced into SQL;
// `bindKinds` binds them from the given parameter number on.
QByteArray kindClause(const std::optional<QStringList>& kinds, const char* column) {
    if (!kinds) return {};
    if (kinds->isEmpty()) return " AND 0";
    QByteArray out = QByteArray(" AND ") + column + " IN (";
    for (qsizetype i = 0; i < kinds->size(); ++i) out += i == 0 ? "?" : ",?";
    return out + ")";
}

int bindKinds(sqlite3_stmt* s, int first, const std::optional<QStringList>& kinds) {
    if (!kinds) return first;
    for (const QString& k : *kinds) bindText(s, first++, k);
    return first;
}

constexpr const char* kColumns = "id, ts, kind, text, image_path, rect, screen, file_path, seconds";

// The last path component, the way a file name is shown (trailing slashes ignored).
QString lastComponent(const QString& path) {
    qsizetype end = path.size();
    while (end > 1 && path[end - 1] == QLatin1Char('/')) --end;
    const QString trimmed = path.left(end);
    const qsizetype slash = trimmed.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? trimmed : trimmed.mid(slash + 1);
}

// One row of the nine-column shape.
CaptureRecord readRecord(sqlite3_stmt* s) {
    CaptureRecord r;
    r.id = sqlite3_column_int64(s, 0);
    r.ts = sqlite3_column_double(s, 1);
    r.kind = columnText(s, 2).value_or(QString());
    r.text = columnText(s, 3);
    r.imagePath = columnText(s, 4);
    r.rect = columnText(s, 5);
    r.screen = columnText(s, 6);
    r.filePath = columnText(s, 7);
    if (sqlite3_column_type(s, 8) != SQLITE_NULL) r.seconds = sqlite3_column_double(s, 8);
    return r;
}

// contains(haystack, needle): 1 when the needle occurs in the haystack with
// ASCII letters folded, as SQLite's LIKE compares them; NULL holds nothing.
// UTF-8 keeps every byte of a multi-byte character above 0x7f, so folding
// bytes and matching bytes is matching characters.
inline unsigned char foldAscii(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

void containsFunction(sqlite3_context* ctx, int, sqlite3_value** argv) {
    const auto* needle = sqlite3_value_text(argv[1]);
    const int n = sqlite3_value_bytes(argv[1]);
    if (!needle || n == 0) {
        sqlite3_result_int(ctx, 1);
        return;
    }
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_int(ctx, 0);
        return;
    }
    const auto* hay = sqlite3_value_text(argv[0]);
    const int h = sqlite3_value_bytes(argv[0]);
    const unsigned char first = foldAscii(needle[0]);
    for (int i = 0; i + n <= h; ++i) {
        if (foldAscii(hay[i]) != first) continue;
        int j = 1;
        while (j < n && foldAscii(hay[i + j]) == foldAscii(needle[j])) ++j;
        if (j == n) {
            sqlite3_result_int(ctx, 1);
            return;
        }
    }
    sqlite3_result_int(ctx, 0);
}

struct Key {
    double ts;
    int64_t id;
};
bool newerFirst(const Key& a, const Key& b) { return a.ts != b.ts ? a.ts > b.ts : a.id > b.id; }

} // namespace

namespace history_detail {
void registerContainsFunction(sqlite3* db) {
    sqlite3_create_function_v2(db, kContainsFunction, 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                               nullptr, containsFunction, nullptr, nullptr, nullptr);
}
} // namespace history_detail

tl::expected<std::vector<CaptureRecord>, HistoryError> HistoryStore::selectRecords(const QByteArray& sql,
                                                                                   const Binder& bind) {
    std::lock_guard g(lock_);
    if (!db_) {
        HistoryError e;
        e.code = HistoryError::Closed;
        e.description = QStringLiteral("database is closed");
        return tl::unexpected(e);
    }
    Stmt st;
    if (st.prepare(db_, sql.constData()) != SQLITE_OK) return tl::unexpected(err("prepare select"));
    sqlite3_stmt* s = st.get();
    bind(s);
    std::vector<CaptureRecord> out;
    // A step error (such as a match expression FTS5 rejects) ends the list
    // with the rows read so far.
    while (sqlite3_step(s) == SQLITE_ROW) {
        out.push_back(readRecord(s));
        noteId(out.back().id);
    }
    return out;
}

tl::expected<std::vector<CaptureRecord>, HistoryError> HistoryStore::listRecent(
    int limit, const std::optional<QStringList>& kinds) {
    const QByteArray sql = QByteArray("SELECT ") + kColumns + "\nFROM captures WHERE 1" + kindClause(kinds, "kind") +
                           " ORDER BY ts DESC, id DESC LIMIT ?";
    return selectRecords(sql, [&](sqlite3_stmt* s) {
        const int next = bindKinds(s, 1, kinds);
        sqlite3_bind_int(s, next, limit);
    });
}

tl::expected<std::optional<CaptureRecord>, HistoryError> HistoryStore::row(int64_t id) {
    const QByteArray sql = QByteArray("SELECT ") + kColumns + "\nFROM captures WHERE id = ?";
    auto rows = selectRecords(sql, [&](sqlite3_stmt* s) { sqlite3_bind_int64(s, 1, sqlite3_int64(id)); });
    if (!rows) return tl::make_unexpected(rows.error());
    if (rows->empty()) return std::optional<CaptureRecord>();
    return std::optional<CaptureRecord>(rows->front());
}

tl::expected<std::vector<CaptureRecord>, HistoryError> HistoryStore::searchFTS(
    const QString& query, int limit, const std::optional<QStringList>& kinds) {
    // One phrase whose last word matches as a prefix; quotes are doubled so
    // the user's text can never change the shape of the expression.
    QString inner = query;
    inner.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    const QString match = QLatin1Char('"') + inner + QStringLiteral("\"*");
    // The rows whose id the index matched, walked newest first along the
    // time index: a common word stops after one page instead of sorting
    // every match, and a rare one costs one pass over the small index.
    const QByteArray sql =
        "SELECT c.id, c.ts, c.kind, c.text, c.image_path, c.rect, c.screen, c.file_path, c.seconds\n"
        "FROM captures c INDEXED BY captures_ts\n"
        "WHERE c.id IN (SELECT rowid FROM captures_fts WHERE captures_fts MATCH ?)" +
        kindClause(kinds, "c.kind") + "\nORDER BY c.ts DESC, c.id DESC LIMIT ?";
    return selectRecords(sql, [&](sqlite3_stmt* s) {
        bindText(s, 1, match);
        const int next = bindKinds(s, 2, kinds);
        sqlite3_bind_int(s, next, limit);
    });
}

HistoryStore::LikeHits HistoryStore::likeSearch(const QString& query, bool withText, int limit,
                                                const std::optional<QStringList>& kinds,
                                                std::optional<std::pair<double, int64_t>> from) {
    LikeHits hits;
    if (limit <= 0 || (kinds && kinds->isEmpty())) return hits;
    // The substring matches of the text (when asked), the stamp and the file
    // path, found in one pass over the table; only (ts, id) of the matching
    // rows come back, and each column keeps its newest `limit`. The match is
    // what "IFNULL(column,'') LIKE '%' || escaped query || '%' ESCAPE '\'"
    // gives (ASCII letters without regard to case, "%" and "_" literal),
    // done by a plain substring search that costs far less per row.
    const char* const columns[3] = {"text", "stamp", "file_path"};
    QByteArray match[3];
    for (int c = 0; c < 3; ++c) match[c] = QByteArray(history_detail::kContainsFunction) + "(" + columns[c] + ", ?1)";
    QByteArray where = "(" + match[1] + " OR " + match[2];
    if (withText) where += " OR " + match[0];
    where += ")";
    // With a cut-off the time index narrows the pass to the rows at or after it.
    const int fromParam = 2 + (kinds ? int(kinds->size()) : 0);
    const QByteArray range = from ? QByteArray(" AND ts >= ?") + QByteArray::number(fromParam) + " AND (ts > ?" +
                                        QByteArray::number(fromParam) + " OR id >= ?" +
                                        QByteArray::number(fromParam + 1) + ")"
                                  : QByteArray();
    const QByteArray sql = "SELECT id, ts, " + match[0] + ", " + match[1] + ", " + match[2] + "\nFROM captures " +
                           (from ? "INDEXED BY captures_ts" : "NOT INDEXED") + "\nWHERE " + where +
                           kindClause(kinds, "kind") + range;

    std::lock_guard g(lock_);
    if (!db_) return hits;
    std::vector<Key> keys[3];
    {
        Stmt st;
        if (st.prepare(db_, sql.constData()) != SQLITE_OK) return hits;
        bindText(st.get(), 1, query);
        bindKinds(st.get(), 2, kinds);
        if (from) {
            sqlite3_bind_double(st.get(), fromParam, from->first);
            sqlite3_bind_int64(st.get(), fromParam + 1, from->second);
        }
        while (sqlite3_step(st.get()) == SQLITE_ROW) {
            const Key k{sqlite3_column_double(st.get(), 1), sqlite3_column_int64(st.get(), 0)};
            for (int c = withText ? 0 : 1; c < 3; ++c)
                if (sqlite3_column_int(st.get(), 2 + c)) keys[c].push_back(k);
        }
    }
    Stmt fetch;
    if (fetch.prepare(db_, (QByteArray("SELECT ") + kColumns + " FROM captures WHERE id = ?").constData()) != SQLITE_OK)
        return hits;
    std::vector<CaptureRecord>* lists[3] = {&hits.text, &hits.stamp, &hits.file};
    for (int c = 0; c < 3; ++c) {
        auto& k = keys[c];
        const size_t keep = std::min(k.size(), size_t(limit));
        std::partial_sort(k.begin(), k.begin() + qsizetype(keep), k.end(), newerFirst);
        for (size_t i = 0; i < keep; ++i) {
            sqlite3_reset(fetch.get());
            sqlite3_bind_int64(fetch.get(), 1, k[i].id);
            if (sqlite3_step(fetch.get()) == SQLITE_ROW) {
                lists[c]->push_back(readRecord(fetch.get()));
                noteId(lists[c]->back().id);
            }
        }
    }
    return hits;
}

std::vector<CaptureRecord> HistoryStore::search(const QString& rawQuery, int limit,
                                                const std::optional<QStringList>& kinds) {
    const QString query = rawQuery.trimmed();
    if (query.isEmpty()) {
        auto recent = listRecent(limit, kinds);
        return recent ? std::move(*recent) : std::vector<CaptureRecord>{};
    }

    // Text hits come from the index; when it finds nothing (or rejects the
    // expression) a substring match of the text takes their place.
    auto fts = searchFTS(query, limit, kinds);
    const bool ftsFound = fts && !fts->empty();
    // A full page of text hits: a stamp or file hit older than its last row
    // could not make the page, so the scan stops there (a common word scans
    // a few hundred rows instead of the whole table).
    std::optional<std::pair<double, int64_t>> from;
    if (ftsFound && limit > 0 && fts->size() >= size_t(limit)) from = std::make_pair(fts->back().ts, fts->back().id);
    LikeHits like = likeSearch(query, !ftsFound, limit, kinds, from);
    std::vector<CaptureRecord> textHits = ftsFound ? std::move(*fts) : std::move(like.text);
    std::vector<CaptureRecord> stampHits = std::move(like.stamp);

    // A match in a folder name alone does not count: only the file's own name.
    std::vector<CaptureRecord> fileHits;
    for (auto& r : like.file) {
        if (lastComponent(r.filePath.value_or(QString())).contains(query, Qt::CaseInsensitive))
            fileHits.push_back(std::move(r));
    }

    if (stampHits.empty() && fileHits.empty()) return textHits;

    std::vector<CaptureRecord> merged;
    std::unordered_set<int64_t> seen;
    for (auto* list : {&textHits, &stampHits, &fileHits}) {
        for (auto& r : *list) {
            if (seen.insert(r.id).second) merged.push_back(std::move(r));
        }
    }
    std::sort(merged.begin(), merged.end(), [](const CaptureRecord& a, const CaptureRecord& b) {
        if (a.ts != b.ts) return a.ts > b.ts;
        return a.id > b.id;
    });
    if (merged.size() > size_t(std::max(limit, 0))) merged.resize(size_t(std::max(limit, 0)));
    return merged;
}

} // namespace tw
