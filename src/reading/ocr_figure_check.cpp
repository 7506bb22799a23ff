// A last look at the figures of a span: each word holding a digit read
// again alone, larger, twice; a figure is copied as the readings agree on
// it, or not at all.
#include "reading/ocr_internal.h"

#include "reading/ocr_page.h"

#include <QPoint>
#include <QRect>
#include <QScopeGuard>
#include <tesseract/baseapi.h>
#include <algorithm>
#include <cmath>
#include <optional>

namespace tw::ocr {

namespace {

// Small text is read again this much larger (two sizes), which reads its
// digits far better than at its own size ("(5.17%)" read "(6.17%)" at
// 13 px, right at 1.5 and 2 times); but no taller than kMostFigureHeight.
constexpr double kFigureScales[] = {1.5, 2.0};
// A run of words this many times taller than its figures holds words of
// another size; those up to kMostBesideHeight times are of the figures'.
constexpr double kMostRunHeight = 1.8;
constexpr double kMostBesideHeight = 1.4;
// A figure no larger reading sees stays when read this surely.
constexpr float kLeastSureUnseen = 0.5f;
// A digit but "1" is at least this part of its height wide.
constexpr double kLeastDigitWidth = 0.4;
// A word over this share of another's box reads the same ink.
constexpr double kMostShared = 0.5;
// Where the three readings differ, one this much larger casts the vote.
constexpr double kTieScale = 1.25;
constexpr double kMostFigureHeight = 48;
// The ground around a run of words read again, in its heights.
constexpr double kFigurePad = 0.8;
// So much of the words before and after the figures, in their heights.
constexpr double kContextBefore = 2.5;
constexpr double kContextAfter = 1.5;

bool holdsDigit(const QString& text) {
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.isDigit(); });
}

// Whether a word is a figure read again: one holding digits, but for a
// lone digit (a table's "0", a step's "3"), which the reader's own second
// looks at lone glyphs read from the page's greys and their twins.
bool checked(const QString& text) {
    return holdsDigit(text) &&
           (text.size() > 2 || std::count_if(text.begin(), text.end(), [](QChar c) { return c.isDigit(); }) > 1);
}

// Takes word i out of `line`, with its glyphs and the space before it.
void removeWord(TextObservation& line, size_t i) {
    const Word w = line.words[i];
    int from = w.start, to = w.start + w.length;
    if (i > 0) {
        const Word& before = line.words[i - 1];
        from = before.start + before.length;
    } else if (i + 1 < line.words.size()) {
        to = line.words[i + 1].start;
    }
    const int cut = to - from;
    line.text.remove(from, cut);
    std::vector<Word> glyphs;
    for (Word g : line.glyphs) {
        if (g.start >= w.start && g.start < w.start + w.length) continue;
        if (g.start >= to) g.start -= cut;
        glyphs.push_back(g);
    }
    line.glyphs = std::move(glyphs);
    line.words.erase(line.words.begin() + long(i));
    for (size_t j = i; j < line.words.size(); ++j) line.words[j].start -= cut;
}

QString digitsOf(const QString& text) {
    QString out;
    for (QChar c : text)
        if (c.isDigit()) out += c;
    return out;
}

QString lettersOf(const QString& text) {
    QString out;
    for (QChar c : text)
        if (c.isLetter()) out += c;
    return out;
}

// A text from its first digit to its last.
QString coreOf(const QString& text) {
    const auto first = std::find_if(text.begin(), text.end(), [](QChar c) { return c.isDigit(); });
    const auto last = std::find_if(text.rbegin(), text.rend(), [](QChar c) { return c.isDigit(); });
    if (first == text.end()) return {};
    return text.mid(first - text.begin(), (text.rend() - last) - (first - text.begin()));
}

// A mark at a figure's end read twice on its one glyph ("++4.5%",
// "-7.75%%") once.
QString onceEach(const QString& marks) {
    QString out;
    for (QChar c : marks)
        if (out.isEmpty() || out.back() != c) out += c;
    return out;
}

