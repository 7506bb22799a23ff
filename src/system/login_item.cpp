/*
 * Decides whether the program starts at login by reading, writing and removing desktop entry
 * files. Reading goes through readEntry and parseEntry into an Entry, whose Exec value execProgram
 * turns back into a path for samePath to compare with the program. Writing goes the other way,
 * through entryText and execValue, so the two escapings must stay exact inverses. Both statusWord
 * and set ask isInstalled first, and nothing is kept between calls: the state is in the files
 * alone.
 */
#include "system/login_item.h"

#include "system/files.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QStandardPaths>
#include <QStringList>
#include <cerrno>
#include <optional>
#include <unistd.h>

namespace tw::LoginItem {

namespace {

constexpr qint64 kMaxEntryBytes = 64 * 1024;

QString fileName() {
    return QString::fromLatin1(kAppID) + QStringLiteral(".desktop");
}

QString configHome() {
    const QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    // An unset, empty or relative value counts as absent and gives way to ~/.config.
    return QDir::isAbsolutePath(base) ? base : QDir::homePath() + QStringLiteral("/.config");
}

// The system-wide autostart entries of the same name, most important first.
QStringList systemEntryPaths() {
    QString dirs = qEnvironmentVariable("XDG_CONFIG_DIRS");
    if (dirs.isEmpty()) dirs = QStringLiteral("/etc/xdg");
    QStringList out;
    for (const QString& d : dirs.split(QLatin1Char(':'), Qt::SkipEmptyParts))
        if (QDir::isAbsolutePath(d)) out << d + QStringLiteral("/autostart/") + fileName();
    return out;
}

// The keys of an entry's "[Desktop Entry]" group (localised keys left out),
// values with the string escapes undone; nothing when it has no such group.
std::optional<QMap<QString, QString>> parseEntry(const QByteArray& bytes) {
    QMap<QString, QString> keys;
    bool inGroup = false, seen = false;
    for (const QByteArray& raw : bytes.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
        if (line.startsWith(QLatin1Char('['))) {
            // Another header, such as that of an action group, ends the group, so an Exec below it
            // is not taken for the entry's own.
            inGroup = line == QStringLiteral("[Desktop Entry]");
            seen = seen || inGroup;
            continue;
        }
        if (!inGroup) continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0) continue;
        const QString key = line.left(eq).trimmed();
        if (key.contains(QLatin1Char('['))) continue;
        QString value;
        const QString v = line.mid(eq + 1).trimmed();
        for (qsizetype i = 0; i < v.size(); ++i) {
            // A lone backslash at the very end has nothing to escape and is kept.
            if (v[i] != QLatin1Char('\\') || i + 1 == v.size()) {
                value += v[i];
                continue;
            }
            const QChar n = v[++i];
            // Any other escaped character stands for itself, so a doubled backslash becomes one.
            value += n == QLatin1Char('s')   ? QChar(u' ')
                     : n == QLatin1Char('n') ? QChar(u'\n')
                     : n == QLatin1Char('t') ? QChar(u'\t')
                     : n == QLatin1Char('r') ? QChar(u'\r')
                                             : n;
        }
        // The first of duplicate keys wins.
        if (!keys.contains(key)) keys.insert(key, value);
    }
    // A group without keys still counts as an entry and gives an empty map; only a missing group
    // gives nothing.
    if (!seen) return std::nullopt;
    return keys;
}

// A missing key reads as empty text, which is neither true nor false. Callers rely on this: no
// Hidden means not hidden, and no X-GNOME-Autostart-enabled means not disabled.
bool isTrue(const QString& v) {
    return v.trimmed() == QStringLiteral("true");
}
bool isFalse(const QString& v) {
    return v.trimmed() == QStringLiteral("false");
}

// Three states: absent, present but unreadable, and present with keys. Keys are filled in only in
// the last.
struct Entry {
    bool present = false;
    bool readable = false;
    QMap<QString, QString> keys;
};

Entry readEntry(const QString& path) {
    Entry e;
    auto bytes = files::readRegularFile(path, kMaxEntryBytes);
    // Other failures, such as a denied permission, still count as present, so a search stops at
    // this file instead of falling through to a less important one.
    if (!bytes) {
        // A file where a folder of the path goes means no entry either.
        e.present = !bytes.error().is(Error::Code::notFound) && bytes.error().native != ENOTDIR;
        return e;
    }
    e.present = true;
    if (auto keys = parseEntry(*bytes)) {
        e.readable = true;
        e.keys = *keys;
    }
    return e;
}

// The entry the desktop goes by: the user's, else the first system one.
Entry effectiveEntry() {
    Entry user = readEntry(entryPath());
    // The user's entry masks the system ones even when it is hidden or unreadable.
    if (user.present) return user;
    for (const QString& p : systemEntryPaths()) {
        Entry e = readEntry(p);
        if (e.present) return e;
    }
    return {};
}

bool samePath(const QString& a, const QString& b) {
    if (a.isEmpty() || b.isEmpty()) return false;
    const QString ca = QFileInfo(a).canonicalFilePath(), cb = QFileInfo(b).canonicalFilePath();
    // Canonical paths resolve symbolic links, so a link in a bin folder matches its target. They
    // are empty for a file that does not exist, and then the cleaned spellings are compared.
    if (!ca.isEmpty() && !cb.isEmpty()) return ca == cb;
    return QDir::cleanPath(a) == QDir::cleanPath(b);
}

// An argument quoted for "Exec", then the whole escaped as a string value.
QString execValue(const QString& program) {
    QString quoted;
    // Quoting comes first, string escaping last: /opt/a$b becomes "/opt/a\$b" and is stored as
    // "/opt/a\\$b". Reading undoes them in reverse, parseEntry halving the backslashes and
    // execProgram removing the quoting.
    for (QChar c : program) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    // A single percent sign would start a field code in Exec, so /opt/50% is written with "%%".
    quoted = QLatin1Char('"') + quoted.replace(QLatin1Char('%'), QStringLiteral("%%")) + QLatin1Char('"');
    return quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
}

QString stringValue(const QString& text) {
    QString out = text;
    out.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    // Blanks around a value are trimmed on reading, so a leading space survives only as "\s".
    if (out.startsWith(QLatin1Char(' '))) out = QStringLiteral("\\s") + out.mid(1);
    return out;
}

Error writeFailure(const QString& path, int err) {
    return Error::fromErrno(
        err, QStringLiteral("Could not write %1: %2.").arg(QDir::toNativeSeparators(path), files::errnoText(err)));
}

} // namespace

