#pragma once
// Mixing a finished movie's sound tracks into one: a take that recorded the
// computer's sound and the microphone leaves the writer with two AAC tracks;
// afterwards the movie is rewritten with one AAC track (48 kHz, stereo,
// 192 kbit/s) that sums them, the video copied as stored.
#include "recording/recording_options.h"

#include <QString>
#include <qcoro/qcorotask.h>
#include <tl/expected.hpp>

namespace tw::MovieAudioMix {

// Replaces the movie at `path` with the mixed one. A movie with fewer than
// two sound tracks, or with no video, is left alone and nothing is written.
// After a failure the movie is as it was and no temporary file remains.
QCoro::Task<tl::expected<void, RecordingError>> mergeAudioTracks(QString path);

} // namespace tw::MovieAudioMix
