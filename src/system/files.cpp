#include "system/files.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QJsonValue>
#include <QRandomGenerator>
#include <QUrl>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace tw::files {

namespace {

const QString kExists = QStringLiteral("File exists");

QByteArray enc(const QString& p) { return QFile::encodeName(p); }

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

// A name already taken; the sentence every caller has seen.
Error taken(const QString& path) { return Error(Error::Code::exists, path + QStringLiteral(": ") + kExists, {}, EEXIST); }

} // namespace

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

// Creates a temporary of ours exclusively in the folder open as `dirFd`,
// locked as its writer's; its descriptor (and name), or -1 with errno.
// Where the file system makes unnamed files, the file is locked before it
// has its name, so no temporary of ours is ever seen there without its
// writer's lock while the writer lives.
int openTemporary(int dirFd, int mode, QByteArray* name) {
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

// Whether every temporary of ours in the folder was locked before it had its
// name (the file system makes unnamed files), so that one without a lock
// has no writer, whatever it holds.
bool lockedFromBirth(int dirFd) {
    const int probe = ::openat(dirFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (probe < 0) return false;
    ::close(probe);
    return QFileInfo::exists(QStringLiteral("/proc/self/fd"));
}

// A descriptor closed on every path.
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            if (fd >= 0) ::close(fd);
            fd = std::exchange(other.fd, -1);
        }
        return *this;
    }
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// The writer's lock of a temporary, kept past the close of the descriptor
// that wrote it (whose close still reports a failed write) until the file
// has its final name or is gone.
Fd keepWriterLock(int fd) { return Fd(::fcntl(fd, F_DUPFD_CLOEXEC, 0)); }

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

