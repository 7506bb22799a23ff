#pragma once
// A property-list reader that is not ours: Python's plistlib, which refuses
// an XML list that is not well-formed XML, as other programs' readers do.
#include <QJsonValue>
#include <QString>
#include <optional>

namespace tw::test {

// The file as plistlib reads it, as JSON: data as {"data": base64}, dates as
// {"date": "yyyy-MM-ddTHH:mm:ss"} (UTC); nothing when plistlib refuses it
// (its words in *why).
std::optional<QJsonValue> readWithPlistlib(const QString& path, QString* why = nullptr);

} // namespace tw::test
