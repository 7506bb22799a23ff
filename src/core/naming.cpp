/*
 * Fills file-name and stamp templates with the facts of one picture. render copies plain text and
 * hands each name in braces to a Renderer, which works out the date parts and zone abbreviation on
 * first use and keeps them for the rest of that template. fileStem runs render, then cleans, trims
 * and cuts the result, in that order, and falls back to a stamp when nothing is left. The preset
 * and token lists are constant tables, built on first use.
 */
#include "core/naming.h"

#include <QLocale>
#include <QStringList>
#include <QTextBoundaryFinder>
#include <algorithm>
#include <cmath>

namespace tw {

namespace {

// The weekday tables start at Sunday and the month tables at January; all are indexed with
// nameWeekday() - 1 or nameMonth() - 1, so their order must not change.
const char* const kWeekdays3[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kWeekdays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char16_t* const kWeekdaysKo[] = {u"일", u"월", u"화", u"수", u"목", u"금", u"토"};
const char16_t* const kWeekdaysJa[] = {u"日", u"月", u"火", u"水", u"木", u"金", u"土"};
const char* const kMonths3[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                               "July",    "August",   "September", "October", "November", "December"};

// Stamp, offset and abbreviation all resolve the zone through here, so an invalid zone becomes the
// system zone for each of them alike.
QTimeZone usableZone(const QTimeZone& zone) { return zone.isValid() ? zone : QTimeZone::systemTimeZone(); }

// Calendar parts of a date in a zone; parts of an invalid date are 0, with
// month and weekday 1 for the name tables.
struct Parts {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, weekday = 1;  // weekday 1 = Sunday
    // Keeps the table index in range: for an invalid date {MM} prints 00 from the raw month, while
    // {MMM} uses month 1 and prints Jan instead of reading before the table.
    int nameMonth() const { return month >= 1 && month <= 12 ? month : 1; }
    int nameWeekday() const { return weekday >= 1 && weekday <= 7 ? weekday : 1; }
};

Parts partsOf(const QDateTime& date, const QTimeZone& zone) {
    Parts p;
    if (!date.isValid()) return p;
    const QDateTime local = date.toTimeZone(usableZone(zone));
    const QDate d = local.date();
    const QTime t = local.time();
    p.year = d.year();
    p.month = d.month();
    p.day = d.day();
    p.hour = t.hour();
    p.minute = t.minute();
    p.second = t.second();
    // Sunday goes from 7 to 1, Monday from 1 to 2 and Saturday from 6 to 7.
    p.weekday = d.dayOfWeek() % 7 + 1;  // Qt: Monday 1 .. Sunday 7
    return p;
}

// Pads but never shortens: 7 becomes 07, while 123 stays 123.
QString two(int v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); }
// A size as a whole number, the fraction cut off.
QString whole(double v) {
    // Infinity and NaN would otherwise be printed as words. With a finite value, 1279.9 gives
    // 1279.
    if (!std::isfinite(v)) return QStringLiteral("0");
    return QString::number(std::trunc(v), 'f', 0);
}

// Midnight (0) and noon (12) both give 12, and 13 gives 1.
int hour12(int h) { return h % 12 == 0 ? 12 : h % 12; }

// Format characters count as well as control codes, so zero-width joiners and direction marks are
// turned into spaces in names.
bool isControl(char32_t c) {
    const auto cat = QChar::category(c);
    return cat == QChar::Other_Control || cat == QChar::Other_Format;
}

// Renders with the date parts and zone abbreviation worked out at most once.
class Renderer {
public:
    explicit Renderer(const NamingContext& ctx) : ctx_(ctx) {}

