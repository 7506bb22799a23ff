// Other programs: found by their desktop entry, their processes read from
// /proc, asked to quit with SIGTERM, started without a shell.
#include "system/files.h"
#include "system/log.h"
#include "system/workspace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tw::workspace {

namespace {

constexpr qint64 kMaxEntryBytes = 256 * 1024;

// Characters that mean something only to a shell; an Exec line holds them
// only inside quotes.
bool reserved(QChar c) {
    // The space is left out because execWords() splits words at it, and "%" because finish() reads
    // the field codes.
    return QStringView(u"\t\n\"'\\><~|&;$*?#()`").contains(c);
}

// The string escapes of a desktop-entry value; any other backslash stays
// for the Exec quoting to read.
QString unescapeValue(const QString& raw) {
    QString out;
    out.reserve(raw.size());
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const QChar c = raw.at(i);
        // A backslash that ends the value has nothing to escape and is kept as it is.
        if (c != u'\\' || i + 1 == raw.size()) {
            out += c;
            continue;
        }
        const QChar n = raw.at(i + 1);
        const QChar mapped = n == u's' ? QChar(u' ') : n == u'n' ? QChar(u'\n') : n == u't' ? QChar(u'\t')
                             : n == u'r' ? QChar(u'\r') : n == u'\\' ? QChar(u'\\') : QChar();
        // Only the backslash is copied here; the next turn copies the character after it. So \$
        // passes through whole and execWords() can still read it as an escape inside quotes.
        if (mapped.isNull()) {
            out += c;
            continue;
        }
        out += mapped;
        // Steps over the escaped letter, so that two backslashes and an "s" become a backslash and
        // an "s", not a backslash and a space.
        ++i;
    }
    return out;
}

// Programs that start other programs, or read them as scripts: their path
// is shared by many processes and names none of them.
bool startsOthers(const QString& canonical) {
    // Compared with the file name after links are resolved, so a link called "sh" that leads to
    // busybox is caught by "busybox".
    static const QSet<QString> names{
        QStringLiteral("sh"),       QStringLiteral("bash"),   QStringLiteral("dash"),    QStringLiteral("zsh"),
        QStringLiteral("ksh"),      QStringLiteral("mksh"),   QStringLiteral("csh"),     QStringLiteral("tcsh"),
        QStringLiteral("fish"),     QStringLiteral("env"),    QStringLiteral("busybox"), QStringLiteral("flatpak"),
        QStringLiteral("snap"),     QStringLiteral("bwrap"),  QStringLiteral("xdg-open"), QStringLiteral("gio"),
        QStringLiteral("gtk-launch"), QStringLiteral("nohup"), QStringLiteral("setsid"), QStringLiteral("sudo"),
        QStringLiteral("pkexec"),   QStringLiteral("perl"),   QStringLiteral("ruby"),    QStringLiteral("node"),
        QStringLiteral("java"),     QStringLiteral("wine"),   QStringLiteral("mono"),
    };
    const QString name = QFileInfo(canonical).fileName();
    // The prefix takes in versioned interpreters such as "python3.12".
    if (names.contains(name) || name.startsWith(QLatin1String("python"))) return true;
    // Every login shell the system knows, wherever it lives.
    if (const auto shells = files::readRegularFile(QStringLiteral("/etc/shells"), 64 * 1024)) {
        for (const QByteArray& line : shells->split('\n')) {
            const QString shell = QString::fromLocal8Bit(line.trimmed());
            // Both sides are resolved, since a shell may be listed under a linked path. Comment
            // lines do not start with "/" and drop out.
            if (shell.startsWith(u'/') && QFileInfo(shell).canonicalFilePath() == canonical) return true;
        }
    }
    return false;
}

QByteArray readSmall(const QByteArray& path) {
    QFile f(QFile::decodeName(path));
    if (!f.open(QIODevice::ReadOnly)) return {};
    // The read has a fixed bound because files in /proc report a size of 0. A file that cannot be
    // opened gives no bytes, which runsExactly() takes as no match.
    return f.read(16 * 1024);
}

QByteArray procPath(qint64 pid, const char* what) {
    // procPath(42, "exe") is "/proc/42/exe"; with a null `what` it is the process's folder,
    // "/proc/42".
    return "/proc/" + QByteArray::number(pid) + (what ? QByteArray("/") + what : QByteArray());
}

