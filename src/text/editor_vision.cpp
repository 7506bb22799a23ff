/*
 * Runs the recogniser over a picture, or a cut of it, and reshapes its observations into lines,
 * joined text, padded boxes or word boxes. One fixed request serves every reading: readLines feeds
 * both the sensitive boxes and the word lines, while the whole-text path goes through performTidy
 * to get the codes as well. Nothing is kept between calls, so each one reads the picture again.
 * QImage rows count from the top and rectangles from the bottom, so both crops flip y before
 * copying.
 */
#include "text/editor_vision.h"

#include "system/log.h"
#include "text/sensitive_text.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace tw {

namespace {

// Grows on all four sides about the same centre: a 10 by 4 box grown by 3 becomes 16 by 10.
Rect grown(const Rect& r, double by) { return Rect(r.minX() - by, r.minY() - by, r.width() + 2 * by, r.height() + 2 * by); }

} // namespace

ocr::TextRequest EditorVision::textRequest() {
    ocr::TextRequest r;
    r.level = ocr::Level::accurate;
    r.usesLanguageCorrection = false;
    r.languages = {QStringLiteral("ko-KR"), QStringLiteral("en-US")};
    return r;
}

tl::expected<std::vector<EditorVision::Line>, OCRError> EditorVision::readLines(const QImage& picture) {
    auto observations = OCREngine::perform(textRequest(), picture);
    if (!observations) return tl::unexpected(observations.error());
    std::vector<Line> out;
    for (ocr::TextObservation& o : *observations) {
        if (!o.hasCandidate()) continue;
        Line line;
        line.text = o.text;
        line.rect = o.box;
        // Moved last, because the text and box above are still copied out of the observation.
        line.observation = std::move(o);
        out.push_back(std::move(line));
    }
    return out;
}

std::vector<EditorVision::Line> EditorVision::lines(const QImage& picture) { return readLines(picture).value_or(std::vector<Line>{}); }

tl::expected<QString, OCRError> EditorVision::readAllText(const QImage& picture) {
    // Read as Copy Text reads: what the reader makes of a code's squares is
    // left out, and the pieces of each visual line (a terminal's numbers and
    // its text) kept together.
    auto [read, codes] = OCREngine::performTidy(textRequest(), picture);
    QStringList texts;
    if (read) {
        const QString text = OCREngine::summarize(std::move(*read)).first;
        // Empty text is not added, or the payloads would start after a blank line.
        if (!text.isEmpty()) texts << text;
    }
    texts << OCREngine::payloads(codes);
    // A failed reading still succeeds when a code gave a payload. A good reading that found
    // nothing returns an empty string, not an error.
    if (!read && texts.isEmpty()) return tl::unexpected(read.error());
    return texts.join(QLatin1Char('\n'));
}

QString EditorVision::allText(const QImage& picture) { return readAllText(picture).value_or(QString()); }

tl::expected<std::vector<Rect>, OCRError> EditorVision::readTextBoxes(const Rect& rect, const QImage& picture) {
    const Rect r = rect.standardized().integral();
    const Rect whole(0, 0, picture.width(), picture.height());
    // Only the part of r on the picture can be cut out (its top-left origin).
    const Rect cut = r.intersection(whole);
    if (r.isNull() || cut.isNull() || cut.isEmpty()) return std::vector<Rect>{};
    // The top row of the cut is the picture's height minus its upper edge: in a picture 100 high,
    // a cut from y 20 to 50 starts at row 50 and takes 30 rows.
    const QImage part = picture.copy(int(cut.minX()), int(picture.height() - cut.maxY()), int(cut.width()),
                                     int(cut.height()));
    if (part.isNull()) return std::vector<Rect>{};
    auto observations = OCREngine::perform(textRequest(), part);
    if (!observations) return tl::unexpected(observations.error());
    // The padding grows with the rectangle but never drops below 2 pixels: a height of 1000 gives
    // 4, and 500 or less gives 2.
    const double pad = std::max(0.004 * r.height(), 2.0);
    std::vector<Rect> out;
    for (const ocr::TextObservation& o : *observations) {
        // The boxes are relative to the cut, so they are moved by its origin before they are
        // padded and clipped to the asked rectangle.
        const Rect b = grown(o.box.offsetBy(cut.minX(), cut.minY()), pad).intersection(r);
        if (!b.isNull()) out.push_back(b);
    }
    return out;
}

std::vector<Rect> EditorVision::textBoxes(const Rect& rect, const QImage& picture) {
    return readTextBoxes(rect, picture).value_or(std::vector<Rect>{});
}

