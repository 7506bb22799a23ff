#pragma once
// Pictures that come from outside the program: a file handed over by the
// file manager, a link or the open panel, and the clipboard's picture. A
// file is taken only when its path is absolute and names an existing
// regular file (never a folder, a device or a pipe); its size in pixels is
// read from its header and checked against the allocation limit before any
// pixel is decoded. The error's sentence says why in words a user reads.
//
// Reading never needs the GUI thread: everything here but clipboardOffer()
// is safe on any thread, so pictures are decoded on a pool while the
// program keeps answering.
#include "platform/images.h"
#include "platform/result.h"

#include <QByteArray>
#include <QImage>
#include <QString>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

class QMimeData;

namespace tw::picture_file {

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

// The first picture of the file at `path`. Codes: notFound (no such file),
// invalid (a path holding a NUL, a relative path, not a regular file, empty,
// not a picture, damaged), tooLarge. The sentence names the file and says which.
[[nodiscard]] Result<QImage> read(const QString& path, int allocationLimitMB = images::kDefaultAllocationLimitMB,
                                  Room room = {});
// The same for bytes already read; `name` begins the sentence.
[[nodiscard]] Result<QImage> decode(const QByteArray& bytes, int allocationLimitMB = images::kDefaultAllocationLimitMB);
[[nodiscard]] Result<QImage> decode(const QByteArray& bytes, const QString& name,
                                    int allocationLimitMB = images::kDefaultAllocationLimitMB, Room room = {});

// The picture the clipboard offers: the bytes of its first picture type,
// PNG first (one transfer from the clipboard's owner, whatever else it
// offers). Read on the GUI thread, decoded anywhere.
struct ClipboardOffer {
    QString type;  // empty when it offers no picture
    QByteArray bytes;
    bool any() const { return !type.isEmpty(); }
};
ClipboardOffer clipboardOffer(const QMimeData* data);
// The clipboard's picture. notFound when it offers no picture at all; when
// it offers one that does not decode, why (damaged, empty, too large).
[[nodiscard]] Result<QImage> fromClipboard(const ClipboardOffer& offer,
                                           int allocationLimitMB = images::kDefaultAllocationLimitMB,
                                           Room room = {});

} // namespace tw::picture_file
