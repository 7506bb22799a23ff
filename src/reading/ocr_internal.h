#pragma once
// What the stages of reading a picture's text share: the engines and their
// pools, the job of reading one span of the page and the looks it takes,
// the symbols of a word, rows read again as blocks and words read again
// alone. Internal to the ocr module.
#include "reading/ocr.h"
#include "reading/ocr_page.h"
#include "system/work_threads.h"

#include <QImage>
#include <QPoint>
#include <QString>
#include <tesseract/publictypes.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class QThreadPool;

namespace tesseract {
class LTRResultIterator;
class TessBaseAPI;
} // namespace tesseract

namespace tw::ocr::detail {

// The reader's failures, in the words the user is shown.
Error error(Error::Code kind);

// The engines of one pool's readers. A reading takes an engine of its
// languages that no one is using, or makes one, and gives it back after, so
// a later reading on any thread starts warm. After kIdleSpell without a
// reading the engines are released and the heap trimmed. The user's and the
// indexer's readers have a cache each: an idle-class thread never holds a
// lock a user's reading waits for.
class EngineCache {
public:
    using Api = std::unique_ptr<tesseract::TessBaseAPI>;

    Api take(const QString& models, bool dictionaries);
    void give(const QString& models, bool dictionaries, Api api);
    int count();

    // Kept to the end of the process: the reaper sleeps in it.
    static EngineCache& of(bool background);

private:
    static constexpr size_t kMostFree = 24;

    static QString keyOf(const QString& models, bool dictionaries);
    static Api make(const QString& models, bool dictionaries);
    void reap();

