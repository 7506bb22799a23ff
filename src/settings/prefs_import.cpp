/*
 * Turns the stored preferences of two other screenshot programs into lines that compare each
 * imported value with ours, then writes or takes back the lines that differ. A run starts in
 * plans(), which reads the foreign domains, hands the filtered values to one planner per program
 * and, when a planner finds nothing, loads the files again to learn why. The planners only compare
 * and collect writes in their lines; apply() later performs those writes and stores the former
 * values under an undo key, which undo() reads back. The settings store is the only state shared
 * between these steps, so apply() has to come before undo() and lastNote() can tell of it.
 */
#include "settings/prefs_import.h"

#include "capture/loupe_readout.h"
#include "capture/window_capture_look.h"
#include "core/save_format.h"
#include "core/shortcut.h"
#include "editor/model/backdrop.h"
#include "settings/settings_hotkeys.h"
#include "system/defaults.h"
#include "system/prefs.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QLocale>
#include <QUrl>
#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <map>
#include <set>

namespace tw {

QString rawValue(PrefsImportSource s) {
    return s == PrefsImportSource::pikora ? QStringLiteral("pikora") : QStringLiteral("cleanShot");
}

// apply() stores this name in the last-import record and lastNote() prints it back as stored, so a
// changed spelling does not reach a note written earlier.
QString displayName(PrefsImportSource s) {
    return s == PrefsImportSource::pikora ? QStringLiteral("Pikora") : QStringLiteral("CleanShot X");
}

namespace PrefsImporter {

namespace {

using Status = PrefsImportLine::Status;

// Joined with a name from the table below it gives the key looked up in Pikora's values, for
// example "KeyboardShortcuts_area". readPikora() lets every key with this prefix through without
// consulting the allow-list.
const QString kShortcutPrefix = QStringLiteral("KeyboardShortcuts_");
const QString kProduct = QStringLiteral("Tarnwick");
const QString kOnThisComputer = QStringLiteral(" is not on this computer");

// Our hot-key identifiers (the number in "shortcut.<id>").
constexpr uint32_t kCopyArea = 1, kCopyScreen = 2, kOcr = 3, kStitch = 5, kCaptureWindow = 6, kRepeatArea = 7;

// The six actions whose keys come over from Pikora, in line order, with Pikora's names.
const std::pair<uint32_t, const char*> kPikoraShortcutNames[] = {
    {kCopyArea, "area"}, {kCopyScreen, "fullscreen"}, {kCaptureWindow, "window"},
    {kOcr, "ocr"},       {kRepeatArea, "repeat"},     {kStitch, "scrolling"},
};

// readPikora() drops any key that is neither listed here nor a shortcut entry. A planner that
// starts to read another key gets nothing for it until the key is added here.
const QStringList& pikoraAllowlist() {
    static const QStringList keys{QStringLiteral("defaultFolder"),    QStringLiteral("saveFormat"),
                                  QStringLiteral("bdrConfig"),        QStringLiteral("windowShadow"),
                                  QStringLiteral("windowSolidColor"), QStringLiteral("afterGrabSave"),
                                  QStringLiteral("afterGrabShow"),    QStringLiteral("colorFormat")};
    return keys;
}

// Lengths an imported backdrop may take (corner radii, blur), in picture
// pixels: far beyond any picture, small enough to stay exact and printable.
constexpr double kMaxLength = 10000;

QString shortcutKey(uint32_t id) {
    return QStringLiteral("shortcut.") + QString::number(id);
}

QString shown(const std::optional<Shortcut>& s) {
    return s ? s->display() : QStringLiteral("Off");
}

QString onOff(bool on) {
    return on ? QStringLiteral("On") : QStringLiteral("Off");
}

// The home folder written as "~".
QString abbreviated(const QString& path) {
    // The slash in the second test keeps a sibling folder from matching: with the home folder
    // /home/x, "/home/x/pics" becomes "~/pics" while "/home/x2" stays whole.
    const QString home = QDir::homePath();
    if (path == home) return QStringLiteral("~");
    if (path.startsWith(home + QLatin1Char('/'))) return QLatin1Char('~') + path.mid(home.size());
    return path;
}

// An empty path means that no save folder is stored, and it is shown as the Desktop.
QString folderShown(const QString& path) {
    return path.isEmpty() ? QStringLiteral("Desktop") : abbreviated(path);
}

QString modeTitle(WindowCaptureMode m) {
    switch (m) {
    case WindowCaptureMode::noShadow: return QStringLiteral("No Shadow");
    case WindowCaptureMode::shadowClear: return QStringLiteral("Shadow on Clear");
    case WindowCaptureMode::shadowColor: return QStringLiteral("Shadow on Color");
    case WindowCaptureMode::shadowWallpaper: return QStringLiteral("Shadow on Wallpaper");
    }
    return {};
}

// The shortcut in force in `d`: "off" is none, a readable stored text is
// itself, anything else the action's default.
std::optional<Shortcut> inForce(const Defaults& d, const SettingsHotkeys& keys, uint32_t id) {
    // Three outcomes: "off" ends with no shortcut, readable text wins, and missing or unreadable
    // text falls through to the default. The second pass of shortcutLines() follows the same
    // order, so a change here belongs there too.
    if (const auto text = d.stringValue(shortcutKey(id))) {
        if (*text == QLatin1String("off")) return std::nullopt;
        if (const auto s = Shortcut::fromStorageString(*text)) return s;
    }
    return keys.defaultShortcut(id);
}

// Leaves `writes` empty; apply() passes over the line by its status, and the reason is the part
// that rendered() shows.
PrefsImportLine skipped(const QString& setting, const QString& from, const QString& to, const QString& reason) {
    PrefsImportLine l;
    l.setting = setting;
    l.from = from;
    l.to = to;
    l.status = Status::skipped;
    l.reason = reason;
    return l;
}

// Same when the values agree (both shown as `to`), else a change with its writes.
PrefsImportLine sameOrChange(const QString& setting, bool same, const QString& from, const QString& to,
                             QMap<QString, PrefsImportValue> writes) {
    PrefsImportLine l;
    l.setting = setting;
    l.to = to;
    // The writes are dropped when the values agree, so callers can build them without checking
    // first. `from` then takes the text of `to`, whatever the caller passed for it.
    if (same) {
        l.from = to;
        l.status = Status::same;
    } else {
        l.from = from;
        l.status = Status::change;
        l.writes = std::move(writes);
    }
    return l;
}

PrefsImportLine folderLine(const QString& path, const Defaults& current, const FolderTest& exists) {
    const QString setting = QStringLiteral("Save folder");
    const QString now = current.stringValue(QStringLiteral("saveFolder")).value_or(QString());
    // Equality is tested before existence, so a folder that is already our setting is reported as
    // the same even when it is not there at the moment.
    if (path == now) return sameOrChange(setting, true, {}, folderShown(path), {});
    if (!exists(path)) return skipped(setting, folderShown(now), folderShown(path), folderShown(path) + kOnThisComputer);
    return sameOrChange(setting, false, folderShown(now), folderShown(path),
                        {{QStringLiteral("saveFolder"), PrefsImportValue(path)}});
}

// A number the way Pikora's backdrop holds one: a JSON number, or a text
// that is one whole C-locale floating-point number. Only finite numbers.
std::optional<double> num(const QJsonValue& v) {
    double d = 0;
    if (v.isDouble()) {
        d = v.toDouble();
    } else if (v.isString()) {
        const QByteArray text = v.toString().toUtf8();
        // strtod_l skips leading white space by itself, so " 5" has to be refused here; empty text
        // would otherwise parse as nothing consumed and pass the end test as 0.
        if (text.isEmpty() || std::isspace(static_cast<unsigned char>(text.front()))) return std::nullopt;
        // Created once and kept for the life of the process. Parsing with the user's locale could
        // stop at the point of "0.5" where a comma is the decimal sign.
        static const locale_t c = ::newlocale(LC_NUMERIC_MASK, "C", locale_t(nullptr));
        char* end = nullptr;
        d = ::strtod_l(text.constData(), &end, c);
        // The whole text must be used up: "12" passes, while "12px" stops at the "p" and is
        // refused.
        if (end != text.constData() + text.size()) return std::nullopt;
    } else {
        return std::nullopt;
    }
    // Catches text such as "inf" or "nan", and an overflow such as "1e999", all of which strtod_l
    // accepts.
    if (!std::isfinite(d)) return std::nullopt;
    return d;
}

// A length of the backdrop: negative counts as 0; beyond any sane size is refused.
std::optional<double> length(double v) {
    // Examples: -4 gives 0, 36 stays 36, and 12000 gives nothing, in which case backdropLine()
    // keeps the current length. A doubling that overflowed to infinity is refused by the same
    // comparison.
    const double l = std::max(v, 0.0);
    if (l > kMaxLength) return std::nullopt;
    return l;
}

// Packs red into the highest of three bytes, the layout hex6() prints: 18, 52, 86 becomes
// 0x123456. Each byte is widened before its shift.
uint32_t rgb(const AnnotationRGBA& c) {
    const RGB8 b = c.rgb8();
    return uint32_t(b.r) << 16 | uint32_t(b.g) << 8 | uint32_t(b.b);
}

// A whole number of a finite value, halves away from zero; what is not
// finite or beyond any length shows as 0.
long long whole(double v) {
    // llround has no defined result for a value that does not fit a long long, so the bound has to
    // be tested first. Within it, 2.5 gives 3 and -2.5 gives -3.
    if (!std::isfinite(v) || std::fabs(v) > 1e15) return 0;
    return std::llround(v);
}

QString hex6(uint32_t rgb) {
    // Pads to six digits, so 0x0000FF prints as "#0000FF" and not as "#FF"; the mask drops
    // anything above the three colour bytes.
    return QStringLiteral("#%1").arg(rgb & 0xFFFFFF, 6, 16, QLatin1Char('0')).toUpper();
}

// Works in two passes. The first settles each action against our current key and against the
// imported keys before it, so the order of the name table decides who keeps a key that Pikora
// gives twice. The second checks the surviving changes against our other actions, which needs the
// complete set of received keys.
void shortcutLines(const PlistDict& pikora, const PlistDict& backup, const Defaults& current,
                   const SettingsHotkeys& keys, QList<PrefsImportLine>& lines) {
    // `claimed` maps a key to the imported action that holds it, including actions whose key is
    // unchanged; `received` holds just the actions that get a new key.
    std::map<Shortcut, uint32_t> claimed;
    std::map<uint32_t, Shortcut> received;
    std::vector<std::pair<qsizetype, uint32_t>> changes;  // line index, action
    for (const auto& [id, name] : kPikoraShortcutNames) {
        const QString key = kShortcutPrefix + QLatin1String(name);
        auto it = pikora.constFind(key);
        if (it == pikora.cend()) continue;
        // The backup value is used only when the live value is exactly false and the backup has
        // the same key. Without a backup entry the false itself goes to the parser.
        PlistValue value = *it;
        // Switched off by the takeover: its own value waits in the backup.
        if (value.toBool() == std::optional<bool>(false) && backup.contains(key)) value = backup.value(key);
        const std::optional<Shortcut> now = inForce(current, keys, id);
        PrefsImportLine l;
        l.setting = keys.title(id);
        l.from = shown(now);
        const std::optional<Shortcut> parsed = Shortcut::fromPikoraJSON(value);
        if (!parsed) {
            l.status = Status::skipped;
            l.reason = QStringLiteral("it is off in Pikora");
        } else if (now == parsed) {
            l.status = Status::same;
            l.to = parsed->display();
            claimed.emplace(*parsed, id);
        } else if (auto c = claimed.find(*parsed); c != claimed.end()) {
            // If "area" and "window" both carry one key, "area" comes first in the table and takes
            // it, and "window" is skipped with area's title in the reason.
            l.status = Status::skipped;
            l.to = parsed->display();
            l.reason = parsed->display() + QStringLiteral(" is already ") + keys.title(c->second);
        } else {
            l.status = Status::change;
            l.to = parsed->display();
            l.writes.insert(shortcutKey(id), PrefsImportValue(parsed->storageString()));
            claimed.emplace(*parsed, id);
            received[id] = *parsed;
            // Records an index, not a pointer, because appending to the list may move its
            // elements. The size before the append below is the index this line is about to get.
            changes.emplace_back(lines.size(), id);
        }
        lines << l;
    }
    // A new key that another action of ours holds (stored, or by default
    // when nothing readable is stored) would take it from that action.
    for (const auto& [index, id] : changes) {
        const Shortcut wanted = received.at(id);
        for (uint32_t other : keys.bindable()) {
            // An action that receives a new key is giving up its old one, so it does not block.
            // This lets two actions swap: if area gets window's present key and window gets
            // area's, neither is refused.
            if (other == id || received.count(other)) continue;
            const auto text = current.stringValue(shortcutKey(other));
            // An action switched off holds no key, and it must not reach the default lookup below,
            // which would give it one.
            if (text == QStringLiteral("off")) continue;
            std::optional<Shortcut> held = text ? Shortcut::fromStorageString(*text) : std::nullopt;
            if (!held) held = keys.defaultShortcut(other);
            if (held != wanted) continue;
            // The line made in the first pass is turned from a change into a skip in place,
            // keeping its position, and its writes go because only a change may carry any.
            PrefsImportLine& l = lines[index];
            l.status = Status::skipped;
            l.reason = wanted.display() + QStringLiteral(" is ") + keys.title(other) + QStringLiteral("'s key here");
            l.writes.clear();
            break;
        }
    }
}

// Matching ignores the case of the imported name, but the messages show it as Pikora stored it. A
// missing or unreadable format of ours counts as Auto. An unknown name still gives a line, a
// skipped one, so the user learns why it was left.
std::optional<PrefsImportLine> formatLine(const QString& text, const Defaults& current) {
    const QString setting = QStringLiteral("Format");
    const SaveFormat now = saveFormatFromRaw(current.stringValue(QStringLiteral("saveFormat")).value_or(QString()))
                               .value_or(SaveFormat::Auto);
    const auto imported = saveFormatFromRaw(text.toLower());
    if (!imported)
        return skipped(setting, title(now), text, text + QStringLiteral(" is not a format ") + kProduct +
                                                      QStringLiteral(" saves"));
    return sameOrChange(setting, *imported == now, title(now), title(*imported),
                        {{QStringLiteral("saveFormat"), PrefsImportValue(rawValue(*imported))}});
}

// A shadow value without a matching mode yields no line at all. The solid colour matters only for
// the colour mode; in the other modes it is neither written nor compared.
std::optional<PrefsImportLine> windowLookLine(const QString& shadow, const std::optional<QString>& solid,
                                              const Defaults& current) {
    const auto mode = WindowCaptureLook::pikoraMode(shadow);
    if (!mode) return std::nullopt;
    const WindowCaptureMode now = windowCaptureMode(current);
    QMap<QString, PrefsImportValue> writes{{QStringLiteral("windowCapture.mode"), PrefsImportValue(toString(*mode))}};
    QString to = modeTitle(*mode);
    bool groundsDiffer = false;
    if (*mode == WindowCaptureMode::shadowColor) {
        if (solid && AnnotationRGBA::fromHex(*solid)) {
            writes.insert(QStringLiteral("windowCapture.ground"), PrefsImportValue(*solid));
            to += QLatin1Char(' ') + solid->toUpper();
        }
        const auto ground = current.stringValue(QStringLiteral("windowCapture.ground"));
        // One side having a colour and the other none is a difference. When both have one the
        // texts are compared in upper case, so "#ffcc00" equals "#FFCC00". The first test also
        // ensures that `solid` is set when it is read in the second.
        groundsDiffer = ground.has_value() != solid.has_value() || (ground && ground->toUpper() != solid->toUpper());
    }
    PrefsImportLine l = sameOrChange(QStringLiteral("Window look"), now == *mode && !groundsDiffer, modeTitle(now), to,
                                     std::move(writes));
    // sameOrChange() copied `to` into `from`, and `to` may carry the colour after the mode's
    // title; this puts the plain title back.
    if (l.status == Status::same) l.from = modeTitle(now);
    return l;
}

// Follows formatLine(): our missing or unreadable value counts as hex, and an unknown Pikora
// format becomes a skipped line and not a silent omission.
std::optional<PrefsImportLine> colorFormatLine(const QString& text, const Defaults& current) {
    const QString setting = QStringLiteral("Color format");
    const LoupeColorFormat now =
        LoupeColorFormats::fromRaw(current.stringValue(QString::fromLatin1(LoupeColorFormats::kSettingsKey)).value_or(QString()))
            .value_or(LoupeColorFormat::hex);
    const auto imported = LoupeColorFormats::fromPikora(text);
    if (!imported)
        return skipped(setting, LoupeColorFormats::displayName(now), text,
                       text + QStringLiteral(" is not a format the loupe shows"));
    return sameOrChange(setting, *imported == now, LoupeColorFormats::displayName(now),
                        LoupeColorFormats::displayName(*imported),
                        {{QString::fromLatin1(LoupeColorFormats::kSettingsKey),
                          PrefsImportValue(LoupeColorFormats::rawValue(*imported))}});
}

// Sits in the unnamed namespace, yet PrefsImportPlan::summary() further down can reach it as
// PrefsImporter::rendered because both are in this source file.
QString rendered(const PrefsImportLine& l) {
    switch (l.status) {
    case Status::change: return l.setting + QStringLiteral(": ") + l.from + QStringLiteral(" \u2192 ") + l.to;
    case Status::same: return l.setting + QStringLiteral(": already ") + l.to;
    case Status::skipped: return l.setting + QStringLiteral(": not imported, ") + l.reason;
    }
    return {};
}

} // namespace

// backdropLine() looks up just these keys in its scratch store, so a key that Backdrop::persist
// writes must also be in this list to be imported and undone.
const QStringList& backdropKeys() {
    static const QStringList keys = [] {
        QStringList out;
        for (const char* k : {"enabled", "style", "padding", "corners", "shadow", "outer", "noise", "blur", "from",
                              "to", "ratio", "fill", "image"})
            out << QStringLiteral("editor.backdrop.") + QLatin1String(k);
        return out;
    }();
    return keys;
}

// The order matters: readCleanShot() stops at the first domain that has keys, and plans() looks up
// the first two entries by position when it asks why nothing was found.
const QStringList& cleanShotDomains() {
    static const QStringList domains{QStringLiteral("pl.maketheweb.cleanshotx"),
                                     QStringLiteral("pl.maketheweb.cleanshotx-setapp")};
    return domains;
}

// A relative path is refused because its meaning would depend on the process's working directory.
// A link that leads to a folder counts as one.
bool folderExists(const QString& path) {
    return QDir::isAbsolutePath(path) && QFileInfo(path).isDir();
}

PlistDict readPikora(const prefs::Domains& domains) {
    auto kept = [](const std::optional<PlistDict>& all) {
        PlistDict out;
        if (!all) return out;
        for (auto it = all->cbegin(); it != all->cend(); ++it)
            if (it.key().startsWith(kShortcutPrefix) || pikoraAllowlist().contains(it.key()))
                out.insert(it.key(), it.value());
        return out;
    };
    const QString domain = QString::fromLatin1(kPikoraDomain);
    PlistDict out = kept(domains.read(domain));
    // The fallback depends on what survives the filter: a domain file that exists but holds none
    // of the wanted keys still sends the read on to the container.
    if (!out.isEmpty()) return out;
    return kept(domains.readContainer(domain));
}

// Keeps the value of the export path alone, but the names of all keys, since planCleanShot() needs
// only the names to tell that shortcuts or backgrounds exist. A domain with keys but no export
// path still ends the search.
CleanShotRead readCleanShot(const prefs::Domains& domains) {
    for (const QString& domain : cleanShotDomains()) {
        const std::optional<PlistDict> all = domains.read(domain);
        if (!all || all->isEmpty()) continue;
        CleanShotRead r;
        if (auto it = all->constFind(QStringLiteral("exportPath")); it != all->cend())
            r.values.insert(it.key(), it.value());
        r.keyNames = all->keys();  // a QMap's keys come sorted
        return r;
    }
    return {};
}

// The lines are added in a fixed order, shortcuts first, and the summary keeps that order within
// its sections. Empty input leaves `found` false, the sign for plans() to look for a read error.
PrefsImportPlan planPikora(const PlistDict& pikora, const PlistDict& backup, const Defaults& current,
                           const SettingsHotkeys& keys, const FolderTest& exists) {
    PrefsImportPlan plan;
    plan.source = PrefsImportSource::pikora;
    if (pikora.isEmpty()) return plan;
    plan.found = true;
    shortcutLines(pikora, backup, current, keys, plan.lines);

    auto text = [&pikora](const char* key) { return pikora.value(QLatin1String(key)).toString(); };
    // An empty folder text is passed over here, because folderLine() would take it for our unset
    // folder, shown as the Desktop.
    if (const auto folder = text("defaultFolder"); folder && !folder->isEmpty())
        plan.lines << folderLine(*folder, current, exists);
    if (const auto format = text("saveFormat"))
        if (auto l = formatLine(*format, current)) plan.lines << *l;
    if (const auto save = pikora.constFind(QStringLiteral("afterGrabSave")); save != pikora.cend()) {
        const PlistValue& v = *save;
        // The setting may be a flag or a number, where 0 is off and anything else on. A value of
        // another kind gives no line.
        std::optional<bool> on = v.toBool();
        if (!on && v.toNumber()) on = *v.toNumber() != 0;
        if (on) {
            const bool now = current.boolValue(QStringLiteral("saveEveryGrab")).value_or(false);
            // Filled by insert: a braced list of pairs holding a variant
            // that is not text made g++ 12 see an unset QString in the
            // sanitizer build.
            QMap<QString, PrefsImportValue> writes;
            writes.insert(QStringLiteral("saveEveryGrab"), PrefsImportValue(*on));
            plan.lines << sameOrChange(QStringLiteral("Save every grab"), *on == now, onOff(now), onOff(*on), writes);
        }
    }
    if (const auto shadow = text("windowShadow"))
        if (auto l = windowLookLine(*shadow, text("windowSolidColor"), current)) plan.lines << *l;
    if (const auto format = text("colorFormat"))
        if (auto l = colorFormatLine(*format, current)) plan.lines << *l;
    if (const auto config = text("bdrConfig"))
        if (auto l = backdropLine(*config, current)) plan.lines << *l;
    return plan;
}

// Whether the program was found depends on the key names, not on the values, so a store without an
// export path still counts as found.
PrefsImportPlan planCleanShot(const PlistDict& cleanShot, const QStringList& keyNames, const Defaults& current,
                              const FolderTest& exists) {
    PrefsImportPlan plan;
    plan.source = PrefsImportSource::cleanShot;
    if (keyNames.isEmpty()) return plan;
    plan.found = true;
    if (const auto path = cleanShot.value(QStringLiteral("exportPath")).toString(); path && !path->isEmpty()) {
        QString folder = *path;
        if (folder.startsWith(QLatin1String("file://"))) {
            const QUrl url(folder);
            if (url.isValid() && url.isLocalFile()) folder = url.toLocalFile();
        } else if (folder == QLatin1String("~")) {
            folder = QDir::homePath();
        } else if (folder.startsWith(QLatin1String("~/"))) {
            folder = QDir::homePath() + folder.mid(1);
        }
        plan.lines << folderLine(folder, current, exists);
    }
    // True when some key name contains one of the words. The words must be given in lower case,
    // since only the key name is lowered before the comparison.
    auto anyKey = [&keyNames](std::initializer_list<const char*> words) {
        return std::any_of(keyNames.begin(), keyNames.end(), [&](const QString& k) {
            const QString lower = k.toLower();
            return std::any_of(words.begin(), words.end(), [&](const char* w) { return lower.contains(QLatin1String(w)); });
        });
    };
    if (anyKey({"hotkey", "shortcut"}))
        plan.lines << skipped(QStringLiteral("Shortcuts"), {}, {},
                              QStringLiteral("CleanShot X keeps them in a form ") + kProduct +
                                  QStringLiteral(" cannot read yet; record them under Shortcuts"));
    if (anyKey({"background"}))
        plan.lines << skipped(QStringLiteral("Background"), {}, {},
                              QStringLiteral("CleanShot X's background presets are not read yet"));
    return plan;
}

std::optional<PrefsImportLine> backdropLine(const QString& pikoraJSON, const Defaults& current) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(pikoraJSON.toUtf8(), &error);
    // Text that is not JSON, or JSON that is not an object, gives no line, so the plan does not
    // mention the background.
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    const QJsonObject o = doc.object();
    const Backdrop before = Backdrop::load(current);
    // Starts from our current backdrop, so a field that is missing or refused below keeps its
    // present value.
    Backdrop b = before;

