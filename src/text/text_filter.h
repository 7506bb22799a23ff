#pragma once
// Leaves out of a reading what is no text: what lies inside a QR or bar
// code, what the reader made of a drawing (an icon, one beside its label,
// a title-bar button, a frame) and what it read twice (a descender read
// again under its line); and what stands apart from every real word, read
// unsurely (a texture's grain). The rules, their order and thresholds are
// tabled at the top of text_filter.cpp.
// A word is never judged by its spelling, its brackets or its script:
// "[1]", "x = [0]", "ㅋㅋㅋ 좋아", "Group by" and a lone "?" stay; a row of
// title-bar buttons read as "Ooo" at 0.964 and a texture's "ae" at 0.939 go.
// Words go one by one; a line left without words goes.
#include "reading/ocr.h"
#include "reading/ocr_layout.h"

#include <functional>
#include <vector>

namespace tw {

class TextFilter {
public:
    using Lines = std::vector<ocr::TextObservation>;

    // A word whose characters the reader is on average this sure of, or
    // more, is read surely. Real words of rendered English and Korean text
    // average 0.984 or more; the marks that icons, title-bar buttons,
    // textures and code squares leave average 0.969 or less. Short real
    // words among text ("12", "src", "I", a table's "2") often fall below
    // it too, down to 0.93: they are kept for where they stand.
    static constexpr float kMinCertainty = ocr::layout::kSureCertainty;
    // Words of marks alone (no letter or digit) must also be read this surely
    // as a whole: a button's frame reads as "|" or "=" with sure characters
    // but at 0.77 or less as a word, a real dash or dollar sign at 0.92 or more.
    static constexpr float kMinMarkConfidence = 0.85f;
    // A word glued to marks (text touching a busy backdrop reads as
    // "ememHarbour") averages below kMinCertainty though its letters are
    // sure: a run of this many letters or digits, each read this surely,
    // makes the word sure.
    static constexpr int kSureRunLength = 4;
    static constexpr float kSureRunCertainty = 0.985f;
    // Sure words side by side holding this many letters or digits together
    // anchor their line.
    static constexpr int kAnchorLetters = 2;
    // A word of letters or digits is text on its own, wherever it stands (a
    // label, a page number, a table's cell, a calendar's day), when it is
    // read surely: at kMinCertainty for a word of one or two characters, at
    // this for a longer one. What the reader makes of icons, title-bar
    // buttons, textures and codes away from the text's height is marks, or
    // letters read less surely ("Ooo" for a row of buttons at 0.964).
    static constexpr float kStandaloneCertainty = ocr::layout::kRereadCertainty;
    static constexpr int kStandaloneShort = 2;
    // A word the reader made of a drawing, or in a drawn outline close
    // around it, is text only when read this surely.
    static constexpr float kDrawnCertainty = ocr::layout::kDrawnCertainty;
    // A word whose box lies this much inside a larger word of another line
    // is an echo of that word's ink; so is one whose text is a part of that
    // word's on its baseline, no further from it than kEchoGap of the taller
    // line's height (a word space between jamo; a column's gap stands
    // wider).
    static constexpr double kEchoInside = 0.6;
    static constexpr double kEchoGap = 0.5;
    // A word standing on its own away from the text's height, read surely,
    // is text as far as this: a grade or a heading may be larger, a
    // texture's marks are smaller.
    static constexpr double kStandaloneLow = 0.5;
    static constexpr double kStandaloneHigh = 3.0;
    // A word between kUnsureLow and kMostUnsureHeightRatio times the height
    // of the text around it is at that height; there it is text on no
    // drawing (a row of title-bar buttons beside a title, read as "gag",
    // is one) when read this surely at least, wherever it stands: real
    // words at 0.95 and up (a file name, an axis's "0" at 0.975), while the
    // grain of a texture beside a label reads "ae" at 0.939. On a line of
    // sure words, kUnsureLowOnItsLine: the text there is measured by its
    // tallest words, whose descenders reach below the digits (a table's
    // lone "1" at 0.965 stands 0.69 of "push" on its row), while a
    // texture's grain on lines of its own ("nae" at 0.954) stands 0.64 of
    // the label over it.
    static constexpr double kUnsureLow = 0.7;
    static constexpr double kUnsureLowOnItsLine = 0.6;
    static constexpr float kLoneCertainty = 0.94f;
    // Words further apart than this many text heights are not neighbours:
    // a terminal's padded columns and a table's cells stand within it, a
    // title bar's buttons far beyond its centred title.
    static constexpr double kNeighbourGap = 8.0;
    // Pieces of lines on one baseline are neither more than this many times
    // as tall as the other (ocr::layout::oneBaseline).
    static constexpr double kMostHeightRatio = ocr::layout::kMostHeightRatio;
    // A neighbour the reader is unsure of is at most this many times as
    // tall as the text it stands with: key caps beside a label read as
    // "10110", 1.8 times its height.
    static constexpr double kMostUnsureHeightRatio = 1.5;

    // Without the words that lie mostly inside one of the codes' boxes.
    static Lines outsideCodes(Lines lines, const std::vector<ocr::Barcode>& codes);
    // The words that are text: anchors (sure words side by side holding
    // kAnchorLetters letters or digits), sure words standing on their own
    // at the page's text height, and every word linked to those by
    // neighbours on its baseline or in its block of lines, however unsure
    // the reader is of it; never what a drawing makes of itself, nor an
    // echo.
    static Lines textWords(Lines lines);
    // Whether the word (of `line`) is what the reader made of a drawing:
    // a drawing itself, as the page tells; or standing in one, unless a
    // circled letter read very surely.
    static bool isDrawing(const ocr::TextObservation& line, const ocr::Word& word);
    // Whether word `index` of `line` is an icon beside its label (a warning
    // sign, a check mark, a map marker, a radio button) that the reader took
    // for a letter or two: before a sure word, or after one ending the line,
    // far taller than that word's letters, about as wide as tall, and of
    // ink that looks like an icon's (ocr::Word::iconInk). Its height alone
    // never tells: "ㅋㅋㅋ 좋아" and "Group by" end in words far taller than
    // the letters before them.
    static bool isIconBesideLabel(const ocr::TextObservation& line, int index);
    static constexpr int kMostIconGlyphs = 2;
    static constexpr double kIconHeightRatio = 1.45;
    static constexpr double kLeastIconWidth = 0.7;
    // Whether the word (of `line`) is read surely.
    static bool isSure(const ocr::TextObservation& line, const ocr::Word& word);
    // The mean confidence of the word's characters (its own without them).
    static float certainty(const ocr::TextObservation& line, const ocr::Word& word);

    // The line with only the words `keep` accepts, its text, glyphs and box
    // made to match; a line without word boxes is kept whole. An empty text
    // means no word was kept.
    static ocr::TextObservation keepWords(const ocr::TextObservation& line,
                                          const std::function<bool(const ocr::Word&)>& keep);
};

} // namespace tw