    // Nothing means the name is unknown; an empty string means the token is known but has no value
    // here, such as {app} without an application. render treats the two differently. Names are
    // case-sensitive: MM is the month, mm the minute.
    std::optional<QString> value(const QString& name) {
        if (name == QLatin1String("stamp")) return Naming::ownerStamp(ctx_.date, ctx_.timeZone);
        if (name == QLatin1String("method")) return rawValue(ctx_.method);
        // Cleaned here already, so a caller of value gets a clean name without going through
        // fileStem: "A/B" gives "A B".
        if (name == QLatin1String("app")) return ctx_.appName ? Naming::safeFileComponent(*ctx_.appName) : QString();
        if (name == QLatin1String("size")) {
            if (!ctx_.pixelSize) return QString();
            return whole(ctx_.pixelSize->width) + QLatin1Char('x') + whole(ctx_.pixelSize->height);
        }
        if (name == QLatin1String("tz")) return zone().toLower();
        if (name == QLatin1String("TZ")) return zone().toUpper();
        if (name == QLatin1String("offset")) return Naming::offset(ctx_.timeZone, ctx_.date, false);
        if (name == QLatin1String("offset:")) return Naming::offset(ctx_.timeZone, ctx_.date, true);
        // The names above do not use the cached parts, so a template made only of those never
        // fills them.
        const Parts& p = parts();
        if (name == QLatin1String("yyyy")) return QString::number(p.year);
        if (name == QLatin1String("MM")) return two(p.month);
        if (name == QLatin1String("M")) return QString::number(p.month);
        if (name == QLatin1String("dd")) return two(p.day);
        if (name == QLatin1String("d")) return QString::number(p.day);
        if (name == QLatin1String("HH")) return two(p.hour);
        if (name == QLatin1String("H")) return QString::number(p.hour);
        if (name == QLatin1String("h")) return QString::number(hour12(p.hour));
        if (name == QLatin1String("hh")) return two(hour12(p.hour));
        // Counts from 00 to 11, unlike hh: at 12:20 this gives 00 where hh gives 12.
        if (name == QLatin1String("KK")) return two(p.hour % 12);
        if (name == QLatin1String("mm")) return two(p.minute);
        if (name == QLatin1String("ss")) return two(p.second);
        if (name == QLatin1String("ampm")) return p.hour < 12 ? QStringLiteral("am") : QStringLiteral("pm");
        if (name == QLatin1String("AMPM")) return p.hour < 12 ? QStringLiteral("AM") : QStringLiteral("PM");
        if (name == u"오전오후") return p.hour < 12 ? QStringLiteral(u"오전") : QStringLiteral(u"오후");
        if (name == QLatin1String("EEE")) return QLatin1String(kWeekdays3[p.nameWeekday() - 1]);
        if (name == QLatin1String("EEEE")) return QLatin1String(kWeekdays[p.nameWeekday() - 1]);
        if (name == u"요일") return QString::fromUtf16(kWeekdaysKo[p.nameWeekday() - 1]);
        if (name == u"曜") return QString::fromUtf16(kWeekdaysJa[p.nameWeekday() - 1]);
        if (name == QLatin1String("MMM")) return QLatin1String(kMonths3[p.nameMonth() - 1]);
        if (name == QLatin1String("MMMM")) return QLatin1String(kMonths[p.nameMonth() - 1]);
        // The seconds since local midnight: 12:20:07 is 44407.
        if (name == QLatin1String("code")) return Naming::timeCode(int64_t(p.hour) * 3600 + p.minute * 60 + p.second);
        return std::nullopt;
    }

private:
    const Parts& parts() {
        if (!parts_) parts_ = partsOf(ctx_.date, ctx_.timeZone);
        return *parts_;
    }
    const QString& zone() {
        // The optional, not the text, records that the work is done, so an empty abbreviation is
        // not looked up again.
        if (!zone_) zone_ = Naming::zoneAbbreviation(ctx_.timeZone, ctx_.date);
        return *zone_;
    }

    // Held by reference: the context must outlive the renderer, and the cached parts below are
    // right only while it does not change.
    const NamingContext& ctx_;
    std::optional<Parts> parts_;
    std::optional<QString> zone_;
};

// Cuts at grapheme boundaries: at most `maxChars` user-perceived characters
// and at most `maxBytes` bytes of UTF-8.
QString cutStem(const QString& s, int maxChars, int maxBytes) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
    int chars = 0;
    qsizetype bytes = 0;
    qsizetype prev = 0;
    qsizetype keep = 0;
    while (chars < maxChars) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0) break;
        bytes += QStringView(s).mid(prev, next - prev).toUtf8().size();
        // Tested before keep moves on, so a character that does not fit is left out whole.
        if (bytes > maxBytes) break;
        keep = next;
        prev = next;
        ++chars;
    }
    if (keep > 0 || s.isEmpty()) return s.left(keep);
    // One character longer than the byte limit (a long run of combining
    // marks): cut between code points instead.
    bytes = 0;
    for (qsizetype i = 0; i < s.size();) {
        // A surrogate pair is taken as one step, so the cut cannot leave half of it behind.
        const qsizetype len = (s.at(i).isHighSurrogate() && i + 1 < s.size()) ? 2 : 1;
        bytes += QStringView(s).mid(i, len).toUtf8().size();
        if (bytes > maxBytes) break;
        i += len;
        keep = i;
    }
    return s.left(keep);
}

} // namespace

