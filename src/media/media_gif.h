#pragma once
// Animated GIF files through giflib: a writer of palette pictures with the
// looping extension, and a reader that tells a file's frames, delays and
// loop count and composes any frame as a viewer shows it (each frame drawn
// over the ones before by their disposal rules). One thread at a time per
// object; the functions are safe on any thread.
#include "media/media.h"

#include <QImage>
#include <QPoint>
#include <QRect>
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

// A frame packed for a writer: its image block (colour table and LZW data)
// as it goes into the file. Packing is most of a frame's cost and needs no
// writer, so frames are packed side by side on any thread.
struct PackedFrame {
    QRect rect;                 // where it goes on the canvas
    std::vector<uint8_t> bytes;  // the image block, from its descriptor on
};
// Nothing when the picture is malformed (no palette, more than 256 colours,
// indices not width x height) or memory runs out.
std::optional<PackedFrame> pack(const IndexedPicture& picture, QPoint at);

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
    // The same with a frame packed before; it must lie within the canvas.
    bool addFrame(const PackedFrame& frame, int delayCentiseconds);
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

// A movie's first video track sampled for a GIF: at each time asked for,
// the last picture whose time is not after it (the first one read when
// there is none), at the GIF's size. Pictures are decoded in order, on the
// decoder's own threads, and converted to RGB only when one is asked for,
// so the many pictures a GIF skips cost no conversion. One thread at a time.
class GifFrameSampler {
public:
    // `size` is what picture() gives: opaque RGB32, shrunk (or not) to it.
    static Result<std::unique_ptr<GifFrameSampler>> open(const QString& movie, QSize size);
    ~GifFrameSampler();
    GifFrameSampler(const GifFrameSampler&) = delete;
    GifFrameSampler& operator=(const GifFrameSampler&) = delete;

    // Reading goes on from the keyframe at or before `time`.
    Result<void> seek(Nanos time);
    // Moves to the picture shown at `time`; times asked for never go back.
    // Whether it is another picture than the one shown before (the first
    // move always says so). A movie without a picture fails.
    Result<bool> moveTo(Nanos time);
    // The picture moved to, at the size given at opening.
    Result<QImage> picture();

    struct Impl;

private:
    explicit GifFrameSampler(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> d;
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
