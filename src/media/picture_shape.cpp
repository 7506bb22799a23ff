#include "media/picture_shape.h"

#include <QByteArray>
#include <QIODevice>
#include <QRegularExpression>
#include <QString>
#include <QtEndian>
#include <algorithm>
#include <array>
#include <cctype>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <zlib.h>
// jpeglib.h wants FILE declared first.
#include <jerror.h>
#include <jpeglib.h>

namespace tw::picture_shape {

namespace {

constexpr qint64 kPiece = 64 * 1024;

// Puts the device back where it was, whatever the reading did.
class KeepPosition {
public:
    explicit KeepPosition(QIODevice& d) : d_(d), pos_(d.pos()) {}
    ~KeepPosition() { d_.seek(pos_); }
    KeepPosition(const KeepPosition&) = delete;
    KeepPosition& operator=(const KeepPosition&) = delete;

private:
    QIODevice& d_;
    qint64 pos_;
};

// The device's bytes in pieces, from where it stands.
class Stream {
public:
    explicit Stream(QIODevice& d) : d_(d) {}
    // The next byte; -1 at the end.
    int get() {
        if (at_ == buf_.size() && !fill()) return -1;
        return uchar(buf_[at_++]);
    }
    // Goes past the next 0xFF; false at the end.
    bool pastNextFF() {
        for (;;) {
            if (at_ < buf_.size()) {
                const void* ff = std::memchr(buf_.constData() + at_, 0xFF, size_t(buf_.size() - at_));
                if (ff) {
                    at_ = static_cast<const char*>(ff) - buf_.constData() + 1;
                    return true;
                }
            }
            if (!fill()) return false;
        }
    }
    // Where the next byte lies in the device.
    qint64 pos() const { return d_.pos() - (buf_.size() - at_); }
    // Goes over `n` bytes; false when the data ends first.
    bool skip(qint64 n) {
        const qint64 held = buf_.size() - at_;
        if (n <= held) {
            at_ += n;
            return true;
        }
        n -= held;
        at_ = buf_.size();
        const qint64 to = d_.pos() + n;
        return to <= d_.size() && d_.seek(to);
    }

private:
    bool fill() {
        buf_ = d_.read(kPiece);
        at_ = 0;
        return !buf_.isEmpty();
    }

