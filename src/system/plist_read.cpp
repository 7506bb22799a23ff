// The property-list reader. Settings files and other programs' preference
// files are outside input, so both formats are read here with bounded,
// non-recursive code: XML through QXmlStreamReader, binary lists by walking
// their object table. (libplist's own reader recurses without a bound and
// aborts on text that holds a NUL; it still writes our files.)
#include "system/plist.h"

#include <QTimeZone>
#include <QXmlStreamReader>

#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <vector>

namespace tw {

namespace {

// Seconds either side of the 2001 epoch that a date may lie (about 3,000 years).
constexpr double kMaxDateSeconds = 1e11;

std::optional<QDateTime> dateFromSeconds(double seconds) {
    if (!std::isfinite(seconds) || std::fabs(seconds) > kMaxDateSeconds) return std::nullopt;
    return plistEpoch().addMSecs(static_cast<qint64>(std::llround(seconds * 1000.0)));
}

// A container's own size with its entries' added.
PlistSize withEntries(bool dict, qint64 count, const PlistSize& entries) {
    PlistSize s = PlistSize::container(dict, count);
    s.xml += entries.xml;
    s.xmlLines += entries.xmlLines;
    s.objects += entries.objects;
    s.refs += entries.refs;
    s.payload += entries.payload;
    return s;
}

// Whether a value, written out in either form, stays within the cap. A
// value is checked where it is made, so no sum ever grows far past the cap.
bool fitsWhenWritten(const PlistSize& size, qint64 maxFileBytes) { return size.largestFileBytes() <= maxFileBytes; }
constexpr const char* kTooLargeWritten = "property list too large when written out";

// ---------------------------------------------------------------- binary

class BinaryReader {
public:
    BinaryReader(const QByteArray& bytes, qint64 maxFileBytes)
        : p_(reinterpret_cast<const uint8_t*>(bytes.constData())),
          size_(static_cast<uint64_t>(bytes.size())),
          maxFileBytes_(maxFileBytes) {}

    std::optional<PlistValue> read(QString* error);

private:
    // One object's marker, its count and where its payload begins.
    struct Header {
        uint8_t type = 0;  // the marker's high nibble
        uint8_t low = 0;   // the marker's low nibble
        uint64_t count = 0;
        uint64_t payload = 0;
    };
    struct Node {
        enum State : uint8_t { Open, Done } state = Open;
        int depth = 0;         // height: 0 for a leaf
        qsizetype values = 1;  // values it expands to, itself included
        PlistValue value;
        PlistSize size;  // what it is once written out
    };
    struct Frame {
        uint64_t index;
        Header header;
        uint64_t next = 0;  // the next reference to visit
        int depth = 1;
        qsizetype values = 1;
    };

    bool fail(const char* why) {
        error_ = QString::fromLatin1(why);
        return false;
    }
    uint64_t be(uint64_t at, unsigned n) const {
        uint64_t v = 0;
        for (unsigned i = 0; i < n; ++i) v = (v << 8) | p_[at + i];
        return v;
    }
    bool trailer();
    bool header(uint64_t index, Header* h);
    bool isContainer(const Header& h) const { return h.type == 0xA || h.type == 0xC || h.type == 0xD; }
    uint64_t refCount(const Header& h) const { return h.type == 0xD ? h.count * 2 : h.count; }
    uint64_t ref(const Header& h, uint64_t i) const { return be(h.payload + i * refSize_, refSize_); }
    bool leaf(const Header& h, PlistValue* out);
    bool finish(Frame& f);
    bool walk();

