// Offset matching: how far the page moved from the reference to a new frame,
// or that it did not move, or that something changed in place. Pure functions
// over the frames' band hashes, with a grey-thumbnail fallback.
#include "scroll/stitch_engine.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <unordered_set>

namespace tw {

namespace {

// Both the build and the probe in match reduce hashes modulo this count, so the two must use the
// same value. As a power of two it divides 2^64, so the unsigned wrap in hash - 1003 * band does
// not change which bucket a key falls in.
constexpr int kBuckets = 16384;

// Compares the same cell in both frames with no shift applied. It ignores ink, so callers that
// want evidence of movement test n.inked themselves.
inline bool changedInPlace(const StitchFrame& n, const StitchFrame& r, size_t cell) {
    return n.hashes[cell] != r.hashes[cell];
}

// A row is unchanged when at most one of its eight cells changed in place.
inline bool rowUnchanged(const StitchFrame& n, const StitchFrame& r, int row) {
    int changed = 0;
    for (int b = 0; b < 8; ++b) changed += changedInPlace(n, r, size_t(row) * 8 + b);
    return changed <= 1;
}

inline bool rowInked(const StitchFrame& n, int row) {
    for (int b = 0; b < 8; ++b)
        if (n.inked[size_t(row) * 8 + b]) return true;
    return false;
}

// Rows i of N compared with rows i + shift of R.
inline std::pair<int, int> comparedRows(int h, int shift) {
    return {std::max(0, -shift), std::min(h, h - shift)};
}

} // namespace

// Pools ink over the moving bands before dividing, so a band with much ink weighs more than a
// sparse one. Bands already judged still are left out, otherwise a fixed side column would make
// the rest look still too. Moving bands with 30 and 10 inked cells, of which 15 and 1 are
// unchanged, give 16 / 40 = 0.4. Without ink the share is 0, so match reads ink before it relies
// on the share.
StitchEngine::StillShare StitchEngine::movingStill(const std::array<int, 8>& bandInk,
                                                   const std::array<int, 8>& bandSame, const Moving& moving) {
    StillShare out;
    int same = 0;
    for (int b = 0; b < 8; ++b) {
        if (!moving[b]) continue;
        out.ink += bandInk[b];
        same += bandSame[b];
    }
    out.share = out.ink == 0 ? 0.0 : double(same) / double(out.ink);
    return out;
}

// Judges each moving band by itself, so a shift can be recognised from a few columns that scrolled
// although the whole frame's ratio is poor. match accepts a candidate when two bands agree.
int StitchEngine::agreeingBands(const StitchFrame& n, const StitchFrame& r, int shift, const Moving& moving) {
    const auto [lo, hi] = comparedRows(n.height, shift);
    int agreeing = 0;
    std::unordered_set<uint64_t> distinct;
    for (int b = 0; b < 8; ++b) {
        if (!moving[b]) continue;
        int changed = 0, agree = 0;
        distinct.clear();
        for (int i = lo; i < hi; ++i) {
            const size_t c = size_t(i) * 8 + b;
            // Cells that look the same in place are skipped: they fit a page that did not move as
            // well, so they are no evidence for this shift.
            if (!n.inked[c] || !changedInPlace(n, r, c)) continue;
            ++changed;
            if (n.hashes[c] == r.hashes[size_t(i + shift) * 8 + b]) {
                ++agree;
                distinct.insert(n.hashes[c]);
            }
        }
        // Of 20 changed cells, 18 must agree. The eight distinct hashes keep a band of repeating
        // rows from agreeing with a shift merely because its pattern repeats.
        if (changed >= 1 && 10 * agree >= 9 * changed && distinct.size() >= 8) ++agreeing;
    }
    return agreeing;
}

// Accepts a shift that explains the inked rows of the moving bands except inside one run, such as
// a block that changed while the page scrolled. The first pass finds the run's ends, the second
// demands full agreement outside it.
bool StitchEngine::landsOutsideOneRun(const StitchFrame& n, const StitchFrame& r, int shift, const Moving& moving) {
    const auto [lo, hi] = comparedRows(n.height, shift);
    if (lo >= hi) return false;
    const int rows = hi - lo;
    std::vector<int> counted(size_t(rows), 0), agreed(size_t(rows), 0);
    int firstBad = -1, lastBad = -1;
    for (int i = lo; i < hi; ++i) {
        int cnt = 0, agree = 0;
        for (int b = 0; b < 8; ++b) {
            const size_t c = size_t(i) * 8 + b;
            if (!moving[b] || !n.inked[c]) continue;
            ++cnt;
            agree += n.hashes[c] == r.hashes[size_t(i + shift) * 8 + b];
        }
        counted[size_t(i - lo)] = cnt;
        agreed[size_t(i - lo)] = agree;
        // A row is bad when under half of its counted cells agree: 1 of 4 is bad, 2 of 4 is not.
        // Rows without counted ink are neither good nor bad.
        if (cnt > 0 && 2 * agree < cnt) {
            if (firstBad < 0) firstBad = i;
            lastBad = i;
        }
    }
    if (firstBad < 0) return false;

    int agreeOutside = 0, consideredInRun = 0, badInRun = 0;
    std::unordered_set<uint64_t> distinct;
    for (int i = lo; i < hi; ++i) {
        const int cnt = counted[size_t(i - lo)];
        if (cnt == 0) continue;
        const int agree = agreed[size_t(i - lo)];
        if (i >= firstBad && i <= lastBad) {
            ++consideredInRun;
            if (2 * agree < cnt) ++badInRun;
            continue;
        }
        // Outside the run a single disagreeing cell rejects the shift, even in a row that was not
        // bad enough to stretch the run.
        if (agree != cnt) return false;
        agreeOutside += agree;
        for (int b = 0; b < 8; ++b) {
            const size_t c = size_t(i) * 8 + b;
            if (moving[b] && n.inked[c]) distinct.insert(n.hashes[c]);
        }
    }
    // The last condition keeps the run honest: bad rows 10 and 50 with 39 agreeing inked rows
    // between them give 2 bad of 41, so they do not pass as one changed block.
    return agreeOutside >= 24 && distinct.size() >= 8 && 2 * badInRun >= consideredInRun;
}

// Detects still content above and below a changed middle, as when only an inner pane scrolled.
// Each extent ends at the last inked row of its unchanged run, since blank rows cannot show
// whether they moved. With h = 100, extents of 30 and 20 are just enough; a missing extent at
// either end gives false.
bool StitchEngine::movedInABox(const StitchFrame& n, const StitchFrame& r) {
    const int h = n.height;
    if (h == 0) return false;
    int topExtent = 0;
    for (int i = 0; i < h && rowUnchanged(n, r, i); ++i)
        if (rowInked(n, i)) topExtent = i + 1;
    if (topExtent == 0 || topExtent == h) return false;
    int bottomExtent = 0;
    for (int i = h - 1; i >= 0 && rowUnchanged(n, r, i); --i)
        if (rowInked(n, i)) bottomExtent = h - i;
    if (bottomExtent == 0) return false;
    return 2 * (topExtent + bottomExtent) >= h;
}

// Measures the unchanged rows at the top and at the foot, which match reports beside the shift as
// rows that did not travel with the page. A run with no ink near it is reset to 0, because blank
// rows match in place under any shift.
std::pair<int, int> StitchEngine::pinnedRuns(const StitchFrame& n, const StitchFrame& r) {
    const int h = n.height;
    int top = 0;
    while (top < h && rowUnchanged(n, r, top)) ++top;
    {
        bool ink = false;
        for (int i = 0; i < std::min(h, top + 1) && !ink; ++i) ink = rowInked(n, i);
        if (!ink) top = 0;
    }
    int foot = 0;
    while (foot < h && rowUnchanged(n, r, h - 1 - foot)) ++foot;
    {
        bool ink = false;
        for (int i = h - 1; i >= std::max(0, h - 1 - foot) && !ink; --i) ink = rowInked(n, i);
        if (!ink) foot = 0;
    }
    // Runs that meet or overlap would leave no moving body between them, so neither is reported.
    if (top + foot >= h) return {0, 0};
    return {top, foot};
}

// Gives the share of the reference's ink that lies outside the bounding box of the changed pixels.
// A high share tells match that the change was local and not a scroll. Frames of different size,
// or a reference without ink, give 0, which lets match go on to its later tests.
double StitchEngine::inkHeldAroundChange(const StitchGrayFrame& n, const StitchGrayFrame& r) {
    if (n.width != r.width || n.height != r.height || n.width == 0) return 0;
    const int w = n.width, h = n.height;
    std::vector<int> rowChanged(size_t(h), 0), colChanged(size_t(w), 0);
    std::vector<uint8_t> ink(size_t(w) * size_t(h), 0);
    // Scratch copy of one row, because nth_element reorders what it works on.
    std::vector<uint8_t> sorted(static_cast<size_t>(w));
    long inkAll = 0;
    for (int y = 0; y < h; ++y) {
        const uint8_t* rr = r.pixels.data() + size_t(y) * size_t(w);
        const uint8_t* nn = n.pixels.data() + size_t(y) * size_t(w);
        std::copy(rr, rr + w, sorted.begin());
        std::nth_element(sorted.begin(), sorted.begin() + w / 2, sorted.end());
        // The row's median grey stands for its background, which holds while ink covers less than
        // half of the row.
        const int background = sorted[size_t(w / 2)];
        for (int x = 0; x < w; ++x) {
            if (std::abs(int(nn[x]) - int(rr[x])) >= 13) {
                ++rowChanged[size_t(y)];
                ++colChanged[size_t(x)];
            }
            if (std::abs(int(rr[x]) - background) >= 12) {
                ink[size_t(y) * size_t(w) + size_t(x)] = 1;
                ++inkAll;
            }
        }
    }
    if (inkAll == 0) return 0;
    // A row needs 2 changed pixels and a column 8 to stretch the box, so stray pixels do not blow
    // it up to the whole frame.
    int y0 = -1, y1 = -1, x0 = -1, x1 = -1;
    for (int y = 0; y < h; ++y)
        if (rowChanged[size_t(y)] >= 2) {
            if (y0 < 0) y0 = y;
            y1 = y;
        }
    for (int x = 0; x < w; ++x)
        if (colChanged[size_t(x)] >= 8) {
            if (x0 < 0) x0 = x;
            x1 = x;
        }
    // No row or no column changed enough to form a box, so all ink counts as held.
    if (y0 < 0 || x0 < 0) return 1;
    long inside = 0;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) inside += ink[size_t(y) * size_t(w) + size_t(x)];
    // With 200 ink pixels, 60 of them inside the box, the result is 0.7.
    return 1.0 - double(inside) / double(inkAll);
}

