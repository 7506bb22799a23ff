#include "text/text_filter.h"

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
        // The line's height stays the reader's; its reach is its words'.
        out.box = out.box.united(w.box.isNull() ? line.box : Rect(w.box.minX(), line.box.minY(), w.box.width(), line.box.height()));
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
    double sum = 0;
    int count = 0;
    for (const ocr::Word& g : line.glyphs) {
        if (g.start < word.start || g.start + g.length > word.start + word.length) continue;
        sum += g.confidence;
        ++count;
    }
    return count ? float(sum / count) : word.confidence;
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

TextFilter::Lines TextFilter::sureWords(Lines lines) {
    Lines out;
    out.reserve(lines.size());
    for (const ocr::TextObservation& line : lines) {
        ocr::TextObservation kept = keepWords(line, [&line](const ocr::Word& w) { return isSure(line, w); });
        if (!kept.text.trimmed().isEmpty()) out.push_back(std::move(kept));
    }
    return out;
}

} // namespace tw
