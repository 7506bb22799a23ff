#pragma once
// Marks a reading takes for text that are not text: the squares of a QR or
// bar code, and what stands apart from every real word (icons, title-bar
// buttons, textures). Words go one by one; a line left without words goes.
#include "platform/ocr.h"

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
    static constexpr float kMinCertainty = 0.978f;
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
    // buttons, textures and codes is marks, or letters read less surely
    // ("Ooo" for a row of buttons at 0.964, "Re" for a texture at 0.970).
    static constexpr float kStandaloneCertainty = 0.97f;
    static constexpr int kStandaloneShort = 2;
    // A word the reader made of a drawing, or in a drawn outline close
    // around it (a key cap, a title-bar button, a circle, a check box, an
    // arrow), is text only when read this surely, however it stands: the
    // marks of buttons read as letters at up to 0.975, a circled letter
    // read right at 0.988.
    static constexpr float kDrawnCertainty = 0.985f;
    // A word standing on its own is at the height of the page's text, as
    // far as this: a grade or a heading may be larger, a texture's marks
    // are smaller.
    static constexpr double kStandaloneLow = 0.5;
    static constexpr double kStandaloneHigh = 3.0;
    // Words further apart than this many text heights are not neighbours:
    // a terminal's padded columns and a table's cells stand within it, a
    // title bar's buttons far beyond its centred title.
    static constexpr double kNeighbourGap = 8.0;
    // Pieces of lines are on one baseline when their middles are closer
    // than this part of the lower one's height and neither is more than
    // kMostHeightRatio times as tall as the other.
    static constexpr double kSameBaseline = 0.45;
    static constexpr double kMostHeightRatio = 2.0;
    // A neighbour the reader is unsure of is at most this many times as
    // tall as the text it stands with: key caps beside a label read as
    // "10110", 1.8 times its height.
    static constexpr double kMostUnsureHeightRatio = 1.5;

    // Without the words that lie mostly inside one of the codes' boxes.
    static Lines outsideCodes(Lines lines, const std::vector<ocr::Barcode>& codes);
    // The words that are text: anchors (sure words side by side holding
    // kAnchorLetters letters or digits), sure words of letters or digits
    // standing on their own at the page's text height, and every word
    // linked to those by neighbours on its baseline or in its block of
    // lines, however unsure the reader is of it. Marks standing apart go,
    // however sure; so does what a drawing makes of itself.
    static Lines sureWords(Lines lines);
    // Whether the word is spelled as a word: letters or digits, with marks
    // only as text has them; not a frame's edge glued to letters ("|x",
    // "[0]") nor a lone Hangul letter outside a syllable ("ㅁ", "ㅣ"), which
    // is what a square or a bar reads as.
    static bool spelled(const QString& word);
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
