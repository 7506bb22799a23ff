/*
 * Gives typed access to a PlistValue and turns a whole tree of them into property list bytes, as
 * XML or binary. writePlist chooses the path: toXml writes the prologue and lets appendXml append
 * the tree to one buffer, while the binary path has toNode build a matching libplist tree, which
 * is serialised and then freed. Both walks switch on kind() and recurse into arrays and
 * dictionaries, so a new kind has to be handled in both.
 */
#include "platform/plist.h"

#include <plist/plist.h>

#include <QTimeZone>
#include <cmath>
#include <cstdlib>

namespace tw {

// Matches the stored type exactly, without conversion: an integer 1 gives nullopt here, not true.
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
// Unlike toReal, this also accepts an integer and widens it to double; beyond 2^53 in magnitude
// the result may be rounded.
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

// Built once, on first use, and shared by reference; toNode counts binary dates from this instant.
const QDateTime& plistEpoch() {
    static const QDateTime epoch(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc());
    return epoch;
}

namespace {

// ---------------------------------------------------------------- XML
// Our own writer: libplist makes text from a C string, so it ended text
// and keys at their first NUL. XML keeps every character; the binary
// writer (libplist's) still ends text at a NUL, which the preference
// rewrite checks by reading its bytes back.

// Text as XML character data, every character kept: markup characters and
// the carriage return (which XML readers turn into a line feed) as
// references; other controls, NUL included, as they stand, as preference
// writers put them there (XML 1.0 has no reference for them; the reader
// carries them back).
void appendEscaped(QByteArray& out, const QString& text) {
    // Going byte by byte is sound because every byte of a multi-byte UTF-8 sequence is 0x80 or
    // above, so none can be mistaken for a markup character.
    const QByteArray utf8 = text.toUtf8();
    for (const char c : utf8) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '\r': out += "&#13;"; break;
        default: out += c;
        }
    }
}

QByteArray realText(double d) {
    if (std::isnan(d)) return "nan";
    if (std::isinf(d)) return d > 0 ? "+infinity" : "-infinity";
    // Seventeen significant digits are enough for any finite double to read back as the same
    // value; 0.1 comes out as 0.10000000000000001.
    return QByteArray::number(d, 'g', 17);
}

QByteArray dateText(const QDateTime& t) {
    // The patterns end in a literal Z, which claims UTC, so the time must be converted before it
    // is formatted.
    const QDateTime utc = t.toUTC();
    // Whole seconds as other writers give them; milliseconds only when there are some.
    return utc.toString(utc.time().msec() ? QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz'Z'")
                                          : QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"))
        .toLatin1();
}

// Appends one value with its indentation and a closing newline. The unchecked dereferences rely on
// kind() naming the type actually held, since the accessors return an empty optional for any
// other.
void appendXml(QByteArray& out, const PlistValue& v, int depth) {
    const QByteArray indent(depth, '\t');
    out += indent;
    switch (v.kind()) {
    case PlistValue::Kind::Bool:
        out += *v.toBool() ? "<true/>\n" : "<false/>\n";
        return;
    case PlistValue::Kind::Integer:
        out += "<integer>" + QByteArray::number(qint64(*v.toInteger())) + "</integer>\n";
        return;
    case PlistValue::Kind::Real:
        out += "<real>" + realText(*v.toReal()) + "</real>\n";
        return;
    case PlistValue::Kind::String:
        out += "<string>";
        appendEscaped(out, *v.toString());
        out += "</string>\n";
        return;
    case PlistValue::Kind::Data: {
        const QByteArray b64 = v.toData()->toBase64();
        out += "<data>\n";
        // 68 is a multiple of 4, so each full line holds whole base64 groups, 51 bytes of data.
        // 100 bytes become 136 characters, hence two lines; empty data writes no line between the
        // tags.
        for (qsizetype i = 0; i < b64.size(); i += 68) out += indent + b64.mid(i, 68) + '\n';
        out += indent + "</data>\n";
        return;
    }
    case PlistValue::Kind::Date:
        out += "<date>" + dateText(*v.toDate()) + "</date>\n";
        return;
    case PlistValue::Kind::Array:
        if (v.array()->isEmpty()) {
            out += "<array/>\n";
            return;
        }
        out += "<array>\n";
        for (const auto& item : *v.array()) appendXml(out, item, depth + 1);
        out += indent + "</array>\n";
        return;
    case PlistValue::Kind::Dict:
        if (v.dict()->isEmpty()) {
            out += "<dict/>\n";
            return;
        }
        out += "<dict>\n";
        for (auto it = v.dict()->cbegin(); it != v.dict()->cend(); ++it) {
            out += indent + "\t<key>";
            appendEscaped(out, it.key());
            out += "</key>\n";
            // The key was indented by hand one level deeper than the dictionary; the value indents
            // itself to that same level through depth + 1.
            appendXml(out, it.value(), depth + 1);
        }
        out += indent + "</dict>\n";
        return;
    }
}

QByteArray toXml(const PlistValue& value) {
    QByteArray out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                     "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                     "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                     "<plist version=\"1.0\">\n";
    appendXml(out, value, 0);
    out += "</plist>\n";
    return out;
}

// ---------------------------------------------------------------- binary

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
        // Division truncates towards zero, so a date before the epoch leaves a negative remainder.
        // Borrowing a second keeps the fraction positive: -1500 ms gives -1 s and -500 ms, then -2
        // s and 500 ms, passed on as 500000 microseconds.
        if (rem < 0) {
            rem += 1000;
            sec -= 1;
        }
        return plist_new_date(static_cast<int32_t>(sec), static_cast<int32_t>(rem * 1000));
    }
    case PlistValue::Kind::Array: {
        plist_t a = plist_new_array();
        // The array takes ownership of the appended node, as the dictionary below does of its
        // values, so freeing the root releases the whole tree.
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
    if (format == PlistFormat::Xml) return toXml(value);
    plist_t root = toNode(value);
    char* buf = nullptr;
    uint32_t len = 0;
    plist_to_bin(root, &buf, &len);
    // The length is passed explicitly because binary data contains NUL bytes. If libplist leaves
    // the buffer null, the result is an empty array.
    QByteArray out(buf ? buf : "", static_cast<qsizetype>(len));
    std::free(buf);
    plist_free(root);
    return out;
}

} // namespace tw