// Whether the process runs `exe` (bytes as /proc gives them) with every
// user id of it this user's.
bool runsExactly(qint64 pid, const QByteArray& exe) {
    char link[4096];
    const ssize_t n = ::readlink(procPath(pid, "exe").constData(), link, sizeof link);
    // readlink() adds no terminator and cuts a long path silently, so a result that fills the
    // buffer is refused as possibly cut. Once the program's file is deleted or replaced, Linux
    // adds " (deleted)" to this link, and the process no longer matches.
    if (n <= 0 || n >= ssize_t(sizeof link) || QByteArray(link, n) != exe) return false;
    const QByteArray me = QByteArray::number(uint(::getuid()));
    for (const QByteArray& line : readSmall(procPath(pid, "status")).split('\n')) {
        if (!line.startsWith("Uid:")) continue;
        // The line holds the real, effective, saved and filesystem user ids, separated by tabs. A
        // set-user-ID program started by this user shows another id among them and is refused.
        const QList<QByteArray> ids = line.mid(4).simplified().split(' ');
        if (ids.size() != 4) return false;
        for (const QByteArray& id : ids)
            if (id != me) return false;
        return true;
    }
    return false;
}

} // namespace

// The first line with the key wins. The key must match whole, so "Name" does not find "Name[de]".
std::optional<QString> desktopEntryValue(const QByteArray& entry, const QString& key) {
    bool inGroup = false;
    for (const QByteArray& raw : entry.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith(u'[')) {
            // Any other group header ends the search within the group, so keys of "[Desktop Action
            // ...]" groups are passed over.
            inGroup = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inGroup || line.startsWith(u'#')) continue;
        const qsizetype eq = line.indexOf(u'=');
        if (eq <= 0 || line.left(eq).trimmed() != key) continue;
        // Trimmed before the escapes are read; the other way round, a space written as \s at the
        // end would be lost.
        return unescapeValue(line.mid(eq + 1).trimmed());
    }
    return std::nullopt;
}

// Reads one character at a time and closes a word at each unquoted space. For example, "/opt/my
// app/run" in quotes followed by --name %U 100%% gives three words: /opt/my app/run, --name and
// 100%.
std::optional<QStringList> execWords(const QString& exec) {
    QStringList words;
    QString word;
    bool inWord = false, quoted = false, wasQuoted = false;
    auto finish = [&]() -> bool {
        // Spaces in a row, or at either end, come here with no word begun and add nothing.
        if (!inWord) return true;
        inWord = false;
        // A quoted word is kept as written: field codes are neither dropped nor refused in it.
        if (!wasQuoted) {
            static const QStringList codes{QStringLiteral("%f"), QStringLiteral("%F"), QStringLiteral("%u"),
                                           QStringLiteral("%U"), QStringLiteral("%i"), QStringLiteral("%c"),
                                           QStringLiteral("%k"), QStringLiteral("%d"), QStringLiteral("%D"),
                                           QStringLiteral("%n"), QStringLiteral("%N"), QStringLiteral("%v"),
                                           QStringLiteral("%m")};
            // A code is dropped only when it is the whole word; --file=%f falls through to the
            // loop below and makes the whole line unreadable.
            if (codes.contains(word)) {
                word.clear();
                return true;  // filled in by a launcher with files or links: none here
            }
            // "%%" is a percent sign; any other field code inside a word is not ours to fill.
            QString out;
            for (qsizetype i = 0; i < word.size(); ++i) {
                if (word.at(i) != u'%') {
                    out += word.at(i);
                } else if (i + 1 < word.size() && word.at(i + 1) == u'%') {
                    out += u'%';
                    ++i;
                } else {
                    return false;
                }
            }
            word = out;
        }
        words << word;
        word.clear();
        wasQuoted = false;
        return true;
    };
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec.at(i);
        if (quoted) {
            if (c == u'"') {
                // `inWord` and `wasQuoted` stay set, so the word is finished at the next space,
                // and an empty pair of quotes still counts as a word.
                quoted = false;
            } else if (c == u'\\') {
                if (i + 1 == exec.size()) return std::nullopt;
                const QChar n = exec.at(++i);
                // Inside quotes a backslash may stand only before a double quote, a backquote, a
                // dollar sign or another backslash.
                if (!QStringView(u"\"`$\\").contains(n)) return std::nullopt;
                word += n;
            } else if (c == u'`' || c == u'$') {
                return std::nullopt;
            } else {
                word += c;
            }
            continue;
        }
        if (c == u' ') {
            if (!finish()) return std::nullopt;
            continue;
        }
        if (c == u'"') {
            // A quote opens only at the start of a word.
            if (inWord) return std::nullopt;
            inWord = quoted = wasQuoted = true;
            continue;
        }
        // `wasQuoted` is still set here only when text follows a closing quote without a space, as
        // in "a"b, which is refused.
        if (wasQuoted || reserved(c) || c.unicode() < 0x20) return std::nullopt;
        inWord = true;
        word += c;
    }
    // The last word has no space after it to close it, so it is finished here, once no quote is
    // left open.
    if (quoted || !finish()) return std::nullopt;
    // A line of nothing but field codes, such as %U, ends up without a program to name.
    if (words.isEmpty()) return std::nullopt;
    return words;
}

