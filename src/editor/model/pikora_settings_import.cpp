/*
 * Reads another application's preferences and copies the few it understands into this editor's
 * stores. readSource loads and parses the property list and hands its dictionary to sourceOf,
 * which copies it into an in-memory store; run takes such a store and applies it. Values are
 * checked one by one, and one that is missing or of the wrong kind is skipped while the others
 * still go in. A marker in the target store makes a second run return at once.
 */
#include "editor/model/pikora_settings_import.h"

#include "editor/model/backdrop.h"
#include "editor/model/editor_memory.h"
#include "system/defaults.h"
#include "system/plist.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QStringList>
#include <algorithm>
#include <cmath>

namespace tw::PikoraSettingsImport {

namespace {

QString key(const char* k) { return QString::fromLatin1(k); }

// The first colour of a "colors" list: the first non-empty piece before a
// comma, its first character dropped, read as hexadecimal. Values beyond
// 0xFFFFFF name no colour and are refused.
std::optional<uint32_t> firstColour(const QString& colors) {
    // The first character goes whatever it is, so "#ff8800,#000000" gives 0xFF8800.
    const QStringList pieces = colors.split(QLatin1Char(','), Qt::SkipEmptyParts);
    if (pieces.isEmpty()) return std::nullopt;
    const QString digits = pieces.front().mid(1);
    // Eight digits fill 32 bits exactly, so v cannot overflow; leading zeros still pass.
    if (digits.isEmpty() || digits.size() > 8) return std::nullopt;
    uint32_t v = 0;
    for (QChar ch : digits) {
        const int d = QStringLiteral("0123456789abcdef").indexOf(ch.toLower());
        if (d < 0) return std::nullopt;
        v = v << 4 | uint32_t(d);
    }
    if (v > 0xFFFFFF) return std::nullopt;
    return v;
}

void importBackdrop(const QString& text, Defaults& target) {
    QJsonParseError pe;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &pe);
    if (pe.error != QJsonParseError::NoError || !doc.isObject()) return;
    const QJsonObject o = doc.object();
    // Starts from the stored backdrop, so a look the text does not name keeps its value.
    Backdrop b = Backdrop::load(target);
    if (const QJsonValue c = o.value(QLatin1String("colors")); c.isString())
        if (const auto colour = firstColour(c.toString())) {
            b.customFrom = b.customTo = *colour;
            b.customFill = BackdropFill::flat;
            b.style = BackdropStyle::custom;
        }
    // A number only when present as one, and only while the result stays finite.
    auto number = [&o](const char* name) -> std::optional<double> {
        const QJsonValue v = o.value(QLatin1String(name));
        if (!v.isDouble()) return std::nullopt;
        return v.toDouble();
    };
    auto finite = [](double v) -> std::optional<double> {
        if (!std::isfinite(v)) return std::nullopt;
        return v;
    };
    // Tests the doubled value: 1e308 is finite, twice that is not.
    if (auto v = number("innerRadius"); v && finite(*v * 2)) b.cornerRadius = *v * 2;
    if (auto v = number("outerRadius"); v && finite(*v * 2)) b.outerRadius = *v * 2;
    // 40 becomes 0.2; from 60 up the result stays at 0.3.
    if (auto v = number("padding")) b.padding = std::min(*v / 200, 0.3);
    if (auto v = number("noise")) b.noise = *v;
    if (auto v = number("shadowIntensity")) {
        b.shadowAmount = *v;
        b.shadow = *v > 0;
    }
    b.enabled = false;
    b.persist(target);
}

} // namespace

void run(EditorMemory& memory, const Defaults* source, Defaults& target) {
    if (target.boolValue(key(kDoneKey)).value_or(false)) return;
    // Set even without a source, so preferences that turn up later are not imported.
    target.set(key(kDoneKey), PlistValue(true));
    if (!source) return;
    if (const auto text = source->stringValue(QStringLiteral("defaultColor")))
        if (const auto colour = AnnotationRGBA::fromHex(*text)) memory.setColor(*colour);
    // contains keeps a missing key from being written over the setting as a plain boolean.
    if (source->contains(QStringLiteral("copyOnEsc")))
        memory.defaults().set(key(EditorKeys::escapeCopies), PlistValue(source->boolean(QStringLiteral("copyOnEsc"))));
    if (const auto config = source->stringValue(QStringLiteral("bdrConfig"))) importBackdrop(*config, target);
}

std::shared_ptr<Defaults> readSource(const QString& folder) {
    if (folder.isEmpty()) return nullptr;
    QFile file(QDir(folder).filePath(key(kDomain) + QStringLiteral(".plist")));
    if (!file.open(QIODevice::ReadOnly)) return nullptr;
    // Preference files are small; a huge one is not what we look for.
    constexpr qint64 kLimit = 16 << 20;
    if (file.size() > kLimit) return nullptr;
    // Reads with the same bound, in case the file grew since its size was taken.
    const auto parsed = parsePlist(file.read(kLimit));
    if (!parsed.has_value() || !parsed->value.dict()) return nullptr;
    return sourceOf(*parsed->value.dict());
}

std::shared_ptr<Defaults> sourceOf(const std::optional<PlistDict>& domain) {
    // No domain gives no store, while an empty dictionary gives an empty one.
    if (!domain) return nullptr;
    auto store = Defaults::inMemory();
    for (auto it = domain->begin(); it != domain->end(); ++it) store->set(it.key(), it.value());
    return store;
}

} // namespace tw::PikoraSettingsImport
