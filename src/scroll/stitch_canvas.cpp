// Canvas rows: the tall picture assembled so far, kept as a list of chunks of
// whole rows plus flat per-cell hash and ink tables. Nothing here copies the
// canvas whole: appends add a chunk, trims drop or shorten tail chunks, and
// band reads and repaints touch one band of one row at a time.
#include "scroll/stitch_engine.h"

#include <algorithm>
#include <cstring>

namespace tw {

// Frame rows are half-open, and the three tables grow together: each row adds width * 4 bytes to a
// new tail chunk and eight entries to both the hash and ink tables. That keeps row * 8 + band a
// valid cell index up to bodyRows.
void StitchEngine::appendRows(const StitchFrame& frame, int from, int to) {
    if (from >= to) return;
    const size_t rowBytes = size_t(frame.width) * 4;
    const uint8_t* begin = frame.rowBytes(from);
    chunks.emplace_back(begin, begin + size_t(to - from) * rowBytes);
    canvasHashes.insert(canvasHashes.end(), frame.hashes.begin() + size_t(from) * 8,
                        frame.hashes.begin() + size_t(to) * 8);
    canvasInked.insert(canvasInked.end(), frame.inked.begin() + size_t(from) * 8, frame.inked.begin() + size_t(to) * 8);
    bodyRows += to - from;
}

void StitchEngine::trimBody(int rows) {
    if (!reference) return;
    // Footer growth after backward trims can ask for more rows than the body
    // holds; never remove more than the canvas has.
    const int n = std::clamp(rows, 0, bodyRows);
    if (n == 0) return;
    size_t drop = size_t(n) * size_t(reference->width) * 4;
    // Works from the tail. With chunks of 100 and 30 rows and n = 40, the 30-row chunk goes whole
    // and the 100-row chunk is cut to 90. A chunk used up exactly is removed, so no empty chunk
    // stays behind.
    while (drop > 0 && !chunks.empty()) {
        auto& last = chunks.back();
        if (last.size() <= drop) {
            drop -= last.size();
            chunks.pop_back();
        } else {
            last.resize(last.size() - drop);
            drop = 0;
        }
    }
    canvasHashes.resize(canvasHashes.size() - size_t(n) * 8);
    canvasInked.resize(canvasInked.size() - size_t(n) * 8);
    bodyRows -= n;
    const int limit = bodyRows;
    // Later appends reuse these row numbers for other content, so what was remembered about the
    // cut rows must go too. With limit 90, key 720 (row 90, band 0) is erased and key 719 (row 89,
    // band 7) stays.
    std::erase_if(shownOverCanvas, [limit](const auto& e) { return e.first / 8 >= limit; });
    std::erase_if(firstReads, [limit](const auto& e) { return e.first / 8 >= limit; });
    // A range that reaches even one row past the cut is dropped whole; one that ends exactly at
    // the limit stays, since hi is exclusive.
    std::erase_if(heldRows, [limit](const RowRange& r) { return r.hi > limit; });
}

// Chunks of 100, 30 and 20 rows give 0, 100 and 130. The list is a snapshot, so build it again
// after an append or trim.
std::vector<int> StitchEngine::chunkStarts() const {
    std::vector<int> starts;
    if (!reference) return starts;
    const size_t rowBytes = size_t(reference->width) * 4;
    starts.reserve(chunks.size());
    int total = 0;
    for (const auto& c : chunks) {
        starts.push_back(total);
        total += int(c.size() / rowBytes);
    }
    return starts;
}

std::vector<uint8_t> StitchEngine::readBand(int band, int row, const std::vector<int>& starts) const {
    if (!reference || chunks.empty()) return {};
    const int w = reference->width;
    const int k = chunk(row, starts);
    const int start = starts.empty() ? 0 : starts[size_t(k)];
    const BandSpan span = bandSpan(w, band);
    const size_t offset = size_t(row - start) * size_t(w) * 4 + size_t(span.first) * 4;
    const auto& c = chunks[size_t(k)];
    // The chunk search answers with the last chunk for a row past the end, so this check is what
    // turns such a row into an empty result.
    if (offset + size_t(span.count) * 4 > c.size()) return {};
    return std::vector<uint8_t>(c.begin() + ptrdiff_t(offset), c.begin() + ptrdiff_t(offset + size_t(span.count) * 4));
}

// Canvas row i takes frame row at + (i - rows.lo): with rows 50 to 60 and at = 5, canvas row 53
// takes frame row 8. Only pixels change; canvasHashes and canvasInked are left as they were.
void StitchEngine::paintCanvas(RowRange rows, int band, const StitchFrame& frame, int at) {
    if (chunks.empty() || rows.lo >= rows.hi) return;
    const BandSpan span = bandSpan(frame.width, band);
    const size_t rowBytes = size_t(frame.width) * 4;
    const size_t first = size_t(span.first) * 4, count = size_t(span.count) * 4;
    int end = bodyRows;
    // Chunk positions are worked out backwards from bodyRows, which must therefore equal the rows
    // held in the chunks. The walk stops at the chunk that contains rows.lo.
    for (size_t k = chunks.size(); k-- > 0;) {
        auto& c = chunks[k];
        const int start = end - int(c.size() / rowBytes);
        for (int i = std::max(rows.lo, start); i < std::min(rows.hi, end); ++i) {
            const int y = at + (i - rows.lo);
            std::memcpy(c.data() + size_t(i - start) * rowBytes + first, frame.rowBytes(y) + first, count);
        }
        if (rows.lo >= start) break;
        end = start;
    }
}

// Must run before the cells are repainted or rehashed, because it stores what the canvas holds
// now. A cell already on record keeps its first hash and pixels; only the move number and the
// telling flag are refreshed.
void StitchEngine::keepFirstReads(RowRange rows, int band, bool telling) {
    if (rows.lo >= rows.hi) return;
    const std::vector<int> starts = chunkStarts();
    for (int row = rows.lo; row < rows.hi; ++row) {
        const int key = row * 8 + band;
        if (auto it = firstReads.find(key); it != firstReads.end()) {
            it->second.move = moves;
            it->second.telling = telling;
        } else {
            firstReads.emplace(key, FirstRead{canvasHashes[size_t(key)], readBand(band, row, starts), moves, telling});
        }
    }
}

} // namespace tw
