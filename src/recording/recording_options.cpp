/*
 * Gives the sentence shown for a recording error: the four kinds that carry a text return it
 * unchanged, the other six have a fixed one.
 */
#include "recording/recording_options.h"

namespace tw {

QString RecordingError::description() const {
    switch (kind_) {
    case Kind::invalidOptions:
    case Kind::captureFailed:
    case Kind::writingFailed:
    case Kind::exportFailed: return payload_;
    case Kind::alreadyRecording: return QStringLiteral("A recording is already in progress.");
    case Kind::notRecording: return QStringLiteral("No recording is in progress.");
    case Kind::noDisplay: return QStringLiteral("No display matches the selected area.");
    case Kind::noFrames: return QStringLiteral("No video frames were recorded.");
    case Kind::cancelled: return QStringLiteral("The recording was cancelled.");
    case Kind::outputExists: return QStringLiteral("A file already exists at the output location.");
    }
    // Each listed kind has returned by now; this covers a value outside the enumeration.
    return payload_;
}

} // namespace tw