    struct Entry {
        QString key;
        Api api;
    };
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Entry> free_;
    int busy_ = 0;
    std::chrono::steady_clock::time_point lastUse_{};
    std::thread reaper_;
};

// The results of the engine's last reading, symbol by symbol, in the order
// of the page: its lines top to bottom, their words left to right. Only
// `models` of a script written right to left take the iterator that puts
// words in their logical order, which walks the page from its start at
// every word and line and costs a dense page a tenth of its reading.
std::unique_ptr<tesseract::LTRResultIterator> resultsOf(tesseract::TessBaseAPI* api, const QString& models);

// Tesseract's own threads spin on every core while it reads; one reading per
// thread and several threads read faster together. The variable only counts
// when it is set before the process starts, so the nesting limit is what
// keeps each reading thread's regions to itself.
void oneOpenMPThread();

// The readers' own pools: the user's, and the indexer's on the lowest CPU
// class. Their threads end after a while without work.
QThreadPool* readers(bool background);

// Set when one span fails or runs out of time, so the others stop too; or
// from outside, by whoever asked for the reading.
struct Stop {
    std::atomic<bool> flag{false};
    std::shared_ptr<const std::atomic<bool>> outside;
    // A background reading's: it sleeps at its points while the user's work
    // runs (work::yieldToUserWork).
    bool yields = false;
    bool stopped() const { return flag.load() || (outside && outside->load()); }
    void yieldToUser() const {
        if (yields) work::yieldToUserWork([this] { return stopped(); });
    }
};

// Reads one span of rows of the page, whose boxes come out in the picture's
// y-up pixels.
struct SpanJob {
    const QImage* page;  // the prepared page, not scaled
    const QImage* colour; // the picture itself, opaque; null when reading fast
    const Page* prepared; // the page whose rows `page` holds
    int ground;          // its ground's grey
    Band span;           // rows of the page
    double scale;        // reading pixels per picture pixel
    int typical;         // the text's height on the page, in its pixels
    Size pictureSize;
    QString models;
    bool dictionaries;
    bool fast;
    bool background;
    std::chrono::steady_clock::time_point deadline;  // epoch = none
    Stop* stop;
    std::atomic<int>* engineRuns; // null when not counted
    // The models of `models` but those of Hangul, kana and Han: figures
    // among Latin text are read again with them alone.
    QString figureModels;
};

// The rows of a span as they are read: scaled by the thread that reads them,
// so the spans of a page scale in parallel.
struct SpanImage {
    QImage image;
    double scaleX = 1, scaleY = 1;  // reading pixels per picture pixel
    QPoint origin;                  // of a part of the span: its place in the span's reading pixels
};

SpanImage spanImage(const SpanJob& job);

// One symbol of a word as the reader gives it, in reading pixels.
struct Symbol {
    QString text;
    bool placed = false;
    int left = 0, top = 0, right = 0, bottom = 0;
    float confidence = 0;
    bool inked = false;
    // Runs of inked columns in its box, blank columns between them: a box
    // over one glyph holds one, one taking in its neighbour too ("(7",
    // "66") two or more.
    int pieces = 0;
};

// Whether symbol i of a word is no character of its own. The network
// sometimes names one piece of ink twice: a sliver at the edge of the glyph
// beside it, read unsurely, as a mark or a digit ("12." or "212" for "12",
// "13°", "x_", "130" for "13"). Letters are never taken for such, as a
// ligature's letters share their ink; but the same letter named twice
// on one glyph's ink, in either case, is one letter ("Ss" for "S", "ㅋㅋ"
// for "ㅋ"), the surer kept. The box such an echo lies in is one glyph
// wide: two like glyphs side by side ("66", "tt") often have the second's
// box within the first's. A symbol of blank space is no
// character either, nor one placed where there is no ink (the "=" it reads
// now and then in the wide gap of a terminal's columns).
bool isEcho(const std::vector<Symbol>& word, size_t i);

// Whether the marks of a word before its first letter or digit lie on that
// glyph's own ink: read before a number in a wide grid, "#12" or "«#14" for
// "12", however sure the reader is of them.
bool isLeadingEcho(const std::vector<Symbol>& word, size_t i);

// How a reading of a span counts: the first one is the span's; a second
// look at part of it only adds to that, so when it fails or runs out of
// time the first stands and the other spans go on.
enum class Look { first, second };

// Reads the span's picture with the layout `mode` into lines, their boxes
// in the picture's y-up pixels.
Result<std::vector<TextObservation>> readSpanAs(const SpanJob& job, const SpanImage& span,
                                                tesseract::TessBaseAPI* api, tesseract::PageSegMode mode,
                                                Look look = Look::first);

// Reads one span of the page: its first look, and the second looks at what
// that read wrong or left out.
Result<std::vector<TextObservation>> readSpan(const SpanJob& job);

// Rows of the page (from its top) that a second look reads again.
struct Rows {
    double top = 0, bottom = 0;
};

// So many rows cut into pieces close together make a span read again as a
// block (see rowsInPieces).
inline constexpr int kLeastRowsInPieces = 2;

// Reads again, each as one block of text, the parts of the span where text
// seems to stand but that `lines` do not cover, and adds what they hold.
// What was read already is blanked in the part, so nothing is read twice.
// The page rows of the parts read unsurely and left out come back: the
// block reading looks at them again. A part whose reading fails is left
// as it was.
std::vector<Rows> readUnread(const SpanJob& job, const SpanImage& span, tesseract::TessBaseAPI* api,
                             std::vector<TextObservation>& lines);

// Visual rows of a reading that the page layout cut into pieces standing
// close together (a listing's columns, a calendar's days, a table's
// cells), as page rows. `cutWords` counts the cuts closer than a space:
// those split a word ("Dec" and ")").
std::vector<Rows> rowsInPieces(const std::vector<TextObservation>& lines, double pictureHeight, int& cutWords);

// The rows to read again as blocks: those given, each with a line's height
// of room above and below, out to the next blank row (a line cut in half
// reads as something else), joined where they are as close as a table's
// rows (the rows between may have lost cells too); within the span.
std::vector<Band> blocksAround(std::vector<Rows> rows, const SpanJob& job);

// Rows cut into pieces close together are a listing or a grid of short
// words, whose layout the page analysis gets wrong now and then: it leaves
// a column out (read again on its own, it reads unsurely), or a day, or
// cuts a word at a colon. Read as one block of uniform lines, larger where
// the text is small, such rows come whole. Only those rows are read again,
// and the block's reading is taken where it reads more surely than the
// lines of the first reading it would replace; a block whose reading fails
// leaves them as they were.
void readBlocks(const SpanJob& job, tesseract::TessBaseAPI* api, const std::vector<Band>& blocks,
                std::vector<TextObservation>& lines);

// The reader places a word's last character only roughly; the ink does not
// lie. Its boxes reach as high and low as anything tall on the line (an icon
// beside a label) now and then: a box is as high as its own ink.
Rect fitted(const Rect& box, const Page& page);

// Gives word i of `line` the sign and the opening bracket its ink shows
// before its figure where the reader lost them: took the sign for part of
// the first digit ("6.8%" for "-6.8%") or of the bracket ("(2.18%)"), for a
// mark ("$4.2%") or a digit ("44.2%", "(41.63%)"), or left either out. The
// glyphs the reader placed on the marks' ink tell which: none, or one
// reaching over the digit too, and the mark goes before the figure; one on
// a mark alone is that mark, misread or not; one on the bracket and the
// sign is the bracket. Only a word whose first letter or digit is a digit,
// lacking a mark its ink shows, with no other word's glyph on the marks.
// First the points between its digits that its ink shows and its reading
// lacks go in between the digits on either side ("-125," for "-12.5,").
void keepSign(TextObservation& line, size_t i, const Page& page);

// Reads again, each on its own, the words of `lines` read unsurely: from the
// picture's own colours around the word, thresholded channel by channel, so
// ink that stands apart from its ground in one channel stays bold. Read
// within its line, such a word is measured against the line's other ink
// (an icon beside a label, a button's frame); alone, it is read whole. The
// new reading is taken when it is one word, read surely and more surely
// than before.
void readUnsureWords(const SpanJob& job, tesseract::TessBaseAPI* api, std::vector<TextObservation>& lines);

// Takes character `at` of `line`, within its word i, out of it.
void removeChar(TextObservation& line, size_t i, int at);

// Puts the one word of `by` in place of word i of `line`, its box `box`.
void replaceWord(TextObservation& line, size_t i, const TextObservation& by, const Rect& box);

// Reads again each word of `lines` holding a digit, alone and larger, at
// two sizes: small text's digits read so far better ("(5.17%)" read
// "(6.17%)" at 13 px, right at 1.5 and 2 times). A figure is copied as two
// of the three readings agree on it, or not at all: a figure copied is the
// one drawn or none, never another.
void checkFigures(const SpanJob& job, tesseract::TessBaseAPI* api, std::vector<TextObservation>& lines);

// Gives a word of one glyph read unsurely, or a glyph read unsurely within
// a word, the reading of a glyph of its line, or else of another of the
// lines, whose ink is the same, read surely: the same ink is the same
// character ("ㅠㅠ" read "7ㅠ", "prices[1]" read "prices(1]" beside
// "prices[", a monospace "ls -l" read "1s -1" above "total").
void readTwins(std::vector<TextObservation>& lines, const Page& page, int ground);

// Gives a glyph read less than quite surely on a line in cells (a
// terminal's, a listing's) the reading most glyphs of such lines with its
// ink read surely: in cells the same ink is the same character, and one
// character for another changes what a command does ("ls -l" read
// "ls -1"). Over the lines of every span of a part, once all are read, and
// after the figures' last look, which reads a figure's glyphs alone.
void readLookalikes(std::vector<TextObservation>& lines, const Page& page, int ground);

} // namespace tw::ocr::detail
