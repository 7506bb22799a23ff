/*
 * Turns a kind filter into its label, record kinds, count and empty-state sentences, and one
 * capture record into the title, symbol and detail line of its row. Nothing here keeps state: the
 * current time is passed in, so the same arguments give the same words. The filter texts chain
 * from hintAction through menuTitle into emptyDetail. On the row side, detail joins friendlyDate,
 * kindTitle and takeLength, while summary relies on the local helpers that trim and cut.
 */
#include "history/window/history_words.h"

#include <QLocale>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>

namespace tw {

// ---- filters

std::optional<HistoryKindFilter> HistoryFilters::fromRaw(int raw) {
    // The range must be checked before the cast: a value such as 4 would become a filter that no
    // switch below has a case for. fromSegment turns the empty result into `all`.
    if (raw < 0 || raw > 3) return std::nullopt;
    return static_cast<HistoryKindFilter>(raw);
}

QString HistoryFilters::label(HistoryKindFilter f) {
    switch (f) {
    case HistoryKindFilter::all: return QStringLiteral("All");
    case HistoryKindFilter::pictures: return QStringLiteral("Pictures");
    case HistoryKindFilter::text: return QStringLiteral("Text");
    case HistoryKindFilter::takes: return QStringLiteral("Recordings");
    }
    // Reached just for a value that is no enumerator. With no default case, a compiler's switch
    // warning can point at a filter added later.
    return {};
}

std::optional<QStringList> HistoryFilters::kinds(HistoryKindFilter f) {
    switch (f) {
    // No list means no restriction, which is different from an empty list, since that would name
    // no kind at all. A kind missing from the three lists below shows under `all` alone.
    case HistoryKindFilter::all: return std::nullopt;
    case HistoryKindFilter::pictures: return QStringList{HistoryKind::image, HistoryKind::stitch, HistoryKind::pinImage};
    case HistoryKindFilter::text: return QStringList{HistoryKind::ocr, HistoryKind::pinText};
    case HistoryKindFilter::takes: return QStringList{HistoryKind::recording, HistoryKind::gif};
    }
    return std::nullopt;
}

QString HistoryFilters::count(HistoryKindFilter f, int64_t n) {
    QString noun;
    switch (f) {
    case HistoryKindFilter::all: noun = QStringLiteral("grab"); break;
    case HistoryKindFilter::pictures: noun = QStringLiteral("picture"); break;
    case HistoryKindFilter::text: noun = QStringLiteral("text grab"); break;
    case HistoryKindFilter::takes: noun = QStringLiteral("recording"); break;
    }
    // Only exactly 1 is singular, so 0 gives "0 grabs". The "s" goes on the end of the whole noun,
    // so a new noun has to form its plural that way.
    return QString::number(n) + QLatin1Char(' ') + noun + (n == 1 ? QString() : QStringLiteral("s"));
}

QString HistoryFilters::emptyTitle(HistoryKindFilter f) {
    switch (f) {
    case HistoryKindFilter::all: return QStringLiteral("No grabs yet");
    case HistoryKindFilter::pictures: return QStringLiteral("No pictures yet");
    case HistoryKindFilter::text: return QStringLiteral("No text grabs yet");
    case HistoryKindFilter::takes: return QStringLiteral("No recordings yet");
    }
    return {};
}

HistoryHintAction HistoryFilters::hintAction(HistoryKindFilter f) {
    switch (f) {
    case HistoryKindFilter::text: return HistoryHintAction::copyText;
    case HistoryKindFilter::takes: return HistoryHintAction::recordArea;
    // These two share copyArea with the fallback below; emptyDetail words its tail to match this
    // choice.
    case HistoryKindFilter::all:
    case HistoryKindFilter::pictures: break;
    }
    return HistoryHintAction::copyArea;
}

QString HistoryFilters::menuTitle(HistoryHintAction a) {
    switch (a) {
    case HistoryHintAction::copyArea: return QStringLiteral("Copy Area");
    case HistoryHintAction::copyText: return QStringLiteral("Copy Text");
    case HistoryHintAction::recordArea: return QStringLiteral("Record Area");
    }
    return {};
}

QString HistoryFilters::emptyDetail(HistoryKindFilter f, const QString& shortcutText) {
    // The tail is picked by a switch separate from hintAction, so the two must be changed
    // together. For `text`, the shortcut "Ctrl+T" gives "Press Ctrl+T to copy the text in an
    // area.", and an empty one gives "Choose Copy Text in the tray menu to copy the text in an
    // area."
    QString tail;
    switch (f) {
    case HistoryKindFilter::all:
    case HistoryKindFilter::pictures: tail = QStringLiteral("to copy an area"); break;
    case HistoryKindFilter::text: tail = QStringLiteral("to copy the text in an area"); break;
    case HistoryKindFilter::takes: tail = QStringLiteral("to record an area"); break;
    }
    QString hint = shortcutText.isEmpty()
                       ? QStringLiteral("Choose ") + menuTitle(hintAction(f)) + QStringLiteral(" in the tray menu ") +
                             tail + QLatin1Char('.')
                       : QStringLiteral("Press ") + shortcutText + QLatin1Char(' ') + tail + QLatin1Char('.');
    if (f == HistoryKindFilter::all) hint += QStringLiteral(" Every grab lands here.");
    return hint;
}

QString HistoryFilters::nothingMatchesTitle(HistoryKindFilter f, const QString& query) {
    QString title = QStringLiteral("Nothing matches \u201C") + query + QStringLiteral("\u201D");
    // The label stands outside the quotation marks, so it does not read as part of the query:
    // “tax” in Pictures.
    if (f != HistoryKindFilter::all) title += QStringLiteral(" in ") + label(f);
    return title;
}

QString HistoryFilters::nothingMatchesDetail(HistoryKindFilter f) {
    return f == HistoryKindFilter::takes ? QStringLiteral("Search reads each recording\u2019s file name.")
                                         : QStringLiteral("Search reads the text found in each grab, in any language.");
}

// ---- rows

namespace {

QString lastComponent(const QString& path) {
    // "/a/b.gif" gives "b.gif", and a path without a slash is returned whole. A path ending in a
    // slash gives an empty string.
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.mid(slash + 1);
}

// The text with spaces and tabs (only those) taken off both ends.
QString trimSpacesAndTabs(const QString& s) {
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    // The text kept is the half-open range from `from` to `to`. When all of it is blank, the first
    // loop runs to the end, the second stops at once, and the result is empty.
    qsizetype from = 0, to = s.size();
    while (from < to && blank(s[from])) ++from;
    while (to > from && blank(s[to - 1])) --to;
    return s.mid(from, to - from);
}

// The first `max` user-perceived characters, or none when the text has no more than that.
std::optional<QString> cutAfter(const QString& s, int max) {
    if (s.size() <= max) return std::nullopt;  // never more characters than code units
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
    int n = 0;
    qsizetype cut = 0;
    // Each step moves over one whole grapheme, so a surrogate pair or a letter with its combining
    // accent is not split. With max 2, "abc" is cut at 2 and gives "ab"; with max 0 the loop does
    // not run and the cut is an empty string.
    while (n < max) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0) return std::nullopt;
        cut = next;
        ++n;
    }
    // Exactly `max` characters: nothing is left to cut off, so the caller must not add an
    // ellipsis. An "e" with a combining accent is two code units but ends here for max 1.
    if (cut >= s.size()) return std::nullopt;
    return s.left(cut);
}

} // namespace

