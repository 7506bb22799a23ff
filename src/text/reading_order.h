#pragma once
// Puts the pieces of a reading in the order a person reads them. The reader
// sees a terminal's line numbers, a table's cells or a code listing's gutter
// as blocks of their own and lists block after block; here pieces that share
// a baseline become one line again, left to right, and only a real page of
// columns (a wide empty gutter from top to bottom with running text on both
// sides, maybe under a heading) is read column by column.
#include "reading/ocr.h"
#include "reading/ocr_layout.h"

#include <vector>

namespace tw {

class ReadingOrder {
public:
    using Lines = std::vector<ocr::TextObservation>;

    // Centres closer than this part of the line height share a baseline.
    static constexpr double kSameLine = ocr::layout::kSameBaseline;
    // A gutter between columns is at least this many line heights wide.
    static constexpr double kGutter = 1.2;
    // Each side of a gutter holds running text: lines of at least this many
    // words and this many line heights wide, as a rule.
    static constexpr int kProseWords = 3;
    static constexpr double kProseWidth = 8.0;
    // At most this many pieces above the columns (a title, a byline) are
    // read before them.
    static constexpr size_t kMostHeadingPieces = 3;

    // The visual lines, top to bottom, column by column.
    static Lines arrange(Lines pieces);

    // The pieces (left to right) as one line: texts joined by a space, words
    // and glyphs moved with their text, boxes united.
    static ocr::TextObservation join(const Lines& pieces);
};

} // namespace tw
