#include "platform/picture_file.h"

#include "platform/failure_reason.h"
#include "platform/picture_shape.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QMimeData>
#include <QStringList>
#include <QUrl>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tw::picture_file {

namespace {

QString nameOf(const QString& path) {
    const QString name = QFileInfo(path).fileName();
    return name.isEmpty() ? path : name;
}

QString sizeText(QSize s) { return QStringLiteral("%1 \u00D7 %2").arg(s.width()).arg(s.height()); }

// The refusals a user reads: the name, then why.
Error empty(const QString& name) {
    return Error(Error::Code::invalid, name + QStringLiteral(" is empty."), QStringLiteral("empty"));
}
Error notAPicture(const QString& name) {
    return Error(Error::Code::invalid, name + QStringLiteral(" is not a picture."), QStringLiteral("not a picture"));
}
Error damaged(const QString& name, const QString& why) {
    return Error(Error::Code::invalid, name + QStringLiteral(" is damaged."),
                 QStringLiteral("damaged: ") + (why.isEmpty() ? QStringLiteral("cannot be decoded") : why));
}
Error tooLarge(const QString& name, const QString& size) {
    return Error(Error::Code::tooLarge, name + QStringLiteral(" is too large to open") + size + QLatin1Char('.'),
                 QStringLiteral("too large"));
}
Error noRoom(const QString& name, QSize size, const Room& room) {
    const qint64 needs = pixelBytes(size.width(), size.height());
    return Error(Error::Code::noSpace,
                 QStringLiteral("%1 needs %2 and the open editors have %3 left of their %4.")
                     .arg(name, bytesText(needs), bytesText(std::max<qint64>(room.left, 0)), bytesText(room.bound)),
                 QStringLiteral("%1 pixels over the open editors' memory bound").arg(sizeText(size)));
}
bool needsMore(QSize size, const Room& room) { return pixelBytes(size.width(), size.height()) > room.left; }

// Reads the header for the size, refuses a picture over the limit, then
// decodes; `name` is what the user reads for the source. A header no reader
// knows is not a picture; a known header whose picture does not decode is
// damaged.
Result<QImage> readFrom(QIODevice& device, const QString& name, int limitMB, const Room& room) {
    const QByteArray head = device.peek(64);
    if (head.isEmpty()) return fail(empty(name));
    // No picture a reader here opens is larger as a file than its pixels
    // may be: a larger file is never read into memory.
    if (device.size() > qint64(limitMB) * 1024 * 1024) return fail(tooLarge(name, QString()));
    if (images::isHeic(head)) {
        // The whole file goes to the decoder, which checks the size first.
        const QByteArray bytes = device.readAll();
        const std::optional<QSize> size = images::heicSize(bytes);
        if (size && fits(size->width(), size->height(), limitMB) && needsMore(*size, room))
            return fail(noRoom(name, *size, room));
        auto picture = images::decodeHeic(bytes, limitMB);
        if (!picture) {
            if (picture.error().is(Error::Code::tooLarge)) return fail(tooLarge(name, QString()));
            return fail(damaged(name, failureReason(picture.error())));
        }
        return *picture;
    }
    // The PNG decoder would read (and for text, hold) all a chunk claims
    // before it finds the file's end.
    if (picture_shape::isPng(head) && picture_shape::pngChunkPastEnd(device))
        return fail(damaged(name, QStringLiteral("a chunk runs past the end of the file")));
    QImageReader reader(&device);
    reader.setAllocationLimit(limitMB);
    reader.setAutoTransform(true);
    if (!reader.canRead()) return fail(notAPicture(name));
    QSize size = reader.size();
    // The PNG decoder tells no size past a million pixels a side; the header does.
    if (!size.isValid()) size = picture_shape::pngClaimedSize(head).value_or(QSize());
    if (size.isValid() && !fits(size.width(), size.height(), limitMB))
        return fail(tooLarge(name, QStringLiteral(" (") + sizeText(size) + QStringLiteral(" pixels)")));
    if (size.isValid() && needsMore(size, room)) return fail(noRoom(name, size, room));
    const QByteArray format = reader.format();  // known only before the read
    QImage picture;
    if (!reader.read(&picture) || picture.isNull()) return fail(damaged(name, reader.errorString()));
    // A JPEG cut short decodes without complaint, its missing rows grey.
    if (format == "jpeg" && picture_shape::jpegRowsMissing(device))
        return fail(damaged(name, QString::fromLatin1(kCutShortReason)));
    // A header that told no size is held to the room once decoded.
    if (!size.isValid() && needsMore(picture.size(), room)) return fail(noRoom(name, picture.size(), room));
    return picture;
}

// The file name suffixes of the pictures the readers know ("png", "jpg", ... "heic").
const QStringList& pictureSuffixes() {
    static const QStringList suffixes = [] {
        QStringList out;
        for (const QByteArray& f : QImageReader::supportedImageFormats()) out << QString::fromLatin1(f).toLower();
        out << QStringLiteral("heic") << QStringLiteral("heif");
        out.removeDuplicates();
        return out;
    }();
    return suffixes;
}

bool namedAsPicture(const QString& path) { return pictureSuffixes().contains(QFileInfo(path).suffix().toLower()); }

QString pictureType(const QMimeData& data) { return pictureTypeAmong(data.formats()); }

// The first local file named as a picture; empty when none.
QString pictureFile(const QMimeData& data) {
    if (!data.hasUrls()) return {};
    for (const QUrl& url : data.urls())
        if (url.isLocalFile() && namedAsPicture(url.toLocalFile())) return url.toLocalFile();
    return {};
}

} // namespace

