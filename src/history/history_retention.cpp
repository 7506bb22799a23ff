/*
 * Translates a retention choice to and from its stored name, to the pair of limits written for it,
 * and back from a stored day count. It also words the message shown before History is cleared.
 */
#include "history/history_retention.h"

#include "system/defaults.h"

namespace tw {

QString rawValue(HistoryRetention r) {
    switch (r) {
    case HistoryRetention::week: return QStringLiteral("week");
    case HistoryRetention::month: return QStringLiteral("month");
    case HistoryRetention::year: return QStringLiteral("year");
    case HistoryRetention::forever: return QStringLiteral("forever");
    }
    return {};
}

std::optional<HistoryRetention> historyRetentionFromRaw(const QString& raw) {
    // Goes through rawValue(), so each name is spelt in one place. The match is exact, case
    // included.
    for (HistoryRetention r : kAllHistoryRetentions)
        if (rawValue(r) == raw) return r;
    return std::nullopt;
}

HistoryRetentionLimits limits(HistoryRetention r) {
    switch (r) {
    case HistoryRetention::week: return {7, 5000};
    case HistoryRetention::month: return {30, 5000};
    case HistoryRetention::year: return {365, 50000};
    case HistoryRetention::forever: return {36500, 1000000};
    }
    // A value outside the enum gets the same pair as month.
    return {30, 5000};
}

HistoryRetention currentHistoryRetention(const Defaults& defaults) {
    const auto d = defaults.intValue(QString::fromLatin1(HistoryRetentionKeys::days));
    if (!d) return HistoryRetention::month;
    // Counts between the written values fall into ranges: 7 is week, 8 to 30 month, 31 to 365
    // year, 366 and up forever. Zero and negative counts give week.
    if (*d < 8) return HistoryRetention::week;
    if (*d <= 30) return HistoryRetention::month;
    if (*d <= 365) return HistoryRetention::year;
    return HistoryRetention::forever;
}

QString historyClearMessage(int64_t count) {
    if (count == 0) return QStringLiteral("History is already empty.");
    if (count == 1) return QStringLiteral("1 grab leaves History. Files you saved stay where they are.");
    return QString::number(qlonglong(count)) + QStringLiteral(" grabs leave History. Files you saved stay where they are.");
}

} // namespace tw
