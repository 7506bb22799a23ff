#pragma once
// The pictures of image grounds, read off the draw: a chosen ground picture
// comes from outside, so it is read by the one reader of outside pictures,
// on a pool, within what the open editors may still take. Each editor holds
// the ground it read and hands it to every flatten it makes, for its canvas
// and for its outputs alike, so the two always show the same ground and no
// editor draws another's. Until it is read, and for a file that is refused,
// an image ground is the flat fall-back colour.
#include "media/picture_file.h"
#include "system/result.h"

#include <QImage>
#include <QString>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace tw::EditorCompositor {

// One read of a ground file: never changed once made, shared by the editor
// that read it and the flattens it starts on other threads.
class GroundPicture {
public:
    GroundPicture(QString path, QString file, QImage picture);
    GroundPicture(const GroundPicture&) = delete;
    GroundPicture& operator=(const GroundPicture&) = delete;

    // The path it was read from, as the backdrop names it.
    const QString& path() const { return path_; }
    // The file as it was when read (see groundFileIdentity).
    const QString& file() const { return file_; }
    const QImage& picture() const { return picture_; }
    // The picture blurred by `radius` pixels (itself for 0, or when the
    // blur cannot be made). The last blur is kept: a canvas that flattens
    // on every edit blurs its ground once. Any thread.
    QImage blurred(double radius) const;

private:
    QString path_;
    QString file_;
    QImage picture_;
    mutable std::mutex lock_;
    mutable std::optional<std::pair<double, QImage>> blurred_;
};
using Ground = std::shared_ptr<const GroundPicture>;

// The file at `path` as it is now: its absolute path, times and size, or
// that it is missing. A ground read under another identity is out of date.
QString groundFileIdentity(const QString& path);

// Reads the ground file at `path` on a pool; `done` runs on the GUI thread
// with the picture or the refusal. A file some editor holds already,
// unchanged since it was read, is not read again: that picture is handed
// over at once, before this returns. GUI thread.
void readGround(const QString& path, const picture_file::Room& room, std::function<void(Result<Ground>)> done);

} // namespace tw::EditorCompositor
