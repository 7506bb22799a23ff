// The engine's repair stages: re-anchoring a frame against the canvas, the
// records that keep pointer hover, boxes and covers out of the canvas, and the
// watch on the right-edge strip (an overlay scroll bar) that does not move
// with the page.
#include "scroll/stitch_engine.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace tw {

namespace {

// Fibonacci-hashing constant: keeps equal hashes of different bands apart.
constexpr uint64_t kBandKeyStep = 11400714819323198485ull;
// Lets one map serve all eight bands. The sum wraps as unsigned arithmetic, and reanchorShift
// checks the real cell again after a lookup.
inline uint64_t bandKey(uint64_t hash, int band) { return hash + uint64_t(band) * kBandKeyStep; }

// Needs a width of at least 8, or width / 8 is zero; callers test that first. The clamp takes the
// leftover columns: at width 1003 a band step is 125, and x = 1002 would otherwise give band 8.
inline int pointerBand(const QPointF& p, int width) { return std::min(7, int(p.x()) / (width / 8)); }

} // namespace

// ---- Re-anchoring ----

std::optional<int> StitchEngine::reanchorShift(const StitchFrame& n, const StitchFrame& r, Pointer pointer) const {
    const int h = n.height;
    const int span = h - footRows;
    // Canvas row of the frame's first row if the page had not moved since the canvas last grew.
    // With bodyRows 1000, height 120 and footRows 20, span is 100 and base is 900.
    const int base = bodyRows - span;
    if (span < 2 || base < 0) return std::nullopt;
    if (canvasHashes.size() != size_t(bodyRows) * 8) return std::nullopt;

    // Movement of a pane under the pointer, used below to discard changes that this pane explains.
    const std::optional<int> k = shiftUnderPointer(pointer, n.hashes, r.hashes, n.width, h);

    Moving moving;
    for (int b = 0; b < 8; ++b) {
        int ink = 0, same = 0;
        for (int i = 0; i < h; ++i) {
            const size_t c = size_t(i) * 8 + b;
            if (!n.inked[c]) continue;
            ++ink;
            same += n.hashes[c] == r.hashes[c];
        }
        // Same rule as in match: a band with enough ink and 90% of it unchanged takes no part.
        moving[b] = !(ink >= 8 && 10 * same >= 9 * ink);
    }

    // Maps band content to the canvas rows that show it, limited to the rows below base that the
    // frame could still overlap.
    std::unordered_map<uint64_t, std::vector<int>> index;
    for (int c = base + 1; c < bodyRows; ++c)
        for (int b = 0; b < 8; ++b) {
            const size_t cell = size_t(c) * 8 + b;
            if (moving[b] && canvasInked[cell]) index[bandKey(canvasHashes[cell], b)].push_back(c);
        }
    // Shapes that stayed in the window over the page are not in the canvas hashes, so their
    // recorded hashes are indexed as well.
    for (const auto& [cell, hash] : shownOverCanvas) {
        const int c = cell / 8, b = cell - 8 * c;
        if (c > base && c < bodyRows && moving[b]) index[bandKey(hash, b)].push_back(c);
    }

    auto canvasShows = [&](int cell, uint64_t hash) {
        if (canvasHashes[size_t(cell)] == hash) return true;
        const auto it = shownOverCanvas.find(cell);
        return it != shownOverCanvas.end() && it->second == hash;
    };
    // A change explained by the content under the pointer scrolling by itself.
    auto explainedLocally = [&](int i, int b, int d) {
        // A change is explained away only when the pane's shift differs from d; if both agree, the
        // cell still supports d.
        return k && *k != d && i + *k >= 0 && i + *k < h &&
               n.hashes[size_t(i) * 8 + b] == r.hashes[size_t(i + *k) * 8 + b];
    };

    struct Changed {
        int row, band;
    };
    std::vector<Changed> changed;
    std::map<int, int> votes;
    for (int i = 0; i < span; ++i)
        for (int b = 0; b < 8; ++b) {
            const size_t fc = size_t(i) * 8 + b;
            if (!moving[b] || !n.inked[fc] || n.hashes[fc] == r.hashes[fc]) continue;
            changed.push_back({i, b});
            const auto it = index.find(bandKey(n.hashes[fc], b));
            // Content in more than eight indexed places is too common to point at one shift.
            if (it == index.end() || it->second.empty() || it->second.size() > 8) continue;
            for (int c : it->second) {
                const int cell = c * 8 + b;
                if (!canvasShows(cell, n.hashes[fc])) continue;
                if (boxCells.count(cell)) continue;
                // Frame row 10 found at canvas row 940 with base 900 gives d = 30.
                const int d = (c - base) - i;
                if (explainedLocally(i, b, d)) continue;
                votes[d] += 1;
            }
        }

    std::vector<std::pair<int, int>> ordered; // (shift, votes), increasing shift
    // Only forward shifts are kept. The map yields them in increasing order, and the stable sort
    // then lets the smaller shift lead when votes are equal.
    for (const auto& [d, v] : votes)
        if (d > 0) ordered.emplace_back(d, v);
    if (ordered.empty()) return std::nullopt;
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.second > b.second; });

    std::optional<int> best;
    double bestRatio = 0;
    std::vector<uint8_t> rowSeen(size_t(h), 0);
    for (size_t q = 0; q < std::min<size_t>(8, ordered.size()); ++q) {
        const int d = ordered[q].first;
        int considered = 0, agree = 0, rows = 0;
        std::fill(rowSeen.begin(), rowSeen.end(), 0);
        for (const Changed& ch : changed) {
            const int c = base + ch.row + d;
            const int cell = c * 8 + ch.band;
            // Rows that would land past the canvas end are new content and must not count against
            // the shift. Box cells and locally explained changes are left out as in the vote.
            if (c >= bodyRows || boxCells.count(cell) || explainedLocally(ch.row, ch.band, d)) continue;
            ++considered;
            if (canvasShows(cell, n.hashes[size_t(ch.row) * 8 + ch.band])) {
                ++agree;
                if (!rowSeen[size_t(ch.row)]) {
                    rowSeen[size_t(ch.row)] = 1;
                    ++rows;
                }
            }
        }
        // Agreement must spread over 8 rows, so a few wide rows cannot carry a shift. It also
        // keeps considered above zero.
        if (agree < 24 || rows < 8) continue;
        const double ratio = double(agree) / double(considered);
        if (ratio < 0.6) continue;
        // The strict comparison leaves an equal ratio with the shift that had more votes.
        if (!best || ratio > bestRatio) {
            best = d;
            bestRatio = ratio;
        }
    }
    return best;
}

