#pragma once
// Finds the parts of a text that look like personal or secret data: e-mail
// addresses, national identity numbers, phone numbers, payment card numbers,
// service keys and tokens, JSON web tokens, long hexadecimal strings and IPv4
// addresses. Matches that overlap are merged, so every matched character is
// covered (a card number with spaces is covered whole).
#include <QString>
#include <QStringList>
#include <vector>

namespace tw {

struct TextRange {
    int start = 0;   // UTF-16 offset
    int length = 0;  // UTF-16 units
    int end() const { return start + length; }
    friend bool operator==(const TextRange&, const TextRange&) = default;
};

class SensitiveText {
public:
    // The eight pattern texts, in order.
    static const QStringList& patterns();
    // Non-overlapping ranges of `text`, sorted by start; each begins and ends
    // on a character (grapheme) boundary.
    static std::vector<TextRange> ranges(const QString& text);
};

} // namespace tw
