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
const QLatin1String kPictureSuffix(".png");
constexpr qint64 kMaxRecordBytes = 64 * 1024;

using RecordJson::put;
using RecordJson::text;

// A path the record may name: absolute, nothing else.
std::optional<QString> path(const QJsonObject& o, const char* key) {
    std::optional<QString> p = text(o, key);
    if (p && !QDir::isAbsolutePath(*p)) p.reset();
    return p;
}

// An identity as two fields: the inode as text (it may not fit a JSON
// number) and the size.
void putIdentity(QJsonObject& o, const QString& key, const std::optional<files::FileIdentity>& id) {
    if (!id) return;
    o.insert(key + QStringLiteral("Inode"), QString::number(id->inode));
    o.insert(key + QStringLiteral("Size"), double(id->size));
    o.insert(key + QStringLiteral("Born"), QString::number(id->bornNs));
}

std::optional<files::FileIdentity> identity(const QJsonObject& o, const QString& key) {
    bool ok = false;
    const quint64 inode = o.value(key + QStringLiteral("Inode")).toString().toULongLong(&ok);
    const QJsonValue size = o.value(key + QStringLiteral("Size"));
    if (!ok || !size.isDouble() || size.toDouble() < 0) return std::nullopt;
    const qint64 born = o.value(key + QStringLiteral("Born")).toString().toLongLong();
    return files::FileIdentity{inode, qint64(size.toDouble()), born};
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

QString PendingGrab::picture() const { return record.chopped(kSuffix.size()) + kPictureSuffix; }

Result<void> PendingGrab::keep(const QByteArray& png) const {
    if (auto made = files::makeDirs(QFileInfo(record).absolutePath(), 0700); !made) return fail(made.error());
    if (auto kept = files::writeAtomic(picture(), png, 0600, files::Sync::ToKernel); !kept) return kept;
    if (auto written = write(); !written) {
        QFile::remove(picture());
        return written;
    }
    return {};
}

Result<void> PendingGrab::write() const {
    if (auto made = files::makeDirs(QFileInfo(record).absolutePath(), 0700); !made) return fail(made.error());
    QJsonObject o;
    o.insert(QStringLiteral("kind"), kind);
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
    putIdentity(o, QStringLiteral("saved"), savedAs);
    put(o, "copy", copy);
    putIdentity(o, QStringLiteral("copy"), copyAs);
    return files::writeAtomic(record, QJsonDocument(o).toJson(QJsonDocument::Compact), 0600, files::Sync::ToKernel);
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
    const std::optional<QString> saveFolder = path(o, "saveFolder");
    const std::optional<QString> stem = text(o, "saveStem");
    const std::optional<SaveFormat> format = saveFormatFromRaw(text(o, "saveFormat").value_or(QString()));
    // A stem is one file name's start, never a way into another folder.
    if (saveFolder && stem && !stem->isEmpty() && !stem->contains(QLatin1Char('/')) && format)
        p.save = Save{*saveFolder, *stem, *format};
    p.saved = path(o, "saved");
    p.savedAs = identity(o, QStringLiteral("saved"));
    p.copy = path(o, "copy");
    p.copyAs = identity(o, QStringLiteral("copy"));
    return p;
}

void PendingGrab::remove() const {
    QFile::remove(record);
    QFile::remove(picture());
}

QStringList PendingGrab::records(const QString& folder) {
    QStringList out;
    const QDir dir(folder);
    for (const QString& name : dir.entryList({kPrefix + QStringLiteral("*") + kSuffix}, QDir::Files, QDir::Name))
        out << dir.filePath(name);
    return out;
}

QStringList PendingGrab::strayPictures(const QString& folder, const QStringList& records) {
    QStringList out;
    const QDir dir(folder);
    for (const QString& name : dir.entryList({kPrefix + QStringLiteral("*") + kPictureSuffix}, QDir::Files, QDir::Name)) {
        const QString picture = dir.filePath(name);
        if (!records.contains(picture.chopped(kPictureSuffix.size()) + kSuffix)) out << picture;
    }
    return out;
}

} // namespace tw
