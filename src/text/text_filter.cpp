#include "text/text_filter.h"

// The rules that turn a reading into Copy Text, in the order they run.
// Rules 1-4 take words out where the page's pixels show a code, a drawing
// or ink read twice; never for a word's spelling or script. Rules 5-9 find
// the text; what none of them reaches goes too: words standing apart from
// all text and read unsurely, or far from its height (a texture's grain,
// a code's squares, key caps beside a label).
// Each rule below says what it takes, its threshold, the case behind it and
// the test rows that hold it: words_test.cpp "NoWordGoesForItsSpelling" (W)
// by name, and the pages of accuracy_test.cpp (A) and reading_test.cpp (R).
//
// 1 code
//   Takes:     a word lying mostly inside a code's box.
//   Threshold: half its box.
//   Case:      a code's squares read as letters.
//   Held by:   A "damaged code", "tabs, a slider and a code";
//              R TheSquaresOfACode...
//
// 2 drawing
//   Takes:     a word whose ink the page shows to be a drawing itself (an
//              outline, title-bar buttons, a close cross lighter or thinner
//              than the text before it or, in its grey, ending its row with
//              a pen's faded caps, a tick alone or in a check box or a
//              circle), or standing in one (a frame close around, a filled
//              shape, a larger drawing's lines), unless its letters are
//              read very surely and no frame mark ends it.
//              Also a word of letters or digits under kFlatInk 0.3 of the
//              height of its line's sure words.
//   Threshold: kDrawnCertainty 0.985 for letters in one.
//   Case:      title-bar buttons "gag" and a bare "x" at 0.989 go, a key
//              cap's "(Z)"; a badge's "K" and a circled grade stay; a tab's
//              close cross "x" goes, a chip's or a card's in its text's
//              grey too, and a ticked box's "3}" and a tick circle's "@";
//              "3 x 4" and a table's lone "x" stay;
//              a contents page's dotted leader read as "66." goes.
//   Held by:   W "title-bar buttons ...", "a close button drawn bare ...",
//              "a circled letter ...", "a contents page's dotted leader ...";
//              A "key caps", "labels", "bare buttons beside a name",
//              "warning and tab-close icons", "dark tabs with thin close
//              crosses", "the letter x", "a table of ticks", "a contents
//              page"; PageInk.ACloseCross..., Crosses.APenCross...,
//              Ticks.ATickInABox... (figures_test.cpp)
//
// 3 icon beside label
//   Takes:     up to kMostIconGlyphs glyphs before a sure word (or after
//              one, ending the line), far taller than its letters, of icon
//              ink (a circle's ring, a strong colour).
//   Threshold: kIconHeightRatio 1.45, kLeastIconWidth 0.7.
//   Case:      a warning sign "AX", a check "V", a marker "Q", radios "O"
//              and "©" go; "ㅋㅋㅋ 좋아" and "Group by" stay.
//   Held by:   W "icons beside labels ...", "a short word after a jamo
//              laugh ..."; A "icons beside labels", "radio rows", "lines
//              ending in by", "Korean chat, short replies".
//
// 4 echo
//   Takes:     a word lying mostly inside a larger word of another line, or
//              one as large of an earlier line; or a word of another line
//              whose text is a part of a longer word's, on its baseline,
//              touching it or lying on it.
//   Threshold: kEchoInside 0.6; kEchoGap 0.5 of the taller line's height.
//   Case:      a descender read again under its line; a line read twice;
//              a word's tail or head read again from ink the reader's box
//              for it left out ("Build uild", "ar archived", "ㅋ ㅋㅋㅋ").
//   Held by:   W "descenders read again ...", "a line read again ...",
//              "a word read again ...", "a word's tail read again ...",
//              "a word's head read again ...", "a jamo of a laugh ...",
//              "a short word a column's gap ...".
//
// 5 anchors
//   Keeps:     sure words side by side holding letters.
//   Threshold: kAnchorLetters 2; sure: kMinCertainty 0.978 mean, or
//              kSureRunLength 4 at 0.985; marks alone kMinMarkConfidence 0.85.
//   Case:      running text; "ememHarbour" glued to a busy backdrop.
//   Held by:   A "prose", "terminal"; R AWordTouchingABusyBackdropIsKept.
//
// 6 lone mark
//   Keeps:     a line of one sure mark on a page with text.
//   Threshold: kStandaloneLow 0.5 of the text's height.
//   Case:      a reply's "?" stays; a texture's "~" goes.
//   Held by:   W "a one-mark reply far from all";
//              R UnsureMarksGoAndRealWordsStay.
//
// 7 lone word at the text's height
//   Keeps:     a word 0.6 to 1.5 heights of its line's text, else 0.7 to
//              1.5 of the page's.
//   Threshold: kUnsureLowOnItsLine, kUnsureLow, kMostUnsureHeightRatio,
//              kLoneCertainty 0.94.
//   Case:      a chart's "0" at 0.940 and "60Hz" at 0.941 stay, a table's
//              lone "1" cell on the row of "push" too; a texture's "ae" at
//              0.939 goes, and its "nae" at 0.954 on a line of its own.
//   Held by:   W "a file name far ...", "a table's lone digit ...", "the
//              grain of a texture ..."; A "bar chart", "chart with a lone
//              0", "a table with a lone 0"; R UnsureMarksGoAndRealWords...
//
// 8 lone sure word elsewhere
//   Keeps:     a word 0.5 to 2 heights of its line's text, or to 3 of the
//              page's.
//   Threshold: kStandaloneLow, kMostHeightRatio, kStandaloneHigh;
//              kMinCertainty up to 2 letters, else kStandaloneCertainty 0.97.
//   Case:      a grade and a page number stay; a row of buttons read "Ooo"
//              at 0.964 goes.
//   Held by:   W "a lone label", "a capital and a bracket ...";
//              A "labels", "a page number".
//
// 9 neighbours
//   Keeps:     a word on the baseline of text (a mark: of the line's text),
//              or down its block (from any word of a line run across two
//              columns).
//   Threshold: kNeighbourGap 8 heights; kMostHeightRatio 2 when sure,
//              kMostUnsureHeightRatio 1.5 when not.
//   Case:      a terminal's columns, "x = y + 1;", "$ we", a prompt's "$"
//              under a line run across two windows stay; key caps "10110"
//              beside a label go.
//   Held by:   W "footnote marks ...", "jamo in a chat"; A "terminal
//              listing", "key caps", "a whole screen".

