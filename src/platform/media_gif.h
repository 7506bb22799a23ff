#pragma once
// Animated GIF files through giflib: a writer of palette pictures with the
// looping extension, and a reader that tells a file's frames, delays and
// loop count and composes any frame as a viewer shows it (each frame drawn
// over the ones before by their disposal rules). One thread at a time per
// object; the functions are safe on any thread.
#include "platform/media.h"

#include <QImage>
#include <QPoint>
#include <QSize>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <tl/expected.hpp>
#include <vector>

namespace tw::media {

// A picture in at most 256 colours: one palette index per pixel, row by row.
struct IndexedPicture {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> palette;  // 0xRRGGBB; 1 to 256 entries
    std::vector<uint8_t> indices;   // width x height
};

class GifWriter {
public:
    // Creates the file exclusively (an existing file or link is refused with
    // EEXIST and never touched) with `mode` less the umask: giflib's own
    // opening would make every GIF readable by its owner alone. With a loop
    // count the file carries the looping extension (0: forever).
    static Result<std::unique_ptr<GifWriter>> create(const QString& path, QSize canvas,
                                                                       std::optional<int> loopCount = 0,
                                                                       int mode = 0644);
    ~GifWriter();  // a file not finished is closed as it stands
    GifWriter(const GifWriter&) = delete;
    GifWriter& operator=(const GifWriter&) = delete;

    // Adds a frame drawn at `at` on the canvas, shown for `delayCentiseconds`
    // (0 to 65535) and left in place under the next frame. False on failure.
    bool addFrame(const IndexedPicture& picture, QPoint at, int delayCentiseconds);
    // Writes the end of the file, syncs and closes it.
    bool finish();
    Error error() const { return error_; }
    int frameCount() const { return frames_; }

    struct Impl;

private:
    explicit GifWriter(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> d;
    Error error_;
    int frames_ = 0;
};

// What a GIF file holds.
struct GifInfo {
    QSize size;                     // the canvas
    int frameCount = 0;
    std::vector<int> delays;        // per frame, in centiseconds
    std::optional<int> loopCount;   // absent without the looping extension; 0 = forever
};

namespace gif {

// Canvases larger than this many pixels are refused.
inline constexpr int64_t kMaxPixels = int64_t(1) << 28;

Result<GifInfo> inspect(const QString& path);
// Frame `index` (from 0) as a viewer shows it, every frame before it drawn
// and disposed of as each asks: ARGB32, where nothing was drawn transparent.
Result<QImage> composedFrame(const QString& path, int index);

} // namespace gif
} // namespace tw::media
