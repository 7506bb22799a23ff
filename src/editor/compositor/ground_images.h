#pragma once
// The pictures of image grounds, read off the draw: a chosen ground picture
// comes from outside, so it is read by the one reader of outside pictures,
// on a pool, within what the open editors may still take. Each editor holds
// the ground it read and hands it to every flatten it makes, for its canvas
// and for its outputs alike, so the two always show the same ground and no
// editor draws another's. Until it is read, and for a file that is refused,
// an image ground is the flat fall-back colour.
#include "editor/model/backdrop.h"
#include "media/picture_file.h"
#include "system/result.h"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace tw::EditorCompositor {

// One read of a ground file: never changed once made, shared by the editor
// that read it and the flattens it starts on other threads. A large picture
// is held at the size it is drawn (decoded no larger than it takes to cover
// the frame it fills), not at the file's.
class GroundPicture {
public:
    GroundPicture(QString path, QString file, QImage picture, QSize full = {});
    GroundPicture(const GroundPicture&) = delete;
    GroundPicture& operator=(const GroundPicture&) = delete;

    // The path it was read from, as the backdrop names it.
    const QString& path() const { return path_; }
    // The file as it was when read (see groundFileIdentity).
    const QString& file() const { return file_; }
    const QImage& picture() const { return picture_; }
    // The picture's size in the file.
    QSize fullSize() const { return full_; }
    // Whether it is held large enough to cover `cover` (the file's own size
    // always is).
    bool covers(QSize cover) const;
    // The picture blurred by `radius` pixels of the file's picture (itself
    // for 0, or when the blur cannot be made): a picture held smaller is
    // blurred by as much less, so it looks the same drawn. The last blur is
    // kept: a canvas that flattens on every edit blurs its ground once. Any
    // thread.
    QImage blurred(double radius) const;

private:
    QString path_;
    QString file_;
    QImage picture_;
    QSize full_;
    mutable std::mutex lock_;
    mutable std::optional<std::pair<double, QImage>> blurred_;
};
using Ground = std::shared_ptr<const GroundPicture>;

// One read of a ground file, shared by the canvas that asked for it and the
// outputs waiting for it: they are made from its answer even when their
// editor closed meanwhile. Asked and answered on the GUI thread; it is told
// that it moves on from the reading thread.
class GroundRead {
public:
    explicit GroundRead(QString path) : path_(std::move(path)) {}
    GroundRead(const GroundRead&) = delete;
    GroundRead& operator=(const GroundRead&) = delete;

    const QString& path() const { return path_; }
    bool answered() const { return answer_.has_value(); }
    // The picture read, or why the file was refused; none until answered.
    const std::optional<Result<Ground>>& answer() const { return answer_; }
    // The picture, once answered with one; none before and for a refused
    // file (whose ground is the fall-back colour).
    Ground ground() const { return answer_ && *answer_ ? **answer_ : nullptr; }
    // A count that grows each time the read moves on (a piece of the file
    // taken, the decode done): a read that stalled stops it. Any thread.
    qint64 progress() const { return progress_.load(std::memory_order_relaxed); }
    void advanced() { progress_.fetch_add(1, std::memory_order_relaxed); }
    // Runs `then` once the read has answered (at once when it has), on the
    // GUI thread, unless `owner` is gone by then (none: whatever is gone).
    // In the order asked.
    void whenAnswered(QObject* owner, std::function<void()> then);
    // The reader's answer; a second one is ignored.
    void answer(Result<Ground> ground);

private:
    QString path_;
    std::atomic<qint64> progress_{0};
    std::optional<Result<Ground>> answer_;
    struct Waiter {
        QPointer<QObject> owner;
        bool owned = false;
        std::function<void()> then;
    };
    std::vector<Waiter> waiting_;
};

// The file at `path` as it is now: its absolute path, times and size, or
// that it is missing. A ground read under another identity is out of date.
QString groundFileIdentity(const QString& path);

// The size a ground picture must cover for a picture of `picture` pixels
// framed by `backdrop`: its frame at the largest padding the inspector
// offers, with room for marks past the picture and the stamp's bands.
QSize groundCover(QSize picture, const Backdrop& backdrop);

// Reads the ground file `read` names on a pool, decoded to cover `cover`
// (invalid: at its own size), and answers `read` on the GUI thread with the
// picture or the refusal; it moves on as the file is taken in. A file some
// editor holds already, unchanged since it was read and held large enough,
// is not read again: that picture is the answer at once, before this
// returns. `eachStep`, when given, runs on the reading thread each time the
// read moves on, after `read` was told (a check holds the read there). GUI
// thread.
void readGround(const std::shared_ptr<GroundRead>& read, const picture_file::Room& room, QSize cover,
                std::function<void()> eachStep = {});
// The same at the file's own size, answering `done` on the GUI thread.
void readGround(const QString& path, const picture_file::Room& room, std::function<void(Result<Ground>)> done);

} // namespace tw::EditorCompositor
