#pragma once
// What the parts of the file layer share (files.cpp: writes, temporaries,
// identities, folders of ours; files_move.cpp: moves and the Trash). Not
// for use outside src/system/files*.
#include "system/files.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <optional>
#include <unistd.h>
#include <utility>

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace tw::files::detail {

inline QByteArray enc(const QString& p) {
    return QFile::encodeName(p);
}

// Writes every byte, going on after interruptions; false with *err set.
bool writeAll(int fd, const QByteArray& bytes, int* err);
// "<what> <path>: <errno's text>", with the errno as native code.
Error failure(const QString& what, const QString& path, int err);
// A name already taken; the sentence every caller has seen.
Error taken(const QString& path);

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
Fd keepWriterLock(int fd);

// Creates a temporary of ours exclusively in the folder open as `dirFd`,
// locked as its writer's; its descriptor (and name), or -1 with errno.
int openTemporary(int dirFd, int mode, QByteArray* name);
// The identity of the regular file `path` in the folder open as `dirFd`
// (AT_EMPTY_PATH in `flags`: of the descriptor itself); a link is not followed.
std::optional<FileIdentity> identityAt(int dirFd, const char* path, int flags);
// Gives the temporary its final name without replacing: 0, EEXIST, or why not.
int linkNoReplace(int dir, const char* from, const char* to);
// A plain name in a folder: no way into another one.
bool plainName(const QString& name);

} // namespace tw::files::detail