#include "reading/ocr_layout.h"

#include <algorithm>

namespace tw {

namespace {

double area(const Rect& r) { return r.isNull() ? 0 : r.width() * r.height(); }

TextFilter::Lines keepEach(TextFilter::Lines lines, const std::function<bool(const ocr::Word&)>& keep) {
    TextFilter::Lines out;
    out.reserve(lines.size());
    for (const ocr::TextObservation& line : lines) {
        ocr::TextObservation kept = TextFilter::keepWords(line, keep);
        if (!kept.text.trimmed().isEmpty()) out.push_back(std::move(kept));
    }
    return out;
}

} // namespace

ocr::TextObservation TextFilter::keepWords(const ocr::TextObservation& line,
                                           const std::function<bool(const ocr::Word&)>& keep) {
    if (line.words.empty()) return line;
    ocr::TextObservation out;
    out.imageSize = line.imageSize;
    out.box = Rect::null();
    int previous = -2;  // the index of the last word kept
    double confidence = 0;
    for (int i = 0; i < int(line.words.size()); ++i) {
        const ocr::Word& w = line.words[size_t(i)];
        if (!keep(w)) continue;
        // Neighbours keep what stood between them (a space, or nothing
        // between Hangul syllables); words brought together get a space.
        if (!out.words.empty()) {
            if (previous == i - 1) {
                const ocr::Word& before = line.words[size_t(previous)];
                const int from = before.start + before.length;
                out.text += line.text.mid(from, w.start - from);
            } else {
                out.text += QLatin1Char(' ');
            }
        }
        ocr::Word moved = w;
        moved.start = int(out.text.size());
        out.text += line.text.mid(w.start, w.length);
        out.words.push_back(moved);
        const int shift = moved.start - w.start;
        for (const ocr::Word& g : line.glyphs) {
            if (g.start < w.start || g.start + g.length > w.start + w.length) continue;
            ocr::Word glyph = g;
            glyph.start += shift;
            out.glyphs.push_back(glyph);
        }
        // The line is where its words are: the reader's line took in what
        // was left out (a code's squares beside a label).
        out.box = out.box.united(w.box.isNull() ? line.box : w.box);
        confidence += w.confidence;
        previous = i;
    }
    if (out.words.empty()) return out;
    if (out.words.size() == line.words.size()) return line;
    out.confidence = float(confidence / double(out.words.size()));
    return out;
}

TextFilter::Lines TextFilter::outsideCodes(Lines lines, const std::vector<ocr::Barcode>& codes) {
    if (codes.empty()) return lines;
    auto insideACode = [&codes](const Rect& box) {
        const double own = area(box);
        if (own <= 0) return false;
        return std::any_of(codes.begin(), codes.end(), [&](const ocr::Barcode& c) {
            return area(box.intersection(c.box)) >= 0.5 * own;
        });
    };
    // A line without word boxes is judged by its own box.
    std::erase_if(lines, [&](const ocr::TextObservation& l) { return l.words.empty() && insideACode(l.box); });
    return keepEach(std::move(lines), [&](const ocr::Word& w) { return !insideACode(w.box); });
}

float TextFilter::certainty(const ocr::TextObservation& line, const ocr::Word& word) {
    return ocr::layout::certainty(line, word);
}

namespace {

// Whether the word holds kSureRunLength letters or digits in a row, each
// read at kSureRunCertainty or better.
bool holdsASureRun(const ocr::TextObservation& line, const ocr::Word& word) {
    int run = 0;
    for (const ocr::Word& g : line.glyphs) {
        if (g.start < word.start || g.start + g.length > word.start + word.length) continue;
        const QString ch = line.text.mid(g.start, g.length);
        const bool letter = !ch.isEmpty() && ch.front().isLetterOrNumber();
        run = letter && g.confidence >= TextFilter::kSureRunCertainty ? run + 1 : 0;
        if (run >= TextFilter::kSureRunLength) return true;
    }
    return false;
}

} // namespace

bool TextFilter::isSure(const ocr::TextObservation& line, const ocr::Word& word) {
    // A word's own confidence is that of its worst character, so one odd
    // character in a long path or name sinks it; the mean of its characters
    // tells text from marks far better.
    if (certainty(line, word) < kMinCertainty) return holdsASureRun(line, word);
    const QString text = line.text.mid(word.start, word.length);
    const bool spelled = std::any_of(text.begin(), text.end(), [](QChar c) { return c.isLetterOrNumber(); });
    return spelled || word.confidence >= kMinMarkConfidence;
}

namespace {

// Every word of a reading, by line and place in it.
struct WordAt {
    int line = 0, word = 0;
};

int lettersIn(const ocr::TextObservation& line, const ocr::Word& word) {
    const QString text = line.text.mid(word.start, word.length);
    return int(std::count_if(text.begin(), text.end(), [](QChar c) { return c.isLetterOrNumber(); }));
}

// A word's height within its line: a box reaching far beyond the line's
// took in what lies around the word (a title bar's band, an icon). Marks
// alone are as tall as their own ink: a grid's line read as "|" reaches
// far beyond the row it crosses.
double heightOf(const ocr::TextObservation& line, const ocr::Word& w) {
    if (w.box.isNull()) return 0;
    if (line.box.isNull() || lettersIn(line, w) == 0) return w.box.height();
    return std::max(0.0, std::min(w.box.maxY(), line.box.maxY()) - std::max(w.box.minY(), line.box.minY()));
}

// The height of a line's text: the median of its words' heights.
double textHeight(const ocr::TextObservation& line) {
    std::vector<double> hs;
    for (const ocr::Word& w : line.words)
        if (heightOf(line, w) > 0) hs.push_back(heightOf(line, w));
    if (hs.empty()) return line.box.isNull() ? 0 : line.box.height();
    std::nth_element(hs.begin(), hs.begin() + long(hs.size() / 2), hs.end());
    return hs[hs.size() / 2];
}

double gapBetween(const Rect& a, const Rect& b) {
    return std::max(b.minX() - a.maxX(), a.minX() - b.maxX());
}

// Which words could stand together: along one baseline (next to each other
// in a line, or the ends of two pieces of one visual line, as a terminal's
// number column is a piece of its own), or down one block of lines.
class Neighbours {
public:
    struct Link {
        WordAt to;
        bool along; // else down a block
    };

