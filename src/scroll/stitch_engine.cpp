// The engine's frame pipeline and the final picture.
#include "scroll/stitch_engine.h"

#include <QImage>
#include <QScopeGuard>

#include <algorithm>
#include <cstring>
#include <utility>

namespace tw {

StitchEngine::StitchEngine() = default;

// Binary search for the last start that is not above row. With starts 0, 100 and 130, row 129
// gives chunk 1 and row 130 gives chunk 2.
int StitchEngine::chunk(int row, const std::vector<int>& starts) {
    if (starts.size() < 2) return 0;
    int low = 0, high = int(starts.size()) - 1;
    while (low < high) {
        // Rounds up because the else branch sets low = mid: with low 0 and high 1, rounding down
        // would pick 0 again and never end.
        const int mid = (low + high + 1) / 2;
        if (row < starts[size_t(mid)])
            high = mid - 1;
        else
            low = mid;
    }
    return low;
}

// The whole frame becomes the body, any sticky footer included; the first forward move that
// detects a footer trims it off again. Call this before the frame is moved into the reference,
// since it copies from it.
void StitchEngine::startCanvas(const StitchFrame& n) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(n.pixels.constData());
    chunks.clear();
    chunks.emplace_back(bytes, bytes + n.pixels.size());
    canvasHashes = n.hashes;
    canvasInked = n.inked;
    shownOverCanvas.clear();
    bodyRows = n.height;
    lastHashes = n.hashes;
    restHashes = n.hashes;
}

void StitchEngine::keepSpare(QByteArray&& buffer) {
    // A buffer still shared with another holder would be copied on the first write, which defeats
    // reuse, so only a detached one is kept. A null buffer leaves the present spare in place.
    if (!buffer.isNull() && buffer.isDetached()) spare_ = std::move(buffer);
}

void StitchEngine::replaceReference(StitchFrame&& n) {
    // The old pixels are taken out first, because the assignment below would release them.
    QByteArray old = reference ? std::exchange(reference->pixels, QByteArray()) : QByteArray();
    reference = std::move(n);
    keepSpare(std::move(old));
}

StitchProgress StitchEngine::addFrame(const QImage& image, Pointer pointer) {
    return addFrame(StitchFrame::fromImage(image, &spare_), pointer);
}

