/*
 * Turns a property-list value into the bytes of an XML or binary file, and works out how long
 * either file would be without writing it. writePlist() picks the form: toXml() recurses through
 * appendXml(), which indents by depth, while BinaryWriter first flattens the tree into a numbered
 * object list, then writes the objects, their offset table and the trailer. PlistSize holds sums
 * that a container takes over from its entries, and fileBytes() turns them into a length. Those
 * sums repeat the writers' tag lengths, line breaks and integer widths as constants, so a change
 * to the output needs the matching change there.
 */
#include "system/plist.h"

#include <QTimeZone>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace tw {

// std::get_if gives null for another alternative where std::get would throw, so asking for the
// wrong kind costs nothing but an empty optional.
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
// Integers beyond 2^53 may be rounded on the way to double: 9007199254740993 comes back as
// 9007199254740992. Use toInteger() where the exact value matters.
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

// Built on the first call and kept until the program ends, so the reference stays valid for
// callers.
const QDateTime& plistEpoch() {
    static const QDateTime epoch(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc());
    return epoch;
}

namespace {

// ---------------------------------------------------------------- XML
// Our own writer: libplist makes text from a C string, so it ended text
// and keys at their first NUL.

// Text as XML character data, every character kept: markup characters and
// the carriage return (which XML readers turn into a line feed) as
// references; other controls, NUL included, as they stand, as preference
// writers put them there (XML 1.0 has no reference for them; our reader
// carries them back, other readers refuse the file, so the settings store
// writes a file holding them in the binary form).
void appendEscaped(QByteArray& out, const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    // Going byte by byte is enough: in UTF-8 the bytes of a character outside ASCII are 0x80 or
    // more, so none can be mistaken for markup.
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

// 17 significant digits bring any finite double back unchanged; 0.1 is written as
// 0.10000000000000001. The words for NaN and the infinities are ones xmlReal() accepts. A whole
// number such as 3.0 becomes "3" and stays a Real only through its <real> tag.
QByteArray realText(double d) {
    if (std::isnan(d)) return "nan";
    if (std::isinf(d)) return d > 0 ? "+infinity" : "-infinity";
    return QByteArray::number(d, 'g', 17);
}

QByteArray dateText(const QDateTime& t) {
    const QDateTime utc = t.toUTC();
    // Whole seconds as other writers give them; milliseconds only when there are some.
    return utc.toString(utc.time().msec() ? QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz'Z'")
                                          : QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"))
        .toLatin1();
}

void appendXml(QByteArray& out, const PlistValue& v, int depth) {
    const QByteArray indent(depth, '\t');
    out += indent;
    // kind() is the index of the alternative held, so the optional read in each case below is
    // never empty.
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
        // Base64 is cut into lines of 68 characters, indented like the tags around them. Empty
        // data gives no such line, just the opening and closing tags. PlistSize::leaf() counts
        // with the same 68.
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
        // QMap iterates in key order, so equal dictionaries give the same bytes whatever order
        // their entries were inserted in.
        for (auto it = v.dict()->cbegin(); it != v.dict()->cend(); ++it) {
            out += indent + "\t<key>";
            appendEscaped(out, it.key());
            out += "</key>\n";
            appendXml(out, it.value(), depth + 1);
        }
        out += indent + "</dict>\n";
        return;
    }
}

QByteArray toXml(const PlistValue& value) {
    // kXmlHead repeats this text to take its length; edit both together, or fileBytes() no longer
    // matches the file.
    QByteArray out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                     "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                     "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                     "<plist version=\"1.0\">\n";
    appendXml(out, value, 0);
    out += "</plist>\n";
    return out;
}

// ---------------------------------------------------------------- binary
// Our own writer as well: libplist's makes text from C strings, so it ended
// text and keys at their first NUL. Text of ASCII characters only is written
// as ASCII, any other as UTF-16, every code unit kept.

class BinaryWriter {
public:
    // Flattening must come first, since the width of a reference depends on how many objects there
    // are. The largest index is one less than the count: 256 objects still fit one-byte
    // references, 257 need two. The root is always in the list, so the subtraction cannot wrap.
    // objects_ is not cleared here, so a writer serves one call.
    QByteArray write(const PlistValue& root) {
        flatten(root);
        refSize_ = byteCount(objects_.size() - 1);
        QByteArray out("bplist00");
        std::vector<uint64_t> offsets;
        offsets.reserve(objects_.size());
        for (const Object& o : objects_) {
            offsets.push_back(uint64_t(out.size()));
            put(out, o);
        }
        const uint64_t table = uint64_t(out.size());
        // Every object starts before the table, so a width that holds the table's own position
        // holds each offset too: with the table at 300, offsets take two bytes.
        const unsigned offsetSize = byteCount(table);
        for (const uint64_t at : offsets) appendBE(out, at, offsetSize);
        out.append(6, '\0'); // unused, and the sort version
        out.append(char(offsetSize));
        out.append(char(refSize_));
        appendBE(out, objects_.size(), 8);
        appendBE(out, 0, 8); // the top object is the first
        appendBE(out, table, 8);
        return out;
    }

private:
    // One object: a value, or a dictionary's key; a container's references.
    struct Object {
        // Null marks a dictionary key, whose text is then in `key`. Otherwise it points into the
        // caller's tree, which must stay alive and unchanged until write() returns.
        const PlistValue* value = nullptr;
        QString key;
        std::vector<uint64_t> refs;
    };

    static unsigned byteCount(uint64_t largest) {
        if (largest <= 0xFF) return 1;
        if (largest <= 0xFFFF) return 2;
        if (largest <= 0xFFFFFFFFull) return 4;
        return 8;
    }
    static void appendBE(QByteArray& out, uint64_t v, unsigned n) {
        for (int shift = int(n - 1) * 8; shift >= 0; shift -= 8) out.append(char((v >> shift) & 0xFF));
    }
    static void appendInteger(QByteArray& out, int64_t v) {
        // Negative values take eight bytes (signed); smaller ones are unsigned.
        const unsigned n = v < 0 ? 8 : byteCount(uint64_t(v));
        // The marker's low nibble is the base-2 logarithm of the byte count. 200 becomes 10 C8,
        // 300 becomes 11 01 2C, and -1 becomes 13 followed by eight FF bytes.
        const int log2 = n == 1 ? 0 : n == 2 ? 1 : n == 4 ? 2 : 3;
        out.append(char(0x10 | log2));
        appendBE(out, uint64_t(v), n);
    }
    // Counts up to 14 fit in the low nibble; 15 there says that an integer object with the count
    // follows. An array of 3 starts with A3, one of 20 with AF 10 14.
    static void appendMarker(QByteArray& out, uint8_t type, uint64_t count) {
        if (count < 15) {
            out.append(char((type << 4) | count));
            return;
        }
        out.append(char((type << 4) | 0xF));
        appendInteger(out, int64_t(count));
    }
    static void appendDouble(QByteArray& out, uint8_t marker, double d) {
        uint64_t bits;
        std::memcpy(&bits, &d, sizeof bits);
        out.append(char(marker));
        appendBE(out, bits, 8);
    }
    // The count is in UTF-16 code units, not bytes or characters: "é" is written as 61 00 E9, and
    // a surrogate pair counts as 2. NUL is below 0x80, so it doesn't force the wider form.
    static void appendText(QByteArray& out, const QString& text) {
        const bool ascii = std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x80; });
        if (ascii) {
            appendMarker(out, 0x5, uint64_t(text.size()));
            out.append(text.toLatin1());
            return;
        }
        appendMarker(out, 0x6, uint64_t(text.size()));
        for (const QChar c : text) appendBE(out, c.unicode(), 2);
    }

