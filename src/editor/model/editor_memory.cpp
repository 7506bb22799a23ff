/*
 * Turns the editor's remembered settings into store values and back. The tool styles travel as one
 * JSON text: the constructor splits it into styles that parse and entries that do not, style()
 * answers from memory, and setStyle() rewrites the whole text from both groups. The other settings
 * have no cached copy, so their getters ask the store at every call and fall back to a fixed value
 * when the stored one is missing or unusable. The JSON is assembled by hand from small text
 * helpers, which rely on their callers to pass finite numbers.
 */
#include "editor/model/editor_memory.h"

#include "system/defaults.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QLocale>
#include <algorithm>
#include <cmath>
#include <limits>

namespace tw {

namespace {

using Fail = tl::unexpected<QString>;

QString key(const char* name) { return QString::fromLatin1(name); }

// Shortest text that reads back as the same double, so 0.93 is stored as 0.93. Infinity and NaN
// would come out as words that JSON does not allow, so callers test for finite values first.
QByteArray number(double v) { return QByteArray::number(v, 'g', QLocale::FloatingPointShortest); }

// One JSON value as compact text (a document holds only objects and arrays).
QByteArray jsonText(const QJsonValue& v) {
    // Wrapping the value in an array lets Qt do the quoting and escaping; cutting the first and
    // last byte then removes the brackets. The string pen becomes ["pen"] and then "pen" with its
    // quotes.
    const QByteArray wrapped = QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact);
    return wrapped.mid(1, wrapped.size() - 2);
}

QString fieldError(QLatin1String field, const char* what) {
    return QStringLiteral("The tool style cannot be read: \"%1\" %2.").arg(field, QLatin1String(what));
}

// Missing or null keeps the default; a present value must convert (an
// empty result names what it is not).
template <typename T, typename Convert>
std::optional<QString> readField(const QJsonObject& o, const char* name, T& field, const char* wrongKind,
                                 Convert convert) {
    const QLatin1String k(name);
    const QJsonValue v = o.value(k);
    // Returning nothing means no error, and the field still holds whatever the caller put there,
    // which is how defaults survive.
    if (v.isUndefined() || v.isNull()) return std::nullopt;
    const std::optional<T> value = convert(v);
    if (!value) return fieldError(k, wrongKind);
    field = *value;
    return std::nullopt;
}

std::optional<QString> readDouble(const QJsonObject& o, const char* name, double& field) {
    return readField(o, name, field, "is not a number",
                     [](const QJsonValue& v) { return v.isDouble() ? std::optional(v.toDouble()) : std::nullopt; });
}

std::optional<QString> readBool(const QJsonObject& o, const char* name, bool& field) {
    return readField(o, name, field, "is not true or false",
                     [](const QJsonValue& v) { return v.isBool() ? std::optional(v.toBool()) : std::nullopt; });
}

std::optional<QString> readInteger(const QJsonObject& o, const char* name, int64_t& field) {
    // toInteger gives its default when the number is not a whole 64-bit value.
    return readField(o, name, field, "is not a whole number", [](const QJsonValue& v) -> std::optional<int64_t> {
        // Asking twice with different defaults exposes a failed conversion: 2.5 gives 0 and then
        // 1, which differ, while 7 gives 7 both times.
        if (!v.isDouble() || v.toInteger(0) != v.toInteger(1)) return std::nullopt;
        return v.toInteger();
    });
}

// The raw-word parser is passed in, so one reader serves each enum; a word the parser does not
// know becomes an error naming the key.
template <typename E>
std::optional<QString> readEnum(const QJsonObject& o, const char* name, E& field,
                                std::optional<E> (*fromRaw)(QStringView)) {
    return readField(o, name, field, "is not one of its known words", [fromRaw](const QJsonValue& v) -> std::optional<E> {
        if (!v.isString()) return std::nullopt;
        return fromRaw(v.toString());
    });
}

} // namespace

// Only the width depends on the tool; the other fields keep the initial values of the struct.
// Tools not named here get 3.
ToolStyle ToolStyle::defaults(AnnotationTool tool) {
    ToolStyle s;
    switch (tool) {
    case AnnotationTool::pen:
    case AnnotationTool::rect:
    case AnnotationTool::ellipse:
    case AnnotationTool::line: s.width = 5; break;
    case AnnotationTool::arrow: s.width = 6; break;
    case AnnotationTool::highlighter: s.width = 30; break;
    case AnnotationTool::blur:
    case AnnotationTool::mosaic: s.width = 14; break;
    default: s.width = 3; break;
    }
    return s;
}

