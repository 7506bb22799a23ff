#pragma once
// Other programs' preference domains: the property-list file
// "<domain>.plist" of another program, read for the settings import and
// written for the takeover of its hot keys. The files lie under a root
// folder (the home folder unless told otherwise) at the places the other
// programs keep them: "Library/Preferences/<domain>.plist", and for a
// sandboxed copy "Library/Containers/<domain>/Data/Library/Preferences/
// <domain>.plist". Nothing else of the other program is touched.
//
// They are outside input: a file is read only when it is a regular file of
// at most kMaxFileBytes, through the bounded reader, and written back only
// after the whole of it parsed; the rewrite changes the keys asked for and
// nothing else (every other value comes back exactly as it was, in the
// file's own format, XML or binary: checked by reading the new bytes back
// before they are written), and replaces the file atomically.
// Safe from any thread; nothing is cached.
#include "system/plist.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <optional>

namespace tw::prefs {

// Preference files are small; a bigger file is not one.
inline constexpr qint64 kMaxFileBytes = 4 << 20;

// What a rewrite does to each key named: store the value, or remove the key
// (no value).
using Changes = QMap<QString, std::optional<PlistValue>>;

// The file's dictionary, or why there is none. A missing file is not an
// error: it reads as no dictionary.
[[nodiscard]] Result<std::optional<PlistDict>> readFile(const QString& path);

// The bytes of a preference file with `changes` made to its top-level
// dictionary, in the same format. Refused (with the reason) when the bytes
// are not a whole property-list dictionary, or hold text that the writer
// cannot carry (a NUL character). Empty bytes stand for a new file, written
// as a binary list as the other platform's preference store writes one.
[[nodiscard]] Result<QByteArray> rewrite(const QByteArray& bytes, const Changes& changes);

// Makes the changes to the file at `path`: read (a regular file, not a
// link), rewritten, then put in place atomically with the file's own mode.
// A missing file is created (0600) when there is something to store; a file
// that cannot be read whole is left as it is and the write refused.
[[nodiscard]] Result<void> updateFile(const QString& path, const Changes& changes);

class Domains {
public:
    // The folder that holds "Library/"; empty means the home folder.
    explicit Domains(QString root = {});

    QString root() const { return root_; }
    // Where the domain's file lies, and where a sandboxed copy keeps it.
    // Nothing for a name that is not one plain file name.
    std::optional<QString> path(const QString& domain) const;
    std::optional<QString> containerPath(const QString& domain) const;

    // The domain's values; nothing when there is no such file or it cannot
    // be read whole (which is logged).
    std::optional<PlistDict> read(const QString& domain) const;
    std::optional<PlistDict> readContainer(const QString& domain) const;
    // The same, with why a file that is there could not be read (its
    // sentence names no path); no file is no values, not a failure.
    [[nodiscard]] Result<std::optional<PlistDict>> load(const QString& domain) const;
    [[nodiscard]] Result<std::optional<PlistDict>> loadContainer(const QString& domain) const;
    // updateFile() on the domain's file.
    [[nodiscard]] Result<void> write(const QString& domain, const Changes& changes) const;

private:
    QString root_;
};

} // namespace tw::prefs
