#pragma once
// Holding the desktop's notifications back (Do Not Disturb) while a take is
// recorded, through whichever way this desktop offers:
//  - the notification server's own hold (org.freedesktop.Notifications
//    Inhibit and UnInhibit, where the server offers them). The hold belongs
//    to a D-Bus connection of our own, and the server lets it go when that
//    connection closes, so a crash never leaves notifications held;
//  - GNOME's "show-banners" setting, set through the gsettings program run
//    with an argument list, never a shell;
//  - none: nothing can be held.
// A backend says whether it can hold now (and through what), whether
// notifications are held now, and holds or lets go. Its calls are awaited
// on the GUI thread; finding the backend blocks, so it runs off it.
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace tw::quiet {

// Whether a backend can hold notifications now: ready (with what it holds
// them through), missing, or there twice (a helper found twice).
struct Presence {
    enum class Kind { ready, missing, duplicated };
    Kind kind = Kind::missing;
    QString identifier;  // for ready
    friend bool operator==(const Presence&, const Presence&) = default;
};

// A program's exit status and its standard output (UTF-8, bad bytes replaced).
struct RunResult {
    int status = 0;
    QString output;
};

// Runs `program` with `args` (no shell), standard input and error on
// /dev/null, and reads its output to the end. The program runs in a
// process group of its own; at `limitSeconds` the whole group is killed and
// reading stops. None when it cannot start, ends by a signal or runs past
// the limit. Blocks: call it off the GUI thread, or await run().
std::optional<RunResult> runBlocking(const QString& program, const QStringList& args, double limitSeconds);
QCoro::Task<std::optional<RunResult>> run(QString program, QStringList args, double limitSeconds);

class Backend {
public:
    virtual ~Backend();
    // The word that names it in reports ("notifications", "gnome").
    virtual QString name() const = 0;
    virtual QCoro::Task<Presence> presence() = 0;
    // Whether notifications are held now; none when that cannot be told.
    virtual QCoro::Task<std::optional<bool>> isOn() = 0;
    // Holds them (on) or lets our hold go (off); whether that was done.
    virtual QCoro::Task<bool> set(bool on) = 0;
};

inline constexpr const char* kGSettings = "/usr/bin/gsettings";

// The notification server's hold, on the session bus of this process.
std::shared_ptr<Backend> notificationServer();
// GNOME's show-banners setting through the gsettings program.
std::shared_ptr<Backend> gnomeBanners(QString program = QString::fromLatin1(kGSettings));

// Whether the session's notification server offers its hold (blocks for up
// to a second).
bool notificationServerHolds();
// Whether this is a GNOME session whose show-banners setting can be
// written through `program` (blocks while gsettings answers).
bool gnomeBannersWritable(const QString& program = QString::fromLatin1(kGSettings));

// The backend this desktop offers, in the order above; none when it offers
// none. Blocks: call it off the GUI thread, or await findBackend().
std::shared_ptr<Backend> systemBackend();
QCoro::Task<std::shared_ptr<Backend>> findBackend();

} // namespace tw::quiet
