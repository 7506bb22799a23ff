#include "app/picture_opener.h"

#include "app/user_msg.h"
#include "editor/window/editor_registry.h"
#include "system/async.h"
#include "system/log.h"
#include "system/work_threads.h"

#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <new>

namespace tw {

PictureOpener::PictureOpener(qint64 editorBound, QObject* parent, int stallMs)
    : QObject(parent), bound_(editorBound), stallMs_(stallMs), readers_(new QThreadPool) {
    work::setUp(*readers_, work::OwnedPool::pictureReads);
}

PictureOpener::~PictureOpener() {
    // A pool's end waits for its reads: one that never ends would hold the
    // quit for ever, so a pool still reading is left to the process's end.
    if (readers_->activeThreadCount() == 0) {
        delete readers_;
    } else {
        readers_->clear();
        twLog.info("quit without waiting for a picture still being read");
    }
}

picture_file::Room PictureOpener::room() const {
    picture_file::Room r;
    r.bound = bound_;
    r.left = std::max<qint64>(0, bound_ - EditorRegistry::shared().pictureBytes());
    return r;
}

void PictureOpener::open(Read read, Opened opened, Refused refused, bool forEditor) {
    waiting_.push_back(Job{std::move(read), std::move(opened), std::move(refused), forEditor});
    if (!reading_) next();
}

void PictureOpener::next() {
    if (waiting_.empty()) {
        if (stalled_ == 0) Q_EMIT settled();
        return;
    }
    reading_ = true;
    auto job = std::make_shared<Job>(std::move(waiting_.front()));
    waiting_.pop_front();
    // The room is taken now, with the pictures before this one in their
    // editors: one picture is read at a time, so nothing else takes it.
    const picture_file::Room room = this->room();
    Read read = std::move(job->read);
    // A watcher, not QFuture::then: Qt 6.4's continuation can deadlock on
    // its own lock when the work ends as the continuation is attached.
    auto* watcher = new QFutureWatcher<Result<QImage>>(this);
    QPointer<PictureOpener> self(this);
    QElapsedTimer clock;
    clock.start();
    connect(watcher, &QFutureWatcherBase::finished, this, [self, watcher, job, clock] {
        watcher->deleteLater();
        if (!self) return;
        job->ended = true;
        self->handOn(job, watcher->result(), clock.elapsed());
    });
    QTimer::singleShot(stallMs_, watcher, [self, job] {
        if (self && !job->ended) self->stall(job);
    });
    watcher->setFuture(QtConcurrent::run(readers_, [read = std::move(read), room]() -> Result<QImage> {
        // The program ends without its libraries' teardown while this runs.
        const ReadUnderWay reading;
        // Out of memory for a picture is a refusal: thrown on from the
        // pool, it would end the program on the GUI thread.
        try {
            return read(room);
        } catch (const std::bad_alloc&) {
            return fail(Error(Error::Code::tooLarge, QStringLiteral("There is not enough memory to open the picture."),
                              QStringLiteral("out of memory")));
        }
    }));
}

void PictureOpener::stall(const std::shared_ptr<Job>& job) {
    twLog.error("picture read still running after %ld ms; the next one goes on beside it", long(stallMs_));
    job->stalled = true;
    ++stalled_;
    reading_ = false;
    next();
}

void PictureOpener::handOn(const std::shared_ptr<Job>& job, const Result<QImage>& read, qint64 ms) {
    Result<QImage> picture = read;
    // The room was taken as the read began; a read that others went on
    // beside, or a paste or a drop into an editor meanwhile, may have filled it.
    if (picture && job->forEditor)
        if (auto refused = picture_file::overRoom(QStringLiteral("The picture"), picture->size(), room()))
            picture = fail(*refused);
    QPointer<PictureOpener> self(this);
    // The next picture waits until this one is in its editor, so the
    // room it is given counts this one.
    if (picture) {
        twLog.info("picture read: %ldx%ld in %ld ms", long(picture->width()), long(picture->height()), long(ms));
        if (job->opened) job->opened(*picture);
    } else if (picture.error().is(Error::Code::noSpace)) {
        twLog.info("picture refused: %{public}s; the open editors hold %ld of %ld bytes", picture.error().detail,
                   long(EditorRegistry::shared().pictureBytes()), long(bound_));
        UserMsg::notice(kNoRoomTitle, picture.error().text);
    } else if (job->refused) {
        job->refused(picture.error());
    }
    if (!self) return;
    if (job->stalled) {
        --stalled_;
        if (!reading_ && waiting_.empty() && stalled_ == 0) Q_EMIT settled();
        return;
    }
    reading_ = false;
    next();
}

} // namespace tw