    const QJsonValue isOn = o.value(QLatin1String("isOn"));
    // The exception to keeping present values: a missing or unreadable "isOn" counts as 0 and
    // switches the backdrop off. The number 1 and the text "1" both switch it on.
    b.enabled = isOn.isBool() ? isOn.toBool() : num(isOn).value_or(0) != 0;

    QList<AnnotationRGBA> colours;
    // Empty and unreadable pieces are dropped. Of what remains the first and last become the ends
    // of the fill, so with three colours the middle one is lost. With none left, the current style
    // and fill stay.
    for (const QString& piece : o.value(QLatin1String("colors")).toString().split(u',', Qt::SkipEmptyParts))
        if (const auto c = AnnotationRGBA::fromHex(piece.trimmed())) colours << *c;
    if (!colours.isEmpty()) {
        b.style = BackdropStyle::custom;
        b.customFrom = rgb(colours.front());
        b.customTo = rgb(colours.back());
        const QJsonValue mode = o.value(QLatin1String("mode")), grad = o.value(QLatin1String("gradType"));
        const QString m = mode.isString() ? mode.toString().toLower() : QStringLiteral("flat");
        const QString g = grad.isString() ? grad.toString().toLower() : QStringLiteral("linear");
        // One colour is flat whatever the mode says, and a missing mode counts as flat too. In any
        // other mode, a gradient type other than "radial" gives linear.
        b.customFill = m == QLatin1String("flat") || colours.size() == 1 ? BackdropFill::flat
                       : g == QLatin1String("radial")                   ? BackdropFill::radial
                                                                        : BackdropFill::linear;
    }