    explicit Neighbours(const TextFilter::Lines& lines) : lines_(lines) {
        first_.resize(lines.size() + 1, 0);
        for (size_t i = 0; i < lines.size(); ++i) first_[i + 1] = first_[i] + int(lines[i].words.size());
        links_.resize(size_t(first_.back()));
        for (const ocr::TextObservation& l : lines) heights_.push_back(textHeight(l));
        for (size_t i = 0; i < lines.size(); ++i)
            for (size_t k = 0; k + 1 < lines[i].words.size(); ++k) link({int(i), int(k)}, {int(i), int(k + 1)}, true);
        for (size_t i = 0; i < lines.size(); ++i)
            for (size_t j = 0; j < lines.size(); ++j) {
                if (i == j || lines[i].words.empty() || lines[j].words.empty()) continue;
                if (piecesOfOneLine(i, j)) link({int(i), int(lines[i].words.size()) - 1}, {int(j), 0}, true);
                linkInBlock(i, j);
            }
    }
    int index(WordAt w) const { return first_[size_t(w.line)] + w.word; }
    const std::vector<Link>& of(WordAt w) const { return links_[size_t(index(w))]; }
    int count() const { return first_.back(); }
    const ocr::Word& word(WordAt w) const { return lines_[size_t(w.line)].words[size_t(w.word)]; }
    double height(WordAt w) const { return heightOf(lines_[size_t(w.line)], word(w)); }
    double lineHeight(int line) const { return heights_[size_t(line)]; }

private:
    // Lines of a block are this much as tall as each other at most, and
    // their text this many heights apart at most.
    static constexpr double kBlockHeightRatio = 1.5;
    static constexpr double kBlockLineGap = 1.5;

