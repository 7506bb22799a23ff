// Moves that never replace and never leave a part of a file under a name:
// within one file system a rename, across file systems a copy under a
// temporary name that is named once whole.
#include "system/files.h"
#include "system/files_internal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace tw::files {

using namespace detail;

namespace {

// One end of a move: the folder open as `dir`, a plain name in it, and the
// path errors name.
struct MoveEnd {
    int dir = -1;
    QString folder;
};

// Copies the open regular file `in` (whose status is `st`) into a fresh
// temporary of ours in the folder open as `dir`, synced, with the source's
// permissions; its name there and its identity, or the errno.
struct Copied {
    QByteArray temp;
    FileIdentity identity;
    Fd writerLock;
};
int copyIntoTemporary(int in, const struct stat& st, int dir, Copied* out) {
    const int fd = openTemporary(dir, 0600, &out->temp);
    if (fd < 0) return errno;
    out->writerLock = keepWriterLock(fd);
    constexpr size_t kChunk = 1 << 20;
    std::unique_ptr<char[]> buf(new char[kChunk]);
    int err = 0;
    bool ok = true;
    while (ok) {
        const ssize_t n = ::read(in, buf.get(), kChunk);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false, err = errno;
            break;
        }
        ok = writeAll(fd, QByteArray::fromRawData(buf.get(), n), &err);
    }
    if (ok && ::fchmod(fd, st.st_mode & 07777) != 0) ok = false, err = errno;
    if (ok && ::fsync(fd) != 0) ok = false, err = errno;
    if (ok) out->identity = identityAt(fd, "", AT_EMPTY_PATH).value_or(FileIdentity{});
    if (::close(fd) != 0 && ok) ok = false, err = errno;
    if (ok) return 0;
    ::unlinkat(dir, out->temp.constData(), 0);
    out->writerLock = Fd();
    return err;
}

