#pragma once
// Strict JSON reading and writing of receipt records: a field visitor walks
// each record's fields in declaration order, so one description serves both
// ways. Absent optionals are left out (never null); a record reads only when
// every required field is there with the right JSON type.
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

namespace tw::receipts {

// Integers read from JSON numbers that hold a whole value in range.
inline bool readValue(const QJsonValue& v, int64_t& out) {
    if (!v.isDouble()) return false;
    const double d = v.toDouble();
    if (!std::isfinite(d) || d != std::trunc(d) || std::fabs(d) > 9.2e18) return false;
    out = v.toInteger(static_cast<qint64>(d));
    return true;
}
inline bool readValue(const QJsonValue& v, uint32_t& out) {
    int64_t i = 0;
    if (!readValue(v, i) || i < 0 || i > 0xFFFFFFFFLL) return false;
    out = static_cast<uint32_t>(i);
    return true;
}
inline bool readValue(const QJsonValue& v, double& out) {
    if (!v.isDouble()) return false;
    out = v.toDouble();
    return true;
}
inline bool readValue(const QJsonValue& v, bool& out) {
    if (!v.isBool()) return false;
    out = v.toBool();
    return true;
}
inline bool readValue(const QJsonValue& v, QString& out) {
    if (!v.isString()) return false;
    out = v.toString();
    return true;
}

inline QJsonValue writeValue(int64_t v) { return QJsonValue(static_cast<qint64>(v)); }
inline QJsonValue writeValue(uint32_t v) { return QJsonValue(static_cast<qint64>(v)); }
inline QJsonValue writeValue(double v) { return QJsonValue(v); }
inline QJsonValue writeValue(bool v) { return QJsonValue(v); }
inline QJsonValue writeValue(const QString& v) { return QJsonValue(v); }

template <typename R> QJsonObject toJson(const R& r);
template <typename R> std::optional<R> fromJson(const QJsonObject& o);

// Lists of records (for example the present turns of a journey).
template <typename R> bool readValue(const QJsonValue& v, std::vector<R>& out) {
    if (!v.isArray()) return false;
    out.clear();
    for (const QJsonValue& item : v.toArray()) {
        if (!item.isObject()) return false;
        auto r = fromJson<R>(item.toObject());
        if (!r) return false;
        out.push_back(*r);
    }
    return true;
}
template <typename R> QJsonValue writeValue(const std::vector<R>& v) {
    QJsonArray a;
    for (const R& r : v) a.append(toJson(r));
    return a;
}

struct Writer {
    QJsonObject obj;
    template <typename T> void operator()(const char* key, const T& v) { obj.insert(QLatin1String(key), writeValue(v)); }
    template <typename T> void operator()(const char* key, const std::optional<T>& v) {
        if (v) obj.insert(QLatin1String(key), writeValue(*v));
    }
};

struct Reader {
    const QJsonObject& obj;
    bool ok = true;
    template <typename T> void operator()(const char* key, T& v) {
        const auto it = obj.constFind(QLatin1String(key));
        if (it == obj.constEnd() || !readValue(*it, v)) ok = false;
    }
    template <typename T> void operator()(const char* key, std::optional<T>& v) {
        const auto it = obj.constFind(QLatin1String(key));
        if (it == obj.constEnd() || it->isNull()) {
            v.reset();
            return;
        }
        T t{};
        if (!readValue(*it, t)) {
            ok = false;
            return;
        }
        v = std::move(t);
    }
};

template <typename R> QJsonObject toJson(const R& r) {
    Writer w;
    const_cast<R&>(r).visit(w);
    return w.obj;
}

template <typename R> std::optional<R> fromJson(const QJsonObject& o) {
    R r;
    Reader rd{o};
    r.visit(rd);
    if (!rd.ok) return std::nullopt;
    return r;
}

} // namespace tw::receipts
