// Second looks at words: a word read unsurely read again alone, from the
// picture's own colours; and what the ink of a word says once it is read,
// its box fitted to the ink and the sign before a figure the reader lost.
#include "reading/ocr_internal.h"

#include "reading/ocr_layout.h"
#include "reading/ocr_page.h"

#include <QPoint>
#include <QRect>
#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <optional>

namespace tw::ocr {

namespace {

// A word whose least sure character the reader is less sure of than this
// is read again on its own: a button's "Ok" for "OK" is read at 0.59, a
// table's cells at 0.36-0.77, where most words of running text read at
// 0.85 or more.
constexpr float kLeastSureWord = 0.8f;
// A word of so many characters or fewer read unsurely alone is read again
// from the page's greys, this much larger, where it stands among text
// (amongText)...
constexpr int kMostGreyLetters = 3;
constexpr std::array<double, 3> kGreyScales{1.5, 2.0, 2.5};
// ... at most this many times as tall as that text (a brace reaches below
// a listing's words, an icon beside a label stands far taller).
constexpr double kMostGreyHeight = 1.4;

// A glyph on the ink of a sign or a bracket the reader lost that reaches
// this part of a digit's height past it is a glyph of its own.
constexpr double kPastMarks = 0.4;

// A glyph is read again from its twin (readTwins), on its line or another of
// its span, when their inks, greys this far from the ground, share this
// much; the twin is read this surely. Two
// renderings of one character at other sub-pixel places share nearly all
// their ink ("ㅠ" beside "ㅠ", "[" beside "[": 1.0); one stroke more or less
// or one turned another way (a "7" beside a "ㅠ", a "(" beside a "[")
// leaves far less.
constexpr int kTwinInk = 48;
constexpr double kTwinShare = 0.85;
constexpr float kTwinCertainty = 0.975f;
// A glyph within a word is read again so when read less surely than this
// (a "(" at 0.905 beside a "[" at 0.979 in "prices(1]").
constexpr float kTwinUnsure = 0.95f;
// Boxes of glyphs this many pixels apart in width or height hold no twins,
// known before their ink is looked at.
constexpr double kTwinBoxSlack = 3;
// A glyph of a line in cells (a terminal's, a listing's) read less surely
// than this is held against the glyphs of such lines read this surely,
// and reads as most of those with its ink read: "ls -l" read "ls -1" under
// "total", a "1" read "l" among the "1"s of a listing's dates. At 12 px a
// monospace "l" reads "L" at 0.98 as often as "l" at 0.996.
constexpr float kLookalikeSure = 0.99f;
// A line stands in cells when the middles of its glyphs lie on one pitch,
// within this part of it, and it holds this many glyphs or more...
constexpr double kCellSlack = 0.15;
constexpr size_t kLeastCellGlyphs = 6;
// ... most of its glyphs: a blot read as a glyph or two stands anywhere.
constexpr double kLeastOnGrid = 0.85;

// Whether a line's glyphs stand in cells of one width, as a monospace
// face draws them.
bool inCells(const TextObservation& line) {
    std::vector<double> middles;
    for (const Word& g : line.glyphs)
        if (g.length == 1 && !g.box.isNull() && !line.text.at(g.start).isSpace()) middles.push_back(g.box.midX());
    if (middles.size() < kLeastCellGlyphs) return false;
    std::sort(middles.begin(), middles.end());
    std::vector<double> steps;
    for (size_t i = 1; i < middles.size(); ++i) steps.push_back(middles[i] - middles[i - 1]);
    // Most steps are one cell: their median is near the pitch, and the
    // whole run over the cells it spans gives it closely.
    std::vector<double> sorted = steps;
    std::nth_element(sorted.begin(), sorted.begin() + long(sorted.size() / 2), sorted.end());
    const double step = sorted[sorted.size() / 2];
    if (step < 3) return false;
    double cells = 0;
    for (double s : steps) cells += std::max(1.0, std::round(s / step));
    const double pitch = (middles.back() - middles.front()) / cells;
    const auto onGrid = std::count_if(middles.begin(), middles.end(), [&](double m) {
        const double at = (m - middles.front()) / pitch;
        return std::abs(at - std::round(at)) <= kCellSlack;
    });
    return double(onGrid) >= kLeastOnGrid * double(middles.size());
}

// The height of the text `line` stands among: the median height of the
// ink of the words read surely on it, or else on the pieces of its row
// within four of its heights (a row of buttons), or else on the nearest
// lines above and below it, within two of its heights or theirs (a
// listing's lone brace, a terminal's lone "0" under a command, a chat's
// lone "?"); 0 where it stands among
// none. The
// grain of a picture reads as lines of unsure marks one under another.
double amongText(const std::vector<TextObservation>& lines, const TextObservation& line, const Page& page) {
    auto sureHeights = [&](const TextObservation& l) {
        std::vector<double> out;
        for (const Word& w : l.words) {
            const QString text = l.text.mid(w.start, w.length);
            if (!w.box.isNull() && layout::certainty(l, w) >= layout::kSureCertainty &&
                std::count_if(text.begin(), text.end(), [](QChar c) { return c.isLetterOrNumber(); }) >= 2)
                out.push_back(detail::fitted(w.box, page).height());
        }
        return out;
    };
    auto median = [](std::vector<double> v) {
        std::nth_element(v.begin(), v.begin() + long(v.size() / 2), v.end());
        return v[v.size() / 2];
    };
    if (const std::vector<double> own = sureHeights(line); !own.empty()) return median(own);
    const double h = line.box.height();
    const TextObservation *above = nullptr, *below = nullptr;
    std::vector<double> beside;
    for (const TextObservation& o : lines) {
        if (&o == &line || o.box.isNull() || o.box.maxX() < line.box.minX() - 4 * h ||
            o.box.minX() > line.box.maxX() + 4 * h)
            continue;
        // A piece of its row (a row of buttons, a table's cells).
        if (layout::oneBaseline(o.box, line.box)) {
            const std::vector<double> more = sureHeights(o);
            beside.insert(beside.end(), more.begin(), more.end());
        }
        // Apart by two heights at most: of the line's or of the other's,
        // the taller (a lone "?" read as its hook alone is short).
        const double apart = 2 * std::max(h, o.box.height());
        if (o.box.minY() >= line.box.maxY() && o.box.minY() - line.box.maxY() <= apart &&
            (!above || o.box.minY() < above->box.minY()))
            above = &o;
        if (o.box.maxY() <= line.box.minY() && line.box.minY() - o.box.maxY() <= apart &&
            (!below || o.box.maxY() > below->box.maxY()))
            below = &o;
    }
    if (!beside.empty()) return median(beside);
    std::vector<double> around = above ? sureHeights(*above) : std::vector<double>{};
    if (below) {
        const std::vector<double> under = sureHeights(*below);
        around.insert(around.end(), under.begin(), under.end());
    }
    return around.empty() ? 0 : median(around);
}

// Whether a character is a sign a figure starts with.
bool isSign(QChar c) {
    return c == QLatin1Char('-') || c == QLatin1Char('+') || c == QChar(0x2212) || c == QChar(0x2013) ||
           c == QChar(0x00B1);
}

// Whether a character opens a bracket.
bool isOpening(QChar c) { return c == QLatin1Char('(') || c == QLatin1Char('[') || c == QLatin1Char('{'); }

// The bounds of the ink of `ink`, a word's picture cut from `rect` of the
// picture with `pad` pixels around, in the picture's pixels, y up: the box
// of the word as it was read alone (the reader's own box of a word read
// alone is rough). Null without ink.
Rect inkBox(const QImage& ink, int pad, const QRect& rect, double pictureHeight) {
    int left = ink.width(), right = -1, top = ink.height(), bottom = -1;
    for (int y = 0; y < ink.height(); ++y) {
        const uchar* row = ink.constScanLine(y);
        for (int x = 0; x < ink.width(); ++x) {
            if (row[x] != 0) continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    if (right < 0) return Rect::null();
    const double x0 = rect.left() - pad + left;
    return Rect(x0, pictureHeight - (rect.top() - pad + bottom + 1), right + 1 - left, bottom + 1 - top);
}

// Whether most of `box` lies on a word of `lines` other than `self`.
bool readElsewhere(const std::vector<TextObservation>& lines, const Word& self, const Rect& box) {
    if (box.isNull() || box.isEmpty()) return false;
    const double area = box.width() * box.height();
    for (const TextObservation& line : lines)
        for (const Word& o : line.words) {
            if (&o == &self || o.box.isNull()) continue;
            const double w = std::min(box.maxX(), o.box.maxX()) - std::max(box.minX(), o.box.minX());
            const double h = std::min(box.maxY(), o.box.maxY()) - std::max(box.minY(), o.box.minY());
            if (w > 0 && h > 0 && w * h > 0.5 * std::min(area, o.box.width() * o.box.height())) return true;
        }
    return false;
}

} // namespace

namespace detail {

void replaceWord(TextObservation& line, size_t i, const TextObservation& by, const Rect& box) {
    Word& w = line.words[i];
    const Word& nw = by.words.front();
    const QString text = by.text.mid(nw.start, nw.length);
    const int start = w.start, end = w.start + w.length, delta = int(text.size()) - w.length;
    std::vector<Word> glyphs;
    for (const Word& g : line.glyphs)
        if (g.start < start) glyphs.push_back(g);
    for (Word g : by.glyphs) {
        if (g.start < nw.start || g.start >= nw.start + nw.length) continue;
        g.start += start - nw.start;
        glyphs.push_back(g);
    }
    for (Word g : line.glyphs) {
        if (g.start < end) continue;
        g.start += delta;
        glyphs.push_back(g);
    }
    line.glyphs = std::move(glyphs);
    line.text.replace(start, w.length, text);
    line.confidence += (nw.confidence - w.confidence) / float(line.words.size());
    w.length = int(text.size());
    w.confidence = nw.confidence;
    w.box = box;
    for (size_t j = i + 1; j < line.words.size(); ++j) line.words[j].start += delta;
}

void removeChar(TextObservation& line, size_t i, int at) {
    line.text.remove(at, 1);
    std::erase_if(line.glyphs, [&](const Word& g) { return g.start == at; });
    for (Word& g : line.glyphs)
        if (g.start > at) --g.start;
    --line.words[i].length;
    for (size_t j = i + 1; j < line.words.size(); ++j) --line.words[j].start;
}

Rect fitted(const Rect& box, const Page& page) {
    if (box.isNull() || box.isEmpty()) return box;
    double x0 = box.minX(), x1 = box.maxX();
    fitToInk(x0, x1, box.minY(), box.maxY(), page, int(std::ceil(box.height() / 2)));
    double y0 = box.minY(), y1 = box.maxY();
    fitRowsToInk(x0, x1, y0, y1, page);
    return Rect(x0, y0, x1 - x0, y1 - y0);
}

void keepPoints(TextObservation& line, size_t i, const Page& page) {
    Word& w = line.words[i];
    if (w.box.isNull() || w.length < 2) return;
    const std::vector<PointInk> points = pointsIn(w.box, page);
    if (points.empty()) return;
    const float sure = layout::certainty(line, w);
    for (const PointInk& point : points) {
        const double x = point.box.midX();
        // The word's glyphs on either side of it, digits next to each other.
        std::vector<size_t> own;
        for (size_t k = 0; k < line.glyphs.size(); ++k) {
            const Word& g = line.glyphs[k];
            if (g.start < w.start || g.start >= w.start + w.length) continue;
            if (g.box.isNull()) return;
            // A mark read on it already.
            const QChar c = line.text.at(g.start);
            if (!c.isLetterOrNumber() && g.box.minX() <= point.box.maxX() && g.box.maxX() >= point.box.minX()) {
                own.clear();
                break;
            }
            own.push_back(k);
        }
        for (size_t k = 0; k + 1 < own.size(); ++k) {
            const Word &a = line.glyphs[own[k]], &b = line.glyphs[own[k + 1]];
            if (a.box.midX() >= x || b.box.midX() <= x) continue;
            if (b.start != a.start + a.length || !line.text.at(a.start).isDigit() || !line.text.at(b.start).isDigit())
                break;
            const int at = b.start;
            const Word mark{at, 1, point.box, sure};
            for (Word& g : line.glyphs)
                if (g.start >= at) ++g.start;
            line.glyphs.insert(line.glyphs.begin() + long(own[k + 1]), mark);
            line.text.insert(at, point.mark);
            ++w.length;
            for (size_t j = i + 1; j < line.words.size(); ++j) ++line.words[j].start;
            break;
        }
    }
}

// Takes a point or a comma off the end of word i of `line`, after a digit,
// where the ink shows none.
void dropLostEnd(TextObservation& line, size_t i, const Page& page) {
    Word& w = line.words[i];
    if (w.box.isNull() || w.length < 2) return;
    const int last = w.start + w.length - 1;
    const QChar end = line.text.at(last);
    if ((end != QLatin1Char(',') && end != QLatin1Char('.')) || !line.text.at(last - 1).isDigit()) return;
    if (markAfter(w.box, page)) return;
    removeChar(line, i, last);
}

void keepSign(TextObservation& line, size_t i, const Page& page) {
    dropLostEnd(line, i, page);
    keepPoints(line, i, page);
    Word& w = line.words[i];
    if (w.box.isNull() || w.length <= 0) return;
    const QString text = line.text.mid(w.start, w.length);
    qsizetype first = 0;
    while (first < text.size() && !text.at(first).isLetterOrNumber()) ++first;
    if (first == text.size() || !text.at(first).isDigit()) return;
    const std::optional<SignInk> ink = signBefore(w.box, page);
    if (!ink) return;
    const QString lead = text.left(first);
    const bool lostSign = !ink->sign.isNull() && std::none_of(lead.begin(), lead.end(), isSign);
    const bool lostOpening = !ink->opening.isNull() && std::none_of(lead.begin(), lead.end(), isOpening);
    if (!lostSign && !lostOpening) return;
    // Its ink says what it is: a mark put back is read as surely as the
    // word's characters are on average.
    const float sure = layout::certainty(line, w);
    auto on = [](const Rect& glyph, const Rect& ink) {
        const double across = std::min(glyph.maxX(), ink.maxX()) - std::max(glyph.minX(), ink.minX());
        return !glyph.isNull() && !ink.isNull() && across > 0.5 * ink.width();
    };
    const Rect signBox = ink->sign.isNull() ? Rect::null() : ink->box;
    const Rect openingBox = ink->opening.isNull() ? Rect::null() : ink->openingBox;
    const int end = w.start + w.length, firstDigit = w.start + int(first);
    // The word's characters before its first digit, and that digit where
    // it lies on a mark's ink alone (a "4" for a plus): a bracket or a sign
    // among them is that mark; another on a mark's ink is that mark misread
    // (a "$" for a sign), and one on no mark's ink stays before the marks
    // (a quote). The figure goes on from the first digit on the digit's ink.
    // Whether a glyph on the marks' ink ends about where they do: one
    // reaching a good part of a digit's height further is a glyph of its
    // own, its box taking in the mark before it too.
    auto mostlyOn = [&](const Rect& glyph) {
        double end = -1e9;
        for (const Rect& ink : {signBox, openingBox})
            if (!ink.isNull()) end = std::max(end, ink.maxX());
        return glyph.maxX() - end < kPastMarks * ink->digit.height();
    };
    int digitAt = firstDigit;
    std::vector<Word> before;
    Word opening{0, 1, openingBox, sure}, sign{0, 1, signBox, sure};
    QChar openingChar = ink->opening, signChar = ink->sign;
    for (const Word& g : line.glyphs) {
        const bool onMark = on(g.box, signBox) || on(g.box, openingBox);
        if (g.start < w.start || g.start >= end) {
            if (onMark) return; // another word's
            continue;
        }
        if (g.start > firstDigit || (g.start == firstDigit && (!onMark || on(g.box, ink->digit)))) continue;
        const QString ch = line.text.mid(g.start, g.length);
        if (g.start == firstDigit) digitAt = g.start + g.length;
        if (ch.size() == 1 && isOpening(ch.front())) {
            openingChar = ch.front();
            opening.confidence = g.confidence;
        } else if (ch.size() == 1 && isSign(ch.front())) {
            signChar = ch.front();
            sign.confidence = g.confidence;
        } else if (!onMark || !mostlyOn(g.box)) {
            // A glyph reaching well past the marks' ink is a glyph of its
            // own (the "$" of "−$65.00", its box taking in the sign too).
            before.push_back(g);
        }
    }
    // The word's start anew: the bracket, the sign and what else stood
    // before the digit, each where its ink stands (a quote before the
    // marks, a currency sign after the sign: "-$65.00", not "$-65.00").
    struct Mark {
        QString text;
        Word glyph;
    };
    std::vector<Mark> start;
    for (const Word& g : before) start.push_back({line.text.mid(g.start, g.length), g});
    for (auto [c, glyph] : {std::pair{openingChar, opening}, std::pair{signChar, sign}}) {
        if (c.isNull()) continue;
        // A mark's ink lies before what reaches further right than it.
        const auto at = std::find_if(start.begin(), start.end(), [&, glyph = glyph](const Mark& m) {
            return !glyph.box.isNull() && !m.glyph.box.isNull() && m.glyph.box.maxX() > glyph.box.maxX() + 1;
        });
        start.insert(at, {QString(c), glyph});
    }
    QString marks;
    std::vector<Word> glyphs;
    for (const Mark& m : start) {
        Word moved = m.glyph;
        moved.start = w.start + int(marks.size());
        moved.length = int(m.text.size());
        marks += m.text;
        glyphs.push_back(moved);
    }
    const int delta = int(marks.size()) - (digitAt - w.start);
    std::vector<Word> all;
    bool placed = false;
    for (const Word& g : line.glyphs) {
        if (g.start >= w.start && g.start < digitAt) continue;
        if (!placed && g.start >= digitAt) {
            all.insert(all.end(), glyphs.begin(), glyphs.end());
            placed = true;
        }
        Word moved = g;
        if (moved.start >= digitAt) moved.start += delta;
        all.push_back(moved);
    }
    if (!placed) all.insert(all.end(), glyphs.begin(), glyphs.end());
    line.glyphs = std::move(all);
    line.text.replace(w.start, digitAt - w.start, marks);
    w.length += delta;
    if (!signBox.isNull()) w.box = w.box.united(signBox);
    if (!openingBox.isNull()) w.box = w.box.united(openingBox);
    for (size_t j = i + 1; j < line.words.size(); ++j) line.words[j].start += delta;
}

void readUnsureWords(const SpanJob& job, tesseract::TessBaseAPI* api, std::vector<TextObservation>& lines) {
    const double H = job.pictureSize.height;
    for (TextObservation& line : lines)
        for (size_t i = 0; i < line.words.size(); ++i) {
            if (job.stop->stopped()) return;
            const Word& w = line.words[i];
            if (w.confidence >= kLeastSureWord || w.box.isNull() || w.box.height() < 1) continue;
            // A drawing read as letters is no word to read better.
            const Rect fit = fitted(w.box, *job.prepared);
            if (drawing(fit.minX(), fit.maxX(), fit.minY(), fit.maxY(), *job.prepared) != Drawing::none) continue;
            const double h = w.box.height();
            const int padX = int(std::ceil(0.3 * h)), padY = int(std::ceil(0.2 * h));
            const QRect rect =
                QRect(QPoint(int(std::floor(w.box.minX())) - padX, int(std::floor(H - w.box.maxY())) - padY),
                      QPoint(int(std::ceil(w.box.maxX())) + padX - 1, int(std::ceil(H - w.box.minY())) + padY - 1))
                    .intersected(job.colour->rect());
            const int pad = std::max(2, int(std::lround(h / 2)));
            const QImage ink = inkByChannels(*job.colour, rect, pad);
            if (ink.isNull()) continue;
            SpanJob alone = job;
            alone.span = {rect.top() - pad, rect.bottom() + 1 + pad};
            alone.ground = 255;
            SpanImage image{ink, 1, 1, {}};
            if (job.scale != 1.0) {
                const int sw = std::max(1, int(std::lround(ink.width() * job.scale)));
                const int sh = std::max(1, int(std::lround(ink.height() * job.scale)));
                image = {ink.scaled(sw, sh, Qt::IgnoreAspectRatio, Qt::SmoothTransformation),
                         double(sw) / ink.width(),
                         double(sh) / ink.height(),
                         {}};
            }
            image.origin = QPoint(int(std::lround((rect.left() - pad) * image.scaleX)), 0);
            // Read as a word, the reader has no line to size the letters by
            // and reads some plain words unsurely; read as a line, it sizes
            // them by their own ink but guesses more boldly between glyphs
            // of one shape ("Lagoon", "sre", "2026.0ds"). So the word's
            // reading is taken when sure; the line's only when the word's
            // agrees with it and both hold more or fewer characters than the
            // reading within the line (a letter lost between its
            // neighbours: "Waring").
            auto better = [&](const std::optional<TextObservation>& got) {
                if (!got) return false;
                const Word& nw = got->words.front();
                const float sure = layout::certainty(*got, nw);
                return sure >= layout::kSureCertainty && sure > layout::certainty(line, w) &&
                       nw.confidence > w.confidence;
            };
            bool late = false;
            auto readAs = [&](tesseract::PageSegMode mode) -> std::optional<TextObservation> {
                auto read = readSpanAs(alone, image, api, mode, Look::second);
                late = !read;
                if (!read || read->size() != 1 || read->front().words.size() != 1) return std::nullopt;
                return std::move(read->front());
            };
            // A short word among text is read from the page's greys (below)
            // rather than thresholded.
            const double text = amongText(lines, line, *job.prepared);
            const bool fromGreys = w.length <= kMostGreyLetters && text > 0 && fit.height() <= kMostGreyHeight * text;
            std::optional<TextObservation> got;
            if (!fromGreys) {
                got = readAs(tesseract::PSM_SINGLE_WORD);
                // Out of time: the first reading stands.
                if (late) return;
                if (got && !better(got) && got->text.size() != w.length) {
                    std::optional<TextObservation> asLine = readAs(tesseract::PSM_SINGLE_LINE);
                    if (late) return;
                    got = asLine && asLine->text == got->text ? std::move(asLine) : std::nullopt;
                }
            }
            Rect box = Rect::null();
            if (better(got)) {
                box = inkBox(ink, pad, rect, H);
            } else if (fromGreys) {
                // A short word alone on a line of its own (a terminal's
                // "0"), a table's cell or a listing's lone brace is sized
                // wrongly with no letters beside it to measure by ("°", ")"
                // for "0", "al" for "41", "+" for "}"), and thresholded it
                // loses its grey edges: it is read from the page's own greys
                // with room around, as a line, larger by three factors, as
                // many characters as before. Taken where a reading is sure,
                // or two agree, one of them nearly sure.
                const int room = int(std::ceil(h));
                const QRect around =
                    QRect(QPoint(int(std::floor(w.box.minX())) - room, int(std::floor(H - w.box.maxY())) - room / 2),
                          QPoint(int(std::ceil(w.box.maxX())) + room - 1, int(std::ceil(H - w.box.minY())) + room / 2 - 1))
                        .intersected(job.page->rect());
                const QImage grey = job.page->copy(around);
                // The glyphs read there: one named twice on its ink, the
                // second name's box within the first's, is one (a lone "0"
                // read "i)").
                int glyphs = 0;
                std::optional<Rect> last;
                for (const Word& g : line.glyphs) {
                    if (g.start < w.start || g.start >= w.start + w.length || g.box.isNull()) continue;
                    const bool nested = last && ((g.box.minX() >= last->minX() && g.box.maxX() <= last->maxX()) ||
                                                 (last->minX() >= g.box.minX() && last->maxX() <= g.box.maxX()));
                    if (!nested) ++glyphs;
                    last = g.box;
                }
                SpanJob inGrey = job;
                inGrey.span = {around.top(), around.bottom() + 1};
                std::vector<TextObservation> looks;
                got.reset();
                // A reading that is sure, or two that agree, one of them
                // nearly sure: each size is read only while neither is found.
                auto settled = [&] {
                    for (const TextObservation& look : looks)
                        if (better(look) && (!got || layout::certainty(look) > layout::certainty(*got))) got = look;
                    for (size_t a = 0; a < looks.size() && !got; ++a)
                        for (size_t b = a + 1; b < looks.size() && !got; ++b) {
                            const TextObservation& best =
                                layout::certainty(looks[a]) >= layout::certainty(looks[b]) ? looks[a] : looks[b];
                            if (looks[a].text == looks[b].text && layout::certainty(best) >= layout::kRereadCertainty &&
                                layout::certainty(best) > layout::certainty(line, w))
                                got = best;
                        }
                    return got.has_value();
                };
                for (const double larger : kGreyScales) {
                    const double scale = job.scale * larger;
                    SpanImage page{grey.scaled(std::max(1, int(std::lround(grey.width() * scale))),
                                               std::max(1, int(std::lround(grey.height() * scale))),
                                               Qt::IgnoreAspectRatio, Qt::SmoothTransformation),
                                   scale, scale, {}};
                    page.origin = QPoint(int(std::lround(around.left() * scale)), 0);
                    auto read = readSpanAs(inGrey, page, api, tesseract::PSM_SINGLE_LINE, Look::second);
                    if (!read) return;
                    // As many characters as the glyphs read there.
                    if (read->size() == 1 && read->front().words.size() == 1 &&
                        (read->front().words.front().length == w.length ||
                         read->front().words.front().length == glyphs))
                        looks.push_back(std::move(read->front()));
                    if (settled()) break;
                }
                if (!got) continue;
                // Its ink is the glyph's as it was placed.
                box = fit;
            } else {
                continue;
            }
            // A word that took in the ink of a word of another line (a label
            // under a circle) reads that word again: an echo.
            if (box.isNull() || readElsewhere(lines, w, box)) continue;
            replaceWord(line, i, *got, box);
        }
}

namespace {

using Ink = std::vector<std::vector<bool>>;

// A glyph's ink, cut to its own bounds: null without ink. The reader
// places a glyph's edges roughly: a pixel more either way.
Ink inkOf(const Rect& box, const Page& page, int ground) {
    const QImage& g = page.grey;
    const double H = g.height();
    const QRect r = QRect(QPoint(int(std::floor(box.minX())) - 1, int(std::floor(H - box.maxY()))),
                          QPoint(int(std::ceil(box.maxX())), int(std::ceil(H - box.minY())) - 1))
                        .intersected(g.rect());
    int x0 = r.right() + 1, x1 = r.left() - 1, y0 = r.bottom() + 1, y1 = r.top() - 1;
    auto at = [&](int x, int y) { return std::abs(int(g.constScanLine(y)[x]) - ground) > kTwinInk; };
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (at(x, y)) x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
    Ink out;
    for (int y = y0; y <= y1; ++y) {
        out.emplace_back();
        for (int x = x0; x <= x1; ++x) out.back().push_back(at(x, y));
    }
    return out;
}

// How much of two glyphs' ink is the same, laid on each other as well
// as they go, a pixel either way: the ink both hold over the ink either
// holds.
double alike(const Ink& a, const Ink& b) {
    if (a.empty() || b.empty() || std::abs(int(a.size()) - int(b.size())) > 1 ||
        std::abs(int(a.front().size()) - int(b.front().size())) > 1)
        return 0.0;
    auto in = [](const Ink& m, int x, int y) {
        return y >= 0 && x >= 0 && y < int(m.size()) && x < int(m[size_t(y)].size()) && m[size_t(y)][size_t(x)];
    };
    double best = 0;
    const int rows = int(std::max(a.size(), b.size())) + 1, columns = int(std::max(a.front().size(), b.front().size())) + 1;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            int both = 0, either = 0;
            for (int y = -1; y < rows; ++y)
                for (int x = -1; x < columns; ++x) {
                    const bool p = in(a, x, y), q = in(b, x + dx, y + dy);
                    both += p && q;
                    either += p || q;
                }
            if (either) best = std::max(best, double(both) / either);
        }
    return best;
}

} // namespace

void readTwins(std::vector<TextObservation>& lines, const Page& page, int ground) {
    auto inkOf = [&](const Rect& box) { return detail::inkOf(box, page, ground); };
    for (TextObservation& line : lines)
        for (Word& w : line.words)
            for (Word& own : line.glyphs) {
                if (own.start < w.start || own.start >= w.start + w.length || own.length != 1 || own.box.isNull())
                    continue;
                // A glyph read unsurely, or a word of one glyph.
                const bool alone = w.length == 1 && layout::certainty(line, w) < layout::kSureCertainty;
                if (!alone && own.confidence >= kTwinUnsure) continue;
                const Rect box = fitted(own.box, page);
                const auto ink = inkOf(box);
                const QChar text = line.text.at(own.start);
                auto twinIn = [&](const TextObservation& of) -> std::optional<QChar> {
                    for (const Word& twin : of.glyphs) {
                        if (&twin == &own || twin.box.isNull() || twin.length != 1 || twin.confidence < kTwinCertainty)
                            continue;
                        const QChar other = of.text.at(twin.start);
                        if (other == text || other.isSpace()) continue;
                        const Rect twinBox = fitted(twin.box, page);
                        if (std::abs(twinBox.width() - box.width()) > kTwinBoxSlack ||
                            std::abs(twinBox.height() - box.height()) > kTwinBoxSlack ||
                            alike(ink, inkOf(twinBox)) < kTwinShare)
                            continue;
                        return other;
                    }
                    return std::nullopt;
                };
                // Its line's glyphs first; then the span's other lines' (a
                // terminal's "ls -l" has its "l"s in "total" below it).
                std::optional<QChar> other = twinIn(line);
                for (size_t k = 0; k < lines.size() && !other; ++k)
                    if (&lines[k] != &line) other = twinIn(lines[k]);
                // Only what it reads changes: how sure the reader was of
                // its ink stays (a code's squares are twins too).
                if (other) line.text[own.start] = *other;
            }

}

void readLookalikes(std::vector<TextObservation>& lines, const Page& page, int ground) {
    // Only the glyphs of lines in cells: a proportional face draws one
    // character a little otherwise at each place, and its lookalikes ("l"
    // and "I") are told by their words rather than their ink.
    std::vector<bool> cells;
    for (const TextObservation& line : lines) cells.push_back(inCells(line));
    if (std::none_of(cells.begin(), cells.end(), [](bool c) { return c; })) return;
    // A glyph's box fitted to its ink; none where its line holds more ink
    // above or below it: a box the reader placed around one dot of a ":"
    // holds a ".".
    auto cellOf = [&page](const Word& glyph, const TextObservation& line) -> std::optional<Rect> {
        const Rect box = fitted(glyph.box, page);
        const Rect column = fitted(Rect(glyph.box.minX(), line.box.minY(), glyph.box.width(), line.box.height()), page);
        if (std::abs(column.height() - box.height()) > 1 || std::abs(column.minY() - box.minY()) > 1) return std::nullopt;
        return box;
    };
    struct Sure {
        const Word* glyph;
        QChar text;
        Rect box;
        Ink ink;
    };
    std::vector<Sure> sure;
    for (size_t k = 0; k < lines.size(); ++k)
        for (const Word& glyph : lines[k].glyphs) {
            const QChar text = glyph.length == 1 ? lines[k].text.at(glyph.start) : QChar();
            if (cells[k] && glyph.length == 1 && !glyph.box.isNull() && glyph.confidence >= kLookalikeSure &&
                !text.isSpace()) {
                if (const std::optional<Rect> box = cellOf(glyph, lines[k]))
                    sure.push_back({&glyph, text, *box, inkOf(*box, page, ground)});
            }
        }
    for (size_t k = 0; k < lines.size(); ++k) {
        if (!cells[k]) continue;
        TextObservation& line = lines[k];
        for (Word& own : line.glyphs) {
            if (own.length != 1 || own.box.isNull() || own.confidence >= kLookalikeSure) continue;
            const QChar text = line.text.at(own.start);
            // The figures' last look settled every word holding a digit
            // but the shortest ("0", "-1"): their glyphs stay, and no
            // glyph of a longer word becomes a digit.
            const auto word = std::find_if(line.words.begin(), line.words.end(), [&](const Word& w) {
                return own.start >= w.start && own.start < w.start + w.length;
            });
            const QString wordText = word == line.words.end() ? QString(text) : line.text.mid(word->start, word->length);
            const bool figure = std::any_of(wordText.begin(), wordText.end(), [](QChar c) { return c.isDigit(); });
            if (figure && wordText.size() > 2) continue;
            const std::optional<Rect> cell = cellOf(own, line);
            if (!cell) continue;
            const Rect box = *cell;
            const Ink ink = inkOf(box, page, ground);
            // Each sure glyph with the same ink votes for what it reads;
            // one read wrong among more read right is outvoted.
            std::map<QChar, int> votes;
            for (const Sure& s : sure)
                if (s.glyph != &own && std::abs(s.box.width() - box.width()) <= kTwinBoxSlack &&
                    std::abs(s.box.height() - box.height()) <= kTwinBoxSlack && alike(ink, s.ink) >= kTwinShare)
                    ++votes[s.text];
            const auto most = std::max_element(votes.begin(), votes.end(),
                                               [](const auto& a, const auto& b) { return a.second < b.second; });
            if (most == votes.end() || most->first == text || most->second <= votes[text]) continue;
            // A glyph beside letters stays a letter, beside digits a
            // digit: a small monospace "g" and "9" may share their ink.
            auto beside = [&](bool (QChar::*kind)() const) {
                for (const qsizetype at : {qsizetype(own.start) - 1, qsizetype(own.start) + 1})
                    if (at >= 0 && at < line.text.size() && (line.text.at(at).*kind)()) return true;
                return false;
            };
            if (most->first.isDigit() && wordText.size() > 2) continue;
            if (text.isLetter() && most->first.isDigit() && beside(&QChar::isLetter)) continue;
            if (text.isDigit() && most->first.isLetter() && beside(&QChar::isDigit)) continue;
            line.text[own.start] = most->first;
        }
    }
}

} // namespace detail

} // namespace tw::ocr
