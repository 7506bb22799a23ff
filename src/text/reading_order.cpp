#include "text/reading_order.h"

#include "text/text_filter.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <optional>

namespace tw {

namespace {

using Lines = ReadingOrder::Lines;

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double lineHeight(const Lines& pieces) {
    std::vector<double> heights;
    for (const ocr::TextObservation& p : pieces)
        if (!p.box.isNull() && p.box.height() > 0) heights.push_back(p.box.height());
    return median(std::move(heights));
}

// The horizontal extents of a piece's ink: its words, or the piece itself.
std::vector<std::pair<double, double>> extents(const ocr::TextObservation& p) {
    std::vector<std::pair<double, double>> out;
    for (const ocr::Word& w : p.words)
        if (!w.box.isNull()) out.emplace_back(w.box.minX(), w.box.maxX());
    if (out.empty() && !p.box.isNull()) out.emplace_back(p.box.minX(), p.box.maxX());
    return out;
}

// Empty vertical strips between the pieces' ink at least `least` wide, as
// (left, right), widest first. Taken over every piece, so each one runs the
// whole height of the text.
std::vector<std::pair<double, double>> gutters(const Lines& pieces, double least) {
    std::vector<std::pair<double, double>> spans;
    for (const ocr::TextObservation& p : pieces)
        for (const auto& e : extents(p)) spans.push_back(e);
    std::sort(spans.begin(), spans.end());
    std::vector<std::pair<double, double>> out;
    double reach = spans.empty() ? 0 : spans.front().second;
    for (size_t i = 1; i < spans.size(); ++i) {
        if (spans[i].first - reach >= least) out.emplace_back(reach, spans[i].first);
        reach = std::max(reach, spans[i].second);
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& a, const auto& b) { return a.second - a.first > b.second - b.first; });
    return out;
}

// Running text: at least two lines, and most of them long and of several words.
bool isProse(const Lines& side, double height) {
    if (side.size() < 2) return false;
    std::vector<double> widths, words;
    for (const ocr::TextObservation& p : side) {
        widths.push_back(p.box.width());
        words.push_back(double(p.words.size()));
    }
    return median(words) >= ReadingOrder::kProseWords && median(widths) >= ReadingOrder::kProseWidth * height;
}

// The pieces of one column, grouped into visual lines top to bottom.
Lines rows(Lines pieces, double height) {
    std::stable_sort(pieces.begin(), pieces.end(), [](const ocr::TextObservation& a, const ocr::TextObservation& b) {
        return a.box.midY() > b.box.midY();
    });
    Lines out;
    Lines row;
    double rowMid = 0;
    auto close = [&] {
        if (row.empty()) return;
        std::stable_sort(row.begin(), row.end(), [](const ocr::TextObservation& a, const ocr::TextObservation& b) {
            return a.box.minX() < b.box.minX();
        });
        out.push_back(row.size() == 1 ? std::move(row.front()) : ReadingOrder::join(row));
        row.clear();
    };
    for (ocr::TextObservation& p : pieces) {
        const double tolerance = ReadingOrder::kSameLine * std::min(height, p.box.height());
        if (!row.empty() && std::abs(p.box.midY() - rowMid) > tolerance) close();
        row.push_back(std::move(p));
        rowMid = 0;
        for (const ocr::TextObservation& q : row) rowMid += q.box.midY();
        rowMid /= double(row.size());
    }
    close();
    return out;
}

// The reader runs a line on across a gutter when the page is short; its
// words on either side of a wide gap are pieces of their own here (rows()
// joins them again where no column begins).
Lines splitAtWideGaps(const Lines& lines) {
    Lines out;
    for (const ocr::TextObservation& line : lines) {
        if (line.words.size() < 2) {
            out.push_back(line);
            continue;
        }
        const double gap = ReadingOrder::kGutter * line.box.height();
        size_t from = 0;
        for (size_t i = 1; i <= line.words.size(); ++i) {
            const bool end = i == line.words.size();
            if (!end) {
                const Rect& before = line.words[i - 1].box;
                const Rect& after = line.words[i].box;
                if (before.isNull() || after.isNull() || after.minX() - before.maxX() < gap) continue;
            }
            if (from == 0 && end) {
                out.push_back(line);
                break;
            }
            const ocr::Word* first = &line.words[from];
            const ocr::Word* last = &line.words[i - 1];
            ocr::TextObservation piece =
                TextFilter::keepWords(line, [&](const ocr::Word& w) { return &w >= first && &w <= last; });
            if (!piece.text.isEmpty()) out.push_back(std::move(piece));
            from = i;
        }
    }
    return out;
}

Lines arrangeIn(Lines pieces, double height);

// The pieces read column by column when a gutter with running text on both
// sides parts them.
std::optional<Lines> columns(const Lines& pieces, double height) {
    for (const auto& [left, right] : gutters(pieces, ReadingOrder::kGutter * height)) {
        const double cut = (left + right) / 2;
        Lines before, after;
        for (const ocr::TextObservation& p : pieces) (p.box.midX() < cut ? before : after).push_back(p);
        if (!isProse(before, height) || !isProse(after, height)) continue;
        Lines out = arrangeIn(std::move(before), height);
        Lines more = arrangeIn(std::move(after), height);
        std::move(more.begin(), more.end(), std::back_inserter(out));
        return out;
    }
    return std::nullopt;
}

Lines arrangeIn(Lines pieces, double height) {
    if (auto split = columns(pieces, height)) return std::move(*split);
    // A heading across the columns hides their gutter: it is read first, then
    // the columns beneath it.
    std::stable_sort(pieces.begin(), pieces.end(), [](const ocr::TextObservation& a, const ocr::TextObservation& b) {
        return a.box.maxY() > b.box.maxY();
    });
    for (size_t k = 1; k <= ReadingOrder::kMostHeadingPieces && k + 4 <= pieces.size(); ++k) {
        double headBottom = pieces[0].box.minY();
        for (size_t i = 1; i < k; ++i) headBottom = std::min(headBottom, pieces[i].box.minY());
        if (pieces[k].box.maxY() > headBottom) continue;  // the next piece is on the heading's line
        const Lines rest(pieces.begin() + long(k), pieces.end());
        if (auto split = columns(rest, height)) {
            Lines out = rows(Lines(pieces.begin(), pieces.begin() + long(k)), height);
            std::move(split->begin(), split->end(), std::back_inserter(out));
            return out;
        }
    }
    return rows(std::move(pieces), height);
}

} // namespace

