#pragma once
// Damaged and deceiving pictures, made small in the test: a BMP whose
// header claims far more rows than its bytes hold, a JPEG whose frame header
// claims more than its scan codes, a GIF written here (Qt writes none) and
// the same cut short, an icon whose directory says 256 x 256 over a far
// larger PNG, an SVG drawing compressed as SVGZ to a bomb, TIFF and WebP
// through Qt's image format plugins.
#include "support/gzip_bytes.h"
#include "support/picture_bytes.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>
#include <QPoint>
#include <QSize>
#include <QtEndian>
#include <zlib.h>

namespace tw::test {

inline void putLe(QByteArray& out, quint32 v, int n) {
    for (int i = 0; i < n; ++i) out += char((v >> (8 * i)) & 0xFF);
}

// A BMP of 154 bytes whose header claims `w` x `h` pixels of 32 bits.
inline QByteArray shortBmp(quint32 w = 16000, quint32 h = 16000) {
    QByteArray out("BM", 2);
    putLe(out, 154, 4), putLe(out, 0, 4), putLe(out, 54, 4);
    putLe(out, 40, 4), putLe(out, w, 4), putLe(out, h, 4), putLe(out, 1, 2), putLe(out, 32, 2), putLe(out, 0, 4),
        putLe(out, 0, 4), putLe(out, 2835, 4), putLe(out, 2835, 4), putLe(out, 0, 4), putLe(out, 0, 4);
    return out + QByteArray(154 - out.size(), '\x7f');
}

// Grey levels of noise, one byte a pixel, from `seed`.
inline QByteArray greyNoise(int count, quint32 seed) {
    QByteArray out(count, Qt::Uninitialized);
    for (char& c : out) c = char((seed = seed * 1103515245u + 12345u) >> 24);
    return out;
}

// A GIF whose logical screen is `screen` and whose one picture of `size`,
// with 256 grey levels whose pixels are `levels` (one byte each), lies at
// `at` on it. Its codes are all literals, the table cleared before it
// grows past 9 bits.
inline QByteArray greyGifOn(QSize screen, QPoint at, QSize size, const QByteArray& levels) {
    QByteArray out("GIF89a");
    putLe(out, quint32(screen.width()), 2), putLe(out, quint32(screen.height()), 2);
    out += QByteArray("\xF7\0\0", 3); // a table of 256 colours, no background, no aspect
    for (int i = 0; i < 256; ++i) out += QByteArray(3, char(i));
    out += char(0x2C);
    putLe(out, quint32(at.x()), 2), putLe(out, quint32(at.y()), 2);
    putLe(out, quint32(size.width()), 2), putLe(out, quint32(size.height()), 2);
    out += char(0);
    out += char(8); // smallest code size
    QByteArray codes;
    quint32 bits = 0;
    int held = 0;
    const auto put = [&](int code) {
        bits |= quint32(code) << held;
        held += 9;
        while (held >= 8) {
            codes += char(bits & 0xFF);
            bits >>= 8;
            held -= 8;
        }
    };
    for (int i = 0; i < levels.size(); ++i) {
        if (i % 200 == 0) put(256);
        put(uchar(levels[i]));
    }
    put(257);
    if (held > 0) codes += char(bits & 0xFF);
    for (int at = 0; at < codes.size(); at += 255) {
        const QByteArray block = codes.mid(at, 255);
        out += char(block.size());
        out += block;
    }
    out += char(0);
    out += char(0x3B);
    return out;
}

// A GIF of `size` whose one picture fills its screen.
inline QByteArray greyGif(QSize size, const QByteArray& levels) { return greyGifOn(size, QPoint(0, 0), size, levels); }

// The JPEG with the sides in its first frame header replaced by `claimed`.
inline QByteArray jpegClaiming(QByteArray jpeg, QSize claimed) {
    for (int i = 2; i + 9 < jpeg.size(); ++i) {
        const uchar m = uchar(jpeg[i + 1]);
        if (uchar(jpeg[i]) == 0xFF && m >= 0xC0 && m <= 0xC2) {
            qToBigEndian(quint16(claimed.height()), jpeg.data() + i + 5);
            qToBigEndian(quint16(claimed.width()), jpeg.data() + i + 7);
            break;
        }
    }
    return jpeg;
}

// A PNG of `w` x `h` black pixels of one bit each: a few kilobytes for
// hundreds of megabytes decoded.
inline QByteArray blankPng(quint32 w, quint32 h) {
    char be[8];
    qToBigEndian(w, be);
    qToBigEndian(h, be + 4);
    const QByteArray ihdr = QByteArray(be, 8) + QByteArray("\x01\x00\x00\x00\x00", 5);
    const QByteArray raw(qsizetype(h) * (1 + (w + 7) / 8), '\0');
    uLongf size = compressBound(uLong(raw.size()));
    QByteArray packed(qsizetype(size), Qt::Uninitialized);
    compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.constData()),
              uLong(raw.size()), 1);
    packed.truncate(qsizetype(size));
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", ihdr) + pngChunk("IDAT", packed) +
           pngChunk("IEND", {});
}

// An icon whose one directory entry says 256 x 256 and holds `png`.
inline QByteArray iconHolding(const QByteArray& png) {
    QByteArray out;
    putLe(out, 0, 2), putLe(out, 1, 2), putLe(out, 1, 2);
    out += QByteArray("\0\0\0\0", 4); // 256 x 256, no palette, reserved
    putLe(out, 1, 2), putLe(out, 32, 2), putLe(out, quint32(png.size()), 4), putLe(out, 22, 4);
    return out + png;
}

// An SVG drawing of 64 MB of spaces, compressed as an SVGZ file is.
// Made once: compressing it takes a while.
inline QByteArray svgzBomb() {
    static const QByteArray bomb = gzipped(QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\">") +
                                           QByteArray(64 * 1024 * 1024, ' ') + "</svg>");
    return bomb;
}

// `image` written by Qt's writer of `format` ("tiff", "webp"); empty when
// no writer of it is installed.
inline QByteArray written(const QImage& image, const char* format, int quality = -1) {
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    return writer.write(image) ? out : QByteArray();
}

} // namespace tw::test