// ---- Pointer hover, boxes and covers ----

void StitchEngine::notePointer(Pointer pointer, const StitchFrame& n, const StitchMatch& m) {
    const int span = n.height - m.foot;
    if (!pointer || pointer->x() < 0 || pointer->y() < 0 || n.width < 8) return;
    const int y = int(pointer->y());
    // The pinned foot is not part of the canvas body, so a pointer there has no canvas row.
    if (y >= span) return;
    const int base = bodyRows - span;
    // Stored as a canvas row, so the place stays valid while the page moves on. The last four are
    // kept for holdHighlights.
    pointerReads.push_back({base + y, pointerBand(*pointer, n.width)});
    if (pointerReads.size() > 4) pointerReads.erase(pointerReads.begin());
}

// Collects cells that differ from both the rest hashes and the canvas, then holds all of them or
// none, depending on whether together they look like one hover effect at the pointer. readAgain
// leaves held cells unpainted.
void StitchEngine::holdHover(const StitchFrame& n, Pointer pointer) {
    const int h = n.height;
    const int span = h - footRows;
    if (!pointer || pointer->x() < 0 || pointer->y() < 0 || n.width < 8 || span <= 0) return;
    if (bodyRows <= 0 || restHashes.size() != n.hashes.size()) return;
    const int base = bodyRows - span;
    std::vector<int> cells;
    int inked = 0, r0 = 0, r1 = 0, b0 = 0, b1 = 0;
    // Starts where the canvas starts, so that a negative base cannot give a negative cell index.
    for (int j = std::max(0, -base); j < span; ++j)
        for (int k = 0; k < 8; ++k) {
            const size_t fc = size_t(j) * 8 + k;
            const int c = (base + j) * 8 + k;
            if (n.hashes[fc] == restHashes[fc] || n.hashes[fc] == canvasHashes[size_t(c)]) continue;
            if (cells.empty()) {
                r0 = r1 = j;
                b0 = b1 = k;
            }
            cells.push_back(c);
            inked += canvasInked[size_t(c)] != 0;
            r0 = std::min(r0, j);
            r1 = std::max(r1, j);
            b0 = std::min(b0, k);
            b1 = std::max(b1, k);
        }
    if (cells.empty()) return;
    const long count = long(cells.size());
    const int py = int(pointer->y()), pb = pointerBand(*pointer, n.width);
    // At least half of the bounding box must have changed: 3 rows by 4 bands need 6 cells.
    // Scattered changes across the page fail this.
    const bool compact = 2 * count >= long(r1 - r0 + 1) * long(b1 - b0 + 1);
    // A quarter of the cells must lie on canvas ink, as when existing text is highlighted.
    const bool inky = 4 * long(inked) >= count;
    // The pointer may be off by a twentieth of the height, 40 rows at 800, and by one band
    // sideways.
    const bool nearRow = py >= r0 - h / 20 && py <= r1 + h / 20;
    const bool nearBand = pb >= b0 - 1 && pb <= b1 + 1;
    if (compact && inky && nearRow && nearBand) hoverCells.insert(cells.begin(), cells.end());
}

