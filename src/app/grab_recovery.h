#pragma once
// The launch that finishes the grabs a quit, a kill or a lost X connection
// cut short, from what their keeping left beside the History
// (grab_keeping.h): what the one writes is what the other reads.
//
// On the reads' pool, which the quit does not wait for, the grabs whose
// records were there at launch get what they miss,
// the file in the save folder, the copy and the row, each once. Kept pixels
// are made a PNG first; a PNG is saved and copied as it is. A row the store
// refuses is said as a grab's is; one it refuses because another program
// holds the History waits, its copy kept, for a later pass (of this run or
// the next launch), said once. A failed save is said once for its folder,
// and the grab waits until the folder can be written or another is chosen,
// where it then goes; a save whose folder is not there (a share not
// mounted yet) waits for a later launch. A grab whose picture is damaged or
// cannot be read is not tried: it is handed to the user in "Recovered
// Grabs" as it is, said once. The steps that decode or encode run under the
// record's mark (LaunchRecovery): a grab whose mark a launch finds (that
// attempt ended the program) gets its copy and row, its picture handed over
// in place of a save not yet made; one that had only its pixels, whose PNG
// is what ended the program, is handed over as those pixels. "Recovered
// Grabs" that cannot be used is said once a launch, the grabs waiting. A
// quit (LaunchRecovery::stop()) takes the marks back and is not waited for.
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace tw {

class Defaults;
class HistoryStore;
class LaunchRecovery;

namespace grab_recovery {

// What the launch's finishing talks to. The calls come on the GUI thread,
// and only while `owner` exists.
struct Launch {
    QPointer<QObject> owner;
    std::shared_ptr<HistoryStore> store;
    Defaults* defaults = nullptr;
    // Reads the text of a row's picture (when text search is on).
    std::function<void(const QImage&, int64_t rowID, const std::optional<QString>& copyPath)> indexText;
    // "Save failed" with its sentence.
    std::function<void(const QString& sentence)> saveFailed;
    // A grab the History refused, with the reason in words.
    std::function<void(const QString& reason)> historyRefused;
    // A notice of a few lines: what was handed over, what waits.
    std::function<void(const QString& title, const QString& text)> notice;
    // Grabs whose rows wait because another program holds the History: said
    // once a pass ("Not in the History yet"); unset, they are not said.
    std::function<void()> rowsWait;
    // The pass is through (not stopped by a quit), with the records whose
    // rows still wait for the History: they may be tried again in this run.
    std::function<void(const QStringList& records)> finished;
};

// Finishes on the reads' pool the grabs whose records are beside the
// History at this moment (GUI thread; returns at once).
void finishAtLaunch(Launch launch, std::shared_ptr<LaunchRecovery> recovery);
// The same for those of `records` (file names in the records' folder) that
// are still there: grabs of this run that no delivery holds any more.
void finishRecords(Launch launch, std::shared_ptr<LaunchRecovery> recovery, const QStringList& records);

} // namespace grab_recovery
} // namespace tw
