#pragma once
// A large history for the benchmarks: rows written in one transaction on a
// connection of their own, so the setup takes seconds, not minutes; the
// store's triggers index every row exactly as its own inserts would.
#include <QFile>
#include <QString>
#include <sqlite3.h>

#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <string>

namespace bench {

inline const char* const kWords[] = {"invoice", "meeting", "terminal", "error",   "report",  "budget",  "design",
                                     "review",  "login",   "password", "server",  "config",  "status",  "build",
                                     "deploy",  "project", "weekly",   "summary", "chart",   "table",   "window",
                                     "button",  "settings", "profile", "network", "update",  "release", "version"};

struct Row {
    double ts = 0;
    const char* kind = "image";
    std::string text, image, stamp;
    std::optional<std::string> file;
    std::optional<double> seconds;
};

// A dozen words of the list, then "row<i>".
inline std::string words(std::mt19937& rng, int i) {
    std::string text;
    for (int w = 0; w < 12; ++w) text += std::string(kWords[rng() % std::size(kWords)]) + ' ';
    return text + "row" + std::to_string(i);
}

// Writes `count` rows into the database at `path` (its store opened it
// first); `row` describes row i, newest last.
inline void writeRows(const QString& path, int count, const std::function<Row(int, std::mt19937&)>& row) {
    sqlite3* db = nullptr;
    sqlite3_open(QFile::encodeName(path).constData(), &db);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO captures(ts, kind, text, image_path, rect, screen, stamp, file_path, seconds) "
                       "VALUES (?,?,?,?,?,?,?,?,?)",
                       -1, &st, nullptr);
    std::mt19937 rng(7);
    for (int i = 0; i < count; ++i) {
        const Row r = row(i, rng);
        sqlite3_bind_double(st, 1, r.ts);
        sqlite3_bind_text(st, 2, r.kind, -1, SQLITE_STATIC);
        sqlite3_bind_text(st, 3, r.text.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 4, r.image.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 5, "10,20 800x600", -1, SQLITE_STATIC);
        sqlite3_bind_text(st, 6, "display1 1920x1080", -1, SQLITE_STATIC);
        sqlite3_bind_text(st, 7, r.stamp.c_str(), -1, SQLITE_TRANSIENT);
        if (r.file) sqlite3_bind_text(st, 8, r.file->c_str(), -1, SQLITE_TRANSIENT);
        else sqlite3_bind_null(st, 8);
        if (r.seconds) sqlite3_bind_double(st, 9, *r.seconds);
        else sqlite3_bind_null(st, 9);
        sqlite3_step(st);
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    // The steady state of a long-used file: its pages in the file, not the log.
    sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

} // namespace bench