QString runningProgram() {
    // Qt knows the path only once the application object exists; before that the result is empty,
    // which isInstalled refuses.
    return QCoreApplication::instance() ? QCoreApplication::applicationFilePath() : QString();
}

QStringList installedEntryPaths() {
    QString home = qEnvironmentVariable("XDG_DATA_HOME");
    if (!QDir::isAbsolutePath(home)) home = QDir::homePath() + QStringLiteral("/.local/share");
    QString dirs = qEnvironmentVariable("XDG_DATA_DIRS");
    if (dirs.isEmpty()) dirs = QStringLiteral("/usr/local/share:/usr/share");
    // The user's own folder goes first, because isInstalled stops at the first entry present.
    QStringList out{home + QStringLiteral("/applications/") + fileName()};
    for (const QString& d : dirs.split(QLatin1Char(':'), Qt::SkipEmptyParts))
        if (QDir::isAbsolutePath(d)) out << d + QStringLiteral("/applications/") + fileName();
    return out;
}

bool isInstalled(const QString& program) {
    const QFileInfo fi(program);
    if (!fi.isAbsolute() || !fi.isFile() || !fi.isExecutable()) return false;
    for (const QString& path : installedEntryPaths()) {
        const Entry e = readEntry(path);
        if (!e.present) continue;
        // The desktop goes by the first entry of a name; a hidden one is deleted.
        if (!e.readable || isTrue(e.keys.value(QStringLiteral("Hidden")))) return false;
        QString exec = execProgram(e.keys.value(QStringLiteral("Exec")));
        // A packaged entry may name just the command, so it is looked up on PATH before the
        // comparison.
        if (!exec.isEmpty() && !exec.contains(QLatin1Char('/'))) exec = QStandardPaths::findExecutable(exec);
        // The first entry present settles the answer: if it starts another program, later folders
        // are not tried.
        return samePath(exec, program);
    }
    return false;
}

QString entryPath() {
    return configHome() + QStringLiteral("/autostart/") + fileName();
}