// Whether anything (a link included) has the name in the folder open as `dir`.
bool nameTaken(int dir, const QByteArray& name) {
    struct stat st {};
    return ::fstatat(dir, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// Moves `fromName` in `from` to the first free name of name(1)... in `to`:
// a rename where one file system holds both, else a copy into a temporary
// there that takes the name and only then the source's removal. The name
// taken, or why not (a failure names the target it was going to).
Result<QString> moveInto(const MoveEnd& from, const QByteArray& fromName, const MoveEnd& to,
                         const std::function<QString(int)>& name, int attempts, const Choosing& choosing,
                         bool regularOnly) {
    const auto pathIn = [](const MoveEnd& end, const QString& n) { return end.folder + QLatin1Char('/') + n; };
    const QString fromPath = pathIn(from, QFile::decodeName(fromName));
    struct stat st {};
    if (::fstatat(from.dir, fromName.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return fail(failure(QStringLiteral("cannot move"), fromPath, errno));
    if (regularOnly && !S_ISREG(st.st_mode))
        return fail(Error(Error::Code::invalid, fromPath + QStringLiteral(": not a regular file")));
    const auto moved = [](const QString& n) -> Result<QString> { return n; };

    // Another file system is known by its device before any name is
    // chosen (a bind mount of this one is known by the rename's refusal).
    struct stat toStat {};
    int i = 1;
    bool acrossDevices = ::fstat(to.dir, &toStat) == 0 && toStat.st_dev != st.st_dev;
    for (; i <= attempts && !acrossDevices; ++i) {
        const QString target = name(i);
        const QByteArray t = enc(target);
        if (nameTaken(to.dir, t)) continue;
        if (choosing)
            choosing(pathIn(to, target), identityAt(from.dir, fromName.constData(), 0).value_or(FileIdentity{}));
        if (::renameat2(from.dir, fromName.constData(), to.dir, t.constData(), RENAME_NOREPLACE) == 0)
            return moved(target);
        int e = errno;
        if (e == EINVAL || e == ENOSYS || e == EOPNOTSUPP) {
            // File systems without the no-replace flag: a hard link never replaces either.
            if (::linkat(from.dir, fromName.constData(), to.dir, t.constData(), 0) == 0) {
                ::unlinkat(from.dir, fromName.constData(), 0);
                return moved(target);
            }
            e = errno;
        }
        if (e == EEXIST) continue;
        if (e != EXDEV) return fail(failure(QStringLiteral("cannot move to"), pathIn(to, target), e));
        acrossDevices = true;
        break;
    }
    if (!acrossDevices)
        return fail(Error(Error::Code::exists,
                          QStringLiteral("no free file name in %1 after %2 tries").arg(to.folder).arg(attempts), {},
                          EEXIST));
    if (!S_ISREG(st.st_mode)) return fail(failure(QStringLiteral("cannot move to"), pathIn(to, name(i)), EXDEV));

    // Another file system: the whole file is written there under a name of
    // our own before it takes the target's name.
    const Fd in(::openat(from.dir, fromName.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (in.fd < 0) return fail(failure(QStringLiteral("cannot read"), fromPath, errno));
    struct stat now {};
    if (::fstat(in.fd, &now) != 0 || !S_ISREG(now.st_mode) || now.st_ino != st.st_ino || now.st_dev != st.st_dev)
        return fail(Error(Error::Code::invalid, fromPath + QStringLiteral(": changed while it was moved")));
    Copied copy;
    if (const int e = copyIntoTemporary(in.fd, now, to.dir, &copy); e != 0)
        return fail(failure(QStringLiteral("cannot copy to"), pathIn(to, name(i)), e));
    for (; i <= attempts; ++i) {
        const QString target = name(i);
        const QByteArray t = enc(target);
        if (nameTaken(to.dir, t)) continue;
        if (choosing) choosing(pathIn(to, target), copy.identity);
        const int e = linkNoReplace(to.dir, copy.temp.constData(), t.constData());
        if (e == EEXIST) continue;
        if (e != 0) {
            ::unlinkat(to.dir, copy.temp.constData(), 0);
            return fail(failure(QStringLiteral("cannot move to"), pathIn(to, target), e));
        }
        // The new name is on the disk before the old one goes: a power cut
        // between them leaves both, never neither.
        ::fsync(to.dir);
        ::unlinkat(from.dir, fromName.constData(), 0);
        return moved(target);
    }
    ::unlinkat(to.dir, copy.temp.constData(), 0);
    return fail(Error(Error::Code::exists,
                      QStringLiteral("no free file name in %1 after %2 tries").arg(to.folder).arg(attempts), {},
                      EEXIST));
}

// The folder of a path, open; the errno when it cannot be.
int openFolderOf(const QString& path, QString* folder, QByteArray* name) {
    const QFileInfo info(path);
    *folder = info.absolutePath();
    *name = enc(info.fileName());
    return ::open(enc(*folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

} // namespace

Result<void> moveNoReplace(const QString& from, const QString& to, const Choosing& choosing) {
    MoveEnd source, target;
    QByteArray fromName, toName;
    const Fd fromDir(openFolderOf(from, &source.folder, &fromName));
    if (fromDir.fd < 0) return fail(failure(QStringLiteral("cannot move"), from, errno));
    const Fd toDir(openFolderOf(to, &target.folder, &toName));
    if (toDir.fd < 0) return fail(failure(QStringLiteral("cannot move to"), to, errno));
    source.dir = fromDir.fd;
    target.dir = toDir.fd;
    const QString wanted = QFile::decodeName(toName);
    const Result<QString> moved = moveInto(
        source, fromName, target, [&wanted](int) { return wanted; }, 1, choosing, false);
    if (moved) return {};
    // The one name asked for is taken: the sentence every caller has seen.
    if (moved.error().is(Error::Code::exists)) return fail(taken(to));
    return fail(moved.error());
}

Result<QString> moveUnique(const QString& from, const QString& folder, const std::function<QString(int)>& name,
                           int attempts, const Choosing& choosing) {
    MoveEnd source, target;
    QByteArray fromName;
    const Fd fromDir(openFolderOf(from, &source.folder, &fromName));
    if (fromDir.fd < 0) return fail(failure(QStringLiteral("cannot move"), from, errno));
    target.folder = folder;
    const Fd toDir(::open(enc(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (toDir.fd < 0)
        return fail(failure(QStringLiteral("cannot move to"), folder + QLatin1Char('/') + name(1), errno));
    source.dir = fromDir.fd;
    target.dir = toDir.fd;
    const Result<QString> moved = moveInto(source, fromName, target, name, attempts, choosing, false);
    if (!moved) return fail(moved.error());
    return folder + QLatin1Char('/') + *moved;
}

Result<QString> OwnFolder::moveUnique(const QString& name, const OwnFolder& to,
                                      const std::function<QString(int)>& nameFor, int attempts,
                                      const Choosing& choosing) const {
    if (!plainName(name))
        return fail(Error(Error::Code::invalid, QStringLiteral("cannot move %1").arg(filePath(name))));
    // Only plain names in `to`: a name with a slash would lead out of it.
    const auto plainFor = [&nameFor](int n) {
        const QString wanted = nameFor(n);
        return plainName(wanted) ? wanted : QStringLiteral(".");
    };
    return moveInto(MoveEnd{fd_, path_}, enc(name), MoveEnd{to.fd_, to.path_}, plainFor, attempts, choosing, true);
}

} // namespace tw::files
