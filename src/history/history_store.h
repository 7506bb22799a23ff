#pragma once
// The history database: one row per grab, text grab, pin, scroll capture and
// recording, in "history.sqlite" of the support folder, with an FTS5 index
// over the recognised text. One store owns the one connection of a file;
// every operation is safe from any thread (it holds the store's lock from
// its first statement to its last).
#include <QLatin1String>
#include <QString>
#include <QStringList>
#include <tl/expected.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace tw {

class Defaults;

// The kind words stored in the `kind` column. Readers recognise exactly these.
namespace HistoryKind {
inline constexpr QLatin1String image{"image"};          // area, screen or window grab
inline constexpr QLatin1String ocr{"ocr"};              // Copy Text
inline constexpr QLatin1String pinImage{"pin_image"};   // pinned picture
inline constexpr QLatin1String pinText{"pin_text"};     // pinned text (read, never written)
inline constexpr QLatin1String stitch{"stitch"};        // scroll capture
inline constexpr QLatin1String recording{"recording"};  // movie take
inline constexpr QLatin1String gif{"gif"};              // GIF take
} // namespace HistoryKind

// A failure of the store. Store errors carry the domain "tarnwick.history"
// and code 1 (open), 2 (a statement) or 3 (no connection); a folder that
// cannot be created is passed on in the domain "posix" with its errno.
struct HistoryError {
    static constexpr const char* kDomain = "tarnwick.history";
    enum Code { Open = 1, Statement = 2, Closed = 3 };

    QString domain = QString::fromLatin1(kDomain);
    int code = 0;
    QString description;
    int sqliteCode = 0;  // SQLite's result code of a failed statement; 0 otherwise
    // The file is no database (cut short, overwritten, not a file at all) or
    // its pages are damaged: no retry will read it.
    bool damaged = false;

    // The disk (or the quota) is full: SQLite could not grow the database.
    bool diskFull() const;
    // Another connection (another program, or a second copy of this one)
    // held the database past the busy timeout: the same write may be made
    // once it lets go.
    bool busy() const;
};

// A damaged History file that was set aside for a fresh one.
struct HistoryRecovery {
    QString keptAs;   // where the damaged file lies now ("history.sqlite.bad-<time>")
    QString reason;   // what was found wrong with it
    bool atOpen = false;  // found when the file was opened, not by a later write
};

// One row as read back. `stamp` is searched but never read into a record.
struct CaptureRecord {
    int64_t id = 0;
    double ts = 0;  // seconds since 1970
    QString kind;   // empty when the column is NULL
    std::optional<QString> text;
    std::optional<QString> imagePath;
    std::optional<QString> rect;
    std::optional<QString> screen;
    std::optional<QString> filePath;
    std::optional<double> seconds;
};

class HistoryStore {
public:
    // The support folder's "history.sqlite".
    static QString defaultDBPath();

    // Opens or creates the database (and its folder), runs the schema and
    // adds missing columns. A path without a folder part opens in the
    // current directory.
    static tl::expected<std::shared_ptr<HistoryStore>, HistoryError> open(const QString& dbPath);
    // The program's own History: as open(), but a file found damaged, at
    // the open or by a later write, is set aside (files::setAside, with its
    // write-ahead log) and a fresh one started in its place, once in a run;
    // a write that found the damage then runs again on the fresh file.
    // Row ids go on past every id handed out before, so a row id held
    // elsewhere, or an editor session named by one, never names a new row.
    // `recovered` hears of it on the thread that found it (the opening
    // thread, or a writer's). The picture copies in "images" all stay.
    static tl::expected<std::shared_ptr<HistoryStore>, HistoryError> openRecovering(
        const QString& dbPath, std::function<void(const HistoryRecovery&)> recovered);

    ~HistoryStore();
    HistoryStore(const HistoryStore&) = delete;
    HistoryStore& operator=(const HistoryStore&) = delete;

    // For the process's last step, which ends it without destroying the
    // store: closes the connection, its log played into the file (a copy of
    // the file alone, as a backup takes it, holds every row), once no other
    // caller holds the store, waiting `wait` at most (false then, the log
    // left beside the file for the next opening). Every caller after it
    // waits for the process's end: nothing is written or read half closed.
    bool closeForEnd(std::chrono::milliseconds wait);

    // The folder of the database file; "images" and "EditorSessions" in it
    // are the store's own.
    QString dbDirectory() const { return dbDirectory_; }
    QString ownImagesDirectory() const;

