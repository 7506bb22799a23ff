#include "platform/picture_shape.h"

#include <QByteArray>
#include <QIODevice>
#include <QtEndian>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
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

} // namespace

bool isPng(QByteArrayView head) { return head.startsWith(QByteArrayView("\x89PNG\r\n\x1a\n", 8)); }

bool isJpeg(QByteArrayView head) { return head.size() >= 3 && head.startsWith(QByteArrayView("\xFF\xD8\xFF", 3)); }

std::optional<QSize> pngClaimedSize(QByteArrayView head) {
    if (!isPng(head) || head.size() < 24 || head.sliced(12, 4) != QByteArrayView("IHDR")) return std::nullopt;
    const quint32 w = qFromBigEndian<quint32>(head.data() + 16);
    const quint32 h = qFromBigEndian<quint32>(head.data() + 20);
    if (w == 0 || h == 0 || w > 0x7FFFFFFFu || h > 0x7FFFFFFFu) return std::nullopt;
    return QSize(int(w), int(h));
}

bool pngChunkPastEnd(QIODevice& device) {
    const KeepPosition keep(device);
    const qint64 size = device.size();
    // Each chunk: its length (4 bytes), its type (4), its data, its checksum (4).
    qint64 at = 8;
    while (at + 8 <= size) {
        if (!device.seek(at)) return false;
        char header[8];
        if (device.read(header, 8) != 8) return false;
        const qint64 length = qFromBigEndian<quint32>(header);
        // A missing checksum at the very end is forgiven, as the decoder does.
        if (length > size - (at + 8)) return true;
        if (QByteArrayView(header + 4, 4) == QByteArrayView("IEND")) return false;
        at += 8 + length + 4;
    }
    return false;
}

bool jpegRowsMissing(QIODevice& device) {
    const KeepPosition keep(device);
    if (!device.seek(0)) return false;
    Stream s(device);
    if (s.get() != 0xFF || s.get() != 0xD8) return false;
    // Walks the segments by their lengths (an embedded thumbnail's end
    // marker is inside one) and the coded data of each scan, where 0xFF
    // is followed by 0x00 or a restart marker, and anything else is the
    // next marker. The walk stops at the end marker; without one the
    // decoder tells whether the data held every row.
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
        if (m == 0xD9) return false;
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
