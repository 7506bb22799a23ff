#pragma once
// The words of the History window: its kind filters with their counts and
// empty-state texts, and what one row says (title, date, kind, length).
// Plain functions of values, so they hold without a window.
#include "history/history_store.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QTimeZone>
#include <array>
#include <cstdint>
#include <optional>

namespace tw {

// The kind filter of the window, in segment order.
enum class HistoryKindFilter { all = 0, pictures = 1, text = 2, takes = 3 };

// The actions whose shortcuts the empty-state hints name.
enum class HistoryHintAction { copyArea, copyText, recordArea };

struct HistoryFilters {
    static constexpr std::array<HistoryKindFilter, 4> allCases{HistoryKindFilter::all, HistoryKindFilter::pictures,
                                                               HistoryKindFilter::text, HistoryKindFilter::takes};
    // None outside 0...3.
    static std::optional<HistoryKindFilter> fromRaw(int raw);
    // The segment at an index; any index outside the four is `all`.
    static HistoryKindFilter fromSegment(int index) { return fromRaw(index).value_or(HistoryKindFilter::all); }

    static QString label(HistoryKindFilter f);
    // The kinds shown; none for every kind.
    static std::optional<QStringList> kinds(HistoryKindFilter f);
    // "1 grab", "37 text grabs".
    static QString count(HistoryKindFilter f, int64_t n);
    // The empty state when nothing was grabbed yet.
    static QString emptyTitle(HistoryKindFilter f);
    static HistoryHintAction hintAction(HistoryKindFilter f);
    static QString menuTitle(HistoryHintAction a);
    // "Press <shortcut> to ..." when the action has a shortcut text, else
    // "Choose <menu title> in the tray menu to ..."; `all` adds one sentence.
    static QString emptyDetail(HistoryKindFilter f, const QString& shortcutText);
    // The empty state of a query that found nothing.
    static QString nothingMatchesTitle(HistoryKindFilter f, const QString& query);
    static QString nothingMatchesDetail(HistoryKindFilter f);
};

struct HistoryRows {
    static constexpr int kTitleMaxLength = 160;
    static constexpr const char* kMissingNote = "File moved or deleted";

    // The file a row stands for: a take's movie or GIF, else its picture
    // copy; none when it has neither.
    static std::optional<QString> ownFile(const CaptureRecord& r);
    // Takes' file name; else the text on one line, "No text found" when
    // empty, cut to `maxLength` characters and "…".
    static QString summary(const CaptureRecord& r, int maxLength = kTitleMaxLength);
    static QString kindTitle(const QString& kind);
    static QString kindSymbol(const QString& kind);
    // "Today 09:05", "Yesterday 09:05", "Mar 4, 09:05", "Mar 4, 2023, 09:05":
    // English month names and a 24-hour clock whatever the locale, in `zone`.
    static QString friendlyDate(double ts, const QDateTime& now, const QTimeZone& zone = QTimeZone::systemTimeZone());
    // A take's length: "1:05", "1:00:00"; at least one second.
    static QString takeLength(double seconds);
    // Date, kind, and for takes the length or the missing note, parted by
    // " · "; a row whose own file is gone ends with the missing note.
    static QString detail(const CaptureRecord& r, bool missing, const QDateTime& now,
                          const QTimeZone& zone = QTimeZone::systemTimeZone());
    // Whether the title is drawn in the label colour (else the secondary one).
    static bool primaryTitle(const CaptureRecord& r, bool missing);
};

} // namespace tw
