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
    // words ("12", "src", "I") often fall below it too, so sureness alone
    // decides nothing: it finds the words that anchor a line (see sureWords).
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
    // anchor their line: noise leaves a lone sure mark or letter ("=", "|x",
    // the "미" a maximise button reads as), never two of them.
    static constexpr int kAnchorLetters = 2;
    // Words further apart than this many text heights are not neighbours:
    // a terminal's padded columns stand within it, a title bar's buttons
    // far beyond its centred title.
    static constexpr double kNeighbourGap = 4.0;
    // Pieces of lines are on one baseline when their middles are closer
    // than this part of the lower one's height and neither is more than
    // kMostHeightRatio times as tall as the other.
    static constexpr double kSameBaseline = 0.45;
    static constexpr double kMostHeightRatio = 2.0;

    // Without the words that lie mostly inside one of the codes' boxes.
    static Lines outsideCodes(Lines lines, const std::vector<ocr::Barcode>& codes);
    // The words that are text: every word linked by neighbours on its
    // baseline to an anchor (sure words holding kAnchorLetters letters or
    // digits), however unsure the reader is of it; what stands apart from
    // all anchors goes, however sure.
    static Lines sureWords(Lines lines);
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