// Tries each shift up to 85% of the height by direct pixel difference: first on every second row,
// then on all rows for the eight best. It returns nothing unless one shift is both good in itself
// and clearly better than the typical one.
std::optional<int> StitchEngine::estimateOffset(const StitchGrayFrame& n, const StitchGrayFrame& r) {
    const int w = n.width, h = n.height;
    if (w != r.width || h != r.height || h < 2) return std::nullopt;
    // Leaves out a strip at the right edge, 5 columns of 200. With a width of 1 no column remains,
    // no row counts as inked, and the ink check returns before any division by cw.
    const int margin = w >= 40 ? w / 40 : 1;
    const int cw = w - margin;
    const int maxShift = int(std::lround(0.85 * double(h - 1)));
    // For h = 101 this is 4 rows, while maxShift is 85, which still leaves 16 rows of overlap.
    const int minRows = std::max(1, int(std::lround(double(h) * 0.15 * 0.25)));

    auto inkRows = [&](const StitchGrayFrame& g) {
        std::vector<uint8_t> ink(size_t(h), 0);
        int count = 0;
        for (int y = 0; y < h; ++y) {
            const uint8_t* p = g.pixels.data() + size_t(y) * size_t(w);
            int lo = 255, hi = 0;
            for (int x = 0; x < cw; ++x) {
                lo = std::min(lo, int(p[x]));
                hi = std::max(hi, int(p[x]));
            }
            ink[size_t(y)] = cw > 0 && hi - lo > 5;
            count += ink[size_t(y)];
        }
        return std::pair{ink, count};
    };
    const auto [inkN, countN] = inkRows(n);
    const auto [inkR, countR] = inkRows(r);
    // Too few inked rows to tell shifts apart, so only identical pixels count as an answer.
    if (countN < minRows || countR < minRows) {
        if (n.pixels == r.pixels) return 0;
        return std::nullopt;
    }

    struct Sums {
        long used = 0, inkPairs = 0, diff = 0;
    };
    auto sums = [&](int s, int step) {
        Sums out;
        const int end = std::min(h, h - s);
        for (int l = std::max(0, -s); l < end; l += step) {
            // Rows blank in both frames would add zero difference and make a mostly blank overlap
            // look like a good match.
            if (!inkN[size_t(l)] && !inkR[size_t(l + s)]) continue;
            ++out.used;
            if (inkN[size_t(l)] && inkR[size_t(l + s)]) ++out.inkPairs;
            const uint8_t* a = n.pixels.data() + size_t(l) * size_t(w);
            const uint8_t* b = r.pixels.data() + size_t(l + s) * size_t(w);
            long d = 0;
            for (int x = 0; x < cw; ++x) d += std::abs(int(a[x]) - int(b[x]));
            out.diff += d;
        }
        return out;
    };

    struct Candidate {
        int shift;
        double score;
    };
    std::vector<Candidate> coarse;
    for (int s = -maxShift; s <= maxShift; ++s) {
        const Sums c = sums(s, 2);
        // used is doubled because step 2 visits only half of the rows. At least half of the
        // visited rows must have ink on both sides, or text would be scored against blank paper.
        if (2 * c.used >= minRows && 2 * c.inkPairs >= c.used && c.used > 0)
            coarse.push_back({s, double(c.diff) / (double(cw) * double(c.used))});
    }
    if (coarse.empty()) return std::nullopt;
    std::stable_sort(coarse.begin(), coarse.end(), [](const Candidate& a, const Candidate& b) { return a.score < b.score; });
    // The median score shows what an ordinary wrong shift costs on this page.
    const double referenceScore = coarse[coarse.size() / 2].score;

    std::optional<Candidate> best;
    for (size_t i = 0; i < std::min<size_t>(8, coarse.size()); ++i) {
        const Sums f = sums(coarse[i].shift, 1);
        if (f.used < minRows || 2 * f.inkPairs < f.used || f.used == 0) continue;
        const double score = double(f.diff) / (double(cw) * double(f.used));
        if (!best || score < best->score) best = Candidate{coarse[i].shift, score};
    }
    // With a median of 10 a best score of 3 passes, since the limit is 3.5. With a median of 6 the
    // limit is 2.1 and the same score is refused: the page looks too alike at other shifts.
    if (best && best->score <= 8 && best->score <= 0.35 * referenceScore) return best->shift;
    return std::nullopt;
}