    bool similar(size_t i, size_t j, double ratio) const {
        const double low = std::min(heights_[i], heights_[j]), high = std::max(heights_[i], heights_[j]);
        return low > 0 && high <= ratio * low;
    }
    // Line j goes on line i to its right, on the same baseline.
    bool piecesOfOneLine(size_t i, size_t j) const {
        const ocr::Word &end = lines_[i].words.back(), &start = lines_[j].words.front();
        if (end.box.isNull() || start.box.isNull() || start.box.midX() <= end.box.midX()) return false;
        return ocr::layout::oneBaseline(end.box, start.box, heights_[i], heights_[j]);
    }
    // Line j is the next line of line i's block: just below it, as tall,
    // starting or ending where it does (a listing's numbers and code, a
    // paragraph). The reader may be unsure of every word of a line of code
    // ("x = y + 1;"), yet it stands in the block's rows; noise stands in no
    // row of a block.
    void linkInBlock(size_t i, size_t j) {
        linkAcrossColumns(i, j);
        const Rect a = extent(lines_[i]), b = extent(lines_[j]);
        if (a.isNull() || b.isNull() || !similar(i, j, kBlockHeightRatio)) return;
        const double h = std::min(heights_[i], heights_[j]);
        const double gap = a.minY() - b.maxY();
        if (gap < 0 || gap > kBlockLineGap * h) return;
        const int lastI = int(lines_[i].words.size()) - 1, lastJ = int(lines_[j].words.size()) - 1;
        if (std::abs(a.minX() - b.minX()) <= h) link({int(i), 0}, {int(j), 0}, false);
        if (std::abs(a.maxX() - b.maxX()) <= h) link({int(i), lastI}, {int(j), lastJ}, false);
    }
    // A line the reader ran across two columns (an editor's line and a
    // terminal's beside it) holds the word the next line of a column starts
    // under: as tall as it, just above it, at its left edge.
    void linkAcrossColumns(size_t i, size_t j) {
        const ocr::Word& start = lines_[j].words.front();
        const double hs = heightOf(lines_[j], start);
        if (start.box.isNull() || hs <= 0) return;
        for (size_t k = 1; k < lines_[i].words.size(); ++k) {
            const ocr::Word& o = lines_[i].words[k];
            const double ho = heightOf(lines_[i], o);
            if (o.box.isNull() || ho <= 0 || std::max(ho, hs) > kBlockHeightRatio * std::min(ho, hs)) continue;
            const double h = std::min(ho, hs), gap = o.box.minY() - start.box.maxY();
            if (gap >= 0 && gap <= kBlockLineGap * h && std::abs(o.box.minX() - start.box.minX()) <= h)
                link({int(i), int(k)}, {int(j), 0}, false);
        }
    }
    // The reach of a line's words (its box when they have none).
    static Rect extent(const ocr::TextObservation& line) {
        Rect r = Rect::null();
        for (const ocr::Word& w : line.words)
            if (!w.box.isNull()) r = r.united(w.box);
        return r.isNull() ? line.box : r;
    }
    void link(WordAt a, WordAt b, bool along) {
        links_[size_t(index(a))].push_back({b, along});
        links_[size_t(index(b))].push_back({a, along});
    }
    const TextFilter::Lines& lines_;
    std::vector<double> heights_;
    std::vector<int> first_; // the index of each line's first word
    std::vector<std::vector<Link>> links_;
};

// Whether `to` stands beside a word of text `height` high on its baseline:
// near enough, and not far taller (an icon beside a label); a word the
// reader is unsure of not even as tall as that (a row of key caps).
bool besideText(const Neighbours& near, WordAt from, WordAt to, double height, bool sure) {
    const Rect &a = near.word(from).box, &b = near.word(to).box;
    if (a.isNull() || b.isNull() || height <= 0) return false;
    const double most = sure ? TextFilter::kMostHeightRatio : TextFilter::kMostUnsureHeightRatio;
    return gapBetween(a, b) <= TextFilter::kNeighbourGap * height && near.height(to) <= most * height;
}

// The marks a frame's edges read as.
bool isFrameMark(QChar c) { return QStringLiteral("|\u00A6()[]{}").contains(c); }

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::nth_element(v.begin(), v.begin() + long(v.size() / 2), v.end());
    return v[v.size() / 2];
}

} // namespace

