#pragma once
// The PNG encoder of every picture the program writes. The rows are cut into
// strips that are filtered and deflated on the encodes' pool at once
// (work_threads.h), the calling thread taking strips too (each pauses
// before its next strip while the user waits for an overlay: UserMoment);
// each strip ends on a byte boundary (a full flush), so the strips' streams
// join into one zlib stream whose Adler-32 is combined from theirs, as
// parallel gzip does. Each row gets the filter with the smallest sum of
// absolute residues (None, Sub, Up or Paeth). The result is an ordinary PNG:
// 8-bit grey, RGB for opaque pictures, RGBA (straight alpha) otherwise,
// with the colour space as an ICC profile and the resolution when known.
// Safe on any thread, including the pool's own.
#include "system/result.h"

#include <QByteArray>
#include <QImage>
#include <QString>

namespace tw::images {

struct PngOptions {
    int threads = 0; // strips compressed at once; 0: as many as the pool has
    int level = 1;   // zlib level
};

[[nodiscard]] Result<QByteArray> encodePngStrips(const QImage& image, const PngOptions& options = {});

} // namespace tw::images