std::optional<Application> application(const QString& id) {
    // A slash would let the id point into another folder than the applications folders themselves.
    if (id.isEmpty() || id.contains(u'/')) return std::nullopt;
    const QString entry = QStandardPaths::locate(QStandardPaths::ApplicationsLocation, id + QStringLiteral(".desktop"));
    if (entry.isEmpty()) return std::nullopt;
    const auto text = files::readRegularFile(entry, kMaxEntryBytes);
    if (!text) return std::nullopt;
    // An entry without a Hidden key compares unequal to "true" and goes on; one without a Type is
    // accepted below as well.
    if (desktopEntryValue(*text, QStringLiteral("Hidden")) == QStringLiteral("true")) return std::nullopt;
    if (const auto type = desktopEntryValue(*text, QStringLiteral("Type")); type && *type != QLatin1String("Application"))
        return std::nullopt;
    const auto exec = desktopEntryValue(*text, QStringLiteral("Exec"));
    const auto words = exec ? execWords(*exec) : std::nullopt;
    if (!words) {
        twLog.info("application %{public}s: its entry names no program of its own", id);
        return std::nullopt;
    }
    QString program = words->front();
    // A bare name is looked up in PATH. When it is not found the result is empty, which the next
    // check refuses along with relative paths such as "bin/app".
    if (!program.contains(u'/')) program = QStandardPaths::findExecutable(program);
    if (!QDir::isAbsolutePath(program)) return std::nullopt;
    const QFileInfo info(program);
    // Links are resolved because /proc gives the resolved path of a running program, and
    // runsExactly() compares the two byte for byte. The result is empty when the file does not
    // exist.
    const QString canonical = info.canonicalFilePath();
    if (canonical.isEmpty() || !QFileInfo(canonical).isFile() || !QFileInfo(canonical).isExecutable()) return std::nullopt;
    // Tested on the resolved path, so a command that is only a link to a starter, as those in
    // /snap/bin are to snap, is refused too.
    if (startsOthers(canonical)) {
        twLog.info("application %{public}s: its entry starts it through %{public}s", id, canonical);
        return std::nullopt;
    }
    return Application{id, entry, canonical, words->mid(1)};
}

QList<qint64> runningProcesses(const QString& executable) {
    QList<qint64> out;
    if (!QDir::isAbsolutePath(executable)) return out;
    // Compared as bytes in the file system's encoding, since a path in /proc need not be valid
    // text.
    const QByteArray exe = QFile::encodeName(executable);
    DIR* proc = ::opendir("/proc");
    if (!proc) return out;
    const uid_t me = ::getuid();
    const qint64 self = ::getpid();
    while (dirent* e = ::readdir(proc)) {
        char* end = nullptr;
        const long long pid = std::strtoll(e->d_name, &end, 10);
        // Names that are not wholly a number, such as "self" or "cpuinfo", leave `end` before the
        // terminator and are skipped.
        if (pid <= 1 || !end || *end || pid == self) continue;
        // A quick look at the owner before reading more.
        struct stat st {};
        // A process may end between the listing and this call; stat() then fails and it is left
        // out.
        if (::stat(procPath(pid, nullptr).constData(), &st) != 0 || st.st_uid != me) continue;
        if (runsExactly(pid, exe)) out << pid;
    }
    ::closedir(proc);
    // readdir() promises no order, so the ids are sorted to give callers a steady one.
    std::sort(out.begin(), out.end());
    return out;
}