    // Keys are not shared: the same key in two dictionaries makes two objects, as
    // PlistSize::addEntry() assumes.
    uint64_t addKey(const QString& key) {
        objects_.push_back(Object{nullptr, key, {}});
        return objects_.size() - 1;
    }
    // Gives the value the next index, then its children theirs, and returns that index for the
    // parent to refer to. For {"a": 1, "b": [2]} the dictionary is 0, the keys 1 and 2, the
    // integer 3, the array 4 and its item 5; the dictionary's references are 1, 2, 3, 4, all keys
    // before all values, both loops in the same order so that they pair up.
    uint64_t flatten(const PlistValue& v) {
        const uint64_t index = objects_.size();
        objects_.push_back(Object{&v, {}, {}});
        std::vector<uint64_t> refs;
        if (const PlistArray* a = v.array()) {
            for (const PlistValue& item : *a) refs.push_back(flatten(item));
        } else if (const PlistDict* d = v.dict()) {
            for (auto it = d->cbegin(); it != d->cend(); ++it) refs.push_back(addKey(it.key()));
            for (auto it = d->cbegin(); it != d->cend(); ++it) refs.push_back(flatten(it.value()));
        }
        // Looked up again by index because the recursion grows objects_, which may move its
        // elements; a reference taken before the loops could dangle.
        objects_[index].refs = std::move(refs);
        return index;
    }

