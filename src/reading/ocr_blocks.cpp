// Second looks at rows: the parts of a span the page layout left unread,
// and rows it cut into pieces close together (a listing, a grid, a table),
// read again as blocks of text.
#include "reading/ocr_internal.h"

#include "reading/ocr_layout.h"
#include "reading/ocr_page.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace tw::ocr {

using detail::Rows;

namespace {

// Pieces of one row closer than this many of their heights are a listing's
// or a grid's columns (kLeastRowsInPieces such rows make a span read again
// as a block). A table's cells stand further apart (a spreadsheet's, a
// form's columns) and count as pieces when both are read surely: the grain
// of a picture reads as pieces too, but unsurely.
constexpr double kMostPieceGap = 4.0;
constexpr double kMostSurePieceGap = 8.0;
// Pieces closer than this many text heights are one word cut in two.
constexpr double kMostWordCutGap = 0.4;
// Rows read again this many text heights apart or closer are read as one
// block.
constexpr double kTableRowGap = 6.0;
// Text is read as a block at this height, scaled up at most so far.
constexpr double kBlockTextHeight = 24.0;
constexpr double kMostBlockScale = 2.0;

// At most this many parts of a span are read again.
constexpr int kMostUnreadParts = 6;

// The page rows of a box in the picture's pixels, y up.
Rows rowsOf(const Rect& box, double pictureHeight) { return {pictureHeight - box.maxY(), pictureHeight - box.minY()}; }

// How much of a reading is read surely: the letters and digits of its
// words whose characters average kSureCertainty or more.
int sureLetters(const std::vector<TextObservation>& lines) {
    int n = 0;
    for (const TextObservation& line : lines)
        for (const Word& w : line.words) {
            if (layout::certainty(line, w) < layout::kSureCertainty) continue;
            const QString text = line.text.mid(w.start, w.length);
            n += int(std::count_if(text.begin(), text.end(), [](QChar c) { return c.isLetterOrNumber(); }));
        }
    return n;
}

// The lines of a block as its two readings hold them: lines of the one
// standing where lines of the other do (on their baseline, across them)
// are one group, and each group is read as the reading that reads it more
// surely, the block's where as sure. A line the block's reading has
// nothing for is kept: the block reads its room again to read its rows
// whole, and a line of the room it drops (a light note under a table, a
// heading of another size) or reads worse was read already.
std::vector<TextObservation> choose(std::vector<TextObservation> first, std::vector<TextObservation> block) {
    const size_t n = first.size(), all = n + block.size();
    auto at = [&](size_t i) -> const TextObservation& { return i < n ? first[i] : block[i - n]; };
    std::vector<size_t> group(all);
    for (size_t i = 0; i < all; ++i) group[i] = i;
    auto root = [&](size_t i) {
        while (group[i] != i) i = group[i] = group[group[i]];
        return i;
    };
    for (size_t i = 0; i < n; ++i)
        for (size_t j = n; j < all; ++j) {
            const Rect &a = at(i).box, &b = at(j).box;
            if (layout::oneBaseline(a, b) && a.minX() < b.maxX() && b.minX() < a.maxX()) group[root(i)] = root(j);
        }
    std::vector<int> firstSure(all, 0), blockSure(all, 0);
    std::vector<bool> inBlock(all, false);
    for (size_t i = 0; i < all; ++i) {
        (i < n ? firstSure : blockSure)[root(i)] += sureLetters({at(i)});
        if (i >= n) inBlock[root(i)] = true;
    }
    std::vector<TextObservation> out;
    for (size_t i = 0; i < all; ++i) {
        const size_t g = root(i);
        const bool firstWins = !inBlock[g] || firstSure[g] > blockSure[g];
        if ((i < n) == firstWins) out.push_back(at(i));
    }
    return out;
}

} // namespace