// True means the signal was sent, not that the process has ended: a program may take its time over
// SIGTERM or ignore it.
bool askToQuit(qint64 pid, const QString& executable) {
    // Never 0, 1 or a group: kill() reads those as many processes.
    if (pid <= 1 || pid == ::getpid() || !QDir::isAbsolutePath(executable)) return false;
    const QByteArray exe = QFile::encodeName(executable);
    // A handle on this very process: should it end and its id go to another
    // process after the check below, the signal still goes nowhere else.
    const int handle = int(::syscall(SYS_pidfd_open, pid_t(pid), 0));
    // ENOSYS means a kernel without process handles, where plain kill() is used below. Any other
    // error, such as ESRCH for a process already gone, ends the attempt.
    if (handle < 0 && errno != ENOSYS) return false;
    bool sent = false;
    if (runsExactly(pid, exe)) {
        if (handle >= 0)
            sent = ::syscall(SYS_pidfd_send_signal, handle, SIGTERM, nullptr, 0) == 0;
        else
            sent = ::kill(pid_t(pid), SIGTERM) == 0;
    }
    if (handle >= 0) ::close(handle);
    return sent;
}

Result<qint64> launch(const QString& executable, const QStringList& arguments) {
    if (!QDir::isAbsolutePath(executable))
        return fail(Error(Error::Code::invalid, QStringLiteral("Not an absolute program path: ") + executable));
    QProcess p;
    p.setProgram(executable);
    p.setArguments(arguments);
    // Otherwise the program would inherit whatever folder this process happens to run in.
    p.setWorkingDirectory(QDir::homePath());
    p.setStandardInputFile(QProcess::nullDevice());
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    qint64 pid = 0;
    // A detached program outlives `p`, whose end does not stop it.
    if (!p.startDetached(&pid))
        return fail(Error(Error::Code::failed, QStringLiteral("Could not start ") + executable, p.errorString()));
    return pid;
}

// Only prepares the timer; no look is taken until start() or look() is called.
ProcessWatch::ProcessWatch(std::function<QString()> executable, int intervalMs, QObject* parent)
    : QObject(parent), executable_(std::move(executable)), timer_(new QTimer(this)), intervalMs_(intervalMs) {
    timer_->setInterval(intervalMs);
    connect(timer_, &QTimer::timeout, this, &ProcessWatch::look);
}

ProcessWatch::~ProcessWatch() = default;

void ProcessWatch::pace(bool installed) {
    // With the default of 1500 ms the pace drops to 60000 ms while the program is absent; an
    // interval already longer than that is kept.
    const int ms = installed ? intervalMs_ : std::max(intervalMs_, kAbsentIntervalMs);
    // Setting the interval of a running timer begins its wait anew, so it is touched only when the
    // value changes.
    if (timer_->interval() != ms) timer_->setInterval(ms);
}

void ProcessWatch::start() {
    const QString exe = executable_ ? executable_() : QString();
    const QList<qint64> now = exe.isEmpty() ? QList<qint64>() : runningProcesses(exe);
    // Processes already running become the starting point without a changed() signal; later looks
    // report only differences from it.
    seen_ = QSet<qint64>(now.begin(), now.end());
    pace(!exe.isEmpty());
    timer_->start();
}

void ProcessWatch::look() {
    const QString exe = executable_ ? executable_() : QString();
    pace(!exe.isEmpty());
    const QList<qint64> list = exe.isEmpty() ? QList<qint64>() : runningProcesses(exe);
    const QSet<qint64> now(list.begin(), list.end());
    // With {10, 20} seen before and {20, 30} now, 30 was launched and 10 terminated, so both flags
    // are true. A program that quits and starts again between two looks is reported this way in
    // one signal.
    const bool launched = !(now - seen_).isEmpty();
    const bool terminated = !(seen_ - now).isEmpty();
    // Stored before the signal, so that a slot calling processes() gets the new set, and one
    // calling look() does not report the same change twice.
    seen_ = now;
    if (launched || terminated) Q_EMIT changed(launched, terminated);
}

} // namespace tw::workspace
