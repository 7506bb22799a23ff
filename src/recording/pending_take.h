#pragma once
// What the work folder keeps beside a take's movie from the moment the take
// starts: which take it is, which kind, what names its file and its history
// row, and, once chosen, where its file goes in the save folder. It goes
// once the take is saved and its history row written (a GIF take's record
// stays, marked done, while its card keeps the movie), or once the take is
// thrown away; so a launch after a kill finds every take that was left
// unfinished, recorded or being saved, and what is still to do for it, and
// whether a launch's attempt at it was cut short. Any thread.
#include "system/files.h"
#include "system/result.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>

namespace tw {

struct PendingTake {
    QString movie;  // the take's movie in the work folder; names the record
    bool gif = false;
    QDateTime startedAt;
    std::optional<QString> appName;
    int pixelWidth = 1;
    int pixelHeight = 1;
    double seconds = 0;
    int fps = 30;
    std::optional<QString> rect;    // the history row's area text
    std::optional<QString> screen;  // and screen text
    std::optional<QString> saved;   // the file in the save folder, once its name is chosen
    // Which file that is: a file of that name that is not it (or a record
    // without it, written by an earlier version) is never taken for the take's.
    std::optional<files::FileIdentity> savedAs;
    // Where its movie is being handed to the user (the recovery folder),
    // named before the movie takes that name, and which file that is: a
    // launch that finds it there only clears what is left behind.
    std::optional<QString> handedOver;
    std::optional<files::FileIdentity> handedOverAs;
    bool done = false;              // saved with its row: only the movie is left, for the take card
    // A launch began to finish the take from this record and has not said
    // how it went: found so at a launch, the attempt ended the program.
    bool finishing = false;

    // "tarnwick-take-<UUID>.take" beside "tarnwick-take-<UUID>.mp4".
    static QString recordPath(const QString& movie);
    // Writes the record so that it is whole or absent.
    [[nodiscard]] Result<void> write() const;
    // The record of a movie; nothing when it is missing or unreadable. The
    // movie is the one the record's own name gives, never one it names.
    static std::optional<PendingTake> read(const QString& recordPath);
    // Whether the save folder holds the take's file: the one the record
    // names, by its name and identity, and a GIF or a movie by its first
    // bytes as its name says.
    bool savedFileThere() const;
    // Whether the recovery folder holds the movie handed over: the file the
    // record names, by its name and identity.
    bool handedOverThere() const;
    // Whether the file at `path` begins as a GIF (a name ending ".gif") or
    // an MP4 movie does. A link is not followed.
    static bool looksLikeTake(const QString& path);
    // Whether the movie is the work folder's own: a regular file of one
    // name, no link to another file and no second name of one.
    static bool ownMovie(const QString& movie);
    static void remove(const QString& movie);
    // The records in the work folder.
    static QStringList records(const QString& folder);
    // The take movies in the work folder, with a record or without.
    static QStringList movies(const QString& folder);
};

} // namespace tw
