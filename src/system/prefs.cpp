/*
 * Reads and changes property-list dictionaries kept in files, reached either by path or by a
 * domain name turned into a path under one root folder. A read runs through a size-bounded file
 * read and then the parser, with a missing file coming back as an empty optional. A write runs
 * from Domains::write to updateFile, which decides whether there is anything to do, then to
 * rewrite, which builds and checks the new bytes in memory, and last to the atomic file write. A
 * refusal at an earlier step therefore leaves the old file as it was.
 */
#include "system/prefs.h"

#include "system/failure_reason.h"
#include "system/files.h"
#include "system/log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <sys/stat.h>

namespace tw::prefs {

namespace {

Error invalid(const QString& why) {
    return Error(Error::Code::invalid, why);
}

// The writer passes text on as C strings: a NUL would cut it short.
bool holdsNul(const PlistValue& v) {
    // A string is settled here; arrays and dictionaries recurse, so a NUL at any depth is found,
    // and other kinds of value fall through to false.
    if (const auto s = v.toString()) return s->contains(QChar(0));
    if (const PlistArray* a = v.array()) {
        for (const PlistValue& item : *a)
            if (holdsNul(item)) return true;
    }
    if (const PlistDict* d = v.dict()) {
        for (auto it = d->cbegin(); it != d->cend(); ++it)
            if (it.key().contains(QChar(0)) || holdsNul(it.value())) return true;
    }
    return false;
}

// The name becomes one part of a path, so a slash would split it, and ".." would make
// containerPath() climb out of Containers. Dots inside a longer name, as in "org.example.app", are
// fine.
bool isPlainName(const QString& domain) {
    return !domain.isEmpty() && domain != QLatin1String(".") && domain != QLatin1String("..") &&
           !domain.contains(QLatin1Char('/')) && !domain.contains(QChar(0));
}

// Works on its own copy, so the caller still has the old dictionary to compare with. {a: 1, b: 2}
// with a set to 3 and c removed gives {a: 3, b: 2}: removing an absent key changes nothing.
PlistDict changed(PlistDict dict, const Changes& changes) {
    for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
        if (it.value())
            dict.insert(it.key(), *it.value());
        else
            dict.remove(it.key());
    }
    return dict;
}

} // namespace

Result<std::optional<PlistDict>> readFile(const QString& path) {
    const auto bytes = files::readRegularFile(path, kMaxFileBytes);
    if (!bytes) {
        // Only notFound becomes a success without a dictionary. Other failures stay errors, so
        // callers can tell an absent file from an unreadable one.
        if (bytes.error().is(Error::Code::notFound)) return std::optional<PlistDict>();
        return fail(bytes.error());
    }
    const auto parsed = parsePlist(*bytes, kMaxFileBytes);
    if (!parsed) return fail(invalid(QStringLiteral("not a property list (") + parsed.error().text + u')'));
    if (!parsed->value.dict()) return fail(invalid(QStringLiteral("not a dictionary")));
    return std::optional<PlistDict>(*parsed->value.dict());
}

Result<QByteArray> rewrite(const QByteArray& bytes, const Changes& changes) {
    PlistFormat format = PlistFormat::Binary;
    PlistDict before;
    if (!bytes.isEmpty()) {
        // Only a file read whole, every value of it understood, is written back.
        const auto parsed = parsePlist(bytes, kMaxFileBytes);
        if (!parsed) return fail(invalid(QStringLiteral("not a property list (") + parsed.error().text + u')'));
        if (!parsed->value.dict()) return fail(invalid(QStringLiteral("not a dictionary")));
        // The whole tree is checked, not just the keys to be changed, because the writer puts out
        // every value again.
        if (holdsNul(parsed->value)) return fail(invalid(QStringLiteral("holds text with a NUL character")));
        format = parsed->format;
        before = *parsed->value.dict();
    }
    // The check above covered only what the file held. The keys of removals are checked here too,
    // though they carry no value.
    for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
        if (it.key().isEmpty() || it.key().contains(QChar(0)) || (it.value() && holdsNul(*it.value())))
            return fail(invalid(QStringLiteral("a key or value that cannot be written")));
    }
    const PlistDict after = changed(before, changes);
    QByteArray out = writePlist(PlistValue(after), format);
    // What comes out must read back as exactly what went in, changes made,
    // in the same format: a value the writer would alter is never written,
    // nor a file the reader would refuse (the old one stays then).
    if (out.size() > kMaxFileBytes)
        return fail(Error(Error::Code::tooLarge, QStringLiteral("the rewritten file would be too large to read back")));
    const auto check = parsePlist(out, kMaxFileBytes);
    if (!check || check->format != format || !check->value.dict() || *check->value.dict() != after)
        return fail(invalid(QStringLiteral("the rewritten file would not keep every other value")));
    return out;
}

