#pragma once
// Recognised text as lines, and those lines joined into one with separators
// that suit the language: nothing after a hyphen or between two CJK
// characters, one space otherwise. Characters are grapheme clusters.
#include <QString>
#include <QStringList>

namespace tw {

class TextBreaks {
public:
    // Trimmed, non-empty lines, in order.
    static QStringList lines(const QString& text);
    // The text on one line; blank text comes back as it was.
    static QString cut(const QString& text);
    // Whether every scalar of the character lies in a CJK block (Hangul does not).
    static bool isIdeographic(const QString& character);

    // Helpers shared with the banner's preview.
    static QStringList graphemes(const QString& text);
    static QString trimLine(const QString& text);     // spaces and tabs
    static QString trimCode(const QString& text);     // spaces, tabs and line breaks
    static bool isNewline(const QString& character);
};

} // namespace tw
