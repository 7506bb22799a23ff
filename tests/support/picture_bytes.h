#pragma once
// Picture files as bytes, for tests of what reads them: a PNG or an SVG
// whose header claims any size (small on disk, huge once decoded), a PNG
// whose text chunk claims more bytes than the file holds, and pictures of
// noise (their data does not compress away, so a cut lands inside the
// pixels).
#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>
#include <QSize>
#include <QtEndian>

namespace tw::test {

// A PNG chunk with its length and checksum.
inline QByteArray pngChunk(const QByteArray& type, const QByteArray& data) {
    const QByteArray body = type + data;
    quint32 crc = 0xffffffffu;
    for (char ch : body) {
        crc ^= quint8(ch);
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    char be[4];
    qToBigEndian(quint32(data.size()), be);
    QByteArray out(be, 4);
    out += body;
    qToBigEndian(~crc, be);
    return out + QByteArray(be, 4);
}

// A PNG whose header claims `w` x `h` pixels, with a stub of pixel data.
inline QByteArray claimedPng(quint32 w, quint32 h) {
    char be[8];
    qToBigEndian(w, be);
    qToBigEndian(h, be + 4);
    const QByteArray ihdr = QByteArray(be, 8) + QByteArray("\x08\x06\x00\x00\x00", 5);
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", ihdr) +
           pngChunk("IDAT", QByteArray("\x78\x9c\x03\x00\x00\x00\x00\x01", 8)) + pngChunk("IEND", {});
}

// A PNG of 277 bytes: a 10 x 10 header, then a text chunk that says it
// holds 1.2 GB and holds a few bytes.
inline QByteArray lyingPng() {
    char be[8];
    qToBigEndian(quint32(10), be);
    qToBigEndian(quint32(10), be + 4);
    QByteArray out = QByteArray("\x89PNG\r\n\x1a\n", 8) +
                     pngChunk("IHDR", QByteArray(be, 8) + QByteArray("\x08\x06\x00\x00\x00", 5));
    QByteArray text = pngChunk("tEXt", QByteArray("Comment\0hello", 13));
    qToBigEndian(quint32(1200000000), text.data());
    out += text;
    while (out.size() < 277) out += 'x';
    return out;
}

// An SVG whose sides claim `side` pixels each.
inline QByteArray claimedSvg(qint64 side) {
    return QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"") + QByteArray::number(side) +
           "\" height=\"" + QByteArray::number(side) + "\"><rect width=\"10\" height=\"10\"/></svg>";
}

// A picture of noise from `seed` in `format` ("PNG", "JPG"...), whole.
// `progressive` writes a JPEG in several scans.
inline QByteArray noisePicture(const char* format, QSize size, quint32 seed, int quality = -1, bool progressive = false) {
    QImage img(size, QImage::Format_RGB32);
    for (int y = 0; y < img.height(); ++y)
        for (int i = 0; i < img.width(); ++i) img.setPixel(i, y, (seed = seed * 1103515245u + 12345u) >> 8);
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    writer.setProgressiveScanWrite(progressive);
    writer.write(img);
    return out;
}

} // namespace tw::test
