/*
 * Keeps a record on disk for an output asked of the editor, so that a later start can find those
 * left over. keep names the record and queues its write, naming adds the file a save went to, drop
 * removes the record, and leftOver reads what an earlier run left behind. toJson and fromJson turn
 * a record into text and back; a save that cannot be carried whole is dropped while the word and
 * time remain. Queued writes go through EditorSessionStore in order, and code that writes or
 * removes directly has to wait for them first.
 */
#include "editor/window/asked_outputs.h"

#include "editor/model/annotation_json.h"
#include "editor/model/mark_limits.h"
#include "editor/window/editor_session.h"
#include "system/async.h"
#include "system/log.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <atomic>
#include <tuple>

namespace tw {

namespace {

constexpr qint64 kMaxRecordBytes = qint64(512) * 1024 * 1024;  // marks carry their pictures
const QString kPrefix = QStringLiteral("asked-");
const QString kSuffix = QStringLiteral(".json");

QString folderOr(const QString& folder) { return folder.isEmpty() ? EditorSessionStore::defaultFolder() : folder; }

bool isRecordName(const QString& name) { return name.startsWith(kPrefix) && name.endsWith(kSuffix); }

// Unique in this folder: the time asked, the process, a count.
QString newName(const QDateTime& asked) {
    // A name reads like asked-5000-42-1.json. The count starts anew with each process, so the time
    // and process number keep runs apart; being atomic, it also serves several threads.
    static std::atomic<quint64> count{0};
    return kPrefix + QString::number(asked.toMSecsSinceEpoch()) + QLatin1Char('-') +
           QString::number(QCoreApplication::applicationPid()) + QLatin1Char('-') + QString::number(++count) + kSuffix;
}

Result<void> writeRecord(const QString& folder, const QString& name, const QByteArray& bytes) {
    const Result<files::OwnFolder> opened = EditorSessionStore::openFolder(folder, true);
    if (!opened) return fail(opened.error());
    return opened->write(name, bytes, 0600, files::Sync::ToDisk);
}

} // namespace

QByteArray AskedOutput::toJson() const {
    QJsonObject o;
    o.insert(QStringLiteral("word"), word);
    o.insert(QStringLiteral("asked"), asked.toUTC().toString(Qt::ISODateWithMs));
    if (finishing) o.insert(QStringLiteral("finishing"), true);
    if (save) {
        // A mark that cannot be written leaves the save to be said, not made.
        const auto marks = marksToJson(save->marks);
        if (!marks) {
            // The copy has no save, so the nested call skips this branch and ends.
            AskedOutput said = *this;
            said.save.reset();
            return said.toJson();
        }
        QJsonObject s;
        s.insert(QStringLiteral("row"), double(save->row));
        s.insert(QStringLiteral("width"), save->picture.width());
        s.insert(QStringLiteral("height"), save->picture.height());
        s.insert(QStringLiteral("annotations"), *marks);
        s.insert(QStringLiteral("backdrop"), save->backdrop.toJson());
        if (save->outputScale) s.insert(QStringLiteral("outputScale"), *save->outputScale);
        s.insert(QStringLiteral("folder"), save->folder);
        s.insert(QStringLiteral("stem"), save->stem);
        s.insert(QStringLiteral("format"), rawValue(save->format));
        if (!save->chosen.isEmpty()) s.insert(QStringLiteral("chosen"), save->chosen);
        if (save->saved) {
            s.insert(QStringLiteral("saved"), *save->saved);
            files::putIdentity(s, QStringLiteral("saved"), save->savedAs);
        }
        o.insert(QStringLiteral("save"), s);
    }
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

std::optional<AskedOutput> AskedOutput::fromJson(const QByteArray& bytes) {
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    const QJsonObject o = doc.object();
    AskedOutput out;
    out.word = o.value(QStringLiteral("word")).toString();
    // A record needs at least its word; a bad save only leaves save unset.
    if (out.word.isEmpty()) return std::nullopt;
    out.asked = QDateTime::fromString(o.value(QStringLiteral("asked")).toString(), Qt::ISODateWithMs);
    out.finishing = o.value(QStringLiteral("finishing")).toBool(false);
    const QJsonValue save = o.value(QStringLiteral("save"));
    if (save.isObject()) {
        // A save that does not read whole is only said.
        const QJsonObject s = save.toObject();
        Save made;
        // The -1 defaults make a missing row or size fail the test for whole below.
        made.row = qint64(s.value(QStringLiteral("row")).toDouble(-1));
        made.picture = QSize(s.value(QStringLiteral("width")).toInt(-1), s.value(QStringLiteral("height")).toInt(-1));
        auto marks = marksFromJson(s.value(QStringLiteral("annotations")));
        const auto backdrop = Backdrop::fromJson(s.value(QStringLiteral("backdrop")).toObject());
        // Set as soon as the key exists: a value that is no number reads as 0 and fails the range
        // test, instead of passing as absent.
        if (s.contains(QStringLiteral("outputScale"))) made.outputScale = s.value(QStringLiteral("outputScale")).toDouble();
        made.folder = s.value(QStringLiteral("folder")).toString();
        made.stem = s.value(QStringLiteral("stem")).toString();
        const auto format = saveFormatFromRaw(s.value(QStringLiteral("format")).toString());
        made.chosen = s.value(QStringLiteral("chosen")).toString();
        if (const QJsonValue saved = s.value(QStringLiteral("saved")); saved.isString()) {
            made.saved = saved.toString();
            made.savedAs = files::identityIn(s, QStringLiteral("saved"));
        }
        // Marks from a file keep the bounds every mark from outside keeps.
        const bool marksKept = marks && std::none_of(marks->begin(), marks->end(), [](const Annotation& m) {
                                   return MarkLimits::check(m).has_value();
                               });
        // One of folder and chosen is enough. A scale of 16 is kept, 0 or 17 costs the save.
        const bool whole = marksKept && made.row >= 0 && !made.picture.isEmpty() && backdrop && format && !made.stem.isEmpty() &&
                           (!made.folder.isEmpty() || !made.chosen.isEmpty()) &&
                           (!made.outputScale || (*made.outputScale > 0 && *made.outputScale <= 16));
        if (whole) {
            made.marks = std::move(*marks);
            made.backdrop = *backdrop;
            made.format = *format;
            out.save = std::move(made);
        }
    }
    return out;
}

// A noted path alone does not count; it needs the identity noted with it, and files::holds must
// accept the pair.
bool AskedOutput::Save::made() const { return saved && savedAs && files::holds(*saved, *savedAs); }

namespace AskedOutputs {

void Kept::waitKept() const { EditorSessionStore::waitForWritesOf(path()); }

void Kept::drop() {
    if (dropped_.exchange(true)) return;
    // Copies, so the queued removal does not need this object to live on.
    const QString folder = folder_;
    const QString name = name_;
    // Removal has to follow the record's own write, or a late write would bring the record back.
    // The main thread queues it behind that write and returns; other threads wait for the write
    // and then remove directly.
    if (isMainThread()) {
        EditorSessionStore::writeInOrder(path(), [folder, name] { remove(folder, name); });
        return;
    }
    waitKept();
    remove(folder, name);
}

files::Choosing Kept::naming() const { return AskedOutputs::naming(folder_, name_, output_); }

// May return before the record is on disk; a failed write is logged and the handle is still given
// out.
KeptHandle keep(const AskedOutput& output, const QString& folder) {
    const QString where = folderOr(folder);
    auto kept = std::make_shared<Kept>(where, newName(output.asked), output);
    // Encoded on the writer's thread: marks may carry large pictures.
    EditorSessionStore::writeInOrder(kept->path(), [where, name = kept->name(), output] {
        if (auto written = writeRecord(where, name, output.toJson()); !written)
            twLog.error("editor output not kept for the next start: %{public}s", written.error());
    });
    return kept;
}

std::vector<Left> leftOver(const QString& folder, const QDateTime& since) {
    const Result<files::OwnFolder> opened = EditorSessionStore::openFolder(folderOr(folder), false);
    if (!opened) {
        // No folder means nothing was left, so that case is not logged.
        if (!opened.error().is(Error::Code::notFound))
            twLog.error("editor outputs left by the last run not read: %{public}s", opened.error());
        return {};
    }
    QStringList names = opened->names(isRecordName);
    // By the time asked, then the count: "asked-<ms>-<pid>-<n>".
    const auto key = [](const QString& name) {
        // Compared as numbers, so count 10 sorts after 9; asked-5000-42-3.json gives 5000, 42, 3,
        // and a part that is missing or no number counts as 0.
        const QStringList parts = name.mid(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size()).split(u'-');
        return std::make_tuple(parts.value(0).toLongLong(), parts.value(1).toLongLong(), parts.value(2).toLongLong());
    };
    std::sort(names.begin(), names.end(), [&](const QString& a, const QString& b) { return key(a) < key(b); });
    const qint64 ours = QCoreApplication::applicationPid();
    // Leaves out records of this process. The process number alone would not do, since the system
    // may give an old number out again; records older than since are therefore kept.
    names.removeIf([&](const QString& name) {
        const auto k = key(name);
        return std::get<1>(k) == ours && std::get<0>(k) >= since.toMSecsSinceEpoch();
    });
    std::vector<Left> out;
    for (const QString& name : names) {
        // A record that cannot be read or parsed is still listed by name, with no output.
        Left left{name, std::nullopt};
        if (auto bytes = opened->read(name, kMaxRecordBytes))
            left.output = AskedOutput::fromJson(*bytes);
        else
            twLog.error("editor output record unreadable: %{public}s", bytes.error());
        out.push_back(std::move(left));
    }
    return out;
}

// Writes at once on the calling thread. A write still queued for the same record would land on top
// of this one; Kept::waitKept lets a caller rule that out.
Result<void> rewrite(const QString& folder, const QString& name, const AskedOutput& output) {
    return writeRecord(folderOr(folder), name, output.toJson());
}

files::Choosing naming(const QString& folder, const QString& name, const AskedOutput& output) {
    if (!output.save) return {};
    // Holds copies of what it needs, so it can outlive the Kept that made it; each call starts
    // again from the output as first given.
    return [folder, name, output](const QString& path, const files::FileIdentity& id) {
        AskedOutput named = output;
        named.save->saved = path;
        named.save->savedAs = id;
        if (auto written = rewrite(folder, name, named); !written)
            twLog.error("editor save's file not named in its record: %{public}s", written.error());
    };
}

void remove(const QString& folder, const QString& name) {
    if (const Result<files::OwnFolder> opened = EditorSessionStore::openFolder(folderOr(folder), false))
        opened->remove(name);
}

} // namespace AskedOutputs

} // namespace tw