// Relates the frame to the reference, reduces the answer to one Outcome, then either changes the
// canvas (move) or does the bookkeeping for a page at rest (still, inPlace). The reference
// advances only when a frame is accepted, so a dropped frame is skipped and the next one is
// measured from the same place.
StitchProgress StitchEngine::addFrame(std::optional<StitchFrame> frame, Pointer pointer) {
    if (!frame) return StitchProgress::needMore;
    // A frame that is dropped leaves its buffer for the next one.
    const auto keepDropped = qScopeGuard([&] { keepSpare(std::move(frame->pixels)); });
    StitchFrame& n = *frame;
    const int h = n.height;

    if (!reference) {
        startCanvas(n);
        footRows = 0;
        stillRepeats = 0;
        hasScrolled = false;
        lastShift = 0;
        failures = 0;
        pendingReverse = false;
        reference = std::move(n);
        return StitchProgress::needMore;
    }

    // A page still blank when the capture began is not stitched under its
    // first real content: start again from the first frame with ink.
    if (!hasScrolled && n.width == reference->width && n.height == reference->height &&
        std::none_of(reference->inked.begin(), reference->inked.end(), [](uint8_t v) { return v != 0; }) &&
        std::any_of(n.inked.begin(), n.inked.end(), [](uint8_t v) { return v != 0; })) {
        startCanvas(n);
        replaceReference(std::move(n));
        return StitchProgress::needMore;
    }

    // Another size: the selection or the display changed; drop the frame.
    if (n.width != reference->width || n.height != reference->height) {
        pendingReverse = false;
        stillRepeats = 0;
        return StitchProgress::needMore;
    }

    // Compares with the last frame fed at this size, even if that one was dropped, and not with
    // the reference.
    const bool repeat = n.hashes == lastHashes;
    Hashes previous = std::move(lastHashes);
    lastHashes = n.hashes;
    lastStillChangedUnderPointer = false;

    enum class Outcome { move, still, inPlace, failure };
    Outcome outcome = Outcome::failure;
    int s = 0, t = 0, f = 0;

    const std::optional<StitchMatch> m = match(n, *reference, lastShift);
    if (!m) {
        if (beforeCover) {
            // Tries the page as it was before the cover. The match is measured from that older
            // frame, while coverMoved is the distance already accepted since, so the difference is
            // the shift against the reference: a match at 50 with coverMoved 30 is a move of 20.
            if (const auto m2 = match(n, *beforeCover, coverMoved)) {
                beforeCover.reset();
                const int d = m2->shift - coverMoved;
                if (d == 0) {
                    outcome = Outcome::still;
                } else {
                    outcome = Outcome::move;
                    s = d;
                    t = m2->top;
                    f = m2->foot;
                }
            }
        }
    } else if (m->shift != 0) {
        outcome = Outcome::move;
        s = m->shift;
        t = m->top;
        f = m->foot;
    } else if (m->certain) {
        outcome = Outcome::still;
    } else if (n.hashes == reference->hashes || movedInABox(n, *reference)) {
        outcome = Outcome::inPlace;
    } else {
        // An uncertain zero shift with changed content: no answer means the change happened in
        // place, zero means the page stood still. A real shift comes without pinned rows, so those
        // are measured separately.
        const std::optional<int> r = reanchorShift(n, *reference, pointer);
        if (!r) {
            outcome = Outcome::inPlace;
        } else if (*r == 0) {
            outcome = Outcome::still;
        } else {
            outcome = Outcome::move;
            s = *r;
            std::tie(t, f) = pinnedRuns(n, *reference);
        }
    }

    if (outcome == Outcome::failure) {
        pendingReverse = false;
        stillRepeats = 0;
        // Two failures without an accepted frame between them make isLost() true.
        failures += 1;
        return StitchProgress::needMore;
    }

    if (outcome == Outcome::move) {
        stillRepeats = 0;
        // Pictures at rest are only compared while the page stays put; with this empty, the next
        // rest is recorded and not compared.
        restHashes.clear();
        if (s < 0) {
            // A single backward frame is not trusted; the second one cuts.
            if (!pendingReverse) {
                // The reference is kept, so the second frame's shift covers the whole backward
                // distance, not just the last step.
                pendingReverse = true;
                failures = 0;
                return StitchProgress::needMore;
            }
            // Cutting this many rows would leave no body at all, so the frame is dropped.
            if (-s >= bodyRows) {
                pendingReverse = false;
                return StitchProgress::needMore;
            }
            trimBody(-s);
            pendingReverse = false;
            hasScrolled = true;
        } else {
            // Example: h = 800, s = 120, f = 60, footRows = 40 gives keep = 60 and first = 620.
            // The trim takes 20 rows that turned out to be footer, so the body ends at reference
            // row 740, which is new row 620; rows 620 to 740 are then appended. Trimming after the
            // append would cut the new rows instead.
            const int keep = std::max(f, footRows);
            const int first = h - keep - s;
            if (first < t) {
                // The new rows would begin inside the sticky header: the page
                // moved further than the free part of the frame.
                pendingReverse = false;
                failures += 1;
                return StitchProgress::needMore;
            }
            if (f > footRows) trimBody(f - footRows);
            appendRows(n, first, h - f);
            footRows = f;
            pendingReverse = false;
            hasScrolled = true;
            // Counted before the stages below, because keepFirstReads stamps its entries with this
            // number. They run while the reference is still the previous frame, which readEdge and
            // readAgain need for comparison.
            moves += 1;
            const StitchMatch mm{s, t, f, true};
            readEdge(n, *reference, mm);
            restoreClosedCovers(n, mm);
            releaseHover(n, mm);
            notePointer(pointer, n, mm);
            readAgain(n, *reference, mm, first);
        }
        lastShift = s;
        failures = 0;
        replaceReference(std::move(n));
        if (beforeCover) {
            coverMoved += s;
            // After a full frame height of travel the stored page has no rows in common with the
            // window.
            if (coverMoved >= h) beforeCover.reset();
        }
        return StitchProgress::needMore;
    }

    // Still frame or in-place change.
    failures = 0;
    pendingReverse = false;
    bool rest = false;
    if (outcome == Outcome::still) {
        replaceReference(std::move(n));
        rest = repeat;
    } else if (repeat) {
        // The in-place change has settled (a cover opened): remember the page
        // as it was, so later frames can still be related to it.
        if (!beforeCover) {
            // The optional stays engaged with its contents moved out, and replaceReference fills
            // it again.
            beforeCover = std::move(*reference);
            coverMoved = 0;
        }
        replaceReference(std::move(n));
        rest = true;
    }
    // From here on the new frame is `cur` (the reference when it was taken).
    const StitchFrame& cur = (outcome == Outcome::still || repeat) ? *reference : n;
    if (rest) {
        // Two different pictures at rest with no accepted move between them: the difference is
        // handed to holdHover.
        if (!restHashes.empty() && restHashes != cur.hashes) holdHover(cur, pointer);
        restHashes = cur.hashes;
    }
    stillRepeats += 1;
    if (!repeat) {
        const auto k = shiftUnderPointer(pointer, cur.hashes, previous, reference->width, reference->height);
        lastStillChangedUnderPointer = k.has_value();
        if (k) holdBox(cur, previous);
    }
    const StitchMatch still{0, 0, footRows, true};
    restoreClosedCovers(cur, still);
    releaseHover(cur, still);
    notePointer(pointer, cur, still);
    // Needs two still or in-place frames in a row after at least one accepted move. A move, a
    // failure or a frame of another size starts the count again.
    return stillRepeats >= 2 && hasScrolled ? StitchProgress::settled : StitchProgress::needMore;
}

QImage StitchEngine::result(bool keepingEdge) const {
    if (!reference) return {};
    const int w = reference->width;
    const int rows = bodyRows + footRows;
    if (rows <= 0) return {};
    int width = w;
    if (!keepingEdge) {
        if (const auto e = edgeStart(*reference)) width = *e;
    }
    QImage image(width, rows, QImage::Format_RGBA8888_Premultiplied);
    if (image.isNull()) return {};
    image.setColorSpace(reference->space);
    const size_t rowBytes = size_t(w) * 4;
    // Chunks keep full-width rows, so the source steps by rowBytes while only the kept columns are
    // copied: at w = 1000 with the strip starting at 985, the step is 4000 bytes and the copy
    // 3940.
    const size_t copyBytes = size_t(width) * 4;
    int y = 0;
    for (const auto& c : chunks) {
        const size_t n = c.size() / rowBytes;
        for (size_t i = 0; i < n; ++i, ++y) std::memcpy(image.scanLine(y), c.data() + i * rowBytes, copyBytes);
    }
    // The sticky footer shows once, at the bottom, as in the newest frame.
    const int h = reference->height;
    for (int i = h - footRows; i < h; ++i, ++y) std::memcpy(image.scanLine(y), reference->rowBytes(i), copyBytes);
    return image;
}

} // namespace tw
