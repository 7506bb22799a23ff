#include "app/pending_grab.h"

#include "core/record_json.h"
#include "platform/files.h"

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
constexpr qint64 kMaxRecordBytes = 64 * 1024;

using RecordJson::put;
using RecordJson::text;

// A path the record may name: absolute, nothing else.
std::optional<QString> path(const QJsonObject& o, const char* key) {
    std::optional<QString> p = text(o, key);
    if (p && !QDir::isAbsolutePath(*p)) p.reset();
    return p;
}

} // namespace

QString PendingGrab::folder(const QString& databaseFolder) {
    return databaseFolder + QStringLiteral("/PendingGrabs");
}

PendingGrab PendingGrab::make(const QString& databaseFolder) {
    PendingGrab p;
    p.record = folder(databaseFolder) + QLatin1Char('/') + kPrefix +
               QUuid::createUuid().toString(QUuid::WithoutBraces) + kSuffix;
    return p;
}

Result<void> PendingGrab::write() const {
    if (auto made = files::makeDirs(QFileInfo(record).absolutePath(), 0700); !made) return fail(made.error());
    QJsonObject o;
    o.insert(QStringLiteral("kind"), kind);
    o.insert(QStringLiteral("date"), date.toUTC().toString(Qt::ISODateWithMs));
    put(o, "rect", rect);
    put(o, "screen", screen);
    put(o, "stamp", stamp);
    put(o, "saved", saved);
    put(o, "copy", copy);
    return files::writeAtomic(record, QJsonDocument(o).toJson(QJsonDocument::Compact), 0600);
}

std::optional<PendingGrab> PendingGrab::read(const QString& record) {
    if (!record.endsWith(kSuffix)) return std::nullopt;
    const auto bytes = files::readRegularFile(record, kMaxRecordBytes);
    if (!bytes) return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(*bytes);
    if (!doc.isObject()) return std::nullopt;
    const QJsonObject o = doc.object();
    PendingGrab p;
    p.record = record;
    p.kind = text(o, "kind").value_or(QString());
    if (p.kind != QLatin1String("image") && p.kind != QLatin1String("stitch")) return std::nullopt;
    p.date = QDateTime::fromString(text(o, "date").value_or(QString()), Qt::ISODateWithMs);
    if (!p.date.isValid()) return std::nullopt;
    p.rect = text(o, "rect");
    p.screen = text(o, "screen");
    p.stamp = text(o, "stamp");
    p.saved = path(o, "saved");
    p.copy = path(o, "copy");
    return p;
}

void PendingGrab::remove() const {
    QFile::remove(record);
}

QStringList PendingGrab::records(const QString& folder) {
    QStringList out;
    const QDir dir(folder);
    for (const QString& name : dir.entryList({kPrefix + QStringLiteral("*") + kSuffix}, QDir::Files, QDir::Name))
        out << dir.filePath(name);
    return out;
}

} // namespace tw