// Finds how far content under the pointer scrolled, looking only at the pointer's band and up to
// 40 rows on either side. A result k means that row r of the newer frame equals row r + k of the
// older one.
std::optional<int> StitchEngine::shiftUnderPointer(Pointer pointer, const Hashes& newer, const Hashes& older, int width,
                                                   int height) {
    if (!pointer || pointer->x() < 0 || pointer->y() < 0 || width < 1 || height < 1) return std::nullopt;
    if (newer.size() != older.size() || newer.size() != size_t(height) * 8) return std::nullopt;
    const int px = int(pointer->x());
    const int py = std::min(int(pointer->y()), height - 1);
    const int r0 = std::max(0, py - 40), r1 = std::min(height - 1, py + 40);
    // For width 800 and px 250 this is 2000 / 800 = band 2. The clamp maps a pointer beyond the
    // right edge to the last band.
    const int b = std::min(7, int((long(px) * 8) / width));
    std::vector<int> rows;
    for (int r = r0; r <= r1; ++r)
        if (newer[size_t(r) * 8 + b] != older[size_t(r) * 8 + b]) rows.push_back(r);
    if (rows.size() < 4) return std::nullopt;
    int bestK = 0, bestCount = -1;
    for (int k = -64; k <= 64; ++k) {
        // Shift 0 cannot match, since the rows were collected because they changed in place.
        if (k == 0) continue;
        int count = 0;
        for (int r : rows)
            if (r + k >= 0 && r + k < height && newer[size_t(r) * 8 + b] == older[size_t(r + k) * 8 + b]) ++count;
        if (count > bestCount) {
            bestCount = count;
            bestK = k;
        }
    }
    if (bestCount >= 4 && 2 * size_t(bestCount) >= rows.size()) return bestK;
    return std::nullopt;
}

