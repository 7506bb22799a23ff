#pragma once
// The pictures libswscale writes into. Its SIMD output stores whole blocks
// of pixels, past the last pixel of a row and past the last row, so a
// picture sized to its pixels alone (a QImage's own buffer) has its heap
// overwritten whenever the width is not a multiple of the block. These are
// laid out as libavutil lays out a frame of its own: each row's stride
// aligned for the widest SIMD, and padding after the last row.
#include <QImage>
#include <QSize>

namespace tw::media {

// A 32-bit picture (BGRA in memory, so Format_RGB32 or ARGB32) of `size`
// whose buffer the scaler may write into; null when `size` is empty or
// memory is short. The image owns its buffer; a copy of it is an ordinary
// QImage.
QImage scalerTarget(QSize size, QImage::Format format = QImage::Format_RGB32);

} // namespace tw::media