bool holdAsWriter(int fd) {
    struct flock lock = wholeFile(F_WRLCK);
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

namespace {
std::optional<FileIdentity> identityAt(int dirFd, const char* path, int flags) {
    struct statx sx {};
    if (::statx(dirFd, path, flags | AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_INO | STATX_SIZE | STATX_BTIME, &sx) != 0 ||
        !S_ISREG(sx.stx_mode))
        return std::nullopt;
    FileIdentity id{quint64(sx.stx_ino), qint64(sx.stx_size), 0};
    if (sx.stx_mask & STATX_BTIME) id.bornNs = qint64(sx.stx_btime.tv_sec) * 1000000000 + sx.stx_btime.tv_nsec;
    return id;
}
} // namespace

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

namespace {

// Gives the temporary its final name without replacing: 0, EEXIST, or why not.
int linkNoReplace(int dir, const char* from, const char* to) {
    if (::renameat2(dir, from, dir, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
    // File systems without the no-replace flag: a hard link never replaces either.
    if (::linkat(dir, from, dir, to, 0) != 0) return errno;
    ::unlinkat(dir, from, 0);
    return 0;
}

} // namespace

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

namespace {
// A plain name in a folder: no way into another one.
bool plainName(const QString& name) {
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && name != QLatin1String(".") &&
           name != QLatin1String("..") && !name.contains(QChar(0));
}
} // namespace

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

Result<void> moveToTrash(const QString& path) {
    QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    if (dataHome.isEmpty()) dataHome = QDir::homePath() + QStringLiteral("/.local/share");
    const QString trash = dataHome + QStringLiteral("/Trash");
    if (auto r = makeDirs(trash + QStringLiteral("/files"), 0700); !r) return r;
    if (auto r = makeDirs(trash + QStringLiteral("/info"), 0700); !r) return r;
    const QFileInfo fi(path);
    const QString base = fi.fileName();
    const QString absolute = fi.absoluteFilePath();
    for (int i = 1; i < 10000; ++i) {
        const QString name = i == 1 ? base : QStringLiteral("%1.%2").arg(base).arg(i);
        const QString info = QStringLiteral("[Trash Info]\nPath=%1\nDeletionDate=%2\n")
                                 .arg(QString::fromLatin1(QUrl::toPercentEncoding(absolute, "/")),
                                      QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")));
        const QString infoPath = trash + QStringLiteral("/info/") + name + QStringLiteral(".trashinfo");
        auto r = createExclusive(infoPath, info.toUtf8(), 0600);
        if (!r) {
            if (r.error().is(Error::Code::exists)) continue;
            return r;
        }
        auto m = moveNoReplace(path, trash + QStringLiteral("/files/") + name);
        if (!m) {
            ::unlink(enc(infoPath).constData());
            if (m.error().is(Error::Code::exists)) continue;
            return m;
        }
        return {};
    }
    return fail(Error(Error::Code::exists, QStringLiteral("no free name in the Trash")));
}

namespace {

// A Trash folder of ours: a real folder (never a link) that this user owns,
// with its "files" and "info" inside, made when missing.
Result<void> ownTrash(const QString& trash) {
    for (const QString& dir : {trash, trash + QStringLiteral("/files"), trash + QStringLiteral("/info")}) {
        if (::mkdir(enc(dir).constData(), 0700) != 0 && errno != EEXIST) return fail(failure(QStringLiteral("cannot create"), dir, errno));
        struct stat st {};
        if (::lstat(enc(dir).constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
            return fail(Error(Error::Code::denied, dir + QStringLiteral(": not a Trash folder of ours")));
    }
    return {};
}

// The top folder of the file system `dev` that `dir` lies on.
QString mountTop(const QString& dir, dev_t dev) {
    QString top = QDir::cleanPath(dir);
    while (top != QStringLiteral("/")) {
        const QString up = QFileInfo(top).path();
        struct stat st {};
        if (::stat(enc(up).constData(), &st) != 0 || st.st_dev != dev) break;
        top = up;
    }
    return top;
}

// The Trash of a volume's top folder that this user may use, when any.
std::optional<QString> volumeTrash(const QString& top) {
    const QString uid = QString::number(::getuid());
    const QString shared = top + QStringLiteral("/.Trash");
    struct stat st {};
    if (::lstat(enc(shared).constData(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX))
        if (ownTrash(shared + QLatin1Char('/') + uid)) return shared + QLatin1Char('/') + uid;
    const QString mine = top + QStringLiteral("/.Trash-") + uid;
    if (ownTrash(mine)) return mine;
    return std::nullopt;
}

} // namespace

Result<Trashed> trashOnVolume(const QString& path, const std::function<void(const Trashed&)>& naming) {
    const QFileInfo fi(path);
    const QString absolute = QDir::cleanPath(fi.absoluteFilePath());
    struct stat file {};
    if (::lstat(enc(absolute).constData(), &file) != 0) return fail(failure(QStringLiteral("cannot look at"), absolute, errno));
    QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    if (dataHome.isEmpty() || !QDir::isAbsolutePath(dataHome)) dataHome = QDir::homePath() + QStringLiteral("/.local/share");
    if (auto r = makeDirs(dataHome, 0700); !r) return fail(r.error());
    struct stat home {};
    if (::stat(enc(dataHome).constData(), &home) != 0) return fail(failure(QStringLiteral("cannot look at"), dataHome, errno));

    QString trash;
    QString recorded = absolute; // the Path= of the entry
    if (home.st_dev == file.st_dev) {
        trash = dataHome + QStringLiteral("/Trash");
        if (auto r = ownTrash(trash); !r) return fail(r.error());
    } else {
        const QString top = mountTop(QFileInfo(absolute).path(), file.st_dev);
        const std::optional<QString> found = volumeTrash(top);
        if (!found)
            return fail(Error(Error::Code::unsupported, QStringLiteral("the disk of %1 has no Trash").arg(absolute)));
        trash = *found;
        recorded = QDir(top).relativeFilePath(absolute); // entries of a volume's Trash are relative to its top
    }
    const QString base = fi.fileName();
    for (int i = 1; i < 10000; ++i) {
        const QString name = i == 1 ? base : QStringLiteral("%1.%2").arg(base).arg(i);
        const QString info = QStringLiteral("[Trash Info]\nPath=%1\nDeletionDate=%2\n")
                                 .arg(QString::fromLatin1(QUrl::toPercentEncoding(recorded, "/")),
                                      QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")));
        const QString infoPath = trash + QStringLiteral("/info/") + name + QStringLiteral(".trashinfo");
        auto r = createExclusive(infoPath, info.toUtf8(), 0600);
        if (!r) {
            if (r.error().is(Error::Code::exists)) continue;
            return fail(r.error());
        }
        const QString target = trash + QStringLiteral("/files/") + name;
        if (naming) naming(Trashed{target, infoPath});
        // One file system: a rename, never a copy.
        if (::renameat2(AT_FDCWD, enc(absolute).constData(), AT_FDCWD, enc(target).constData(), RENAME_NOREPLACE) == 0)
            return Trashed{target, infoPath};
        const int e = errno;
        ::unlink(enc(infoPath).constData());
        if (e == EEXIST) continue;
        return fail(failure(QStringLiteral("cannot move to the Trash"), absolute, e));
    }
    return fail(Error(Error::Code::exists, QStringLiteral("no free name in the Trash")));
}

Result<void> restoreFromTrash(const Trashed& trashed, const QString& to) {
    if (auto r = moveNoReplace(trashed.path, to); !r) return r;
    ::unlink(enc(trashed.infoPath).constData());
    return {};
}

} // namespace tw::files
