/*
 * Splits text into trimmed, non-empty lines and joins them back into one. Splitting works on
 * grapheme clusters, trimming on whole Unicode scalars, so neither cuts a surrogate pair. The
 * joining step takes its lines from the splitting step and looks only at the two characters that
 * meet at each seam. Nothing here keeps state between calls.
 */
#include "text/text_breaks.h"

#include <QTextBoundaryFinder>

namespace tw {

namespace {

bool isNewlineScalar(char32_t c) {
    return c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool isLineSpace(char32_t c) { return c == 0x09 || QChar::category(c) == QChar::Separator_Space; }

char32_t firstScalar(const QString& s) {
    if (s.isEmpty()) return 0;
    const QList<uint> ucs = s.toUcs4();
    return ucs.isEmpty() ? 0 : char32_t(ucs.first());
}

// Blank scalars go from both ends only, never from the middle; text that is blank throughout comes
// back empty.
template <typename Pred> QString trimScalars(const QString& text, Pred isBlank) {
    const QList<uint> ucs = text.toUcs4();
    qsizetype b = 0, e = ucs.size();
    while (b < e && isBlank(char32_t(ucs[b]))) ++b;
    while (e > b && isBlank(char32_t(ucs[e - 1]))) --e;
    if (b == 0 && e == ucs.size()) return text;
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(ucs.constData() + b), e - b);
}

} // namespace

QStringList TextBreaks::graphemes(const QString& text) {
    QStringList out;
    QTextBoundaryFinder f(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    // The end of the text is a boundary too, so the last cluster is collected before -1 ends the
    // loop.
    while (f.toNextBoundary() != -1) {
        const qsizetype end = f.position();
        if (end > start) out << text.mid(start, end - start);
        start = end;
    }
    return out;
}

bool TextBreaks::isNewline(const QString& character) { return isNewlineScalar(firstScalar(character)); }

QString TextBreaks::trimLine(const QString& text) { return trimScalars(text, isLineSpace); }

QString TextBreaks::trimCode(const QString& text) {
    return trimScalars(text, [](char32_t c) { return isLineSpace(c) || isNewlineScalar(c); });
}

QStringList TextBreaks::lines(const QString& text) {
    QStringList out;
    QString piece;
    auto close = [&] {
        const QString t = trimLine(piece);
        if (!t.isEmpty()) out << t;
        piece.clear();
    };
    // CR LF is a single cluster whose first scalar is CR, so it closes one line, not two.
    for (const QString& g : graphemes(text)) {
        if (isNewline(g))
            close();
        else
            piece += g;
    }
    // The last line may have no break after it to close it.
    close();
    return out;
}

bool TextBreaks::isIdeographic(const QString& character) {
    const QList<uint> ucs = character.toUcs4();
    if (ucs.isEmpty()) return false;
    for (uint c : ucs) {
        const bool cjk = (c >= 0x3000 && c <= 0x303F) || (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) ||
                         (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF00 && c <= 0xFFEF);
        if (!cjk) return false;
    }
    return true;
}

QString TextBreaks::cut(const QString& text) {
    const QStringList ls = lines(text);
    if (ls.isEmpty()) return text;
    QString out = ls.first();
    for (qsizetype i = 1; i < ls.size(); ++i) {
        const QStringList tail = graphemes(out);
        const QString a = tail.isEmpty() ? QString() : tail.last();
        const QString b = graphemes(ls[i]).value(0);
        const char32_t a0 = firstScalar(a);
        // The hyphen stays: "well-" and "known" give "well-known", but "3-" and "4" give "3- 4",
        // as a digit is no letter.
        const bool hyphen = a.size() == 1 && (a0 == 0x2D || a0 == 0x2010);
        if (hyphen && QChar::isLetter(firstScalar(b))) {
            out += ls[i];
        } else if (isIdeographic(a) && isIdeographic(b)) {
            out += ls[i];
        } else {
            out += QLatin1Char(' ');
            out += ls[i];
        }
    }
    return out;
}

} // namespace tw
