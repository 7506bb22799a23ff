/*
 * Turns raw entries of the defaults store into usable settings, replacing absent or unusable
 * contents with a fallback. Enumerations are stored as text and read back by name. The save folder
 * follows two routes: a plain path in the direct build, and in the store build a bookmark that
 * must be resolved and opened for access before its path is returned. Folders opened that way are
 * recorded in the set ScopedFolder::open(), guarded by ScopedFolder::lock(), and earlier save
 * folders stay in a bounded list so that openKeptFolderScopes() can open them again.
 */
#include "core/app_settings.h"

#include "core/naming.h"

#include <QDir>
#include <QRegularExpression>
#include <QStandardPaths>
#include <cmath>

namespace tw {

// ---- placements

QString rawValue(ThumbnailPlacement p) {
    // These strings are what thumbnailPlacementFromRaw() matches, so changing one makes a stored
    // choice unreadable and sends it to the default. The return after the switch covers values
    // outside the enumeration.
    switch (p) {
    case ThumbnailPlacement::TopCenter: return QStringLiteral("topCenter");
    case ThumbnailPlacement::TopLeft: return QStringLiteral("topLeft");
    case ThumbnailPlacement::TopRight: return QStringLiteral("topRight");
    case ThumbnailPlacement::BottomLeft: return QStringLiteral("bottomLeft");
    case ThumbnailPlacement::BottomCenter: return QStringLiteral("bottomCenter");
    case ThumbnailPlacement::BottomRight: return QStringLiteral("bottomRight");
    }
    return QStringLiteral("bottomRight");
}

std::optional<ThumbnailPlacement> thumbnailPlacementFromRaw(const QString& raw) {
    for (ThumbnailPlacement p : kAllThumbnailPlacements)
        if (rawValue(p) == raw) return p;
    return std::nullopt;
}

bool isTop(ThumbnailPlacement p) {
    // Tests the values by name, so the result does not depend on their order in the enumeration.
    return p == ThumbnailPlacement::TopCenter || p == ThumbnailPlacement::TopLeft ||
           p == ThumbnailPlacement::TopRight;
}

// With a rect from (0, 0) to (1920, 1080), a 300 x 200 card and an inset of 16, TopRight gives x =
// 1920 - 300 - 16 = 1604 and y = 1080 - 200 - 16 = 864. TopCenter gives x = 960 - 150 = 810; the
// inset plays no part in a centred x.
Point origin(ThumbnailPlacement p, Size size, const Rect& rect, double inset) {
    double x = 0;
    switch (p) {
    case ThumbnailPlacement::TopLeft:
    case ThumbnailPlacement::BottomLeft: x = rect.minX() + inset; break;
    case ThumbnailPlacement::TopCenter:
    case ThumbnailPlacement::BottomCenter: x = roundHalfAway(rect.midX() - size.width / 2); break;
    case ThumbnailPlacement::TopRight:
    case ThumbnailPlacement::BottomRight: x = rect.maxX() - size.width - inset; break;
    }
    // The rect is y up, so a top card hangs below maxY and a bottom card starts just above minY.
    const double y = isTop(p) ? rect.maxY() - size.height - inset : rect.minY() + inset;
    return {x, y};
}

QString rawValue(QuickEditPlacement p) {
    return p == QuickEditPlacement::AtThumbnail ? QStringLiteral("atThumbnail") : QStringLiteral("center");
}

std::optional<QuickEditPlacement> quickEditPlacementFromRaw(const QString& raw) {
    if (raw == QLatin1String("center")) return QuickEditPlacement::Center;
    if (raw == QLatin1String("atThumbnail")) return QuickEditPlacement::AtThumbnail;
    return std::nullopt;
}

// ---- helpers

namespace {

// Only an array whose every member is a dictionary counts; anything else is empty.
PlistArray keptList(const Defaults& defaults) {
    const auto v = defaults.value(settings_key::keptSaveFolders);
    if (!v || !v->array()) return {};
    // One foreign member discards the whole list. This lets openKeptFolderScopes() use dict()
    // without a null check, and it means the next setSaveFolder() that keeps a folder starts the
    // list anew.
    for (const PlistValue& e : *v->array())
        if (!e.isDict()) return {};
    return *v->array();
}

QString stringOr(const Defaults& d, QLatin1String key, const QString& fallback) {
    return d.stringValue(key).value_or(fallback);
}

} // namespace

QString AppSettings::trimSpaces(const QString& text) {
    // The space category includes the no-break space but neither line feeds nor the Unicode line
    // separator. Text made only of spaces comes out empty, since b then meets e.
    auto isSpace = [](QChar c) { return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space; };
    qsizetype b = 0, e = text.size();
    while (b < e && isSpace(text.at(b))) ++b;
    while (e > b && isSpace(text.at(e - 1))) --e;
    return text.mid(b, e - b);
}

QString AppSettings::desktopFolder() {
    const QString p = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    // Qt may report no location at all; the fixed name under the home folder keeps the result from
    // being empty.
    return p.isEmpty() ? QDir::homePath() + QStringLiteral("/Desktop") : p;
}

QString AppSettings::picturesFolder() {
    const QString p = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    return p.isEmpty() ? QDir::homePath() + QStringLiteral("/Pictures") : p;
}

// ---- save folder

QString AppSettings::saveFolder(Defaults& defaults, Distribution distribution) {
    if (distribution == Distribution::Direct) {
        const QString path = defaults.stringValue(settings_key::saveFolder).value_or(QString());
        // An absent entry and an empty one are treated alike.
        if (path.isEmpty()) return desktopFolder();
        // "~" is the home folder, as a shell would read it; any other relative
        // path is returned as it is and refused by the writer, never resolved
        // against the folder the program happened to start in.
        if (path == QLatin1String("~")) return QDir::homePath();
        // mid(1) drops only the tilde, so "~/Shots" becomes the home path followed by "/Shots". A
        // form such as "~name/Shots" is not expanded.
        if (path.startsWith(QLatin1String("~/"))) return QDir::homePath() + path.mid(1);
        return path;
    }
    const auto bookmark = defaults.dataValue(settings_key::saveFolderBookmark);
    // From here each failure, be it no bookmark, one that does not resolve or refused access, ends
    // at the Pictures folder, so callers always get a path.
    if (!bookmark) return picturesFolder();
    const auto resolved = ScopedFolder::resolve(*bookmark);
    if (!resolved) return picturesFolder();
    // Held across the lookup, the start of access and the insertion, so two threads cannot both
    // start access to the same folder. It stays held until the function returns, also while a
    // stale bookmark is renewed.
    std::lock_guard guard(ScopedFolder::lock());
    if (!ScopedFolder::open().contains(resolved->path)) {
        if (!ScopedFolder::startAccess(resolved->path)) return picturesFolder();
        ScopedFolder::open().insert(resolved->path);
    }
    if (resolved->stale) setSaveFolder(resolved->path, Defaults::standard());
    return resolved->path;
}

void AppSettings::setSaveFolder(const QString& folder, Defaults& defaults) {
    defaults.set(settings_key::saveFolder, folder);
    const auto bookmark = ScopedFolder::bookmark(folder);
    if (!bookmark) {
        // Without this the store build would go on using the previous folder's bookmark. With it
        // removed, saveFolder() falls back to Pictures there, while the direct build still uses
        // the path stored above.
        defaults.remove(settings_key::saveFolderBookmark);
        return;
    }
    defaults.set(settings_key::saveFolderBookmark, *bookmark);
    // Keeps the folder among the earlier save folders, newest first.
    const auto kept = ScopedFolder::bookmark(folder);
    if (!kept) return;
    // Reads the current list again, so choosing a folder that is already kept moves it to the
    // front with its new bookmark.
    defaults.set(settings_key::keptSaveFolders, keptFolders(folder, *kept, keptList(defaults), kKeptFolderLimit));
}

PlistArray AppSettings::keptFolders(const QString& path, const QByteArray& bookmark, const PlistArray& list,
                                    int limit) {
    // Builds a new list and leaves `list` untouched. With entries A, B, C and the path of B, the
    // result is the new B, then A, C. Paths are compared as exact text, so "/a" and "/a/" are
    // different folders here.
    PlistArray out;
    PlistDict first;
    first.insert(QStringLiteral("path"), path);
    first.insert(QStringLiteral("bookmark"), bookmark);
    out.append(first);
    for (const PlistValue& e : list) {
        if (const PlistDict* d = e.dict()) {
            const auto it = d->find(QStringLiteral("path"));
            if (it != d->end() && it->toString() == path) continue;
        }
        // An entry without a "path" cannot match and is kept.
        out.append(e);
    }
    // Cuts from the end, where the oldest entries are: a 17th folder pushes out the last one at a
    // limit of 16. A limit of 0 empties the list and a negative one leaves it uncut.
    if (limit >= 0 && out.size() > limit) out.resize(limit);
    return out;
}

int AppSettings::openKeptFolderScopes(Defaults& defaults, Distribution distribution, const Resolver& resolve) {
    if (distribution == Distribution::Direct) return 0;
    int count = 0;
    // The loop runs over its own copy of the list, so rewriting the setting for a stale entry does
    // not disturb it.
    for (const PlistValue& e : keptList(defaults)) {
        const PlistDict* d = e.dict();
        const auto it = d->find(QStringLiteral("bookmark"));
        if (it == d->end() || !it->isData()) continue;
        const auto resolved = resolve(*it->toData());
        // An entry that cannot be resolved or opened is passed over and not counted, but it stays
        // in the stored list for a later attempt.
        if (!resolved) continue;
        std::lock_guard guard(ScopedFolder::lock());
        // A folder that is already open is not started again, yet it still counts towards the
        // result.
        if (!ScopedFolder::open().contains(resolved->path)) {
            if (!ScopedFolder::startAccess(resolved->path)) continue;
            ScopedFolder::open().insert(resolved->path);
        }
        if (resolved->stale) {
            // Reads the list again instead of reusing the loop's copy, which would undo renewals
            // made for earlier entries. The renewed folder moves to the front. If no new bookmark
            // can be made, the list stays as it was and the folder still counts.
            if (const auto fresh = ScopedFolder::bookmark(resolved->path))
                defaults.set(settings_key::keptSaveFolders,
                             keptFolders(resolved->path, *fresh, keptList(defaults), kKeptFolderLimit));
        }
        ++count;
    }
    return count;
}

// ---- plain keys

QString AppSettings::fileNamePattern(const Defaults& defaults) {
    const QString p = trimSpaces(stringOr(defaults, settings_key::fileNamePattern, QString()));
    // A pattern of nothing but spaces or tabs counts as absent, and a usable one is returned
    // trimmed.
    return p.isEmpty() ? QString::fromLatin1(kDefaultFileNamePattern) : p;
}

// The user's own pattern wins over a preset, and a preset over the default. A preset id that
// matches none of Naming::stampPresets() also ends at the default.
QString AppSettings::stampPattern(const Defaults& defaults) {
    const QString p = trimSpaces(stringOr(defaults, settings_key::stampPattern, QString()));
    if (!p.isEmpty()) return p;
    if (const auto preset = defaults.stringValue(settings_key::stampPreset)) {
        for (const Naming::Preset& candidate : Naming::stampPresets())
            if (candidate.id == *preset) return candidate.pattern;
    }
    return QString::fromLatin1(kDefaultStampPattern);
}

bool AppSettings::showThumbnail(const Defaults& defaults) {
    // Absent means on here, unlike the switches below that are read with boolean().
    return defaults.boolValue(settings_key::showThumbnail).value_or(true);
}

double AppSettings::thumbnailSeconds(const Defaults& defaults) {
    const auto v = defaults.value(settings_key::thumbnailSeconds);
    std::optional<int64_t> n;
    // Accepts a whole number stored in either form: 12 and 12.0 both give 12. A value of 6.5, a
    // text or a number outside the choices, such as 5, gives 6.
    if (v && v->isInteger())
        n = v->toInteger();
    else if (v && v->isReal() && std::trunc(*v->toReal()) == *v->toReal())
        n = static_cast<int64_t>(*v->toReal());
    // Tests whether a number was read, not whether it is non-zero: 0 is one of the choices and
    // must come through as 0.
    if (n) {
        for (int choice : thumbnailSecondsChoices)
            if (*n == choice) return choice;
    }
    return 6;
}

bool AppSettings::thumbnailSwipeToClose(const Defaults& defaults) {
    return defaults.boolValue(settings_key::thumbnailSwipeToClose).value_or(true);
}

ThumbnailPlacement AppSettings::thumbnailPlacement(const Defaults& defaults) {
    // An absent entry reaches the parser as empty text, which matches no placement name, so it
    // takes the same default as an unknown name.
    return thumbnailPlacementFromRaw(stringOr(defaults, settings_key::thumbnailPlacement, QString()))
        .value_or(ThumbnailPlacement::BottomRight);
}

QuickEditPlacement AppSettings::quickEditPlacement(const Defaults& defaults) {
    return stringOr(defaults, settings_key::quickEditPlacement, QString()) == QLatin1String("atThumbnail")
               ? QuickEditPlacement::AtThumbnail
               : QuickEditPlacement::Center;
}

StampSize AppSettings::stampSize(const Defaults& defaults) {
    return stampSizeFromRaw(stringOr(defaults, settings_key::stampSize, QString())).value_or(StampSize::Medium);
}

StampPadding AppSettings::stampPadding(const Defaults& defaults) {
    return stampPaddingFromRaw(stringOr(defaults, settings_key::stampPadding, QString()))
        .value_or(StampPadding::Normal);
}

std::optional<Rect> AppSettings::lastArea(const Defaults& defaults) {
    const auto text = defaults.stringValue(settings_key::lastArea);
    if (!text) return std::nullopt;
    const Rect r = rectFromString(*text);
    // Written as a negated comparison so that a NaN would be refused too. Unreadable text arrives
    // here as a rectangle of zeros and is dropped, as is "{{10, 20}, {0.5, 300}}" for its width.
    if (!(r.size.width >= 1) || !(r.size.height >= 1)) return std::nullopt;
    return r;
}

QString AppSettings::version() {
#ifdef TW_VERSION
    // QStringLiteral needs TW_VERSION to be defined as a quoted string literal. An empty one falls
    // through to "dev".
    const QString v = QStringLiteral(TW_VERSION);
    if (!v.isEmpty()) return v;
#endif
    return QStringLiteral("dev");
}

SaveFormat AppSettings::saveFormat(const Defaults& defaults) {
    return saveFormatFromRaw(stringOr(defaults, settings_key::saveFormat, QString())).value_or(SaveFormat::Auto);
}

// Plain Boolean switches are read the way the preference store reads a
// Boolean (a number or "YES"-style text counts), absent meaning off.
bool AppSettings::saveEveryGrab(const Defaults& defaults) { return defaults.boolean(settings_key::saveEveryGrab); }
bool AppSettings::stampEnabled(const Defaults& defaults) { return defaults.boolean(settings_key::stampEnabled); }

StampPosition AppSettings::stampPosition(const Defaults& defaults) {
    return stampPositionFromRaw(stringOr(defaults, settings_key::stampPosition, QString()))
        .value_or(StampPosition::BottomRight);
}

StampStyle AppSettings::stampStyle(const Defaults& defaults) {
    return stampStyleFromRaw(stringOr(defaults, settings_key::stampStyle, QString())).value_or(StampStyle::Dark);
}

StampInk AppSettings::stampInk(const Defaults& defaults) {
    return stampInkFromRaw(stringOr(defaults, settings_key::stampInk, QString())).value_or(StampInk::Auto);
}

// ---- rectangle notation

QString AppSettings::rectString(const Rect& r) {
    // Writes the fewest digits that read back to the same double, with a point as decimal mark in
    // every locale, so rectFromString() restores the exact values.
    auto n = [](double v) { return QString::number(v, 'g', QLocale::FloatingPointShortest); };
    return QStringLiteral("{{%1, %2}, {%3, %4}}")
        .arg(n(r.origin.x), n(r.origin.y), n(r.size.width), n(r.size.height));
}

Rect AppSettings::rectFromString(const QString& text) {
    // Accepts a sign, a bare fraction such as ".5" and an exponent, which rectString() can produce
    // for very large or small values.
    static const QRegularExpression number(QStringLiteral(R"([-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?)"));
    double v[4] = {0, 0, 0, 0};
    int i = 0;
    auto it = number.globalMatch(text);
    // Takes the first four numbers in order and pays no heed to the braces: "{{10, 20}, {300,
    // 200}}" gives x 10, y 20, width 300 and height 200, while "{{10, 20}}" leaves both sizes at
    // 0. Further numbers are ignored.
    while (i < 4 && it.hasNext()) {
        const double d = it.next().captured(0).toDouble();
        // A number too large for a double, such as 1e999, becomes 0, so the rectangle is built
        // from finite values only.
        v[i++] = std::isfinite(d) ? d : 0;
    }
    return Rect(v[0], v[1], v[2], v[3]);
}

} // namespace tw
