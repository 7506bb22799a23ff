#pragma once
// The stitch engine: turns a sequence of pictures of one scrolling area into
// one tall picture. It keeps the last accepted frame (the reference), measures
// how each new frame relates to it, appends only the rows a forward move
// brings into view to a canvas kept in chunks, and runs the repair stages
// (right-edge strip, covers, hover and highlight boxes).
//
// One owner on one thread. The engine can be moved but not copied: its canvas
// reaches hundreds of megabytes, so an intermediate picture is made with
// result() on the engine itself, never from a copy.
#include "scroll/stitch_frame.h"

#include <QPointF>

#include <array>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

class QImage;

namespace tw {

enum class StitchProgress {
    needMore, // keep feeding frames
    settled,  // the page stopped after having scrolled
};

// The matcher's verdict on a new frame against a reference.
struct StitchMatch {
    int shift = 0;        // row i of the new frame shows row i + shift of the reference
    int top = 0;          // rows pinned at the top (sticky header)
    int foot = 0;         // rows pinned at the bottom (sticky footer)
    bool certain = false; // a trusted shift, or a frame that did not move
    bool operator==(const StitchMatch&) const = default;
};

class StitchEngine {
public:
    // What a canvas cell held before it was first repainted.
    struct FirstRead {
        uint64_t hash = 0;
        std::vector<uint8_t> pixels;
        int move = 0;
        bool telling = false;
    };
    struct PointerRead {
        int row = 0;
        int band = 0;
        bool operator==(const PointerRead&) const = default;
    };
    struct RowRange { // half-open canvas rows
        int lo = 0;
        int hi = 0;
        bool operator==(const RowRange&) const = default;
    };
    using Pointer = std::optional<QPointF>;
    using Hashes = std::vector<uint64_t>;

    StitchEngine();
    StitchEngine(StitchEngine&&) noexcept = default;
    StitchEngine& operator=(StitchEngine&&) noexcept = default;
    StitchEngine(const StitchEngine&) = delete;
    StitchEngine& operator=(const StitchEngine&) = delete;

    // ---- Frame pipeline ----
    // Feeds one picture; the pointer is in the picture's pixels (x from the
    // left, y from the top) when it lies inside the area.
    StitchProgress addFrame(const QImage& image, Pointer pointer = std::nullopt);
    // The same for a frame that is already built (none: a picture that could
    // not become a frame, which changes nothing).
    StitchProgress addFrame(std::optional<StitchFrame> frame, Pointer pointer = std::nullopt);
    // The picture stitched so far, RGBA premultiplied in the reference's colour
    // space; without the right-edge strip unless keepingEdge. Null before the
    // first frame or when the buffer cannot be allocated.
    QImage result(bool keepingEdge = false) const;

    // ---- Read-only properties ----
    int pixelHeight() const { return bodyRows + footRows; }
    bool isLost() const { return failures > 1; }
    int frameWidth() const { return reference ? reference->width : 0; }
    bool lastFrameWasStill() const { return stillRepeats > 0; }
    static int chunk(int row, const std::vector<int>& starts);

    // ---- Offset matching (pure) ----
    using Moving = std::array<bool, 8>;
    struct StillShare {
        int ink = 0;
        double share = 0;
    };
    static std::optional<StitchMatch> match(const StitchFrame& n, const StitchFrame& r, int recentShift);
    static StillShare movingStill(const std::array<int, 8>& bandInk, const std::array<int, 8>& bandSame,
                                  const Moving& moving);
    static int agreeingBands(const StitchFrame& n, const StitchFrame& r, int shift, const Moving& moving);
    static bool landsOutsideOneRun(const StitchFrame& n, const StitchFrame& r, int shift, const Moving& moving);
    static bool movedInABox(const StitchFrame& n, const StitchFrame& r);
    static std::pair<int, int> pinnedRuns(const StitchFrame& n, const StitchFrame& r);
    static double inkHeldAroundChange(const StitchGrayFrame& n, const StitchGrayFrame& r);
    static std::optional<int> estimateOffset(const StitchGrayFrame& n, const StitchGrayFrame& r);
    static std::optional<int> shiftUnderPointer(Pointer pointer, const Hashes& newer, const Hashes& older, int width,
                                                int height);

    // ---- Re-anchoring (reads only) ----
    std::optional<int> reanchorShift(const StitchFrame& n, const StitchFrame& r, Pointer pointer) const;

