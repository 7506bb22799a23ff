#pragma once
// Marks a reading takes for text that are not text: the squares of a QR or
// bar code, and what the reader itself is unsure of (icons, title-bar
// buttons, textures). Words go one by one; a line left without words goes.
#include "platform/ocr.h"

#include <functional>
#include <vector>

namespace tw {

class TextFilter {
public:
    using Lines = std::vector<ocr::TextObservation>;

    // A word whose characters the reader is on average less sure of than
    // this is dropped. Real words of rendered English and Korean text, large
    // and small, dark on light and light on dark, terminal listings and
    // paths, average 0.984 or more; the marks that icons, title-bar buttons,
    // textures and code squares leave average 0.969 or less.
    static constexpr float kMinCertainty = 0.978f;
    // Words of marks alone (no letter or digit) must also be read this surely
    // as a whole: a button's frame reads as "|" or "=" with sure characters
    // but at 0.77 or less as a word, a real dash or dollar sign at 0.92 or more.
    static constexpr float kMinMarkConfidence = 0.85f;
    // A word glued to marks (text touching a busy backdrop reads as
    // "ememHarbour") averages below kMinCertainty though its letters are
    // sure: a run of this many letters or digits, each read this surely,
    // keeps the word, so a real word is never lost to what it touches.
    static constexpr int kSureRunLength = 4;
    static constexpr float kSureRunCertainty = 0.985f;

    // Without the words that lie mostly inside one of the codes' boxes.
    static Lines outsideCodes(Lines lines, const std::vector<ocr::Barcode>& codes);
    // Without the words read less surely than their kind needs.
    static Lines sureWords(Lines lines);
    // Whether the word (of `line`) is read surely enough to be text.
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