    QIODevice& d_;
    QByteArray buf_;
    qsizetype at_ = 0;
};

// The decoder, asked whether rows are missing: it reads the device in
// pieces and, where the data ends, is handed an end marker (as libjpeg's
// own readers do). It says "hit marker" when it needed picture data that
// was not there; data that ends where the last row ends costs no row.
struct RowCheck {
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    jpeg_source_mgr source{};
    std::jmp_buf failed{};
    QIODevice* device = nullptr;
    bool rowsLost = false;
    JOCTET piece[kPiece];
};

RowCheck& check(j_common_ptr c) { return *static_cast<RowCheck*>(c->client_data); }

void giveUp(j_common_ptr c) { std::longjmp(check(c).failed, 1); }
void note(j_common_ptr c, int level) {
    if (level < 0 && c->err->msg_code == JWRN_HIT_MARKER) check(c).rowsLost = true;
}
void sayNothing(j_common_ptr) {}
void startReading(j_decompress_ptr) {}
boolean nextPiece(j_decompress_ptr c) {
    RowCheck& r = check(reinterpret_cast<j_common_ptr>(c));
    qint64 n = r.device->read(reinterpret_cast<char*>(r.piece), kPiece);
    if (n <= 0) {
        r.piece[0] = 0xFF;
        r.piece[1] = JPEG_EOI;
        n = 2;
    }
    r.source.next_input_byte = r.piece;
    r.source.bytes_in_buffer = size_t(n);
    return TRUE;
}
void skipBytes(j_decompress_ptr c, long n) {
    if (n <= 0) return;
    jpeg_source_mgr& s = *c->src;
    while (n > long(s.bytes_in_buffer)) {
        n -= long(s.bytes_in_buffer);
        nextPiece(c);
    }
    s.next_input_byte += n;
    s.bytes_in_buffer -= size_t(n);
}
void endReading(j_decompress_ptr) {}

bool decoderLostRows(QIODevice& device) {
    if (!device.seek(0)) return false;
    const auto r = std::make_unique<RowCheck>();
    r->device = &device;
    r->info.err = jpeg_std_error(&r->errors);
    r->errors.error_exit = giveUp;
    r->errors.emit_message = note;
    r->errors.output_message = sayNothing;
    r->info.client_data = r.get();
    r->source.init_source = startReading;
    r->source.fill_input_buffer = nextPiece;
    r->source.skip_input_data = skipBytes;
    r->source.resync_to_restart = jpeg_resync_to_restart;
    r->source.term_source = endReading;
    if (setjmp(r->failed)) {
        // What the decoder cannot get through has lost its rows.
        jpeg_destroy_decompress(&r->info);
        return true;
    }
    jpeg_create_decompress(&r->info);
    r->info.src = &r->source;
    jpeg_read_header(&r->info, TRUE);
    // Arithmetic coding reads zeros past the end of its data without a
    // word: whether rows are missing cannot be told, so it counts as cut.
    if (r->info.arith_code) {
        jpeg_destroy_decompress(&r->info);
        return true;
    }
    // Every coefficient is still decoded at an eighth of the size; only
    // the pictures drawn are small.
    r->info.scale_num = 1;
    r->info.scale_denom = 8;
    r->info.dct_method = JDCT_IFAST;
    r->info.do_fancy_upsampling = FALSE;
    r->info.do_block_smoothing = FALSE;
    jpeg_start_decompress(&r->info);
    JSAMPARRAY row = (*r->info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&r->info), JPOOL_IMAGE,
                                                  r->info.output_width * JDIMENSION(r->info.output_components), 1);
    while (r->info.output_scanline < r->info.output_height)
        if (jpeg_read_scanlines(&r->info, row, 1) != 1) break;
    const bool lost = r->rowsLost || r->info.output_scanline < r->info.output_height;
    jpeg_destroy_decompress(&r->info);
    return lost;
}

quint16 le16(QByteArrayView b, qsizetype at) {
    return qFromLittleEndian<quint16>(b.data() + at);
}
quint32 le32(QByteArrayView b, qsizetype at) {
    return qFromLittleEndian<quint32>(b.data() + at);
}

constexpr int kMostSide = std::numeric_limits<int>::max();
QSize sides(qint64 w, qint64 h) {
    return QSize(int(std::min<qint64>(w, kMostSide)), int(std::min<qint64>(h, kMostSide)));
}

// The sides in a JPEG's frame header, the first one its segments reach.
std::optional<QSize> jpegSize(QIODevice& device) {
    Stream s(device);
    if (s.get() != 0xFF || s.get() != 0xD8) return std::nullopt;
    for (;;) {
        int b = s.get();
        if (b != 0xFF) return std::nullopt;
        do b = s.get();
        while (b == 0xFF);
        if (b < 0 || b == 0xD9 || b == 0xDA) return std::nullopt;
        if (b == 0x01 || (b >= 0xD0 && b <= 0xD7)) continue;
        const int hi = s.get(), lo = s.get();
        if (hi < 0 || lo < 0) return std::nullopt;
        const int length = (hi << 8) | lo;
        if (length < 2) return std::nullopt;
        const bool frame = b >= 0xC0 && b <= 0xCF && b != 0xC4 && b != 0xC8 && b != 0xCC;
        if (frame) {
            std::array<int, 5> f{};
            for (int& v : f)
                if ((v = s.get()) < 0) return std::nullopt;
            const int h = (f[1] << 8) | f[2], w = (f[3] << 8) | f[4];
            if (w == 0 || h == 0) return std::nullopt;
            return QSize(w, h);
        }
        if (!s.skip(length - 2)) return std::nullopt;
    }
}

// A BMP's header: its sides, bits a pixel, compression and where its pixels start.
struct BmpHeader {
    qint64 width = 0, height = 0;
    int bits = 0;
    quint32 compression = 0;
    qint64 pixelsAt = 0;
};
std::optional<BmpHeader> bmpHeader(QIODevice& device) {
    const QByteArray h = device.peek(34);
    if (h.size() < 26 || !h.startsWith("BM")) return std::nullopt;
    BmpHeader out;
    out.pixelsAt = le32(h, 10);
    const quint32 dib = le32(h, 14);
    if (dib == 12) {
        out.width = le16(h, 18);
        out.height = le16(h, 20);
        if (h.size() >= 26) out.bits = le16(h, 24);
        return out;
    }
    if (dib < 40 || h.size() < 34) return std::nullopt;
    out.width = qint32(le32(h, 18));
    out.height = std::abs(qint64(qint32(le32(h, 22))));
    out.bits = le16(h, 28);
    out.compression = le32(h, 30);
    if (out.width <= 0 || out.height <= 0) return std::nullopt;
    return out;
}

// The sides of an icon's first picture, which is the one read: a PNG it
// holds says its own (the directory's byte a side tells at most 256).
std::optional<QSize> iconSize(QIODevice& device) {
    const QByteArray dir = device.peek(22);
    if (dir.size() < 22 || le16(dir, 4) == 0) return std::nullopt;
    const qint64 at = le32(dir, 18);
    if (at > 0 && at + 24 <= device.size() && device.seek(at)) {
        const QByteArray png = device.read(24);
        device.seek(0);
        if (isPng(png)) return pngClaimedSize(png);
    }
    const int w = uchar(dir[6]), h = uchar(dir[7]);
    return QSize(w ? w : 256, h ? h : 256);
}

// The bits of a GIF picture's data, read across its sub-blocks.
class GifBits {
public:
    explicit GifBits(Stream& s) : s_(s) {}
    // The next code of `size` bits; -1 where the data ends.
    int code(int size) {
        while (held_ < size) {
            const int b = nextByte();
            if (b < 0) return -1;
            bits_ |= quint32(b) << held_;
            held_ += 8;
        }
        const int c = int(bits_ & ((1u << size) - 1));
        bits_ >>= size;
        held_ -= size;
        return c;
    }

private:
    int nextByte() {
        if (left_ == 0) {
            const int n = s_.get();
            if (n <= 0) return -1;
            left_ = n;
        }
        --left_;
        return s_.get();
    }
    Stream& s_;
    int left_ = 0;
    quint32 bits_ = 0;
    int held_ = 0;
};

// How many pixels the LZW codes of a GIF picture spell, up to `needed`.
qint64 gifPixels(Stream& s, int minCode, qint64 needed) {
    GifBits bits(s);
    const int clear = 1 << minCode, end = clear + 1;
    std::array<qint64, 4096> length{};
    for (int i = 0; i < clear; ++i) length[size_t(i)] = 1;
    int size = minCode + 1, next = clear + 2, prev = -1;
    qint64 total = 0;
    while (total < needed) {
        const int c = bits.code(size);
        if (c < 0 || c == end) break;
        if (c == clear) {
            size = minCode + 1;
            next = clear + 2;
            prev = -1;
            continue;
        }
        qint64 spelled = 0;
        if (prev < 0) {
            if (c >= clear) break;
            spelled = 1;
        } else if (c < next) {
            spelled = length[size_t(c)];
            if (next < 4096) length[size_t(next++)] = length[size_t(prev)] + 1;
        } else if (c == next && next < 4096) {
            spelled = length[size_t(prev)] + 1;
            length[size_t(next++)] = spelled;
        } else {
            break;
        }
        total += spelled;
        prev = c;
        if (next == (1 << size) && size < 12) ++size;
    }
    return total;
}

// Goes over a run of sub-blocks to its terminator; false when the data ends first.
bool skipBlocks(Stream& s) {
    for (;;) {
        const int n = s.get();
        if (n < 0) return false;
        if (n == 0) return true;
        if (!s.skip(n)) return false;
    }
}

} // namespace

