/*
 * Gives tests two views of one database: through the store, and through a separate SQLite
 * connection that bypasses it. Tests usually open a store in a folder, fill it with addRow, then
 * compare ids from a query or joined rows from rawQuery. Helper failures are recorded as non-fatal
 * test failures, so the caller carries on with a fallback value.
 */
#pragma once
// Shared helpers of the history tests: a store in a fresh folder and a
// plain second connection for looking at the file directly.
#include "history/history_store.h"
#include "support/test_env.h"

#include <QFile>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>
#include <sqlite3.h>

namespace tw::test {

// Returns null after recording a failed open, so callers assert the pointer before using it.
inline std::shared_ptr<HistoryStore> openStoreIn(const QString& dir) {
    auto s = HistoryStore::open(dir + QStringLiteral("/history.sqlite"));
    if (!s) ADD_FAILURE() << s.error().description.toStdString();
    return s ? *s : nullptr;
}

// Runs SQL on its own connection and returns every row, columns joined by "|"
// (NULL reads as "NULL"). A failure is a test failure.
inline QStringList rawQuery(const QString& dbPath, const QString& sql) {
    sqlite3* db = nullptr;
    QStringList rows;
    if (sqlite3_open_v2(QFile::encodeName(dbPath).constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        nullptr) != SQLITE_OK) {
        ADD_FAILURE() << "open " << dbPath.toStdString();
        // SQLite can hand out a handle even when opening fails, and closing null does nothing.
        sqlite3_close(db);
        return rows;
    }
    // Waits up to 5 seconds for a lock held by another connection, such as a live store's.
    sqlite3_busy_timeout(db, 5000);
    const QByteArray utf8 = sql.toUtf8();
    const char* tail = utf8.constData();
    while (tail && *tail) {
        sqlite3_stmt* st = nullptr;
        // Compiles one statement and moves tail past it, so a script runs piece by piece. A
        // prepare error ends the loop; a step error is recorded and later statements still run.
        if (sqlite3_prepare_v2(db, tail, -1, &st, &tail) != SQLITE_OK) {
            ADD_FAILURE() << sqlite3_errmsg(db) << " in " << sql.toStdString();
            break;
        }
        if (!st) continue;  // trailing blanks
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            QStringList cols;
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                cols << (sqlite3_column_type(st, i) == SQLITE_NULL
                             ? QStringLiteral("NULL")
                             : QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, i))));
            }
            rows << cols.join(QLatin1Char('|'));
        }
        if (rc != SQLITE_DONE) ADD_FAILURE() << sqlite3_errmsg(db) << " in " << sql.toStdString();
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return rows;
}

// Gives -1 when the insert fails.
inline int64_t addRow(HistoryStore& s, const QString& kind, std::optional<QString> text, double ts,
                      std::optional<QString> stamp = std::nullopt, std::optional<QString> filePath = std::nullopt,
                      std::optional<QString> imagePath = std::nullopt) {
    auto id = s.insert(kind, text, imagePath, std::nullopt, std::nullopt, stamp, filePath, std::nullopt, ts);
    EXPECT_TRUE(id.has_value()) << (id ? "" : id.error().description.toStdString());
    return id.value_or(-1);
}

inline std::vector<int64_t> ids(const std::vector<CaptureRecord>& rs) {
    std::vector<int64_t> out;
    for (const auto& r : rs) out.push_back(r.id);
    return out;
}

} // namespace tw::test