std::optional<QString> HistoryRows::ownFile(const CaptureRecord& r) {
    // An empty path counts as no path, so the picture copy gets its turn.
    if (r.filePath && !r.filePath->isEmpty()) return r.filePath;
    if (r.imagePath && !r.imagePath->isEmpty()) return r.imagePath;
    return std::nullopt;
}

QString HistoryRows::summary(const CaptureRecord& r, int maxLength) {
    QString s;
    if (r.filePath) {
        s = lastComponent(*r.filePath);
    } else {
        s = r.text.value_or(QString());
        // Line breaks become spaces before the trim, so those at the ends go too: "\n hi \n"
        // becomes "hi". Trimming comes before the cut, so blanks at the ends do not use up the
        // length.
        s.replace(QLatin1Char('\n'), QLatin1Char(' '));
        s = trimSpacesAndTabs(s);
    }
    if (s.isEmpty()) return QStringLiteral("No text found");
    // A negative limit counts as 0, which leaves the ellipsis alone. The ellipsis comes on top of
    // the limit, so a cut title has maxLength + 1 characters.
    if (auto cut = cutAfter(s, std::max(maxLength, 0))) return *cut + QChar(0x2026);
    return s;
}

QString HistoryRows::kindTitle(const QString& kind) {
    if (kind == HistoryKind::image) return QStringLiteral("Area or screen");
    if (kind == HistoryKind::ocr) return QStringLiteral("Text grab");
    if (kind == HistoryKind::pinImage) return QStringLiteral("Pin");
    if (kind == HistoryKind::pinText) return QStringLiteral("Pinned text");
    if (kind == HistoryKind::stitch) return QStringLiteral("Scroll capture");
    if (kind == HistoryKind::recording) return QStringLiteral("Recording");
    if (kind == HistoryKind::gif) return QStringLiteral("GIF");
    // An unknown kind shows its raw name, so the row's detail line still says something.
    return kind;
}

