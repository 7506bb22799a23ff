#pragma once
// The outputs asked of an editor (a copy, a save, a pin...), kept on disk
// from the ask until each is made, so that a quit that cuts one never loses
// it without a word: the next start makes those it can (a save of a grab's
// own picture) and says the others. Each asked output is one small file in
// the folder of editor sessions, "asked-<time>-<process>-<n>.json", beside
// the session files, whose form stays as it was: a record holds what its
// output is made from as it stood when asked (the marks, the backdrop, the
// output scale; for a save its folder, name and format), which later edits
// do not change, while the session file follows the edits.
//
// Records are written and removed in the background, in order with the
// session files' writes (the quit's flush waits for them). Any thread.
#include "core/save_format.h"
#include "editor/model/annotation.h"
#include "editor/model/backdrop.h"
#include "system/files.h"
#include "system/result.h"

#include <QDateTime>
#include <QSize>
#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace tw {

struct AskedOutput {
    // How it is said when it is not made: "saved", "copied", "pinned".
    QString word;
    QDateTime asked;
    // A save the next start can make itself: of a History row's grab as the
    // History holds its picture, with these marks, backdrop and size.
    struct Save {
        int64_t row = 0;
        QSize picture;
        std::vector<Annotation> marks;
        Backdrop backdrop;
        std::optional<double> outputScale;
        QString folder;   // the save folder
        QString stem;     // the file's name before its extension
        SaveFormat format = SaveFormat::Auto;
        QString chosen;   // the name chosen in Save As; empty for a save into the folder
        // The file the save took, heard before the file took its name, with
        // the identity it has there: a kill after the file and before the
        // record went leaves a save made, not one to make again.
        std::optional<QString> saved;
        std::optional<files::FileIdentity> savedAs;
        // Whether the file the record names is there and is that save's.
        bool made() const;
    };
    std::optional<Save> save;
    // The next start's mark: set while it makes the output (launch_recovery.h).
    bool finishing = false;

    QByteArray toJson() const;
    // The record's JSON; nothing when a mark cannot be written.
    // Nothing when the bytes are no record.
    static std::optional<AskedOutput> fromJson(const QByteArray& bytes);
};

namespace AskedOutputs {

// A record on its way to disk, or there; gone once dropped.
class Kept {
public:
    Kept(QString folder, QString name, AskedOutput output)
        : folder_(std::move(folder)), name_(std::move(name)), output_(std::move(output)) {}
    const QString& name() const { return name_; }
    QString path() const { return folder_ + QLatin1Char('/') + name_; }
    // Waits until the record's write is made (it is, or it failed, logged).
    // Off the GUI thread: an output calls it before its file is written.
    void waitKept() const;
    // The output is made, or said: the record goes, once, after its write.
    // On the GUI thread the removal is queued; elsewhere it is made now.
    void drop();
    // A save's record hears its file's name and identity before the file
    // takes it (written again then, on the saving thread).
    files::Choosing naming() const;

private:
    QString folder_;
    QString name_;
    AskedOutput output_;
    std::atomic<bool> dropped_{false};
};
using KeptHandle = std::shared_ptr<Kept>;

// Keeps the record of an asked output in `folder` (the session folder when
// empty), written in the background; its handle.
KeptHandle keep(const AskedOutput& output, const QString& folder = {});

// The records another run left, oldest asked first (this process's own,
// asked since `since`, are not among them); nothing in a folder that is
// missing or not ours. An unreadable record comes as none, to be said and
// removed.
struct Left {
    QString name;
    std::optional<AskedOutput> output;
};
std::vector<Left> leftOver(const QString& folder, const QDateTime& since);
// Writes a left record again (its mark changed), or removes it.
Result<void> rewrite(const QString& folder, const QString& name, const AskedOutput& output);
// A choosing that writes a save's record again with the file's name and
// identity, before the file takes that name (a failed write is logged: the
// save goes on, at worst made again at the next start).
files::Choosing naming(const QString& folder, const QString& name, const AskedOutput& output);
void remove(const QString& folder, const QString& name);

} // namespace AskedOutputs

} // namespace tw
