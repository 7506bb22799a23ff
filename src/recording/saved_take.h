#pragma once
// One saved take as the take card, trimming and the history see it.
#include "core/screen_geometry.h"

#include <QString>
#include <QStringList>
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
    std::optional<QString> note;      // one sentence: how the take was saved, what a trim did
    // What the take was recorded without (a camera, keystrokes, a sound
    // source), one sentence each. The card shows them after `note` as its
    // one note line; a trim's note replaces that line.
    QStringList notes;
    bool trimmed = false;
};

} // namespace tw
