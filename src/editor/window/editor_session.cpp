/*
 * Turns an editor's marks into one JSON file per history row and back, and puts the writes of
 * those files in one order. Saves meet in write(), which opens the folder, sets a damaged file
 * aside, then removes or replaces the row's file. Reads go through loadDecoded() into parse(),
 * which splits the stored marks into usable ones and ones kept as raw JSON; a caller hands the
 * latter back with its next save. Both directions share a table of pending writes keyed by file
 * path: a background write is counted there before it is handed over, and a read or a waiting save
 * first waits until its path is gone from the table.
 */
#include "editor/window/editor_session.h"

#include "core/app_paths.h"
#include "editor/compositor/editor_compositor.h"
#include "editor/model/annotation_json.h"
#include "editor/model/mark_limits.h"
#include "system/files.h"
#include "system/log.h"
#include "system/work_threads.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThreadPool>
#include <condition_variable>
#include <map>
#include <mutex>

namespace tw::EditorSessionStore {

namespace {

const QString kKey = QStringLiteral("annotations");
// Overlay pictures travel inside marks, so a session may be large; beyond
// this it is not read (and is set aside like a damaged file).
constexpr qint64 kMaxBytes = qint64(512) * 1024 * 1024;

QString refusalText(const MarkRefusal& r) {
    switch (r.kind) {
    case MarkRefusal::Kind::notFinite: return QStringLiteral("\"%1\" is not finite").arg(r.field);
    case MarkRefusal::Kind::tooLarge: return QStringLiteral("too large");
    case MarkRefusal::Kind::outOfRange: return QStringLiteral("\"%1\" out of range").arg(r.field);
    case MarkRefusal::Kind::pictureUnreadable: return QStringLiteral("its picture cannot be read");
    case MarkRefusal::Kind::pictureTooLarge: return QStringLiteral("its picture is too large");
    }
    return {};
}

// An empty list is a valid session with no marks; only bytes without the object or its list give
// nothing. Without a picture size the canvas growth is not checked.
std::optional<Decoded> parse(const QByteArray& bytes, std::optional<Size> pictureSize) {
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    const QJsonValue list = doc.object().value(kKey);
    if (!list.isArray()) return std::nullopt;
    Decoded out;
    const QJsonArray a = list.toArray();
    out.session.annotations.reserve(size_t(a.size()));
    // The canvas the marks taken so far grow the picture to.
    std::optional<Rect> grown;
    if (pictureSize) grown = Rect(0, 0, pictureSize->width, pictureSize->height);
    // The raw JSON value is kept, not a converted mark, so fields this code doesn't understand
    // survive the next save.
    const auto skip = [&](qsizetype i, const QString& why) {
        twLog.error("editor session mark %ld of %ld skipped: %{public}s", long(i + 1), long(a.size()), why);
        out.kept.append(a[i]);
    };
    for (qsizetype i = 0; i < a.size(); ++i) {
        auto mark = markFromJson(a[i]);
        if (!mark) {
            skip(i, mark.error());
            continue;
        }
        if (const std::optional<MarkRefusal> refused = MarkLimits::check(*mark)) {
            skip(i, refusalText(*refused));
            continue;
        }
        // Marks are judged together, since several that fit one by one may not fit in one canvas.
        // With an 800 by 600 picture, a reach of x 0 to 1000 makes the canvas 1000 wide, and a
        // next one of x -300 to 800 makes it 1300. A refused mark leaves the canvas as it was, so
        // it doesn't count against those after it.
        if (grown) {
            if (const std::optional<Rect> reach = Annotation::expandedCanvas({*mark}, *pictureSize)) {
                const Rect next = grown->united(*reach);
                if (!EditorCompositor::withinBudget(next.width(), next.height())) {
                    skip(i, QStringLiteral("too far outside the picture"));
                    continue;
                }
                grown = next;
            }
        }
        out.session.annotations.push_back(std::move(*mark));
    }
    return out;
}

// Whether the bytes are a session at all (its marks are not read).
bool isSession(const QByteArray& bytes) {
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &err);
    // These conditions must match the ones parse() starts with: a file that parse() refuses but
    // this accepts would be overwritten instead of set aside. Bad marks inside a good list don't
    // make a file damaged.
    return err.error == QJsonParseError::NoError && doc.isObject() && doc.object().value(kKey).isArray();
}

// Sets a file that cannot be read aside as "<name>.bad" (replacing an older
// one) before it is overwritten or removed. A missing file, one that reads,
// and anything that is not a plain file stay where they are.
void keepIfDamaged(const files::OwnFolder& folder, const QString& name) {
    const qint64 size = folder.size(name);
    if (size < 0) return;
    // A larger file skips the read and goes straight to the rename.
    if (size <= kMaxBytes) {
        auto bytes = folder.read(name, kMaxBytes);
        // A failed read proves nothing about the content, so the file is left in place then too.
        if (!bytes || isSession(*bytes)) return;
    }
    if (folder.rename(name, name + QStringLiteral(".bad")))
        twLog.error("editor session unreadable, kept as %{public}s", name + QStringLiteral(".bad"));
}

QString fileName(int64_t id) {
    return QStringLiteral("editor-session-") + QString::number(qlonglong(id)) + QStringLiteral(".json");
}

} // namespace