QString pictureTypeAmong(const QStringList& types) {
    const QString png = QStringLiteral("image/png");
    if (types.contains(png)) return png;
    QList<QByteArray> known = QImageReader::supportedMimeTypes();
    known << "image/heic" << "image/heif";
    for (const QString& f : types)
        if (f.startsWith(QLatin1String("image/")) && known.contains(f.toLatin1())) return f;
    return {};
}

std::optional<Error> overRoom(const QString& name, QSize size, const Room& room) {
    if (!size.isValid() || !needsMore(size, room)) return std::nullopt;
    return noRoom(name, size, room);
}

QString bytesText(qint64 bytes) {
    constexpr double kMB = 1024.0 * 1024.0, kGB = kMB * 1024.0;
    if (bytes < qint64(kGB)) return QStringLiteral("%1 MB").arg(qRound64(double(bytes) / kMB));
    const double gb = std::round(double(bytes) / kGB * 10) / 10;
    return QStringLiteral("%1 GB").arg(gb, 0, 'g', 3);
}

qint64 pixelBytes(qint64 width, qint64 height) {
    qint64 pixels = 0, bytes = 0;
    if (width < 0 || height < 0 || __builtin_mul_overflow(width, height, &pixels) ||
        __builtin_mul_overflow(pixels, qint64(4), &bytes))
        return std::numeric_limits<qint64>::max();
    return bytes;
}

bool fits(qint64 width, qint64 height, int allocationLimitMB) {
    if (width <= 0 || height <= 0) return false;
    return pixelBytes(width, height) <= qint64(allocationLimitMB) * 1024 * 1024;
}

Result<QImage> read(const QString& path, int allocationLimitMB, Room room) {
    // The system reads a path only up to its first NUL: the file opened
    // would not be the file named, so such a path names none.
    if (path.contains(QChar(u'\0')))
        return fail(Error(Error::Code::invalid, QStringLiteral("The path holds a NUL character, which no file name can hold.")));
    if (path.isEmpty() || QDir::isRelativePath(path))
        return fail(Error(Error::Code::invalid,
                          QStringLiteral("\u201C") + path + QStringLiteral("\u201D is not an absolute path.")));
    // Opened without blocking and looked at through the handle itself, so a
    // pipe or a device put in the file's place is never read.
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        const int err = errno;
        if (err == ENOENT || err == ENOTDIR)
            return fail(Error(Error::Code::notFound, QStringLiteral("There is no file at ") + path + QLatin1Char('.')));
        return fail(Error::fromErrno(err, nameOf(path) + QStringLiteral(" cannot be read.")));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const bool folder = S_ISDIR(st.st_mode);
        ::close(fd);
        return fail(Error(Error::Code::invalid, folder ? path + QStringLiteral(" is a folder, not a picture.")
                                                       : path + QStringLiteral(" is not a regular file.")));
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return fail(Error(Error::Code::failed, nameOf(path) + QStringLiteral(" cannot be read."), file.errorString()));
    }
    return readFrom(file, nameOf(path), allocationLimitMB, room);
}

Result<QImage> decode(const QByteArray& bytes, const QString& name, int allocationLimitMB, Room room) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return readFrom(buffer, name, allocationLimitMB, room);
}

Offer offer(const QMimeData* data) {
    Offer offer;
    if (!data) return offer;
    offer.type = pictureType(*data);
    if (!offer.type.isEmpty())
        offer.bytes = data->data(offer.type);
    else
        offer.file = pictureFile(*data);
    return offer;
}

bool offersPicture(const QMimeData* data) {
    return data && (!pictureType(*data).isEmpty() || !pictureFile(*data).isEmpty());
}

Result<QImage> fromOffer(const Offer& offer, const QString& bytesName, int allocationLimitMB, Room room) {
    if (!offer.type.isEmpty()) return decode(offer.bytes, bytesName, allocationLimitMB, room);
    if (!offer.file.isEmpty()) return read(offer.file, allocationLimitMB, room);
    return fail(Error(Error::Code::notFound, QStringLiteral("There is no picture to add.")));
}

} // namespace tw::picture_file
