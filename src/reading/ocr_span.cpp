// Reading one span of a page: its rows as the reader wants them, the
// reader's symbols made into lines and words in the picture's pixels, and
// the looks the span takes, the first and those at what it read wrong.
#include "reading/ocr_internal.h"

#include "reading/ocr_page.h"
#include "reading/ocr_page_ink.h"

#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <cmath>

namespace tw::ocr {

using detail::kInkDistance;
using detail::Stop;

namespace {

// Asked between the words of a reading: a background reading sleeps here
// while the user's work runs.
bool cancelled(void* data, int) {
    const Stop* stop = static_cast<Stop*>(data);
    stop->yieldToUser();
    return stop->stopped();
}

// Runs of columns of [left, right) holding ink in rows [top, bottom).
int inkColumnRuns(const QImage& img, int left, int top, int right, int bottom, int ground) {
    left = std::max(0, left), right = std::min(img.width(), right);
    top = std::max(0, top), bottom = std::min(img.height(), bottom);
    int runs = 0;
    bool open = false;
    for (int x = left; x < right; ++x) {
        bool ink = false;
        for (int y = top; y < bottom && !ink; ++y) ink = std::abs(int(img.constScanLine(y)[x]) - ground) > kInkDistance;
        runs += ink && !open;
        open = ink;
    }
    return runs;
}

} // namespace

namespace detail {

SpanImage spanImage(const SpanJob& job) {
    const QImage& page = *job.page;
    const int rows = job.span.height();
    // The page's own rows, not copied.
    const QImage own(page.constScanLine(job.span.top), page.width(), rows, page.bytesPerLine(), page.format());
    if (job.scale == 1.0) return {own, 1, 1, {}};
    const int w = std::max(1, int(std::lround(page.width() * job.scale)));
    const int h = std::max(1, int(std::lround(rows * job.scale)));
    return {own.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation), double(w) / page.width(),
            double(h) / rows, {}};
}

Result<std::vector<TextObservation>> readSpanAs(const SpanJob& job, const SpanImage& span,
                                                tesseract::TessBaseAPI* api, tesseract::PageSegMode mode,
                                                Look look) {
    const QImage& img = span.image;
    api->SetPageSegMode(mode);
    api->SetVariable("tessedit_do_invert", job.fast ? "0" : "1");
    api->SetImage(img.constBits(), img.width(), img.height(), 1, int(img.bytesPerLine()));
    api->SetSourceResolution(96);

    tesseract::ETEXT_DESC monitor;
    monitor.cancel = &cancelled;
    monitor.cancel_this = job.stop;
    if (job.deadline.time_since_epoch().count() != 0) monitor.end_time = job.deadline;
    if (job.engineRuns) ++*job.engineRuns;
    const int rc = api->Recognize(&monitor);
    const bool late = monitor.deadline_exceeded();
    if (late || job.stop->stopped() || rc != 0) {
        api->Clear();
        const bool first = look == Look::first;
        if (late) {
            if (first) job.stop->flag = true;
            return tl::unexpected(error(Error::Code::timedOut));
        }
        if (job.stop->stopped()) return tl::unexpected(error(Error::Code::cancelled));
        if (first) job.stop->flag = true;
        return tl::unexpected(Error(Error::Code::failed, QStringLiteral("Text recognition failed.")));
    }

    // Reading pixels (top-left origin within the span) -> picture pixels, y up.
    const double H = job.pictureSize.height;
    auto toPicture = [&](int l, int t, int r, int b) {
        const double x0 = (l + span.origin.x()) / span.scaleX, x1 = (r + span.origin.x()) / span.scaleX;
        const double y0 = (t + span.origin.y()) / span.scaleY + job.span.top;
        const double y1 = (b + span.origin.y()) / span.scaleY + job.span.top;
        return Rect(x0, H - y1, x1 - x0, y1 - y0);
    };

    std::vector<TextObservation> lines;
    std::unique_ptr<tesseract::LTRResultIterator> it = resultsOf(api, job.models);
    if (it) {
        using tesseract::RIL_SYMBOL;
        using tesseract::RIL_TEXTLINE;
        using tesseract::RIL_WORD;
        double confSum = 0;
        int confCount = 0;
        auto closeLine = [&] {
            if (lines.empty()) return;
            TextObservation& o = lines.back();
            o.confidence = confCount ? float(confSum / confCount / 100.0) : 0.f;
            confSum = 0;
            confCount = 0;
        };
        // The symbols of the word being read, and what the reader says of
        // the word as a whole; a word is written once it is whole, without
        // its echoes (none at all when it held nothing else).
        std::vector<Symbol> symbols;
        Word word;
        bool spaceBefore = false;
        auto closeWord = [&] {
            if (lines.empty() || symbols.empty()) return;
            TextObservation& line = lines.back();
            bool opened = false;
            for (size_t i = 0; i < symbols.size(); ++i) {
                if (isEcho(symbols, i) || isLeadingEcho(symbols, i)) continue;
                const Symbol& sym = symbols[i];
                if (!opened) {
                    if (spaceBefore) line.text += QLatin1Char(' ');
                    word.start = int(line.text.size());
                    line.words.push_back(word);
                    confSum += word.confidence * 100.0;
                    ++confCount;
                    opened = true;
                }
                Word g;
                g.start = int(line.text.size());
                g.length = int(sym.text.size());
                if (sym.placed) g.box = toPicture(sym.left, sym.top, sym.right, sym.bottom);
                g.confidence = sym.confidence;
                line.text += sym.text;
                line.glyphs.push_back(g);
                line.words.back().length = int(line.text.size()) - line.words.back().start;
            }
            symbols.clear();
        };
        it->Begin();
        do {
            if (it->Empty(RIL_SYMBOL)) continue;
            int l, t, r, b;
            const bool newLine = it->IsAtBeginningOf(RIL_TEXTLINE) || lines.empty();
            if (newLine || it->IsAtBeginningOf(RIL_WORD)) closeWord();
            if (newLine) {
                closeLine();
                TextObservation o;
                o.imageSize = job.pictureSize;
                if (it->BoundingBox(RIL_TEXTLINE, &l, &t, &r, &b)) o.box = toPicture(l, t, r, b);
                lines.push_back(std::move(o));
            }
            if (newLine || it->IsAtBeginningOf(RIL_WORD)) {
                word = {};
                if (it->BoundingBox(RIL_WORD, &l, &t, &r, &b)) word.box = toPicture(l, t, r, b);
                word.confidence = std::clamp(it->Confidence(RIL_WORD) / 100.f, 0.f, 1.f);
                spaceBefore = !lines.back().words.empty() && it->BlanksBeforeWord() > 0;
            }
            std::unique_ptr<char[]> text(it->GetUTF8Text(RIL_SYMBOL));
            Symbol sym;
            sym.text = text ? QString::fromUtf8(text.get()) : QString();
            sym.placed = it->BoundingBox(RIL_SYMBOL, &sym.left, &sym.top, &sym.right, &sym.bottom);
            sym.confidence = std::clamp(it->Confidence(RIL_SYMBOL) / 100.f, 0.f, 1.f);
            sym.inked = sym.placed && holdsInk(img, QRect(QPoint(sym.left, sym.top), QPoint(sym.right - 1, sym.bottom - 1)),
                                               job.ground);
            if (sym.inked) sym.pieces = inkColumnRuns(img, sym.left, sym.top, sym.right, sym.bottom, job.ground);
            symbols.push_back(std::move(sym));
        } while (it->Next(RIL_SYMBOL));
        closeWord();
        closeLine();
    }
    api->Clear();
    // A line the reader saw but could not spell carries no candidate.
    std::erase_if(lines, [](const TextObservation& o) { return o.text.trimmed().isEmpty(); });
    return lines;
}

Result<std::vector<TextObservation>> readSpan(const SpanJob& job) {
    if (job.stop->stopped()) return tl::unexpected(error(Error::Code::cancelled));
    oneOpenMPThread();
    EngineCache& cache = EngineCache::of(job.background);
    EngineCache::Api api = cache.take(job.models, job.dictionaries);
    if (!api) {
        job.stop->flag = true;
        return tl::unexpected(error(Error::Code::failed));
    }
    // The page layout finds columns and reading order, but it can take a span
    // of ink for no text at all (a few lines of Hangul, say): such a span is
    // read again as scattered text; and it can leave parts of the span
    // unread (a table's first columns), which are read again as blocks.
    const SpanImage span = spanImage(job);
    auto lines = readSpanAs(job, span, api.get(), tesseract::PSM_AUTO);
    std::vector<Rows> again;
    if (lines && lines->empty())
        lines = readSpanAs(job, span, api.get(), tesseract::PSM_SPARSE_TEXT);
    else if (lines)
        again = readUnread(job, span, api.get(), *lines);
    if (lines && !job.fast) {
        int cutWords = 0;
        std::vector<Rows> pieces = rowsInPieces(*lines, job.pictureSize.height, cutWords);
        // One word cut in two is read wrong either way, and the rows around
        // it often are too: the block reading takes them whole.
        if (int(pieces.size()) >= kLeastRowsInPieces || cutWords > 0)
            again.insert(again.end(), pieces.begin(), pieces.end());
        readBlocks(job, api.get(), blocksAround(std::move(again), job), *lines);
        if (job.colour) readUnsureWords(job, api.get(), *lines);
        readTwins(*lines, *job.prepared, job.ground);
        checkFigures(job, api.get(), *lines);
    }
    cache.give(job.models, job.dictionaries, std::move(api));
    return lines;
}

} // namespace detail

} // namespace tw::ocr
