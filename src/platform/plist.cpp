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

namespace {

// Property-list dates count seconds from 2001-01-01 00:00:00 UTC.
const QDateTime& plistEpoch() {
    static const QDateTime epoch(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc());
    return epoch;
}

std::optional<PlistValue> fromNode(plist_t node, int depth) {
    if (!node || depth > 512) return std::nullopt;
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t b = 0;
        plist_get_bool_val(node, &b);
        return PlistValue(b != 0);
    }
    case PLIST_UINT: {
        // libplist keeps signed integers in the same node kind.
        uint64_t u = 0;
        plist_get_uint_val(node, &u);
        return PlistValue(static_cast<int64_t>(u));
    }
    case PLIST_REAL: {
        double d = 0;
        plist_get_real_val(node, &d);
        return PlistValue(d);
    }
    case PLIST_STRING: {
        char* s = nullptr;
        plist_get_string_val(node, &s);
        PlistValue v(QString::fromUtf8(s ? s : ""));
        std::free(s);
        return v;
    }
    case PLIST_DATA: {
        char* d = nullptr;
        uint64_t n = 0;
        plist_get_data_val(node, &d, &n);
        PlistValue v(QByteArray(d ? d : "", static_cast<qsizetype>(n)));
        std::free(d);
        return v;
    }
    case PLIST_DATE: {
        int32_t sec = 0, usec = 0;
        plist_get_date_val(node, &sec, &usec);
        return PlistValue(plistEpoch().addMSecs(static_cast<qint64>(sec) * 1000 + usec / 1000));
    }
    case PLIST_ARRAY: {
        PlistArray out;
        const uint32_t n = plist_array_get_size(node);
        out.reserve(n);
        for (uint32_t i = 0; i < n; ++i) {
            auto v = fromNode(plist_array_get_item(node, i), depth + 1);
            if (!v) return std::nullopt;
            out.append(*v);
        }
        return PlistValue(out);
    }
    case PLIST_DICT: {
        PlistDict out;
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        while (true) {
            char* key = nullptr;
            plist_t item = nullptr;
            plist_dict_next_item(node, it, &key, &item);
            if (!key) break;
            auto v = fromNode(item, depth + 1);
            QString k = QString::fromUtf8(key);
            std::free(key);
            if (!v) {
                std::free(it);
                return std::nullopt;
            }
            out.insert(k, *v);
        }
        std::free(it);
        return PlistValue(out);
    }
    default:
        return std::nullopt;
    }
}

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

PlistParse parsePlist(const QByteArray& bytes) {
    PlistParse out;
    if (bytes.isEmpty()) return out;
    plist_t root = nullptr;
    if (plist_is_binary(bytes.constData(), static_cast<uint32_t>(bytes.size()))) {
        out.format = PlistFormat::Binary;
        plist_from_bin(bytes.constData(), static_cast<uint32_t>(bytes.size()), &root);
    } else {
        out.format = PlistFormat::Xml;
        plist_from_xml(bytes.constData(), static_cast<uint32_t>(bytes.size()), &root);
    }
    if (!root) return out;
    out.value = fromNode(root, 0);
    plist_free(root);
    return out;
}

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
