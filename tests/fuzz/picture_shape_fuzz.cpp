// Picture bytes from outside, read for their layout before the decoder:
// the PNG chunk walk (and its check of every chunk's checksum), the JPEG walk to its end marker (and the decoder's
// row check where there is none) and the sides a PNG header claims. None
// may crash, and each leaves the device where it found it.
#include "media/picture_shape.h"

#include <QBuffer>
#include <QByteArray>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    QBuffer device;
    device.setData(bytes);
    device.open(QIODevice::ReadOnly);
    device.seek(qint64(size / 3));
    const qint64 at = device.pos();
    (void)tw::picture_shape::pngChunkPastEnd(device);
    if (device.pos() != at) std::abort();
    (void)tw::picture_shape::pngWhole(device);
    if (device.pos() != at) std::abort();
    (void)tw::picture_shape::jpegRowsMissing(device);
    if (device.pos() != at) std::abort();
    if (const auto sides = tw::picture_shape::pngClaimedSize(bytes.left(24)))
        if (sides->width() <= 0 || sides->height() <= 0) std::abort();
    return 0;
}
