#pragma once
// Pictures that come from outside the program: a file handed over by the
// file manager, a link or the open panel, and the clipboard's picture. A
// file is taken only when its path is absolute and names an existing
// regular file (never a folder, a device or a pipe); its size in pixels is
// read from its header and checked against the allocation limit before any
// pixel is decoded. The error's sentence says why in words a user reads.
#include "platform/images.h"
#include "platform/result.h"

#include <QImage>
#include <QString>

class QMimeData;

namespace tw::picture_file {

// Whether the size fits the allocation limit (4 bytes a pixel).
bool fits(qint64 width, qint64 height, int allocationLimitMB);

// The first picture of the file at `path`. Codes: notFound (no such file),
// invalid (a path holding a NUL, a relative path, not a regular file, empty,
// not a picture, damaged), tooLarge. The sentence names the file and says which.
[[nodiscard]] Result<QImage> read(const QString& path, int allocationLimitMB = images::kDefaultAllocationLimitMB);
// The same for bytes already read; `name` begins the sentence.
[[nodiscard]] Result<QImage> decode(const QByteArray& bytes, int allocationLimitMB = images::kDefaultAllocationLimitMB);
[[nodiscard]] Result<QImage> decode(const QByteArray& bytes, const QString& name,
                                    int allocationLimitMB = images::kDefaultAllocationLimitMB);
// The clipboard's picture, PNG first. notFound when it offers no picture at
// all; when it offers one that does not decode, why (damaged, empty, too
// large).
[[nodiscard]] Result<QImage> fromClipboard(const QMimeData* data,
                                           int allocationLimitMB = images::kDefaultAllocationLimitMB);

} // namespace tw::picture_file