// Gives up the held cells together once the hover is over: when at least half of those in view
// show the canvas content again, or when none is in view. Of 10 in view, 4 settled cells keep the
// hold and 5 end it.
void StitchEngine::releaseHover(const StitchFrame& n, const StitchMatch& m) {
    if (hoverCells.empty()) return;
    const int h = n.height;
    const int base = bodyRows - (h - m.foot);
    int inView = 0, settled = 0;
    for (int c : hoverCells) {
        const int g = c / 8 - base;
        if (g < 0 || g >= h) continue;
        ++inView;
        if (size_t(c) < canvasHashes.size() && canvasHashes[size_t(c)] == n.hashes[size_t(g) * 8 + size_t(c % 8)])
            ++settled;
    }
    if (inView > 0 && 2 * settled < inView) return;
    hoverCells.clear();
}

// Marks each cell that differs between the two frames as part of a box, which reanchorShift and
// readAgain then skip. Cells scrolled above the frame's first row are dropped first, so the set
// does not grow with the page.
void StitchEngine::holdBox(const StitchFrame& n, const Hashes& previous) {
    if (previous.size() != n.hashes.size()) return;
    const int base = bodyRows - (n.height - footRows);
    if (!boxCells.empty()) std::erase_if(boxCells, [base](int c) { return c / 8 < base; });
    for (size_t s = 0; s < n.hashes.size(); ++s) {
        if (n.hashes[s] == previous[s]) continue;
        const int e = base + int(s / 8);
        if (e >= 0 && e < bodyRows) boxCells.insert(e * 8 + int(s % 8));
    }
}