namespace {

// Which words (in Neighbours' order) are echoes: a word of one line lying
// mostly inside a larger word of another (a descender read again under its
// line), or on the same ink as a word of an earlier line (a line read twice:
// each piece of ink is read once); or a word of another line on that word's
// baseline, its text a part of that word's, lying partly on it or touching
// it (the reader may place a word's characters on part of its ink, and the
// rest, read again, reads as its tail: "uild" after "Build", "ar" on
// "archived", "ㅋ" before "ㅋㅋㅋ"). Within a line the reader's word boxes
// overlap now and then ("inventory." reaching over the "py" after it);
// drawings are no words to echo.
std::vector<uint8_t> echoesIn(const TextFilter::Lines& lines) {
    struct Box {
        Rect box;
        size_t line;
        QString text;
    };
    std::vector<Box> boxes;
    for (size_t i = 0; i < lines.size(); ++i)
        for (const ocr::Word& w : lines[i].words)
            if (!TextFilter::isDrawing(lines[i], w)) boxes.push_back({w.box, i, lines[i].text.mid(w.start, w.length)});
    std::vector<uint8_t> out;
    for (size_t i = 0; i < lines.size(); ++i)
        for (const ocr::Word& w : lines[i].words) {
            const double own = area(w.box);
            const QString text = lines[i].text.mid(w.start, w.length);
            out.push_back(own > 0 && std::any_of(boxes.begin(), boxes.end(), [&](const Box& other) {
                              const double theirs = area(other.box);
                              if (other.line == i) return false;
                              if ((theirs > own || (theirs == own && other.line < i)) &&
                                  area(w.box.intersection(other.box)) >= TextFilter::kEchoInside * own)
                                  return true;
                              // A part of its text, beside it.
                              const double h = std::max(lines[i].box.height(), lines[other.line].box.height());
                              return text.size() < other.text.size() && other.text.contains(text) &&
                                     ocr::layout::oneBaseline(w.box, other.box, lines[i].box.height(),
                                                              lines[other.line].box.height()) &&
                                     gapBetween(w.box, other.box) <= TextFilter::kEchoGap * h;
                          }));
        }
    return out;
}

} // namespace

namespace {

double medianGlyphHeight(const ocr::TextObservation& line, const ocr::Word& word) {
    std::vector<double> hs;
    for (const ocr::Word& g : line.glyphs) {
        if (g.start < word.start || g.start + g.length > word.start + word.length || g.box.isNull()) continue;
        const QString ch = line.text.mid(g.start, g.length);
        if (!ch.isEmpty() && ch.front().isLetterOrNumber()) hs.push_back(g.box.height());
    }
    return hs.empty() ? word.box.height() : median(std::move(hs));
}

int glyphsIn(const ocr::TextObservation& line, const ocr::Word& word) {
    return int(std::count_if(line.glyphs.begin(), line.glyphs.end(), [&](const ocr::Word& g) {
        return g.start >= word.start && g.start + g.length <= word.start + word.length;
    }));
}

} // namespace