    // Becomes a fraction capped at 0.3: 16 gives 0.08, 60 gives 0.3, and 100 would give 0.5 but is
    // held at 0.3.
    if (const auto v = num(o.value(QLatin1String("padding")))) b.padding = *v <= 0 ? 0 : std::min(*v / 200, 0.3);
    // Radii are doubled before the limit applies, so 9 becomes 18 and 6000, doubled to 12000, is
    // refused; the blur below is taken as it is.
    if (const auto v = num(o.value(QLatin1String("innerRadius"))))
        if (const auto l = length(2 * *v)) b.cornerRadius = *l;
    if (const auto v = num(o.value(QLatin1String("outerRadius"))))
        if (const auto l = length(2 * *v)) b.outerRadius = *l;
    if (const auto v = num(o.value(QLatin1String("noise")))) b.noise = std::clamp(*v, 0.0, 1.0);
    if (const auto v = num(o.value(QLatin1String("blur"))))
        if (const auto l = length(*v)) b.groundBlur = *l;
    if (const auto v = num(o.value(QLatin1String("shadowIntensity")))) {
        // The amount is clamped but the switch looks at the raw number: 1.5 gives full strength
        // and on, while 0 or less gives 0 and off.
        b.shadowAmount = std::clamp(*v, 0.0, 1.0);
        b.shadow = *v > 0;
    }
    if (const auto v = num(o.value(QLatin1String("ratio"))); v && *v > 0) {
        b.ratio = BackdropRatio::autoRatio;
        for (BackdropRatio r : kAllBackdropRatios) {
            const auto value = ratioValue(r);
            // Takes the first listed ratio within 2% of the imported one; for 1.5 that is anything
            // between 1.47 and 1.53. Without a match the automatic ratio set above stays. Testing
            // for a positive number first keeps the division valid.
            if (value && std::fabs(*value - *v) / *v < 0.02) {
                b.ratio = r;
                break;
            }
        }
    }

