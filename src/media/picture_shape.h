#pragma once
// What the layout of a picture says before, or beside, the decoder: its
// format, told by its first bytes alone (no image plugin is asked, so none
// can be made to open, inflate or parse what is not its own); the sides
// its header claims; a PNG chunk that claims more bytes than the file
// holds; and whether its data stops before its last rows. Each reads the
// device from its start in small pieces, never the whole file at once, and
// leaves its position where it found it. Safe on any thread.
#include <QByteArray>
#include <QByteArrayView>
#include <QRect>
#include <QSize>
#include <functional>
#include <optional>

class QIODevice;

namespace tw::picture_shape {

bool isPng(QByteArrayView head);
bool isJpeg(QByteArrayView head);

// The format the first bytes show, by the name Qt's readers know it by
// ("png", "jpeg", "gif", "bmp", "ico", "cur", "pbm", "pgm", "ppm", "xbm",
// "xpm", "tiff", "webp"); empty for any other bytes. HEIC is libheif's to tell.
QByteArray formatOf(QByteArrayView head);
// Whether the first bytes are the text of an SVG drawing.
bool isSvgText(QByteArrayView head);
// Whether the bytes are gzip's (a compressed SVG drawing is).
bool isGzip(QByteArrayView head);

// The sides the header of the `format` picture on `device` claims, read
// from the header alone: PNG, JPEG, GIF, BMP, ICO and CUR (the size of the
// PNG an icon holds, not the size its directory gives), XPM. None for
// another format or a header that does not parse.
std::optional<QSize> headerSize(QIODevice& device, const QByteArray& format);

// The sides a PNG's header claims, from its first 24 bytes, whatever they
// are (up to 2^31 - 1 each); none when the bytes are no PNG header.
std::optional<QSize> pngClaimedSize(QByteArrayView head);

// One chunk of a PNG: its type, where it begins in the file (its length
// field) and the length of its data, as its header claims.
struct PngChunk {
    QByteArray type;
    qint64 at = 0;
    qint64 length = 0;
};
// Walks the chunks of the PNG on `device`, from the first after the
// signature (which is not looked at), handing each to `visit` in the
// file's order until `visit` returns false, IEND has been handed, or no
// whole chunk header is left. A chunk may claim more than the file holds:
// the next header is looked for where its claim ends. Reads only the
// chunks' headers (seeks over their data) and leaves the position where it
// found it.
void walkPngChunks(QIODevice& device, const std::function<bool(const PngChunk&)>& visit);

// Whether a chunk of the PNG on `device` claims more data than the file
// has left after it. The decoder would try to read (and, for text, hold)
// all it claims before finding the end. Seeks over the chunks' data, reads
// only their headers.
bool pngChunkPastEnd(QIODevice& device);
// Whether the PNG on `device` is all there: its signature, its header
// first, every chunk whole with its checksum right, and IEND where the file
// ends. One cut short, empty, or of other bytes is not. Reads every byte.
bool pngWhole(QIODevice& device);

// Whether the JPEG on `device` lacks picture rows: its data stops before
// its last rows were coded (a file cut short in a copy or a download). The
// decoder fills such rows grey without complaint. The data is decoded (at
// an eighth of the size) up to the end marker, so a frame header that
// claims more rows than the data holds is found too; nothing after the
// marker is read. One that lacks only its end marker, with every row
// there, is whole. False for what is no JPEG, or a layout this does not
// know (the decoder decides).
bool jpegRowsMissing(QIODevice& device);

// Whether the GIF's first picture has fewer pixels in its data than its
// sides need (a file cut short), or the file ends before its first picture.
bool gifRowsMissing(QIODevice& device);
// Where a GIF's first picture lies: the part of its logical screen it
// covers (empty when it lies outside; the decoder cuts one that runs past
// the screen), where its image descriptor begins in the file and where its
// data ends.
// None for what is no GIF, a screen or picture with no side, a file that
// ends before the first picture's data does, or a layout not read here.
struct GifFirst {
    QSize screen;
    QRect covered;
    qint64 descriptorAt = 0;
    qint64 dataEnd = 0;
};
std::optional<GifFirst> gifFirstPicture(QIODevice& device);
// Whether the BMP's pixel data ends before its last row: an uncompressed
// one shorter than its rows, a run-length one that ends before its rows
// or its end code.
bool bmpRowsMissing(QIODevice& device);

} // namespace tw::picture_shape
