#pragma once
// The takeover of Pikora's global keys: at the first launch its shortcuts,
// save folder and format come over where we have none of our own; taking
// over switches off, inside Pikora's own preferences, every Pikora shortcut
// that is also one of ours (its values kept in our backup first), asks
// Pikora to quit and registers all our keys; giving back restores Pikora's
// entries, moves our clashing keys to Ctrl+Alt and starts Pikora again.
// The state lives in our settings ("pikoraTakeover.*"). GUI thread.
#include "app/hotkey_center.h"
#include "system/plist.h"
#include "system/prefs.h"
#include "system/workspace.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <map>
#include <optional>
#include <qcoro/qcorotask.h>
#include <set>

namespace tw {

class Defaults;

// Pikora on this computer: its preference domain under a root folder (the
// home folder unless told), its installed program (the desktop entry named
// by its id) and that program's processes of this user. A small value.
class PikoraHost {
public:
    static constexpr const char* kBundleID = "cc.qvaren.pikora";
    explicit PikoraHost(QString root = {}, QString appID = QString::fromLatin1(kBundleID));

    const prefs::Domains& domains() const { return domains_; }
    // The whole domain (the window-grab look reads it); nothing without one.
    std::optional<PlistDict> domain() const;
    // Its shortcut entries ("KeyboardShortcuts_*"), "defaultFolder" and
    // "saveFormat"; empty when the domain has none.
    PlistDict readPikora() const;
    // Stores (or with no value removes) keys in its domain.
    [[nodiscard]] Result<void> write(const prefs::Changes& changes) const;

    std::optional<workspace::Application> application() const;
    bool isInstalled() const { return application().has_value(); }
    QString executable() const;
    QList<qint64> running() const;
    // SIGTERM to every running instance; how many were asked.
    int askToQuit() const;
    // Starts it in the background unless it runs already.
    void openInBackground() const;

private:
    prefs::Domains domains_;
    QString appID_;
};

namespace PikoraTakeover {

enum class State { pending, done, givenBack };
QString rawValue(State s);
// "pikoraTakeover.state": "done", "givenBack", anything else pending.
State state(const Defaults& defaults);

inline constexpr const char* kStateKey = "pikoraTakeover.state";
inline constexpr const char* kSealedKey = "pikoraTakeover.sealed";
inline constexpr const char* kBackupKey = "pikoraTakeover.backup";
inline constexpr const char* kTakenAtKey = "pikoraTakeover.takenAt";
inline constexpr const char* kLastWaitKey = "pikoraTakeover.lastWait";
inline constexpr const char* kImportedKey = "pikoraTakeover.imported";
inline constexpr const char* kShortcutPrefix = "KeyboardShortcuts_";
// Pikora's wait for quitting: this many looks, this far apart.
inline constexpr int kQuitLooks = 40;
inline constexpr int kQuitLookMs = 100;

// The three actions Pikora shares with us, with its names for them.
const std::map<HotkeyCenter::Action, QString>& pikoraNames();
// Where a clashing key of ours goes when Pikora gets its keys back (Ctrl+Alt).
Shortcut commandOptionKey(HotkeyCenter::Action action);

// Copies Pikora's shared shortcuts, save folder and format into `into`
// where it has no value of its own; the notes of what came over.
QStringList importSettings(const PlistDict& pikora, Defaults& into);
// importSettings() once in the life of the settings ("pikoraTakeover.imported").
void importOnce(Defaults& defaults, const PikoraHost& host);

// The shortcuts Pikora holds: its parsed entries, or `fallback` when it
// has stored none of its own.
std::set<Shortcut> pikoraHeldShortcuts(const PlistDict& pikora, const QList<Shortcut>& fallback);
// The actions we must not register while Pikora runs and the keys are not ours.
std::set<HotkeyCenter::Action> actionsLeftToPikora(State state, bool pikoraRunning, const std::set<Shortcut>& held,
                                                   const std::map<HotkeyCenter::Action, Shortcut>& ours);
// Pikora's entries that hold one of `ours`, sorted.
QStringList clashingKeys(const PlistDict& pikora, const std::set<Shortcut>& ours);
// Records why the takeover still waits (written only when it changed).
void noteWait(const QString& note, Defaults& defaults);

// The takeover; Pikora's clashing keys. Waits at most 4 s for Pikora to quit.
QCoro::Task<QStringList> takeOver(Defaults& defaults, PikoraHost host, HotkeyCenter& keys);
void giveBack(Defaults& defaults, const PikoraHost& host, HotkeyCenter& keys);
// Puts the three shared actions back on Pikora's keys, then takes over.
QCoro::Task<QStringList> takeOverAgain(Defaults& defaults, PikoraHost host, HotkeyCenter& keys);

struct Toast {
    QString title;
    QString body;
};
Toast takeoverToast(const QStringList& keys, const QStringList& clashes, bool sealed);

} // namespace PikoraTakeover

} // namespace tw
