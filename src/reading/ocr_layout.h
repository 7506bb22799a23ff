#pragma once
// What counts as read surely and how the pieces of a page line up: one set
// of rules for the reader's own second looks at a page and for the filter
// and the reading order that turn a reading into Copy Text.
#include "reading/ocr.h"

namespace tw::ocr::layout {

// A word whose characters the reader is on average this sure of, or more,
// is read surely. Real words of rendered English and Korean text average
// 0.984 or more; what the grain of a picture or a code's squares make of
// themselves averages 0.969 or less.
inline constexpr float kSureCertainty = 0.978f;
// A line read again from a part the page layout left unread is taken when
// its characters average this much, and a word of three letters or more
// stands on its own: a table's cells read at 0.99, a code's squares or a
// texture at 0.93 or less.
inline constexpr float kRereadCertainty = 0.97f;
// A word the reader made of a drawing, or inside a drawn outline close
// around it, is text only when read this surely: the marks of buttons read
// as letters at up to 0.981, a circled letter read right at 0.988.
inline constexpr float kDrawnCertainty = 0.985f;

// Pieces of lines are on one baseline when their middles are closer than
// this part of the lower one's height and neither is more than
// kMostHeightRatio times as tall as the other.
inline constexpr double kSameBaseline = 0.45;
inline constexpr double kMostHeightRatio = 2.0;

// The mean confidence of the word's characters (its own without them). A
// word's own confidence is that of its worst character, so one odd
// character sinks a long name; the mean tells text from marks far better.
float certainty(const TextObservation& line, const Word& word);
// The mean confidence of all characters of a line; 0 without any.
float certainty(const TextObservation& line);
// Whether boxes `a` and `b` (of heights ha and hb, 0 = their own) stand on
// one baseline.
bool oneBaseline(const Rect& a, const Rect& b, double ha = 0, double hb = 0);

} // namespace tw::ocr::layout