    PrefsImportLine l;
    l.setting = QStringLiteral("Background");
    l.from = describe(before);
    l.to = describe(b);
    if (b == before) {
        l.status = Status::same;
        return l;
    }
    // The writes are what storing the new backdrop leaves in a fresh store.
    const auto scratch = Defaults::inMemory();
    b.persist(*scratch);
    // A key that persist() left out of the empty store becomes a removal; otherwise an old value
    // of ours would survive beside the new ones. A value that is neither text, flag nor number
    // gets no write.
    for (const QString& key : backdropKeys()) {
        const std::optional<PlistValue> v = scratch->value(key);
        if (!v)
            l.writes.insert(key, PrefsImportValue(PrefsImportRemove{}));
        else if (const auto s = v->toString())
            l.writes.insert(key, PrefsImportValue(*s));
        else if (const auto f = v->toBool())
            l.writes.insert(key, PrefsImportValue(*f));
        else if (const auto n = v->toNumber())
            l.writes.insert(key, PrefsImportValue(*n));
    }
    l.status = Status::change;
    return l;
}

// Outer radius, noise, blur and ratio do not appear in this text, so a change line can read the
// same on both sides; backdropLine() decides by comparing the whole backdrops. A custom fill reads
// "#112233" when flat, or "Linear #112233 to #445566".
QString describe(const Backdrop& b) {
    if (!b.enabled) return QStringLiteral("Off");
    QString style;
    if (b.style == BackdropStyle::custom) {
        style = b.customFill == BackdropFill::flat
                    ? hex6(b.customFrom)
                    : (b.customFill == BackdropFill::radial ? QStringLiteral("Radial ") : QStringLiteral("Linear ")) +
                          hex6(b.customFrom) + QStringLiteral(" to ") + hex6(b.customTo);
    } else {
        style = rawValue(b.style);
        if (!style.isEmpty()) style[0] = style[0].toUpper();
    }
    const QString shadow = b.shadow ? QStringLiteral("shadow %1%").arg(whole(b.shadowAmount * 100))
                                    : QStringLiteral("no shadow");
    return style + QStringLiteral(", padding %1%, corners %2, ").arg(whole(b.padding * 100)).arg(whole(b.cornerRadius)) +
           shadow;
}

QList<PrefsImportPlan> plans(const Defaults& defaults, const prefs::Domains& domains, const SettingsHotkeys& keys) {
    const std::optional<PlistValue> stored = defaults.value(QString::fromLatin1(kTakeoverBackupKey));
    // A missing backup, or one that is not a dictionary, becomes an empty one, and shortcutLines()
    // then uses Pikora's own values alone.
    const PlistDict backup = stored && stored->dict() ? *stored->dict() : PlistDict();
    const CleanShotRead cleanShot = readCleanShot(domains);
    const PlistDict pikora = readPikora(domains);
    PrefsImportPlan fromPikora = planPikora(pikora, backup, defaults, keys);
    PrefsImportPlan fromCleanShot = planCleanShot(cleanShot.values, cleanShot.keyNames, defaults);
    // Nothing found may still mean a file that is there and does not read.
    auto whyNot = [](std::initializer_list<Result<std::optional<PlistDict>>> tries) -> std::optional<QString> {
        for (const auto& t : tries)
            if (!t) return unreadableReason(t.error());
        return std::nullopt;
    };
    const QString pikoraDomain = QString::fromLatin1(kPikoraDomain);
    if (!fromPikora.found)
        fromPikora.unreadable = whyNot({domains.load(pikoraDomain), domains.loadContainer(pikoraDomain)});
    if (!fromCleanShot.found) {
        const QStringList& names = cleanShotDomains();
        fromCleanShot.unreadable = whyNot({domains.load(names.value(0)), domains.load(names.value(1))});
    }
    return {fromPikora, fromCleanShot};
}

QString unreadableReason(const Error& error) {
    switch (error.code) {
    case Error::Code::invalid: return QStringLiteral("the file is damaged");
    case Error::Code::tooLarge: return QStringLiteral("the file is too large");
    case Error::Code::denied: return QStringLiteral("it may not be read");
    default: return QStringLiteral("the file cannot be read (") + error.text + QLatin1Char(')');
    }
}

// Works from the plan as it stands and does not compare with the store again. Each key should be
// written by a single line: a second write would replace the key's undo entry with the value the
// first one had just set.
int apply(const PrefsImportPlan& plan, Defaults& defaults, const QDateTime& at) {
    PlistDict undo;
    const QList<PrefsImportLine> changed = plan.changes();
    for (const PrefsImportLine& line : changed) {
        for (auto it = line.writes.cbegin(); it != line.writes.cend(); ++it) {
            const std::optional<PlistValue> before = defaults.value(it.key());
            // The marker text stands for "there was no value", since the record has to hold
            // something for such a key if undo() is to remove it again.
            undo.insert(it.key(), before ? *before : PlistValue(QString::fromLatin1(kAbsentMarker)));
            std::visit(
                [&](const auto& v) {
                    using T = std::decay_t<decltype(v)>;
                    // The branch must be chosen at compile time, because the removal type holds no
                    // value from which a PlistValue could be made.
                    if constexpr (std::is_same_v<T, PrefsImportRemove>)
                        defaults.remove(it.key());
                    else
                        defaults.set(it.key(), PlistValue(v));
                },
                it.value());
        }
    }
    // Replaces the record of any earlier import, so only the latest one can be undone.
    defaults.set(QString::fromLatin1(kUndoKey), PlistValue(undo));
    // Filled by insert, for the reason given in planPikora.
    PlistDict last;
    last.insert(QStringLiteral("source"), PlistValue(displayName(plan.source)));
    last.insert(QStringLiteral("count"), PlistValue(int64_t(changed.size())));
    // Stored in seconds with a fraction, so 1500 ms becomes 1.5; lastNote() multiplies by 1000 to
    // get back.
    last.insert(QStringLiteral("at"), PlistValue(double(at.toMSecsSinceEpoch()) / 1000.0));
    last.insert(QStringLiteral("summary"), PlistValue(plan.summary()));
    defaults.set(QString::fromLatin1(kLastKey), PlistValue(last));
    return int(changed.size());
}

// Puts the recorded values back without looking at the present ones, so a change made to these
// keys since the import is lost. Without a record it restores nothing and returns 0.
int undo(Defaults& defaults) {
    const std::optional<PlistValue> stored = defaults.value(QString::fromLatin1(kUndoKey));
    const PlistDict record = stored && stored->dict() ? *stored->dict() : PlistDict();
    for (auto it = record.cbegin(); it != record.cend(); ++it) {
        // A recorded value that is not text yields no string here, so it cannot match the marker
        // and is written back with its own type.
        if (it.value().toString() == QString::fromLatin1(kAbsentMarker))
            defaults.remove(it.key());
        else
            defaults.set(it.key(), it.value());
    }
    defaults.remove(QString::fromLatin1(kUndoKey));
    defaults.remove(QString::fromLatin1(kLastKey));
    return int(record.size());
}

QString lastNote(const Defaults& defaults) {
    const std::optional<PlistValue> stored = defaults.value(QString::fromLatin1(kLastKey));
    // Points into `stored`, which therefore has to stay alive for the rest of the function.
    const PlistDict* last = stored ? stored->dict() : nullptr;
    const auto source = last ? last->value(QStringLiteral("source")).toString() : std::nullopt;
    const auto count = last ? last->value(QStringLiteral("count")).toInteger() : std::nullopt;
    // Without a usable record the hint says what an import covers. With one it reads, for example,
    // "3 settings from Pikora at 14:05.", the time being in the system locale's short form.
    if (!source || !count) return QStringLiteral("Shortcuts, save folder and background, with Undo.");
    QString time;
    // The bound keeps the conversion in range: 1e13 seconds is 1e16 milliseconds, well within 64
    // bits. A missing or refused time only drops the "at" part.
    if (const auto at = last->value(QStringLiteral("at")).toNumber(); at && std::isfinite(*at) && std::fabs(*at) < 1e13)
        time = QLocale::system().toString(QDateTime::fromMSecsSinceEpoch(qint64(*at * 1000)).time(), QLocale::ShortFormat);
    QString note = QString::number(*count) + QStringLiteral(" setting") + (*count == 1 ? QString() : QStringLiteral("s")) +
                   QStringLiteral(" from ") + *source;
    return time.isEmpty() ? note + u'.' : note + QStringLiteral(" at ") + time + u'.';
}

// Each block is a header line followed by the plan's summary, so a plan that was not found shows
// "changes=0" and the sentence that says why.
QString report(const QList<PrefsImportPlan>& plans) {
    QStringList blocks;
    for (const PrefsImportPlan& p : plans)
        blocks << QStringLiteral("== ") + displayName(p.source) + QStringLiteral(" found=") +
                      (p.found ? QStringLiteral("true") : QStringLiteral("false")) + QStringLiteral(" changes=") +
                      QString::number(p.changes().size()) + u'\n' + p.summary();
    return blocks.join(u'\n');
}

} // namespace PrefsImporter

