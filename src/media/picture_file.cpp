#include "media/picture_file.h"

#include "media/picture_shape.h"
#include "system/failure_reason.h"
#include "system/files.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageIOHandler>
#include <QImageReader>
#include <QMimeData>
#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tw::picture_file {

namespace {

QString nameOf(const QByteArray& native) {
    const QString path = QFile::decodeName(native);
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
// Bytes offered as a picture that hold none: "The picture on the clipboard
// is not a picture" would say nothing.
Error noPictureIn(const QString& name) {
    return Error(Error::Code::invalid, name + QStringLiteral(" holds no picture Tarnwick can read."),
                 QStringLiteral("not a picture"));
}
Error notRead(const QString& name, const QString& what) {
    return Error(Error::Code::unsupported, name + QStringLiteral(" is ") + what + QLatin1Char('.'),
                 QStringLiteral("format not read: ") + what);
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

// The formats read from outside: raster pictures only, each told by its
// bytes (picture_shape::formatOf), never guessed by an image plugin. Qt's
// SVG renderer would open the files a drawing names (a pipe, any picture
// the user can read) outside this reader, and a compressed drawing
// inflates without bound.
const QList<QByteArray>& readFormats() {
    static const QList<QByteArray> formats = [] {
        QList<QByteArray> out;
        const QList<QByteArray> present = QImageReader::supportedImageFormats();
        for (const char* f : {"png", "jpeg", "jpg", "gif", "bmp", "ppm", "pgm", "pbm", "xbm", "xpm", "ico", "cur",
                              "tiff", "tif", "webp"})
            if (present.contains(f)) out << QByteArray(f);
        return out;
    }();
    return formats;
}

// What a picture format no reader here takes is, in words; `kind` is a
// format, suffix or type name ("svg", "image/x-tga").
QString unreadKind(const QString& kind) {
    const QString k = kind.toLower();
    if (k.contains(QLatin1String("svg"))) return QStringLiteral("an SVG drawing, which Tarnwick does not open");
    return QStringLiteral("in a picture format Tarnwick does not read (%1)").arg(kind);
}

// The kind of what the first bytes show that no reader here takes (a
// drawing, compressed or not); none for any other bytes.
std::optional<QString> unreadHeader(const QByteArray& head) {
    if (picture_shape::isGzip(head)) return QStringLiteral("a compressed file (as an SVGZ drawing is), not a picture");
    if (picture_shape::isSvgText(head)) return unreadKind(QStringLiteral("svg"));
    return std::nullopt;
}

// Whether the picture's data ends before its rows do. Its decoder would
// fill the rows it lacks (grey, blank) without complaint.
std::optional<QString> cutShort(QIODevice& device, const QByteArray& format) {
    if (format == "jpeg" && picture_shape::jpegRowsMissing(device)) return QString::fromLatin1(kCutShortReason);
    if (format == "gif" && picture_shape::gifRowsMissing(device)) return QString::fromLatin1(kCutShortReason);
    if (format == "bmp" && picture_shape::bmpRowsMissing(device)) return QString::fromLatin1(kCutShortReason);
    return std::nullopt;
}

// The refusal of a picture of `size` over the limit or the room; none when it fits.
std::optional<Error> overBounds(const QString& name, QSize size, int limitMB, const Room& room) {
    if (!fits(size.width(), size.height(), limitMB))
        return tooLarge(name, QStringLiteral(" (") + sizeText(size) + QStringLiteral(" pixels)"));
    if (needsMore(size, room)) return noRoom(name, size, room);
    return std::nullopt;
}

// The bytes of the GIF on `device` with its logical screen cut to the part
// its first picture covers, and that picture alone; empty when they cannot
// be read.
QByteArray heldToFirstPicture(QIODevice& device, const picture_shape::GifFirst& first) {
    const qint64 at = device.pos();
    if (!device.seek(0)) return {};
    QByteArray bytes = device.read(first.dataEnd);
    device.seek(at);
    if (bytes.size() != first.dataEnd) return {};
    const auto put16 = [&bytes](qint64 where, int v) {
        bytes[where] = char(v & 0xFF);
        bytes[where + 1] = char((v >> 8) & 0xFF);
    };
    put16(6, first.covered.width());
    put16(8, first.covered.height());
    // The picture's corner is the covered part's: it moves to the new
    // screen's corner, and the decoder still cuts what runs past it.
    put16(first.descriptorAt + 1, 0);
    put16(first.descriptorAt + 3, 0);
    bytes += char(0x3B);  // the trailer
    return bytes;
}

ReadHow bounds(int allocationLimitMB, const Room& room) {
    ReadHow how;
    how.allocationLimitMB = allocationLimitMB;
    how.room = room;
    return how;
}

// A picture decoded whole, made as small as `how` asks (HEIC, whose decoder
// makes every pixel, and a picture whose size no header told).
QImage coveringOf(QImage picture, const ReadHow& how) {
    if (how.sized) how.sized(picture.size());
    const QSize held = coveringSize(picture.size(), how.cover);
    if (held == picture.size()) return picture;
    QImage smaller = picture.scaled(held, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (how.advanced) how.advanced();
    return smaller.isNull() ? picture : smaller;
}

// The file as the decoder takes it, telling each piece taken: how a read
// that moves on is told from one that stalled.
class CountingDevice final : public QIODevice {
public:
    CountingDevice(QIODevice& source, std::function<void()> advanced)
        : source_(source), advanced_(std::move(advanced)) {}
    bool isSequential() const override { return false; }
    qint64 size() const override { return source_.size(); }
    bool seek(qint64 pos) override { return source_.seek(pos) && QIODevice::seek(pos); }

protected:
    qint64 readData(char* data, qint64 most) override {
        const qint64 n = source_.read(data, most);
        if (n > 0 && advanced_) advanced_();
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QIODevice& source_;
    std::function<void()> advanced_;
};

// Reads the header for the size, refuses a picture over the limit, then
// decodes; `name` is what the user reads for the source, `bytes` whether
// it is bytes offered as a picture rather than a file. A header no reader
// knows is not a picture; a known header whose picture does not decode, or
// whose data ends before its rows, is damaged.
Result<QImage> readFrom(QIODevice& device, const QString& name, const ReadHow& how, bool bytes) {
    const int limitMB = how.allocationLimitMB;
    const Room& room = how.room;
    const QByteArray head = device.peek(4096);
    if (head.isEmpty()) return fail(empty(name));
    // No picture a reader here opens is larger as a file than its pixels
    // may be: a larger file is never read into memory.
    if (device.size() > qint64(limitMB) * 1024 * 1024) return fail(tooLarge(name, QString()));
    if (images::isHeic(head)) {
        // The whole file goes to the decoder, which checks the size first.
        const QByteArray all = device.readAll();
        const std::optional<QSize> size = images::heicSize(all);
        if (size && fits(size->width(), size->height(), limitMB) && needsMore(*size, room))
            return fail(noRoom(name, *size, room));
        auto picture = images::decodeHeic(all, limitMB);
        if (!picture) {
            if (picture.error().is(Error::Code::tooLarge)) return fail(tooLarge(name, QString()));
            return fail(damaged(name, failureReason(picture.error())));
        }
        if (!size || picture->size() != *size)
            if (std::optional<Error> over = overBounds(name, picture->size(), limitMB, room)) return fail(*over);
        return coveringOf(std::move(*picture), how);
    }
    if (const std::optional<QString> kind = unreadHeader(head)) return fail(notRead(name, *kind));
    // The format is told by the bytes, never by the name nor by a plugin's
    // guess, and only the reader of that format may take them.
    const QByteArray format = picture_shape::formatOf(head);
    if (format.isEmpty() || !readFormats().contains(format)) return fail(bytes ? noPictureIn(name) : notAPicture(name));
    // A GIF opens as its first picture: the part of its logical screen that
    // picture covers, the rest holding nothing of it (a 35-byte file may
    // claim a screen of 16000 x 16000 pixels around one pixel).
    if (format == "gif")
        if (const std::optional<picture_shape::GifFirst> first = picture_shape::gifFirstPicture(device)) {
            if (first->covered.isEmpty()) return fail(damaged(name, QStringLiteral("its first picture lies outside its screen")));
            if (first->covered != QRect(QPoint(0, 0), first->screen))
                if (QByteArray held = heldToFirstPicture(device, *first); !held.isEmpty()) {
                    QBuffer alone(&held);
                    alone.open(QIODevice::ReadOnly);
                    return readFrom(alone, name, how, bytes);
                }
        }
    // The PNG decoder would read (and for text, hold) all a chunk claims
    // before it finds the file's end.
    if (format == "png" && picture_shape::pngChunkPastEnd(device))
        return fail(damaged(name, QStringLiteral("a chunk runs past the end of the file")));
    QImageReader reader(&device, format);
    reader.setAutoDetectImageFormat(false);
    reader.setAllocationLimit(limitMB);
    reader.setAutoTransform(true);
    if (!reader.canRead()) return fail(bytes ? noPictureIn(name) : notAPicture(name));
    // The header's own size where it is read here (a decoder may find a size
    // past the limit only as it fails, an icon's directory tells at most 256,
    // the PNG decoder none past a million pixels a side); else the reader's.
    QSize size = picture_shape::headerSize(device, format).value_or(QSize());
    if (!size.isValid()) size = reader.size();
    // The size handed back: smaller than the file's when a smaller one
    // covers what it is drawn on. The decoder is told, so that those that
    // can (JPEG, PNG) never make the whole picture.
    QSize held = size;
    if (size.isValid() && (how.cover.isValid() || how.sized)) {
        // Turned a quarter by its orientation, it covers the turned size.
        const bool turned = reader.transformation() & QImageIOHandler::TransformationRotate90;
        if (how.sized) how.sized(turned ? size.transposed() : size);
        held = coveringSize(size, turned ? how.cover.transposed() : how.cover);
        if (held != size) reader.setScaledSize(held);
    }
    if (size.isValid()) {
        if (!fits(size.width(), size.height(), limitMB))
            return fail(tooLarge(name, QStringLiteral(" (") + sizeText(size) + QStringLiteral(" pixels)")));
        if (needsMore(held, room)) return fail(noRoom(name, held, room));
    }
    // Rows the data lacks are found before the decoder makes them up.
    if (const std::optional<QString> why = cutShort(device, format)) return fail(damaged(name, *why));
    QImage picture;
    if (!reader.read(&picture) || picture.isNull()) return fail(damaged(name, reader.errorString()));
    if (how.advanced) how.advanced();
    // What was decoded is held to the bounds again when the header told
    // another size, or none.
    if (!size.isValid() || picture.size() != held)
        if (std::optional<Error> over = overBounds(name, picture.size(), limitMB, room)) return fail(*over);
    if (!size.isValid()) return coveringOf(std::move(picture), how);
    return picture;
}

// File name suffixes of pictures that no reader here takes: a file so named
// is still taken in, to be refused in words.
const QStringList& unreadSuffixes() {
    static const QStringList suffixes{QStringLiteral("svg"), QStringLiteral("svgz")};
    return suffixes;
}

bool namedAsPicture(const QByteArray& path) {
    const QString suffix = QFileInfo(QFile::decodeName(path)).suffix().toLower();
    return readSuffixes().contains(suffix) || unreadSuffixes().contains(suffix);
}

QString pictureType(const QMimeData& data) { return pictureTypeAmong(data.formats()); }

// The local files a list of URLs names, as the system's bytes: a name's
// escapes spell its bytes, UTF-8 or not, as an argument's and a link's do
// (Qt's own reading of the list would turn such bytes into other letters).
QList<QByteArray> localFiles(const QMimeData& data) {
    QList<QByteArray> out;
    if (!data.hasFormat(QStringLiteral("text/uri-list"))) return out;
    for (QByteArray line : data.data(QStringLiteral("text/uri-list")).split('\n')) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith('#') || !line.toLower().startsWith("file:")) continue;
        QByteArray rest = line.mid(5);
        if (rest.startsWith("//")) {
            rest = rest.mid(2);
            const qsizetype slash = rest.indexOf('/');
            if (slash < 0) continue;
            const QByteArray host = rest.left(slash).toLower();
            if (!host.isEmpty() && host != "localhost") continue;
            rest = rest.mid(slash);
        }
        // A query or a fragment is no part of a file's name ("?" and "#" in one are escaped).
        const qsizetype query = rest.indexOf('?'), fragment = rest.indexOf('#');
        const qsizetype cut = std::min(query < 0 ? rest.size() : query, fragment < 0 ? rest.size() : fragment);
        rest.truncate(cut);
        if (!rest.startsWith('/')) continue;
        out << QByteArray::fromPercentEncoding(rest);
    }
    return out;
}

// The first local file named as a picture; empty when none.
QByteArray pictureFile(const QMimeData& data) {
    for (const QByteArray& path : localFiles(data))
        if (namedAsPicture(path)) return path;
    return {};
}

// The first picture type offered that no reader here takes; empty when none.
QString unreadType(const QStringList& types) {
    for (const QString& t : types)
        if (t.startsWith(QLatin1String("image/"))) return t;
    return {};
}

} // namespace

QString pictureTypeAmong(const QStringList& types) {
    const QString png = QStringLiteral("image/png");
    if (types.contains(png)) return png;
    static const QList<QByteArray> known = [] {
        QList<QByteArray> out;
        for (const QByteArray& mime : QImageReader::supportedMimeTypes())
            for (const QByteArray& f : QImageReader::imageFormatsForMimeType(mime))
                if (readFormats().contains(f) && !out.contains(mime)) out << mime;
        out << "image/heic" << "image/heif";
        return out;
    }();
    for (const QString& f : types)
        if (f.startsWith(QLatin1String("image/")) && known.contains(f.toLatin1())) return f;
    return {};
}

const QStringList& readSuffixes() {
    static const QStringList suffixes = [] {
        QStringList out;
        for (const QByteArray& f : readFormats()) out << QString::fromLatin1(f);
        out << QStringLiteral("heic") << QStringLiteral("heif");
        return out;
    }();
    return suffixes;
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

namespace {

Result<QImage> readNative(const QByteArray& native, const ReadHow& how) {
    // The system reads a path only up to its first NUL: the file opened
    // would not be the file named, so such a path names none.
    if (native.contains('\0'))
        return fail(Error(Error::Code::invalid, QStringLiteral("The path holds a NUL character, which no file name can hold.")));
    if (!native.startsWith('/'))
        return fail(Error(Error::Code::invalid, QStringLiteral("\u201C") + QFile::decodeName(native) +
                                                    QStringLiteral("\u201D is not an absolute path.")));
    // Every sentence names the file by its name, as the user knows it.
    const QString name = nameOf(native);
    // Opened without blocking and looked at through the handle itself, so a
    // pipe or a device put in the file's place is never read.
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        const int err = errno;
        if (err == ENOENT || err == ENOTDIR)
            return fail(Error(Error::Code::notFound, name + QStringLiteral(" does not exist."), files::errnoText(err), err));
        if (err == EACCES || err == EPERM)
            return fail(Error(Error::Code::denied, name + QStringLiteral(" cannot be read: you have no permission to read it."),
                              files::errnoText(err), err));
        return fail(Error::fromErrno(err, name + QStringLiteral(" cannot be read: ") + files::errnoText(err) + QLatin1Char('.')));
    }
    struct stat st {};
    const bool stated = ::fstat(fd, &st) == 0;
    if (!stated || !S_ISREG(st.st_mode)) {
        ::close(fd);
        const QString what = !stated                                      ? QStringLiteral(" cannot be looked at.")
                             : S_ISDIR(st.st_mode)                        ? QStringLiteral(" is a folder, not a picture.")
                             : S_ISFIFO(st.st_mode)                       ? QStringLiteral(" is a pipe, not a picture.")
                             : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? QStringLiteral(" is a device, not a picture.")
                             : S_ISSOCK(st.st_mode)                       ? QStringLiteral(" is a socket, not a picture.")
                                                                          : QStringLiteral(" is not a regular file.");
        return fail(Error(Error::Code::invalid, name + what));
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return fail(Error(Error::Code::failed, name + QStringLiteral(" cannot be read."), file.errorString()));
    }
    if (!how.advanced) return readFrom(file, name, how, false);
    CountingDevice counted(file, how.advanced);
    if (!counted.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return fail(Error(Error::Code::failed, name + QStringLiteral(" cannot be read.")));
    return readFrom(counted, name, how, false);
}

} // namespace

Result<QImage> read(const QByteArray& native, int allocationLimitMB, Room room) {
    return readNative(native, bounds(allocationLimitMB, room));
}

Result<QImage> read(const QString& path, int allocationLimitMB, Room room) {
    return read(QFile::encodeName(path), allocationLimitMB, room);
}

Result<QImage> read(const QString& path, const ReadHow& how) { return readNative(QFile::encodeName(path), how); }

QSize coveringSize(QSize size, QSize cover) {
    if (!size.isValid() || size.isEmpty() || !cover.isValid() || cover.isEmpty()) return size;
    const double k = std::max(double(cover.width()) / size.width(), double(cover.height()) / size.height());
    if (!(k < 1)) return size;
    return QSize(std::clamp(int(std::ceil(size.width() * k)), 1, size.width()),
                 std::clamp(int(std::ceil(size.height() * k)), 1, size.height()));
}

Result<QImage> decode(const QByteArray& bytes, const QString& name, int allocationLimitMB, Room room) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return readFrom(buffer, name, bounds(allocationLimitMB, room), true);
}

Offer offer(const QMimeData* data, const QStringList& offered) {
    Offer offer;
    if (!data) return offer;
    offer.type = pictureType(*data);
    if (!offer.type.isEmpty())
        offer.bytes = data->data(offer.type);
    else if (const QByteArray native = pictureFile(*data); !native.isEmpty()) {
        offer.native = native;
        offer.file = QFile::decodeName(native);
    }
    if (offer.type.isEmpty() && offer.file.isEmpty()) offer.unread = unreadType(offered + data->formats());
    return offer;
}

bool offersPicture(const QStringList& types) {
    return !pictureTypeAmong(types).isEmpty() || types.contains(QLatin1String("text/uri-list")) ||
           !unreadType(types).isEmpty();
}

bool offersPicture(const QMimeData* data) { return data && offersPicture(data->formats()); }

Result<QImage> fromOffer(const Offer& offer, const QString& bytesName, int allocationLimitMB, Room room) {
    if (!offer.type.isEmpty()) return decode(offer.bytes, bytesName, allocationLimitMB, room);
    if (!offer.native.isEmpty()) return read(offer.native, allocationLimitMB, room);
    if (!offer.file.isEmpty()) return read(offer.file, allocationLimitMB, room);
    if (!offer.unread.isEmpty()) return fail(notRead(bytesName, unreadKind(offer.unread)));
    return fail(Error(Error::Code::notFound, QStringLiteral("There is no picture to add.")));
}

} // namespace tw::picture_file