std::optional<QByteArray> ToolStyle::toJson() const {
    // This has to come before any text is built, since a single inf or nan would make the whole
    // stored map unparseable. The integer smoothing needs no such test.
    for (double v : {width, fillOpacity, cornerRadius, opacity, fontPoints, zoom, dim})
        if (!std::isfinite(v)) return std::nullopt;
    auto flag = [](bool b) { return b ? QByteArray("true") : QByteArray("false"); };
    // Written by hand to keep the field order, because QJsonObject would sort the keys by name.
    QByteArray j = "{";
    j += "\"width\":" + number(width);
    j += ",\"fillOpacity\":" + number(fillOpacity);
    j += ",\"cornerRadius\":" + number(cornerRadius);
    j += ",\"opacity\":" + number(opacity);
    // The enum words go between the quotes without escaping, so they must not contain quotes,
    // backslashes or control characters.
    j += ",\"arrowStyle\":\"" + rawValue(arrowStyle).toUtf8() + '"';
    j += ",\"textLook\":\"" + rawValue(textLook).toUtf8() + '"';
    j += ",\"fontPoints\":" + number(fontPoints);
    j += ",\"handDrawn\":" + flag(handDrawn);
    j += ",\"textOnly\":" + flag(textOnly);
    j += ",\"zoom\":" + number(zoom);
    j += ",\"dim\":" + number(dim);
    j += ",\"flatCap\":" + flag(flatCap);
    j += ",\"snapToText\":" + flag(snapToText);
    j += ",\"variableWidth\":" + flag(variableWidth);
    j += ",\"smoothing\":" + QByteArray::number(qint64(smoothing));
    j += '}';
    return j;
}

tl::expected<ToolStyle, QString> ToolStyle::fromJson(const QJsonValue& value) {
    if (!value.isObject()) return Fail(QStringLiteral("The tool style cannot be read: it is not a JSON object."));
    const QJsonObject o = value.toObject();
    const QJsonValue w = o.value(QLatin1String("width"));
    // Checked apart from the other keys because readDouble accepts a missing value and would
    // silently leave the width at 3.
    if (w.isUndefined() || w.isNull()) return Fail(fieldError(QLatin1String("width"), "is missing"));
    ToolStyle s;
    std::optional<QString> err;
    // Keeps the first error only. The later reads still run, but their results are dropped with s,
    // so the caller gets either a complete style or the message for the earliest bad key in the
    // order below.
    auto step = [&err](std::optional<QString> e) {
        if (!err && e) err = std::move(e);
    };
    step(readDouble(o, "width", s.width));
    step(readDouble(o, "fillOpacity", s.fillOpacity));
    step(readDouble(o, "cornerRadius", s.cornerRadius));
    step(readDouble(o, "opacity", s.opacity));
    step(readEnum(o, "arrowStyle", s.arrowStyle, arrowStyleFromRaw));
    step(readEnum(o, "textLook", s.textLook, textLookFromRaw));
    step(readDouble(o, "fontPoints", s.fontPoints));
    step(readBool(o, "handDrawn", s.handDrawn));
    step(readBool(o, "textOnly", s.textOnly));
    step(readDouble(o, "zoom", s.zoom));
    step(readDouble(o, "dim", s.dim));
    step(readBool(o, "flatCap", s.flatCap));
    step(readBool(o, "snapToText", s.snapToText));
    step(readBool(o, "variableWidth", s.variableWidth));
    step(readInteger(o, "smoothing", s.smoothing));
    if (err) return Fail(*err);
    return s;
}

// Loads the style map once; later changes made to the store by others are not seen by style().
EditorMemory::EditorMemory(Defaults& store) : store_(&store) {
    const auto data = store_->dataValue(key(EditorKeys::toolStyles));
    if (!data) return;
    QJsonParseError pe;
    const QJsonDocument doc = QJsonDocument::fromJson(*data, &pe);
    // Text that is not a JSON object leaves both maps empty, so style() gives the defaults for
    // each tool.
    if (pe.error != QJsonParseError::NoError || !doc.isObject()) return;
    const QJsonObject all = doc.object();
    for (auto it = all.begin(); it != all.end(); ++it) {
        const auto tool = annotationToolFromRaw(it.key());
        // An unknown tool name is given a failed result without trying to parse its value, so both
        // kinds of unusable entry end up in kept_ with their original value.
        auto style = tool ? ToolStyle::fromJson(it.value()) : tl::expected<ToolStyle, QString>(Fail(QString()));
        if (tool && style) styles_[*tool] = *style;
        else kept_.insert(it.key(), it.value());
    }
}

// The memory works through a plain pointer to the store, so it must also hold the owner. Moving
// the owning pointer does not move the store itself, which keeps store_ valid.
std::shared_ptr<EditorMemory> EditorMemory::ephemeral() {
    auto store = Defaults::inMemory();
    auto memory = std::make_shared<EditorMemory>(*store);
    memory->owned_ = std::move(store);
    return memory;
}

ToolStyle EditorMemory::style(AnnotationTool tool) const {
    const auto it = styles_.find(tool);
    return it != styles_.end() ? it->second : ToolStyle::defaults(tool);
}

void EditorMemory::setStyle(const ToolStyle& style, AnnotationTool tool) {
    // Serialising is used as the test for finite numbers. It must come before the map changes,
    // because writeStyles() dereferences the result of toJson() without checking it.
    if (!style.toJson()) return;
    styles_[tool] = style;
    writeStyles();
}