bool isGzip(QByteArrayView head) {
    return head.startsWith(QByteArrayView("\x1f\x8b", 2));
}

bool isSvgText(QByteArrayView head) {
    // Text that begins as markup (after a byte-order mark and blanks) and
    // names an svg element early on.
    qsizetype at = head.startsWith(QByteArrayView("\xEF\xBB\xBF", 3)) ? 3 : 0;
    while (at < head.size() && std::isspace(uchar(head[at]))) ++at;
    if (at >= head.size() || head[at] != '<') return false;
    return head.indexOf(QByteArrayView("<svg")) >= 0 || head.indexOf(QByteArrayView("<SVG")) >= 0 ||
           head.indexOf(QByteArrayView(":svg")) >= 0;
}

QByteArray formatOf(QByteArrayView head) {
    if (isPng(head)) return "png";
    if (isJpeg(head)) return "jpeg";
    if (head.startsWith(QByteArrayView("GIF87a")) || head.startsWith(QByteArrayView("GIF89a"))) return "gif";
    if (head.size() >= 18 && head.startsWith(QByteArrayView("BM"))) {
        const quint32 dib = le32(head, 14);
        if (dib == 12 || dib == 40 || dib == 52 || dib == 56 || dib == 64 || dib == 108 || dib == 124) return "bmp";
    }
    if (head.size() >= 6 && le16(head, 0) == 0 && le16(head, 4) > 0) {
        if (le16(head, 2) == 1) return "ico";
        if (le16(head, 2) == 2) return "cur";
    }
    if (head.size() >= 3 && head[0] == 'P' && std::isspace(uchar(head[2]))) {
        switch (head[1]) {
        case '1':
        case '4': return "pbm";
        case '2':
        case '5': return "pgm";
        case '3':
        case '6': return "ppm";
        default: break;
        }
    }
    if (head.startsWith(QByteArrayView("/* XPM */"))) return "xpm";
    // An XBM is C source: its sizes are defines, perhaps after a comment.
    if ((head.startsWith(QByteArrayView("#define ")) || head.startsWith(QByteArrayView("/*"))) &&
        head.indexOf(QByteArrayView("#define ")) >= 0 && head.indexOf(QByteArrayView("_width ")) >= 0 &&
        head.indexOf(QByteArrayView("_bits")) >= 0)
        return "xbm";
    if (head.startsWith(QByteArrayView("II*\0", 4)) || head.startsWith(QByteArrayView("MM\0*", 4)) ||
        head.startsWith(QByteArrayView("II+\0", 4)) || head.startsWith(QByteArrayView("MM\0+", 4)))
        return "tiff";
    if (head.size() >= 12 && head.startsWith(QByteArrayView("RIFF")) && head.sliced(8, 4) == QByteArrayView("WEBP"))
        return "webp";
    return {};
}

