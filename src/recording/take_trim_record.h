#pragma once
// What the takes' work folder keeps of one trim from just before the
// take's file changes until its history row has the kept length and a
// poster of the trimmed file: which take, the file before and after, where
// the full take went in the Trash. A launch that finds one brings the row
// and the file to agree: the row takes the trim when the take's name holds
// the trimmed file; the full take comes back from the Trash when the kill
// left the name empty. Any thread.
#include "system/files.h"
#include "system/result.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace tw {

struct TakeTrimRecord {
    QString path; // the record itself; not stored in it
    QString take; // the take's file in the save folder
    bool gif = false;
    int fps = 30;
    double seconds = 0;                    // the kept length
    files::FileIdentity full;              // the take before the trim
    files::FileIdentity trimmed;           // the file the trim wrote
    std::optional<files::Trashed> trashed; // where the full take goes in the Trash
    std::optional<QString> sourceMovie;    // a GIF take's movie
    // A launch began to bring its row up to date and has not said how it
    // went (the poster is decoded from the file).
    bool finishing = false;

    // "tarnwick-trim-<UUID>.trim" in the folder (not written).
    static QString newPath(const QString& folder);
    // Written whole or not at all.
    [[nodiscard]] Result<void> write() const;
    // The record at `path`; nothing when it is missing or unreadable.
    static std::optional<TakeTrimRecord> read(const QString& path);
    // The records in the folder.
    static QStringList records(const QString& folder);
    // Whether the take's name holds the trimmed file.
    bool trimmedThere() const;
    // A GIF take's own record (beside its movie, kept while its card shows)
    // learns the trimmed file as the take's, so that a launch does not take
    // the trim for a file that is not the take's.
    void followInTakeRecord() const;
    void remove() const;
};

} // namespace tw