// Whether `read` is `text` with some of its digits letters of their shape
// ("Q4" for "04"): a word, not a figure.
bool lettersForDigits(const QString& text, const QString& read) {
    if (read.size() != text.size() || read == text) return false;
    static const QString kLike[] = {QStringLiteral("OQDo"), QStringLiteral("lIi"), QStringLiteral("Z"),
                                    {}, {}, QStringLiteral("Ss"), QStringLiteral("b"), {}, QStringLiteral("B"),
                                    QStringLiteral("gq")};
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar a = text.at(i), b = read.at(i);
        if (a == b) continue;
        if (!a.isDigit() || a.digitValue() < 0 || a.digitValue() > 9 || !kLike[a.digitValue()].contains(b)) return false;
    }
    return true;
}

// Whether a word of a line of `lines` but `own` lies over most of `box`.
bool readElsewhere(const std::vector<TextObservation>& lines, const TextObservation& own, const Rect& box) {
    const double area = box.width() * box.height();
    for (const TextObservation& l : lines) {
        if (&l == &own) continue;
        for (const Word& w : l.words) {
            if (w.box.isNull()) continue;
            const double x = std::min(box.maxX(), w.box.maxX()) - std::max(box.minX(), w.box.minX());
            const double y = std::min(box.maxY(), w.box.maxY()) - std::max(box.minY(), w.box.minY());
            if (x > 0 && y > 0 && x * y >= kMostShared * area) return true;
        }
    }
    return false;
}

// Word `w` of line `l` as a line of its own.
TextObservation wordAlone(const TextObservation& l, const Word& w) {
    TextObservation alone;
    alone.text = l.text.mid(w.start, w.length);
    alone.imageSize = l.imageSize;
    alone.box = w.box;
    alone.confidence = w.confidence;
    Word moved = w;
    moved.start = 0;
    alone.words.push_back(moved);
    for (Word g : l.glyphs) {
        if (g.start < w.start || g.start >= w.start + w.length) continue;
        g.start -= w.start;
        alone.glyphs.push_back(g);
    }
    return alone;
}

// What a reading of a run of words holds where one word of it stands:
// the words whose middles lie on it, space-joined, and the one word alone
// as a line of its own when there is only one. A word reaching to `from`
// or `to`, the middles of the words beside it, holds a neighbour too and
// is no reading of it alone: left out, and when there is no other, the
// reading tells nothing of the word (kNeighbour).
// Stands in a reading found for a word that held a neighbour too.
constexpr QChar kNeighbour(0x2047);

struct Found {
    QString text;
    std::optional<TextObservation> word;
};

Found wordsAt(const std::vector<TextObservation>& look, const Rect& box, double from, double to) {
    const double slack = 0.3 * box.height();
    Found out;
    int count = 0;
    bool neighbour = false;
    for (const TextObservation& l : look)
        for (const Word& w : l.words) {
            if (w.box.isNull() || w.box.midX() < box.minX() - slack || w.box.midX() > box.maxX() + slack) continue;
            // A word reaching over a neighbour is the two read as one.
            if (w.box.minX() <= from || w.box.maxX() >= to) {
                neighbour = true;
                continue;
            }
            if (!out.text.isEmpty()) out.text += QLatin1Char(' ');
            const QString text = l.text.mid(w.start, w.length);
            out.text += text;
            if (++count > 1) {
                out.word.reset();
                continue;
            }
            out.word = wordAlone(l, w);
        }
    if (neighbour && count == 0) out.text = kNeighbour;
    return out;
}

// The marks before and after the letters and digits of a text.
struct Ends {
    int lead = 0, trail = 0;
};
Ends endsOf(const QString& text) {
    Ends e;
    while (e.lead < text.size() && !text.at(e.lead).isLetterOrNumber()) ++e.lead;
    while (e.trail < text.size() - e.lead && !text.at(text.size() - 1 - e.trail).isLetterOrNumber()) ++e.trail;
    return e;
}

// Whether a text holds a sign a figure starts with.
bool holdsSign(const QString& text) {
    return std::any_of(text.begin(), text.end(), [](QChar c) {
        return c == QLatin1Char('-') || c == QLatin1Char('+') || c == QChar(0x2212) || c == QChar(0x2013) ||
               c == QChar(0x2014);
    });
}