const QList<Naming::Preset>& Naming::fileNamePresets() {
    static const QList<Preset> presets{
        {QStringLiteral("tarnwick"), QStringLiteral("Tarnwick Stamp, Method and App"),
         QStringLiteral("tarnwick {stamp}-{ss} {method} {app}")},
        {QStringLiteral("stamp-first"), QStringLiteral("Stamp First"), QStringLiteral("{stamp}- {method} {app}")},
        {QStringLiteral("iso"), QStringLiteral("ISO 8601"),
         QStringLiteral("{yyyy}-{MM}-{dd}T{HH}{mm}{ss}{offset} {method} {app}")},
        {QStringLiteral("macos"), QStringLiteral("Like macOS Screenshots"),
         QStringLiteral("Screenshot {yyyy}-{MM}-{dd} at {h}.{mm}.{ss} {AMPM}")},
        {QStringLiteral("pikora"), QStringLiteral("Like Pikora"), QStringLiteral("SCR-{yyyy}{MM}{dd}-{code}")},
        {QStringLiteral("korean"), QStringLiteral("Korean"),
         QStringLiteral(u"스크린샷 {yyyy}년 {M}월 {d}일 ({요일}) {오전오후} {h}시 {mm}분 {ss}초 {method}")},
    };
    return presets;
}

// The titles are fixed sample texts of one moment, not rendered ones. When a pattern changes, its
// title must be changed by hand.
const QList<Naming::Preset>& Naming::stampPresets() {
    static const QList<Preset> presets{
        {QStringLiteral("owner"), QStringLiteral(u"20261006火pm0020kst-"), QStringLiteral("{stamp}-")},
        {QStringLiteral("owner-seconds"), QStringLiteral(u"20261006火pm0020kst-07"), QStringLiteral("{stamp}-{ss}")},
        {QStringLiteral("menubar"), QStringLiteral("Tue Oct 6 12:20"), QStringLiteral("{EEE} {MMM} {d} {H}:{mm}")},
        {QStringLiteral("menubar-12h"), QStringLiteral("Tue Oct 6 12:20 PM"),
         QStringLiteral("{EEE} {MMM} {d} {h}:{mm} {AMPM}")},
        {QStringLiteral("iso"), QStringLiteral("2026-10-06T12:20:07+09:00"),
         QStringLiteral("{yyyy}-{MM}-{dd}T{HH}:{mm}:{ss}{offset:}")},
        {QStringLiteral("korean"), QStringLiteral(u"10월 6일 (화) 오후 12:20"),
         QStringLiteral(u"{M}월 {d}일 ({요일}) {오전오후} {h}:{mm}")},
        {QStringLiteral("long"), QStringLiteral("Tuesday, October 6, 2026 at 12:20:07 PM KST"),
         QStringLiteral("{EEEE}, {MMMM} {d}, {yyyy} at {h}:{mm}:{ss} {AMPM} {TZ}")},
        {QStringLiteral("24h"), QStringLiteral("2026-10-06 12:20:07"), QStringLiteral("{yyyy}-{MM}-{dd} {HH}:{mm}:{ss}")},
        {QStringLiteral("date"), QStringLiteral("2026-10-06"), QStringLiteral("{yyyy}-{MM}-{dd}")},
        {QStringLiteral("time"), QStringLiteral("12:20:07"), QStringLiteral("{HH}:{mm}:{ss}")},
    };
    return presets;
}

