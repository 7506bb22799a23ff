#pragma once
// The pictures of image grounds, read off the draw: a chosen ground picture
// comes from outside, so it is read by the one reader of outside pictures,
// on a pool, within what the open editors may still take, and the draw only
// uses what has been read (until then, and for one that is refused, the
// ground's gradient). The refusal is handed to whoever asked, to be said.
// One picture is kept: the last one read.
#include "platform/picture_file.h"
#include "platform/result.h"

#include <QImage>
#include <QString>
#include <functional>
#include <optional>

namespace tw::EditorCompositor {

// The picture of the ground file at `path` when it has been read (and the
// file has not changed since); none otherwise. Any thread; never reads.
std::optional<QImage> groundImage(const QString& path);
// The same with the key that names the file as it was read.
std::optional<std::pair<QString, QImage>> groundImageWithKey(const QString& path);

// Reads the ground file at `path` unless it is read already or being read;
// `done` runs on the GUI thread once it is known, with the refusal's error
// or none when the picture is ready (at once when that is known already).
// GUI thread.
void readGroundImage(const QString& path, const picture_file::Room& room,
                     std::function<void(const std::optional<Error>& refused)> done);

// Lets the kept picture go.
void releaseGroundImage();

} // namespace tw::EditorCompositor