Result<void> updateFile(const QString& path, const Changes& changes) {
    const QByteArray p = QFile::encodeName(path);
    struct stat st {};
    QByteArray bytes;
    int mode = 0600;
    // lstat looks at the link itself where stat would follow it, so a symbolic link fails the
    // S_ISREG test below.
    if (::lstat(p.constData(), &st) == 0) {
        // A link or anything but a file is not replaced by one.
        if (!S_ISREG(st.st_mode)) return fail(invalid(QStringLiteral("not a regular file")));
        auto read = files::readRegularFile(path, kMaxFileBytes);
        if (!read) return fail(read.error());
        bytes = *read;
        // The new file takes over the permission bits alone: a st_mode of 0100644 gives 0644,
        // without the file type.
        mode = int(st.st_mode & 0777);
        // Without this, rewrite() would take the empty bytes for a new file and replace the one
        // that is there.
        if (bytes.isEmpty()) return fail(invalid(QStringLiteral("empty, not a property list")));
        // Nothing to change leaves the file untouched.
        if (const auto before = parsePlist(bytes, kMaxFileBytes); before && before->value.dict())
            if (changed(*before->value.dict(), changes) == *before->value.dict()) return {};
    } else if (errno != ENOENT) {
        // lstat failed for a reason other than absence, such as a folder that may not be searched.
        // Whether a file exists is then unknown, so nothing is written.
        return fail(Error::fromErrno(errno, QStringLiteral("Cannot read ") + path));
    } else {
        bool stores = false;
        for (const auto& v : changes) stores = stores || v.has_value();
        if (!stores) return {};  // nothing to remove from a file that is not there
        if (!QFileInfo(QFileInfo(path).absolutePath()).isDir())
            return fail(Error(Error::Code::notFound, QStringLiteral("its folder is missing")));
    }
    // The bytes are empty here only when the file is missing, which makes rewrite() start from an
    // empty dictionary.
    const auto out = rewrite(bytes, changes);
    if (!out) return fail(out.error());
    return files::writeAtomic(path, *out, mode);
}

// The fallback is settled once, so the path functions can append to root_ without checking it.
Domains::Domains(QString root) : root_(root.isEmpty() ? QDir::homePath() : std::move(root)) {}

std::optional<QString> Domains::path(const QString& domain) const {
    if (!isPlainName(domain)) return std::nullopt;
    return root_ + QStringLiteral("/Library/Preferences/") + domain + QStringLiteral(".plist");
}

std::optional<QString> Domains::containerPath(const QString& domain) const {
    if (!isPlainName(domain)) return std::nullopt;
    return root_ + QStringLiteral("/Library/Containers/") + domain + QStringLiteral("/Data/Library/Preferences/") +
           domain + QStringLiteral(".plist");
}

namespace {

// A bad name, a missing file and an unreadable one all end as no value; only the last is logged,
// with the reason marked public but not the path.
std::optional<PlistDict> readLogged(const std::optional<QString>& path) {
    if (!path) return std::nullopt;
    const auto r = readFile(*path);
    if (!r) {
        twLog.info("other program's preferences unreadable: %s: %{public}s", *path, failureReason(r.error()));
        return std::nullopt;
    }
    return *r;
}

} // namespace

std::optional<PlistDict> Domains::read(const QString& domain) const { return readLogged(path(domain)); }

std::optional<PlistDict> Domains::readContainer(const QString& domain) const {
    return readLogged(containerPath(domain));
}

Result<std::optional<PlistDict>> Domains::load(const QString& domain) const {
    const auto p = path(domain);
    // For a read, a name that cannot be a file is the same as no file; write() refuses it instead,
    // since success would claim that something was stored.
    if (!p) return std::optional<PlistDict>();
    return readFile(*p);
}

Result<std::optional<PlistDict>> Domains::loadContainer(const QString& domain) const {
    const auto p = containerPath(domain);
    if (!p) return std::optional<PlistDict>();
    return readFile(*p);
}

Result<void> Domains::write(const QString& domain, const Changes& changes) const {
    const auto p = path(domain);
    if (!p) return fail(invalid(QStringLiteral("not a domain name")));
    return updateFile(*p, changes);
}

} // namespace tw::prefs
