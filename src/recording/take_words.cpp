/*
 * Turns a take's length and its notes into the short texts shown for it. Both functions work on
 * their arguments alone and keep no state.
 */
#include "recording/take_words.h"

#include <cmath>
#include <cstdint>

namespace tw::TakeWords {

QString duration(double seconds) {
    // Beyond this a length is no real take; it is held so the arithmetic stays whole.
    constexpr double kLongest = 1e12;
    // Rounding comes before the choice of format: 59.6 becomes 60 and reads 1:00, and 3599.5
    // becomes 3600 and reads 1:00:00 instead of 60:00. Infinity takes the same way as a
    // non-number, to 1.
    const double rounded = std::isfinite(seconds) ? std::round(std::min(seconds, kLongest)) : 1;
    const int64_t s = std::max<int64_t>(1, int64_t(rounded));
    if (s < 3600) return QString::asprintf("%d:%02d", int(s / 60), int(s % 60));
    return QString::asprintf("%lld:%02d:%02d", static_cast<long long>(s / 3600), int(s % 3600 / 60), int(s % 60));
}

std::optional<QString> noteLine(const std::optional<QString>& note, const std::vector<QString>& more) {
    QStringList parts;
    auto add = [&parts](const QString& sentence) {
        const QString s = sentence.trimmed();
        // Compared after trimming and letter for letter, so " Saved." repeats "Saved." but
        // "saved." does not.
        if (!s.isEmpty() && !parts.contains(s)) parts << s;
    };
    if (note) add(*note);
    for (const QString& sentence : more) add(sentence);
    if (parts.isEmpty()) return std::nullopt;
    return parts.join(QLatin1Char(' '));
}

} // namespace tw::TakeWords