namespace detail {

std::vector<Rows> readUnread(const SpanJob& job, const SpanImage& span, tesseract::TessBaseAPI* api,
                             std::vector<TextObservation>& lines) {
    const double H = job.pictureSize.height;
    std::vector<QRect> read;
    for (const TextObservation& line : lines)
        for (const Word& w : line.words) {
            if (w.box.isNull()) continue;
            const double top = (H - w.box.maxY() - job.span.top) * span.scaleY;
            const double bottom = (H - w.box.minY() - job.span.top) * span.scaleY;
            read.push_back(QRect(QPoint(int(std::floor(w.box.minX() * span.scaleX)), int(std::floor(top))),
                                 QPoint(int(std::ceil(w.box.maxX() * span.scaleX)) - 1, int(std::ceil(bottom)) - 1)));
        }
    std::vector<Rows> doubtful;
    for (const QRect& part : unreadText(span.image, job.ground, read, kMostUnreadParts)) {
        QImage copy = span.image.copy(part);
        for (const QRect& r : read) {
            const QRect blank = r.translated(-part.topLeft()).intersected(copy.rect());
            for (int y = blank.top(); y <= blank.bottom(); ++y)
                std::fill_n(copy.scanLine(y) + blank.left(), blank.width(), uchar(job.ground));
        }
        auto more = readSpanAs(job, {copy, span.scaleX, span.scaleY, part.topLeft()}, api, tesseract::PSM_SINGLE_BLOCK,
                               Look::second);
        if (!more) break;
        // The layout may have had its reasons (the squares of a code, the
        // grain of a picture): only lines read surely are taken from there.
        bool unsure = false;
        for (TextObservation& line : *more) {
            if (layout::certainty(line) >= layout::kRereadCertainty)
                lines.push_back(std::move(line));
            else
                unsure = true;
        }
        if (unsure)
            doubtful.push_back({job.span.top + part.top() / span.scaleY, job.span.top + (part.bottom() + 1) / span.scaleY});
    }
    return doubtful;
}

std::vector<Rows> rowsInPieces(const std::vector<TextObservation>& lines, double pictureHeight, int& cutWords) {
    cutWords = 0;
    std::vector<bool> sure(lines.size());
    for (size_t i = 0; i < lines.size(); ++i) sure[i] = layout::certainty(lines[i]) >= layout::kRereadCertainty;
    std::vector<Rows> rows;
    for (size_t i = 0; i < lines.size(); ++i)
        for (size_t j = 0; j < lines.size(); ++j) {
            const Rect &a = lines[i].box, &b = lines[j].box;
            if (i == j || a.isNull() || b.isNull() || b.minX() < a.maxX() || !layout::oneBaseline(a, b)) continue;
            const double h = std::min(a.height(), b.height());
            const double most = sure[i] && sure[j] ? kMostSurePieceGap : kMostPieceGap;
            if (b.minX() - a.maxX() > most * h) continue;
            cutWords += b.minX() - a.maxX() < kMostWordCutGap * h;
            const Rows ra = rowsOf(a, pictureHeight), rb = rowsOf(b, pictureHeight);
            const Rows row{std::min(ra.top, rb.top), std::max(ra.bottom, rb.bottom)};
            // One row may hold several cuts.
            const bool seen = std::any_of(rows.begin(), rows.end(), [&](const Rows& r) {
                return std::abs((r.top + r.bottom) - (row.top + row.bottom)) / 2 <= layout::kSameBaseline * h;
            });
            if (!seen) rows.push_back(row);
            break;
        }
    return rows;
}

std::vector<Band> blocksAround(std::vector<Rows> rows, const SpanJob& job) {
    const Band& span = job.span;
    const double lineHeight = std::max(1, job.typical);
    const QImage& page = *job.page;
    auto blank = [&](int y) { return !holdsInk(page, QRect(0, y, page.width(), 1), job.ground); };
    const int reach = int(std::ceil(2 * lineHeight));
    std::sort(rows.begin(), rows.end(), [](const Rows& a, const Rows& b) { return a.top < b.top; });
    std::vector<Band> out;
    for (const Rows& r : rows) {
        int top = std::max(span.top, int(std::floor(r.top - lineHeight)));
        int bottom = std::min(span.bottom, int(std::ceil(r.bottom + lineHeight)));
        for (int n = 0; n < reach && top > span.top && !blank(top); ++n) --top;
        for (int n = 0; n < reach && bottom < span.bottom && !blank(bottom); ++n) ++bottom;
        if (top >= bottom) continue;
        if (!out.empty() && top <= out.back().bottom + int(kTableRowGap * lineHeight))
            out.back().bottom = std::max(out.back().bottom, bottom);
        else
            out.push_back({top, bottom});
    }
    return out;
}

void readBlocks(const SpanJob& job, tesseract::TessBaseAPI* api, const std::vector<Band>& blocks,
                std::vector<TextObservation>& lines) {
    const double H = job.pictureSize.height;
    for (const Band& rows : blocks) {
        if (job.stop->stopped()) return;
        SpanJob block = job;
        block.span = rows;
        const double typical = job.typical * job.scale;
        if (typical > 0 && typical < kBlockTextHeight)
            block.scale = job.scale * std::min(kMostBlockScale, kBlockTextHeight / typical);
        auto read = readSpanAs(block, spanImage(block), api, tesseract::PSM_SINGLE_BLOCK, Look::second);
        if (!read) return;
        auto within = [&](const TextObservation& l) {
            const Rows r = rowsOf(l.box, H);
            const double mid = (r.top + r.bottom) / 2;
            return mid >= rows.top && mid < rows.bottom;
        };
        // The room around the rows is there to read them whole: lines of it
        // were read already, and read again they would be copied twice.
        std::erase_if(*read, [&](const TextObservation& l) { return !within(l); });
        std::vector<TextObservation> first;
        for (const TextObservation& l : lines)
            if (within(l)) first.push_back(l);
        // Rows where the first reading found nothing sure are left as they
        // are: what a block reading makes of a texture there is not text.
        const int before = sureLetters(first);
        if (before == 0 || sureLetters(*read) <= before) continue;
        std::erase_if(lines, within);
        for (TextObservation& l : choose(std::move(first), std::move(*read))) lines.push_back(std::move(l));
    }
}

} // namespace detail

} // namespace tw::ocr
