#include "app/picture_opener.h"

#include "app/user_msg.h"
#include "editor/window/editor_registry.h"
#include "platform/async.h"
#include "platform/log.h"

#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QPointer>
#include <algorithm>
#include <new>

namespace tw {

PictureOpener::PictureOpener(qint64 editorBound, QObject* parent) : QObject(parent), bound_(editorBound) {}

PictureOpener::~PictureOpener() = default;

picture_file::Room PictureOpener::room() const {
    picture_file::Room r;
    r.bound = bound_;
    r.left = std::max<qint64>(0, bound_ - EditorRegistry::shared().pictureBytes());
    return r;
}

void PictureOpener::open(Read read, Opened opened, Refused refused) {
    waiting_.push_back(Job{std::move(read), std::move(opened), std::move(refused)});
    if (!reading_) next();
}

void PictureOpener::next() {
    if (waiting_.empty()) {
        Q_EMIT settled();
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
        const Result<QImage> picture = watcher->result();
        // The next picture waits until this one is in its editor, so the
        // room it is given counts this one.
        if (picture) {
            twLog.info("picture read: %ldx%ld in %ld ms", long(picture->width()), long(picture->height()),
                       long(clock.elapsed()));
            if (job->opened) job->opened(*picture);
        } else if (picture.error().is(Error::Code::noSpace)) {
            twLog.info("picture refused: %{public}s; the open editors hold %ld of %ld bytes", picture.error().detail,
                       long(EditorRegistry::shared().pictureBytes()), long(self->bound_));
            UserMsg::notice(kNoRoomTitle, picture.error().text);
        } else if (job->refused) {
            job->refused(picture.error());
        }
        if (!self) return;
        self->reading_ = false;
        self->next();
    });
    watcher->setFuture(runOn(Priority::UserInitiated, [read = std::move(read), room]() -> Result<QImage> {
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

} // namespace tw
