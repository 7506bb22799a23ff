#include "editor/compositor/ground_images.h"

#include "editor/compositor/editor_compositor.h"
#include "media/images.h"
#include "system/async.h"
#include "system/log.h"

#include <QFile>
#include <QFileInfo>
#include <cmath>
#include <map>
#include <sys/stat.h>

namespace tw::EditorCompositor {

namespace {

// The grounds the open editors hold, by file identity, so that a second
// editor on an unchanged file takes the same picture instead of reading
// and decoding it again. It holds none of them: a ground lives as long as
// an editor holds it.
class HeldGrounds {
public:
    Ground find(const QString& file) {
        std::lock_guard<std::mutex> hold(lock_);
        const auto it = grounds_.find(file);
        if (it == grounds_.end()) return nullptr;
        Ground g = it->second.lock();
        if (!g) grounds_.erase(it);
        return g;
    }
    // A smaller read of a file held larger leaves the larger one found.
    void add(const Ground& g) {
        std::lock_guard<std::mutex> hold(lock_);
        std::erase_if(grounds_, [](const auto& entry) { return entry.second.expired(); });
        const auto it = grounds_.find(g->file());
        if (it != grounds_.end())
            if (const Ground held = it->second.lock(); held && held->picture().width() > g->picture().width()) return;
        grounds_[g->file()] = g;
    }

private:
    std::mutex lock_;
    std::map<QString, std::weak_ptr<const GroundPicture>> grounds_;
};

HeldGrounds& heldGrounds() {
    static HeldGrounds held;
    return held;
}

// The largest padding the backdrop inspector offers, as a share of the
// picture's shorter side: a ground read for it covers every padding chosen
// later without being read again.
constexpr double kMostPadding = 0.3;
// Room beyond the frame for marks that reach past the picture and the stamp's bands.
constexpr double kCoverRoom = 1.25;

} // namespace

GroundPicture::GroundPicture(QString path, QString file, QImage picture, QSize full)
    : path_(std::move(path)), file_(std::move(file)), picture_(std::move(picture)),
      full_(full.isValid() && !full.isEmpty() ? full : picture_.size()) {}

bool GroundPicture::covers(QSize cover) const {
    if (picture_.size() == full_) return true;
    return picture_file::coveringSize(full_, cover).width() <= picture_.width() &&
           picture_file::coveringSize(full_, cover).height() <= picture_.height();
}

QImage GroundPicture::blurred(double radius) const {
    if (!(radius > 0) || !std::isfinite(radius)) return picture_;
    // In pixels of the picture as held.
    if (full_.width() > 0) radius *= double(picture_.width()) / full_.width();
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (blurred_ && blurred_->first == radius) return blurred_->second;
    }
    // Not under the lock: two threads that miss at once both blur, the later keeps its own.
    const std::optional<QImage> soft = EditorCompositor::blurred(picture_, radius);
    if (!soft) return picture_;
    std::lock_guard<std::mutex> hold(lock_);
    blurred_.emplace(radius, *soft);
    return *soft;
}

QString groundFileIdentity(const QString& path) {
    const QString absolute = QFileInfo(path).absoluteFilePath();
    struct stat st {};
    if (::stat(QFile::encodeName(absolute).constData(), &st) != 0) return absolute + QStringLiteral("|missing");
    // A file rewritten in place changes its times; one renamed over it is
    // another file: either is read again, even within one clock tick.
    return QStringLiteral("%1|%2:%3|%4.%5|%6.%7|%8")
        .arg(absolute)
        .arg(qulonglong(st.st_dev))
        .arg(qulonglong(st.st_ino))
        .arg(qlonglong(st.st_mtim.tv_sec))
        .arg(qlonglong(st.st_mtim.tv_nsec))
        .arg(qlonglong(st.st_ctim.tv_sec))
        .arg(qlonglong(st.st_ctim.tv_nsec))
        .arg(qlonglong(st.st_size));
}

void GroundRead::whenAnswered(QObject* owner, std::function<void()> then) {
    if (!then) return;
    if (answered()) {
        then();
        return;
    }
    waiting_.push_back(Waiter{owner, owner != nullptr, std::move(then)});
}

void GroundRead::answer(Result<Ground> ground) {
    if (answered()) return;
    answer_ = std::move(ground);
    // Each may ask for more (an output that closes its window): the list is taken first.
    const auto due = std::exchange(waiting_, {});
    for (const Waiter& w : due)
        if (w.owner || !w.owned) w.then();
}

QSize groundCover(QSize picture, const Backdrop& backdrop) {
    if (picture.isEmpty()) return {};
    Backdrop widest = backdrop;
    widest.enabled = true;
    widest.padding = std::isfinite(backdrop.padding) ? std::max(backdrop.padding, kMostPadding) : kMostPadding;
    const Size insets = widest.groundInsets(Size(picture.width(), picture.height()));
    return QSize(int(std::ceil((picture.width() + 2 * insets.width) * kCoverRoom)),
                 int(std::ceil((picture.height() + 2 * insets.height) * kCoverRoom)));
}

void readGround(const std::shared_ptr<GroundRead>& read, const picture_file::Room& room, QSize cover,
                std::function<void()> eachStep) {
    if (!read) return;
    const QString path = read->path();
    const QString file = groundFileIdentity(path);
    if (Ground held = heldGrounds().find(file); held && held->path() == path && held->covers(cover)) {
        read->answer(std::move(held));
        return;
    }
    // A read: the quit never waits for it. It holds the read, which is
    // answered even when no canvas waits for it any more.
    startRead([read, file, room, cover, eachStep = std::move(eachStep)] {
        picture_file::ReadHow how;
        how.room = room;
        how.cover = cover;
        QSize full;
        how.sized = [&full](QSize size) { full = size; };
        how.advanced = [&read, &eachStep] {
            read->advanced();
            if (eachStep) eachStep();
        };
        Result<QImage> picture = picture_file::read(read->path(), how);
        // The file as it was before it was read: one changed while it was
        // read is named older than it is, and read again when that is seen.
        Result<Ground> ground = picture ? Result<Ground>(std::make_shared<const GroundPicture>(
                                              read->path(), file, std::move(*picture), full))
                                        : Result<Ground>(fail(picture.error()));
        onMain([read, ground = std::move(ground)]() mutable {
            if (ground) heldGrounds().add(*ground);
            else twLog.error("ground picture refused: %s", ground.error().text);
            read->answer(std::move(ground));
        });
    });
}

void readGround(const QString& path, const picture_file::Room& room, std::function<void(Result<Ground>)> done) {
    auto read = std::make_shared<GroundRead>(path);
    // The read holds itself until it answers.
    read->whenAnswered(nullptr, [read, done = std::move(done)] {
        if (done) done(*read->answer());
    });
    readGround(read, room, QSize());
}

} // namespace tw::EditorCompositor
