// The symbols of a word as the reader gives them, and which of them are
// echoes: marks and digits the reader names on ink another glyph holds, or
// where there is no ink, which a word is written without.
#include "reading/ocr_internal.h"

#include <algorithm>

namespace tw::ocr {

using detail::Symbol;

namespace {

// An echo is read less surely than this; a line's last full stop, placed
// inside the letter before it as well, is read at 0.99.
constexpr float kMostEchoConfidence = 0.95f;
// A glyph is at most this many times as wide as tall (a Hangul syllable,
// an "m" or a "W" nearly as wide); a box wider holds more than one.
constexpr double kMostGlyphWidth = 1.2;
// A letter named twice on one glyph's ink has two boxes that nearly
// agree: the second at least this share of the first's width (a second
// glyph beside the first has about half).
constexpr double kLeastEchoShare = 0.7;
// A mark before a digit named on the digit's own ink is a sliver, or takes
// this share of the digit's box at least.
constexpr double kLeastLeadShare = 0.5;
// A mark at most this part of its height wide is a sliver.
constexpr double kMostSliver = 0.2;

bool isLetterOrDigit(const Symbol& s) {
    return std::any_of(s.text.begin(), s.text.end(), [](QChar c) { return c.isLetterOrNumber(); });
}

} // namespace

namespace detail {

bool isEcho(const std::vector<Symbol>& word, size_t i) {
    const Symbol& s = word[i];
    if (s.text.trimmed().isEmpty() || (s.placed && !s.inked)) return true;
    if (!s.placed) return false;
    // Within the box of a neighbour as wide as one glyph at most: the
    // reader's box for the first of two like glyphs side by side ("66",
    // "tt") often takes in the second, whose own box then lies within it.
    auto within = [&s](const Symbol& o) {
        const int tall = std::min(o.bottom - o.top, s.bottom - s.top);
        return o.placed && o.confidence > s.confidence && s.left >= o.left && s.right <= o.right &&
               o.right - o.left <= kMostGlyphWidth * tall && o.pieces <= 1;
    };
    // The same letter named twice on one glyph's ink, in either case ("Ss"
    // for a button's "S", "ㅋㅋ" for one "ㅋ"): the two boxes are nearly
    // one; a ligature's letters differ.
    auto again = [&](const Symbol& o) {
        return within(o) && s.right - s.left >= kLeastEchoShare * (o.right - o.left) &&
               o.text.compare(s.text, Qt::CaseInsensitive) == 0;
    };
    if ((i > 0 && again(word[i - 1])) || (i + 1 < word.size() && again(word[i + 1]))) return true;
    if (s.confidence >= kMostEchoConfidence) return false;
    if (std::any_of(s.text.begin(), s.text.end(), [](QChar c) { return c.isLetter(); })) return false;
    return (i > 0 && within(word[i - 1])) || (i + 1 < word.size() && within(word[i + 1]));
}

bool isLeadingEcho(const std::vector<Symbol>& word, size_t i) {
    const Symbol& s = word[i];
    if (!s.placed || isLetterOrDigit(s)) return false;
    for (size_t j = i + 1; j < word.size(); ++j) {
        const Symbol& o = word[j];
        if (!isLetterOrDigit(o)) continue;
        // A glyph's box that takes in the mark before it too ("£3" for
        // the "3" of "£387.17") is wider than one glyph; one whose mark is
        // a glyph of its own width, touching it ("(7" of a light face's
        // "(7.32%)"), holds that mark beside a glyph's width of its own.
        // A sliver at its edge, or a mark over most of it, is its own ink.
        const int tall = std::min(o.bottom - o.top, s.bottom - s.top);
        const int wide = s.right - s.left;
        return o.placed && s.left >= o.left && s.right <= o.right && o.right - o.left <= kMostGlyphWidth * tall &&
               o.pieces <= 1 && (wide <= kMostSliver * tall || wide >= kLeastLeadShare * (o.right - o.left));
    }
    return false;
}

} // namespace detail

} // namespace tw::ocr
