/*
 * Keeps a grab on disk as a small JSON record next to its raw pixels or its PNG, and turns those
 * files back into a record and a picture. The files of one grab share a stem and differ only in
 * suffix, so each name is worked out from the record's path. Keeping runs from KeptGrab::keep
 * through keepPixels, which fills in the layout and colour profile, puts the pixels in place and
 * writes the record last. Later news goes through change or a naming callback, which alter the
 * shared record in memory and rewrite it whole. Coming back, read checks each field and
 * pixelsPicture rebuilds the image from the layout. Removal takes the record first, so an
 * interruption leaves at most stray pictures, which strayPictures can find.
 */
#include "app/grab_keeping.h"

#include "core/record_json.h"
#include "platform/capture.h"
#include "system/failure_reason.h"
#include "system/files.h"
#include "system/log.h"

#include <QColorSpace>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>
#include <QtEndian>
#include <cstring>
#include <utility>

namespace tw {

namespace {

// The suffixes are swapped by length: "grab-1.grab" loses its last 5 characters and gains ".png"
// or ".pixels". The functions that swap do not check the ending, so they need a name that really
// ends in kSuffix.
const QLatin1String kPrefix("grab-");
const QLatin1String kSuffix(".grab");
const QLatin1String kPictureSuffix(".png");
const QLatin1String kPixelsSuffix(".pixels");
// Reading a record stops at this size, so whatever write puts in must stay below it. The largest
// profile kept, 65536 bytes, becomes 87384 characters of base64, which leaves about 170 KiB for
// the other fields.
constexpr qint64 kMaxRecordBytes = 256 * 1024;
constexpr qsizetype kMaxIccBytes = 64 * 1024;
// Where kept pixels may begin in their file: past any file read back.
constexpr qint64 kMaxPixelsBytes = qint64(1) << 30;

// A BMP's file header and its version 4 information header, whose masks
// say where each channel is in a pixel of 32 bits, alpha included.
constexpr int kFileHeader = 14;
// With the file header this puts the first pixel at byte 14 + 108 = 122, the offset bmpOf writes
// into the file header.
constexpr int kInfoHeader = 108;
// The largest side kept pixels may have: a picture's own bound.
constexpr int kMaxSide = 1 << 17;

// The formats pixels are kept in, by their names in the record.
const struct {
    // All of these use 32 bits a pixel, which the width * 4 sums in this code rely on. A format of
    // another depth cannot simply be added to the table.
    QImage::Format format;
    const char* name;
} kFormats[] = {
    {QImage::Format_RGB32, "rgb32"},
    {QImage::Format_ARGB32, "argb32"},
    {QImage::Format_ARGB32_Premultiplied, "argb32pm"},
};

// A null result is how keepPixels recognises a format it has to convert. write uses the name
// without checking, so a layout must hold a format from the table.
const char* formatName(QImage::Format f) {
    for (const auto& k : kFormats)
        if (k.format == f) return k.name;
    return nullptr;
}

// An unknown name costs the record its layout only; read still accepts the rest.
std::optional<QImage::Format> formatNamed(const QString& name) {
    for (const auto& k : kFormats)
        if (name == QLatin1String(k.name)) return k.format;
    return std::nullopt;
}

using RecordJson::put;
using RecordJson::text;

// A path the record may name: absolute, nothing else.
std::optional<QString> path(const QJsonObject& o, const char* key) {
    // A relative path is treated just like a missing one, so a damaged record cannot point at
    // something relative to the current directory.
    std::optional<QString> p = text(o, key);
    if (p && !QDir::isAbsolutePath(*p)) p.reset();
    return p;
}

} // namespace

QString GrabRecord::folder(const QString& databaseFolder) {
    return databaseFolder + QStringLiteral("/PendingGrabs");
}

// The random UUID keeps two grabs made at the same moment from sharing a name. Only the path is
// set here; the kind and date must be filled in before writing, or read will refuse the record.
GrabRecord GrabRecord::make(const QString& databaseFolder) {
    GrabRecord p;
    p.record = folder(databaseFolder) + QLatin1Char('/') + kPrefix +
               QUuid::createUuid().toString(QUuid::WithoutBraces) + kSuffix;
    return p;
}

QString GrabRecord::picture() const { return record.chopped(kSuffix.size()) + kPictureSuffix; }

QString GrabRecord::pixelsPath() const { return record.chopped(kSuffix.size()) + kPixelsSuffix; }

// Writers pass true for `make`; reading and removing pass false, so that merely looking for a
// record does not create the folder.
Result<files::OwnFolder> GrabRecord::openFolder(const QString& folder, bool make) {
    files::OwnFolder::Options options;
    options.make = make;
    options.closeToOthers = true;
    options.called = QStringLiteral("the folder of grabs to finish");
    return files::OwnFolder::open(folder, options);
}

QString GrabRecord::recordName() const { return QFileInfo(record).fileName(); }

QString GrabRecord::pictureOf(const QString& recordName) {
    return recordName.chopped(kSuffix.size()) + kPictureSuffix;
}

QString GrabRecord::pictureName() const { return pictureOf(recordName()); }

QString GrabRecord::pixelsOf(const QString& recordName) {
    return recordName.chopped(kSuffix.size()) + kPixelsSuffix;
}

QString GrabRecord::pixelsName() const { return pixelsOf(recordName()); }

// Builds the whole file in memory: headers first, then each row copied and its alpha put right in
// the copy, leaving the image untouched. The result is empty for a null image, a failed conversion
// or a picture too large for the format.
QByteArray GrabRecord::bmpOf(const QImage& image) {
    if (image.isNull()) return {};
    // The pixels as B, G, R, A bytes with straight alpha: the layout of
    // Format_ARGB32 in memory, which grabs have (opaque, premultiplied or
    // not) save for an unpremultiplied pixel now and then. The fourth byte
    // of an opaque one is whatever the X client drawing it left: opaque.
    const QImage::Format f = image.format();
    // These three formats share one layout in memory, so their rows can be copied as bytes.
    // Everything else is converted first.
    const bool asIs = f == QImage::Format_ARGB32 || f == QImage::Format_RGB32 || f == QImage::Format_ARGB32_Premultiplied;
    const QImage source = asIs ? image : image.convertToFormat(QImage::Format_ARGB32);
    if (source.isNull()) return {};
    const int w = source.width(), h = source.height();
    const qsizetype row = qsizetype(w) * 4;
    // A picture of 100 by 50 takes 122 + 400 * 50 = 20122 bytes. Rows of 4-byte pixels already end
    // on the 4-byte boundary BMP asks for, so no padding is counted.
    const qsizetype size = kFileHeader + kInfoHeader + row * h;
    // The header holds the file's size in 32 bits, so a larger picture would get a wrapped size.
    if (size > qsizetype(0xFFFFFFFFu)) return {};
    QByteArray out(size, Qt::Uninitialized);
    char* p = out.data();
    // The array starts uninitialised. Header fields not set below, such as the reserved ones, have
    // to read as zero.
    std::memset(p, 0, kFileHeader + kInfoHeader);
    p[0] = 'B';
    p[1] = 'M';
    qToLittleEndian<quint32>(quint32(size), p + 2);
    qToLittleEndian<quint32>(kFileHeader + kInfoHeader, p + 10);
    char* info = p + kFileHeader;
    qToLittleEndian<quint32>(kInfoHeader, info);
    qToLittleEndian<qint32>(w, info + 4);
    // A positive height would mean that the bottom row comes first, and viewers would show the
    // picture upside down.
    qToLittleEndian<qint32>(-h, info + 8);  // rows from the top
    qToLittleEndian<quint16>(1, info + 12);
    qToLittleEndian<quint16>(32, info + 14);
    qToLittleEndian<quint32>(3, info + 16);  // the channels by their masks
    qToLittleEndian<quint32>(quint32(row * h), info + 20);
    qToLittleEndian<qint32>(2835, info + 24);  // 72 dpi
    qToLittleEndian<qint32>(2835, info + 28);
    // The masks apply to the pixel read as a little-endian number: 0x00FF0000 picks the third
    // byte, which is red in the order B, G, R, A.
    qToLittleEndian<quint32>(0x00FF0000u, info + 40);
    qToLittleEndian<quint32>(0x0000FF00u, info + 44);
    qToLittleEndian<quint32>(0x000000FFu, info + 48);
    qToLittleEndian<quint32>(0xFF000000u, info + 52);
    qToLittleEndian<quint32>(0x73524742u, info + 56);  // "sRGB"
    const bool opaqueRows = source.format() == QImage::Format_RGB32;
    const bool premultiplied = source.format() == QImage::Format_ARGB32_Premultiplied;
    char* to = p + kFileHeader + kInfoHeader;
    for (int y = 0; y < h; ++y, to += row) {
        // Copied line by line because the image's own lines may be longer than the width's pixels,
        // while the file's rows follow each other without gaps.
        std::memcpy(to, source.constScanLine(y), size_t(row));
        auto* px = reinterpret_cast<quint32*>(to);
        if (opaqueRows) {
            for (int x = 0; x < w; ++x) px[x] |= 0xFF000000u;
        } else if (premultiplied) {
            // Pixels with alpha 255 are the same in both forms and are skipped. A half-transparent
            // red stored as alpha 128, red 64 becomes red 128.
            for (int x = 0; x < w; ++x)
                if (qAlpha(px[x]) != 255) px[x] = qUnpremultiply(px[x]);
        }
    }
    return out;
}

Result<void> GrabRecord::keep(const QByteArray& png) const {
    const Result<files::OwnFolder> folder = openFolder(QFileInfo(record).absolutePath(), true);
    if (!folder) return fail(folder.error());
    if (auto kept = folder->write(pictureName(), png, 0600, files::Sync::ToKernel); !kept) return kept;
    if (auto written = write(); !written) {
        // Without its record the picture could not be tied to a grab, so it is taken back before
        // the error is returned.
        folder->remove(pictureName());
        return written;
    }
    return {};
}

// Tries three ways in turn: naming the image's own file, naming a copy's file, and a plain write.
// The layout is adjusted to the way that worked, and only then is the record written, since it
// must describe the file as it lies on disk.
Result<GrabRecord::PixelsKept> GrabRecord::keepPixels(const QImage& image) {
    // The pixels as they are in memory: a grab's formats are these,
    // anything else is converted once.
    const QImage source = formatName(image.format()) ? image : image.convertToFormat(QImage::Format_ARGB32);
    // A null image ends here too: its format is not in the table and converting it gives another
    // null image.
    if (source.isNull() || !formatName(source.format()))
        return fail(Error(Error::Code::invalid, QStringLiteral("the grab's pixels cannot be kept")));
    // Right as it stands for the plain write, where the rows start at offset 0. Naming a file
    // replaces the offset and line length below.
    layout = Layout{source.width(), source.height(), source.bytesPerLine(), source.format()};
    const QColorSpace space = source.colorSpace();
    // The profile as the PNG will carry it (sRGB too), so that the PNG a
    // launch makes is the one the clipboard had. One past any display's
    // (some hold large tables) is left out: the record stays small.
    if (space.isValid() && space.iccProfile().size() <= kMaxIccBytes)
        icc = space.iccProfile();
    else
        icc.reset();
    const Result<files::OwnFolder> folder = openFolder(QFileInfo(record).absolutePath(), true);
    if (!folder) return fail(folder.error());
    // A grab made into a file (platform/capture.h) is kept by giving that
    // file the pixels' name: nothing is written. Any other picture is
    // copied into such a file first, whose pages are in memory already
    // when it comes from the pool; the plain write is the last resort.
    PixelsKept how = PixelsKept::named;
    // There are two levels of answer. An empty optional leads on to the copy; an error inside it
    // skips the copy and goes straight to the plain write.
    std::optional<Result<qint64>> named = xcapture::nameFileOf(source, *folder, pixelsName());
    std::optional<xcapture::PixelBuffer> copy;
    if (!named && (copy = xcapture::fileCopy(source))) {
        how = PixelsKept::copied;
        named = xcapture::nameFileOf(copy->image, *folder, pixelsName());
    }
    if (named && *named) {
        // The first star opens the optional, the second the result, giving the byte where the
        // first row begins in the named file.
        layout->offset = **named;
        // The line length must come from the image whose file was named, as a copy may lay out its
        // rows differently from the source.
        layout->bytesPerLine = copy ? copy->image.bytesPerLine() : source.bytesPerLine();
    } else {
        if (named)
            twLog.error("grab's file not named, its pixels written: %{public}s", failureReason(named->error()));
        how = PixelsKept::written;
        // The array only points at the image's memory, so `source` has to live until the write
        // returns. It covers full lines, padding included, which matches the line length in the
        // layout.
        const QByteArray bytes =
            QByteArray::fromRawData(reinterpret_cast<const char*>(source.constBits()), source.sizeInBytes());
        if (auto kept = folder->write(pixelsName(), bytes, 0600, files::Sync::ToKernel); !kept) return fail(kept.error());
    }
    if (auto written = write(); !written) {
        // Takes back the pixels' name whichever way they got it, so a failed keeping leaves no
        // pixels without a record.
        folder->remove(pixelsName());
        return fail(written.error());
    }
    return how;
}

// The layout is checked against the bytes actually there before a row is copied, so a shortened
// file or a wrong number in the record gives nothing instead of a read past the end.
std::optional<QImage> GrabRecord::pixelsPicture(const QByteArray& bytes) const {
    if (!layout) return std::nullopt;
    const Layout& l = *layout;
    if (l.width <= 0 || l.height <= 0 || l.width > kMaxSide || l.height > kMaxSide) return std::nullopt;
    // A line shorter than its pixels would make rows overlap, and one not divisible by 4 would
    // split a pixel.
    if (l.bytesPerLine < qsizetype(l.width) * 4 || l.bytesPerLine % 4 != 0) return std::nullopt;
    // A grab's file may hold more than the picture (a whole frozen screen
    // for an area of it, a segment larger than the grab): its rows lie
    // from `offset` on.
    if (l.offset < 0 || l.offset % 4 != 0 ||
        bytes.size() < l.offset + l.bytesPerLine * (l.height - 1) + qsizetype(l.width) * 4)
        return std::nullopt;
    // The size check above counts only the pixels of the last row, as a file may end without its
    // padding. For 100 by 50 with lines of 512 bytes from offset 4096, it needs 4096 + 512 * 49 +
    // 400 = 29584 bytes. The new image is null if its memory cannot be had.
    QImage picture(l.width, l.height, l.format);
    if (picture.isNull()) return std::nullopt;
    // The new image chooses its own line length, so the rows are moved one at a time and the
    // file's padding is dropped.
    for (int y = 0; y < l.height; ++y)
        std::memcpy(picture.scanLine(y), bytes.constData() + l.offset + l.bytesPerLine * y, size_t(l.width) * 4);
    if (l.format == QImage::Format_RGB32) {
        // Opaque, whatever the X client left in the fourth byte.
        for (int y = 0; y < l.height; ++y) {
            auto* px = reinterpret_cast<quint32*>(picture.scanLine(y));
            for (int x = 0; x < l.width; ++x) px[x] |= 0xFF000000u;
        }
    }
    // Setting the colour space only labels the pixels; no value is converted.
    if (icc) picture.setColorSpace(QColorSpace::fromIccProfile(*icc));
    return picture;
}

// Writes all that is in memory each time, not just what changed, so a later write also carries a
// change whose own write failed.
Result<void> GrabRecord::write() const {
    const Result<files::OwnFolder> folder = openFolder(QFileInfo(record).absolutePath(), true);
    if (!folder) return fail(folder.error());
    QJsonObject o;
    o.insert(QStringLiteral("kind"), kind);
    // Stored in UTC, so a change of time zone before the next launch does not shift the moment:
    // 14:30 at two hours ahead is written as 12:30. read expects this same format.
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
    put(o, "handed", handed);
    files::putIdentity(o, QStringLiteral("handed"), handedAs);
    put(o, "saveFailSaid", saveFailSaid);
    if (finishing) o.insert(QStringLiteral("finishing"), true);
    if (layout) {
        QJsonObject l;
        l.insert(QStringLiteral("width"), layout->width);
        l.insert(QStringLiteral("height"), layout->height);
        l.insert(QStringLiteral("bytesPerLine"), qint64(layout->bytesPerLine));
        l.insert(QStringLiteral("format"), QLatin1String(formatName(layout->format)));
        // A missing offset is read back as 0, so the common case needs no entry.
        if (layout->offset != 0) l.insert(QStringLiteral("offset"), qint64(layout->offset));
        o.insert(QStringLiteral("pixels"), l);
    }
    // JSON holds text, not raw bytes, hence base64, which turns every 3 bytes into 4 characters.
    if (icc) o.insert(QStringLiteral("icc"), QString::fromLatin1(icc->toBase64()));
    return folder->write(recordName(), QJsonDocument(o).toJson(QJsonDocument::Compact), 0600, files::Sync::ToKernel);
}

std::optional<GrabRecord> GrabRecord::read(const QString& record) {
    const Result<files::OwnFolder> folder = openFolder(QFileInfo(record).absolutePath(), false);
    if (!folder) return std::nullopt;
    return read(*folder, QFileInfo(record).fileName());
}

// Strict about what a record cannot do without and lenient about the rest. A wrong suffix,
// unreadable JSON, an unknown kind or a bad date refuses the record; a bad save, path, layout or
// profile is merely left out.
std::optional<GrabRecord> GrabRecord::read(const files::OwnFolder& folder, const QString& name) {
    if (!name.endsWith(kSuffix)) return std::nullopt;
    const auto bytes = folder.read(name, kMaxRecordBytes);
    if (!bytes) return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(*bytes);
    if (!doc.isObject()) return std::nullopt;
    const QJsonObject o = doc.object();
    GrabRecord p;
    p.record = folder.filePath(name);
    p.kind = text(o, "kind").value_or(QString());
    if (p.kind != QLatin1String("image") && p.kind != QLatin1String("stitch")) return std::nullopt;
    p.date = QDateTime::fromString(text(o, "date").value_or(QString()), Qt::ISODateWithMs);
    if (!p.date.isValid()) return std::nullopt;
    p.rect = text(o, "rect");
    p.screen = text(o, "screen");
    p.stamp = text(o, "stamp");
    // The three parts of the save count only together: with one missing or invalid, the record
    // reads as having no save.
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
    p.handed = path(o, "handed");
    p.handedAs = files::identityIn(o, QStringLiteral("handed"));
    p.saveFailSaid = text(o, "saveFailSaid");
    p.finishing = o.value(QStringLiteral("finishing")).toBool(false);
    if (const QJsonObject l = o.value(QStringLiteral("pixels")).toObject(); !l.isEmpty()) {
        const std::optional<QImage::Format> format = formatNamed(l.value(QStringLiteral("format")).toString());
        // A missing or non-numeric value becomes -1 and fails the range check below.
        const qint64 width = l.value(QStringLiteral("width")).toInteger(-1);
        const qint64 height = l.value(QStringLiteral("height")).toInteger(-1);
        const qint64 line = l.value(QStringLiteral("bytesPerLine")).toInteger(-1);
        const qint64 offset = l.value(QStringLiteral("offset")).toInteger(0);
        // The ranges are checked on 64-bit values before they are narrowed to int. They also keep
        // pixelsPicture's sums small: a line is at most 131072 * 8 = 1048576 bytes, and times
        // 131072 rows that is 2^37.
        if (format && width > 0 && width <= kMaxSide && height > 0 && height <= kMaxSide && line > 0 &&
            line <= qint64(kMaxSide) * 8 && offset >= 0 && offset <= kMaxPixelsBytes)
            p.layout = Layout{int(width), int(height), qsizetype(line), *format, qsizetype(offset)};
    }
    if (const std::optional<QString> icc = text(o, "icc")) {
        // By default Qt skips characters that are not base64 and would return a garbled profile.
        // Aborting leaves the picture without one instead.
        const auto decoded = QByteArray::fromBase64Encoding(icc->toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (decoded) p.icc = *decoded;
    }
    return p;
}

// The record goes first: an interruption then leaves files that strayPictures reports, not a
// record whose picture is gone. Both the PNG and the pixels are tried, whichever the grab has.
void GrabRecord::remove(const files::OwnFolder& folder) const {
    folder.remove(recordName());
    folder.remove(pictureName());
    folder.remove(pixelsName());
}

void GrabRecord::remove() const {
    // If the folder cannot be opened, nothing is removed and nothing is reported.
    if (const Result<files::OwnFolder> folder = openFolder(QFileInfo(record).absolutePath(), false)) remove(*folder);
}

QStringList GrabRecord::records(const files::OwnFolder& folder) {
    // Both ends are tested because pictures and pixels share the prefix.
    return folder.names([](const QString& name) { return name.startsWith(kPrefix) && name.endsWith(kSuffix); });
}

// Works back from a file to its record: "grab-1.pixels" is stray unless "grab-1.grab" is in the
// list. A grab whose keeping is still under way looks the same until its record is written.
QStringList GrabRecord::strayPictures(const files::OwnFolder& folder, const QStringList& records) {
    return folder.names([&records](const QString& name) {
        if (!name.startsWith(kPrefix)) return false;
        for (const QLatin1String suffix : {kPictureSuffix, kPixelsSuffix})
            if (name.endsWith(suffix)) return !records.contains(name.chopped(suffix.size()) + kSuffix);
        return false;
    });
}

KeptGrab::KeptGrab(GrabRecord record) : record_(std::make_shared<GrabRecord>(std::move(record))) {}

// Works on the new object's shared record, so the layout and profile noted by keepPixels are there
// for every later rewrite.
Result<KeptGrab> KeptGrab::keep(GrabRecord record, const QImage& pixels) {
    QElapsedTimer took;
    took.start();
    KeptGrab kept(std::move(record));
    const Result<GrabRecord::PixelsKept> how = kept.record_->keepPixels(pixels);
    if (!how) {
        twLog.error("grab record not written: %{public}s", failureReason(how.error()));
        return fail(how.error());
    }
    const char* road = *how == GrabRecord::PixelsKept::named    ? "its file named"
                       : *how == GrabRecord::PixelsKept::copied ? "copied into a file"
                                                                : "written";
    twLog.info("grab kept: %dx%d in %lld ms, %{public}s", pixels.width(), pixels.height(),
               static_cast<long long>(took.elapsed()), road);
    return kept;
}

// The change stays in memory even when the write fails, which is only logged; the next successful
// write brings the file up to date.
void KeptGrab::change(const std::function<void(GrabRecord&)>& change) {
    change(*record_);
    if (const Result<void> written = record_->write(); !written)
        twLog.error("grab record not written: %{public}s", failureReason(written.error()));
}

// The two member pointers let one function serve each pair of path and identity, such as `saved`
// with `savedAs`. The callback holds the shared record, not this object, and rewrites it as soon
// as the name is known.
files::Choosing KeptGrab::naming(std::optional<QString> GrabRecord::*path,
                                 std::optional<files::FileIdentity> GrabRecord::*identity) {
    return [record = record_, path, identity](const QString& chosen, const files::FileIdentity& id) {
        (*record).*path = chosen;
        (*record).*identity = id;
        if (const Result<void> written = record->write(); !written)
            twLog.error("grab record not written: %{public}s", failureReason(written.error()));
    };
}

void KeptGrab::done() {
    record_->remove();
}

QString KeptGrab::waitForRow() {
    // A save without a chosen file name is one that did not succeed. Dropping it keeps a later
    // launch from trying it again, while a save that has its file stays in the record.
    if (record_->save && !record_->saved) change([](GrabRecord& r) { r.save.reset(); });
    // Only once the record is written without the save: the pixels go
    // once nothing could still ask for them.
    if (const Result<files::OwnFolder> folder = GrabRecord::openFolder(QFileInfo(record_->record).absolutePath(), false))
        folder->remove(record_->pixelsName());
    return record_->recordName();
}

QString KeptGrab::failedTitle() {
    return QStringLiteral("Grabs not kept safe");
}

QString KeptGrab::failedText(const QString& why) {
    return QStringLiteral(
               "Tarnwick cannot keep grabs beside the History until they are stored (%1), so one cut short "
               "by a crash would be lost. Grabs are still copied and saved.")
        .arg(why);
}

} // namespace tw
