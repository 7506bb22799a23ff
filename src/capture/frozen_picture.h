#pragma once
// One display's frozen picture, read in place from the shared-memory segment
// it was grabbed into; the segment stays alive (and out of the reuse pool)
// for as long as any copy of the picture lives. May be handed between threads.
#include "platform/capture.h"

#include <QImage>
#include <memory>
#include <optional>

namespace tw {

struct FrozenPicture {
    QImage image;
    std::shared_ptr<xcapture::ShmSegment> surface;

    // Only a 32-bit BGRA picture that reads a shared segment in place makes one.
    static std::optional<FrozenPicture> make(const xcapture::PixelBuffer& buffer) {
        const QImage& img = buffer.image;
        if (!buffer.shm || img.isNull() || img.width() < 1 || img.height() < 1) return std::nullopt;
        if (img.format() != QImage::Format_RGB32 && img.format() != QImage::Format_ARGB32_Premultiplied)
            return std::nullopt;
        return FrozenPicture{img, buffer.shm};
    }
};

} // namespace tw
