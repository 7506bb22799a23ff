#pragma once
// The property-list value model: the eight kinds a preference file holds,
// kept distinct (a Boolean is not a number, "3" is not an integer).
#include "system/result.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <cstdint>
#include <optional>
#include <variant>

namespace tw {

class PlistValue;
using PlistArray = QList<PlistValue>;
using PlistDict = QMap<QString, PlistValue>;

class PlistValue {
public:
    enum class Kind { Bool, Integer, Real, String, Data, Date, Array, Dict };

    PlistValue() : v_(false) {}
    PlistValue(bool b) : v_(b) {}
    PlistValue(int i) : v_(static_cast<int64_t>(i)) {}
    PlistValue(int64_t i) : v_(i) {}
    PlistValue(long long i) : v_(static_cast<int64_t>(i)) {}
    PlistValue(double d) : v_(d) {}
    PlistValue(const QString& s) : v_(s) {}
    PlistValue(const char* s) : v_(QString::fromUtf8(s)) {}
    PlistValue(const QByteArray& d) : v_(d) {}
    PlistValue(const QDateTime& t) : v_(t) {}
    PlistValue(const PlistArray& a) : v_(a) {}
    PlistValue(const PlistDict& d) : v_(d) {}

    Kind kind() const { return static_cast<Kind>(v_.index()); }
    bool isBool() const { return kind() == Kind::Bool; }
    bool isInteger() const { return kind() == Kind::Integer; }
    bool isReal() const { return kind() == Kind::Real; }
    bool isNumber() const { return isInteger() || isReal(); }
    bool isString() const { return kind() == Kind::String; }
    bool isData() const { return kind() == Kind::Data; }
    bool isDate() const { return kind() == Kind::Date; }
    bool isArray() const { return kind() == Kind::Array; }
    bool isDict() const { return kind() == Kind::Dict; }

    // Exact-kind readers: nothing when the value is of another kind.
    std::optional<bool> toBool() const;
    std::optional<int64_t> toInteger() const;
    std::optional<double> toReal() const;      // Real only
    std::optional<double> toNumber() const;    // Integer or Real
    std::optional<QString> toString() const;
    std::optional<QByteArray> toData() const;
    std::optional<QDateTime> toDate() const;
    const PlistArray* array() const { return std::get_if<PlistArray>(&v_); }
    const PlistDict* dict() const { return std::get_if<PlistDict>(&v_); }

    friend bool operator==(const PlistValue& a, const PlistValue& b) { return a.v_ == b.v_; }

private:
    std::variant<bool, int64_t, double, QString, QByteArray, QDateTime, PlistArray, PlistDict> v_;
};

enum class PlistFormat { Xml, Binary };

struct PlistDocument {
    PlistValue value;
    PlistFormat format = PlistFormat::Xml;
};

// Limits of the reader. Property lists come from other programs too, so the
// reader never recurses, refuses cycles and nesting deeper than kMaxDepth, and
// refuses lists that would expand to more than kMaxValues values (a binary
// list may name one object many times).
inline constexpr int kPlistMaxDepth = 512;
inline constexpr qsizetype kPlistMaxValues = 1 << 20;
// The largest file a reader of ours takes (the settings file's cap).
inline constexpr qint64 kPlistMaxFileBytes = 16 << 20;

// What writePlist() makes of a value, in either form, as sums that add up
// over a container's children: a reader adds up what a list whose objects
// are shared grows to once written out, without expanding it.
struct PlistSize {
    qint64 xml = 0;       // bytes of the value's XML lines, at the top level
    qint64 xmlLines = 0;  // lines that take one tab more per level down
    qint64 objects = 0;   // binary objects: the values and dictionary keys
    qint64 refs = 0;      // references the binary containers hold
    qint64 payload = 0;   // binary bytes of markers, counts and contents

    // A value that is no container.
    static PlistSize leaf(const PlistValue& value);
    // An array or dictionary of `count` entries, before they are added.
    static PlistSize container(bool dict, qint64 count);
    // An array's item, or a dictionary's entry, one level down.
    void addItem(const PlistSize& item);
    void addEntry(const QString& key, const PlistSize& value);
    // The whole file with this value at the top.
    qint64 fileBytes(PlistFormat format) const;
    // The larger of the two forms.
    qint64 largestFileBytes() const;
    // Of a whole value (recursive: for values built in the program).
    static PlistSize of(const PlistValue& value);
};

// Reads XML or binary property lists. Text keeps every character it holds,
// NUL included. Bytes that are not a property list fail as invalid, saying
// why in words. A list is refused, too, when written out again in either
// form it would outgrow `maxFileBytes`: what is read can always be written
// back as a file the reader takes.
[[nodiscard]] Result<PlistDocument> parsePlist(const QByteArray& bytes, qint64 maxFileBytes = kPlistMaxFileBytes);
QByteArray writePlist(const PlistValue& value, PlistFormat format = PlistFormat::Xml);

// Property-list dates count seconds from 2001-01-01 00:00:00 UTC.
const QDateTime& plistEpoch();

} // namespace tw
