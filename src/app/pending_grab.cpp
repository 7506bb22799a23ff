/*
 * Keeps a grab on disk as two sibling files, a JSON record and a PNG picture, whose names differ
 * only in the suffix. keep() writes the picture before the record and remove() deletes in the
 * opposite order, so a stop halfway leaves a picture without a record, which strayPictures()
 * finds. write() stores the record alone, and read() takes back only records whose kind and date
 * hold.
 */
#include "app/pending_grab.h"

#include "core/record_json.h"
#include "system/files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

namespace tw {

namespace {

const QLatin1String kPrefix("grab-");
const QLatin1String kSuffix(".grab");
const QLatin1String kPictureSuffix(".png");
constexpr qint64 kMaxRecordBytes = 64 * 1024;

using RecordJson::put;
using RecordJson::text;

// A path the record may name: absolute, nothing else.
std::optional<QString> path(const QJsonObject& o, const char* key) {
    std::optional<QString> p = text(o, key);
    // A relative path reads as if the key were missing.
    if (p && !QDir::isAbsolutePath(*p)) p.reset();
    return p;
}

} // namespace

QString PendingGrab::folder(const QString& databaseFolder) {
    return databaseFolder + QStringLiteral("/PendingGrabs");
}

// Settles only the record's path, under a fresh UUID, and touches no disk. Kind and date must be
// filled in before write(), or read() refuses the record.
PendingGrab PendingGrab::make(const QString& databaseFolder) {
    PendingGrab p;
    p.record = folder(databaseFolder) + QLatin1Char('/') + kPrefix +
               QUuid::createUuid().toString(QUuid::WithoutBraces) + kSuffix;
    return p;
}

QString PendingGrab::picture() const { return record.chopped(kSuffix.size()) + kPictureSuffix; }

// `make` is true for the writers and false for read() and remove(), so looking for a record does
// not ask for the folder to be created.
Result<files::OwnFolder> PendingGrab::openFolder(const QString& folder, bool make) {
    files::OwnFolder::Options options;
    options.make = make;
    options.closeToOthers = true;
    options.called = QStringLiteral("the folder of grabs to finish");
    return files::OwnFolder::open(folder, options);
}

QString PendingGrab::recordName() const { return QFileInfo(record).fileName(); }

// Cuts the five characters of the suffix without checking them, so the name must end in it:
// grab-1.grab gives grab-1.png.
QString PendingGrab::pictureOf(const QString& recordName) {
    return recordName.chopped(kSuffix.size()) + kPictureSuffix;
}

QString PendingGrab::pictureName() const { return pictureOf(recordName()); }

Result<void> PendingGrab::keep(const QByteArray& png) const {
    const Result<files::OwnFolder> folder = openFolder(QFileInfo(record).absolutePath(), true);
    if (!folder) return fail(folder.error());
    if (auto kept = folder->write(pictureName(), png, 0600, files::Sync::ToKernel); !kept) return kept;
    // Without its record the picture would stay behind as a stray, so it is taken away again; the
    // caller gets the record's error.
    if (auto written = write(); !written) {
        folder->remove(pictureName());
        return written;
    }
    return {};
}

Result<void> PendingGrab::write() const {
    const Result<files::OwnFolder> folder = openFolder(QFileInfo(record).absolutePath(), true);
    if (!folder) return fail(folder.error());
    QJsonObject o;
    o.insert(QStringLiteral("kind"), kind);
    // UTC with milliseconds, in the format read() parses, so a change of time zone does not shift
    // the moment.
    o.insert(QStringLiteral("date"), date.toUTC().toString(Qt::ISODateWithMs));
    put(o, "rect", rect);
    put(o, "screen", screen);
    put(o, "stamp", stamp);
    if (save) {
        o.insert(QStringLiteral("saveFolder"), save->folder);
        o.insert(QStringLiteral("saveStem"), save->stem);
        o.insert(QStringLiteral("saveFormat"), rawValue(save->format));
    }
    put(o, "saved", saved);
    files::putIdentity(o, QStringLiteral("saved"), savedAs);
    put(o, "copy", copy);
    files::putIdentity(o, QStringLiteral("copy"), copyAs);
    put(o, "saveFailSaid", saveFailSaid);
    // Left out when false; read() takes a missing key as false.
    if (finishing) o.insert(QStringLiteral("finishing"), true);
    return folder->write(recordName(), QJsonDocument(o).toJson(QJsonDocument::Compact), 0600, files::Sync::ToKernel);
}

std::optional<PendingGrab> PendingGrab::read(const QString& record) {
    const Result<files::OwnFolder> folder = openFolder(QFileInfo(record).absolutePath(), false);
    if (!folder) return std::nullopt;
    return read(*folder, QFileInfo(record).fileName());
}

std::optional<PendingGrab> PendingGrab::read(const files::OwnFolder& folder, const QString& name) {
    if (!name.endsWith(kSuffix)) return std::nullopt;
    const auto bytes = folder.read(name, kMaxRecordBytes);
    if (!bytes) return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(*bytes);
    if (!doc.isObject()) return std::nullopt;
    const QJsonObject o = doc.object();
    PendingGrab p;
    p.record = folder.filePath(name);
    p.kind = text(o, "kind").value_or(QString());
    // Kind and date are the only fields a record cannot do without; the others may be missing.
    if (p.kind != QLatin1String("image") && p.kind != QLatin1String("stitch")) return std::nullopt;
    p.date = QDateTime::fromString(text(o, "date").value_or(QString()), Qt::ISODateWithMs);
    if (!p.date.isValid()) return std::nullopt;
    p.rect = text(o, "rect");
    p.screen = text(o, "screen");
    p.stamp = text(o, "stamp");
    // The save target counts only as a whole. With a relative folder, an empty stem, a stem such
    // as a/b or an unknown format, `save` stays unset while the rest of the record is still used.
    const std::optional<QString> saveFolder = path(o, "saveFolder");
    const std::optional<QString> stem = text(o, "saveStem");
    const std::optional<SaveFormat> format = saveFormatFromRaw(text(o, "saveFormat").value_or(QString()));
    // A stem is one file name's start, never a way into another folder.
    if (saveFolder && stem && !stem->isEmpty() && !stem->contains(QLatin1Char('/')) && format)
        p.save = Save{*saveFolder, *stem, *format};
    p.saved = path(o, "saved");
    p.savedAs = files::identityIn(o, QStringLiteral("saved"));
    p.copy = path(o, "copy");
    p.copyAs = files::identityIn(o, QStringLiteral("copy"));
    p.saveFailSaid = text(o, "saveFailSaid");
    p.finishing = o.value(QStringLiteral("finishing")).toBool(false);
    return p;
}

void PendingGrab::remove(const files::OwnFolder& folder) const {
    // The reverse order could leave a record whose picture is gone.
    folder.remove(recordName());
    folder.remove(pictureName());
}

void PendingGrab::remove() const {
    // When the folder cannot be opened nothing is removed, and the caller is not told.
    if (const Result<files::OwnFolder> folder = openFolder(QFileInfo(record).absolutePath(), false)) remove(*folder);
}

QStringList PendingGrab::records(const files::OwnFolder& folder) {
    return folder.names([](const QString& name) { return name.startsWith(kPrefix) && name.endsWith(kSuffix); });
}

// The picture grab-1.png is stray when grab-1.grab is not in `records`. That list must be current:
// a picture whose record was written after the list was taken counts as stray too.
QStringList PendingGrab::strayPictures(const files::OwnFolder& folder, const QStringList& records) {
    return folder.names([&records](const QString& name) {
        return name.startsWith(kPrefix) && name.endsWith(kPictureSuffix) &&
               !records.contains(name.chopped(kPictureSuffix.size()) + kSuffix);
    });
}

} // namespace tw
