#pragma once
// The import of another screenshot program's settings (Pikora, CleanShot X):
// their preference domains read into a reviewable plan per program (each
// line one of our settings: what it is, what the import would make it, and
// whether it changes, stays the same or is left with a reason), a plan
// applied with a one-level undo record, the note of the last import, and
// the developer report of both plans. Reading and planning write nothing;
// the backdrop line learns its writes in a scratch store in memory.
// GUI thread (the settings window and the report).
#include "system/plist.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <variant>

namespace tw {

class Defaults;
class SettingsHotkeys;
struct Error;
struct Backdrop;
namespace prefs {
class Domains;
}

enum class PrefsImportSource { pikora, cleanShot };
QString rawValue(PrefsImportSource s);     // "pikora", "cleanShot"
QString displayName(PrefsImportSource s);  // "Pikora", "CleanShot X"

// One value to write: a text, a flag, a number, or the key removed (so the
// setting falls back to its default).
struct PrefsImportRemove {
    friend bool operator==(const PrefsImportRemove&, const PrefsImportRemove&) = default;
};
using PrefsImportValue = std::variant<QString, bool, double, PrefsImportRemove>;

struct PrefsImportLine {
    enum class Status { skipped, change, same };
    QString setting;  // our setting's title ("Copy Area", "Save folder", ...)
    QString from;     // its current value, as shown
    QString to;       // the imported value, as shown
    Status status = Status::same;
    QString reason;   // why it is skipped
    QMap<QString, PrefsImportValue> writes;  // only for a change

    friend bool operator==(const PrefsImportLine&, const PrefsImportLine&) = default;
};

struct PrefsImportPlan {
    PrefsImportSource source = PrefsImportSource::pikora;
    QList<PrefsImportLine> lines;
    bool found = false;  // the program has settings on this computer
    // Not found because its settings file is there but cannot be read: why
    // ("the file is damaged"). Nothing when there is no file at all.
    std::optional<QString> unreadable;

    QList<PrefsImportLine> changes() const;
    QString summary() const;

    friend bool operator==(const PrefsImportPlan&, const PrefsImportPlan&) = default;
};

namespace PrefsImporter {

inline constexpr const char* kPikoraDomain = "cc.qvaren.pikora";
inline constexpr const char* kUndoKey = "prefsImport.undo";
inline constexpr const char* kLastKey = "prefsImport.last";
inline constexpr const char* kAbsentMarker = "<tarnwick.prefsImport.absent>";
inline constexpr const char* kTakeoverBackupKey = "pikoraTakeover.backup";
// The 13 backdrop keys a background line may write, in order.
const QStringList& backdropKeys();
const QStringList& cleanShotDomains();

// The default folder test: an absolute path that names an existing folder.
bool folderExists(const QString& path);
using FolderTest = std::function<bool(const QString&)>;

// Pikora's shortcut entries and allow-listed keys: from its domain file,
// or, when that gives none, from its sandbox container's file.
PlistDict readPikora(const prefs::Domains& domains);
// CleanShot X's values read and all its key names, sorted, from the first
// of its domains that has keys.
struct CleanShotRead {
    PlistDict values;
    QStringList keyNames;
};
CleanShotRead readCleanShot(const prefs::Domains& domains);

// The plans. `keys` gives the hot-key titles and defaults; the current
// shortcuts are read from `current`.
PrefsImportPlan planPikora(const PlistDict& pikora, const PlistDict& backup, const Defaults& current,
                           const SettingsHotkeys& keys, const FolderTest& exists = folderExists);
PrefsImportPlan planCleanShot(const PlistDict& cleanShot, const QStringList& keyNames, const Defaults& current,
                              const FolderTest& exists = folderExists);
std::optional<PrefsImportLine> backdropLine(const QString& pikoraJSON, const Defaults& current);
// "Off", or "Graphite, padding 8%, corners 18, shadow 100%".
QString describe(const Backdrop& backdrop);
// Why a settings file of another program that is there cannot be read, in
// a user's words: "the file is damaged", "it may not be read".
QString unreadableReason(const Error& error);
// Pikora first, CleanShot X second, against `defaults` (its takeover backup
// too); a program whose file is there but unreadable is not found and says why.
QList<PrefsImportPlan> plans(const Defaults& defaults, const prefs::Domains& domains, const SettingsHotkeys& keys);

// Writes the plan's changes, the undo record and the last-import record;
// the number of changed lines.
int apply(const PrefsImportPlan& plan, Defaults& defaults, const QDateTime& at);
// Restores what the last import changed and removes both records; the
// number of keys restored.
int undo(Defaults& defaults);
// The import row's hint.
QString lastNote(const Defaults& defaults);
// The developer report of the plans ("== Pikora found=... changes=...").
QString report(const QList<PrefsImportPlan>& plans);

} // namespace PrefsImporter

} // namespace tw
