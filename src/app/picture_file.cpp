#include "app/picture_file.h"

#include "platform/failure_reason.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QMimeData>
#include <cerrno>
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

// Reads the header for the size, refuses a picture over the limit, then
// decodes; `name` is what the user reads for the source. A header no reader
// knows is not a picture; a known header whose picture does not decode is
// damaged.
Result<QImage> readFrom(QIODevice& device, const QString& name, int limitMB) {
    const QByteArray head = device.peek(64);
    if (head.isEmpty()) return fail(empty(name));
    if (images::isHeic(head)) {
        // The whole file goes to the decoder, which checks the size first.
        if (device.size() > qint64(limitMB) * 1024 * 1024) return fail(tooLarge(name, QString()));
        auto picture = images::decodeHeic(device.readAll(), limitMB);
        if (!picture) {
            if (picture.error().is(Error::Code::tooLarge)) return fail(tooLarge(name, QString()));
            return fail(damaged(name, failureReason(picture.error())));
        }
        return *picture;
    }
    QImageReader reader(&device);
    reader.setAllocationLimit(limitMB);
    reader.setAutoTransform(true);
    if (!reader.canRead()) return fail(notAPicture(name));
    const QSize size = reader.size();
    if (size.isValid() && !fits(size.width(), size.height(), limitMB))
        return fail(tooLarge(name, QStringLiteral(" (") + sizeText(size) + QStringLiteral(" pixels)")));
    const QByteArray format = reader.format();  // known only before the read
    QImage picture;
    if (!reader.read(&picture) || picture.isNull()) return fail(damaged(name, reader.errorString()));
    // A JPEG cut short decodes without complaint, its missing rows grey.
    if (format == "jpeg" && device.seek(0) && images::jpegCutShort(device.readAll()))
        return fail(damaged(name, QString::fromLatin1(images::kCutShortReason)));
    return picture;
}

} // namespace

bool fits(qint64 width, qint64 height, int allocationLimitMB) {
    if (width <= 0 || height <= 0) return false;
    return width * height * 4 <= qint64(allocationLimitMB) * 1024 * 1024;
}

Result<QImage> read(const QString& path, int allocationLimitMB) {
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
    return readFrom(file, nameOf(path), allocationLimitMB);
}

Result<QImage> decode(const QByteArray& bytes, int allocationLimitMB) {
    return decode(bytes, QStringLiteral("The picture"), allocationLimitMB);
}

Result<QImage> decode(const QByteArray& bytes, const QString& name, int allocationLimitMB) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return readFrom(buffer, name, allocationLimitMB);
}

Result<QImage> fromClipboard(const QMimeData* data, int allocationLimitMB) {
    const Error none(Error::Code::notFound, QStringLiteral("No image on the clipboard"));
    if (!data) return fail(none);
    QStringList types;
    if (data->hasFormat(QStringLiteral("image/png"))) types << QStringLiteral("image/png");
    for (const QString& f : data->formats())
        if (f.startsWith(QLatin1String("image/")) && f != QLatin1String("image/png")) types << f;
    // The first type that decodes. Otherwise the first type's refusal says
    // why (too large, damaged, empty), a picture over the limit first.
    std::optional<Error> first, over;
    for (const QString& type : types) {
        auto picture = decode(data->data(type), QStringLiteral("The picture on the clipboard"), allocationLimitMB);
        if (picture) return picture;
        if (picture.error().is(Error::Code::tooLarge) && !over) over = picture.error();
        if (!first) first = picture.error();
    }
    if (over) return fail(*over);
    if (first) return fail(*first);
    return fail(none);
}

} // namespace tw::picture_file
