/*
 * Saves one trim of a take as a small JSON file and reads it back, so that work cut short can be
 * picked up from disk. newPath() picks a name, the caller fills the fields and write() stores
 * them; later records() lists the files by that same name pattern and read() turns each into a
 * record or rejects it. Fields the rest cannot do without reject the whole file, while optional
 * ones fall back to a default or are dropped.
 */
#include "recording/take_trim_record.h"

#include "core/record_json.h"
#include "recording/pending_take.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>
#include <algorithm>

namespace tw {

namespace {

const QLatin1String kPrefix("tarnwick-trim-");
const QLatin1String kSuffix(".trim");
constexpr qint64 kMaxRecordBytes = 64 * 1024;

using RecordJson::put;
using RecordJson::text;

} // namespace

QString TakeTrimRecord::newPath(const QString& folder) {
    return folder + QLatin1Char('/') + kPrefix + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + kSuffix;
}

Result<void> TakeTrimRecord::write() const {
    QJsonObject o;
    o.insert(QStringLiteral("take"), take);
    o.insert(QStringLiteral("kind"), gif ? QStringLiteral("gif") : QStringLiteral("mp4"));
    o.insert(QStringLiteral("fps"), fps);
    o.insert(QStringLiteral("seconds"), seconds);
    files::putIdentity(o, QStringLiteral("full"), full);
    files::putIdentity(o, QStringLiteral("trimmed"), trimmed);
    if (trashed) {
        o.insert(QStringLiteral("trashed"), trashed->path);
        o.insert(QStringLiteral("trashInfo"), trashed->infoPath);
    }
    put(o, "sourceMovie", sourceMovie);
    if (finishing) o.insert(QStringLiteral("finishing"), true);
    return files::writeAtomic(path, QJsonDocument(o).toJson(QJsonDocument::Compact), 0600);
}

std::optional<TakeTrimRecord> TakeTrimRecord::read(const QString& path) {
    // The read is capped at 65536 bytes (64 * 1024), so a stray large file under this name is not
    // parsed.
    const auto bytes = files::readRegularFile(path, kMaxRecordBytes);
    if (!bytes) return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(*bytes);
    if (!doc.isObject()) return std::nullopt;
    const QJsonObject o = doc.object();
    TakeTrimRecord r;
    r.path = path;
    r.take = text(o, "take").value_or(QString());
    const std::optional<QString> kind = text(o, "kind");
    const std::optional<files::FileIdentity> full = files::identityIn(o, QStringLiteral("full"));
    const std::optional<files::FileIdentity> trimmed = files::identityIn(o, QStringLiteral("trimmed"));
    // text() may give nothing, which became an empty string above; an empty path is not absolute,
    // so a missing take is caught here too.
    if (!QDir::isAbsolutePath(r.take) || !full || !trimmed) return std::nullopt;
    if (kind != QStringLiteral("gif") && kind != QStringLiteral("mp4")) return std::nullopt;
    r.gif = *kind == QStringLiteral("gif");
    // A missing rate reads as 30, and a stored 0 or -5 is raised to 1, so code that divides by the
    // rate has no zero to meet.
    r.fps = std::max(1, o.value(QStringLiteral("fps")).toInt(30));
    r.seconds = std::max(0.0, o.value(QStringLiteral("seconds")).toDouble(0));
    r.full = *full;
    r.trimmed = *trimmed;
    const std::optional<QString> trashedPath = text(o, "trashed");
    const std::optional<QString> trashInfo = text(o, "trashInfo");
    // Both paths or neither: with only one of them, or a relative one, trashed stays empty and the
    // rest of the record is still used.
    if (trashedPath && trashInfo && QDir::isAbsolutePath(*trashedPath) && QDir::isAbsolutePath(*trashInfo))
        r.trashed = files::Trashed{*trashedPath, *trashInfo};
    r.sourceMovie = text(o, "sourceMovie");
    if (r.sourceMovie && !QDir::isAbsolutePath(*r.sourceMovie)) r.sourceMovie.reset();
    r.finishing = o.value(QStringLiteral("finishing")).toBool(false);
    return r;
}

QStringList TakeTrimRecord::records(const QString& folder) {
    QStringList out;
    const QDir dir(folder);
    for (const QString& name :
         dir.entryList({kPrefix + QStringLiteral("*") + kSuffix}, QDir::Files | QDir::NoSymLinks, QDir::Name))
        out << dir.filePath(name);
    return out;
}

bool TakeTrimRecord::trimmedThere() const {
    return files::holds(take, trimmed);
}

void TakeTrimRecord::followInTakeRecord() const {
    // An MP4 take, or a GIF whose movie path was dropped by read(), has no movie beside which to
    // look.
    if (!gif || !sourceMovie) return;
    std::optional<PendingTake> own = PendingTake::read(PendingTake::recordPath(*sourceMovie));
    // The record is changed only while it still names this very take; one that has since been
    // saved elsewhere keeps its own identity.
    if (!own || own->saved != take) return;
    own->savedAs = trimmed;
    (void)own->write();
}

void TakeTrimRecord::remove() const {
    QFile::remove(path);
}

} // namespace tw
