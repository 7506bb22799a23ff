#pragma once
// A file system of a test's own: a small tmpfs mounted in a mount namespace
// of the test process (and the programs it starts), so that a disk can be
// really full without touching the machine's. Entering the namespace must
// happen while the process has a single thread: call enterOwnMountNamespace()
// from a static object's initialiser, before main.
#include <QByteArray>
#include <QFile>
#include <QString>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace tw::test {

inline bool writeProcText(const char* path, const char* text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const ssize_t n = ::write(fd, text, std::strlen(text));
    ::close(fd);
    return n == ssize_t(std::strlen(text));
}

// Whether the process now has mounts of its own.
inline bool enterOwnMountNamespace() {
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(uid == 0 ? CLONE_NEWNS : CLONE_NEWNS | CLONE_NEWUSER) != 0) return false;
    if (uid != 0) {
        writeProcText("/proc/self/setgroups", "deny");
        if (!writeProcText("/proc/self/uid_map", QByteArray("0 " + QByteArray::number(uid) + " 1").constData()) ||
            !writeProcText("/proc/self/gid_map", QByteArray("0 " + QByteArray::number(gid) + " 1").constData()))
            return false;
    }
    return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// A tmpfs of `kb` KiB at `dir` (in the namespace entered above).
inline bool mountTmpfs(const QString& dir, int kb) {
    const QByteArray options = "size=" + QByteArray::number(kb) + "k,mode=0700";
    return ::mount("tarnwick-full", QFile::encodeName(dir).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                   options.constData()) == 0;
}

// Fills the file system of `dir` until it refuses a byte (".filler" in it).
inline bool fill(const QString& dir) {
    const int fd = ::open(QFile::encodeName(dir + QStringLiteral("/.filler")).constData(),
                          O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const QByteArray chunk(4096, '\0');
    int err = 0;
    while (err == 0)
        if (::write(fd, chunk.constData(), size_t(chunk.size())) < 0) err = errno;
    ::close(fd);
    return err == ENOSPC;
}

} // namespace tw::test
