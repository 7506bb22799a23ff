#pragma once
// Picture files as bytes, for tests of what reads them: a PNG whose header
// claims any size (small on disk, huge once decoded), and pictures of noise
// (their data does not compress away, so a cut lands inside the pixels).
#include <QBuffer>
#include <QByteArray>
#include <QImage>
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

// A picture of noise from `seed` in `format` ("PNG", "JPG"...), whole.
inline QByteArray noisePicture(const char* format, QSize size, quint32 seed, int quality = -1) {
    QImage img(size, QImage::Format_RGB32);
    for (int y = 0; y < img.height(); ++y)
        for (int i = 0; i < img.width(); ++i) img.setPixel(i, y, (seed = seed * 1103515245u + 12345u) >> 8);
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, format, quality);
    return out;
}

} // namespace tw::test
