#include "platform/plist.h"

#include <plist/plist.h>

#include <QTimeZone>
#include <cstdlib>

namespace tw {

std::optional<bool> PlistValue::toBool() const {
    if (auto p = std::get_if<bool>(&v_)) return *p;
    return std::nullopt;
}
std::optional<int64_t> PlistValue::toInteger() const {
    if (auto p = std::get_if<int64_t>(&v_)) return *p;
    return std::nullopt;
}
std::optional<double> PlistValue::toReal() const {
    if (auto p = std::get_if<double>(&v_)) return *p;
    return std::nullopt;
}
std::optional<double> PlistValue::toNumber() const {
    if (auto p = std::get_if<double>(&v_)) return *p;
    if (auto p = std::get_if<int64_t>(&v_)) return static_cast<double>(*p);
    return std::nullopt;
}
std::optional<QString> PlistValue::toString() const {
    if (auto p = std::get_if<QString>(&v_)) return *p;
    return std::nullopt;
}
std::optional<QByteArray> PlistValue::toData() const {
    if (auto p = std::get_if<QByteArray>(&v_)) return *p;
    return std::nullopt;
}
std::optional<QDateTime> PlistValue::toDate() const {
    if (auto p = std::get_if<QDateTime>(&v_)) return *p;
    return std::nullopt;
}

const QDateTime& plistEpoch() {
    static const QDateTime epoch(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc());
    return epoch;
}

namespace {

plist_t toNode(const PlistValue& v) {
    switch (v.kind()) {
    case PlistValue::Kind::Bool:
        return plist_new_bool(*v.toBool() ? 1 : 0);
    case PlistValue::Kind::Integer:
        return plist_new_uint(static_cast<uint64_t>(*v.toInteger()));
    case PlistValue::Kind::Real:
        return plist_new_real(*v.toReal());
    case PlistValue::Kind::String:
        return plist_new_string(v.toString()->toUtf8().constData());
    case PlistValue::Kind::Data: {
        const QByteArray d = *v.toData();
        return plist_new_data(d.constData(), static_cast<uint64_t>(d.size()));
    }
    case PlistValue::Kind::Date: {
        const qint64 ms = plistEpoch().msecsTo(*v.toDate());
        qint64 sec = ms / 1000, rem = ms % 1000;
        if (rem < 0) {
            rem += 1000;
            sec -= 1;
        }
        return plist_new_date(static_cast<int32_t>(sec), static_cast<int32_t>(rem * 1000));
    }
    case PlistValue::Kind::Array: {
        plist_t a = plist_new_array();
        for (const auto& item : *v.array()) plist_array_append_item(a, toNode(item));
        return a;
    }
    case PlistValue::Kind::Dict: {
        plist_t d = plist_new_dict();
        for (auto it = v.dict()->cbegin(); it != v.dict()->cend(); ++it)
            plist_dict_set_item(d, it.key().toUtf8().constData(), toNode(it.value()));
        return d;
    }
    }
    return plist_new_bool(0);
}

} // namespace

QByteArray writePlist(const PlistValue& value, PlistFormat format) {
    plist_t root = toNode(value);
    char* buf = nullptr;
    uint32_t len = 0;
    if (format == PlistFormat::Binary)
        plist_to_bin(root, &buf, &len);
    else
        plist_to_xml(root, &buf, &len);
    QByteArray out(buf ? buf : "", static_cast<qsizetype>(len));
    std::free(buf);
    plist_free(root);
    return out;
}

} // namespace tw
