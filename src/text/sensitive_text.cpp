#include "text/sensitive_text.h"

#include <QRegularExpression>
#include <QTextBoundaryFinder>
#include <algorithm>

namespace tw {

namespace {

// Compiled once for the life of the process; a pattern that does not compile
// is left out and the rest still apply.
const std::vector<QRegularExpression>& compiled() {
    static const std::vector<QRegularExpression> list = [] {
        std::vector<QRegularExpression> out;
        for (const QString& p : SensitiveText::patterns()) {
            // Unicode-aware classes: \d is any decimal digit, \s any white space.
            QRegularExpression re(p, QRegularExpression::UseUnicodePropertiesOption);
            if (re.isValid()) {
                re.optimize();
                out.push_back(re);
            }
        }
        return out;
    }();
    return list;
}

bool onBoundary(const QString& text, int pos) {
    if (pos <= 0 || pos >= text.size()) return true;
    QTextBoundaryFinder f(QTextBoundaryFinder::Grapheme, text);
    f.setPosition(pos);
    return f.isAtBoundary();
}

} // namespace

const QStringList& SensitiveText::patterns() {
    static const QStringList list{
        // e-mail address
        QStringLiteral(R"([A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,})"),
        // national identity number
        QStringLiteral(R"(\b\d{6}\s?-\s?[1-4]\d{6}\b)"),
        // phone number
        QStringLiteral(R"((?:\+?\d{1,3}[\s.-]?)?(?:\(?\d{2,4}\)?[\s.-]?)\d{3,4}[\s.-]?\d{4}\b)"),
        // payment card number
        QStringLiteral(R"(\b(?:\d[ -]?){13,19}\b)"),
        // keys and tokens of well-known services: AWS (two), Google, GitHub
        // (three), GitLab, Shopify, Square and Slack
        QStringLiteral(R"(\b(?:AKIA|ASIA|AIza|ghp|gho|ghs|glpat|shpat|sq0|xox[abprs])[A-Za-z0-9_-]{10,}\b)"),
        // JSON web token
        QStringLiteral(R"(\beyJ[A-Za-z0-9_-]{10,}\.[A-Za-z0-9_-]{10,}(?:\.[A-Za-z0-9_-]+)?)"),
        // hexadecimal string of 32 or more digits
        QStringLiteral(R"(\b[A-Fa-f0-9]{32,}\b)"),
        // IPv4 address
        QStringLiteral(R"(\b(?:\d{1,3}\.){3}\d{1,3}\b)"),
    };
    return list;
}

std::vector<TextRange> SensitiveText::ranges(const QString& text) {
    std::vector<TextRange> found;
    if (text.isEmpty()) return found;
    for (const QRegularExpression& re : compiled()) {
        auto it = re.globalMatch(text);
        while (it.hasNext()) {
            const QRegularExpressionMatch m = it.next();
            const int start = int(m.capturedStart()), end = int(m.capturedEnd());
            if (end <= start) continue;
            if (!onBoundary(text, start) || !onBoundary(text, end)) continue;
            found.push_back({start, end - start});
        }
    }
    // Overlapping matches of any patterns become their union.
    std::stable_sort(found.begin(), found.end(), [](const TextRange& a, const TextRange& b) { return a.start < b.start; });
    std::vector<TextRange> merged;
    for (const TextRange& r : found) {
        if (!merged.empty() && r.start < merged.back().end()) {
            TextRange& last = merged.back();
            last.length = std::max(last.end(), r.end()) - last.start;
        } else {
            merged.push_back(r);
        }
    }
    return merged;
}

} // namespace tw
