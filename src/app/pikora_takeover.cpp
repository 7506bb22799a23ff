/*
 * Moves shortcuts between Pikora and this program, in either direction. PikoraHost reads and
 * writes Pikora's preferences and finds, quits or launches its process; the PikoraTakeover
 * functions decide what changes, with their progress kept in Defaults. A takeover stores Pikora's
 * clashing entries as a backup, asks it to quit, turns those entries off and registers our keys
 * again. Giving back runs from that backup: it restores the entries, moves our clashing actions to
 * other keys and reopens Pikora. The backup therefore has to be stored before Pikora's entries
 * change, and it is dropped once they are given back.
 */
#include "app/pikora_takeover.h"

#include "core/save_format.h"
#include "system/defaults.h"
#include "system/log.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <chrono>
#include <qcoro/qcorotimer.h>

namespace tw {

namespace {

const QString kPrefix = QString::fromLatin1(PikoraTakeover::kShortcutPrefix);

QString key(const char* k) {
    return QString::fromLatin1(k);
}

// A missing backup and a value that is not a dictionary both come back as an empty dictionary,
// which giveBack() takes to mean that there is nothing to restore.
PlistDict storedBackup(const Defaults& d) {
    const std::optional<PlistValue> v = d.value(key(PikoraTakeover::kBackupKey));
    return v && v->dict() ? *v->dict() : PlistDict();
}

// Our shortcuts in force, "off" ones left out.
std::set<Shortcut> ourShortcuts(const Defaults& d) {
    std::set<Shortcut> out;
    for (HotkeyCenter::Action a : HotkeyCenter::bindable())
        if (const auto s = HotkeyCenter::shortcut(a, d)) out.insert(*s);
    return out;
}

// Registers every bindable key anew when the centre runs; the actions that failed.
QList<HotkeyCenter::Action> registerAgain(HotkeyCenter& keys) {
    return keys.isInstalled() ? keys.reregister() : keys.failed();
}

} // namespace

PikoraHost::PikoraHost(QString root, QString appID) : domains_(std::move(root)), appID_(std::move(appID)) {}

std::optional<PlistDict> PikoraHost::domain() const {
    return domains_.read(appID_);
}

// Picks out the shortcut entries, the save folder and the save format. Preferences that cannot be
// had give an empty dictionary, the same as preferences holding none of these; takeOver() tells
// the cases apart only as far as asking whether Pikora is installed.
PlistDict PikoraHost::readPikora() const {
    PlistDict out;
    const std::optional<PlistDict> all = domain();
    if (!all) return out;
    for (auto it = all->cbegin(); it != all->cend(); ++it)
        if (it.key().startsWith(kPrefix) || it.key() == QLatin1String("defaultFolder") ||
            it.key() == QLatin1String("saveFormat"))
            out.insert(it.key(), it.value());
    return out;
}

Result<void> PikoraHost::write(const prefs::Changes& changes) const {
    return domains_.write(appID_, changes);
}

std::optional<workspace::Application> PikoraHost::application() const {
    return workspace::application(appID_);
}

QString PikoraHost::executable() const {
    const auto app = application();
    return app ? app->executable : QString();
}

// With no executable known the list is empty, so a Pikora that cannot be found counts as not
// running and takeOver() does not wait for it.
QList<qint64> PikoraHost::running() const {
    const QString exe = executable();
    return exe.isEmpty() ? QList<qint64>() : workspace::runningProcesses(exe);
}

// Returns how many processes were successfully asked, not how many ended. It does not wait;
// takeOver() looks at running() afterwards for that.
int PikoraHost::askToQuit() const {
    const QString exe = executable();
    if (exe.isEmpty()) return 0;
    int asked = 0;
    for (qint64 pid : workspace::runningProcesses(exe)) asked += workspace::askToQuit(pid, exe) ? 1 : 0;
    return asked;
}

// Does nothing when Pikora cannot be found or already has a process, so a second copy is not
// started.
void PikoraHost::openInBackground() const {
    const auto app = application();
    if (!app || !workspace::runningProcesses(app->executable).isEmpty()) return;
    const auto started = workspace::launch(app->executable, app->arguments);
    if (!started) twLog.error("pikora not reopened: %{public}s", started.error().describe());
}

namespace PikoraTakeover {

QString rawValue(State s) {
    switch (s) {
    case State::pending: return QStringLiteral("pending");
    case State::done: return QStringLiteral("done");
    case State::givenBack: return QStringLiteral("givenBack");
    }
    return {};
}

// A missing or unknown word reads as pending. The words compared here must stay the same as those
// in rawValue() and the ones takeOver() and giveBack() store, or a finished takeover would read as
// pending.
State state(const Defaults& defaults) {
    const QString s = defaults.stringValue(key(kStateKey)).value_or(QString());
    if (s == QLatin1String("done")) return State::done;
    if (s == QLatin1String("givenBack")) return State::givenBack;
    return State::pending;
}

// Built on the first call and kept for the life of the program, so the reference stays valid.
// Actions for which Pikora has no name are left out, and so are skipped by importSettings() and
// takeOverAgain().
const std::map<HotkeyCenter::Action, QString>& pikoraNames() {
    static const std::map<HotkeyCenter::Action, QString> names = [] {
        std::map<HotkeyCenter::Action, QString> out;
        for (HotkeyCenter::Action a : HotkeyCenter::bindable())
            if (const QString n = HotkeyCenter::pikoraName(a); !n.isEmpty()) out.emplace(a, n);
        return out;
    }();
    return names;
}

// The key an action moves to when giveBack() returns its present one to Pikora. Each listed action
// has its own key code, so two moved actions do not land on the same shortcut.
Shortcut commandOptionKey(HotkeyCenter::Action action) {
    constexpr uint32_t mask = Shortcut::command | Shortcut::option;  // 2304
    using A = HotkeyCenter::Action;
    switch (action) {
    case A::copyArea: return {19, mask};
    case A::copyScreen: return {18, mask};
    case A::ocr: return {21, mask};
    case A::pinImage: return {23, mask};
    case A::stitch: return {22, mask};
    case A::captureWindow: return {20, mask};
    case A::recordArea: return {26, mask};
    case A::recordGIF: return {28, mask};
    case A::repeatArea:
    case A::escape: break;
    }
    // The key of the action's own default: the one that types "R".
    const auto r = HotkeyCenter::defaultShortcut(A::repeatArea);
    // Follows the default's key code, whatever it is, and falls back to 15 only when the action
    // has no default shortcut.
    return {r ? r->keyCode : 15u, mask};
}

// Fills only settings that `into` does not hold yet, so a choice already made here wins over
// Pikora's. Returns one note for each setting taken, for the log.
QStringList importSettings(const PlistDict& pikora, Defaults& into) {
    QStringList notes;
    for (const auto& [action, name] : pikoraNames()) {
        if (into.contains(HotkeyCenter::settingsKey(action))) continue;
        // A missing entry is read as false, the same value takeOver() writes for "off"; whatever
        // yields no shortcut leaves our setting untouched.
        const auto s = Shortcut::fromPikoraJSON(pikora.value(kPrefix + name, PlistValue(false)));
        if (!s) continue;
        HotkeyCenter::setShortcut(*s, action, into);
        notes << name + u'=' + s->display();
    }
    const QString folderKey = QStringLiteral("saveFolder"), formatKey = QStringLiteral("saveFormat");
    if (!into.contains(folderKey)) {
        const auto folder = pikora.value(QStringLiteral("defaultFolder")).toString();
        // Only a folder that is there: a file or a missing path is no save folder.
        if (folder && !folder->isEmpty() && QDir::isAbsolutePath(*folder) && QFileInfo(*folder).isDir()) {
            into.set(folderKey, *folder);
            notes << QStringLiteral("folder");
        }
    }
    if (!into.contains(formatKey)) {
        if (const auto word = pikora.value(formatKey).toString())
            if (const auto format = saveFormatFromRaw(word->toLower())) {
                into.set(formatKey, rawValue(*format));
                notes << QStringLiteral("format=") + rawValue(*format);
            }
    }
    return notes;
}

void importOnce(Defaults& defaults, const PikoraHost& host) {
    if (defaults.boolValue(key(kImportedKey)).value_or(false)) return;
    // Marked first: an import that fails half-way is never repeated.
    defaults.set(key(kImportedKey), true);
    const QStringList notes = importSettings(host.readPikora(), defaults);
    twLog.info("pikora import: %{public}s", notes.join(u' '));
}

// The fallback stands in only when Pikora has no shortcut entry at all. An entry that yields no
// shortcut still sets `any`: with a single entry of false the result is empty, not the fallback.
std::set<Shortcut> pikoraHeldShortcuts(const PlistDict& pikora, const QList<Shortcut>& fallback) {
    std::set<Shortcut> held;
    bool any = false;
    for (auto it = pikora.cbegin(); it != pikora.cend(); ++it) {
        if (!it.key().startsWith(kPrefix)) continue;
        any = true;
        if (const auto s = Shortcut::fromPikoraJSON(it.value())) held.insert(*s);
    }
    if (!any) held.insert(fallback.begin(), fallback.end());
    return held;
}

// Picks our actions whose shortcut Pikora holds while it runs. If it holds one shortcut and two of
// our actions use it, both are left; once the state is done, or Pikora is not running, none are.
// Pending and givenBack are treated alike.
std::set<HotkeyCenter::Action> actionsLeftToPikora(State state, bool pikoraRunning, const std::set<Shortcut>& held,
                                                   const std::map<HotkeyCenter::Action, Shortcut>& ours) {
    std::set<HotkeyCenter::Action> left;
    if (state == State::done || !pikoraRunning) return left;
    for (const auto& [action, shortcut] : ours)
        if (held.count(shortcut)) left.insert(action);
    return left;
}

// Returns the names of Pikora's entries, prefix included, because takeOver() uses them as keys for
// the backup and the write. Two entries with the same shortcut are both listed.
QStringList clashingKeys(const PlistDict& pikora, const std::set<Shortcut>& ours) {
    QStringList out;
    for (auto it = pikora.cbegin(); it != pikora.cend(); ++it) {
        if (!it.key().startsWith(kPrefix)) continue;
        if (const auto s = Shortcut::fromPikoraJSON(it.value()); s && ours.count(*s)) out << it.key();
    }
    out.sort();
    return out;
}

// Stores a note only when it differs from the last one, so repeating the same wait costs no write.
// takeOver() clears it.
void noteWait(const QString& note, Defaults& defaults) {
    if (defaults.stringValue(key(kLastWaitKey)) == note) return;
    defaults.set(key(kLastWaitKey), note);
}

// `defaults` and `keys` are held by reference across the waits, so both must outlive the task;
// `host` is taken by value and lives in the coroutine itself.
QCoro::Task<QStringList> takeOver(Defaults& defaults, PikoraHost host, HotkeyCenter& keys) {
    const std::set<Shortcut> ours = ourShortcuts(defaults);
    const PlistDict pikora = host.readPikora();
    // Installed, yet none of the entries readPikora() picks could be had. No clash can be found
    // then, so nothing is backed up or turned off for it, and the user has to do that inside
    // Pikora.
    const bool sealed = host.isInstalled() && pikora.isEmpty();
    defaults.set(key(kSealedKey), sealed);
    const QStringList clashes = clashingKeys(pikora, ours);

    // Pikora's own values are kept before anything of its is touched; an
    // entry kept by an earlier takeover stays as it was.
    PlistDict backup = storedBackup(defaults);
    for (const QString& k : clashes)
        if (!backup.contains(k)) backup.insert(k, pikora.value(k));
    defaults.set(key(kBackupKey), backup);

    host.askToQuit();
    // Looks before each sleep, so a Pikora already gone costs no wait. The wait is bounded at
    // kQuitLooks sleeps of kQuitLookMs each.
    for (int i = 0; i < kQuitLooks && !host.running().isEmpty(); ++i) {
        auto waiting = QCoro::sleepFor(std::chrono::milliseconds(kQuitLookMs));
        co_await waiting;
    }
    if (!host.running().isEmpty()) twLog.error("pikora takeover: Pikora did not quit");

    // Written once Pikora has ended, so that it cannot write its own over it.
    if (!clashes.isEmpty()) {
        prefs::Changes off;
        // Off is stored as false instead of removing the entry: with no entries left,
        // pikoraHeldShortcuts() would fall back to its default list and report keys as held.
        for (const QString& k : clashes) off.insert(k, PlistValue(false));
        if (const auto written = host.write(off); !written)
            twLog.error("pikora takeover: its preferences not changed: %{public}s", written.error().describe());
    }

    defaults.set(key(kStateKey), QStringLiteral("done"));
    // Seconds since the epoch, with the milliseconds as the fraction: 1500 ms is stored as 1.5.
    defaults.set(key(kTakenAtKey), double(QDateTime::currentMSecsSinceEpoch()) / 1000.0);
    defaults.remove(key(kLastWaitKey));

    keys.setLeftToPikora(std::set<HotkeyCenter::Action>(), false);
    const QList<HotkeyCenter::Action> failed = registerAgain(keys);
    twLog.info("pikora takeover: off=%{public}s failed=%ld", clashes.join(u','), long(failed.size()));
    co_return clashes;
}

// With an empty backup no preference is written and no shortcut moves, but the state still becomes
// givenBack and Pikora is still opened.
void giveBack(Defaults& defaults, const PikoraHost& host, HotkeyCenter& keys) {
    const PlistDict backup = storedBackup(defaults);
    if (!backup.isEmpty()) {
        prefs::Changes restore;
        for (auto it = backup.cbegin(); it != backup.cend(); ++it) restore.insert(it.key(), it.value());
        if (const auto written = host.write(restore); !written)
            twLog.error("pikora keys not restored in its preferences: %{public}s", written.error().describe());
    }
    std::set<Shortcut> held;
    for (const PlistValue& v : backup)
        if (const auto s = Shortcut::fromPikoraJSON(v)) held.insert(*s);
    // Only actions now on a shortcut from the backup move. If the backup holds the one copyArea
    // uses, copyArea goes to key code 19 with command and option; an action the user has since put
    // elsewhere stays.
    for (HotkeyCenter::Action a : HotkeyCenter::bindable()) {
        const auto now = HotkeyCenter::shortcut(a, defaults);
        if (now && held.count(*now)) HotkeyCenter::setShortcut(commandOptionKey(a), a, defaults);
    }
    defaults.remove(key(kBackupKey));
    defaults.set(key(kStateKey), QStringLiteral("givenBack"));
    // Registered anew before Pikora is opened, so that our moved actions are already on their new
    // keys when it starts.
    registerAgain(keys);
    host.openInBackground();
    QStringList names = backup.keys();
    names.sort();
    twLog.info("pikora keys given back: %{public}s", names.join(u','));
}

// Adopts Pikora's present shortcuts first, or our default where an entry yields none, replacing
// what was set here. takeOver() reads our shortcuts from the same defaults, so the adopted ones
// then show up as clashes and are turned off in Pikora.
QCoro::Task<QStringList> takeOverAgain(Defaults& defaults, PikoraHost host, HotkeyCenter& keys) {
    for (const auto& [action, name] : pikoraNames()) {
        const PlistDict pikora = host.readPikora();
        std::optional<Shortcut> s = Shortcut::fromPikoraJSON(pikora.value(kPrefix + name, PlistValue(false)));
        if (!s) s = HotkeyCenter::defaultShortcut(action);
        HotkeyCenter::setShortcut(s, action, defaults);
    }
    auto taking = takeOver(defaults, std::move(host), keys);
    const QStringList clashes = co_await taking;
    co_return clashes;
}

Toast takeoverToast(const QStringList& keys, const QStringList& clashes, bool sealed) {
    const QString k = keys.join(QStringLiteral(", "));
    const QString product = QStringLiteral("Tarnwick");
    // Asked before the clashes: a sealed takeover finds none, and would otherwise be announced as
    // simply ready, without telling the user to turn Pikora's shortcuts off.
    if (sealed)
        return {product + QStringLiteral(" Has Your Keys"),
                k + QStringLiteral(" now grab with ") + product +
                    QStringLiteral(". Pikora is closed and still installed, but its own shortcuts stay set inside "
                                   "Pikora: turn them off there before you open it again.")};
    if (!clashes.isEmpty())
        return {product + QStringLiteral(" Has Your Keys"),
                k + QStringLiteral(" now grab with ") + product +
                    QStringLiteral(". Pikora is closed; Return Pikora's Keys in Settings undoes it.")};
    return {product + QStringLiteral(" Is Ready"), k + QStringLiteral(" grab with ") + product + u'.'};
}

} // namespace PikoraTakeover

} // namespace tw