Result<files::OwnFolder> openFolder(const QString& folder, bool make) {
    // Only the parents are made here; the folder itself is left to the open below, which gets the
    // same wish through its options.
    if (make) {
        if (auto made = files::makeDirs(QFileInfo(folder).absolutePath()); !made) return fail(made.error());
    }
    files::OwnFolder::Options options;
    options.make = make;
    options.closeToOthers = true;
    options.called = QStringLiteral("the folder of editor sessions");
    return files::OwnFolder::open(folder, options);
}

QString defaultFolder() { return AppPaths::appSupportDir() + QStringLiteral("/EditorSessions"); }

// This string is also the key of the pending writes, so one folder must be spelled the same way
// everywhere: with a trailing slash added it would count as another file, and waits would miss its
// writes.
QString url(int64_t id, const QString& folder) { return folder + QLatin1Char('/') + fileName(id); }

std::optional<QByteArray> encode(const EditorSession& session, const QJsonArray& kept) {
    auto marks = marksToJson(session.annotations);
    if (!marks) return std::nullopt;
    // Kept marks go to the end, so one that stood between two readable marks changes its place in
    // the list.
    for (const QJsonValue& v : kept) marks->append(v);
    QJsonObject o;
    o.insert(kKey, *marks);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

std::optional<Decoded> decode(const QByteArray& bytes, std::optional<Size> pictureSize) {
    return parse(bytes, pictureSize);
}

namespace {

// The background writes: counted by file as they are asked, so a reader or
// a waiting save of that file waits for them, and made one at a time in
// the order asked.
struct Writes {
    std::mutex lock;
    std::condition_variable done;
    std::map<QString, int> pending;  // by file
    std::function<void(std::function<void()>)> run;
    QThreadPool pool;  // one thread: first asked, first written
    Writes() { work::setUp(pool, work::OwnedPool::editorWrites); }
};

Writes& writes() {
    static Writes* w = new Writes;  // lives as long as the process
    return *w;
}

void write(const std::vector<Annotation>& marks, int64_t id, const QString& folder, const QJsonArray& kept);

// An empty name waits for the writes of all files. Calling this from inside a background write of
// the same file would never return, as that write stays counted until it has finished.
void waitFor(const QString& file) {
    Writes& w = writes();
    std::unique_lock<std::mutex> hold(w.lock);
    w.done.wait(hold, [&] { return file.isEmpty() ? w.pending.empty() : !w.pending.count(file); });
}

} // namespace

void waitForWrites() { waitFor(QString()); }

bool writing(int64_t id, const QString& folder) {
    Writes& w = writes();
    std::lock_guard<std::mutex> hold(w.lock);
    return w.pending.count(url(id, folder)) > 0;
}

void setWriteRunner(std::function<void(std::function<void()> write)> run) {
    Writes& w = writes();
    std::lock_guard<std::mutex> hold(w.lock);
    w.run = std::move(run);
}

void writeInOrder(const QString& file, std::function<void()> write) {
    Writes& w = writes();
    std::function<void(std::function<void()>)> run;
    {
        std::lock_guard<std::mutex> hold(w.lock);
        // Counted before it is handed over, so a read that starts right after this call already
        // waits. Two saves of one row count 2, then 1, and the entry is erased at 0, which is what
        // the waits test for.
        ++w.pending[file];
        run = w.run;
    }
    auto job = [write = std::move(write), file] {
        write();
        Writes& w = writes();
        {
            std::lock_guard<std::mutex> hold(w.lock);
            if (--w.pending[file] == 0) w.pending.erase(file);
        }
        w.done.notify_all();
    };
    // The lock is released by now: a runner may call the job at once on this thread, and the job
    // takes the same lock.
    if (run)
        run(std::move(job));
    else
        w.pool.start(std::move(job));
}

void waitForWritesOf(const QString& file) { waitFor(file); }

void saveInBackground(const std::vector<Annotation>& marks, int64_t id, const QString& folder,
                      const QJsonArray& kept) {
    // The job holds its own copies, so the editor may go on changing its marks. It calls write()
    // and not save(), which would wait for this very job.
    writeInOrder(url(id, folder), [marks, id, folder, kept] { write(marks, id, folder, kept); });
}

void save(const std::vector<Annotation>& marks, int64_t id, const QString& folder, const QJsonArray& kept) {
    // Without this wait an older background write could land after this one and bring back
    // outdated marks.
    waitFor(url(id, folder));
    write(marks, id, folder, kept);
}

namespace {

void write(const std::vector<Annotation>& marks, int64_t id, const QString& folder, const QJsonArray& kept) {
    const QString name = fileName(id);
    // Kept marks alone are still worth a file, so both lists must be empty. A removal doesn't
    // create the folder.
    const bool removing = marks.empty() && kept.isEmpty();
    const Result<files::OwnFolder> opened = openFolder(folder, !removing);
    if (!opened) {
        // With no folder there is no file to remove.
        if (!removing || !opened.error().is(Error::Code::notFound))
            twLog.error("editor session save failed: %{public}s", opened.error());
        return;
    }
    keepIfDamaged(*opened, name);
    if (removing) {
        opened->remove(name);
        return;
    }
    const auto bytes = encode(EditorSession{marks}, kept);
    if (!bytes) {
        // encode() gives no reason for its failure, so the marks are converted once more just to
        // get the message.
        const auto why = marksToJson(marks);
        twLog.error("editor session save failed: %{public}s", why ? QString() : why.error().message);
        return;
    }
    if (auto written = opened->write(name, *bytes, 0600, files::Sync::ToDisk); !written)
        twLog.error("editor session save failed: %{public}s", written.error());
}

} // namespace

std::optional<Decoded> loadDecoded(int64_t id, const QString& folder, std::optional<Size> pictureSize) {
    waitFor(url(id, folder));  // what was saved before is what is read
    const Result<files::OwnFolder> opened = openFolder(folder, false);
    if (!opened) {
        if (!opened.error().is(Error::Code::notFound))
            twLog.error("editor session unreadable: %{public}s", opened.error());
        return std::nullopt;
    }
    auto bytes = opened->read(fileName(id), kMaxBytes);
    if (!bytes) {
        if (!bytes.error().is(Error::Code::notFound))
            twLog.error("editor session unreadable: %{public}s", bytes.error());
        return std::nullopt;
    }
    auto decoded = decode(*bytes, pictureSize);
    if (!decoded) {
        twLog.error("editor session unreadable: %{public}s", QStringLiteral("not a session"));
        return std::nullopt;
    }
    return decoded;
}

std::optional<EditorSession> load(int64_t id, const QString& folder) {
    auto decoded = loadDecoded(id, folder);
    if (!decoded) return std::nullopt;
    // The kept marks are dropped here; whoever will save the row again needs loadDecoded() and
    // must pass them on, or that save loses them.
    return std::move(decoded->session);
}

} // namespace tw::EditorSessionStore