bool TextFilter::isIconBesideLabel(const ocr::TextObservation& line, int index) {
    const int count = int(line.words.size());
    if (index < 0 || index >= count || count < 2) return false;
    const ocr::Word& w = line.words[size_t(index)];
    if (!w.iconInk || w.box.isNull() || glyphsIn(line, w) > kMostIconGlyphs) return false;
    // The label after it (a row of radio buttons holds several), or before
    // it at the line's end.
    auto labels = [&](int at) {
        if (at < 0 || at >= count) return false;
        const ocr::Word& label = line.words[size_t(at)];
        if (label.box.isNull() || lettersIn(line, label) < kAnchorLetters || !isSure(line, label)) return false;
        const double letters = medianGlyphHeight(line, label), h = w.box.height();
        return letters > 0 && h >= kIconHeightRatio * letters && w.box.width() >= kLeastIconWidth * h &&
               gapBetween(w.box, label.box) <= h;
    };
    return labels(index + 1) || (index == count - 1 && labels(index - 1));
}

namespace {

// A word of letters or digits under this part of the height of the words
// its line reads surely is a drawn line read as letters: a contents page's
// dotted leader ("66.", "ee") is a pixel or two high, where the flattest
// letters of a line stand half as high as its tallest. A word of marks
// alone so flat is a leader too where it is wider than kLeaderWidth of
// those heights ("..........", where an ellipsis is as wide as one).
constexpr double kFlatInk = 0.3;
constexpr double kLeaderWidth = 3.0;

bool isFlat(const ocr::TextObservation& line, const ocr::Word& w) {
    if (w.box.isNull()) return false;
    std::vector<double> heights;
    for (const ocr::Word& o : line.words)
        if (&o != &w && !o.box.isNull() && lettersIn(line, o) > 0 && TextFilter::isSure(line, o))
            heights.push_back(o.box.height());
    if (heights.empty()) return false;
    const double text = median(std::move(heights));
    return w.box.height() < kFlatInk * text && (lettersIn(line, w) > 0 || w.box.width() > kLeaderWidth * text);
}

} // namespace

bool TextFilter::isDrawing(const ocr::TextObservation& line, const ocr::Word& w) {
    if (isFlat(line, w)) return true;
    if (!w.drawn) return false;
    if (w.drawnItself) return true;
    // A circled letter or digit read very surely is text; marks are not,
    // nor letters between a frame's edges read as marks ("|x", "(Z)").
    const QString text = line.text.mid(w.start, w.length);
    if (text.isEmpty() || lettersIn(line, w) == 0 || isFrameMark(text.front()) || isFrameMark(text.back())) return true;
    return certainty(line, w) < kDrawnCertainty;
}

