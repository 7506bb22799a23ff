#pragma once
// A take's poster and its trimming. The poster is the frame in the middle
// of a movie take, or the middle frame of a GIF as a viewer composes it.
// Trimming writes the kept range to a new file beside the take (a movie cut
// frame-accurately: decoded from the keyframe before the start, the frame
// that shows at the start first, the sound cut to the same range; a GIF
// take exported again from its source movie), puts the full take in the
// Trash of its volume and the new file in its place. Only where the volume
// has no Trash is the take replaced in place. Any thread unless said.
#include "recording/recording_options.h"
#include "recording/saved_take.h"
#include "recording/take_range.h"
#include "system/files.h"

#include <QImage>
#include <QString>
#include <atomic>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>
#include <tl/expected.hpp>

namespace tw::TakeTrim {

// The poster width of the card and of the history row.
inline constexpr int kPosterWidth = 520;
// The GIF a GIF take is trimmed to.
inline constexpr int kGIFFramesPerSecond = 15;
inline constexpr int kGIFMaxPixelWidth = 1200;

// A movie take's frame at half its length, no larger than maxPixelWidth on
// either side; a GIF take's frame at half its frame count, at full size.
// Nothing when the file can not be read.
std::optional<QImage> posterImage(const SavedTake& take, int maxPixelWidth);
// The same on a pool thread. GUI thread.
QCoro::Task<std::optional<QImage>> poster(SavedTake take, int maxPixelWidth);

// Writes the range of the movie at `from` as a new MP4 at `to`, which must
// not exist; on failure nothing is left at `to`. The pictures are encoded
// as the take was: at the take's frame rate (its keyframe spacing and
// quality follow from it), or, when 0, the rate the file shows (which
// reads low for a take of a mostly still screen, whose frames come only
// when something changes).
tl::expected<void, RecordingError> exportMovie(const QString& from, const TakeRange& range, const QString& to,
                                               int framesPerSecond = 0, const std::atomic<bool>* cancel = nullptr);

// Where a full take goes: the Trash of its volume, and back out of it.
// `put` tells `naming` where the take goes before it moves there
// (files::trashOnVolume).
struct Trash {
    using Naming = std::function<void(const files::Trashed&)>;
    std::function<Result<files::Trashed>(const QString& path, const Naming& naming)> put;
    std::function<Result<void>(const files::Trashed& trashed, const QString& to)> restore;
    static Trash system();
};

// How the new file took the take's place.
enum class Replaced {
    Trashed,  // the full take is in the Trash
    InPlace,  // its volume has no Trash: the full take is gone
};

// Puts the new file at the take's path. The full take goes to the Trash
// first; when the new file then cannot move in, the full take comes back.
// Any Trash failure but a missing Trash fails, leaving the take as it was.
// `naming` hears where the full take goes before it moves.
tl::expected<Replaced, RecordingError> replace(const QString& takePath, const QString& newFile, const Trash& trash,
                                               const Trash::Naming& naming = {});
// The temporary file of one trim beside the take, in the form of every
// temporary of ours (files::temporaryPath).
QString temporaryPath(const SavedTake& take);
// Trims the take to the range: the new file is written under the temporary
// name, then replace() puts it in place; the temporary file never outlives
// the call. With `record` (a path in the takes' work folder) a
// TakeTrimRecord is written there before the take's file changes, and
// learns where the full take goes; it stays after a trim that changed the
// file (or left its name empty), for the caller to remove once the history
// row has the trim, and goes when the take is as it was. A record that
// cannot be written fails the trim before the take is touched. A take
// whose file changed while it was trimmed is left alone.
tl::expected<Replaced, RecordingError> apply(const SavedTake& take, const TakeRange& range, const Trash& trash,
                                             const QString& record = {});

} // namespace tw::TakeTrim
