#pragma once
// A finished movie, or a part of it, as an animated GIF that loops forever:
// sampled at a fixed frame rate (each GIF frame shows the latest movie
// frame not after its time), no wider than a given width, every frame cut
// to 256 colours by our own palette and only the part that changed written
// again. Delays are whole centiseconds that add up to the length. The GIF is
// built under a temporary name beside the movie and moved to the
// destination only when complete, never over a file that appeared
// meanwhile; the movie is never changed.
#include "recording/recording_options.h"
#include "recording/take_range.h"

#include <QSize>
#include <QString>
#include <atomic>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <tl/expected.hpp>
#include <vector>

namespace tw::GIFExporter {

struct Request {
    QString movie;
    QString destination;  // must not exist
    int framesPerSecond = 15;
    int maxPixelWidth = 1200;
    std::optional<TakeRange> range;  // absent: the whole movie
    QString tempFolder;              // the movie's folder when empty
};

// Set by the caller to stop an export; it is looked at before every frame,
// before finishing and before the move.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// The arguments alone: invalidOptions or outputExists, else nothing.
std::optional<RecordingError> check(const Request& request);
// The whole export on the calling thread (check included).
tl::expected<void, RecordingError> run(const Request& request, const std::atomic<bool>* cancel = nullptr);
// Checks, then exports on a pool thread of user-initiated priority. GUI thread.
QCoro::Task<tl::expected<void, RecordingError>> exportGIF(Request request, CancelFlag cancel = {});

// The number of GIF frames of a length at a frame rate: the length times the
// rate rounded up, at least 1; nothing when too many to count.
std::optional<int64_t> frameCount(double seconds, int framesPerSecond);
// The delays of those frames in centiseconds: frame i shows from i / rate,
// the last until the length, each delay the difference of the rounded
// times. A last delay under 2 cs (which viewers stretch to 10 cs) is added
// to the one before it instead, that frame then being dropped.
std::vector<int> delays(double seconds, int framesPerSecond, int64_t frameCount);
// The GIF size of a picture: unchanged up to the width, else that width and
// the height in proportion (halves away from zero, at least 1).
QSize scaledSize(QSize size, int maxPixelWidth);

} // namespace tw::GIFExporter
