/*
 * Keeps a small JSON record beside each take's movie, under the same name with another suffix.
 * write() stores the fields through an atomic file write, and read() builds them again, bringing
 * numbers into range and refusing a record without a known kind. savedFileThere() and
 * handedOverThere() then compare the record's paths and identities with the files on disk. No
 * state is shared between calls except the files themselves.
 */
#include "recording/pending_take.h"

#include "core/record_json.h"
#include "system/files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tw {

namespace {

const QLatin1String kMovieSuffix(".mp4");
const QLatin1String kRecordSuffix(".take");
const QLatin1String kPrefix("tarnwick-take-");
constexpr qint64 kMaxRecordBytes = 64 * 1024;

using RecordJson::put;
using RecordJson::text;

} // namespace

QString PendingTake::recordPath(const QString& movie) {
    QString path = movie;
    // "/w/x.mp4" gives "/w/x.take"; a path that does not end in ".mp4", letter case included, just
    // gains ".take".
    if (path.endsWith(kMovieSuffix)) path.chop(kMovieSuffix.size());
    return path + kRecordSuffix;
}

Result<void> PendingTake::write() const {
    QJsonObject o;
    o.insert(QStringLiteral("kind"), gif ? QStringLiteral("gif") : QStringLiteral("mp4"));
    o.insert(QStringLiteral("startedAt"), startedAt.toString(Qt::ISODateWithMs));
    put(o, "appName", appName);
    o.insert(QStringLiteral("pixelWidth"), pixelWidth);
    o.insert(QStringLiteral("pixelHeight"), pixelHeight);
    o.insert(QStringLiteral("seconds"), seconds);
    o.insert(QStringLiteral("fps"), fps);
    put(o, "rect", rect);
    put(o, "screen", screen);
    put(o, "saved", saved);
    files::putIdentity(o, QStringLiteral("saved"), savedAs);
    put(o, "handedOver", handedOver);
    files::putIdentity(o, QStringLiteral("handedOver"), handedOverAs);
    // The two flags are stored only when set; read() takes a missing one as false.
    if (done) o.insert(QStringLiteral("done"), true);
    if (finishing) o.insert(QStringLiteral("finishing"), true);
    return files::writeAtomic(recordPath(movie), QJsonDocument(o).toJson(QJsonDocument::Compact), 0600);
}

std::optional<PendingTake> PendingTake::read(const QString& record) {
    if (!record.endsWith(kRecordSuffix)) return std::nullopt;
    const auto bytes = files::readRegularFile(record, kMaxRecordBytes);
    if (!bytes) return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(*bytes);
    if (!doc.isObject()) return std::nullopt;
    const QJsonObject o = doc.object();
    PendingTake p;
    p.movie = record.left(record.size() - kRecordSuffix.size()) + kMovieSuffix;
    const std::optional<QString> kind = text(o, "kind");
    // An absent kind equals neither text, so it is refused here and `*kind` below has a value.
    if (kind != QStringLiteral("gif") && kind != QStringLiteral("mp4")) return std::nullopt;
    p.gif = *kind == QStringLiteral("gif");
    p.startedAt = QDateTime::fromString(text(o, "startedAt").value_or(QString()), Qt::ISODateWithMs);
    if (!p.startedAt.isValid()) p.startedAt = QFileInfo(record).lastModified();
    p.appName = text(o, "appName");
    // Missing, zero and negative sizes all become 1. For fps a missing value becomes 30, but a
    // stored 0 is raised to 1.
    p.pixelWidth = std::max(1, o.value(QStringLiteral("pixelWidth")).toInt(1));
    p.pixelHeight = std::max(1, o.value(QStringLiteral("pixelHeight")).toInt(1));
    p.seconds = std::max(0.0, o.value(QStringLiteral("seconds")).toDouble(0));
    p.fps = std::max(1, o.value(QStringLiteral("fps")).toInt(30));
    p.rect = text(o, "rect");
    p.screen = text(o, "screen");
    p.saved = text(o, "saved");
    // A relative path would depend on the program's working directory, so it is dropped, and
    // savedFileThere() then answers false.
    if (p.saved && !QDir::isAbsolutePath(*p.saved)) p.saved.reset();
    p.savedAs = files::identityIn(o, QStringLiteral("saved"));
    p.handedOver = text(o, "handedOver");
    if (p.handedOver && !QDir::isAbsolutePath(*p.handedOver)) p.handedOver.reset();
    p.handedOverAs = files::identityIn(o, QStringLiteral("handedOver"));
    p.done = o.value(QStringLiteral("done")).toBool(false);
    p.finishing = o.value(QStringLiteral("finishing")).toBool(false);
    return p;
}

bool PendingTake::savedFileThere() const {
    return saved && savedAs && files::holds(*saved, *savedAs) && looksLikeTake(*saved);
}

bool PendingTake::handedOverThere() const {
    return handedOver && handedOverAs && files::holds(*handedOver, *handedOverAs);
}

bool PendingTake::looksLikeTake(const QString& path) {
    // O_NOFOLLOW makes the open fail on a link, and O_NONBLOCK keeps it from waiting on a named
    // pipe that has no writer.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    struct stat st {};
    char head[8] = {};
    // The type is asked of the open descriptor, so the file checked is the one read; anything but
    // a regular file gives -1.
    const ssize_t n = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? ::read(fd, head, sizeof head) : -1;
    ::close(fd);
    // Six bytes are a whole GIF signature. An MP4 needs all eight: four of box size, then "ftyp".
    if (n < 6) return false;
    const QByteArrayView bytes(head, n);
    if (path.endsWith(QStringLiteral(".gif"), Qt::CaseInsensitive))
        return bytes.startsWith("GIF87a") || bytes.startsWith("GIF89a");
    // An MP4 begins with its file type box.
    return n == 8 && bytes.sliced(4, 4) == QByteArrayView("ftyp");
}

bool PendingTake::ownMovie(const QString& movie) {
    struct stat st {};
    // lstat() reports a link as itself, so a link fails the regular file test. The file must also
    // belong to the user running the program.
    return ::lstat(QFile::encodeName(movie).constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
           st.st_uid == ::getuid();
}

void PendingTake::remove(const QString& movie) { QFile::remove(recordPath(movie)); }

namespace {

// Names sort as text, so the order does not tell when the takes were made.
QStringList named(const QString& folder, const QString& suffix) {
    QStringList out;
    const QDir dir(folder);
    for (const QString& name : dir.entryList({kPrefix + QStringLiteral("*") + suffix}, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDir::Name))
        out << dir.filePath(name);
    return out;
}

} // namespace

QStringList PendingTake::records(const QString& folder) { return named(folder, kRecordSuffix); }

QStringList PendingTake::movies(const QString& folder) { return named(folder, kMovieSuffix); }

} // namespace tw
