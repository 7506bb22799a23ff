#pragma once
// The one reader of pictures that come from outside the program: a file
// handed over by the file manager, a link or the open panel, a picture on
// the clipboard, a file or picture dragged in. A file is opened without
// blocking and taken only when what was opened is a regular file (never a
// folder, a device or a pipe). Before any pixel is decoded the file's size
// and the size its header claims are checked against the allocation limit,
// and a PNG chunk that claims more than the file holds is refused; a JPEG
// is read no further than its end marker. The error's sentence says why in
// words a user reads.
//
// Reading never needs the GUI thread: everything here but offer() and
// offersPicture() is safe on any thread, and those two open no file, so
// pictures are read on a pool while the program keeps answering.
#include "media/images.h"
#include "system/result.h"

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QStringList>
#include <functional>
#include <limits>
#include <optional>

class QMimeData;

namespace tw::picture_file {

// The bytes of `width` x `height` pixels of 4 bytes each; the largest
// qint64 when that does not fit one.
qint64 pixelBytes(qint64 width, qint64 height);
// Whether the size fits the allocation limit (4 bytes a pixel).
bool fits(qint64 width, qint64 height, int allocationLimitMB);

// What the open editors may still take in, of the bound they share. A
// picture whose pixels (4 bytes each) need more than `left` is refused
// before it is decoded, code noSpace, the sentence saying how much it
// needs and how much is left ("big.png needs 977 MB and the open editors
// have 512 MB left of their 2 GB.").
struct Room {
    qint64 left = std::numeric_limits<qint64>::max();
    qint64 bound = std::numeric_limits<qint64>::max();
};
// The refusal of a picture of `size` that the room cannot take; none when
// it can. `name` begins the sentence.
std::optional<Error> overRoom(const QString& name, QSize size, const Room& room);
// A count of bytes as a user reads it: "977 MB", "1.5 GB", "2 GB".
QString bytesText(qint64 bytes);

// Why a JPEG whose data stops before its last rows is refused (the log's words).
inline constexpr const char* kCutShortReason = "the picture data ends early";

// The first picture of the file at `path`. Codes: notFound (no such file),
// denied (no permission to read it), invalid (a path holding a NUL, a
// relative path, not a regular file, empty, not a picture, damaged),
// unsupported (a picture of a format not read here: SVG drawings, whose
// renderer would open the files they name), tooLarge, noSpace. The
// sentence names the file by its name and says which. Pictures are told by
// their bytes, never by their names nor by an image plugin's guess; a
// picture whose data ends before its rows is damaged; and what was decoded
// is held to the limit and the room again when the header told another size.
[[nodiscard]] Result<QImage> read(const QString& path, int allocationLimitMB = images::kDefaultAllocationLimitMB,
                                  Room room = {});
// The same for a path given as the system's bytes, which need not be UTF-8
// (a name from an old archive).
[[nodiscard]] Result<QImage> read(const QByteArray& nativePath, int allocationLimitMB = images::kDefaultAllocationLimitMB,
                                  Room room = {});

// How a read goes beyond its bounds: the size a picture is decoded at, and
// who hears that it moves on.
struct ReadHow {
    int allocationLimitMB = images::kDefaultAllocationLimitMB;
    Room room;
    // Decoded no larger than it takes to cover this size in its own
    // proportion (a picture drawn filling a frame of this size), never
    // larger than the file has it; invalid: at the file's own size.
    QSize cover;
    // Runs on the reading thread each time the read moves on: each piece
    // of the file taken, the decode done. A read that stalls (a network
    // folder that stopped answering) stops calling it; a slow one (a busy
    // machine) calls it slowly.
    std::function<void()> advanced;
    // Told the picture's size in the file, before it is decoded smaller.
    std::function<void(QSize)> sized;
};
// The first picture of the file at `path` as read() reads it, at the size
// `how` asks. The limit holds for the picture as the file has it (the
// decoder may hold that much meanwhile), the room for the picture handed back.
[[nodiscard]] Result<QImage> read(const QString& path, const ReadHow& how);
// The size a picture of `size` is decoded at to cover `cover` in its own
// proportion: `size` itself when that takes all of it, or `cover` is invalid.
QSize coveringSize(QSize size, QSize cover);
// The file name suffixes of the formats read here ("png", "jpg", ... "heic"),
// for an open panel's filter.
const QStringList& readSuffixes();
// The same for bytes already read; `name` begins the sentence.
[[nodiscard]] Result<QImage> decode(const QByteArray& bytes, const QString& name,
                                    int allocationLimitMB = images::kDefaultAllocationLimitMB, Room room = {});

// The picture clipboard or drag-and-drop data offers, taken on the GUI
// thread to be read on any other: the bytes of its first picture type the
// readers know, PNG first (one transfer from the data's owner, whatever
// else it offers), else its first local file named as a picture (SVG too,
// to be refused in words), its name taken as the bytes its URL's escapes
// spell. Which file is known from its name alone: nothing is opened here.
// With neither, the picture type offered that is not read here, to say so;
// `offered` adds the types the data's owner offered beyond those fetched.
struct Offer {
    QString type;  // the picture type whose bytes were taken (they may be none)
    QByteArray bytes;
    QString file;       // else a local file named as a picture, as text
    QByteArray native;  // the same as the system's bytes (none: `file` is read)
    QString unread;     // else a picture type offered that is not read here
    bool any() const { return !type.isEmpty() || !file.isEmpty() || !unread.isEmpty(); }
};
Offer offer(const QMimeData* data, const QStringList& offered = {});
// The picture type offer() takes of those named: the first the readers
// know (HEIC through libheif), PNG first; empty when none.
QString pictureTypeAmong(const QStringList& types);
// Whether data of these types may offer a picture as offer() takes it
// (one that is refused in words too): picture bytes, or a list of files,
// which may name one. Told from the types alone: a dragging program's data
// is fetched only when it is dropped.
bool offersPicture(const QStringList& types);
bool offersPicture(const QMimeData* data);
// The offer's picture: the file, by read(); the bytes, by decode() with
// `bytesName` beginning the sentence ("The picture on the clipboard"); a
// type not read here, unsupported. notFound when it offers nothing.
[[nodiscard]] Result<QImage> fromOffer(const Offer& offer, const QString& bytesName,
                                       int allocationLimitMB = images::kDefaultAllocationLimitMB, Room room = {});

} // namespace tw::picture_file