// The word `re` read again in place of word `w` of `line`, with the marks
// at the ends of its figure that `w` has and `re` lost: a word read again
// alone loses now and then a currency sign at its start or a point after
// its bracket at its end. A sign `re` reads before the figure where `w`
// has none is left to the ink (keepSign): read alone, a plus touching its
// digit reads as "+4".
TextObservation withEnds(const TextObservation& line, const Word& w, const TextObservation& re) {
    const QString text = line.text.mid(w.start, w.length);
    const Ends own = endsOf(text), again = endsOf(re.text);
    const QString reLead = re.text.left(again.lead), reTrail = re.text.right(again.trail);
    // A mark the first reading named twice that the larger reading names
    // once is one.
    const QString ownLead = onceEach(reLead) == reLead ? onceEach(text.left(own.lead)) : text.left(own.lead);
    const QString ownTrail = onceEach(reTrail) == reTrail ? onceEach(text.right(own.trail)) : text.right(own.trail);
    const bool keepLead = ownLead.endsWith(reLead) || (holdsSign(reLead) && !holdsSign(ownLead));
    const bool keepTrail = ownTrail.startsWith(reTrail);
    if (!keepLead && !keepTrail) return re;
    TextObservation out = re;
    const QString core = re.text.mid(again.lead, re.text.size() - again.lead - again.trail);
    const QString lead = keepLead ? ownLead : reLead, trail = keepTrail ? ownTrail : reTrail;
    out.text = lead + core + trail;
    out.words.front().length = int(out.text.size());
    out.glyphs.clear();
    // The glyphs of each part, from the reading it comes from.
    auto add = [&](const std::vector<Word>& glyphs, int from, int length, int to) {
        for (const Word& g : glyphs)
            if (g.start >= from && g.start < from + length) out.glyphs.push_back({g.start - from + to, g.length, g.box, g.confidence});
    };
    if (keepLead) add(line.glyphs, w.start, int(ownLead.size()), 0);
    else add(re.glyphs, 0, again.lead, 0);
    add(re.glyphs, again.lead, int(core.size()), int(lead.size()));
    if (keepTrail) add(line.glyphs, w.start + w.length - own.trail, int(ownTrail.size()), int(lead.size() + core.size()));
    else add(re.glyphs, int(re.text.size()) - again.trail, again.trail, int(lead.size() + core.size()));
    return out;
}

// The middle of the word before (`side` -1) or after (+1) word k of `line`,
// or as far as can be where there is none.
double neighbourMiddle(const TextObservation& line, size_t k, int side) {
    const size_t n = line.words.size();
    if (side < 0 && k > 0 && !line.words[k - 1].box.isNull()) return line.words[k - 1].box.midX();
    if (side > 0 && k + 1 < n && !line.words[k + 1].box.isNull()) return line.words[k + 1].box.midX();
    return side < 0 ? -1e9 : 1e9;
}

// Whether words [run.first, run.second] of `line` hold a glyph of Hangul,
// kana or Han.
bool intricateIn(const TextObservation& line, std::pair<size_t, size_t> run) {
    const Word &a = line.words[run.first], &b = line.words[run.second];
    const QString text = line.text.mid(a.start, b.start + b.length - a.start);
    return std::any_of(text.begin(), text.end(), [](QChar c) {
        const QChar::Script s = c.script();
        return s == QChar::Script_Hangul || s == QChar::Script_Han || s == QChar::Script_Hiragana ||
               s == QChar::Script_Katakana;
    });
}

// A mark at either end of word k of `line` named twice on one glyph
// ("$$65.00") named once, where no larger reading has it twice.
void once(TextObservation& line, size_t k, const std::vector<Found>& found) {
    const auto doubled = [](const QString& text, bool lead) {
        const Ends e = endsOf(text);
        const QString marks = lead ? text.left(e.lead) : text.right(e.trail);
        return onceEach(marks) != marks;
    };
    for (const bool lead : {true, false}) {
        if (std::any_of(found.begin(), found.end(), [&](const Found& f) { return doubled(f.text, lead); })) continue;
        for (;;) {
            const Word& w = line.words[k];
            const QString text = line.text.mid(w.start, w.length);
            if (!doubled(text, lead)) break;
            const Ends e = endsOf(text);
            const int from = lead ? 0 : int(text.size()) - e.trail, to = lead ? e.lead : int(text.size());
            for (int at = from + 1; at < to; ++at)
                if (text.at(at) == text.at(at - 1)) {
                    detail::removeChar(line, k, w.start + at);
                    break;
                }
        }
    }
}

} // namespace

