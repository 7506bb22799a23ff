#include "text/editor_vision.h"

#include "platform/log.h"
#include "text/sensitive_text.h"

#include <algorithm>

namespace tw {

namespace {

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
        line.observation = std::move(o);
        out.push_back(std::move(line));
    }
    return out;
}

std::vector<EditorVision::Line> EditorVision::lines(const QImage& picture) { return readLines(picture).value_or(std::vector<Line>{}); }

tl::expected<QString, OCRError> EditorVision::readAllText(const QImage& picture) {
    auto read = readLines(picture);
    QStringList texts;
    if (read) {
        std::vector<Line> sorted = std::move(*read);
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const Line& a, const Line& b) { return a.rect.maxY() > b.rect.maxY(); });
        for (const Line& l : sorted) texts << l.text;
    }
    if (auto codes = OCREngine::performBarcodes(picture)) {
        for (const ocr::Barcode& c : *codes)
            if (!c.payload.isEmpty()) texts << c.payload;
    }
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
    const QImage part = picture.copy(int(cut.minX()), int(picture.height() - cut.maxY()), int(cut.width()),
                                     int(cut.height()));
    if (part.isNull()) return std::vector<Rect>{};
    auto observations = OCREngine::perform(textRequest(), part);
    if (!observations) return tl::unexpected(observations.error());
    const double pad = std::max(0.004 * r.height(), 2.0);
    std::vector<Rect> out;
    for (const ocr::TextObservation& o : *observations) {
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

} // namespace tw