    void put(QByteArray& out, const Object& o) const {
        if (!o.value) {
            appendText(out, o.key);
            return;
        }
        const PlistValue& v = *o.value;
        switch (v.kind()) {
        case PlistValue::Kind::Bool: out.append(char(*v.toBool() ? 0x09 : 0x08)); return;
        case PlistValue::Kind::Integer: appendInteger(out, *v.toInteger()); return;
        case PlistValue::Kind::Real: appendDouble(out, 0x23, *v.toReal()); return;
        case PlistValue::Kind::Date:
            // Seconds with a fraction, negative before 2001: one and a half seconds past the epoch
            // is stored as 1.5.
            appendDouble(out, 0x33, double(plistEpoch().msecsTo(*v.toDate())) / 1000.0);
            return;
        case PlistValue::Kind::Data: {
            const QByteArray d = *v.toData();
            appendMarker(out, 0x4, uint64_t(d.size()));
            out.append(d);
            return;
        }
        case PlistValue::Kind::String: appendText(out, *v.toString()); return;
        case PlistValue::Kind::Array:
        case PlistValue::Kind::Dict: {
            const bool dict = v.isDict();
            // A dictionary's count is its number of entries, half its references, as each entry
            // has one for the key and one for the value.
            appendMarker(out, dict ? 0xD : 0xA, dict ? o.refs.size() / 2 : o.refs.size());
            for (const uint64_t r : o.refs) appendBE(out, r, refSize_);
            return;
        }
        }
    }

    std::vector<Object> objects_;
    unsigned refSize_ = 1;
};

// ---------------------------------------------------------------- sizes
// Each figure mirrors a line of the writers above.

constexpr qint64 kXmlHead = sizeof("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                   "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                                   "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                                   "<plist version=\"1.0\">\n") - 1;
constexpr qint64 kXmlTail = sizeof("</plist>\n") - 1;

// The length appendEscaped() would add, found without building the UTF-8 text: "a<é" gives 1 + 4 +
// 2 = 7. A surrogate pair is two code units but one four-byte character, so its second half is
// skipped.
qint64 escapedBytes(const QString& text) {
    qint64 n = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const char16_t u = c.unicode();
        if (u == '&' || u == '\r') n += 5;
        else if (u == '<' || u == '>') n += 4;
        else if (u < 0x80) n += 1;
        else if (u < 0x800) n += 2;
        else if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) n += 4, ++i;
        else if (c.isSurrogate()) n += 1;  // a lone half of a pair is written as "?"
        else n += 3;
    }
    return n;
}

// Mirrors appendMarker(): one byte up to 14, then a second marker and the count itself, so 15
// takes 3 bytes and 300 takes 4.
qint64 markerBytes(uint64_t count) {
    if (count < 15) return 1;
    const uint64_t n = count <= 0xFF ? 1 : count <= 0xFFFF ? 2 : count <= 0xFFFFFFFFull ? 4 : 8;
    return 2 + qint64(n);
}

qint64 textPayload(const QString& text) {
    const bool ascii = std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x80; });
    return markerBytes(uint64_t(text.size())) + (ascii ? 1 : 2) * qint64(text.size());
}

// Must keep the same steps as BinaryWriter::byteCount(), or the widths reckoned here part from
// those written.
qint64 byteCountOf(uint64_t largest) {
    if (largest <= 0xFF) return 1;
    if (largest <= 0xFFFF) return 2;
    if (largest <= 0xFFFFFFFFull) return 4;
    return 8;
}

} // namespace

