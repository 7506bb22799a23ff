// The update document and version texts: pure reading, no network, so the
// reader of outside input can be fuzzed on its own.
#include "app/update_check.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <algorithm>
#include <limits>

namespace tw {

namespace {

// Strips only spaces and tabs, so a line break stays and makes number refuse the piece holding it.
// Text of blanks alone comes out empty: begin reaches end and the second loop never runs.
QString trimmedSpacesAndTabs(const QString& text) {
    qsizetype begin = 0, end = text.size();
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (begin < end && blank(text[begin])) ++begin;
    while (end > begin && blank(text[end - 1])) --end;
    return text.mid(begin, end - begin);
}

// Decimal digits only (no sign, no spaces), and no more than 64 bits hold.
std::optional<uint64_t> number(const QString& piece) {
    // Empty pieces come from texts such as "2..4" or "2.", as the split keeps them.
    if (piece.isEmpty()) return std::nullopt;
    uint64_t value = 0;
    for (QChar c : piece) {
        // A plain range test, since QChar::isDigit would also accept the digits of other scripts.
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
        const uint64_t digit = uint64_t(c.unicode() - u'0');
        // Tested before multiplying, so the value never wraps. With 1844674407370955161 so far, a
        // 5 passes and gives the 64-bit maximum; a 6 lowers the limit to 1844674407370955160 and
        // is refused.
        if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

} // namespace

UpdateCheckResult UpdateCheck::result(const Response& response, const QString& current) {
    return read(response, current).value_or(UpdateCheckResult::failed());
}

tl::expected<UpdateCheckResult, QString> UpdateCheck::read(const Response& response, const QString& current) {
    auto refused = [](const QString& why) { return tl::unexpected<QString>(why); };
    if (!response) return refused(response.error().describe());
    if (response->status != 200) return refused(QStringLiteral("HTTP %1").arg(response->status));
    // Refused before parsing, so the log names the size and not a JSON error from the cut end.
    if (response->bodyCut) return refused(QStringLiteral("the document is larger than %1 bytes").arg(kMaxDocumentBytes));
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(response->body, &error);
    if (error.error != QJsonParseError::NoError)
        return refused(QStringLiteral("the document is not JSON (") + error.errorString() + QLatin1Char(')'));
    if (!doc.isObject()) return refused(QStringLiteral("the document is not a JSON object"));
    const QJsonValue version = doc.object().value(QStringLiteral("version"));
    if (!version.isString()) return refused(QStringLiteral("the document has no version text"));
    const auto latestParts = parts(version.toString());
    if (!latestParts) return refused(QStringLiteral("the document's version does not read as one"));
    // Only the blanks go: " v2.5 " is shown as "v2.5", though its parts are 2 and 5.
    const QString latest = trimmedSpacesAndTabs(version.toString());
    const auto currentParts = parts(current);
    // A running version that does not read ("dev") is older than any.
    if (!currentParts || isNewer(*latestParts, *currentParts)) return UpdateCheckResult::newer(latest, current);
    return UpdateCheckResult::upToDate(current);
}

std::optional<QList<uint64_t>> UpdateCheck::parts(const QString& text) {
    QString t = trimmedSpacesAndTabs(text);
    // Drops one lowercase v; "vv2" and "v 2" then fail in number.
    if (t.startsWith(QLatin1Char('v'))) t.remove(0, 1);
    const QStringList pieces = t.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    // An empty text still splits into one empty piece, which number refuses.
    if (pieces.isEmpty() || pieces.size() > 4) return std::nullopt;
    QList<uint64_t> out;
    for (const QString& piece : pieces) {
        const auto n = number(piece);
        if (!n) return std::nullopt;
        out << *n;
    }
    return out;
}

bool UpdateCheck::isNewer(const QList<uint64_t>& a, const QList<uint64_t>& b) {
    const qsizetype n = std::max(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        // The first differing part decides, compared as numbers: 2.10 is later than 2.9, while 2.4
        // and 2.4.0 are equal and neither is newer.
        const uint64_t x = i < a.size() ? a[i] : 0, y = i < b.size() ? b[i] : 0;
        if (x != y) return x > y;
    }
    return false;
}

} // namespace tw