QString HistoryRows::kindSymbol(const QString& kind) {
    if (kind == HistoryKind::ocr) return QStringLiteral("text.viewfinder");
    if (kind == HistoryKind::pinImage || kind == HistoryKind::pinText) return QStringLiteral("pin");
    if (kind == HistoryKind::stitch) return QStringLiteral("arrow.up.and.down.square");
    if (kind == HistoryKind::recording) return QStringLiteral("record.circle");
    if (kind == HistoryKind::gif) return QStringLiteral("photo.stack");
    // Images and unknown kinds share this symbol.
    return QStringLiteral("rectangle.dashed");
}

QString HistoryRows::friendlyDate(double ts, const QDateTime& now, const QTimeZone& zone) {
    const QLocale posix = QLocale::c();
    // `ts` is in seconds since the Unix epoch, with a fraction; it is rounded to the nearest
    // millisecond.
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(qint64(std::llround(ts * 1000.0)), zone);
    // Both moments must be in the same zone before their dates are compared. Calendar days count,
    // not hours: 23:30 seen at 00:10 is already "Yesterday".
    const QDateTime here = now.toTimeZone(zone);
    const QString time = posix.toString(at, QStringLiteral("HH:mm"));
    const QDate day = at.date(), today = here.date();
    if (day == today) return QStringLiteral("Today ") + time;
    const QDate yesterday = today.addDays(-1);
    if (yesterday.isValid() && day == yesterday) return QStringLiteral("Yesterday ") + time;
    // The year is left out by calendar year, not by age: a grab of December 30 seen on January 2
    // shows its year. A date after today takes this form too.
    const QString date = posix.toString(at, day.year() == today.year() ? QStringLiteral("MMM d")
                                                                        : QStringLiteral("MMM d, yyyy"));
    return date + QStringLiteral(", ") + time;
}

QString HistoryRows::takeLength(double seconds) {
    // Rounding comes before the split into units, so 3599.6 becomes 3600 and reads "1:00:00", not
    // "59:60". NaN and infinity count as one second.
    double rounded = std::isfinite(seconds) ? std::round(seconds) : 1.0;
    // The bounds keep the cast below defined, as a double too large for long long has no defined
    // conversion. A take of 0.4 seconds rounds to 0 and is raised to 1, "0:01".
    rounded = std::clamp(rounded, 1.0, 1e12);
    const long long total = static_cast<long long>(rounded);
    if (total < 3600) return QString::asprintf("%lld:%02lld", total / 60, total % 60);
    // 3725 gives 1 hour, 62 % 60 = 2 minutes and 5 seconds: "1:02:05".
    return QString::asprintf("%lld:%02lld:%02lld", total / 3600, (total / 60) % 60, total % 60);
}

QString HistoryRows::detail(const CaptureRecord& r, bool missing, const QDateTime& now, const QTimeZone& zone) {
    QStringList parts{friendlyDate(r.ts, now, zone), kindTitle(r.kind)};
    // The note takes the place of the length, so a missing take shows no length. Seconds on a
    // record without a file path are not shown.
    if (missing) parts << QString::fromLatin1(kMissingNote);
    else if (r.filePath && r.seconds) parts << takeLength(*r.seconds);
    return parts.join(QStringLiteral("  \u00B7  "));
}

bool HistoryRows::primaryTitle(const CaptureRecord& r, bool missing) {
    // With a file path, the colour depends on the file alone and the text is not looked at.
    if (r.filePath) return !missing;
    return r.text && !r.text->isEmpty();
}

} // namespace tw