std::optional<QSize> headerSize(QIODevice& device, const QByteArray& format) {
    const KeepPosition keep(device);
    if (!device.seek(0)) return std::nullopt;
    if (format == "png") return pngClaimedSize(device.peek(24));
    if (format == "jpeg") return jpegSize(device);
    if (format == "gif") {
        const QByteArray h = device.peek(10);
        if (h.size() < 10 || le16(h, 6) == 0 || le16(h, 8) == 0) return std::nullopt;
        return QSize(le16(h, 6), le16(h, 8));
    }
    if (format == "bmp") {
        const std::optional<BmpHeader> h = bmpHeader(device);
        if (!h) return std::nullopt;
        return sides(h->width, h->height);
    }
    if (format == "ico" || format == "cur") return iconSize(device);
    if (format == "xpm") {
        static const QRegularExpression values(QStringLiteral("\"\\s*(\\d{1,10})\\s+(\\d{1,10})\\s+\\d+\\s+\\d+"));
        const QRegularExpressionMatch m = values.match(QString::fromLatin1(device.peek(4096)));
        if (!m.hasMatch()) return std::nullopt;
        return sides(m.captured(1).toLongLong(), m.captured(2).toLongLong());
    }
    return std::nullopt;
}

bool gifRowsMissing(QIODevice& device) {
    const KeepPosition keep(device);
    if (!device.seek(0)) return false;
    Stream s(device);
    std::array<int, 13> h{};
    for (int& v : h)
        if ((v = s.get()) < 0) return true;
    if (h[0] != 'G' || h[1] != 'I' || h[2] != 'F') return false;
    if ((h[10] & 0x80) && !s.skip(qint64(3) << ((h[10] & 7) + 1))) return true;
    for (;;) {
        const int b = s.get();
        // Ended, or closed, before its first picture.
        if (b < 0 || b == 0x3B) return true;
        if (b == 0x21) {
            if (s.get() < 0 || !skipBlocks(s)) return true;
            continue;
        }
        if (b != 0x2C) return false; // not a layout read here
        std::array<int, 9> d{};
        for (int& v : d)
            if ((v = s.get()) < 0) return true;
        const qint64 w = d[4] | (d[5] << 8), hh = d[6] | (d[7] << 8);
        if ((d[8] & 0x80) && !s.skip(qint64(3) << ((d[8] & 7) + 1))) return true;
        const int minCode = s.get();
        if (minCode < 0) return true;
        if (minCode < 2 || minCode > 11) return false;
        return gifPixels(s, minCode, w * hh) < w * hh;
    }
}