// Undoes repaints made while something covered the page. firstReads holds what a cell showed
// before, with the move that replaced it; when enough of one move's cells show their first content
// again, that whole move is rolled back.
void StitchEngine::restoreClosedCovers(const StitchFrame& n, const StitchMatch& m) {
    if (firstReads.empty()) return;
    const int h = n.height;
    const int base = bodyRows - (h - m.foot);
    std::map<int, int> seen, back;
    for (const auto& [c, read] : firstReads) {
        if (!read.telling) continue;
        const int g = c / 8 - base;
        if (g < 0 || g >= h) continue;
        seen[read.move] += 1;
        if (n.hashes[size_t(g) * 8 + size_t(c % 8)] == read.hash) back[read.move] += 1;
    }
    // A move is closed with at least 8 cells back and a third of those in view: 10 of 30 is
    // enough, 9 of 30 is not.
    std::unordered_set<int> closed;
    for (const auto& [move, b] : back)
        if (b >= 8 && 3 * b >= seen[move]) closed.insert(move);

    if (!closed.empty()) {
        // Makes readAgain read from the top of the frame for this move and the next, instead of
        // skipping the upper quarter.
        lastClosedMove = moves;
        const std::vector<int> starts = chunkStarts();
        // Restores the move's cells that have left the view too, since the cover that hid them is
        // the same one.
        for (const auto& [c, read] : firstReads) {
            if (!closed.count(read.move)) continue;
            if (size_t(c) < canvasHashes.size()) canvasHashes[size_t(c)] = read.hash;
            if (!reference || chunks.empty()) continue;
            const int wr = reference->width;
            const int row = c / 8;
            if (row >= bodyRows) continue;
            const int k = chunk(row, starts);
            auto& chunkBytes = chunks[size_t(k)];
            // Four bytes per pixel: at width 800, the sixth row of a chunk and band 2 start at 5 *
            // 3200 + 2 * 400 = 16800.
            const size_t offset = size_t(row - starts[size_t(k)]) * size_t(wr) * 4 + size_t(c % 8) * size_t(wr / 8) * 4;
            if (offset + read.pixels.size() <= chunkBytes.size())
                std::memcpy(chunkBytes.data() + offset, read.pixels.data(), read.pixels.size());
        }
    }
    // Entries of a closed move are used up. A move with telling cells still in view keeps its
    // entries, as it may close later; the others go once they lie above the frame.
    std::erase_if(firstReads, [&](const auto& e) {
        const int move = e.second.move;
        if (closed.count(move)) return true;
        if (seen.count(move)) return false;
        return e.first / 8 < base;
    });
}

// ---- Right-edge strip ----

void StitchEngine::readEdge(const StitchFrame& n, const StitchFrame& previous, const StitchMatch& m) {
    const int w = n.width, h = n.height;
    // The strip of 64 columns and its 20 guard columns must fit in the right half, so narrow
    // frames are not judged.
    if (w - 84 < w / 2) return;
    bool miss[64] = {};
    for (int y = m.top; y < h - m.shift - m.foot; ++y) {
        const uint32_t* a = n.row(y);
        const uint32_t* b = previous.row(y + m.shift);
        bool guardMoved = true;
        // The guard columns left of the strip must have moved with the page; otherwise a
        // difference in the strip says nothing about an overlay in this row.
        for (int x = w - 84; x < w - 64 && guardMoved; ++x) guardMoved = a[x] == b[x];
        if (!guardMoved) continue;
        for (int i = 0; i < 64; ++i)
            if (a[w - 64 + i] != b[w - 64 + i]) miss[i] = true;
    }
    edgeMoves += 1;
    // Adds at most one miss per column and move, however many rows differ, so edgeStart can read
    // the total as a share of moves.
    for (int i = 0; i < 64; ++i) edgeMisses[size_t(i)] += miss[i];
}

// Turns the counts from readEdge into the column where the overlay strip begins, and gives nothing
// before three moves were observed.
std::optional<int> StitchEngine::edgeStart(const StitchFrame& frame) const {
    if (edgeMoves < 3) return std::nullopt;
    const int w = frame.width, h = frame.height;
    // The first column that missed in at least 60% of the moves: after 10 moves, 6 misses are
    // needed.
    int first = -1;
    for (int i = 0; i < 64; ++i)
        if (double(edgeMisses[size_t(i)]) >= 0.6 * double(edgeMoves)) {
            first = i;
            break;
        }
    // Covers -1, where no column qualified, as well as a start within the first eight columns of
    // the strip.
    if (first <= 7) return std::nullopt;
    int c = w - 64 + first;
    const int lo = std::max(c - 24, 1);
    // A column is plain when its middle half is one colour.
    auto plain = [&](int x) -> std::optional<uint32_t> {
        const uint32_t colour = frame.word(x, h / 4);
        for (int y = h / 4; y < 3 * h / 4; ++y)
            if (frame.word(x, y) != colour) return std::nullopt;
        return colour;
    };
    // Walks left over at most 24 plain columns and moves the start to the right side of each
    // colour change, so a plain margin of the bar is included. If column 990 is white and 989
    // grey, c becomes 990. The first column that is not plain ends the walk.
    std::optional<uint32_t> prev = plain(c);
    for (int j = c - 1; j >= lo; --j) {
        const auto colour = plain(j);
        if (!colour) break;
        if (prev && *prev != *colour) c = j + 1;
        prev = colour;
    }
    return c;
}

} // namespace tw
