#pragma once
// One saved take as the take card, trimming and the history see it.
#include "core/screen_geometry.h"

#include <QString>
#include <QUrl>
#include <optional>
#include <vector>

namespace tw {

struct SavedTake {
    QUrl url;                         // the saved movie or GIF
    bool gif = false;
    double seconds = 0;               // the take's length; the kept length after a trim
    Size pixelSize;                   // of the recorded area
    CaptureTarget target;             // its visible frame places the card
    std::optional<QUrl> sourceMovie;  // a GIF take's temporary movie
    int fps = 30;
    std::optional<QString> note;      // one sentence: what was left out, what a trim did
    // Every sentence of what went differently in the take (a saving note,
    // an early end, sound, microphone, keystrokes, camera, Do Not Disturb),
    // in that order; `note` is the first. The card shows them all on its one
    // note line; a trim's note replaces that line.
    std::vector<QString> notes;
    bool trimmed = false;
};

} // namespace tw
