#pragma once
// The desktop's own handlers for our files: opening a file or folder with
// its default application, and showing a file selected in the file manager.
// GUI thread (reveal answers through the calling thread's event loop).
//
// Other programs: an installed program found by its application id, its
// running processes, asking one to quit and starting it again. A process
// counts as the program's only when it runs exactly the program's
// executable (the path /proc gives, links resolved) for this very user; it
// is asked to quit with SIGTERM, never killed; and a program is started by
// its path with an argument list, never through a shell.
#include "system/result.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <optional>

class QTimer;

namespace tw::workspace {

// How long a file manager may take to answer ShowItems before the folder is
// opened instead; long enough for one started on demand, short enough that
// a click never seems lost.
inline constexpr int kRevealTimeoutMs = 2000;

// Opens with the desktop's default application (xdg-open and its kin).
bool open(const QUrl& url);
// Whether an installed program is set to open files of a MIME type (or of
// a type it is a kind of), by the desktop's association files.
bool hasHandler(const QString& mimeType);
// Opens a file with the program the desktop has for its type; false, and
// nothing started, when there is none.
bool openFile(const QString& path);

enum class Revealed {
    Selected,      // the file manager shows the file selected
    FolderOpened,  // no file manager answered: the file's folder was opened
    Failed,        // neither worked
};

using Opener = std::function<bool(const QUrl&)>;

// Shows the file selected in the file manager
// (org.freedesktop.FileManager1.ShowItems on the session bus). When no file
// manager answers in time, opens the file's folder through `openFolder`
// (open() when empty). `done`, when given, hears how it went, later, on the
// calling thread.
void reveal(const QString& path, std::function<void(Revealed)> done = {}, Opener openFolder = {},
            int timeoutMs = kRevealTimeoutMs);

// ---- other programs

// An installed program: the desktop entry "<id>.desktop" of the XDG
// applications folders (the first found, as the desktop picks it) and what
// its Exec line starts.
struct Application {
    QString id;
    QString entry;          // the desktop entry's path
    QString executable;     // absolute, links resolved
    QStringList arguments;  // the Exec line's own arguments, field codes dropped
};

// The program an id names; nothing when no entry has it, the entry is
// hidden or not an application, or its Exec line does not name one
// program of its own: one that needs a shell to read it, one that is not
// an executable file, or a shell, "env" or another starter of programs
// (whose path many processes share, so it names none of them).
std::optional<Application> application(const QString& id);
// The words of a desktop entry's Exec value as the desktop-entry rules read
// them (quoting, escapes), field codes dropped; nothing when it is not
// well formed or uses a character that only a shell gives a meaning.
std::optional<QStringList> execWords(const QString& exec);
// The value of `key` in the [Desktop Entry] group of an entry's text
// (string escapes read); nothing when absent.
std::optional<QString> desktopEntryValue(const QByteArray& entry, const QString& key);

// Process ids of this user's processes that run exactly `executable`
// (this process left out).
QList<qint64> runningProcesses(const QString& executable);
// SIGTERM to one such process, after making sure once more, through a
// process handle that cannot move to another process, that it still runs
// `executable` for this user. False when it did not hold or the signal
// failed.
bool askToQuit(qint64 pid, const QString& executable);
// Starts the program in the background, detached from this process, its
// input and output on /dev/null. Its process id, or why not.
[[nodiscard]] Result<qint64> launch(const QString& executable, const QStringList& arguments);

// Follows one program's processes by looking at /proc every `intervalMs`:
// changed() when the set of its process ids gained or lost one. The
// executable is asked again at every look (the program may be installed or
// removed meanwhile); an empty one has no processes, and while there is
// none the looks come only every kAbsentIntervalMs, so an idle process
// watching for a program that is not installed does not wake up for it.
class ProcessWatch : public QObject {
    Q_OBJECT
public:
    static constexpr int kIntervalMs = 1500;
    static constexpr int kAbsentIntervalMs = 60000;
    explicit ProcessWatch(std::function<QString()> executable, int intervalMs = kIntervalMs,
                          QObject* parent = nullptr);
    ~ProcessWatch() override;
    void start();
    QSet<qint64> processes() const { return seen_; }
    // Looks now, outside the timer.
    void look();

Q_SIGNALS:
    void changed(bool launched, bool terminated);

private:
    void pace(bool installed);

    std::function<QString()> executable_;
    QTimer* timer_;
    int intervalMs_;
    QSet<qint64> seen_;
};

} // namespace tw::workspace