// Returns copies in plan order. apply() writes exactly these lines, and its result and the
// report's count both come from their number.
QList<PrefsImportLine> PrefsImportPlan::changes() const {
    QList<PrefsImportLine> out;
    for (const PrefsImportLine& l : lines)
        if (l.status == PrefsImportLine::Status::change) out << l;
    return out;
}

QString PrefsImportPlan::summary() const {
    // The reason counts only when nothing was found, and it must be tested first, or the line
    // below would claim that there are no settings.
    if (!found && unreadable)
        return QStringLiteral("The ") + displayName(source) + QStringLiteral(" settings on this computer cannot be read: ") +
               *unreadable + QLatin1Char('.');
    if (!found) return QStringLiteral("No ") + displayName(source) + QStringLiteral(" settings on this computer.");
    using Status = PrefsImportLine::Status;
    auto section = [this](Status status) {
        QStringList out;
        for (const PrefsImportLine& l : lines)
            if (l.status == status) out << QStringLiteral("\u2022 ") + PrefsImporter::rendered(l);
        return out;
    };
    QStringList sections;
    const QStringList changed = section(Status::change), same = section(Status::same), left = section(Status::skipped);
    // The first section is present even without changes, as "Nothing to change."; the other two
    // appear only when they have lines. A blank line separates the sections.
    sections << (changed.isEmpty() ? QStringLiteral("Nothing to change.")
                                   : QStringLiteral("Changes:\n") + changed.join(u'\n'));
    if (!same.isEmpty()) sections << QStringLiteral("Already the same:\n") + same.join(u'\n');
    if (!left.isEmpty()) sections << QStringLiteral("Left as is:\n") + left.join(u'\n');
    return sections.join(QStringLiteral("\n\n"));
}

} // namespace tw