// Help text only. Tokens are recognised in Renderer::value, so a row added here does not make a
// token work, and one row may list several.
const QList<QPair<QString, QString>>& Naming::tokens() {
    static const QList<QPair<QString, QString>> rows{
        {QStringLiteral("{stamp}"), QStringLiteral(u"20261006火pm0020kst")},
        {QStringLiteral("{method}"), QStringLiteral("area, screen, window, scroll, text, pin")},
        {QStringLiteral("{app}"), QStringLiteral("the app under the grab")},
        {QStringLiteral("{size}"), QStringLiteral("1280x720")},
        {QStringLiteral("{yyyy} {MM} {dd} {M} {d}"), QStringLiteral("date parts")},
        {QStringLiteral("{HH} {H} {h} {mm} {ss}"), QStringLiteral("time parts")},
        {QStringLiteral(u"{ampm} {AMPM} {오전오후}"), QStringLiteral(u"am, AM, 오후")},
        {QStringLiteral(u"{EEE} {EEEE} {요일} {曜}"), QStringLiteral("weekday")},
        {QStringLiteral("{MMM} {MMMM}"), QStringLiteral("month name")},
        {QStringLiteral("{tz} {TZ} {offset} {offset:}"), QStringLiteral("kst, KST, +0900, +09:00")},
        {QStringLiteral("{code}"), QStringLiteral("four letters from the time of day")},
    };
    return rows;
}

QString Naming::tokenCatalog() {
    QStringList lines;
    for (const auto& row : tokens()) lines << row.first + QStringLiteral("  ") + row.second;
    return lines.join(QLatin1Char('\n'));
}

// Each call starts with a fresh Renderer, so date parts are not shared between calls; render is
// the cheaper way to fill several tokens.
std::optional<QString> Naming::value(const QString& token, const NamingContext& ctx) {
    return Renderer(ctx).value(token);
}

QString Naming::render(const QString& tmpl, const NamingContext& ctx) {
    if (tmpl.isEmpty()) return {};
    Renderer r(ctx);
    QString out;
    out.reserve(tmpl.size() + 32);
    qsizetype i = 0;
    while (i < tmpl.size()) {
        const QChar c = tmpl.at(i);
        if (c != QLatin1Char('{')) {
            out += c;
            ++i;
            continue;
        }
        // The first closing brace ends the name, and braces do not nest: in "a{b{yyyy}" the name
        // is "b{yyyy", which is unknown, so the text comes out unchanged. An opening brace with no
        // closing one is plain text.
        const qsizetype close = tmpl.indexOf(QLatin1Char('}'), i + 1);
        if (close < 0) {
            out += c;
            ++i;
            continue;
        }
        const QString name = tmpl.mid(i + 1, close - i - 1);
        if (auto v = r.value(name))
            out += *v;
        else
            out += QStringView(tmpl).mid(i, close - i + 1);
        // Moves past the token in the template, so inserted values are not scanned again: an
        // application called "{yyyy}" keeps that name.
        i = close + 1;
    }
    return out;
}

QString Naming::safeFileComponent(const QString& text) {
    QString replaced;
    replaced.reserve(text.size());
    // Goes by code point, so a character outside the basic plane is judged and copied whole.
    for (char32_t c : text.toUcs4()) {
        if (c == U'/' || c == U':' || c == U'\\' || isControl(c))
            replaced += QLatin1Char(' ');
        else
            replaced += QString::fromUcs4(&c, 1);
    }
    // Dropping the empty parts both collapses runs and trims the ends: " a//b " becomes "a b".
    return replaced.split(QLatin1Char(' '), Qt::SkipEmptyParts).join(QLatin1Char(' '));
}

QString Naming::fileStem(const QString& pattern, const NamingContext& ctx) {
    QString s = safeFileComponent(render(pattern, ctx));
    // A hyphen left hanging by an empty token is removed, but one that ends the pattern is meant:
    // "{yyyy}-{app}" without an application gives "2026", while "{stamp}-" keeps its hyphen.
    const bool patternEndsWithHyphen = pattern.endsWith(QLatin1Char('-'));
    while (!s.isEmpty() &&
           (s.endsWith(QLatin1Char(' ')) || (s.endsWith(QLatin1Char('-')) && !patternEndsWithHyphen)))
        s.chop(1);
    // No hidden file, and no name that starts with a space: the dots of
    // "../../x" go with the spaces that stand for its slashes.
    qsizetype lead = 0;
    while (lead < s.size() && (s.at(lead) == QLatin1Char('.') || s.at(lead) == QLatin1Char(' '))) ++lead;
    s.remove(0, lead);
    if (!s.isEmpty()) s = cutStem(s, kMaxStemCharacters, kMaxStemBytes);
    // Reached when trimming leaves nothing, as with "{app}" and no application, or a pattern of
    // dots. The cut above does not empty a stem, since one code point is far below the byte limit.
    if (s.isEmpty()) return QStringLiteral("tarnwick ") + ownerStamp(ctx.date, ctx.timeZone);
    return s;
}

