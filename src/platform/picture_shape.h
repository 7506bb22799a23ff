#pragma once
// What the layout of a PNG or a JPEG says before, or beside, the decoder:
// the sides a PNG's header claims, a PNG chunk that claims more bytes than
// the file holds, and whether a JPEG's picture data stops before its last
// rows. Each reads the device from its start in small pieces, never the
// whole file at once, and leaves its position where it found it. Safe on
// any thread.
#include <QByteArrayView>
#include <QSize>
#include <optional>

class QIODevice;

namespace tw::picture_shape {

bool isPng(QByteArrayView head);
bool isJpeg(QByteArrayView head);

// The sides a PNG's header claims, from its first 24 bytes, whatever they
// are (up to 2^31 - 1 each); none when the bytes are no PNG header.
std::optional<QSize> pngClaimedSize(QByteArrayView head);

// Whether a chunk of the PNG on `device` claims more data than the file
// has left after it. The decoder would try to read (and, for text, hold)
// all it claims before finding the end. Seeks over the chunks' data, reads
// only their headers.
bool pngChunkPastEnd(QIODevice& device);

// Whether the JPEG on `device` lacks picture rows: its data stops before
// its last rows were coded (a file cut short in a copy or a download). The
// decoder fills such rows grey without complaint. A JPEG whose end marker
// follows its picture data is whole, and nothing after that marker is
// read; one that lacks only its end marker, with every row there, is whole
// too. False for what is no JPEG, or a layout this does not know (the
// decoder decides).
bool jpegRowsMissing(QIODevice& device);

} // namespace tw::picture_shape
