#pragma once
// How long History keeps grabs: the four choices of the settings and the
// two settings keys they stand for.
#include <QString>

#include <array>
#include <cstdint>
#include <optional>

namespace tw {

class Defaults;

enum class HistoryRetention { week, month, year, forever };

namespace HistoryRetentionKeys {
inline constexpr const char* days = "retentionDays";        // default 30
inline constexpr const char* maxRows = "retentionMaxRows";  // default 5000
} // namespace HistoryRetentionKeys

struct HistoryRetentionLimits {
    int64_t days;
    int64_t maxRows;
};

// Case order.
inline constexpr std::array<HistoryRetention, 4> kAllHistoryRetentions{
    HistoryRetention::week, HistoryRetention::month, HistoryRetention::year, HistoryRetention::forever};

// The raw value is the case name ("week" ...); any other string gives none.
QString rawValue(HistoryRetention r);
std::optional<HistoryRetention> historyRetentionFromRaw(const QString& raw);

// The pair the settings write for a choice.
HistoryRetentionLimits limits(HistoryRetention r);

// The retention the stored "retentionDays" stands for (month when absent or
// not an integer).
HistoryRetention currentHistoryRetention(const Defaults& defaults);

// The informative text of the Clear History confirmation.
QString historyClearMessage(int64_t count);

} // namespace tw
