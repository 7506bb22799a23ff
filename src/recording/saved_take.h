#pragma once
// One saved take as the take card, trimming and the history see it.
#include "core/screen_geometry.h"

#include <QString>
#include <QUrl>
#include <optional>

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
    bool trimmed = false;
};

} // namespace tw