    // ---- Pointer hover, boxes and covers ----
    void notePointer(Pointer pointer, const StitchFrame& n, const StitchMatch& m);
    void holdHover(const StitchFrame& n, Pointer pointer);
    void releaseHover(const StitchFrame& n, const StitchMatch& m);
    void holdBox(const StitchFrame& n, const Hashes& previous);
    void restoreClosedCovers(const StitchFrame& n, const StitchMatch& m);

    // ---- Canvas rows ----
    void appendRows(const StitchFrame& frame, int from, int to);
    void trimBody(int rows);
    std::vector<int> chunkStarts() const;
    std::vector<uint8_t> readBand(int band, int row, const std::vector<int>& starts) const;
    void paintCanvas(RowRange rows, int band, const StitchFrame& frame, int at);
    void keepFirstReads(RowRange rows, int band, bool telling);

    // ---- Right-edge strip ----
    void readEdge(const StitchFrame& n, const StitchFrame& previous, const StitchMatch& m);
    std::optional<int> edgeStart(const StitchFrame& frame) const;

    // ---- Re-reading rows still in view ----
    // A run of frame rows of one band that re-reading may repaint.
    struct ReadRun {
        int band = 0;
        int start = 0; // frame rows, half-open
        int end = 0;
        bool telling = false; // evidence that the page really moved under it
        bool operator==(const ReadRun&) const = default;
    };
    // Colour runs (closed ranges of one pixel value along a row or column)
    // found while one re-read lasts, shared by all its runs.
    struct StillEnds {
        using Runs = std::unordered_map<int, std::vector<std::pair<int, int>>>;
        Runs newColumns, oldColumns, newRows, oldRows;
    };
    // Compares the rows still in view above the new rows with the canvas and
    // paints what changed there steadily, leaving out hover, highlight boxes,
    // ink that only seems to sit still, highlights the pointer made and
    // shapes fixed in the window.
    void readAgain(const StitchFrame& n, const StitchFrame& previous, const StitchMatch& m, int firstNewRow);
    // Whether every ink pixel of band `band` in frame row `row` moved by
    // `shift` rows between the previous frame and the new one.
    static bool straightInkMoved(const StitchFrame& n, const StitchFrame& previous, int row, int band, int shift);
    // The runs (indices into `runs`) that are highlights the pointer made;
    // remembers them in heldRows.
    std::unordered_set<int> holdHighlights(const std::vector<ReadRun>& runs, const StitchFrame& n, int origin,
                                           int readRows);
    // Whether most changed pixels of a run belong to a flat shape that stays
    // in the window while the page moves under it.
    bool heldInWindow(const StitchFrame& n, const StitchFrame& previous, int band, RowRange rows, int origin,
                      int shift, const std::vector<int>& starts, StillEnds& ends) const;

    // ---- State (single owner; stages read and write it directly) ----
    std::vector<std::vector<uint8_t>> chunks;          // canvas body rows, top first
    std::vector<uint64_t> canvasHashes;                // bodyRows x 8
    std::vector<uint8_t> canvasInked;                  // bodyRows x 8
    std::unordered_map<int, uint64_t> shownOverCanvas; // cell -> hash the window showed
    int bodyRows = 0;
    int footRows = 0;
    std::optional<StitchFrame> reference;
    int lastShift = 0;
    int failures = 0;
    bool pendingReverse = false;
    int stillRepeats = 0;
    bool hasScrolled = false;
    int edgeMoves = 0;
    std::array<int32_t, 64> edgeMisses{};
    std::unordered_map<int, FirstRead> firstReads;
    int moves = 0;
    int lastClosedMove = -2;
    std::vector<PointerRead> pointerReads;
    std::vector<RowRange> heldRows;
    int alignedFrom = 0;
    Hashes lastHashes;
    Hashes restHashes;
    std::optional<StitchFrame> beforeCover;
    int coverMoved = 0;
    std::unordered_set<int> hoverCells;
    std::unordered_set<int> boxCells;
    bool lastStillChangedUnderPointer = false;

private:
    void startCanvas(const StitchFrame& n);
    // Makes n the reference; the old reference's pixel buffer is kept for the
    // next frame when nothing else holds it.
    void replaceReference(StitchFrame&& n);
    void keepSpare(QByteArray&& buffer);

    QByteArray spare_; // pixel buffer of a dropped frame, reused by the next one
};

} // namespace tw