std::optional<GifFirst> gifFirstPicture(QIODevice& device) {
    const KeepPosition keep(device);
    if (!device.seek(0)) return std::nullopt;
    Stream s(device);
    std::array<int, 13> h{};
    for (int& v : h)
        if ((v = s.get()) < 0) return std::nullopt;
    if (h[0] != 'G' || h[1] != 'I' || h[2] != 'F') return std::nullopt;
    if ((h[10] & 0x80) && !s.skip(qint64(3) << ((h[10] & 7) + 1))) return std::nullopt;
    GifFirst first;
    first.screen = QSize(h[6] | (h[7] << 8), h[8] | (h[9] << 8));
    for (;;) {
        const int b = s.get();
        if (b == 0x21) {
            if (s.get() < 0 || !skipBlocks(s)) return std::nullopt;
            continue;
        }
        if (b != 0x2C) return std::nullopt;  // ended, or not a layout read here
        first.descriptorAt = s.pos() - 1;
        std::array<int, 9> d{};
        for (int& v : d)
            if ((v = s.get()) < 0) return std::nullopt;
        if ((d[8] & 0x80) && !s.skip(qint64(3) << ((d[8] & 7) + 1))) return std::nullopt;
        if (s.get() < 0 || !skipBlocks(s)) return std::nullopt;
        first.dataEnd = s.pos();
        const int sw = first.screen.width(), sh = first.screen.height();
        const int left = d[0] | (d[1] << 8), top = d[2] | (d[3] << 8), w = d[4] | (d[5] << 8), hh = d[6] | (d[7] << 8);
        if (sw <= 0 || sh <= 0 || w <= 0 || hh <= 0) return std::nullopt;
        // The decoder cuts a picture where it runs past the screen.
        first.covered = QRect(left, top, w, hh) & QRect(0, 0, sw, sh);
        return first;
    }
}

bool bmpRowsMissing(QIODevice& device) {
    const KeepPosition keep(device);
    if (!device.seek(0)) return false;
    const std::optional<BmpHeader> h = bmpHeader(device);
    if (!h || h->bits <= 0) return false;
    const qint64 size = device.size();
    if (h->pixelsAt <= 0 || h->pixelsAt > size) return true;
    if (h->compression == 0 || h->compression == 3 || h->compression == 6) {
        // Rows of whole 32-bit words; the last one needs only its pixels.
        if (h->width > (std::numeric_limits<qint64>::max() / 64) || h->height > std::numeric_limits<int>::max())
            return true;
        const qint64 stride = (h->width * h->bits + 31) / 32 * 4;
        const qint64 last = (h->width * h->bits + 7) / 8;
        qint64 rows = 0;
        if (__builtin_mul_overflow(stride, h->height - 1, &rows)) return true;
        return h->pixelsAt + rows + last > size;
    }
    if (h->compression != 1 && h->compression != 2) return false;
    // Run-length codes: a run, or 0 then an escape (end of row, end of
    // picture, a jump, or a run of literal pixels padded to 16 bits).
    if (!device.seek(h->pixelsAt)) return true;
    Stream s(device);
    qint64 row = 0;
    for (;;) {
        const int a = s.get(), b = s.get();
        if (a < 0 || b < 0) return true;
        if (a > 0) continue;
        if (b == 1) return false;
        if (b == 0) {
            if (++row >= h->height) return false;
            continue;
        }
        if (b == 2) {
            const int dx = s.get(), dy = s.get();
            if (dx < 0 || dy < 0) return true;
            if ((row += dy) >= h->height) return false;
            continue;
        }
        const qint64 bytes = h->compression == 1 ? b : (b + 1) / 2;
        if (!s.skip(bytes + (bytes & 1))) return true;
    }
}

bool isPng(QByteArrayView head) { return head.startsWith(QByteArrayView("\x89PNG\r\n\x1a\n", 8)); }

bool isJpeg(QByteArrayView head) { return head.size() >= 3 && head.startsWith(QByteArrayView("\xFF\xD8\xFF", 3)); }