    const uint8_t* p_;
    uint64_t size_;
    qint64 maxFileBytes_;
    unsigned offsetSize_ = 0, refSize_ = 0;
    uint64_t objects_ = 0, top_ = 0, table_ = 0;
    std::unordered_map<uint64_t, Node> nodes_;
    QString error_;
};

bool BinaryReader::trailer() {
    if (size_ < 8 + 1 + 32) return fail("binary property list too short");
    const uint64_t t = size_ - 32;
    offsetSize_ = p_[t + 6];
    refSize_ = p_[t + 7];
    objects_ = be(t + 8, 8);
    top_ = be(t + 16, 8);
    table_ = be(t + 24, 8);
    if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8) return fail("bad binary trailer");
    if (objects_ < 1 || top_ >= objects_) return fail("bad binary trailer");
    if (table_ < 8 || table_ > t) return fail("bad binary offset table");
    // The offset table lies between the objects and the trailer.
    if (objects_ > (t - table_) / offsetSize_) return fail("bad binary offset table");
    return true;
}

bool BinaryReader::header(uint64_t index, Header* h) {
    if (index >= objects_) return fail("binary reference out of range");
    const uint64_t at = be(table_ + index * offsetSize_, offsetSize_);
    if (at < 8 || at >= table_) return fail("binary object offset out of range");
    const uint8_t marker = p_[at];
    h->type = marker >> 4;
    h->low = marker & 0x0F;
    h->payload = at + 1;
    h->count = h->low;
    const bool counted = h->type == 0x4 || h->type == 0x5 || h->type == 0x6 || isContainer(*h);
    if (counted && h->low == 0x0F) {
        // The count follows as an integer object of 1, 2, 4 or 8 bytes.
        if (h->payload >= table_) return fail("binary count out of range");
        const uint8_t intMarker = p_[h->payload];
        if ((intMarker >> 4) != 0x1 || (intMarker & 0x0F) > 3) return fail("bad binary count");
        const unsigned n = 1u << (intMarker & 0x0F);
        if (h->payload + 1 + n > table_) return fail("binary count out of range");
        h->count = be(h->payload + 1, n);
        h->payload += 1 + n;
    }
    // Every payload must end before the offset table.
    const uint64_t room = table_ - h->payload;
    uint64_t unit = 0;
    switch (h->type) {
    case 0x4: case 0x5: unit = 1; break;
    case 0x6: unit = 2; break;
    case 0xA: case 0xC: unit = refSize_; break;
    case 0xD: unit = 2ull * refSize_; break;
    default: break;
    }
    if (unit && h->count > room / unit) return fail("binary object runs past its end");
    return true;
}

bool BinaryReader::leaf(const Header& h, PlistValue* out) {
    const uint64_t room = table_ - h.payload;
    switch (h.type) {
    case 0x0:
        if (h.low == 0x8 || h.low == 0x9) {
            *out = PlistValue(h.low == 0x9);
            return true;
        }
        return fail("unsupported binary object");
    case 0x1: {
        if (h.low > 4) return fail("bad binary integer");
        const unsigned n = 1u << h.low;
        if (n > room) return fail("binary object runs past its end");
        // 1, 2 and 4 bytes are unsigned, 8 bytes signed; 16 bytes hold the
        // values up to 2^64 in their low half.
        const uint64_t v = n == 16 ? be(h.payload + 8, 8) : be(h.payload, n);
        *out = PlistValue(static_cast<int64_t>(v));
        return true;
    }
    case 0x2: {
        if (h.low == 2 && room >= 4) {
            const auto bits = static_cast<uint32_t>(be(h.payload, 4));
            float f;
            std::memcpy(&f, &bits, sizeof f);
            *out = PlistValue(static_cast<double>(f));
            return true;
        }
        if (h.low == 3 && room >= 8) {
            const uint64_t bits = be(h.payload, 8);
            double d;
            std::memcpy(&d, &bits, sizeof d);
            *out = PlistValue(d);
            return true;
        }
        return fail("bad binary real");
    }
    case 0x3: {
        if (h.low != 3 || room < 8) return fail("bad binary date");
        const uint64_t bits = be(h.payload, 8);
        double d;
        std::memcpy(&d, &bits, sizeof d);
        const auto date = dateFromSeconds(d);
        if (!date) return fail("binary date out of range");
        *out = PlistValue(*date);
        return true;
    }
    case 0x4:
        *out = PlistValue(QByteArray(reinterpret_cast<const char*>(p_ + h.payload), static_cast<qsizetype>(h.count)));
        return true;
    case 0x5:
        *out = PlistValue(QString::fromLatin1(reinterpret_cast<const char*>(p_ + h.payload),
                                              static_cast<qsizetype>(h.count)));
        return true;
    case 0x6: {
        QString s(static_cast<qsizetype>(h.count), Qt::Uninitialized);
        for (uint64_t i = 0; i < h.count; ++i)
            s[static_cast<qsizetype>(i)] = QChar(static_cast<char16_t>(be(h.payload + 2 * i, 2)));
        *out = PlistValue(s);
        return true;
    }
    default:
        return fail("unsupported binary object");
    }
}

// A container whose references are all read: its value from theirs.
bool BinaryReader::finish(Frame& f) {
    Node& node = nodes_[f.index];
    node.depth = f.depth;
    node.values = f.values;
    PlistSize entries;
    if (f.header.type == 0xD) {
        PlistDict dict;
        for (uint64_t i = 0; i < f.header.count; ++i) {
            const auto key = nodes_[ref(f.header, i)].value.toString();
            if (!key) return fail("binary dictionary key is not text");
            const Node& value = nodes_[ref(f.header, f.header.count + i)];
            dict.insert(*key, value.value);
            entries.addEntry(*key, value.size);
        }
        node.value = PlistValue(dict);
    } else {
        PlistArray array;
        array.reserve(static_cast<qsizetype>(f.header.count));
        for (uint64_t i = 0; i < f.header.count; ++i) {
            const Node& item = nodes_[ref(f.header, i)];
            array.append(item.value);
            entries.addItem(item.size);
        }
        node.value = PlistValue(array);
    }
    // A shared object is written out once for every reference to it.
    node.size = withEntries(f.header.type == 0xD, qint64(f.header.count), entries);
    if (!fitsWhenWritten(node.size, maxFileBytes_)) return fail(kTooLargeWritten);
    node.state = Node::Done;
    return true;
}

std::optional<PlistValue> BinaryReader::read(QString* error) {
    const bool ok = walk();
    if (!ok) {
        *error = error_;
        return std::nullopt;
    }
    return nodes_[top_].value;
}

// A depth-first walk with its own stack. An object still open when it is
// reached again is a cycle; a finished one is shared and reused. Depths are
// heights (a leaf 0, a container one more than its deepest child), so the
// top's height is the deepest nesting along any path.
bool BinaryReader::walk() {
    if (!trailer()) return false;
    std::vector<Frame> stack;
    auto enter = [&](uint64_t index) -> bool {
        Header h;
        if (!header(index, &h)) return false;
        Node& node = nodes_[index];
        if (!isContainer(h)) {
            if (!leaf(h, &node.value)) return false;
            node.size = PlistSize::leaf(node.value);
            if (!fitsWhenWritten(node.size, maxFileBytes_)) return fail(kTooLargeWritten);
            node.state = Node::Done;
            return true;
        }
        if (static_cast<int>(stack.size()) >= kPlistMaxDepth) return fail("property list nested too deeply");
        node.state = Node::Open;
        stack.push_back(Frame{index, h});
        return true;
    };
    // Adds a finished child to the frame that refers to it.
    auto adopt = [&](Frame& parent, const Node& child) -> bool {
        parent.depth = std::max(parent.depth, child.depth + 1);
        parent.values += child.values;
        if (parent.depth > kPlistMaxDepth) return fail("property list nested too deeply");
        if (parent.values > kPlistMaxValues) return fail("property list too large");
        return true;
    };

    if (!enter(top_)) return false;
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.next == refCount(f.header)) {
            if (!finish(f)) return false;
            const uint64_t index = f.index;
            stack.pop_back();
            if (!stack.empty() && !adopt(stack.back(), nodes_[index])) return false;
            continue;
        }
        const uint64_t child = ref(f.header, f.next++);
        const auto it = nodes_.find(child);
        if (it != nodes_.end()) {
            if (it->second.state == Node::Open) return fail("binary property list refers to itself");
            if (!adopt(f, it->second)) return false;
            continue;
        }
        const size_t before = stack.size();
        if (!enter(child)) return false;
        if (stack.size() == before && !adopt(stack.back(), nodes_[child])) return false;  // a leaf
    }
    return true;
}

