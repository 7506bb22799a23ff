#pragma once
// What the History keeps beside its database while a grab is being stored:
// the grab's PNG and a record of what is still to come, written before a
// paste can have the grab. Whatever a kill cuts short after that, the next
// launch finishes from them: the file in the save folder (when "Save every
// grab" asked for one), the History's copy and the row, each once. The
// record names each file before the file takes its name, with the identity
// it will have there, so a file of that name that is not the grab's is never
// taken for it. Both go once the grab is stored. Any thread.
#include "core/save_format.h"
#include "platform/files.h"
#include "platform/result.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>

namespace tw {

struct PendingGrab {
    // The save "Save every grab" asked for, as it was at the grab.
    struct Save {
        QString folder;
        QString stem;
        SaveFormat format = SaveFormat::Auto;
    };

    QString record; // the record's own path
    QString kind;   // "image" or "stitch"
    QDateTime date; // when the grab was delivered; the row's time
    std::optional<QString> rect;
    std::optional<QString> screen;
    std::optional<QString> stamp;
    std::optional<Save> save;
    // The file in the save folder, once its name is chosen.
    std::optional<QString> saved;
    std::optional<files::FileIdentity> savedAs;
    // The History's copy in the images folder, once its name is chosen.
    std::optional<QString> copy;
    std::optional<files::FileIdentity> copyAs;

    // The records' folder beside the History's database.
    static QString folder(const QString& databaseFolder);
    // A fresh record in that folder (not written).
    static PendingGrab make(const QString& databaseFolder);
    // The grab's PNG beside the record.
    QString picture() const;
    // Writes the grab's PNG, then the record: a record is there only with
    // its picture whole. Each survives a kill of the program (not a power
    // cut: they are not synced, so a paste never waits on the disk).
    [[nodiscard]] Result<void> keep(const QByteArray& png) const;
    // Writes the record again, whole or not at all.
    [[nodiscard]] Result<void> write() const;
    // A record; nothing when it is unreadable or names what no grab writes.
    static std::optional<PendingGrab> read(const QString& record);
    // The record, then its picture.
    void remove() const;
    // The records in the folder.
    static QStringList records(const QString& folder);
    // The pictures in the folder whose record is not among `records`: what a
    // kill left between writing a picture and its record.
    static QStringList strayPictures(const QString& folder, const QStringList& records);
};

} // namespace tw
