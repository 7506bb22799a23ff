/*
 * Turns marks into JSON and back, one at a time or as a list. Reading runs from text through
 * parseJson to markFromJson, which hands the value under each key to a small reader; a list goes
 * through marksFromJson, which calls markFromJson per element. Writing runs the other way through
 * markToJson, and the encode functions then print the result as compact text. Errors travel as
 * returned values, the first failure ends the work, and no partial mark or list is handed out. The
 * functions share no state, so what ties the two directions together is that the keys and value
 * shapes must match.
 */
#include "editor/model/annotation_json.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QStringView>
#include <cmath>

namespace tw {

namespace {

using Fail = tl::unexpected<QString>;

// The two-argument form of arg fills both places in one pass, so a percent sign in the key or the
// reason is never taken for a placeholder.
QString keyError(QLatin1String key, const char* what) {
    return QStringLiteral("The mark cannot be read: \"%1\" %2.").arg(key, QLatin1String(what));
}

// --- value readers: each gives the value, or an error naming the key ---

tl::expected<double, QString> readNumber(const QJsonValue& v, QLatin1String key) {
    // isDouble holds for whole numbers as well, so 3 and 3.0 both pass; a number inside a string
    // such as "3" does not.
    if (!v.isDouble()) return Fail(keyError(key, "is not a number"));
    const double d = v.toDouble();
    // The type check is not enough: a QJsonValue built in memory can hold NaN or an infinity, and
    // markToJson would later refuse the mark.
    if (!std::isfinite(d)) return Fail(keyError(key, "is not a finite number"));
    return d;
}

tl::expected<bool, QString> readBool(const QJsonValue& v, QLatin1String key) {
    if (!v.isBool()) return Fail(keyError(key, "is not true or false"));
    return v.toBool();
}

tl::expected<QString, QString> readString(const QJsonValue& v, QLatin1String key) {
    if (!v.isString()) return Fail(keyError(key, "is not a string"));
    QString s = v.toString();
    // A lone surrogate escape would not survive being written back as UTF-8.
    if (!QStringView(s).isValidUtf16()) return Fail(keyError(key, "holds an unpaired surrogate"));
    return s;
}

tl::expected<int64_t, QString> readInteger(const QJsonValue& v, QLatin1String key) {
    // Without this check a string would fail the comparison below and be reported as a number
    // outside 64 bits.
    if (!v.isDouble()) return Fail(keyError(key, "is not an integer"));
    // toInteger gives its default when the number is not a whole 64-bit value.
    const qint64 a = v.toInteger(0), b = v.toInteger(1);
    // For 7 both calls give 7 and the value is taken. For 2.5 they give their defaults 0 and 1,
    // which differ, so it is refused. A single call could not tell a stored 0 from its own
    // default.
    if (a != b) return Fail(keyError(key, "is not a 64-bit integer"));
    return int64_t(a);
}

// Takes exactly two numbers. readNumber then repeats the type check but adds the test for finite
// values, which is why the parts are not converted directly.
tl::expected<Point, QString> readPoint(const QJsonValue& v, QLatin1String key) {
    const QJsonArray a = v.toArray();
    // toArray gives an empty array for a value of another type, so the element tests run only once
    // the size is known to be 2.
    if (!v.isArray() || a.size() != 2 || !a[0].isDouble() || !a[1].isDouble())
        return Fail(keyError(key, "holds a point that is not [x, y]"));
    auto x = readNumber(a[0], key);
    if (!x) return Fail(x.error());
    auto y = readNumber(a[1], key);
    if (!y) return Fail(y.error());
    return Point(*x, *y);
}

// Both halves go through readPoint, the size being a pair of numbers like the origin; a bad size
// is therefore reported as a bad point. The sign of the size is not checked: [[10, 20], [-5, 8]]
// keeps its width of -5, as stored rectangles may.
tl::expected<Rect, QString> readRect(const QJsonValue& v, QLatin1String key) {
    const QJsonArray a = v.toArray();
    if (!v.isArray() || a.size() != 2) return Fail(keyError(key, "holds a rectangle that is not [[x, y], [w, h]]"));
    auto o = readPoint(a[0], key);
    if (!o) return Fail(o.error());
    auto s = readPoint(a[1], key);
    if (!s) return Fail(s.error());
    return Rect(o->x, o->y, s->x, s->y);
}

// All four components are required, alpha too, and other keys in the object are ignored. Only
// finiteness is checked, not the range 0 to 1, so 1.5 is kept as it is.
tl::expected<AnnotationRGBA, QString> readColor(const QJsonValue& v, QLatin1String key) {
    if (!v.isObject()) return Fail(keyError(key, "is not a colour object"));
    const QJsonObject o = v.toObject();
    double c[4];
    const char* names[4] = {"r", "g", "b", "a"};
    for (int i = 0; i < 4; ++i) {
        const QJsonValue part = o.value(QLatin1String(names[i]));
        if (!part.isDouble()) return Fail(keyError(key, "lacks one of the numbers r, g, b and a"));
        auto n = readNumber(part, key);
        if (!n) return Fail(n.error());
        c[i] = *n;
    }
    return AnnotationRGBA{c[0], c[1], c[2], c[3]};
}

// An empty list is valid and gives no points. One bad element fails the whole list, and the error
// names the key but not the position.
tl::expected<std::vector<Point>, QString> readPoints(const QJsonValue& v, QLatin1String key) {
    if (!v.isArray()) return Fail(keyError(key, "is not a list of points"));
    std::vector<Point> out;
    for (const QJsonValue& e : v.toArray()) {
        auto p = readPoint(e, key);
        if (!p) return Fail(p.error());
        out.push_back(*p);
    }
    return out;
}

// An empty array gives an empty list, which readOptional stores as a present field. That differs
// from a missing key, and markToJson keeps the difference by writing [] for it.
tl::expected<std::vector<Rect>, QString> readRects(const QJsonValue& v, QLatin1String key) {
    if (!v.isArray()) return Fail(keyError(key, "is not a list of rectangles"));
    std::vector<Rect> out;
    for (const QJsonValue& e : v.toArray()) {
        auto r = readRect(e, key);
        if (!r) return Fail(r.error());
        out.push_back(*r);
    }
    return out;
}

// The 36-character hyphenated form, either case; nothing else (no braces).
tl::expected<QUuid, QString> readUuid(const QJsonValue& v, QLatin1String key) {
    if (!v.isString()) return Fail(keyError(key, "is not a string"));
    const QString s = v.toString();
    // The form is checked by hand because QUuid::fromString also takes braces and answers bad text
    // with a null id instead of an error.
    bool ok = s.size() == 36;
    for (qsizetype i = 0; ok && i < s.size(); ++i) {
        const char16_t c = s[i].unicode();
        // The groups are 8, 4, 4, 4 and 12 digits long, which puts the hyphens at 8, 13, 18 and
        // 23.
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        ok = dash ? c == u'-' : ((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'));
    }
    if (!ok) return Fail(keyError(key, "is not a UUID"));
    return QUuid::fromString(s);
}

// Standard Base64 with "=" padding, no line breaks or other characters.
tl::expected<QByteArray, QString> readBase64(const QJsonValue& v, QLatin1String key) {
    if (!v.isString()) return Fail(keyError(key, "is not a string"));
    // Characters outside Latin-1 become "?" here, which is not in the Base64 alphabet, so the loop
    // below refuses them.
    const QByteArray text = v.toString().toLatin1();
    // Base64 comes in groups of four characters. An empty string passes and gives empty bytes, not
    // an absent field.
    bool ok = text.size() % 4 == 0 && v.toString().size() == text.size();
    qsizetype pad = 0;
    for (qsizetype i = 0; ok && i < text.size(); ++i) {
        const char c = text[i];
        if (c == '=') {
            ++pad;
            // Padding may stand only in the last two places. In "QUI=" the sign at index 3 is
            // accepted and the text decodes to "AB".
            ok = pad <= 2 && i >= text.size() - 2;
        } else {
            // Once a "=" was seen no other character may follow: "QU=I" passes at index 2 and is
            // refused at index 3.
            ok = pad == 0 && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                              c == '+' || c == '/');
        }
    }
    if (!ok) return Fail(keyError(key, "is not Base64"));
    auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return Fail(keyError(key, "is not Base64"));
    return decoded.decoded;
}

// A present, non-null optional key runs `read`; missing or null leaves the field absent.
template <typename T, typename Reader>
std::optional<QString> readOptional(const QJsonObject& o, const char* name, std::optional<T>& field, Reader read) {
    // The result is an error text, so an empty optional means success, here and in readRequired.
    const QLatin1String key(name);
    const QJsonValue v = o.value(key);
    // value gives Undefined for a key that is not there; that and an explicit null count as
    // absent, and the field keeps what it held.
    if (v.isUndefined() || v.isNull()) return std::nullopt;
    auto r = read(v, key);
    if (!r) return r.error();
    // The field is assigned only after the read succeeded, so a failure leaves it untouched.
    field = std::move(*r);
    return std::nullopt;
}

// Differs from readOptional only in that a missing or null key is an error.
template <typename T, typename Reader>
std::optional<QString> readRequired(const QJsonObject& o, const char* name, T& field, Reader read) {
    const QLatin1String key(name);
    const QJsonValue v = o.value(key);
    if (v.isUndefined() || v.isNull()) return keyError(key, "is missing");
    auto r = read(v, key);
    if (!r) return r.error();
    field = std::move(*r);
    return std::nullopt;
}

// Wraps a name lookup such as annotationToolFromRaw in the signature the other readers have, so
// that enumerations fit readRequired and readOptional. The returned lambda keeps the bare pointer
// `kind`, which must outlive it; the callers pass string literals.
template <typename E>
auto enumReader(std::optional<E> (*fromRaw)(QStringView), const char* kind) {
    return [fromRaw, kind](const QJsonValue& v, QLatin1String key) -> tl::expected<E, QString> {
        auto s = readString(v, key);
        if (!s) return Fail(s.error());
        if (auto e = fromRaw(*s)) return *e;
        // All three places are filled in one call because the second is text from the input: with
        // chained calls a "%3" inside it would be replaced as well.
        return Fail(QStringLiteral("The mark cannot be read: \"%1\" holds \"%2\", which names no %3.")
                        .arg(key, *s, QLatin1String(kind)));
    };
}

// --- writers ---

QJsonArray pointJson(Point p) { return QJsonArray{p.x, p.y}; }
// Mirrors readRect: origin first, then size, with negative sizes written as stored so that a mark
// comes back equal.
QJsonArray rectJson(const Rect& r) { return QJsonArray{pointJson(r.origin), QJsonArray{r.size.width, r.size.height}}; }
QJsonObject colorJson(const AnnotationRGBA& c) {
    return QJsonObject{{QStringLiteral("r"), c.r}, {QStringLiteral("g"), c.g}, {QStringLiteral("b"), c.b},
                       {QStringLiteral("a"), c.a}};
}

} // namespace

// All checks come before the first insert. Optional fields are written only when set, since a
// missing key is how the reader learns that a field is absent; the other keys are always written
// because the reader demands them.
tl::expected<QJsonObject, QString> markToJson(const Annotation& m) {
    if (auto field = firstNonFiniteField(m))
        return Fail(QStringLiteral("The mark cannot be written: \"%1\" holds a number that is not finite.").arg(*field));
    // The reader refuses a lone surrogate, so writing one would make the whole
    // list (a session file, the clipboard) unreadable.
    if (m.text && !QStringView(*m.text).isValidUtf16())
        return Fail(QStringLiteral("The mark cannot be written: \"text\" holds an unpaired surrogate."));
    // QJsonObject keeps its keys sorted, so the order of the inserts does not show in the text.
    QJsonObject o;
    // readUuid accepts only the form without braces; it takes either letter case.
    o.insert(QStringLiteral("id"), m.id.toString(QUuid::WithoutBraces).toUpper());
    o.insert(QStringLiteral("tool"), rawValue(m.tool));
    QJsonArray pts;
    for (const Point& p : m.points) pts.append(pointJson(p));
    o.insert(QStringLiteral("points"), pts);
    if (m.rect) o.insert(QStringLiteral("rect"), rectJson(*m.rect));
    o.insert(QStringLiteral("strokeColor"), colorJson(m.strokeColor));
    o.insert(QStringLiteral("strokeWidth"), m.strokeWidth);
    o.insert(QStringLiteral("fill"), m.fill);
    if (m.fillColor) o.insert(QStringLiteral("fillColor"), colorJson(*m.fillColor));
    if (m.text) o.insert(QStringLiteral("text"), *m.text);
    o.insert(QStringLiteral("fontSize"), m.fontSize);
    o.insert(QStringLiteral("opacity"), m.opacity);
    if (m.arrowStyle) o.insert(QStringLiteral("arrowStyle"), rawValue(*m.arrowStyle));
    if (m.bend) o.insert(QStringLiteral("bend"), *m.bend);
    if (m.handDrawn) o.insert(QStringLiteral("handDrawn"), *m.handDrawn);
    if (m.cornerRadius) o.insert(QStringLiteral("cornerRadius"), *m.cornerRadius);
    if (m.fillOpacity) o.insert(QStringLiteral("fillOpacity"), *m.fillOpacity);
    if (m.textLook) o.insert(QStringLiteral("textLook"), rawValue(*m.textLook));
    if (m.wraps) o.insert(QStringLiteral("wraps"), *m.wraps);
    if (m.textOnly) o.insert(QStringLiteral("textOnly"), *m.textOnly);
    // An empty list is still written, as [], so that it does not come back as absent.
    if (m.regions) {
        QJsonArray rs;
        for (const Rect& r : *m.regions) rs.append(rectJson(r));
        o.insert(QStringLiteral("regions"), rs);
    }
    // toBase64 uses the standard alphabet with "=" padding by default, which is what readBase64
    // demands; the URL-safe variant would be refused.
    if (m.imagePNG) o.insert(QStringLiteral("imagePNG"), QString::fromLatin1(m.imagePNG->toBase64()));
    if (m.zoom) o.insert(QStringLiteral("zoom"), *m.zoom);
    if (m.dim) o.insert(QStringLiteral("dim"), *m.dim);
    if (m.flatCap) o.insert(QStringLiteral("flatCap"), *m.flatCap);
    if (m.variableWidth) o.insert(QStringLiteral("variableWidth"), *m.variableWidth);
    // Written as a 64-bit integer, not as a double, which would turn 9007199254740993 into
    // 9007199254740992.
    if (m.smoothing) o.insert(QStringLiteral("smoothing"), qint64(*m.smoothing));
    return o;
}

// Keys it does not know are ignored. When several values are bad, the order of the reads below
// decides which one is reported.
tl::expected<Annotation, QString> markFromJson(const QJsonValue& value) {
    if (!value.isObject()) return Fail(QStringLiteral("The mark cannot be read: it is not a JSON object."));
    const QJsonObject o = value.toObject();
    // The new mark starts with a fresh random id, which the required "id" key replaces.
    Annotation m;
    std::optional<QString> err;
    // Stops at the first failure; later reads are skipped once err is set.
    auto step = [&err](std::optional<QString> e) {
        // Keeps the first error even if a read is added below without its own check of err.
        if (!err && e) err = std::move(e);
    };
    step(readRequired(o, "id", m.id, readUuid));
    if (!err) step(readRequired(o, "tool", m.tool, enumReader<AnnotationTool>(annotationToolFromRaw, "tool")));
    if (!err) step(readRequired(o, "points", m.points, readPoints));
    if (!err) step(readOptional(o, "rect", m.rect, readRect));
    if (!err) step(readRequired(o, "strokeColor", m.strokeColor, readColor));
    if (!err) step(readRequired(o, "strokeWidth", m.strokeWidth, readNumber));
    if (!err) step(readRequired(o, "fill", m.fill, readBool));
    if (!err) step(readOptional(o, "fillColor", m.fillColor, readColor));
    if (!err) step(readOptional(o, "text", m.text, readString));
    if (!err) step(readRequired(o, "fontSize", m.fontSize, readNumber));
    if (!err) step(readRequired(o, "opacity", m.opacity, readNumber));
    if (!err) step(readOptional(o, "arrowStyle", m.arrowStyle, enumReader<ArrowStyle>(arrowStyleFromRaw, "arrow style")));
    if (!err) step(readOptional(o, "bend", m.bend, readNumber));
    if (!err) step(readOptional(o, "handDrawn", m.handDrawn, readBool));
    if (!err) step(readOptional(o, "cornerRadius", m.cornerRadius, readNumber));
    if (!err) step(readOptional(o, "fillOpacity", m.fillOpacity, readNumber));
    if (!err) step(readOptional(o, "textLook", m.textLook, enumReader<TextLook>(textLookFromRaw, "text look")));
    if (!err) step(readOptional(o, "wraps", m.wraps, readBool));
    if (!err) step(readOptional(o, "textOnly", m.textOnly, readBool));
    if (!err) step(readOptional(o, "regions", m.regions, readRects));
    if (!err) step(readOptional(o, "imagePNG", m.imagePNG, readBase64));
    if (!err) step(readOptional(o, "zoom", m.zoom, readNumber));
    if (!err) step(readOptional(o, "dim", m.dim, readNumber));
    if (!err) step(readOptional(o, "flatCap", m.flatCap, readBool));
    if (!err) step(readOptional(o, "variableWidth", m.variableWidth, readBool));
    if (!err) step(readOptional(o, "smoothing", m.smoothing, readInteger));
    // The partly filled mark is dropped here, so callers see either a complete mark or an error.
    if (err) return Fail(*err);
    return m;
}

namespace {
// Reports only malformed text. Whether the top level has the right type is left to the callers: an
// array given to decodeMark fails in markFromJson, and an object given to decodeMarks fails in
// marksFromJson.
tl::expected<QJsonValue, QString> parseJson(const QByteArray& json) {
    QJsonParseError pe;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &pe);
    if (pe.error != QJsonParseError::NoError)
        return Fail(QStringLiteral("The marks cannot be read: the JSON is malformed (%1 at byte %2).")
                        .arg(pe.errorString())
                        .arg(pe.offset));
    // A QJsonDocument holds an object or an array at its top level, so what is not an object is
    // handed on as an array.
    if (doc.isObject()) return QJsonValue(doc.object());
    return QJsonValue(doc.array());
}
} // namespace

tl::expected<QByteArray, QString> encodeMark(const Annotation& mark) {
    auto o = markToJson(mark);
    if (!o) return Fail(o.error());
    return QJsonDocument(*o).toJson(QJsonDocument::Compact);
}

tl::expected<Annotation, QString> decodeMark(const QByteArray& json) {
    auto v = parseJson(json);
    if (!v) return Fail(v.error());
    return markFromJson(*v);
}

// All or nothing: one mark that cannot be written fails the whole list.
tl::expected<QJsonArray, MarkListError> marksToJson(const std::vector<Annotation>& marks) {
    QJsonArray out;
    for (size_t i = 0; i < marks.size(); ++i) {
        auto o = markToJson(marks[i]);
        // The index counts from 0 and the message from 1, so the second of three marks gives index
        // 1 and "Mark 2 of 3". The inner error is filled in last, so percent signs in it are not
        // taken for placeholders.
        if (!o)
            return tl::unexpected(MarkListError{qsizetype(i), QStringLiteral("Mark %1 of %2: %3")
                                                                  .arg(i + 1)
                                                                  .arg(marks.size())
                                                                  .arg(o.error())});
        out.append(*o);
    }
    return out;
}

// An empty array is valid and gives an empty list. Index -1 marks the one failure that belongs to
// no single mark.
tl::expected<std::vector<Annotation>, MarkListError> marksFromJson(const QJsonValue& value) {
    if (!value.isArray())
        return tl::unexpected(MarkListError{-1, QStringLiteral("The marks cannot be read: they are not a JSON array.")});
    const QJsonArray a = value.toArray();
    std::vector<Annotation> out;
    out.reserve(size_t(a.size()));
    for (qsizetype i = 0; i < a.size(); ++i) {
        auto m = markFromJson(a[i]);
        // The same counting as in marksToJson: index from 0, message from 1. Marks already read
        // are dropped with the list.
        if (!m)
            return tl::unexpected(
                MarkListError{i, QStringLiteral("Mark %1 of %2: %3").arg(i + 1).arg(a.size()).arg(m.error())});
        out.push_back(std::move(*m));
    }
    return out;
}

tl::expected<QByteArray, MarkListError> encodeMarks(const std::vector<Annotation>& marks) {
    auto a = marksToJson(marks);
    if (!a) return tl::unexpected(a.error());
    return QJsonDocument(*a).toJson(QJsonDocument::Compact);
}

// Malformed text fails before any mark is reached, hence -1; later errors keep the index
// marksFromJson gave them.
tl::expected<std::vector<Annotation>, MarkListError> decodeMarks(const QByteArray& json) {
    auto v = parseJson(json);
    if (!v) return tl::unexpected(MarkListError{-1, v.error()});
    return marksFromJson(*v);
}

} // namespace tw