    // The one insert of the program; returns the new row's id (never reused).
    tl::expected<int64_t, HistoryError> insert(const QString& kind, const std::optional<QString>& text,
                                               const std::optional<QString>& imagePath,
                                               const std::optional<QString>& rect,
                                               const std::optional<QString>& screen,
                                               const std::optional<QString>& stamp,
                                               const std::optional<QString>& filePath,
                                               std::optional<double> seconds, double ts);
    // Sets a row's text; the full-text index follows. An unknown id is no failure.
    tl::expected<void, HistoryError> updateText(int64_t id, const std::optional<QString>& text);
    // Updates the newest row of a take's file after a trim; an old picture
    // copy that is replaced or dropped is removed when it is the store's own.
    tl::expected<void, HistoryError> updateTake(const QString& filePath, const std::optional<QString>& imagePath,
                                                std::optional<double> seconds);
    // The same with the row's picture kept as it is (its new one could not
    // be written): only the length changes.
    tl::expected<void, HistoryError> updateTakeLength(const QString& filePath, std::optional<double> seconds);
    // Whether a row names this saved file, or this picture copy; false when
    // it cannot be read. With `since` (seconds since 1970), only rows
    // written then or later count: a name freed by a deleted file may be
    // saved to again.
    bool hasFile(const QString& filePath, std::optional<double> since = std::nullopt);
    bool hasImage(const QString& imagePath);
    // Whether a row names this picture copy; an error when it cannot be
    // told (the database held by another connection), so that a row is
    // never written a second time on a guess.
    tl::expected<bool, HistoryError> findImage(const QString& imagePath);
    // Removes one row (a grab whose file is gone, at the user's word) with
    // its own picture copy and editor session; false when no row has the id.
    tl::expected<bool, HistoryError> remove(int64_t id);
    // Number of rows; 0 when it cannot be read.
    int64_t count();
    int64_t countUnsafe() { return count(); }  // the name the settings window knows; also locks

    // Called after every successful change, on the changing thread, after the
    // lock is released. One slot: a later assignment replaces the earlier one.
    void setOnChange(std::function<void()> callback);
    std::function<void()> onChange() const;

    // --- Search and listing ---
    // One row by its id; none when there is no such row.
    tl::expected<std::optional<CaptureRecord>, HistoryError> row(int64_t id);
    // `kinds`: absent = every kind, empty = none, else only these kinds.
    // Search never fails: errors end in a shorter or empty list.
    std::vector<CaptureRecord> search(const QString& query, int limit,
                                      const std::optional<QStringList>& kinds = std::nullopt);
    tl::expected<std::vector<CaptureRecord>, HistoryError> listRecent(
        int limit, const std::optional<QStringList>& kinds = std::nullopt);
    // The full-text half of `search`: the query as one phrase whose last word is a prefix.
    tl::expected<std::vector<CaptureRecord>, HistoryError> searchFTS(
        const QString& query, int limit, const std::optional<QStringList>& kinds = std::nullopt);

    // --- Retention ---
    // Removes rows older than `days` days before `now` (seconds since 1970)
    // and rows beyond the newest `maxRows`, with their own picture copies and
    // editor session files. Returns the number removed; never fails.
    int64_t sweep(double now, int64_t days, int64_t maxRows);
    // The sweep with "retentionDays" and "retentionMaxRows" of the given store.
    int64_t sweepWithDefaults(double now, const Defaults& defaults);
    int64_t sweepWithDefaults(double now);  // the standard settings store
    // Removes every row.
    int64_t clearAll(double now);

    // Whether a path names an entry inside the own images folder, judged on
    // the path as written ("." and ".." taken out, no link resolved). Removal
    // then walks from the store's folder without following any link, so a
    // linked images folder or sub-folder never leads out of it.
    bool isInsideOwnImagesDirectory(const QString& path) const;

private:
    HistoryStore(QString dbPath, QString dbDirectory);

    using Binder = std::function<void(sqlite3_stmt*)>;
    // Runs a write; one that finds the file damaged sets it aside, starts a
    // fresh one (when this store may) and runs once more.
    template <class Write>
    auto recovering(const Write& write) -> decltype(write());
    bool recoverFromDamage(const HistoryError& damage, uint64_t generationSeen);
    // The largest row id of the store's folder's editor sessions.
    int64_t highestSessionId() const;
    void noteId(int64_t id);
    bool hasRow(const char* sql, const QString& path);
    HistoryError err(const char* step) const;  // caller holds the lock
    tl::expected<std::vector<CaptureRecord>, HistoryError> selectRecords(const QByteArray& sql, const Binder& bind);
    struct LikeHits {
        std::vector<CaptureRecord> text, stamp, file;
    };
    // `from`: only rows at or after this (ts, id) in newest-first order can
    // make the page, so only they are scanned.
    LikeHits likeSearch(const QString& query, bool withText, int limit, const std::optional<QStringList>& kinds,
                        std::optional<std::pair<double, int64_t>> from = std::nullopt);
    void removeOwnImage(const QString& path) const;
    void removeEditorSession(int64_t id) const;
    void notifyChange() const;

    sqlite3* db_ = nullptr;
    mutable std::mutex lock_;
    QString dbPath_;
    QString dbDirectory_;
    // Set aside and started afresh: what may, what did, and how often.
    std::function<void(const HistoryRecovery&)> recovered_;  // set once, before any other thread sees the store
    bool setAsideDone_ = false;                                // under lock_
    std::atomic<uint64_t> generation_{0};                      // changed under lock_
    std::atomic<int64_t> highestId_{0};                        // the largest row id handed out or read
    mutable std::mutex changeLock_;  // guards the slot only, never held while it runs
    std::function<void()> onChange_;
};

} // namespace tw
