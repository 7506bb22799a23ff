#pragma once
// One still picture out of a movie: the frame that shows at a given time,
// decoded with FFmpeg and converted with the colour matrix the movie is
// tagged with. Blocks; any thread.
#include "media/media.h"
#include "system/result.h"

#include <QImage>
#include <QString>

namespace tw::media {

// The frame of the movie's first video track that shows at `time` (the last
// one that starts at or before it), opaque Format_RGB32. An error when the
// file cannot be read or `time` lies outside the movie.
[[nodiscard]] Result<QImage> pictureAt(const QString& path, Nanos time);

} // namespace tw::media