// ---------------------------------------------------------------- XML

std::optional<int64_t> xmlInteger(QStringView text) {
    QStringView t = text.trimmed();
    bool negative = false;
    if (t.startsWith(QLatin1Char('-')) || t.startsWith(QLatin1Char('+'))) {
        negative = t.front() == QLatin1Char('-');
        t = t.mid(1);
    }
    int base = 10;
    if (t.startsWith(QLatin1String("0x")) || t.startsWith(QLatin1String("0X"))) {
        base = 16;
        t = t.mid(2);
    }
    if (t.isEmpty()) return std::nullopt;
    bool ok = false;
    const qulonglong magnitude = t.toULongLong(&ok, base);
    if (!ok || t.front() == QLatin1Char('-') || t.front() == QLatin1Char('+')) return std::nullopt;
    if (!negative) return static_cast<int64_t>(magnitude);  // values past 2^63 keep their bits
    if (magnitude > static_cast<qulonglong>(std::numeric_limits<int64_t>::max()) + 1) return std::nullopt;
    return static_cast<int64_t>(0 - magnitude);
}

std::optional<double> xmlReal(QStringView text) {
    const QString t = text.trimmed().toString().toLower();
    if (t == QLatin1String("nan")) return std::numeric_limits<double>::quiet_NaN();
    if (t == QLatin1String("inf") || t == QLatin1String("+inf") || t == QLatin1String("infinity") ||
        t == QLatin1String("+infinity"))
        return std::numeric_limits<double>::infinity();
    if (t == QLatin1String("-inf") || t == QLatin1String("-infinity")) return -std::numeric_limits<double>::infinity();
    bool ok = false;
    const double d = t.toDouble(&ok);
    if (!ok) return std::nullopt;
    return d;
}