PlistSize PlistSize::leaf(const PlistValue& v) {
    PlistSize s;
    s.objects = 1;
    s.xmlLines = 1;
    switch (v.kind()) {
    case PlistValue::Kind::Bool:
        s.xml = *v.toBool() ? 8 : 9;
        s.payload = 1;
        break;
    case PlistValue::Kind::Integer: {
        const int64_t i = *v.toInteger();
        // 20 is <integer>, </integer> and the line break; -5 gives 22. In binary any negative
        // number takes the marker and eight bytes.
        s.xml = 20 + QByteArray::number(qint64(i)).size();
        s.payload = 1 + (i < 0 ? 8 : byteCountOf(uint64_t(i)));
        break;
    }
    case PlistValue::Kind::Real:
        s.xml = 14 + realText(*v.toReal()).size();
        s.payload = 9;
        break;
    case PlistValue::Kind::Date:
        s.xml = 14 + dateText(*v.toDate()).size();
        s.payload = 9;
        break;
    case PlistValue::Kind::String:
        s.xml = 18 + escapedBytes(*v.toString());
        s.payload = textPayload(*v.toString());
        break;
    case PlistValue::Kind::Data: {
        const qint64 n = v.toData()->size();
        // Rounds up to whole groups of three bytes, then to whole lines. 100 bytes give 136
        // characters on 2 lines, so 15 + 136 + 2 = 153 bytes of XML on 4 lines, and 3 + 100 bytes
        // of payload.
        const qint64 b64 = (n + 2) / 3 * 4;
        const qint64 chunks = (b64 + 67) / 68;
        s.xml = 15 + b64 + chunks;
        s.xmlLines = 2 + chunks;
        s.payload = markerBytes(uint64_t(n)) + n;
        break;
    }
    case PlistValue::Kind::Array:
    case PlistValue::Kind::Dict:
        // Counts the container's own tags and marker only; its entries are not added here. of() is
        // the one that goes through them.
        return container(v.isDict(), v.isDict() ? v.dict()->size() : v.array()->size());
    }
    return s;
}

PlistSize PlistSize::container(bool dict, qint64 count) {
    PlistSize s;
    s.objects = 1;
    s.payload = markerBytes(uint64_t(count));
    if (count == 0) {
        s.xml = dict ? 8 : 9;  // "<dict/>" or "<array/>"
        s.xmlLines = 1;
    } else {
        s.xml = dict ? 7 + 8 : 8 + 9;  // the opening and closing lines
        s.xmlLines = 2;
    }
    return s;
}

// One level down, each of the item's lines gains one tab, hence xmlLines on top of its bytes. An
// array holding true is 17 + 8 + 1 = 26 bytes on 3 lines; inside another array it adds 26 + 3. The
// extra reference is the container's own to this item.
void PlistSize::addItem(const PlistSize& item) {
    xml += item.xml + item.xmlLines;
    xmlLines += item.xmlLines;
    objects += item.objects;
    refs += 1 + item.refs;
    payload += item.payload;
}

// The 13 already includes the key line's first tab; counting the line in xmlLines adds the further
// tabs when this dictionary is itself nested. addItem() then counts the value, so an entry adds
// two references of its own.
void PlistSize::addEntry(const QString& key, const PlistSize& value) {
    xml += 13 + escapedBytes(key);  // "\t<key>" + key + "</key>\n"
    xmlLines += 1;
    objects += 1;
    refs += 1;
    payload += textPayload(key);
    addItem(value);
}

qint64 PlistSize::fileBytes(PlistFormat format) const {
    if (format == PlistFormat::Xml) return kXmlHead + xml + kXmlTail;
    // The steps depend on each other: the object count sets the reference width, which sets where
    // the table starts, which sets the offset width. An array holding true has 2 objects, 1
    // reference and 2 payload bytes: the table starts at 8 + 2 + 1 = 11, and the file is 11 + 2 +
    // 32 = 45 bytes. The lower bound of 0 keeps a default PlistSize, with no objects, from
    // wrapping to a huge index.
    const qint64 refSize = byteCountOf(uint64_t(std::max<qint64>(objects - 1, 0)));
    const qint64 table = 8 + payload + refs * refSize;
    return table + objects * byteCountOf(uint64_t(table)) + 32;
}

qint64 PlistSize::largestFileBytes() const {
    return std::max(fileBytes(PlistFormat::Xml), fileBytes(PlistFormat::Binary));
}

// Sums from the leaves up, since addItem() and addEntry() need the child's finished figures.
PlistSize PlistSize::of(const PlistValue& v) {
    if (const PlistArray* a = v.array()) {
        PlistSize s = container(false, a->size());
        for (const PlistValue& item : *a) s.addItem(of(item));
        return s;
    }
    if (const PlistDict* d = v.dict()) {
        PlistSize s = container(true, d->size());
        for (auto it = d->cbegin(); it != d->cend(); ++it) s.addEntry(it.key(), of(it.value()));
        return s;
    }
    return leaf(v);
}

QByteArray writePlist(const PlistValue& value, PlistFormat format) {
    if (format == PlistFormat::Xml) return toXml(value);
    return BinaryWriter().write(value);
}

} // namespace tw
