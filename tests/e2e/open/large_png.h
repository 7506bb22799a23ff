#pragma once
// Large PNG files for the tests that hand the program pictures past a
// gigabyte of pixels or a scroll capture's length, written a row at a time
// (the picture itself is never held): one colour, or a long page of text.
#include <QByteArray>
#include <QColor>
#include <QFile>
#include <QString>
#include <QtEndian>
#include <functional>
#include <zlib.h>

namespace tw::test {

// Writes a PNG of w x h pixels whose row y (RGB, 3 bytes a pixel) `row`
// fills; false when the file cannot be written.
inline bool writeRowsPng(const QString& path, int w, int h, const std::function<void(int y, QByteArray& rgb)>& row,
                         int level = Z_BEST_SPEED) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return false;
    const auto chunk = [&f](const char* type, const QByteArray& data) {
        char be[4];
        qToBigEndian(quint32(data.size()), be);
        f.write(be, 4);
        const QByteArray body = QByteArray(type, 4) + data;
        f.write(body);
        qToBigEndian(quint32(crc32(0, reinterpret_cast<const Bytef*>(body.constData()), uInt(body.size()))), be);
        f.write(be, 4);
    };
    f.write("\x89PNG\r\n\x1a\n", 8);
    QByteArray ihdr(13, '\0');
    qToBigEndian(quint32(w), ihdr.data());
    qToBigEndian(quint32(h), ihdr.data() + 4);
    ihdr[8] = 8;  // 8 bits a sample
    ihdr[9] = 2;  // RGB
    chunk("IHDR", ihdr);
    QByteArray line(1 + 3 * w, '\0'), rgb(3 * w, '\0');
    z_stream z{};
    if (deflateInit(&z, level) != Z_OK) return false;
    QByteArray idat;
    char out[1 << 16];
    for (int y = 0; y <= h; ++y) {
        const bool last = y == h;
        if (!last) {
            row(y, rgb);
            memcpy(line.data() + 1, rgb.constData(), size_t(rgb.size()));
        }
        z.next_in = reinterpret_cast<Bytef*>(last ? nullptr : line.data());
        z.avail_in = last ? 0 : uInt(line.size());
        do {
            z.next_out = reinterpret_cast<Bytef*>(out);
            z.avail_out = sizeof out;
            deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
            idat.append(out, qsizetype(sizeof out - z.avail_out));
        } while (z.avail_out == 0);
        // A chunk at a time: a long page's data is never held whole.
        if (idat.size() > (8 << 20) || last) {
            chunk("IDAT", idat);
            idat.clear();
        }
    }
    deflateEnd(&z);
    chunk("IEND", {});
    return f.error() == QFile::NoError;
}

// One colour all over: a few hundred kilobytes on disk, a gigabyte decoded.
inline bool writeLargePng(const QString& path, int w, int h, QColor colour) {
    QByteArray solid;
    return writeRowsPng(
        path, w, h,
        [&](int, QByteArray& rgb) {
            if (solid.isEmpty()) {
                solid.resize(rgb.size());
                for (qsizetype x = 0; x + 2 < solid.size(); x += 3) {
                    solid[x] = char(colour.red());
                    solid[x + 1] = char(colour.green());
                    solid[x + 2] = char(colour.blue());
                }
            }
            rgb = solid;
        },
        Z_BEST_COMPRESSION);
}

// A long page of `paper` with lines of dark word-like runs between margins
// of a sixth of its width, as a scroll capture of a document is: it
// compresses as such a page does (tens of megabytes for 3840 x 21600) and
// decodes as slowly.
inline bool writePagePng(const QString& path, int w, int h, QColor paper) {
    constexpr int kLine = 24, kKinds = 37;
    std::vector<QByteArray> lines;
    quint32 seed = 12345;
    const auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    for (int k = 0; k < kKinds * kLine; ++k) {
        QByteArray rgb(3 * w, '\0');
        for (int x = 0; x < w; ++x) {
            rgb[3 * x] = char(paper.red());
            rgb[3 * x + 1] = char(paper.green());
            rgb[3 * x + 2] = char(paper.blue());
        }
        const int inLine = k % kLine;
        if (inLine >= 4 && inLine < 19) {
            const int margin = w / 6;
            for (int x = margin; x < w - margin;) {
                const int word = 10 + int(next() % 60);
                for (int i = x; i < std::min(x + word, w - margin); ++i)
                    if (next() % 100 < 45) {
                        const char ink = char(next() % 90);
                        rgb[3 * i] = ink;
                        rgb[3 * i + 1] = ink;
                        rgb[3 * i + 2] = char(ink + 20);
                    }
                x += word + 6 + int(next() % 9);
            }
        }
        lines.push_back(rgb);
    }
    return writeRowsPng(path, w, h, [&](int y, QByteArray& rgb) {
        const int band = (y / kLine) % kKinds;
        rgb = lines[size_t(band * kLine + y % kLine)];
    });
}

} // namespace tw::test