std::optional<QDateTime> xmlDate(QStringView text) {
    const QString t = text.trimmed().toString();
    QDateTime d = QDateTime::fromString(t, Qt::ISODateWithMs);
    if (!d.isValid()) return std::nullopt;
    if (d.timeSpec() == Qt::LocalTime) d.setTimeZone(QTimeZone::utc());  // no zone written: UTC
    return dateFromSeconds(double(plistEpoch().msecsTo(d)) / 1000.0);
}

std::optional<QByteArray> xmlData(QStringView text) {
    QByteArray b64;
    b64.reserve(text.size());
    for (QChar c : text) {
        if (c.isSpace()) continue;
        if (c.unicode() > 0x7F) return std::nullopt;
        b64.append(static_cast<char>(c.unicode()));
    }
    auto decoded = QByteArray::fromBase64Encoding(b64, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    return *decoded;
}

// Characters XML cannot hold (controls other than tab and line breaks, and
// U+FFFE/U+FFFF), which XML writers still put into text as they stand: each
// is carried through the XML reader as a private character of plane 16
// (U+10FF00 + the control, or + FE/FF) and turned back when the text is taken.
constexpr char32_t kCarrier = 0x10FF00;

bool xmlCannotHold(uint8_t b) { return b < 0x20 && b != '\t' && b != '\n' && b != '\r'; }

// The bytes with every such character swapped for its carrier, or nothing
// when there is none.
std::optional<QByteArray> carryForbidden(const QByteArray& bytes) {
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.constData());
    const qsizetype n = bytes.size();
    auto forbidden = [&](qsizetype i, int* len) -> int {
        if (xmlCannotHold(p[i])) {
            *len = 1;
            return p[i];
        }
        if (p[i] == 0xEF && i + 2 < n && p[i + 1] == 0xBF && (p[i + 2] == 0xBE || p[i + 2] == 0xBF)) {
            *len = 3;
            return p[i + 2] == 0xBE ? 0xFE : 0xFF;
        }
        return -1;
    };
    qsizetype first = -1;
    for (qsizetype i = 0; i < n && first < 0; ++i) {
        int len = 0;
        if (forbidden(i, &len) >= 0) first = i;
    }
    if (first < 0) return std::nullopt;
    // Text that already holds a would-be carrier (F4 8F BC..BF) is read as
    // it stands, so no character is ever taken for another.
    for (qsizetype i = 0; i + 2 < n; ++i)
        if (p[i] == 0xF4 && p[i + 1] == 0x8F && p[i + 2] >= 0xBC && p[i + 2] <= 0xBF) return std::nullopt;
    QByteArray out = bytes.left(first);
    out.reserve(n + 64);
    for (qsizetype i = first; i < n;) {
        int len = 0;
        const int code = forbidden(i, &len);
        if (code < 0) {
            out += char(p[i]);
            ++i;
            continue;
        }
        const char32_t c = kCarrier + char32_t(code);
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
        i += len;
    }
    return out;
}

