#pragma once
// A looping two-frame GIF that shows a picture before and after editing:
// both frames on a white canvas as large as the larger width and the larger
// height, each centred (halves rounded down), each shown for the given
// seconds, looping for ever. Any thread.
#include "system/result.h"

#include <QImage>
#include <QString>

namespace tw::BeforeAfterGIF {

// Error numbers (in Error::native) and the sentences the user reads.
inline constexpr int kCannotCreate = 2;  // "The GIF could not be created."
inline constexpr int kCannotWrite = 3;   // "The GIF could not be written."

// The picture centred on a white canvas of `size`, opaque RGB.
QImage framed(const QImage& picture, QSize size);

// Writes the GIF to `path`, replacing what is there only once it is whole:
// it is written to a new file beside it (created exclusively, never
// through a link) and renamed over it. Fails when the file cannot be made
// (kCannotCreate) or any frame or its end cannot be written (kCannotWrite).
[[nodiscard]] Result<void> write(const QImage& before, const QImage& after, const QString& path, double seconds);

} // namespace tw::BeforeAfterGIF
