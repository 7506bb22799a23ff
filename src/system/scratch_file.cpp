/*
 * Keeps bytes in a nameless file that is reached only through its descriptor. open() makes it,
 * append() writes at `end_` and hands back a Span, and read() takes such a Span to fetch the bytes
 * again. Both use positioned calls, so neither moves a shared file offset.
 */
#include "system/scratch_file.h"

#include "system/files.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace tw::files {

namespace {

QString cacheFolder() {
    QString base = qEnvironmentVariable("XDG_CACHE_HOME");
    // A relative XDG_CACHE_HOME counts as unset, so the folder never depends on the working
    // directory.
    if (base.isEmpty() || !QDir::isAbsolutePath(base)) base = QDir::homePath() + QStringLiteral("/.cache");
    return base + QStringLiteral("/tarnwick");
}

Error failed(int err, const QString& what) {
    return Error::fromErrno(err, QStringLiteral("The scratch file %1.").arg(what));
}

} // namespace

Result<ScratchFile> ScratchFile::open(const QString& folder) {
    const QString where = folder.isEmpty() ? cacheFolder() : folder;
    if (auto made = makeDirs(where, 0700); !made) return fail(made.error());
    const QByteArray path = QFile::encodeName(where);
    int fd = ::open(path.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EISDIR && errno != EOPNOTSUPP && errno != EINVAL) return fail(failed(errno, QStringLiteral("cannot be made")));
    if (fd < 0) {
        // A file system without unnamed files: a named one, its name taken
        // away at once.
        QByteArray name = path + "/.tarnwick-scratch-XXXXXX";
        // mkostemp() fills in the X's within `name` itself, so unlink() gets the real name; the
        // open descriptor keeps the file alive.
        fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0) return fail(failed(errno, QStringLiteral("cannot be made")));
        ::unlink(name.constData());
    }
    return ScratchFile(fd);
}

// The source is left with -1, so the descriptor has one owner and is closed once.
ScratchFile::ScratchFile(ScratchFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), end_(std::exchange(other.end_, 0)) {}

ScratchFile& ScratchFile::operator=(ScratchFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        end_ = std::exchange(other.end_, 0);
    }
    return *this;
}

ScratchFile::~ScratchFile() {
    if (fd_ >= 0) ::close(fd_);
}

Result<ScratchFile::Span> ScratchFile::append(const QByteArray& bytes) {
    const Span span{end_, bytes.size()};
    for (qint64 done = 0; done < bytes.size();) {
        const ssize_t n = ::pwrite(fd_, bytes.constData() + done, size_t(bytes.size() - done), off_t(end_ + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail(failed(n < 0 ? errno : ENOSPC, QStringLiteral("cannot be written")));
        done += n;
    }
    // Moved on only after the last byte: with `end_` 100, 50 bytes give Span{100, 50} and `end_`
    // 150. A write failing midway leaves it at 100, and the next append overwrites the partial
    // bytes.
    end_ += bytes.size();
    return span;
}

Result<QByteArray> ScratchFile::read(Span span) const {
    if (span.offset < 0 || span.size < 0 || span.offset + span.size > end_)
        return fail(Error(Error::Code::invalid, QStringLiteral("The scratch file holds nothing there.")));
    QByteArray out(span.size, Qt::Uninitialized);
    for (qint64 done = 0; done < span.size;) {
        const ssize_t n = ::pread(fd_, out.data() + done, size_t(span.size - done), off_t(span.offset + done));
        if (n < 0 && errno == EINTR) continue;
        // Zero here means the file ends before `end_` says, which is reported as EIO rather than
        // returned as a short array.
        if (n <= 0) return fail(failed(n < 0 ? errno : EIO, QStringLiteral("cannot be read")));
        done += n;
    }
    return out;
}

} // namespace tw::files