// Text with its carriers turned back into the characters they carry.
QString uncarried(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            const char32_t u = QChar::surrogateToUcs4(c, text.at(i + 1));
            if (u >= kCarrier) {
                const char32_t code = u - kCarrier;
                out += QChar(char16_t(code >= 0xFE ? 0xFF00 + code : code));
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

std::optional<PlistValue> readXml(const QByteArray& original, qint64 maxFileBytes, QString* error) {
    const std::optional<QByteArray> carried = carryForbidden(original);
    const QByteArray& bytes = carried ? *carried : original;
    auto textOf = [&](const QString& t) { return carried ? uncarried(t) : t; };
    struct Container {
        bool isDict = false;
        PlistArray array;
        PlistDict dict;
        std::optional<QString> key;
        qint64 count = 0;
        PlistSize entries;
    };
    std::vector<Container> stack;
    std::optional<PlistValue> root;
    bool inPlist = false;
    qsizetype values = 0;
    auto fail = [&](const QString& why) -> std::optional<PlistValue> {
        *error = why;
        return std::nullopt;
    };
    // Places a finished value into the open container, or makes it the
    // root; says why not when it cannot.
    auto place = [&](PlistValue v, const PlistSize& size, QStringView name) -> QString {
        if (++values > kPlistMaxValues) return QStringLiteral("property list too large");
        // Our writer indents every level, so even a list without a shared
        // value may grow when written out.
        if (!fitsWhenWritten(size, maxFileBytes)) return QString::fromLatin1(kTooLargeWritten);
        if (stack.empty()) {
            if (root) return QStringLiteral("more than one value");
            root = std::move(v);
            return {};
        }
        Container& top = stack.back();
        ++top.count;
        if (!top.isDict) {
            top.array.append(std::move(v));
            top.entries.addItem(size);
            return {};
        }
        if (!top.key) return QStringLiteral("dictionary value <%1> without a key").arg(name);
        top.entries.addEntry(*top.key, size);
        top.dict.insert(*top.key, std::move(v));
        top.key.reset();
        return {};
    };

    QXmlStreamReader r(bytes);
    while (!r.atEnd()) {
        const QXmlStreamReader::TokenType token = r.readNext();
        if (token == QXmlStreamReader::StartElement) {
            const QStringView name = r.name();
            if (name == QLatin1String("plist")) {
                if (inPlist || root || !stack.empty()) return fail(QStringLiteral("misplaced <plist>"));
                inPlist = true;
                continue;
            }
            if (name == QLatin1String("dict") || name == QLatin1String("array")) {
                if (static_cast<int>(stack.size()) >= kPlistMaxDepth)
                    return fail(QStringLiteral("property list nested too deeply"));
                if (!stack.empty() && stack.back().isDict && !stack.back().key)
                    return fail(QStringLiteral("dictionary value without a key"));
                stack.emplace_back().isDict = name == QLatin1String("dict");
                continue;
            }
            const QString text = r.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
            if (r.hasError()) break;
            if (name == QLatin1String("key")) {
                if (stack.empty() || !stack.back().isDict || stack.back().key)
                    return fail(QStringLiteral("misplaced <key>"));
                stack.back().key = textOf(text);
                continue;
            }
            std::optional<PlistValue> v;
            if (name == QLatin1String("string")) {
                v = PlistValue(textOf(text));
            } else if (name == QLatin1String("true") || name == QLatin1String("false")) {
                v = PlistValue(name == QLatin1String("true"));
            } else if (name == QLatin1String("integer")) {
                if (auto i = xmlInteger(text)) v = PlistValue(*i);
            } else if (name == QLatin1String("real")) {
                if (auto d = xmlReal(text)) v = PlistValue(*d);
            } else if (name == QLatin1String("date")) {
                if (auto d = xmlDate(text)) v = PlistValue(*d);
            } else if (name == QLatin1String("data")) {
                if (auto d = xmlData(text)) v = PlistValue(*d);
            } else {
                return fail(QStringLiteral("unknown element <%1>").arg(name.left(40)));
            }
            if (!v) return fail(QStringLiteral("unreadable <%1>").arg(name));
            const PlistSize size = PlistSize::leaf(*v);
            if (const QString why = place(std::move(*v), size, name); !why.isEmpty()) return fail(why);
        } else if (token == QXmlStreamReader::EndElement) {
            const QStringView name = r.name();
            if (name == QLatin1String("plist")) continue;
            // The reader itself makes sure end tags match their start tags;
            // values and keys were read whole, so this ends a container.
            if (stack.empty()) return fail(QStringLiteral("misplaced </%1>").arg(name));
            Container done = std::move(stack.back());
            stack.pop_back();
            if (done.isDict && done.key) return fail(QStringLiteral("dictionary key without a value"));
            const QString why = place(done.isDict ? PlistValue(done.dict) : PlistValue(done.array),
                                      withEntries(done.isDict, done.count, done.entries), name);
            if (!why.isEmpty()) return fail(why);
        } else if (token == QXmlStreamReader::Characters) {
            if (!r.isWhitespace()) return fail(QStringLiteral("text outside a value"));
        } else if (token == QXmlStreamReader::EntityReference) {
            return fail(QStringLiteral("unknown entity"));
        }
    }
    if (r.hasError()) return fail(r.errorString());
    if (!root) return fail(QStringLiteral("no value"));
    return root;
}

} // namespace

Result<PlistDocument> parsePlist(const QByteArray& bytes, qint64 maxFileBytes) {
    auto refused = [](const QString& why) { return fail(Error(Error::Code::invalid, why)); };
    if (bytes.isEmpty()) return refused(QStringLiteral("empty"));
    QString why;
    std::optional<PlistValue> value;
    PlistFormat format = PlistFormat::Xml;
    if (bytes.startsWith("bplist")) {
        format = PlistFormat::Binary;
        if (!bytes.startsWith("bplist00")) return refused(QStringLiteral("unsupported binary property list version"));
        BinaryReader reader(bytes, maxFileBytes);
        value = reader.read(&why);
    } else {
        value = readXml(bytes, maxFileBytes, &why);
    }
    if (!value) return refused(why);
    return PlistDocument{std::move(*value), format};
}

} // namespace tw