// Decides in order of trust: identical hashes, voted shifts confirmed cell by cell, signs of a
// change in place, shifts with one changed block, and last the grey thumbnails. A positive shift
// means row i of n shows what r had at row i + shift. Both frames need the same height, because r
// is indexed with n's row numbers.
std::optional<StitchMatch> StitchEngine::match(const StitchFrame& n, const StitchFrame& r, int recentShift) {
    if (n.hashes == r.hashes) return StitchMatch{0, 0, 0, true};
    const int h = n.height;
    const size_t cells = size_t(h) * 8;

    // Bucket chains over the reference's inked cells; later cells come first.
    std::vector<int32_t> heads(kBuckets, -1);
    std::vector<int32_t> links(cells, -1);
    for (size_t c = 0; c < cells; ++c) {
        if (!r.inked[c]) continue;
        const uint64_t band = c % 8;
        // The band term spreads equal hashes of different bands over different buckets. Other
        // hashes may still share a bucket, so the probe compares band and full hash again.
        const size_t key = size_t((r.hashes[c] - 1003u * band) % kBuckets);
        links[c] = heads[key];
        heads[key] = int32_t(c);
    }

    // Votes for every shift -H..H, plus per-band ink and same counts.
    std::vector<int32_t> votes(size_t(2 * h + 1), 0);
    std::array<int, 8> bandInk{}, bandSame{};
    int found[9];
    for (int i = 0; i < h; ++i) {
        for (int b = 0; b < 8; ++b) {
            const size_t c = size_t(i) * 8 + b;
            if (!n.inked[c]) continue;
            ++bandInk[b];
            if (!changedInPlace(n, r, c)) ++bandSame[b];
            const uint64_t hash = n.hashes[c];
            const size_t key = size_t((hash - 1003u * uint64_t(b)) % kBuckets);
            int count = 0;
            // Stops at the ninth hit, which is enough to know that the content is too common.
            for (int32_t e = heads[key]; e >= 0 && count <= 8; e = links[size_t(e)]) {
                if (e % 8 != b || r.hashes[size_t(e)] != hash) continue;
                if (count < 9) found[count] = e / 8;
                ++count;
            }
            // Content found in more than eight rows of its band would vote for many shifts at
            // once, so it casts no vote.
            if (count == 0 || count > 8) continue;
            for (int k = 0; k < count; ++k)
                if (found[k] != i) ++votes[size_t(found[k] - i + h)];
        }
    }
    int inkTotal = 0, sameTotal = 0;
    for (int b = 0; b < 8; ++b) {
        inkTotal += bandInk[b];
        sameTotal += bandSame[b];
    }
    if (inkTotal == 0) return std::nullopt;
    const double sameShare = double(sameTotal) / double(inkTotal);

    Moving moving;
    // A band is still when it has at least 8 inked cells and 90% of them are unchanged: 18 of 20
    // is still, 17 of 20 is moving. Bands with less ink stay in as moving.
    for (int b = 0; b < 8; ++b) moving[b] = !(bandInk[b] >= 8 && 10 * bandSame[b] >= 9 * bandInk[b]);

    // Candidates by votes, most first; equal votes in increasing shift.
    std::vector<int> candidates;
    for (int s = -h; s <= h; ++s)
        if (votes[size_t(s + h)] > 0) candidates.push_back(s);
    std::stable_sort(candidates.begin(), candidates.end(),
                     [&](int a, int b) { return votes[size_t(a + h)] > votes[size_t(b + h)]; });

    struct Best {
        int shift;
        double ratio;
        int agreeing;
    };
    std::optional<Best> best;
    for (size_t k = 0; k < std::min<size_t>(48, candidates.size()); ++k) {
        const int s = candidates[k];
        const auto [lo, hi] = comparedRows(h, s);
        int changed = 0, agreeing = 0;
        for (int i = lo; i < hi; ++i) {
            for (int b = 0; b < 8; ++b) {
                if (!moving[b]) continue;
                const size_t c = size_t(i) * 8 + b;
                if (!n.inked[c] || !changedInPlace(n, r, c)) continue;
                ++changed;
                if (n.hashes[c] == r.hashes[size_t(i + s) * 8 + b]) ++agreeing;
            }
        }
        // Besides asking for enough evidence, this keeps changed above zero for the division
        // below.
        if (agreeing < 24) continue;
        const double ratio = double(agreeing) / double(changed);
        if (!(ratio >= 0.6 || agreeingBands(n, r, s, moving) >= 2)) continue;
        // A ratio more than 0.1 higher wins outright; within 0.1 the shift nearer to recentShift
        // wins. With recentShift 10, a candidate of 0.75 at shift 12 replaces 0.80 at shift 40.
        if (!best) {
            best = Best{s, ratio, agreeing};
        } else if (ratio > best->ratio + 0.1 ||
                   (ratio > best->ratio - 0.1 && std::abs(s - recentShift) < std::abs(best->shift - recentShift))) {
            best = Best{s, ratio, agreeing};
        }
    }

    // A confirmed shift can still be overruled when most ink stayed where it was.
    if (best) {
        const StillShare still = movingStill(bandInk, bandSame, moving);
        // Below 40 inked cells the moving bands say too little, so the whole frame's share is
        // used.
        const double stillShare = still.ink >= 40 ? still.share : sameShare;
        if (stillShare >= 0.5 && best->ratio < 0.85) return StitchMatch{0, 0, 0, false};
        // With 400 inked cells in all, a shift backed by 90 is dropped here, since 4 * 90 is below
        // 400.
        if (stillShare >= 0.75 && 4 * best->agreeing < inkTotal) return StitchMatch{0, 0, 0, false};
        // The inner pane moved but the page did not, hence a zero shift.
        if (movedInABox(n, r)) return StitchMatch{0, 0, 0, true};
        const auto [top, foot] = pinnedRuns(n, r);
        return StitchMatch{best->shift, top, foot, true};
    }

    // No candidate passed. With half the ink in place the shift is 0, and the last field is true
    // only from 90% unchanged ink.
    if (sameShare >= 0.5) return StitchMatch{0, 0, 0, sameShare >= 0.9};
    if (inkHeldAroundChange(n.shapes, r.shapes) >= 0.5) return StitchMatch{0, 0, 0, false};
    for (size_t k = 0; k < std::min<size_t>(8, candidates.size()); ++k) {
        const int s = candidates[k];
        if (!landsOutsideOneRun(n, r, s, moving)) continue;
        if (movedInABox(n, r)) return StitchMatch{0, 0, 0, true};
        const auto [top, foot] = pinnedRuns(n, r);
        return StitchMatch{s, top, foot, true};
    }
    // The thumbnail's offset is returned unscaled as a row shift, and no pinned rows are claimed
    // with it.
    if (const auto e = estimateOffset(n.shapes, r.shapes)) return StitchMatch{*e, 0, 0, true};
    return std::nullopt;
}

} // namespace tw