TextFilter::Lines TextFilter::textWords(Lines lines) {
    const Neighbours near(lines);
    const size_t count = size_t(near.count());
    std::vector<uint8_t> sure(count, 0), grouped(count, 0), admissible(count, 0);
    // The height of the text each kept word stands with; 0 = not kept.
    std::vector<double> text(count, 0);
    std::vector<WordAt> all;
    const std::vector<uint8_t> echoes = echoesIn(lines);
    for (int i = 0; i < int(lines.size()); ++i)
        for (int k = 0; k < int(lines[size_t(i)].words.size()); ++k) {
            const ocr::TextObservation& line = lines[size_t(i)];
            const ocr::Word& w = line.words[size_t(k)];
            const size_t at = size_t(near.index({i, k}));
            // Rules 2-4: what a drawing makes of itself and the echoes of
            // ink read already are no text; any other word may be, however
            // spelled.
            admissible[at] = !isDrawing(line, w) && !isIconBesideLabel(line, k) && !echoes[at];
            sure[at] = admissible[at] && isSure(line, w) && lettersIn(line, w) > 0 && heightOf(line, w) > 0;
            all.push_back({i, k});
        }

    // Rule 5, anchors: runs of sure words side by side with enough letters.
    std::vector<WordAt> queue;
    std::vector<double> anchorHeights, lineText(lines.size(), 0);
    for (const WordAt& start : all) {
        const size_t s = size_t(near.index(start));
        if (!sure[s] || grouped[s]) continue;
        std::vector<WordAt> group{start};
        grouped[s] = 1;
        int letters = 0;
        double height = 0;
        for (size_t g = 0; g < group.size(); ++g) {
            const double own = near.height(group[g]);
            letters += lettersIn(lines[size_t(group[g].line)], near.word(group[g]));
            height = std::max(height, own);
            for (const Neighbours::Link& n : near.of(group[g])) {
                const size_t ni = size_t(near.index(n.to));
                if (n.along && sure[ni] && !grouped[ni] && besideText(near, group[g], n.to, own, true) &&
                    own <= kMostHeightRatio * near.height(n.to)) {
                    grouped[ni] = 1;
                    group.push_back(n.to);
                }
            }
        }
        if (letters < kAnchorLetters) continue;
        for (const WordAt& a : group) {
            text[size_t(near.index(a))] = height;
            anchorHeights.push_back(near.height(a));
            double& own = lineText[size_t(a.line)];
            own = std::max(own, near.height(a));
            queue.push_back(a);
        }
    }
    // Rules 6-8: words standing on their own.
    const double pageText = median(anchorHeights);
    for (const WordAt& a : all) {
        const size_t i = size_t(near.index(a));
        if (text[i] > 0 || !admissible[i]) continue;
        const ocr::TextObservation& line = lines[size_t(a.line)];
        const ocr::Word& w = near.word(a);
        const int letters = lettersIn(line, w);
        const double h = near.height(a);
        if (h <= 0) continue;
        const double besides = lineText[size_t(a.line)];
        if (letters == 0) {
            // Marks stand on their own, a line of their own, where the page
            // holds text, as tall as a small letter of it at least (a
            // reply's "?"; a texture's "~" or "*" is far smaller), and bring
            // no neighbours with them.
            const double around = besides > 0 ? besides : pageText;
            if (line.words.size() > 1 || around <= 0 || !isSure(line, w) || h < kStandaloneLow * around) continue;
            text[i] = h;
            continue;
        }
        const float sure = certainty(line, w);
        const double around = besides > 0 ? besides : pageText;
        // At the height of the text around, a word on no drawing is text
        // though the reader is less sure of it (a file name whose next cell
        // stands far off, a chart's lone "0"); elsewhere only a sure one is.
        const double low = besides > 0 ? kUnsureLowOnItsLine : kUnsureLow;
        if (around > 0 && h >= low * around && h <= kMostUnsureHeightRatio * around && sure >= kLoneCertainty) {
            // It stands with that text: its neighbours are as far off as
            // that text's are (a table's next cell on its row).
            text[i] = std::max(h, around);
            queue.push_back(a);
            continue;
        }
        if (sure < (letters <= kStandaloneShort ? kMinCertainty : kStandaloneCertainty)) continue;
        if (besides > 0 ? h < kStandaloneLow * besides || h > kMostHeightRatio * besides
                        : pageText > 0 && (h < kStandaloneLow * pageText || h > kStandaloneHigh * pageText))
            continue;
        text[i] = h;
        queue.push_back(a);
    }
    // Rule 9: whatever stands beside text on its baseline, or in its block,
    // is text too, and stands with text of the same height.
    for (size_t q = 0; q < queue.size(); ++q) {
        const WordAt k = queue[q];
        const double height = text[size_t(near.index(k))];
        for (const Neighbours::Link& n : near.of(k)) {
            const size_t ni = size_t(near.index(n.to));
            if (text[ni] > 0 || !admissible[ni]) continue;
            // A mark beside letters of the x-height ("$ we") is measured
            // against the line's text, ascenders and all: letters of the
            // x-height are no measure of a line's marks.
            const bool mark = lettersIn(lines[size_t(n.to.line)], near.word(n.to)) == 0;
            const double beside = mark ? std::max(height, lines[size_t(k.line)].box.height()) : height;
            if (n.along && !besideText(near, k, n.to, beside, sure[ni])) continue;
            text[ni] = n.along ? height : near.lineHeight(n.to.line);
            queue.push_back(n.to);
        }
    }

    Lines out;
    out.reserve(lines.size());
    for (int i = 0; i < int(lines.size()); ++i) {
        const ocr::TextObservation& line = lines[size_t(i)];
        const ocr::Word* first = line.words.data();
        ocr::TextObservation left = keepWords(line, [&](const ocr::Word& w) {
            return text[size_t(near.index({i, int(&w - first)}))] > 0;
        });
        if (!left.text.trimmed().isEmpty()) out.push_back(std::move(left));
    }
    return out;
}

} // namespace tw
