#pragma once
// Turning a finished take into the user's file: named from the file-name
// pattern, made unique in the save folder and moved there, or, for a GIF
// take, exported as an animated GIF in the work folder and moved there the
// same way, with the movie kept instead when the export fails. Nothing ever replaces a file: a name that is taken,
// or that appears between the look and the move, steps on to " 2", " 3"...
#include "core/capture_method.h"
#include "recording/recording_options.h"
#include "system/files.h"

#include <QDateTime>
#include <QString>
#include <QUrl>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <tl/expected.hpp>

namespace tw {

class Defaults;

// A saved take as saving hands it on.
struct SavedFile {
    QUrl url;                          // the file in the save folder
    bool isGIF = false;
    std::optional<QUrl> sourceMovie;   // a GIF's temporary movie, kept for the take card
    std::optional<QString> note;       // only when a GIF take fell back to the movie
};

// What saving reads of a take.
struct TakeNaming {
    bool gif = false;
    QDateTime startedAt;
    std::optional<QString> appName;
    int pixelWidth = 1;
    int pixelHeight = 1;
};

// Where a take's movie lives before it is saved, and where it goes when it
// cannot be.
namespace TakeFiles {
// A private folder (0700) in the user's cache folder, made on first use (one
// that others may enter is closed to them):
// takes are large, and the runtime folder usually lives in memory.
tl::expected<QString, QString> workFolder();
// "tarnwick-take-<UUID>.mp4" in the folder.
QString newMoviePath(const QString& folder);
// "Recovered Takes" in the support folder: finished takes that could not be
// saved wait there.
QString recoveryFolder();
} // namespace TakeFiles

namespace TakeSaver {

inline constexpr int kGIFFramesPerSecond = 15;
inline constexpr int kGIFMaxPixelWidth = 1200;
inline constexpr int kMaxAttempts = 10000;

// Set to stop a save's long work (a GIF export) where it stands.
using Cancel = std::shared_ptr<std::atomic<bool>>;
// Writes the movie as an animated GIF at `to`, which must not exist yet;
// stops, failing, once `cancel` is set (it may be null).
using GIFExport = std::function<QCoro::Task<tl::expected<void, RecordingError>>(
    QString movie, QString to, int framesPerSecond, int maxPixelWidth, Cancel cancel)>;

// The n-th candidate of the unique-name rule: stem.ext, then "stem n.ext".
QString candidate(const QString& folder, const QString& stem, const QString& extension, int n);
// Hears the name a file is about to take, before it takes it, with the
// identity it will have there (on the thread that moves it; across file
// systems that of the whole copy, made under a temporary name first).
using Choosing = std::function<void(const QString& path, const files::FileIdentity& identity)>;

// Moves the file to the first free candidate in `folder` (files::moveUnique:
// across file systems the name holds the whole copy or nothing); its new
// path. Any thread.
tl::expected<QString, QString> moveUnique(const QString& from, const QString& folder, const QString& stem,
                                          const QString& extension, const Choosing& choosing = {});
// The file-name stem of a take made by `method`.
QString stem(const QString& pattern, const TakeNaming& naming, CaptureMethod method);

// How a save goes beyond the usual.
struct SaveOptions {
    // Hears each name the take's file is about to take.
    Choosing choosing;
    // A GIF take whose GIF cannot be made is saved as its movie; without
    // this the save fails instead.
    bool movieForFailedGIF = true;
    // Stops the GIF export (the save then fails or falls back as above).
    Cancel cancel;
    // Heard (GUI thread) once the file to save is made, a GIF exported or
    // not, just before it moves to the save folder: what decodes or encodes
    // is over, the move is a plain copy at most.
    std::function<void()> beforeMove;
};

// Saves the finished movie. GUI thread; the file work runs on a pool. The
// error is the sentence to show. Without an exporter a GIF take is saved as
// its movie, with the note that says so.
QCoro::Task<tl::expected<SavedFile, QString>> save(QString movie, TakeNaming naming, Defaults& defaults,
                                                   GIFExport exportGIF = {}, SaveOptions options = {});

} // namespace TakeSaver
} // namespace tw