QString execProgram(const QString& value) {
    const QString v = value.trimmed();
    QString out;
    if (v.startsWith(QLatin1Char('"'))) {
        // Expects a value whose string escapes parseEntry has already undone. Arguments after the
        // closing quote are ignored.
        for (qsizetype i = 1; i < v.size(); ++i) {
            const QChar c = v[i];
            if (c == QLatin1Char('"')) return out.replace(QStringLiteral("%%"), QStringLiteral("%"));
            // The character after a backslash is taken literally, so an escaped quote does not end
            // the argument.
            if (c == QLatin1Char('\\') && i + 1 < v.size()) {
                out += v[++i];
                continue;
            }
            out += c;
        }
        return {}; // no closing quote
    }
    // Unquoted, the program ends at the first space: "tarnwick %U" gives "tarnwick".
    out = v.section(QLatin1Char(' '), 0, 0, QString::SectionSkipEmpty);
    return out.replace(QStringLiteral("%%"), QStringLiteral("%"));
}

Result<QByteArray> entryText(const QString& program) {
    // A newline in the path would end the Exec line and let the rest be read as further keys.
    for (QChar c : program)
        if (c.category() == QChar::Other_Control)
            return fail(Error(Error::Code::invalid,
                              QStringLiteral("Tarnwick's location cannot be written into an autostart entry.")));
    QString text = QStringLiteral(
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Tarnwick\n");
    text += QStringLiteral("Exec=") + execValue(program) + QLatin1Char('\n');
    // TryExec holds a plain path, so it takes the string escapes but no quotes. Desktops skip an
    // entry whose TryExec program is gone, for instance after the package is removed.
    text += QStringLiteral("TryExec=") + stringValue(program) + QLatin1Char('\n');
    text += QStringLiteral(
        "Terminal=false\n"
        "X-GNOME-Autostart-enabled=true\n");
    return text.toUtf8();
}

QString statusWord(const QString& program) {
    if (!isInstalled(program)) return QStringLiteral("no-bundle");
    const Entry e = effectiveEntry();
    if (!e.present) return QStringLiteral("not-registered");
    if (!e.readable) return QStringLiteral("unknown");
    if (isTrue(e.keys.value(QStringLiteral("Hidden"))) ||
        isFalse(e.keys.value(QStringLiteral("X-GNOME-Autostart-enabled"))))
        return QStringLiteral("not-registered");
    // An entry without a usable Exec gives an empty path, which matches nothing, so the word is
    // then "not-found".
    if (samePath(execProgram(e.keys.value(QStringLiteral("Exec"))), program)) return QStringLiteral("enabled");
    return QStringLiteral("not-found");
}

bool isOn(const QString& program) {
    return statusWord(program) == QStringLiteral("enabled");
}

Result<void> set(bool on, const QString& program) {
    if (!isInstalled(program))
        return fail(Error(Error::Code::unsupported,
                          QStringLiteral("Open at login is available when Tarnwick runs from an installed package.")));
    const QString path = entryPath();
    if (on) {
        // The text is made before the disk is touched, so a path that cannot be written leaves no
        // folder or file behind.
        auto text = entryText(program);
        if (!text) return fail(text.error());
        if (auto made = files::makeDirs(QFileInfo(path).absolutePath()); !made) return made;
        // Replaces whatever entry the user had, including the "Hidden=true" one written when
        // turning off.
        if (auto written = files::writeAtomic(path, *text, 0644); !written)
            return fail(writeFailure(path, written.error().native));
        return {};
    }
    // No entry to remove is as good as removed, so turning off twice succeeds.
    if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT) {
        // Kept at once, since building the message may change errno.
        const int err = errno;
        return fail(Error::fromErrno(
            err, QStringLiteral("Could not remove %1: %2.").arg(QDir::toNativeSeparators(path), files::errnoText(err))));
    }
    // A system-wide entry of the same name still starts the program: the
    // user's own entry says to skip it.
    const Entry system = effectiveEntry();
    // With the user's file gone, effectiveEntry can only have found a system one. An unreadable
    // one is overridden too, as it cannot be shown to be hidden; one already hidden needs no
    // override.
    if (system.present && !(system.readable && isTrue(system.keys.value(QStringLiteral("Hidden"))))) {
        const QByteArray hidden = "[Desktop Entry]\nType=Application\nName=Tarnwick\nHidden=true\n";
        if (auto made = files::makeDirs(QFileInfo(path).absolutePath()); !made) return made;
        if (auto written = files::writeAtomic(path, hidden, 0644); !written)
            return fail(writeFailure(path, written.error().native));
    }
    return {};
}

} // namespace tw::LoginItem