ocr::TextObservation ReadingOrder::join(const Lines& pieces) {
    ocr::TextObservation out;
    if (pieces.empty()) return out;
    out.imageSize = pieces.front().imageSize;
    out.box = Rect::null();
    double confidence = 0, weight = 0;
    for (const ocr::TextObservation& p : pieces) {
        if (!out.text.isEmpty()) out.text += QLatin1Char(' ');
        const int shift = int(out.text.size());
        out.text += p.text;
        for (ocr::Word w : p.words) {
            w.start += shift;
            out.words.push_back(w);
        }
        for (ocr::Word g : p.glyphs) {
            g.start += shift;
            out.glyphs.push_back(g);
        }
        out.box = out.box.united(p.box);
        const double n = double(std::max<size_t>(1, p.words.size()));
        confidence += p.confidence * n;
        weight += n;
    }
    out.confidence = float(confidence / weight);
    return out;
}

ReadingOrder::Lines ReadingOrder::arrange(Lines pieces) {
    // Without a place for every piece there is no order to find.
    const bool placed = std::none_of(pieces.begin(), pieces.end(), [](const ocr::TextObservation& p) { return p.box.isNull(); });
    if (pieces.size() < 2 || !placed) return pieces;
    const double height = lineHeight(pieces);
    if (height <= 0) return pieces;
    return arrangeIn(splitAtWideGaps(pieces), height);
}

} // namespace tw
