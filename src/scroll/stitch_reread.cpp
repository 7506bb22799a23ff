// Re-reading rows that are still in view after a move: pages change after
// their rows were stitched (late images, text laid out again), so the bands
// that show something else than the canvas, steadily, are painted again.
// Kept out: hover and highlight boxes, ink that only seems to sit still,
// highlights the pointer made (held rows) and flat shapes that stay in the
// window while the page moves under them (a floating button, a badge).
#include "scroll/stitch_engine.h"

#include <algorithm>
#include <cstring>

namespace tw {

namespace {

// The vertical run of `colour` through row y of column x: first and last row.
std::pair<int, int> columnRun(const StitchFrame& f, int x, int y) {
    const uint32_t colour = f.word(x, y);
    int top = y, bottom = y;
    while (top > 0 && f.word(x, top - 1) == colour) --top;
    while (bottom < f.height - 1 && f.word(x, bottom + 1) == colour) ++bottom;
    return {top, bottom};
}

// The colour run through `at` along one line, found in the cache first.
// `line` is a row (horizontal runs) or a column (vertical runs) of `f`.
std::pair<int, int> cachedRun(StitchEngine::StillEnds::Runs& cache, const StitchFrame& f, bool horizontal, int line,
                              int at) {
    auto& list = cache[line];
    for (const auto& r : list)
        if (r.first <= at && at <= r.second) return r;
    std::pair<int, int> r;
    if (horizontal) {
        const uint32_t* row = f.row(line);
        const uint32_t colour = row[at];
        int a = at, b = at;
        while (a > 0 && row[a - 1] == colour) --a;
        while (b < f.width - 1 && row[b + 1] == colour) ++b;
        r = {a, b};
    } else {
        r = columnRun(f, line, at);
    }
    list.push_back(r);
    return r;
}

bool contains(const StitchEngine::RowRange& outer, const StitchEngine::RowRange& inner) {
    return outer.lo <= inner.lo && inner.hi <= outer.hi;
}

} // namespace

bool StitchEngine::straightInkMoved(const StitchFrame& n, const StitchFrame& previous, int row, int band, int shift) {
    const BandSpan span = bandSpan(n.width, band);
    if (span.count <= 0) return true;
    const int h = n.height;
    const uint32_t* line = n.row(row);
    const uint32_t background = line[span.first];
    for (int x = span.first; x < span.first + span.count; ++x) {
        if (line[x] == background) continue;
        const auto [tA, bA] = columnRun(n, x, row);
        const auto [tB, bB] = columnRun(previous, x, row);
        const bool straight = (bB < h - 1 && bB - bA == shift) || (tA >= 1 && tB - tA == shift);
        if (!straight) return false;
    }
    return true;
}

void StitchEngine::readAgain(const StitchFrame& n, const StitchFrame& previous, const StitchMatch& m, int firstNewRow) {
    const int h = n.height;
    const int s = m.shift;
    const int o = bodyRows - (h - m.foot);
    const int topSkip = moves - lastClosedMove < 2 ? 0 : h / 4;
    alignedFrom = std::max(alignedFrom, o + m.top);
    const int firstRow = std::max({alignedFrom - o, -o, topSkip});
    if (firstRow >= firstNewRow) return;

    std::vector<ReadRun> runs;
    for (int b = 0; b < 8; ++b) {
        std::unordered_map<uint64_t, bool> straight; // per band hash
        auto readable = [&](int y) {
            const size_t cell = size_t(y) * 8 + size_t(b);
            const int key = (o + y) * 8 + b;
            const uint64_t hash = n.hashes[cell];
            if (canvasHashes[size_t(key)] == hash) return false;
            if (previous.hashes[size_t(y + s) * 8 + size_t(b)] != hash) return false;
            if (hoverCells.count(key) || boxCells.count(key)) return false;
            if (n.inked[cell] && previous.hashes[cell] == hash) {
                // Ink that sits where it sat although the page moved: it is
                // re-read only when every ink pixel really moved with the page.
                auto inPlace = [&](int r) { return previous.hashes[size_t(r) * 8 + size_t(b)] == n.hashes[size_t(r) * 8 + size_t(b)]; };
                if ((y >= 1 && inPlace(y - 1)) || (y < h - 1 && inPlace(y + 1))) {
                    auto it = straight.find(hash);
                    if (it == straight.end()) it = straight.emplace(hash, straightInkMoved(n, previous, y, b, s)).first;
                    if (!it->second) return false;
                }
            }
            return true;
        };
        int y = firstRow;
        while (y < firstNewRow) {
            if (!readable(y)) {
                ++y;
                continue;
            }
            ReadRun run{b, y, y, false};
            while (y < firstNewRow && readable(y)) {
                const size_t cell = size_t(y) * 8 + size_t(b);
                if (n.inked[cell] || n.hashes[cell] != previous.hashes[cell]) run.telling = true;
                ++y;
            }
            run.end = y;
            const int c = o + run.start;
            const bool joinsAbove =
                c > 0 && canvasHashes[size_t(c - 1) * 8 + size_t(b)] == n.hashes[size_t(run.start) * 8 + size_t(b)];
            if (run.telling || joinsAbove) runs.push_back(run);
        }
    }
    if (runs.empty()) return;

    const std::unordered_set<int> held = holdHighlights(runs, n, o, firstNewRow);
    const std::vector<int> starts = chunkStarts();
    StillEnds ends;
    for (size_t i = 0; i < runs.size(); ++i) {
        if (held.count(int(i))) continue;
        const ReadRun& run = runs[i];
        const RowRange canvasRows{o + run.start, o + run.end};
        if (!heldInWindow(n, previous, run.band, {run.start, run.end}, o, s, starts, ends)) {
            keepFirstReads(canvasRows, run.band, run.telling);
            for (int y = run.start; y < run.end; ++y) {
                const size_t cell = size_t(y) * 8 + size_t(run.band);
                const int key = (o + y) * 8 + run.band;
                canvasHashes[size_t(key)] = n.hashes[cell];
                canvasInked[size_t(key)] = n.inked[cell];
                shownOverCanvas.erase(key);
            }
            paintCanvas(canvasRows, run.band, n, run.start);
        } else {
            // A shape fixed in the window over the page: the canvas keeps the
            // page, and re-anchoring may still find the shape where it shows.
            for (int y = run.start; y < run.end; ++y) {
                const size_t cell = size_t(y) * 8 + size_t(run.band);
                if (n.inked[cell]) shownOverCanvas[(o + y) * 8 + run.band] = n.hashes[cell];
            }
        }
    }
}

std::unordered_set<int> StitchEngine::holdHighlights(const std::vector<ReadRun>& runs, const StitchFrame& n, int o,
                                                     int readRows) {
    std::unordered_set<int> result;
    if (runs.empty() || (pointerReads.empty() && heldRows.empty())) return result;
    std::erase_if(heldRows, [o](const RowRange& r) { return r.hi <= o; });
    const int lo = std::max(0, -o);
    auto keep = [this](const RowRange& r) {
        if (std::none_of(heldRows.begin(), heldRows.end(), [&](const RowRange& e) { return contains(e, r); }))
            heldRows.push_back(r);
    };
    auto canvasShows = [&](int y, int b) {
        return canvasHashes[size_t(o + y) * 8 + size_t(b)] == n.hashes[size_t(y) * 8 + size_t(b)];
    };
    auto sameInk = [&](int y, int b) {
        return canvasInked[size_t(o + y) * 8 + size_t(b)] == n.inked[size_t(y) * 8 + size_t(b)];
    };

    // Blocks around the pointer's recent places that changed without new ink.
    for (const PointerRead& read : pointerReads) {
        const int d = read.row - o, b = read.band;
        if (d < lo || d >= readRows || canvasShows(d, b)) continue;
        int u = d;
        while (u > lo && !canvasShows(u - 1, b)) --u;
        int g = d + 1;
        while (g < readRows && !canvasShows(g, b)) ++g;
        int same = 0;
        for (int y = u; y < g; ++y) same += sameInk(y, b);
        if (double(same) >= 0.9 * double(g - u)) keep({o + u, o + g});
    }

    // Runs whose ink layout matches the canvas, touched by the pointer or
    // joining a held range; holding one may make the next one join.
    std::vector<size_t> candidates;
    for (size_t i = 0; i < runs.size(); ++i) {
        int same = 0;
        for (int y = runs[i].start; y < runs[i].end; ++y) same += sameInk(y, runs[i].band);
        if (double(same) >= 0.9 * double(runs[i].end - runs[i].start)) candidates.push_back(i);
    }
    bool holding = true;
    while (holding) {
        holding = false;
        for (size_t i : candidates) {
            if (result.count(int(i))) continue;
            const ReadRun& run = runs[i];
            const RowRange range{o + run.start, o + run.end};
            const bool touched = std::any_of(pointerReads.begin(), pointerReads.end(), [&](const PointerRead& p) {
                return p.band == run.band && p.row >= range.lo && p.row < range.hi;
            });
            const bool joins = std::any_of(heldRows.begin(), heldRows.end(), [&](const RowRange& r) {
                return r.lo < r.hi && r.lo < range.hi && range.lo < r.hi;
            });
            if (!touched && !joins) continue;
            result.insert(int(i));
            keep(range);
            holding = true;
        }
    }
    return result;
}

bool StitchEngine::heldInWindow(const StitchFrame& n, const StitchFrame& previous, int band, RowRange rows, int o,
                                int /*shift*/, const std::vector<int>& starts, StillEnds& ends) const {
    if (!reference) return false;
    const int w = n.width, h = n.height;
    const BandSpan span = bandSpan(reference->width, band);
    long total = 0, held = 0;
    for (int y = rows.lo; y < rows.hi; ++y) {
        const std::vector<uint8_t> canvas = readBand(band, o + y, starts);
        if (canvas.size() < size_t(span.count) * 4) continue;
        for (int i = 0; i < span.count; ++i) {
            const int x = span.first + i;
            const uint32_t now = n.word(x, y);
            uint32_t was;
            std::memcpy(&was, canvas.data() + size_t(i) * 4, 4);
            if (now == was) continue;
            ++total;
            if (now != previous.word(x, y)) continue; // moved with the page
            // Inside a flat area at least 8 wide and 4 tall, clear of the
            // frame's edges, that has the same extent in both frames.
            const auto across = cachedRun(ends.newRows, n, true, y, x);
            if (across.first <= 0 || across.second >= w - 1 || across.second - across.first + 1 < 8) continue;
            if (cachedRun(ends.oldRows, previous, true, y, x) != across) continue;
            const auto down = cachedRun(ends.newColumns, n, false, x, y);
            if (down.first <= 0 || down.second >= h - 1 || down.second - down.first + 1 < 4) continue;
            if (cachedRun(ends.oldColumns, previous, false, x, y) != down) continue;
            ++held;
        }
    }
    return total >= 1 && double(held) > double(total) / 2.0;
}

} // namespace tw
