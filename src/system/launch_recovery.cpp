#include "system/launch_recovery.h"

#include "system/log.h"

#include <QFile>
#include <cerrno>
#include <utility>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tw {

namespace {

constexpr mode_t kOwnersOnly = 0600;

// The file at `path` made the owner's to read and write (a link is never
// followed), and whether the owner can read it now.
bool makeOwnersOwn(const QString& path) {
    const QByteArray p = QFile::encodeName(path);
    if (::fchmodat(AT_FDCWD, p.constData(), kOwnersOnly, AT_SYMLINK_NOFOLLOW) != 0)
        twLog.error("handed over, its mode unchanged: %{public}s", files::errnoText(errno));
    const int fd = ::open(p.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

Error noFreeName(const files::OwnFolder& to) {
    return Error(Error::Code::exists, QStringLiteral("no free file name in %1").arg(to.path()));
}

} // namespace

Result<void> LaunchRecovery::Attempt::mark() {
    std::lock_guard lock(mu_);
    if (stop_->load()) return fail(Error(Error::Code::cancelled, QStringLiteral("the program is quitting")));
    marked_ = true;
    // A record is written whole or not at all: one not written still says
    // no step is under way.
    Result<void> written = writeRecord(true);
    if (!written) marked_ = false;
    return written;
}

Result<void> LaunchRecovery::Attempt::unmark() {
    std::lock_guard lock(mu_);
    if (!marked_) return {};
    marked_ = false;
    return writeRecord(false);
}

void LaunchRecovery::Attempt::end() {
    std::lock_guard lock(mu_);
    ended_ = true;
}

void LaunchRecovery::Attempt::halt() {
    std::lock_guard lock(mu_);
    stop_->store(true);
    if (ended_ || !marked_) return;
    marked_ = false;
    if (const Result<void> written = writeRecord(false); !written)
        twLog.error("quit: a record still says a step is under way: %{public}s", written.error().text);
}

void LaunchRecovery::enlist(const std::shared_ptr<Attempt>& attempt) {
    std::lock_guard lock(mu_);
    if (stopping_) attempt->stop_->store(true);
    // Attempts that are over make room.
    std::erase_if(attempts_, [](const std::weak_ptr<Attempt>& a) { return a.expired(); });
    attempts_.push_back(attempt);
}

void LaunchRecovery::stop() {
    std::vector<std::shared_ptr<Attempt>> underWay;
    {
        std::lock_guard lock(mu_);
        // Once is enough: no attempt marks again after it.
        if (std::exchange(stopping_, true)) return;
        for (const std::weak_ptr<Attempt>& a : attempts_)
            if (std::shared_ptr<Attempt> attempt = a.lock()) underWay.push_back(std::move(attempt));
    }
    for (const std::shared_ptr<Attempt>& attempt : underWay) attempt->halt();
    if (!underWay.empty()) twLog.info("quit: %ld launch attempts stopped", static_cast<long>(underWay.size()));
}

bool LaunchRecovery::stopping() const {
    std::lock_guard lock(mu_);
    return stopping_;
}

bool LaunchRecovery::sayOnce(const QString& what) {
    std::lock_guard lock(mu_);
    if (said_.contains(what)) return false;
    said_.insert(what);
    return true;
}

Result<files::OwnFolder> LaunchRecovery::openHandOverFolder(const QString& path, const QString& called) {
    files::OwnFolder::Options options;
    options.called = called;
    return files::OwnFolder::open(path, options);
}

Result<LaunchRecovery::HandedOver> LaunchRecovery::handOver(const files::OwnFolder& from, const QString& name,
                                                            const files::OwnFolder& to,
                                                            const std::function<QString(int)>& nameFor, int attempts,
                                                            const files::Choosing& choosing) {
    // Across file systems it is copied, so it must be readable: the
    // owner's own, as it will be there (a failure shows in the move's).
    (void)::fchmodat(AT_FDCWD, QFile::encodeName(from.filePath(name)).constData(), kOwnersOnly, AT_SYMLINK_NOFOLLOW);
    const Result<QString> moved = from.moveUnique(name, to, nameFor, attempts, choosing);
    if (!moved) return fail(moved.error().is(Error::Code::exists) ? noFreeName(to) : moved.error());
    const QString path = to.filePath(*moved);
    return HandedOver{path, makeOwnersOwn(path)};
}

Result<LaunchRecovery::HandedOver> LaunchRecovery::handOver(const QByteArray& bytes, const files::OwnFolder& to,
                                                            const std::function<QString(int)>& nameFor, int attempts) {
    const Result<QString> written = files::publishUnique(to.path(), nameFor, bytes, attempts, kOwnersOnly);
    if (!written) return fail(written.error());
    return HandedOver{*written, makeOwnersOwn(*written)};
}

} // namespace tw
