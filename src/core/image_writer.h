#pragma once
// Turning a picture into PNG, JPEG or HEIC bytes (extended-range pictures
// brought down to 8 bits first), and writing the PNG copy of a grab into the
// support folder's images folder. Safe on any thread.
#include "core/save_format.h"
#include "system/files.h"
#include "system/result.h"

#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QString>
#include <functional>
#include <optional>

namespace tw {

struct ImageWriter {
    static constexpr double kLossyQuality = 0.9;

    // A picture fit for 8-bit encoders: pictures of at most 8 bits per
    // component come back unchanged; deeper or floating-point ones are drawn
    // into an 8-bit premultiplied Display P3 picture of the same size.
    static QImage standardRange(const QImage& image);
    static std::optional<QByteArray> pngData(const QImage& image);
    // Many colours: more than 1,500 distinct 5-bit-per-channel colours
    // among 64 x 64 nearest-neighbour samples.
    static bool looksPhotographic(const QImage& image);
    // JPEG or HEIC bytes at the given quality (0...1); nothing on failure or
    // for a format that is not lossy.
    static std::optional<QByteArray> lossy(const QImage& image, SaveFormat type, double quality);

    struct Encoded {
        QByteArray bytes;
        QString extension;  // "png", "jpg" or "heic"
    };
    // The bytes to write for a save format; a failed lossy encoding falls
    // back to the PNG bytes given.
    static Encoded encode(const QImage& image, const QByteArray& png, SaveFormat format);

    // The n-th name a save of `stem` tries in a folder: "Shot.png", then
    // "Shot 2.png", "Shot 3.png"...
    static QString numberedName(const QString& stem, const QString& extension, int n);
    // Publishes encoded bytes in a folder under the first free numbered name
    // of the stem: created exclusively from a temporary file, so two saves
    // racing on one stem each get their own name and nobody ever sees a half
    // file. The path written.
    // `choosing` hears the name before the file takes it (files::publishUnique).
    [[nodiscard]] static Result<QString> publishNumbered(const QString& folder, const QString& stem,
                                                         const Encoded& encoded,
                                                         const files::Choosing& choosing = {});

    // Writes the PNG bytes into `folder` (the images folder) as
    // "<stamp of `at`>-<kind>.png"; a name already taken gets "-2", "-3"...
    // before ".png". Never replaces a file. The path written, or why not
    // (the error line is the caller's). `choosing` as for publishNumbered.
    [[nodiscard]] static Result<QString> writeCopy(const QByteArray& png, const QString& kind, const QString& folder,
                                                   const QDateTime& at, const files::Choosing& choosing = {});
    // The picture encoded as PNG and written into the images folder now.
    [[nodiscard]] static Result<QString> writeCopy(const QImage& image, const QString& kind);
    // The same, with the error line written here: the path, or nothing.
    static std::optional<QString> save(const QByteArray& png, const QString& kind);
    static std::optional<QString> save(const QByteArray& png, const QString& kind, const QString& folder,
                                       const QDateTime& at);
    static std::optional<QString> savePNG(const QImage& image, const QString& kind);
};

} // namespace tw
