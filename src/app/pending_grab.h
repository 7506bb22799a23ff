#pragma once
// What the History keeps beside its database while a grab's row is still to
// come: the texts of the row, the file the grab was saved as in the save
// folder (written as its name is taken, before the History's copy is made)
// and, once made, that copy. It goes once the row is written, so a launch
// after a kill finds every grab whose row a kill cut short and what it
// needs to finish it. Any thread.
#include "platform/result.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>

namespace tw {

struct PendingGrab {
    QString record; // the record's own path
    QString kind;   // "image" or "stitch"
    QDateTime date; // when the grab was delivered; the row's time
    std::optional<QString> rect;
    std::optional<QString> screen;
    std::optional<QString> stamp;
    std::optional<QString> saved; // the file in the save folder, once its name is chosen
    std::optional<QString> copy;  // the History's copy in the images folder, once written

    // The records' folder beside the History's database.
    static QString folder(const QString& databaseFolder);
    // A fresh record in that folder (not written).
    static PendingGrab make(const QString& databaseFolder);
    // Writes the record so that it is whole or absent.
    [[nodiscard]] Result<void> write() const;
    // A record; nothing when it is unreadable or names what no grab writes.
    static std::optional<PendingGrab> read(const QString& record);
    void remove() const;
    // The records in the folder.
    static QStringList records(const QString& folder);
};

} // namespace tw
