#pragma once
// File operations that never replace what is already there and never leave a
// torn file behind.
// Errors say "<what> <path>: <reason>" with the errno's text as detail and
// the errno itself as native code.
#include "system/result.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QJsonObject;

namespace tw::files {

// Every temporary file the program makes in a folder has one form,
// ".tarnwick-" + 12 lowercase hexadecimal digits + ".part", so that what a
// killed writer left behind is known for ours and nothing else ever is.
// A fresh such name in the folder (not created).
QString temporaryPath(const QString& folder);

// The writer of a temporary holds a lock on it (an open file description's
// write lock, which the kernel drops with the writer) from before its first
// byte until it has its final name or is gone: a temporary with bytes whose
// lock is free has no writer left. Locks the file open as `fd` so; false
// where the file system has no locks.
bool holdAsWriter(int fd);

// Which file a name stood for when a record of it was written: its inode,
// its size and when it was made (an inode number goes to the next file once
// its file is gone). A name that later holds another file (or none) is not
// this one.
struct FileIdentity {
    quint64 inode = 0; // 0: not known (the file was made without a temporary)
    qint64 size = -1;
    qint64 bornNs = 0; // 0: the file system does not keep it
    bool operator==(const FileIdentity&) const = default;
};
// The identity of the regular file at `path` (a link is not followed).
std::optional<FileIdentity> identityOf(const QString& path);
// Whether `path` holds the file `id` names: the same size, inode and time
// made (as far as the file system keeps it). An identity without its inode
// names no file.
bool holds(const QString& path, const FileIdentity& id);
// An identity in a record: "<key>Inode" (as text: it may not fit a JSON
// number), "<key>Size" and "<key>Born" (as text).
void putIdentity(QJsonObject& record, const QString& key, const std::optional<FileIdentity>& id);
// The identity a record names under `key`; nothing when it names none.
std::optional<FileIdentity> identityIn(const QJsonObject& record, const QString& key);

// How far a whole-file write goes before it is named: to the disk (synced:
// it survives a power cut), or to the kernel (it survives a kill of the
// program, which is all a short-lived record needs, and costs no wait).
enum class Sync { ToDisk, ToKernel };

// Writes the bytes to a temporary file beside `path`, syncs it and renames it
// over `path`: readers see the old file or the new one, never a torn one.
[[nodiscard]] Result<void> writeAtomic(const QString& path, const QByteArray& bytes, int mode = 0644,
                                       Sync sync = Sync::ToDisk);
// Removes the temporaries that killed writes left in the folder of `path`
// (removeStrayTemporaries() of that folder). Returns how many went.
int removeStaleTemporaries(const QString& path);
// Removes this user's regular files in `folder` whose names `ours` accepts
// and that were last written at least `minAgeSeconds` ago. Links and
// folders stay. Returns how many went.
int removeOwnFiles(const QString& folder, const std::function<bool(const QByteArray& name)>& ours, int minAgeSeconds);

// Reads a regular file of at most `maxBytes` bytes. A device, FIFO, socket
// or folder, named directly or through a link, is refused without being
// opened for reading, so a read never blocks and never runs without end.
// The error's text is the reason in words, without the path: notFound for
// a missing file, invalid for one that is not a regular file, tooLarge.
[[nodiscard]] Result<QByteArray> readRegularFile(const QString& path, qint64 maxBytes);

// Creates `path` only if nothing is there (O_EXCL) and writes the bytes.
// On a failed write the partial file is removed. A taken name fails with
// the code `exists`.
[[nodiscard]] Result<void> createExclusive(const QString& path, const QByteArray& bytes, int mode = 0644);

// Publishes a picture so that it appears complete or not at all: the bytes
// go to a hidden temporary file in `folder` (created exclusively with
// `mode`), are synced, and the file then takes the first free name of
// name(1), name(2)... without replacing anything (rename with no-replace,
// else a hard link). A kill at any moment leaves at worst a temporary that
// removeStrayTemporaries() clears, never a partial file under a final name
// (on a file system with neither, the name is created exclusively and
// written in place, the best it allows).
// Returns the path written; a failed write removes the temporary and says
// why under the first free name, the one the file would have taken
// ("cannot write <path>: File too large").
// `choosing`, when given, hears each free name just before the file takes
// it (a name already taken is passed over without a word), with the identity
// the file will have there, so a record of the file's name can be written
// before the file has it and tell it later from another file of that name.
using Choosing = std::function<void(const QString& path, const FileIdentity& id)>;
[[nodiscard]] Result<QString> publishUnique(const QString& folder, const std::function<QString(int)>& name,
                                            const QByteArray& bytes, int attempts = 10000, int mode = 0644,
                                            const Choosing& choosing = {});
// Whether a file name has the form of our temporaries.
bool isTemporaryName(const QString& fileName);
// Whether it has the form earlier versions gave the temporaries of a take's
// trim: ".tarnwick-trim-<UUID in capitals>.mp4" (or ".gif").
bool isOlderTemporaryName(const QString& fileName);
// Removes our temporaries of either form (regular files of this user, never
// links or folders) in `folder` whose writer is gone: one whose writer's
// lock is free. Where a temporary cannot be locked before it has its name
// (no unnamed files), an empty one may be a writer's between making it and
// locking it: it goes once it was last written a minute ago, as do those
// where the file system has no locks and those of the older form (written
// by versions that did not lock). Returns how many went.
int removeStrayTemporaries(const QString& folder);

// A record, in the program's data folder, of the other folders the user
// saved into by name (Save As), so that the launch cleanup looks for our
// temporaries there as well as in the folders it always writes to. One
// absolute folder a line, the newest last, at most kWrittenFoldersKept.
inline constexpr int kWrittenFoldersKept = 64;
// Adds `folder` (made absolute and clean) to the record in `dataFolder`,
// or moves it to the end when it is there; the record is replaced whole.
[[nodiscard]] Result<void> noteWrittenFolder(const QString& dataFolder, const QString& folder);
// The folders of that record; none when it is missing or unreadable, and
// only absolute folders from it.
QStringList writtenFolders(const QString& dataFolder);

// Sets a file that cannot be read aside, so that nothing ever writes over
// it: renamed in its folder to "<name>.bad-<yyyyMMdd-HHmmss>" of `when`
// ("-2", "-3"... after it when that is taken), never replacing anything. A
// folder or anything else in the file's place moves the same way. The
// files beside it named by `companions` ("-wal" gives "<name>-wal") follow
// it under the new name, or none moves. Returns the new path; the error's
// detail is the errno's text.
[[nodiscard]] Result<QString> setAside(const QString& path, const QStringList& companions = {},
                                       const QDateTime& when = {});

// Moves a file without replacing an existing target (renameat2 NOREPLACE).
// Across file systems a regular file is copied into a temporary of ours in
// the target's folder, synced, given the target's name without replacing,
// and only then removed here: whatever moment a kill comes at, the target's
// name holds the whole file or nothing, and what is left of the copy is a
// temporary that removeStrayTemporaries() clears. A kill after the copy has
// its name and before the source goes leaves the file at both names: a
// record of the move written from `choosing` tells the two apart.
// `choosing`, when given, hears the target just before the file takes it,
// with the identity the file will have there (a copy is a new file).
[[nodiscard]] Result<void> moveNoReplace(const QString& from, const QString& to, const Choosing& choosing = {});
// Moves a file as moveNoReplace() does to the first free name of name(1),
// name(2)... in `folder` (a name taken meanwhile is passed over; across
// file systems the file is copied once, whatever names it tries). Returns
// the path it took; when every name is taken, the code `exists`.
[[nodiscard]] Result<QString> moveUnique(const QString& from, const QString& folder,
                                         const std::function<QString(int)>& name, int attempts,
                                         const Choosing& choosing = {});

// Creates the folder and its parents. A relative path is refused: it would
// depend on the folder the program happened to start in.
[[nodiscard]] Result<void> makeDirs(const QString& path, int mode = 0755);

// A folder of ours, opened: a real folder (a link in its place is refused,
// never followed) that belongs to this user. Every look, read, write and
// removal in it goes through the folder that was opened, by a plain name in
// it, never through a link: a link put in its place later leads nowhere,
// and a file that is a link is neither read nor removed. Any thread.
class OwnFolder {
public:
    struct Options {
        bool make = true;          // made (0700, parent must exist) when missing
        bool privateOnly = false;  // nobody else may enter it (mode 0700)
        bool closeToOthers = false; // one that others may enter is closed to them (0700)
        QString called;            // how errors name it ("its folder"); the path when empty
    };
    [[nodiscard]] static Result<OwnFolder> open(const QString& path, const Options& options);
    [[nodiscard]] static Result<OwnFolder> open(const QString& path) { return open(path, Options{}); }