std::optional<QSize> pngClaimedSize(QByteArrayView head) {
    if (!isPng(head) || head.size() < 24 || head.sliced(12, 4) != QByteArrayView("IHDR")) return std::nullopt;
    const quint32 w = qFromBigEndian<quint32>(head.data() + 16);
    const quint32 h = qFromBigEndian<quint32>(head.data() + 20);
    if (w == 0 || h == 0 || w > 0x7FFFFFFFu || h > 0x7FFFFFFFu) return std::nullopt;
    return QSize(int(w), int(h));
}

void walkPngChunks(QIODevice& device, const std::function<bool(const PngChunk&)>& visit) {
    const KeepPosition keep(device);
    // Each chunk: its length (4 bytes), its type (4), its data, its checksum (4).
    for (qint64 at = 8;;) {
        if (!device.seek(at)) return;
        char header[8];
        if (device.read(header, 8) != 8) return;
        const PngChunk chunk{QByteArray(header + 4, 4), at, qint64(qFromBigEndian<quint32>(header))};
        if (!visit(chunk) || chunk.type == QByteArrayView("IEND")) return;
        at += 8 + chunk.length + 4;
    }
}

bool pngChunkPastEnd(QIODevice& device) {
    const qint64 size = device.size();
    bool past = false;
    // A missing checksum at the very end is forgiven, as the decoder does.
    walkPngChunks(device, [&](const PngChunk& c) {
        past = c.length > size - (c.at + 8);
        return !past;
    });
    return past;
}

bool pngWhole(QIODevice& device) {
    const KeepPosition keep(device);
    const qint64 size = device.size();
    if (!device.seek(0) || !isPng(device.read(8))) return false;
    bool whole = true, ended = false, first = true;
    walkPngChunks(device, [&](const PngChunk& c) {
        whole = c.length <= size - (c.at + 12) && (!first || c.type == QByteArrayView("IHDR"));
        first = false;
        // The checksum covers the type and the data, read in pieces.
        uLong crc = crc32(0, nullptr, 0);
        if (whole && device.seek(c.at + 4)) {
            for (qint64 left = 4 + c.length; whole && left > 0;) {
                const QByteArray piece = device.read(std::min(left, kPiece));
                whole = !piece.isEmpty();
                crc = crc32_z(crc, reinterpret_cast<const Bytef*>(piece.constData()), size_t(piece.size()));
                left -= piece.size();
            }
            char stored[4];
            whole = whole && device.read(stored, 4) == 4 && qFromBigEndian<quint32>(stored) == quint32(crc);
        }
        ended = whole && c.type == QByteArrayView("IEND") && c.at + 12 + c.length == size;
        return whole;
    });
    return whole && ended;
}

bool jpegRowsMissing(QIODevice& device) {
    const KeepPosition keep(device);
    if (!device.seek(0)) return false;
    Stream s(device);
    if (s.get() != 0xFF || s.get() != 0xD8) return false;
    // Walks the segments by their lengths (an embedded thumbnail's end
    // marker is inside one) and the coded data of each scan, where 0xFF
    // is followed by 0x00 or a restart marker, and anything else is the
    // next marker. At the end marker, or where the data ends without one,
    // the decoder tells whether the data held every row.
    bool scanned = false;
    int pending = -1;
    const auto ended = [&]() { return scanned ? decoderLostRows(device) : true; };
    for (;;) {
        int m = pending;
        pending = -1;
        if (m < 0) {
            int b = s.get();
            if (b < 0) return ended();
            if (b != 0xFF) return false;  // not a layout read here
            do b = s.get();
            while (b == 0xFF);
            if (b < 0) return ended();
            m = b;
        }
        // An end marker after the data proves nothing: a frame header may
        // claim more rows than the data holds. The decoder tells.
        if (m == 0xD9) return ended();
        if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) continue;
        if (m == 0x00) return false;
        const int hi = s.get(), lo = s.get();
        if (hi < 0 || lo < 0) return ended();
        const int length = (hi << 8) | lo;
        if (length < 2) return false;
        if (!s.skip(length - 2)) return ended();
        if (m != 0xDA) continue;
        scanned = true;
        while (pending < 0) {
            if (!s.pastNextFF()) return ended();
            int b;
            do b = s.get();
            while (b == 0xFF);
            if (b < 0) return ended();
            if (b != 0x00 && (b < 0xD0 || b > 0xD7)) pending = b;
        }
    }
}

} // namespace tw::picture_shape