// The hour runs from 00 to 11 beside am or pm, so 12:20 gives pm0020. An invalid date gives zeros,
// the Sunday sign and am0000, followed by the zone's present abbreviation.
QString Naming::ownerStamp(const QDateTime& date, const QTimeZone& zone) {
    const Parts p = partsOf(date, zone);
    return QStringLiteral("%1%2%3").arg(p.year, 4, 10, QLatin1Char('0')).arg(two(p.month), two(p.day)) +
           QString::fromUtf16(kWeekdaysJa[p.nameWeekday() - 1]) +
           (p.hour < 12 ? QStringLiteral("am") : QStringLiteral("pm")) + two(p.hour % 12) + two(p.minute) +
           zoneAbbreviation(zone, date).toLower();
}

QString Naming::zoneAbbreviation(const QTimeZone& zoneIn, const QDateTime& at) {
    const QTimeZone zone = usableZone(zoneIn);
    const QByteArray id = zone.id();
    // Looked up by zone id before Qt is asked, because the short names Qt returns depend on its
    // time zone data and may be of the "GMT+9" kind.
    static const QList<QPair<QByteArray, const char*>> fixed{
        {"Asia/Seoul", "KST"},     {"Asia/Tokyo", "JST"},       {"Asia/Ho_Chi_Minh", "ICT"},
        {"Asia/Saigon", "ICT"},    {"Asia/Bangkok", "ICT"},     {"Asia/Shanghai", "CST"},
        {"Asia/Hong_Kong", "HKT"}, {"Asia/Taipei", "CST"},      {"Asia/Singapore", "SGT"},
        {"UTC", "UTC"},            {"GMT", "GMT"},
    };
    for (const auto& [zid, abbr] : fixed)
        if (id == zid) return QLatin1String(abbr);
    // An abbreviation can depend on the date, as with London's summer and winter names, so an
    // invalid date is replaced by the present moment.
    const QDateTime when = at.isValid() ? at : QDateTime::currentDateTimeUtc();
    if (id == "Europe/London") return zone.isDaylightTime(when) ? QStringLiteral("BST") : QStringLiteral("GMT");
    // The short specific name in US English ("EDT", "GMT+9"), letters and digits only.
    const QString name = zone.displayName(when, QTimeZone::ShortName, QLocale(QStringLiteral("en_US")));
    // Punctuation is dropped, so "GMT+9" comes out as "GMT9".
    QString out;
    for (QChar c : name)
        if (c.isLetterOrNumber() || c.isMark()) out += c;
    return out;
}

QString Naming::offset(const QTimeZone& zoneIn, const QDateTime& at, bool colon) {
    const QTimeZone zone = usableZone(zoneIn);
    int secs = zone.offsetFromUtc(at.isValid() ? at : QDateTime::currentDateTimeUtc());
    // The sign is taken before the value is made positive, so the divisions work on a plain count.
    // For -12600 seconds that gives 3 hours and 30 minutes, hence -0330; odd seconds are cut off.
    const QChar sign = secs >= 0 ? QLatin1Char('+') : QLatin1Char('-');
    secs = std::abs(secs);
    return sign + two(secs / 3600) + (colon ? QStringLiteral(":") : QString()) + two(secs % 3600 / 60);
}

QString Naming::timeCode(int64_t seconds) {
    constexpr int64_t kMax = 26LL * 26 * 26 * 26 - 1;
    // Clamped at both ends: negative input gives aaaa, and large input gives zzzz without being
    // multiplied, so it cannot overflow. The last second of a day, 86399, gives 431995, below the
    // limit of 456975, so each second of a day has its own code.
    int64_t v = seconds <= 0 ? 0 : seconds >= kMax ? kMax : std::min<int64_t>(seconds * 5, kMax);
    QString out(4, QLatin1Char('a'));
    // Filled from the last letter backwards. 44407 seconds times five is 222035, whose remainders
    // by 26 are 21, 11, 16 and 12, which reads mqlv.
    for (int i = 3; i >= 0; --i) {
        out[i] = QLatin1Char(static_cast<char>('a' + v % 26));
        v /= 26;
    }
    return out;
}

} // namespace tw
