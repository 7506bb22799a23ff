#pragma once
// Small helpers over the SQLite C API, private to the history folder.
#include <QString>
#include <sqlite3.h>

#include <optional>

namespace tw::history_detail {

// Finalizes its statement on every path out of a scope.
class Stmt {
public:
    Stmt() = default;
    ~Stmt() { sqlite3_finalize(s_); }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;

    // SQLITE_OK on success; the statement stays empty otherwise.
    int prepare(sqlite3* db, const char* sql) { return sqlite3_prepare_v2(db, sql, -1, &s_, nullptr); }
    sqlite3_stmt* get() const { return s_; }
    explicit operator bool() const { return s_ != nullptr; }

private:
    sqlite3_stmt* s_ = nullptr;
};

// Text as UTF-8 that SQLite copies at once, so the caller's string may go.
inline void bindText(sqlite3_stmt* s, int i, const QString& v) {
    const QByteArray u = v.toUtf8();
    sqlite3_bind_text(s, i, u.constData(), int(u.size()), SQLITE_TRANSIENT);
}
inline void bindText(sqlite3_stmt* s, int i, const std::optional<QString>& v) {
    if (v) bindText(s, i, *v);
    else sqlite3_bind_null(s, i);
}
inline void bindDouble(sqlite3_stmt* s, int i, std::optional<double> v) {
    if (v) sqlite3_bind_double(s, i, *v);
    else sqlite3_bind_null(s, i);
}

inline std::optional<QString> columnText(sqlite3_stmt* s, int i) {
    if (sqlite3_column_type(s, i) == SQLITE_NULL) return std::nullopt;
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
    if (!p) return std::nullopt;
    return QString::fromUtf8(p, sqlite3_column_bytes(s, i));
}

// The substring test of the search, registered on the store's connection.
inline constexpr const char* kContainsFunction = "tw_contains";
void registerContainsFunction(sqlite3* db);

} // namespace tw::history_detail