    OwnFolder(OwnFolder&& other) noexcept;
    OwnFolder& operator=(OwnFolder&& other) noexcept;
    OwnFolder(const OwnFolder&) = delete;
    OwnFolder& operator=(const OwnFolder&) = delete;
    ~OwnFolder();

    const QString& path() const { return path_; }
    QString filePath(const QString& name) const;
    // The regular files in it whose names `accept` takes, by name.
    QStringList names(const std::function<bool(const QString& name)>& accept) const;
    // The size of the regular file `name`; -1 when there is none.
    qint64 size(const QString& name) const;
    // Reads the regular file `name` as readRegularFile() does.
    [[nodiscard]] Result<QByteArray> read(const QString& name, qint64 maxBytes) const;
    // Writes `name` as writeAtomic() does.
    [[nodiscard]] Result<void> write(const QString& name, const QByteArray& bytes, int mode, Sync sync) const;
    // Removes the regular file `name`; false when there is none.
    bool remove(const QString& name) const;
    // Renames the regular file `from` to `to` in it, replacing a file there.
    [[nodiscard]] Result<void> rename(const QString& from, const QString& to) const;
    // Moves the regular file `name` into the folder `to` as `toName`, never
    // replacing a file there (the code `exists`), nor across file systems
    // (a plain failure). Neither folder is reached through a link.
    [[nodiscard]] Result<void> moveTo(const QString& name, const OwnFolder& to, const QString& toName) const;
    // Moves the regular file `name` into `to` under the first free name of
    // nameFor(1), nameFor(2)... as files::moveUnique() moves it: across file
    // systems copied whole into a temporary there first, named, and only
    // then removed here. Returns the name it took in `to`.
    [[nodiscard]] Result<QString> moveUnique(const QString& name, const OwnFolder& to,
                                             const std::function<QString(int)>& nameFor, int attempts,
                                             const Choosing& choosing = {}) const;
    // removeStrayTemporaries() in it.
    int removeStrayTemporaries() const;
    // A file of `size` bytes in it that has no name yet: it goes with its
    // last descriptor (or mapping) unless link() names it, so a kill leaves
    // nothing of it. Its room on the disk is taken from the start, so that
    // writing into it through a mapping never finds the disk full (the
    // code noSpace when there is no room now); a file system that cannot
    // promise that (it may copy a block on its rewrite) makes none
    // (unsupported). The descriptor is the caller's to close.
    [[nodiscard]] Result<int> createUnnamed(qint64 size) const;
    // Gives the file open as `fd` the name `name` in it, never replacing a
    // file there (the code `exists`): a second name when it has one, its
    // first when createUnnamed made it.
    [[nodiscard]] Result<void> link(int fd, const QString& name) const;

private:
    OwnFolder(QString path, int fd) : path_(std::move(path)), fd_(fd) {}
    QString path_;
    int fd_ = -1;
};

// Makes `path` a private folder, or accepts the one already there: a real
// folder (a link is refused, never followed) that belongs to this user and
// that nobody else may enter (mode 0700). Its parent must exist. Errors name
// it as `called` ("its folder"), the path when empty.
[[nodiscard]] Result<void> ensurePrivateFolder(const QString& path, const QString& called = {});
// A private folder named `name` in the user's runtime folder
// ($XDG_RUNTIME_DIR), or in the user's cache folder when there is no usable
// runtime folder; made on first use, checked on every use. Files in it
// outlive the process.
[[nodiscard]] Result<QString> userPrivateFolder(const QString& name);

// A private (0700) temporary folder of this process, made on first use under
// $XDG_RUNTIME_DIR or the system temp folder, and removed at exit.
QString privateTempDir();

// A file in a Trash: where it lies now and its ".trashinfo" entry.
struct Trashed {
    QString path;
    QString infoPath;
};
// Moves a file to the Trash of its own volume, as the freedesktop Trash
// specification has it: the home Trash when the file lies on the home
// Trash's file system, else the volume's shared ".Trash/<uid>" (a sticky
// folder that is not a link) or its ".Trash-<uid>". It never copies across
// file systems, so a large file goes at once or not at all, and a kill
// leaves no part of it in a Trash.
// A volume without such a Trash fails with Error::Code::unsupported (the
// file is then untouched).
// `naming`, when given, hears where the file goes before its entry is
// written (again for each name tried), so that a record of it can say
// where to look whatever moment a kill comes at (dropEntryWithoutFile).
[[nodiscard]] Result<Trashed> trashOnVolume(const QString& path,
                                            const std::function<void(const Trashed&)>& naming = {});
// The same, told nothing.
[[nodiscard]] Result<Trashed> moveToTrash(const QString& path);
// Puts a trashed file back at `to`, never over a file, and drops its entry.
[[nodiscard]] Result<void> restoreFromTrash(const Trashed& trashed, const QString& to);
// An entry a kill left without its file (written, or cut short as it was
// written, for a move into the Trash that never came): its ".trashinfo"
// goes, when no file lies at its place and it names `original` (the file
// it was written for) or nothing yet. True when it went.
bool dropEntryWithoutFile(const Trashed& trashed, const QString& original);
// Removes our temporaries (removeStrayTemporaries()) in the "files" and
// "info" of the Trash of the volume that `onVolumeOf` lies on, where that
// Trash is there and ours; nothing is made. Returns how many went.
int removeStrayTrashTemporaries(const QString& onVolumeOf);

// strerror text of an errno value.
QString errnoText(int err);

} // namespace tw::files
