#pragma once
// A folder on another file system than the test's folders, for moves that
// must copy: a tmpfs of the test's own where the program entered its own
// mount namespace (own_mounts.h), else a folder under /dev/shm. None, with
// the reason, when neither lies on another device than the test folder.
#include "support/own_mounts.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <cstdlib>
#include <sys/stat.h>

namespace tw::test {

inline dev_t deviceOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_dev : dev_t(0);
}

struct OtherDisk {
    QString folder; // empty: none
    QString why;    // why there is none
    bool underShm = false;
    OtherDisk() = default;
    OtherDisk(const OtherDisk&) = delete;
    OtherDisk& operator=(const OtherDisk&) = delete;
    ~OtherDisk() {
        // A folder of the machine's shared memory goes with the test; a
        // tmpfs of the test's own goes with its namespace.
        if (underShm && !folder.isEmpty()) QDir(folder).removeRecursively();
    }
};

// Fills `disk` with a fresh folder named `name` on another file system than
// freshDir()'s. `ownMounts`: the program entered its own mount namespace.
inline void makeOtherDisk(OtherDisk& disk, bool ownMounts, const QString& name, int kb = 256 * 1024) {
    const QString here = freshDir(name + QStringLiteral("-here"));
    const dev_t local = deviceOf(here);
    if (ownMounts) {
        const QString mounted = freshDir(name);
        if (mountTmpfs(mounted, kb) && deviceOf(mounted) != local) {
            disk.folder = mounted;
            return;
        }
    }
    QByteArray shm = "/dev/shm/tarnwick-test-XXXXXX";
    if (QFileInfo(QStringLiteral("/dev/shm")).isDir() && ::mkdtemp(shm.data())) {
        const QString folder = QString::fromLocal8Bit(shm);
        if (deviceOf(folder) != local) {
            disk.folder = folder;
            disk.underShm = true;
            return;
        }
        QDir(folder).removeRecursively();
    }
    disk.why = QStringLiteral(
        "no second file system here: no tmpfs can be mounted, and /dev/shm is missing or on the "
        "test folder's device");
}

} // namespace tw::test
