#pragma once
// Optional text fields of the small JSON records the program keeps beside
// its work (a take being saved, a grab's row to come): absent stays absent.
#include <QJsonObject>
#include <QJsonValue>
#include <QLatin1String>
#include <QString>
#include <optional>

namespace tw::RecordJson {

inline void put(QJsonObject& o, const char* key, const std::optional<QString>& value) {
    if (value) o.insert(QLatin1String(key), *value);
}

// The field's text; nothing when it is missing or not text.
inline std::optional<QString> text(const QJsonObject& o, const char* key) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isString()) return std::nullopt;
    return v.toString();
}

} // namespace tw::RecordJson
