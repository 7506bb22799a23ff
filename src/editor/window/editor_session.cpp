#include "editor/window/editor_session.h"

#include "core/app_paths.h"
#include "editor/model/annotation_json.h"
#include "platform/files.h"
#include "platform/log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>

namespace tw::EditorSessionStore {

namespace {

const QString kKey = QStringLiteral("annotations");
// Overlay pictures travel inside marks, so a session may be large; beyond
// this it is not read (and is set aside like a damaged file).
constexpr qint64 kMaxBytes = qint64(512) * 1024 * 1024;

std::optional<Decoded> parse(const QByteArray& bytes, bool logSkipped) {
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    const QJsonValue list = doc.object().value(kKey);
    if (!list.isArray()) return std::nullopt;
    Decoded out;
    const QJsonArray a = list.toArray();
    for (qsizetype i = 0; i < a.size(); ++i) {
        auto mark = markFromJson(a[i]);
        if (!mark) {
            if (logSkipped)
                twLog.error("editor session mark %ld of %ld skipped: %{public}s", long(i + 1), long(a.size()),
                            mark.error());
            ++out.skipped;
            continue;
        }
        out.session.annotations.push_back(std::move(*mark));
    }
    return out;
}

// Sets a file that cannot be read aside as "<name>.bad" (replacing an older
// one) before it is overwritten or removed. A missing file, one that reads,
// and anything that is not a plain file stay where they are.
void keepIfDamaged(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile() || info.isSymLink()) return;
    if (info.size() <= kMaxBytes) {
        auto bytes = files::readRegularFile(path, kMaxBytes);
        if (!bytes || parse(*bytes, false)) return;
    }
    const QString aside = path + QStringLiteral(".bad");
    if (std::rename(QFile::encodeName(path).constData(), QFile::encodeName(aside).constData()) == 0)
        twLog.error("editor session unreadable, kept as %{public}s", info.fileName() + QStringLiteral(".bad"));
}

} // namespace

QString defaultFolder() { return AppPaths::appSupportDir() + QStringLiteral("/EditorSessions"); }

QString url(int64_t id, const QString& folder) {
    return folder + QStringLiteral("/editor-session-") + QString::number(qlonglong(id)) + QStringLiteral(".json");
}

std::optional<QByteArray> encode(const EditorSession& session) {
    auto marks = marksToJson(session.annotations);
    if (!marks) return std::nullopt;
    QJsonObject o;
    o.insert(kKey, *marks);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

std::optional<Decoded> decode(const QByteArray& bytes) { return parse(bytes, true); }

void save(const std::vector<Annotation>& marks, int64_t id, const QString& folder) {
    const QString target = url(id, folder);
    keepIfDamaged(target);
    if (marks.empty()) {
        QFile::remove(target);
        return;
    }
    if (auto made = files::makeDirs(folder); !made) {
        twLog.error("editor session save failed: %{public}s", made.error());
        return;
    }
    const auto bytes = encode(EditorSession{marks});
    if (!bytes) {
        const auto why = marksToJson(marks);
        twLog.error("editor session save failed: %{public}s", why ? QString() : why.error().message);
        return;
    }
    if (auto written = files::writeAtomic(target, *bytes, 0600); !written)
        twLog.error("editor session save failed: %{public}s", written.error());
}

std::optional<EditorSession> load(int64_t id, const QString& folder) {
    const QString path = url(id, folder);
    auto bytes = files::readRegularFile(path, kMaxBytes);
    if (!bytes) {
        if (!bytes.error().is(Error::Code::notFound))
            twLog.error("editor session unreadable: %{public}s", bytes.error());
        return std::nullopt;
    }
    auto decoded = decode(*bytes);
    if (!decoded) {
        twLog.error("editor session unreadable: %{public}s", QStringLiteral("not a session"));
        return std::nullopt;
    }
    return std::move(decoded->session);
}

} // namespace tw::EditorSessionStore