namespace detail {

void checkFigures(const SpanJob& job, tesseract::TessBaseAPI* api, std::vector<TextObservation>& lines) {
    const double H = job.pictureSize.height;
    const QImage& page = *job.page;
    EngineCache& cache = EngineCache::of(job.background);
    EngineCache::Api plain;
    // Given back however the look ends.
    const auto giveBack = qScopeGuard([&] {
        if (plain) cache.give(job.figureModels, job.dictionaries, std::move(plain));
    });
    for (TextObservation& line : lines) {
        const size_t n = line.words.size();
        std::vector<size_t> figures;
        for (size_t i = 0; i < n; ++i)
            if (!line.words[i].box.isNull() && checked(line.text.mid(line.words[i].start, line.words[i].length)))
                figures.push_back(i);
        if (figures.empty()) continue;
        // Runs of words to read again: each figure with the words beside
        // it, whose reading sizes it and whose ink before it (a sign, a
        // bracket) the reader may have left out.
        std::vector<std::pair<size_t, size_t>> runs;
        for (const size_t i : figures) {
            const size_t a = i > 0 ? i - 1 : i, b = std::min(i + 1, n - 1);
            if (!runs.empty() && a <= runs.back().second)
                runs.back().second = b;
            else
                runs.push_back({a, b});
        }
        // From the last, so that a word changed leaves the runs before it in place.
        for (auto run = runs.rbegin(); run != runs.rend(); ++run) {
            if (job.stop->stopped()) return;
            Rect box = Rect::null(), figuresBox = Rect::null();
            for (size_t k = run->first; k <= run->second; ++k) {
                const Word& w = line.words[k];
                if (w.box.isNull()) continue;
                box = box.united(w.box);
                if (checked(line.text.mid(w.start, w.length))) figuresBox = figuresBox.united(w.box);
            }
            // Rows of the figures and of the words beside of their size: a
            // line the layout joined across columns ("Client: Maja 42
            // notes.txt", the 42 a terminal's) holds taller words, whose
            // rows would take in the small text's lines above and below.
            if (box.height() > kMostRunHeight * figuresBox.height()) {
                double bottom = figuresBox.minY(), top = figuresBox.maxY();
                for (size_t k = run->first; k <= run->second; ++k) {
                    const Rect& b = line.words[k].box;
                    if (b.isNull() || b.height() > kMostBesideHeight * figuresBox.height()) continue;
                    bottom = std::min(bottom, b.minY()), top = std::max(top, b.maxY());
                }
                box = Rect(box.minX(), bottom, box.width(), top - bottom);
            }
            const double h = box.height();
            // Of the words beside, as much as sizes the figures.
            // At the line's ends, the ink past its first or last word too:
            // the first reading's box now and then ends short of a digit or
            // a sign it lost ("$107.1" for "$107.17").
            const double from = run->first == 0 ? figuresBox.minX() - kContextBefore * h : box.minX();
            const double to = run->second + 1 == n ? figuresBox.maxX() + kContextAfter * h : box.maxX();
            const double x0 = std::max(from, figuresBox.minX() - kContextBefore * h);
            const double x1 = std::min(to, figuresBox.maxX() + kContextAfter * h);
            box = Rect(x0, box.minY(), x1 - x0, box.height());
            // Figures among Latin text read with the plain models alone: the
            // models of the intricate scripts read each word once more.
            tesseract::TessBaseAPI* reader = api;
            if (job.figureModels != job.models && !intricateIn(line, *run)) {
                if (!plain) plain = cache.take(job.figureModels, job.dictionaries);
                if (plain) reader = plain.get();
            }
            // The page's ink of `at` alone, on its ground, read `larger`
            // times larger; none when out of time.
            auto readAt = [&](const Rect& at, double larger) -> std::optional<std::vector<TextObservation>> {
                const QRect ink =
                    QRect(QPoint(int(std::floor(at.minX())), int(std::floor(H - at.maxY() - 0.2 * h))),
                          QPoint(int(std::ceil(at.maxX())) - 1, int(std::ceil(H - at.minY() + 0.2 * h)) - 1))
                        .intersected(page.rect());
                const int pad = int(std::ceil(kFigurePad * h));
                const QRect around = ink.adjusted(-pad, -pad, pad, pad).intersected(page.rect());
                if (ink.isEmpty() || around.isEmpty()) return std::vector<TextObservation>{};
                QImage crop(around.size(), QImage::Format_Grayscale8);
                crop.fill(uchar(job.ground));
                for (int y = ink.top(); y <= ink.bottom(); ++y)
                    std::copy_n(page.constScanLine(y) + ink.left(), ink.width(),
                                crop.scanLine(y - around.top()) + (ink.left() - around.left()));
                SpanJob alone = job;
                alone.span = {around.top(), around.bottom() + 1};
                const double scale = std::min(job.scale * larger, kMostFigureHeight / std::max(1.0, h));
                SpanImage image{crop.scaled(std::max(1, int(std::lround(crop.width() * scale))),
                                            std::max(1, int(std::lround(crop.height() * scale))),
                                            Qt::IgnoreAspectRatio, Qt::SmoothTransformation),
                                scale, scale, {}};
                image.origin = QPoint(int(std::lround(around.left() * scale)), 0);
                auto read = readSpanAs(alone, image, reader, tesseract::PSM_SINGLE_LINE, Look::second);
                if (!read) return std::nullopt;
                return std::move(*read);
            };
            const Rect wide(box.minX() - 0.1 * h, box.minY(), box.width() + 0.2 * h, box.height());
            std::vector<std::vector<TextObservation>> looks;
            auto look = [&](double larger) {
                auto read = readAt(wide, larger);
                if (read) looks.push_back(std::move(*read));
                return read.has_value();
            };
            // Out of time: the first reading stands.
            if (!look(kFigureScales[0])) return;
            // The second size only where the first does not read the figures
            // as they were read.
            bool settled = true;
            for (size_t k = run->first; k <= run->second && settled; ++k) {
                const Word& w = line.words[k];
                const QString text = line.text.mid(w.start, w.length);
                if (!w.box.isNull() && checked(text))
                    settled = wordsAt(looks[0], w.box, neighbourMiddle(line, k, -1), neighbourMiddle(line, k, +1)).text == text;
            }
            if (settled) continue;
            if (!look(kFigureScales[1])) return;
            for (size_t k = run->second + 1; k-- > run->first;) {
                const Word& w = line.words[k];
                const QString text = line.text.mid(w.start, w.length);
                if (w.box.isNull() || !checked(text)) continue;
                std::vector<Found> found;
                for (const auto& l : looks)
                    found.push_back(wordsAt(l, w.box, neighbourMiddle(line, k, -1), neighbourMiddle(line, k, +1)));
                // The larger readings agree on one word holding the same
                // digits: what they read between the digits, and a mark at
                // either end they read otherwise, is taken; marks only one
                // reading has at an end are left to the ink (keepSign,
                // dropLostEnd), as a word read again alone now and then
                // loses a currency sign at its start or reads a plus as
                // "+4".
                const QString digits = digitsOf(text);
                const bool agree = found[0].text == found[1].text && found[0].word;
                std::optional<TextObservation> better;
                if (agree) better = withEnds(line, w, *found[0].word);
                if (better && better->text != text &&
                    ((digitsOf(better->text) == digits && lettersOf(better->text) == lettersOf(text)) ||
                     lettersForDigits(text, better->text))) {
                    replaceWord(line, k, *better, w.box);
                    continue;
                }
                // Else two of the three readings tell: the first stands
                // where either larger one reads the figure from its first
                // digit to its last as it does, or sees no figure there
                // ("O" for a lone "0"); the larger one where both agree on
                // another with the same letters; else no figure. A larger
                // reading that holds a neighbour too tells nothing of it.
                const bool told[] = {!found[0].text.contains(kNeighbour) && holdsDigit(found[0].text),
                                     !found[1].text.contains(kNeighbour) && holdsDigit(found[1].text)};
                // A reading a little larger than the first casts the vote
                // where the others tell nothing or differ: whether it
                // reads the figure as the first did; none when out of
                // time.
                auto cast = [&]() -> std::optional<bool> {
                    const auto tie = readAt(wide, kTieScale);
                    if (!tie) return std::nullopt;
                    const QString read =
                        wordsAt(*tie, w.box, neighbourMiddle(line, k, -1), neighbourMiddle(line, k, +1)).text;
                    return !read.contains(kNeighbour) && coreOf(read) == coreOf(text);
                };
                // The word's own ink alone, up to its neighbours, read
                // larger: the figure stays unless it reads another; none
                // when out of time.
                auto ownInk = [&]() -> std::optional<bool> {
                    const double from = k > 0 ? std::max(w.box.minX() - kContextBefore * h, line.words[k - 1].box.maxX())
                                              : w.box.minX() - kContextBefore * h;
                    const double to = k + 1 < n ? std::min(w.box.maxX() + kContextAfter * h, line.words[k + 1].box.minX())
                                                : w.box.maxX() + kContextAfter * h;
                    const auto own = readAt(Rect(from, w.box.minY(), to - from, w.box.height()), kFigureScales[1]);
                    if (!own) return std::nullopt;
                    const Found alone = wordsAt(*own, w.box, -1e9, 1e9);
                    return !holdsDigit(alone.text) || coreOf(alone.text) == coreOf(text);
                };
                // Neither larger reading sees anything where the figure
                // stands: a figure read unsurely is made up ("777%" for
                // "-7.75%"); one read surely the engine may skip at any
                // size (a geometric face's "11").
                // So is one whose ink another line's word read too, or
                // whose box is too narrow for its digits ("441.00" on the
                // ink of ".00").
                if (found[0].text.isEmpty() && found[1].text.isEmpty()) {
                    const auto broad = std::count_if(text.begin(), text.end(),
                                                    [](QChar c) { return c.isDigit() && c != QLatin1Char('1'); });
                    if (w.confidence < kLeastSureUnseen || readElsewhere(lines, line, w.box) ||
                        w.box.width() < kLeastDigitWidth * w.box.height() * double(broad))
                        removeWord(line, k);
                    continue;
                }
                // Both read it with a neighbour.
                if (found[0].text.contains(kNeighbour) && found[1].text.contains(kNeighbour)) {
                    const auto kept = ownInk();
                    if (!kept) return;
                    if (!*kept) removeWord(line, k);
                    continue;
                }
                if (!told[0] && !told[1]) continue;
                // The figure from its first digit to its last, as a larger
                // reading has it too: its ends are left to the ink.
                const QString core = coreOf(text);
                if ((told[0] && core == coreOf(found[0].text)) || (told[1] && core == coreOf(found[1].text))) {
                    once(line, k, found);
                    continue;
                }
                // A plus the larger readings took for a "4" ("+0.56" read
                // "4056"): the first reading stands.
                const QString plusAsFour = QLatin1Char('4') + digits;
                if (endsOf(text).lead > 0 && holdsSign(text.left(endsOf(text).lead)) &&
                    (digitsOf(found[0].text) == plusAsFour || digitsOf(found[1].text) == plusAsFour))
                    continue;
                if (better && told[0] && told[1] && lettersOf(better->text) == lettersOf(text)) {
                    replaceWord(line, k, *better, w.box);
                    continue;
                }
                // The three readings differ: a monospace face's
                // "(2.11.2-2)" reads right at 1.25 times, but "(2-11.2-2)"
                // at 1.5 and 2.
                const auto kept = cast();
                if (!kept) return;
                if (*kept)
                    once(line, k, found);
                else
                    removeWord(line, k);
            }
        }
    }
}

} // namespace detail

} // namespace tw::ocr