tl::expected<std::vector<Rect>, OCRError> EditorVision::readSensitiveBoxes(const QImage& picture) {
    const Rect whole(0, 0, picture.width(), picture.height());
    auto read = readLines(picture);
    if (!read) return tl::unexpected(read.error());
    std::vector<Rect> out;
    for (const Line& line : *read) {
        if (!line.observation.hasCandidate()) continue;
        // Each range indexes the same string the observation was read with, so its start and
        // length can be passed on unchanged. A line with several ranges gives a box for each.
        for (const TextRange& range : SensitiveText::ranges(line.text)) {
            // When the reader cannot give the part's box, the whole line is covered.
            const Rect box = line.observation.boundingBox(range.start, range.length).value_or(line.rect);
            const Rect b = grown(box, 3).intersection(whole);
            if (!b.isNull()) out.push_back(b);
        }
    }
    return out;
}

std::vector<Rect> EditorVision::sensitiveBoxes(const QImage& picture) {
    return readSensitiveBoxes(picture).value_or(std::vector<Rect>{});
}

std::vector<MarkerTextSnap::Line> EditorVision::wordLines(const QImage& picture) {
    std::vector<MarkerTextSnap::Line> out;
    for (const Line& line : lines(picture)) {
        std::vector<Rect> words;
        const QString& text = line.text;
        const int n = int(text.size());
        // Splits at white space, keeping offsets into the line: "ab cd" asks for the boxes of (0,
        // 2) and (3, 2).
        for (int i = 0; i < n;) {
            if (text.at(i).isSpace()) {
                ++i;
                continue;
            }
            int j = i;
            while (j < n && !text.at(j).isSpace()) ++j;
            // A word whose box the reader cannot give is left out.
            if (const std::optional<Rect> box = line.observation.boundingBox(i, j - i)) words.push_back(*box);
            i = j;
        }
        // Text order need not be left to right on the picture, so the words are sorted by left
        // edge before fitting.
        std::stable_sort(words.begin(), words.end(), [](const Rect& a, const Rect& b) { return a.minX() < b.minX(); });
        const double reach = 0.6 * line.rect.height();
        out.push_back({line.rect, MarkerTextSnap::fitted(words, inkRuns(line.rect, picture), reach)});
    }
    return out;
}

// Takes the median grey as the background, marks each column holding a pixel far enough from it,
// and turns runs of marked columns back into picture x ranges.
std::vector<MarkerTextSnap::Range<double>> EditorVision::inkRuns(const Rect& line, const QImage& picture) {
    const Rect R = line.standardized();
    const double h = R.height();
    const Rect whole(0, 0, picture.width(), picture.height());
    const Rect area = Rect(R.minX() - h / 2, R.minY(), R.width() + h, h).integral().intersection(whole);
    if (area.isNull()) return {};
    const int w = int(area.width()), hh = int(area.height());
    if (w <= 0 || hh <= 0) return {};
    // Rows of the cut count from the picture's top.
    const QImage grey = picture.copy(int(area.minX()), int(picture.height() - area.maxY()), w, hh)
                            .convertToFormat(QImage::Format_Grayscale8);
    if (grey.isNull() || grey.width() != w || grey.height() != hh) return {};

    std::vector<uint8_t> values;
    values.reserve(size_t(w) * size_t(hh));
    // Copied row by row because a scan line may carry padding bytes after its last pixel.
    for (int y = 0; y < hh; ++y) {
        const uchar* row = grey.constScanLine(y);
        values.insert(values.end(), row, row + w);
    }
    // The median is found in a copy, since nth_element reorders it and the mask below needs the
    // pixels in place.
    std::vector<uint8_t> sorted = values;
    std::nth_element(sorted.begin(), sorted.begin() + std::ptrdiff_t(sorted.size() / 2), sorted.end());
    const int median = sorted[sorted.size() / 2];

    // One pixel is enough to mark a column, darker or lighter than the median. With a median of
    // 240, a pixel of 190 counts (50 apart) and one of 192 does not (48).
    std::vector<bool> mask(size_t(w), false);
    for (int y = 0; y < hh; ++y)
        for (int x = 0; x < w; ++x)
            if (std::abs(int(values[size_t(y) * size_t(w) + size_t(x)]) - median) > 48) mask[size_t(x)] = true;

    std::vector<MarkerTextSnap::Range<double>> out;
    for (const MarkerTextSnap::Range<int>& run : MarkerTextSnap::inkRuns(mask)) {
        // The last column of a run belongs to it, hence the 1: with the area starting at 90,
        // columns 5 to 9 become 95 to 100.
        const double lo = area.minX() + run.lo, hi = area.minX() + run.hi + 1;
        // Runs farther than a quarter of the height from the line are dropped; one that reaches
        // inside that margin is kept whole.
        if (hi > R.minX() - h / 4 && lo < R.maxX() + h / 4) out.push_back({lo, hi});
    }
    return out;
}

} // namespace tw
