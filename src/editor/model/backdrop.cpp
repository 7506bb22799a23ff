/*
 * Names the backdrop's styles, fills and ratios, works out the margins around a picture, and saves
 * the settings in two forms. The pair persist and load uses the Defaults store and is lenient: a
 * missing or unusable value falls back to a default and loading cannot report an error. The pair
 * toJson and fromJson is strict: a missing or wrong value fails the whole read, except that the
 * image path may be absent. Both forms store enumerations by name, using tables whose order must
 * follow the enumerations.
 */
#include "editor/model/backdrop.h"

#include "system/defaults.h"

#include <QJsonValue>
#include <cmath>

namespace tw {

namespace {

// One style's stored name and its two colours as 0xRRGGBB.
struct StyleInfo {
    const char* raw;
    uint32_t from;
    uint32_t to;
};
// Indexed by the value of BackdropStyle in both directions, so rows must stand in the order of the
// enumeration. A row out of place would give styles each other's names and colours.
constexpr StyleInfo kStyles[] = {
    {"graphite", 0x2B2D31, 0x45484F}, {"ocean", 0x1E5BD8, 0x39A0FF},     {"sunset", 0xFF5E3A, 0xFF2A68},
    {"white", 0xF4F4F5, 0xF4F4F5},    {"black", 0x0A0A0B, 0x1C1C1E},     {"forest", 0x0B6B47, 0x2FBF78},
    {"sky", 0x0E7CC2, 0x5CCBF5},      {"ember", 0xB3121D, 0xFF3B30},     {"wallpaper", 0x6F898B, 0x6F898B},
    {"image", 0x6F898B, 0x6F898B},    {"custom", 0x6F898B, 0x6F898B},
};
// These two tables are also indexed by enumeration value, so a new name goes in at the place its
// enumerator has.
constexpr const char* kFills[] = {"flat", "linear", "radial"};
constexpr const char* kRatios[] = {"auto", "square", "fourThree", "sixteenNine", "threeTwo", "fourFive", "nineSixteen"};

// Compares exactly, case included, and turns the position into the enumerator. An unknown name
// gives nothing, and the caller chooses between a default and an error.
template <typename E, size_t N>
std::optional<E> fromNames(QStringView raw, const char* const (&names)[N]) {
    for (size_t i = 0; i < N; ++i)
        if (raw == QLatin1String(names[i])) return static_cast<E>(i);
    return std::nullopt;
}

// The keys under which settings are saved; with a changed key, load no longer finds the value
// stored under the old one.
const QString kEnabled = QStringLiteral("editor.backdrop.enabled");
const QString kStyle = QStringLiteral("editor.backdrop.style");
const QString kPadding = QStringLiteral("editor.backdrop.padding");
const QString kCorners = QStringLiteral("editor.backdrop.corners");
const QString kShadow = QStringLiteral("editor.backdrop.shadow");
const QString kOuter = QStringLiteral("editor.backdrop.outer");
const QString kNoise = QStringLiteral("editor.backdrop.noise");
const QString kBlur = QStringLiteral("editor.backdrop.blur");
const QString kFrom = QStringLiteral("editor.backdrop.from");
const QString kTo = QStringLiteral("editor.backdrop.to");
const QString kRatio = QStringLiteral("editor.backdrop.ratio");
const QString kFill = QStringLiteral("editor.backdrop.fill");
const QString kImage = QStringLiteral("editor.backdrop.image");

// A stored number; a Boolean counts as one, anything else as missing.
std::optional<double> storedNumber(const Defaults& store, const QString& key) {
    const auto v = store.value(key);
    if (!v) return std::nullopt;
    // For the shadow key this makes a stored true read as amount 1 with the shadow on, and false
    // as amount 0 with it off.
    if (auto b = v->toBool()) return *b ? 1.0 : 0.0;
    return v->toNumber();
}

// A stored 0xRRGGBB colour: the whole part of a number that fits 32 bits.
uint32_t storedColor(const Defaults& store, const QString& key) {
    const auto v = storedNumber(store, key);
    // The open bounds allow for the truncation below: -0.5 becomes 0 and 4294967295.9 becomes
    // 4294967295. Converting a double outside the range of uint32_t is undefined, so this test
    // must come before the cast.
    if (!v || !std::isfinite(*v) || !(*v > -1) || !(*v < 4294967296.0)) return Backdrop::kDefaultCustomColor;
    return uint32_t(std::trunc(*v));
}

} // namespace

QString rawValue(BackdropStyle s) { return QString::fromLatin1(kStyles[static_cast<int>(s)].raw); }
std::optional<BackdropStyle> backdropStyleFromRaw(QStringView raw) {
    for (size_t i = 0; i < std::size(kStyles); ++i)
        if (raw == QLatin1String(kStyles[i].raw)) return static_cast<BackdropStyle>(i);
    return std::nullopt;
}
// Relies on the order of the enumeration: ember has to stay the last preset, with wallpaper, image
// and custom after it.
bool isPreset(BackdropStyle s) { return static_cast<int>(s) <= static_cast<int>(BackdropStyle::ember); }
// Bits above the lower 24 are ignored and alpha is 1. For 0x1E5BD8 the channels are 30, 91 and
// 216, giving about 0.118, 0.357 and 0.847.
AnnotationRGBA rgbColor(uint32_t rgb) {
    return AnnotationRGBA{double((rgb >> 16) & 0xFF) / 255, double((rgb >> 8) & 0xFF) / 255, double(rgb & 0xFF) / 255,
                          1};
}
// Reads the table only, so for the custom style it gives the row's colours and not customFrom and
// customTo.
std::pair<AnnotationRGBA, AnnotationRGBA> colors(BackdropStyle s) {
    const StyleInfo& i = kStyles[static_cast<int>(s)];
    return {rgbColor(i.from), rgbColor(i.to)};
}

QString rawValue(BackdropFill f) { return QString::fromLatin1(kFills[static_cast<int>(f)]); }
std::optional<BackdropFill> backdropFillFromRaw(QStringView raw) { return fromNames<BackdropFill>(raw, kFills); }

QString rawValue(BackdropRatio r) { return QString::fromLatin1(kRatios[static_cast<int>(r)]); }
std::optional<BackdropRatio> backdropRatioFromRaw(QStringView raw) { return fromNames<BackdropRatio>(raw, kRatios); }
// Width divided by height; nothing for the automatic ratio, which groundInsets takes as leaving
// the frame's shape alone.
std::optional<double> ratioValue(BackdropRatio r) {
    switch (r) {
    case BackdropRatio::autoRatio: return std::nullopt;
    case BackdropRatio::square: return 1.0;
    case BackdropRatio::fourThree: return 4.0 / 3.0;
    case BackdropRatio::sixteenNine: return 16.0 / 9.0;
    case BackdropRatio::threeTwo: return 1.5;
    case BackdropRatio::fourFive: return 0.8;
    case BackdropRatio::nineSixteen: return 0.5625;
    }
    return std::nullopt;
}

// Gives the margin on each side: width for left and right, height for top and bottom. For a 1000
// by 500 picture with padding 0.08 the margin is 40, so the frame is 1080 by 580 and the insets
// are 40 and 40. With the square ratio the height grows to 1080 and the insets become 40 and 290.
Size Backdrop::groundInsets(Size picture) const {
    if (!enabled) return Size(0, 0);
    const double w = picture.width, h = picture.height;
    // Padding is a fraction of the shorter side. A negative or non-finite value gives no margin,
    // so the frame is never smaller than the picture.
    const double m = std::isfinite(padding) ? std::round(std::min(w, h) * std::max(padding, 0.0)) : 0;
    double W = w + 2 * m, H = h + 2 * m;
    // The ratio only ever grows the frame, in the one direction that is short.
    if (const auto r = ratioValue(ratio); r && W > 0 && H > 0) {
        if (W / H < *r) W = std::round(H * *r);
        else H = std::round(W / *r);
    }
    // Whole pixels per side, so the frame can end up a pixel larger than computed: a difference of
    // 81 gives 41 on each side, 82 in all.
    return Size(std::round((W - w) / 2), std::round((H - h) / 2));
}

// Enabled and style are always written. Other settings are removed from the store when they equal
// their default, so an old value cannot linger and load falls back.
void Backdrop::persist(Defaults& store) const {
    store.set(kEnabled, PlistValue(enabled));
    store.set(kStyle, PlistValue(rawValue(style)));
    // Each entry holds the value and its default. The defaults must agree with the fallbacks in
    // load, or a value saved at its default would come back as another. With the shadow off, 0 is
    // stored whatever the amount. The colours fit a double exactly, as 32 bits are well within its
    // precision.
    const std::pair<const QString*, std::pair<double, double>> numbers[] = {
        {&kPadding, {padding, 0.08}},
        {&kCorners, {cornerRadius, 18}},
        {&kShadow, {shadow ? shadowAmount : 0.0, 1}},
        {&kOuter, {outerRadius, 0}},
        {&kNoise, {noise, 0}},
        {&kBlur, {groundBlur, 0}},
        {&kFrom, {double(customFrom), double(kDefaultCustomColor)}},
        {&kTo, {double(customTo), double(kDefaultCustomColor)}},
    };
    for (const auto& [key, vd] : numbers) {
        if (vd.first == vd.second) store.remove(*key);
        else store.set(*key, PlistValue(vd.first));
    }
    if (ratio == BackdropRatio::autoRatio) store.remove(kRatio);
    else store.set(kRatio, PlistValue(rawValue(ratio)));
    if (customFill == BackdropFill::flat) store.remove(kFill);
    else store.set(kFill, PlistValue(rawValue(customFill)));
    if (imagePath) store.set(kImage, PlistValue(*imagePath));
    else store.remove(kImage);
}

// Starts from a default Backdrop and replaces what the store holds.
Backdrop Backdrop::load(const Defaults& store) {
    Backdrop b;
    b.enabled = store.boolean(kEnabled);
    // A missing style keeps the initial one, while an unknown name gives graphite.
    if (auto s = store.stringValue(kStyle))
        b.style = backdropStyleFromRaw(*s).value_or(BackdropStyle::graphite);
    b.padding = storedNumber(store, kPadding).value_or(0.08);
    b.cornerRadius = storedNumber(store, kCorners).value_or(18);
    b.outerRadius = storedNumber(store, kOuter).value_or(0);
    b.noise = storedNumber(store, kNoise).value_or(0);
    b.groundBlur = storedNumber(store, kBlur).value_or(0);
    // One key carries both the switch and the amount.
    if (auto v = storedNumber(store, kShadow)) {
        // A stored 0.6 gives a shadow of 0.6 that is on; 0 or less turns it off. Without the key
        // both members keep their initial values.
        b.shadowAmount = *v;
        b.shadow = *v > 0;
    }
    b.customFrom = storedColor(store, kFrom);
    b.customTo = storedColor(store, kTo);
    if (auto s = store.stringValue(kRatio)) b.ratio = backdropRatioFromRaw(*s).value_or(BackdropRatio::autoRatio);
    if (auto s = store.stringValue(kFill)) b.customFill = backdropFillFromRaw(*s).value_or(BackdropFill::flat);
    b.imagePath = store.stringValue(kImage);
    return b;
}

// Unlike persist, this writes values even at their defaults, because fromJson requires the keys,
// and it keeps the shadow switch and its amount apart.
QJsonObject Backdrop::toJson() const {
    QJsonObject o{
        {QStringLiteral("enabled"), enabled},
        {QStringLiteral("padding"), padding},
        {QStringLiteral("cornerRadius"), cornerRadius},
        {QStringLiteral("shadow"), shadow},
        {QStringLiteral("style"), rawValue(style)},
        {QStringLiteral("shadowAmount"), shadowAmount},
        {QStringLiteral("outerRadius"), outerRadius},
        {QStringLiteral("noise"), noise},
        {QStringLiteral("groundBlur"), groundBlur},
        {QStringLiteral("ratio"), rawValue(ratio)},
        {QStringLiteral("customFrom"), qint64(customFrom)},
        {QStringLiteral("customTo"), qint64(customTo)},
        {QStringLiteral("customFill"), rawValue(customFill)},
    };
    if (imagePath) o.insert(QStringLiteral("imagePath"), *imagePath);
    return o;
}

// Unknown keys are ignored, and numbers are checked for type but not for range.
tl::expected<Backdrop, QString> Backdrop::fromJson(const QJsonObject& o) {
    auto fail = [](const char* key, const char* what) {
        return tl::unexpected(
            QStringLiteral("The backdrop cannot be read: \"%1\" %2.").arg(QLatin1String(key), QLatin1String(what)));
    };
    Backdrop b;
    // Pairs a key with the member it fills, so one loop serves all the numbers; the pointers lead
    // into the local b.
    struct Num {
        const char* key;
        double* field;
    };
    for (const Num& n : {Num{"padding", &b.padding}, Num{"cornerRadius", &b.cornerRadius},
                         Num{"shadowAmount", &b.shadowAmount}, Num{"outerRadius", &b.outerRadius},
                         Num{"noise", &b.noise}, Num{"groundBlur", &b.groundBlur}}) {
        const QJsonValue v = o.value(QLatin1String(n.key));
        // A missing key gives an Undefined value, which fails this test too and is reported the
        // same way.
        if (!v.isDouble()) return fail(n.key, "is not a number");
        *n.field = v.toDouble();
    }
    struct Flag {
        const char* key;
        bool* field;
    };
    for (const Flag& f : {Flag{"enabled", &b.enabled}, Flag{"shadow", &b.shadow}}) {
        const QJsonValue v = o.value(QLatin1String(f.key));
        if (!v.isBool()) return fail(f.key, "is not true or false");
        *f.field = v.toBool();
    }
    struct Colour {
        const char* key;
        uint32_t* field;
    };
    for (const Colour& c : {Colour{"customFrom", &b.customFrom}, Colour{"customTo", &b.customTo}}) {
        // A missing key, a value of another type and a fraction all give the default -1, so the
        // single range test below refuses them together with negative numbers.
        const qint64 v = o.value(QLatin1String(c.key)).toInteger(-1);
        if (v < 0 || v > 0xFFFFFFFFLL) return fail(c.key, "is not a 32-bit unsigned integer");
        *c.field = uint32_t(v);
    }
    // toString gives empty text for a missing key or a value that is not a string. No name in the
    // table is empty, so the lookup fails for these as well.
    const auto style = backdropStyleFromRaw(o.value(QStringLiteral("style")).toString());
    if (!style) return fail("style", "names no backdrop style");
    b.style = *style;
    const auto ratio = backdropRatioFromRaw(o.value(QStringLiteral("ratio")).toString());
    if (!ratio) return fail("ratio", "names no ratio");
    b.ratio = *ratio;
    const auto fill = backdropFillFromRaw(o.value(QStringLiteral("customFill")).toString());
    if (!fill) return fail("customFill", "names no fill");
    b.customFill = *fill;
    const QJsonValue path = o.value(QStringLiteral("imagePath"));
    // toJson leaves this key out when there is no path, so missing or null is accepted and leaves
    // the path unset.
    if (path.isString()) b.imagePath = path.toString();
    else if (!path.isUndefined() && !path.isNull()) return fail("imagePath", "is not a string");
    return b;
}

} // namespace tw