// Builds the object from styles_ and kept_ together, since the store holds the map as a single
// value and each write replaces all of it.
void EditorMemory::writeStyles() {
    QByteArray j = "{";
    auto entry = [&j](const QString& name, const QByteArray& value) {
        // The text starts as one opening brace, so a size above 1 means an entry is already there
        // and a comma is due.
        if (j.size() > 1) j += ',';
        j += jsonText(QJsonValue(name)) + ':' + value;
    };
    // Walking the fixed tool list writes the tools in that list's order, whatever order they were
    // set in.
    for (AnnotationTool t : kAllAnnotationTools) {
        const auto it = styles_.find(t);
        if (it != styles_.end()) entry(rawValue(t), *it->second.toJson());
    }
    for (auto it = kept_.begin(); it != kept_.end(); ++it) {
        const auto tool = annotationToolFromRaw(it.key());
        // An unreadable entry of a known tool is written back only until that tool gets a style.
        // After setStyle() for the pen, an old broken pen entry is left out; otherwise the object
        // would hold the same key twice.
        if (!tool || !styles_.count(*tool)) entry(it.key(), jsonText(it.value()));
    }
    j += '}';
    store_->set(key(EditorKeys::toolStyles), PlistValue(j));
}

// The counter stops at the largest 64-bit value, because adding one to it would overflow, which is
// undefined for signed integers.
void EditorMemory::noteKeyUsed(const QString& hint) {
    const int64_t n = hintUses(hint);
    store_->set(key(EditorKeys::hintPrefix) + hint,
                PlistValue(n == std::numeric_limits<int64_t>::max() ? n : n + 1));
}

// A hint that was never counted reads as 0, so the first use stores 1.
int64_t EditorMemory::hintUses(const QString& hint) const {
    return store_->intValue(key(EditorKeys::hintPrefix) + hint).value_or(0);
}

// All four channels must be numbers, or the whole fallback is returned; a stored colour is never
// mixed with default channels. The values are not limited to 0 to 1 here.
AnnotationRGBA EditorMemory::color() const {
    const AnnotationRGBA fallback{0.93, 0.21, 0.21, 1.0};
    const auto data = store_->dataValue(key(EditorKeys::color));
    if (!data) return fallback;
    const QJsonDocument doc = QJsonDocument::fromJson(*data);
    if (!doc.isObject()) return fallback;
    const QJsonObject o = doc.object();
    double c[4];
    const char* names[4] = {"r", "g", "b", "a"};
    for (int i = 0; i < 4; ++i) {
        const QJsonValue v = o.value(QLatin1String(names[i]));
        if (!v.isDouble()) return fallback;
        c[i] = v.toDouble();
    }
    return {c[0], c[1], c[2], c[3]};
}

void EditorMemory::setColor(const AnnotationRGBA& c) {
    // A colour that JSON cannot hold clears the stored one, so color() then returns its fallback
    // instead of the previous colour.
    if (!std::isfinite(c.r) || !std::isfinite(c.g) || !std::isfinite(c.b) || !std::isfinite(c.a)) {
        store_->remove(key(EditorKeys::color));
        return;
    }
    const QByteArray j = "{\"r\":" + number(c.r) + ",\"g\":" + number(c.g) + ",\"b\":" + number(c.b) +
                         ",\"a\":" + number(c.a) + '}';
    store_->set(key(EditorKeys::color), PlistValue(j));
}

std::optional<double> EditorMemory::cropRatio() const { return store_->numberValue(key(EditorKeys::cropRatio)); }

// No ratio is stored as an absent key, which cropRatio() reads back as none.
void EditorMemory::setCropRatio(std::optional<double> ratio) {
    if (ratio) store_->set(key(EditorKeys::cropRatio), PlistValue(*ratio));
    else store_->remove(key(EditorKeys::cropRatio));
}

// The stored word must name a tool and that tool must be in the palette. setLastTool() stores any
// tool, so this filter on reading is what keeps the result within the palette.
AnnotationTool EditorMemory::lastTool() const {
    if (const auto raw = store_->stringValue(key(EditorKeys::lastTool)))
        if (const auto tool = annotationToolFromRaw(*raw))
            if (std::find(kPaletteTools.begin(), kPaletteTools.end(), *tool) != kPaletteTools.end()) return *tool;
    return AnnotationTool::crop;
}

void EditorMemory::setLastTool(AnnotationTool tool) { store_->set(key(EditorKeys::lastTool), PlistValue(rawValue(tool))); }

bool EditorMemory::escapeCopies() const { return store_->boolValue(key(EditorKeys::escapeCopies)).value_or(true); }

void EditorMemory::setEscapeCopies(bool on) { store_->set(key(EditorKeys::escapeCopies), PlistValue(on)); }

// Same pattern as lastTool(): a missing value and an unknown word both fall through to the default
// at the end.
ColorFormat EditorMemory::colorFormat() const {
    if (const auto raw = store_->stringValue(key(EditorKeys::colorFormat)))
        if (const auto f = ColorFormats::fromRaw(*raw)) return *f;
    return ColorFormat::hex;
}

void EditorMemory::setColorFormat(ColorFormat f) {
    store_->set(key(EditorKeys::colorFormat), PlistValue(ColorFormats::rawValue(f)));
}

} // namespace tw
