/*
 * Runs python3 on a property-list file and carries the result back as JSON over standard output.
 * The script turns the parsed list into plain JSON values, and the C++ side waits for it, checks
 * how it ended and unwraps the value.
 */
#include "outside_plist_reader.h"

#include "support/test_env.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

namespace tw::test {

namespace {

// JSON has no bytes or dates, so each becomes a one-key object. The outer "value" object is there
// because QJsonDocument takes only an object or array at the top, and a list may be a lone true.
const char* kScript = R"(import base64, datetime, json, plistlib, sys
def plain(v):
    if isinstance(v, bytes): return {"data": base64.b64encode(v).decode()}
    if isinstance(v, datetime.datetime): return {"date": v.strftime("%Y-%m-%dT%H:%M:%S")}
    if isinstance(v, dict): return {k: plain(x) for k, x in v.items()}
    if isinstance(v, list): return [plain(x) for x in v]
    return v
with open(sys.argv[1], "rb") as f:
    value = plistlib.load(f)
print(json.dumps({"value": plain(value)}))
)";

} // namespace

std::optional<QJsonValue> readWithPlistlib(const QString& path, QString* why) {
    QProcess p;
    p.start(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromLatin1(kScript), path});
    // Also false when python3 cannot start or runs out of time; *why may then be empty.
    if (!p.waitForFinished(30000 * timeScale()) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        if (why) *why = QString::fromUtf8(p.readAllStandardError()).trimmed();
        return std::nullopt;
    }
    const QJsonDocument doc = QJsonDocument::fromJson(p.readAllStandardOutput());
    if (!doc.isObject()) return std::nullopt;
    return doc.object().value(QStringLiteral("value"));
}

} // namespace tw::test
