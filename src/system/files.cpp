#include "system/files.h"

#include "system/files_internal.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QJsonValue>
#include <QRandomGenerator>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>
#include <utility>

namespace tw::files {

namespace detail {

namespace {
const QString kExists = QStringLiteral("File exists");
} // namespace

bool writeAll(int fd, const QByteArray& bytes, int* err) {
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR) continue;
            *err = errno;
            return false;
        }
        p += n;
        left -= n;
    }
    return true;
}

Error failure(const QString& what, const QString& path, int err) {
    return Error::fromErrno(err, QStringLiteral("%1 %2: %3").arg(what, path, errnoText(err)));
}

Error taken(const QString& path) { return Error(Error::Code::exists, path + QStringLiteral(": ") + kExists, {}, EEXIST); }

} // namespace detail

using namespace detail;

// Removes this user's regular files in `folder` whose names `ours` accepts
// and that were last written at least `minAgeSeconds` ago (a younger one may
// belong to a write under way in another process). Links and folders are
// left alone. Returns how many went.
int removeOwnFiles(const QString& folder, const std::function<bool(const QByteArray&)>& ours, int minAgeSeconds) {
    const int dirFd = ::open(enc(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return 0;
    DIR* dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return 0;
    }
    const time_t now = ::time(nullptr);
    int removed = 0;
    while (const dirent* e = ::readdir(dir)) {
        const QByteArray name(e->d_name);
        if (!ours(name)) continue;
        struct stat st {};
        if (::fstatat(dirFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(st.st_mode) || st.st_uid != ::getuid()) continue;
        // Without an age asked for, every file counts: one written this
        // moment may carry a time a tick ahead of the clock read above.
        if (minAgeSeconds > 0 && now - st.st_mtime < minAgeSeconds) continue;
        if (::unlinkat(dirFd, name.constData(), 0) == 0) ++removed;
    }
    ::closedir(dir);
    return removed;
}

QString errnoText(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

namespace {

// Every temporary file the program makes in a folder has this one form:
// ".tarnwick-" + 12 lowercase hexadecimal digits + ".part".
const QLatin1String kTempPrefix(".tarnwick-");
const QLatin1String kTempSuffix(".part");

QByteArray randomTemporaryName() {
    const quint64 r = QRandomGenerator::global()->generate64() & 0xFFFFFFFFFFFFull;
    return QByteArray(kTempPrefix.data()) + QByteArray::number(r, 16).rightJustified(12, '0') + kTempSuffix.data();
}

// Names an unnamed file (O_TMPFILE) `name` in the folder, never over another.
bool linkUnnamed(int fd, int dirFd, const QByteArray& name) {
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
    return ::linkat(AT_FDCWD, self.constData(), dirFd, name.constData(), AT_SYMLINK_FOLLOW) == 0;
}

} // namespace

// Where the file system makes unnamed files, the file is locked before it
// has its name, so no temporary of ours is ever seen there without its
// writer's lock while the writer lives.
int detail::openTemporary(int dirFd, int mode, QByteArray* name) {
    const int unnamed = ::openat(dirFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, static_cast<mode_t>(mode));
    if (unnamed >= 0) {
        holdAsWriter(unnamed);
        for (int i = 0; i < 100; ++i) {
            *name = randomTemporaryName();
            if (linkUnnamed(unnamed, dirFd, *name)) return unnamed;
            if (errno != EEXIST) break;
        }
        const int err = errno;
        ::close(unnamed);
        // No way to name it here (no /proc): a named file as below.
        if (err != ENOENT && err != EPERM && err != EXDEV && err != EOPNOTSUPP) {
            errno = err;
            return -1;
        }
    }
    for (int i = 0; i < 100; ++i) {
        *name = randomTemporaryName();
        const int fd = ::openat(dirFd, name->constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
        if (fd >= 0) holdAsWriter(fd);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

namespace {

// Whether every temporary of ours in the folder was locked before it had its
// name (the file system makes unnamed files), so that one without a lock
// has no writer, whatever it holds.
bool lockedFromBirth(int dirFd) {
    const int probe = ::openat(dirFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (probe < 0) return false;
    ::close(probe);
    return QFileInfo::exists(QStringLiteral("/proc/self/fd"));
}

struct flock wholeFile(short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    return lock;
}

enum class Writer { Alive, Gone, Unknown };

// Whether the writer of the temporary `name` (the file `st` describes) is
// still at work: whether a write lock is held on it.
Writer writerOf(int dirFd, const char* name, const struct stat& st) {
    Fd fd(::openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.fd < 0) return Writer::Unknown;
    struct stat now {};
    if (::fstat(fd.fd, &now) != 0 || now.st_ino != st.st_ino || now.st_dev != st.st_dev) return Writer::Unknown;
    struct flock lock = wholeFile(F_WRLCK);
    if (::fcntl(fd.fd, F_OFD_GETLK, &lock) != 0) return Writer::Unknown;
    return lock.l_type == F_UNLCK ? Writer::Gone : Writer::Alive;
}

} // namespace

Fd detail::keepWriterLock(int fd) {
    return Fd(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
}

bool holdAsWriter(int fd) {
    struct flock lock = wholeFile(F_WRLCK);
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

std::optional<FileIdentity> detail::identityAt(int dirFd, const char* path, int flags) {
    struct statx sx {};
    if (::statx(dirFd, path, flags | AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_INO | STATX_SIZE | STATX_BTIME, &sx) != 0 ||
        !S_ISREG(sx.stx_mode))
        return std::nullopt;
    FileIdentity id{quint64(sx.stx_ino), qint64(sx.stx_size), 0};
    if (sx.stx_mask & STATX_BTIME) id.bornNs = qint64(sx.stx_btime.tv_sec) * 1000000000 + sx.stx_btime.tv_nsec;
    return id;
}

std::optional<FileIdentity> identityOf(const QString& path) { return identityAt(AT_FDCWD, enc(path).constData(), 0); }

bool holds(const QString& path, const FileIdentity& id) {
    // Without its inode an identity tells nothing: any file of that size
    // (and of a file system that keeps no birth time) would pass.
    if (id.inode == 0) return false;
    const std::optional<FileIdentity> now = identityOf(path);
    if (!now || now->size != id.size) return false;
    if (now->inode != id.inode) return false;
    return id.bornNs == 0 || now->bornNs == 0 || now->bornNs == id.bornNs;
}

void putIdentity(QJsonObject& o, const QString& key, const std::optional<FileIdentity>& id) {
    if (!id) return;
    o.insert(key + QStringLiteral("Inode"), QString::number(id->inode));
    o.insert(key + QStringLiteral("Size"), double(id->size));
    o.insert(key + QStringLiteral("Born"), QString::number(id->bornNs));
}

std::optional<FileIdentity> identityIn(const QJsonObject& o, const QString& key) {
    bool ok = false;
    const quint64 inode = o.value(key + QStringLiteral("Inode")).toString().toULongLong(&ok);
    const QJsonValue size = o.value(key + QStringLiteral("Size"));
    if (!ok || !size.isDouble() || size.toDouble() < 0) return std::nullopt;
    const qint64 born = o.value(key + QStringLiteral("Born")).toString().toLongLong();
    return FileIdentity{inode, qint64(size.toDouble()), born};
}

QString temporaryPath(const QString& folder) {
    return folder + QLatin1Char('/') + QString::fromLatin1(randomTemporaryName());
}

namespace {

// The atomic write of `name` in the folder open as `dirFd`; errors name `path`.
Result<void> writeAtomicAt(int dirFd, const QByteArray& name, const QString& path, const QByteArray& bytes, int mode,
                           Sync sync) {
    QByteArray temp;
    int fd = openTemporary(dirFd, 0600, &temp);
    if (fd < 0) return fail(failure(QStringLiteral("cannot write"), path, errno));
    const Fd writing = keepWriterLock(fd);
    int err = 0;
    bool ok = writeAll(fd, bytes, &err);
    if (ok && ::fchmod(fd, static_cast<mode_t>(mode)) != 0) ok = false, err = errno;
    if (ok && sync == Sync::ToDisk && ::fsync(fd) != 0) ok = false, err = errno;
    if (::close(fd) != 0 && ok) ok = false, err = errno;
    if (ok && ::renameat(dirFd, temp.constData(), dirFd, name.constData()) != 0) ok = false, err = errno;
    if (!ok) ::unlinkat(dirFd, temp.constData(), 0);
    if (!ok) return fail(failure(QStringLiteral("cannot write"), path, err));
    return {};
}

// Reads the regular file `name` in the folder open as `dirFd` (AT_FDCWD:
// `name` is a path), at most `maxBytes`. A link is followed only when
// `followLinks`.
Result<QByteArray> readRegularAt(int dirFd, const QByteArray& name, qint64 maxBytes, bool followLinks) {
    auto failed = [](int err) { return fail(Error::fromErrno(err, errnoText(err))); };
    auto notRegular = [] { return fail(Error(Error::Code::invalid, QStringLiteral("not a regular file"))); };
    auto tooLarge = [maxBytes] {
        return fail(Error(Error::Code::tooLarge, QStringLiteral("larger than %1 bytes").arg(maxBytes)));
    };
    // Looked at before opening: opening some devices has effects of its own,
    // and opening a FIFO waits for a writer.
    struct stat before {};
    if (::fstatat(dirFd, name.constData(), &before, followLinks ? 0 : AT_SYMLINK_NOFOLLOW) != 0) return failed(errno);
    if (!S_ISREG(before.st_mode)) return notRegular();
    const int fd = ::openat(dirFd, name.constData(),
                            O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW));
    if (fd < 0) return failed(errno);
    const Fd reading(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return failed(errno);
    // Swapped between the look and the open: a regular file put in its place
    // (another process replacing it whole, as every writer here does) is
    // simply the newer file; anything else is refused.
    if (!S_ISREG(st.st_mode)) return notRegular();
    if (st.st_size > maxBytes) return tooLarge();
    QByteArray out;
    out.reserve(static_cast<qsizetype>(st.st_size));
    char buf[1 << 16];
    while (true) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            return failed(errno);
        }
        // A file that grows while it is read is still held to the cap.
        if (out.size() + n > maxBytes) return tooLarge();
        out.append(buf, n);
    }
    return out;
}

} // namespace

Result<void> writeAtomic(const QString& path, const QByteArray& bytes, int mode, Sync sync) {
    const QFileInfo info(path);
    const QString folder = info.absolutePath();
    QDir().mkpath(folder);
    const Fd dir(::open(enc(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd < 0) return fail(failure(QStringLiteral("cannot write"), path, errno));
    return writeAtomicAt(dir.fd, enc(info.fileName()), path, bytes, mode, sync);
}

int removeStaleTemporaries(const QString& path) { return removeStrayTemporaries(QFileInfo(path).absolutePath()); }

Result<QByteArray> readRegularFile(const QString& path, qint64 maxBytes) {
    return readRegularAt(AT_FDCWD, enc(path), maxBytes, true);
}

Result<void> createExclusive(const QString& path, const QByteArray& bytes, int mode) {
    const QByteArray p = enc(path);
    int fd = ::open(p.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0) {
        if (errno == EEXIST) return fail(taken(path));
        return fail(failure(QStringLiteral("cannot create"), path, errno));
    }
    int err = 0;
    bool ok = writeAll(fd, bytes, &err);
    if (::close(fd) != 0 && ok) ok = false, err = errno;
    if (!ok) {
        ::unlink(p.constData());
        return fail(failure(QStringLiteral("cannot write"), path, err));
    }
    return {};
}

int detail::linkNoReplace(int dir, const char* from, const char* to) {
    if (::renameat2(dir, from, dir, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
    // File systems without the no-replace flag: a hard link never replaces either.
    if (::linkat(dir, from, dir, to, 0) != 0) return errno;
    ::unlinkat(dir, from, 0);
    return 0;
}

bool isTemporaryName(const QString& fileName) {
    if (!fileName.startsWith(kTempPrefix) || !fileName.endsWith(kTempSuffix)) return false;
    const QStringView mid =
        QStringView(fileName).mid(kTempPrefix.size(), fileName.size() - kTempPrefix.size() - kTempSuffix.size());
    return mid.size() == 12 &&
           std::all_of(mid.begin(), mid.end(), [](QChar c) { return c.isDigit() || (c >= u'a' && c <= u'f'); });
}

Result<QString> publishUnique(const QString& folder, const std::function<QString(int)>& name, const QByteArray& bytes,
                              int attempts, int mode, const Choosing& choosing) {
    const QString firstPath = folder + QLatin1Char('/') + name(1);
    auto failed = [](const QString& path, int err) { return fail(failure(QStringLiteral("cannot write"), path, err)); };
    Fd dir(::open(enc(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd < 0) return failed(firstPath, errno);

    // A failure before the file has its name names the one it would have
    // taken, never a file that is there and untouched.
    QString wouldTake = firstPath;
    for (int i = 1; i <= attempts; ++i) {
        struct stat st {};
        const QString fileName = name(i);
        if (::fstatat(dir.fd, enc(fileName).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            wouldTake = folder + QLatin1Char('/') + fileName;
            break;
        }
    }

    // A hidden name of our own, created exclusively.
    QByteArray temp;
    const int fd = openTemporary(dir.fd, mode, &temp);
    if (fd < 0) return failed(wouldTake, errno);
    const Fd writing = keepWriterLock(fd);
    FileIdentity identity = identityAt(fd, "", AT_EMPTY_PATH).value_or(FileIdentity{});
    identity.size = bytes.size();
    int err = 0;
    bool ok = writeAll(fd, bytes, &err);
    if (ok && ::fsync(fd) != 0) ok = false, err = errno;
    if (::close(fd) != 0 && ok) ok = false, err = errno;
    if (!ok) {
        ::unlinkat(dir.fd, temp.constData(), 0);
        return failed(wouldTake, err);
    }

    for (int i = 1; i <= attempts; ++i) {
        const QString fileName = name(i);
        if (choosing) {
            struct stat st {};
            if (::fstatat(dir.fd, enc(fileName).constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) continue;
            choosing(folder + QLatin1Char('/') + fileName, identity);
        }
        const int e = linkNoReplace(dir.fd, temp.constData(), enc(fileName).constData());
        if (e == 0) return folder + QLatin1Char('/') + fileName;
        if (e == EEXIST) continue;
        ::unlinkat(dir.fd, temp.constData(), 0);
        if (e != EPERM && e != EOPNOTSUPP && e != ENOSYS) return failed(folder + QLatin1Char('/') + fileName, e);
        // A file system with neither no-replace renames nor hard links (some
        // network mounts): the exclusive create of the name itself is all there is.
        // The file made there is a new one: only its size tells it.
        const FileIdentity made{0, identity.size};
        for (int j = i; j <= attempts; ++j) {
            const QString path = folder + QLatin1Char('/') + name(j);
            if (choosing) {
                if (QFileInfo::exists(path)) continue;
                choosing(path, made);
            }
            auto r = createExclusive(path, bytes, mode);
            if (r) {
                // Now it has an identity that tells it from another file of its size.
                if (const auto now = identityOf(path); choosing && now) choosing(path, *now);
                return path;
            }
            if (!r.error().is(Error::Code::exists)) return fail(r.error());
        }
        break;
    }
    ::unlinkat(dir.fd, temp.constData(), 0);
    return fail(Error(Error::Code::exists, QStringLiteral("no free file name after %1 tries").arg(attempts)));
}

bool isOlderTemporaryName(const QString& fileName) {
    // ".tarnwick-trim-" + an upper-case UUID + "." + the take's extension.
    static const QLatin1String prefix(".tarnwick-trim-");
    if (!fileName.startsWith(prefix)) return false;
    const QStringView rest = QStringView(fileName).mid(prefix.size());
    if (rest.size() < 38 || rest.at(36) != u'.') return false;
    for (int i = 0; i < 36; ++i) {
        const QChar c = rest.at(i);
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != u'-' : !(c.isDigit() || (c >= u'A' && c <= u'F'))) return false;
    }
    const QStringView extension = rest.mid(37);
    return extension == QLatin1String("mp4") || extension == QLatin1String("gif");
}

namespace {

// removeStrayTemporaries() in the open folder `dirFd`.
int removeStrayTemporariesAt(int dirFd) {
    // What a writer that is gone can leave without a lock to tell: nothing
    // in it yet, or a file system without locks; and what older versions
    // wrote without locking.
    constexpr int kUnlockedSeconds = 60;
    DIR* stream = ::fdopendir(::fcntl(dirFd, F_DUPFD_CLOEXEC, 0));
    if (!stream) return 0;
    // The copy shares its place in the folder with the folder's own: from the start.
    ::rewinddir(stream);
    const time_t now = ::time(nullptr);
    const bool fromBirth = lockedFromBirth(dirFd);
    int removed = 0;
    while (const dirent* e = ::readdir(stream)) {
        const QByteArray name(e->d_name);
        const QString text = QString::fromLocal8Bit(name);
        const bool current = isTemporaryName(text);
        if (!current && !isOlderTemporaryName(text)) continue;
        struct stat st {};
        if (::fstatat(dirFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(st.st_mode) || st.st_uid != ::getuid()) continue;
        const bool judged = current && (fromBirth || st.st_size > 0);
        const Writer writer = judged ? writerOf(dirFd, name.constData(), st) : Writer::Unknown;
        if (writer == Writer::Alive) continue;
        if (writer == Writer::Unknown && now - st.st_mtime < kUnlockedSeconds) continue;
        if (::unlinkat(dirFd, name.constData(), 0) == 0) ++removed;
    }
    ::closedir(stream);
    return removed;
}

} // namespace

int removeStrayTemporaries(const QString& folder) {
    const Fd dir(::open(enc(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd < 0) return 0;
    return removeStrayTemporariesAt(dir.fd);
}

namespace {
const QLatin1String kWrittenFoldersFile("save-as-folders");
constexpr qint64 kWrittenFoldersMaxBytes = 256 * 1024;
} // namespace

QStringList writtenFolders(const QString& dataFolder) {
    const Result<QByteArray> bytes =
        readRegularFile(dataFolder + QLatin1Char('/') + kWrittenFoldersFile, kWrittenFoldersMaxBytes);
    if (!bytes) return {};
    QStringList out;
    for (const QString& line : QString::fromUtf8(*bytes).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (!QDir::isAbsolutePath(line)) continue;
        const QString folder = QDir::cleanPath(line);
        if (!out.contains(folder)) out << folder;
    }
    return out;
}

Result<void> noteWrittenFolder(const QString& dataFolder, const QString& folder) {
    if (!QDir::isAbsolutePath(folder) || folder.contains(QLatin1Char('\n')))
        return fail(Error(Error::Code::invalid, QStringLiteral("not an absolute folder")));
    const QString clean = QDir::cleanPath(folder);
    QStringList folders = writtenFolders(dataFolder);
    if (!folders.isEmpty() && folders.last() == clean) return {};
    folders.removeAll(clean);
    folders << clean;
    while (folders.size() > kWrittenFoldersKept) folders.removeFirst();
    return writeAtomic(dataFolder + QLatin1Char('/') + kWrittenFoldersFile,
                       (folders.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8(), 0600);
}

Result<QString> setAside(const QString& path, const QStringList& companions, const QDateTime& when) {
    const QString stamp =
        (when.isValid() ? when : QDateTime::currentDateTime()).toString(QStringLiteral("yyyyMMdd-HHmmss"));
    auto exists = [](const QString& p) {
        struct stat st {};
        return ::lstat(enc(p).constData(), &st) == 0;
    };
    // The companions present now go with the file.
    QStringList present;
    for (const QString& c : companions)
        if (exists(path + c)) present << c;
    int err = EEXIST;
    for (int n = 1; n < 100 && err == EEXIST; ++n) {
        const QString aside = path + QStringLiteral(".bad-") + stamp + (n == 1 ? QString() : QStringLiteral("-%1").arg(n));
        if (std::any_of(present.cbegin(), present.cend(), [&](const QString& c) { return exists(aside + c); })) continue;
        // The companions first: a write-ahead log left behind without its
        // file would be played into whatever file takes the name next.
        QStringList moved;
        err = 0;
        for (const QString& c : present) {
            err = linkNoReplace(AT_FDCWD, enc(path + c).constData(), enc(aside + c).constData());
            if (err != 0) break;
            moved << c;
        }
        if (err == 0) err = linkNoReplace(AT_FDCWD, enc(path).constData(), enc(aside).constData());
        if (err == 0) return aside;
        for (const QString& c : moved) (void)linkNoReplace(AT_FDCWD, enc(aside + c).constData(), enc(path + c).constData());
    }
    return fail(Error::fromErrno(err, QStringLiteral("cannot set %1 aside: %2").arg(path, errnoText(err))));
}

Result<void> makeDirs(const QString& path, int mode) {
    if (!QDir::isAbsolutePath(path))
        return fail(Error(
            Error::Code::invalid,
            QStringLiteral("The folder \u201C%1\u201D is not given by its full path. Choose it again in Settings.").arg(path)));
    QByteArray p = enc(QDir::cleanPath(path));
    for (int i = 1; i <= p.size(); ++i) {
        if (i == p.size() || p[i] == '/') {
            const QByteArray part = p.left(i);
            if (::mkdir(part.constData(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST)
                return fail(failure(QStringLiteral("cannot create folder"), QString::fromLocal8Bit(part), errno));
        }
    }
    struct stat st {};
    if (::stat(p.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return fail(Error(Error::Code::invalid, path + QStringLiteral(": not a folder"), {}, ENOTDIR));
    return {};
}

Result<OwnFolder> OwnFolder::open(const QString& path, const Options& options) {
    const QString what = options.called.isEmpty() ? path : options.called;
    const QByteArray p = enc(path);
    if (options.make && ::mkdir(p.constData(), 0700) != 0 && errno != EEXIST) {
        const int err = errno;
        return fail(Error::fromErrno(err, QStringLiteral("cannot create %1: %2").arg(what, errnoText(err))));
    }
    struct stat st {};
    if (::lstat(p.constData(), &st) != 0) {
        const int err = errno;
        return fail(Error::fromErrno(err, QStringLiteral("cannot look at %1: %2").arg(what, errnoText(err))));
    }
    if (!S_ISDIR(st.st_mode)) return fail(Error(Error::Code::invalid, QStringLiteral("%1 is not a folder").arg(what)));
    Fd dir(::open(p.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.fd < 0) {
        const int err = errno;
        if (err == ELOOP || err == ENOTDIR)
            return fail(Error(Error::Code::invalid, QStringLiteral("%1 is not a folder").arg(what)));
        return fail(Error::fromErrno(err, QStringLiteral("cannot open %1: %2").arg(what, errnoText(err))));
    }
    // What was opened is what counts: the look above may have seen another.
    if (::fstat(dir.fd, &st) != 0 || !S_ISDIR(st.st_mode))
        return fail(Error(Error::Code::invalid, QStringLiteral("%1 is not a folder").arg(what)));
    if (st.st_uid != ::getuid())
        return fail(Error(Error::Code::denied, QStringLiteral("%1 belongs to another user").arg(what)));
    // Ours and no link: closing it to others takes nothing from anyone.
    if (options.closeToOthers && (st.st_mode & 077) != 0 && ::fchmod(dir.fd, st.st_mode & 0700) == 0)
        st.st_mode &= ~mode_t(077);
    if (options.privateOnly && (st.st_mode & 077) != 0)
        return fail(Error(Error::Code::denied, QStringLiteral("%1 is open to other users").arg(what)));
    OwnFolder folder(path, dir.fd);
    dir.fd = -1;
    return folder;
}

OwnFolder::OwnFolder(OwnFolder&& other) noexcept : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}

OwnFolder& OwnFolder::operator=(OwnFolder&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        path_ = std::move(other.path_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

OwnFolder::~OwnFolder() {
    if (fd_ >= 0) ::close(fd_);
}

bool detail::plainName(const QString& name) {
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && name != QLatin1String(".") &&
           name != QLatin1String("..") && !name.contains(QChar(0));
}

QString OwnFolder::filePath(const QString& name) const { return path_ + QLatin1Char('/') + name; }

QStringList OwnFolder::names(const std::function<bool(const QString&)>& accept) const {
    QStringList out;
    DIR* stream = ::fdopendir(::fcntl(fd_, F_DUPFD_CLOEXEC, 0));
    if (!stream) return out;
    // The copy shares its place in the folder with the folder's own: from the start.
    ::rewinddir(stream);
    while (const dirent* e = ::readdir(stream)) {
        const QString name = QFile::decodeName(e->d_name);
        if (!plainName(name) || !accept(name)) continue;
        struct stat st {};
        if (::fstatat(fd_, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        out << name;
    }
    ::closedir(stream);
    out.sort();
    return out;
}

qint64 OwnFolder::size(const QString& name) const {
    struct stat st {};
    if (!plainName(name) || ::fstatat(fd_, enc(name).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
        return -1;
    return qint64(st.st_size);
}

Result<QByteArray> OwnFolder::read(const QString& name, qint64 maxBytes) const {
    if (!plainName(name)) return fail(Error(Error::Code::invalid, QStringLiteral("not a regular file")));
    return readRegularAt(fd_, enc(name), maxBytes, false);
}

Result<void> OwnFolder::write(const QString& name, const QByteArray& bytes, int mode, Sync sync) const {
    if (!plainName(name)) return fail(Error(Error::Code::invalid, QStringLiteral("cannot write %1").arg(filePath(name))));
    return writeAtomicAt(fd_, enc(name), filePath(name), bytes, mode, sync);
}

int OwnFolder::removeStrayTemporaries() const { return removeStrayTemporariesAt(fd_); }

Result<void> OwnFolder::rename(const QString& from, const QString& to) const {
    if (!plainName(from) || !plainName(to))
        return fail(Error(Error::Code::invalid, QStringLiteral("cannot move %1").arg(filePath(from))));
    const QByteArray f = enc(from);
    struct stat st {};
    if (::fstatat(fd_, f.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        const int err = errno;
        return fail(failure(QStringLiteral("cannot move"), filePath(from), err));
    }
    if (!S_ISREG(st.st_mode)) return fail(Error(Error::Code::invalid, QStringLiteral("not a regular file")));
    if (::renameat(fd_, f.constData(), fd_, enc(to).constData()) != 0) {
        const int err = errno;
        return fail(failure(QStringLiteral("cannot move"), filePath(from), err));
    }
    return {};
}

Result<void> OwnFolder::moveTo(const QString& name, const OwnFolder& to, const QString& toName) const {
    if (!plainName(name) || !plainName(toName))
        return fail(Error(Error::Code::invalid, QStringLiteral("cannot move %1").arg(filePath(name))));
    const QByteArray f = enc(name);
    struct stat st {};
    if (::fstatat(fd_, f.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        const int err = errno;
        return fail(failure(QStringLiteral("cannot move"), filePath(name), err));
    }
    if (!S_ISREG(st.st_mode)) return fail(Error(Error::Code::invalid, QStringLiteral("not a regular file")));
    if (::renameat2(fd_, f.constData(), to.fd_, enc(toName).constData(), RENAME_NOREPLACE) != 0) {
        const int err = errno;
        return fail(failure(QStringLiteral("cannot move"), filePath(name), err));
    }
    return {};
}

namespace {

// File systems that write a block in place when it is written again, so
// that a file's room taken once stays its own: no write through a mapping
// then needs room the disk may no longer have (which would end the writer
// with SIGBUS). Btrfs does when a file is told not to copy its blocks.
constexpr long kExt4 = 0xEF53, kXfs = 0x58465342, kTmpfs = 0x01021994, kBtrfs = 0x9123683E;

bool rewritesInPlace(int fd) {
    struct statfs fs {};
    if (::fstatfs(fd, &fs) != 0) return false;
    const long type = long(fs.f_type);
    if (type == kExt4 || type == kXfs || type == kTmpfs) return true;
    int flags = 0;
    return type == kBtrfs && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
           ::ioctl(fd, FS_IOC_SETFLAGS, &(flags |= FS_NOCOW_FL)) == 0;
}

} // namespace

Result<int> OwnFolder::createUnnamed(qint64 size) const {
    Fd file(::openat(fd_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (file.fd < 0) {
        const int err = errno;
        return fail(failure(QStringLiteral("cannot create a file in"), path_, err));
    }
    if (!rewritesInPlace(file.fd))
        return fail(Error(Error::Code::unsupported, QStringLiteral("%1 may need room to write a file again").arg(path_)));
    if (const int err = ::posix_fallocate(file.fd, 0, off_t(size)); err != 0)
        return fail(failure(QStringLiteral("cannot make room in"), path_, err));
    return std::exchange(file.fd, -1);
}

Result<void> OwnFolder::link(int fd, const QString& name) const {
    if (!plainName(name)) return fail(Error(Error::Code::invalid, QStringLiteral("cannot name %1").arg(filePath(name))));
    // Through the process's own view of the descriptor: a file without a
    // name has no other way in, and no privilege is needed.
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
    if (::linkat(AT_FDCWD, self.constData(), fd_, enc(name).constData(), AT_SYMLINK_FOLLOW) != 0) {
        const int err = errno;
        return fail(failure(QStringLiteral("cannot name"), filePath(name), err));
    }
    return {};
}

bool OwnFolder::remove(const QString& name) const {
    if (!plainName(name)) return false;
    const QByteArray n = enc(name);
    struct stat st {};
    if (::fstatat(fd_, n.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return false;
    return ::unlinkat(fd_, n.constData(), 0) == 0;
}

Result<void> ensurePrivateFolder(const QString& path, const QString& called) {
    OwnFolder::Options options;
    options.privateOnly = true;
    options.called = called;
    const Result<OwnFolder> folder = OwnFolder::open(path, options);
    if (!folder) return fail(folder.error());
    return {};
}

Result<QString> userPrivateFolder(const QString& name) {
    // The runtime folder is the user's alone and lives in memory; the cache
    // folder stands in where a session has none.
    QString base = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (base.isEmpty() || !QDir::isAbsolutePath(base) || !QFileInfo(base).isDir()) {
        base = qEnvironmentVariable("XDG_CACHE_HOME");
        if (base.isEmpty() || !QDir::isAbsolutePath(base)) base = QDir::homePath() + QStringLiteral("/.cache");
        if (auto made = makeDirs(base, 0700); !made) return fail(made.error());
    }
    const QString path = base + QLatin1Char('/') + name;
    if (auto ok = ensurePrivateFolder(path); !ok) return fail(ok.error());
    return path;
}

QString privateTempDir() {
    static std::once_flag once;
    static QString dir;
    std::call_once(once, [] {
        QString base = qEnvironmentVariable("XDG_RUNTIME_DIR");
        if (base.isEmpty() || !QFileInfo(base).isWritable()) base = QDir::tempPath();
        QByteArray tmpl = enc(base + QStringLiteral("/tarnwick-XXXXXX"));
        if (::mkdtemp(tmpl.data())) {
            dir = QString::fromLocal8Bit(tmpl);
            std::atexit([] { QDir(dir).removeRecursively(); });
        }
    });
    return dir;
}

} // namespace tw::files
