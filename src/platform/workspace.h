#pragma once
// The desktop's own handlers for our files: opening a file or folder with
// its default application, and showing a file selected in the file manager.
// GUI thread (reveal answers through the calling thread's event loop).
#include <QString>
#include <QUrl>
#include <functional>

namespace tw::workspace {

// How long a file manager may take to answer ShowItems before the folder is
// opened instead; long enough for one started on demand, short enough that
// a click never seems lost.
inline constexpr int kRevealTimeoutMs = 2000;

// Opens with the desktop's default application (xdg-open and its kin).
bool open(const QUrl& url);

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

} // namespace tw::workspace
