// Reads pictures as Copy Text does and prints each word the reader found,
// how surely, and whether Copy Text keeps it: read_try <picture.png>...
// TW_LANGUAGES="en-US" (codes split by commas) reads with other languages;
// TW_THREADS=1 reads on one thread, as the cost table does; TW_WARM=1
// reads each picture once before, so its engines are made; TW_SAVE_GREY=<file>
// writes the grey page the reader is given. The engine's
// runs and the CPU seconds of the reading and of the search for codes close
// each picture's report.
#include "reading/ocr_page.h"
#include "system/defaults.h"
#include "text/ocr_engine.h"
#include "text/text_filter.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <memory>

using namespace tw;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    Defaults::setStandard(Defaults::inMemory());
    for (int a = 1; a < argc; ++a) {
        const QImage picture(QString::fromLocal8Bit(argv[a]));
        std::printf("== %s (%dx%d)\n", argv[a], picture.width(), picture.height());
        if (qEnvironmentVariableIsSet("TW_ROWS")) {
            // The page's bands of ink, and which look like Hangul, kana or Han.
            const ocr::Page page = ocr::preparePage(picture, true);
            std::vector<ocr::Band> hangul;
            QElapsedTimer timer;
            timer.start();
            const auto intricate = ocr::intricateRows(page, &hangul);
            std::printf("rows of Hangul, kana or Han looked for in %.1f ms\n", timer.nsecsElapsed() / 1e6);
            for (const ocr::Band& b : hangul) std::printf("Hangul's shapes in rows %d..%d\n", b.top, b.bottom);
            for (const ocr::Band& b : page.bands) {
                const bool found = std::any_of(intricate.begin(), intricate.end(), [&](const ocr::Band& r) {
                    return r.bottom > b.top && r.top < b.bottom;
                });
                std::printf("band %4d..%4d%s\n", b.top, b.bottom, found ? " intricate" : "");
            }
        }
        if (const QString grey = qEnvironmentVariable("TW_SAVE_GREY"); !grey.isEmpty())
            ocr::preparePage(picture, true).grey.save(grey);
        ocr::TextRequest request;
        request.languages = OCREngine::defaultLanguages();
        if (const QString codes = qEnvironmentVariable("TW_LANGUAGES"); !codes.isEmpty())
            request.languages = codes.split(QLatin1Char(','), Qt::SkipEmptyParts);
        request.deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
        request.maxThreads = qEnvironmentVariableIntValue("TW_THREADS");
        request.engineRuns = std::make_shared<std::atomic<int>>(0);
        if (qEnvironmentVariableIsSet("TW_WARM")) (void)OCREngine::perform(request, picture);
        request.engineRuns->store(0);
        const std::clock_t cpu0 = std::clock();
        auto raw = OCREngine::perform(request, picture);
        const double cpu = double(std::clock() - cpu0) / CLOCKS_PER_SEC;
        if (!raw) {
            std::printf("failed: %s\n", qPrintable(raw.error().description));
            continue;
        }
        for (const ocr::TextObservation& line : *raw) {
            std::printf("line y=%.0f h=%.0f x=%.0f..%.0f \"%s\"\n", picture.height() - line.box.maxY(), line.box.height(),
                        line.box.minX(), line.box.maxX(), qPrintable(line.text));
            for (const ocr::Word& w : line.words)
                std::printf("   %-16s conf %.3f cert %.3f x %4.0f..%4.0f y %4.0f h %3.0f%s%s\n",
                            qPrintable(line.text.mid(w.start, w.length)), w.confidence, TextFilter::certainty(line, w),
                            w.box.minX(), w.box.maxX(), picture.height() - w.box.maxY(), w.box.height(),
                            w.drawnItself ? " drawn itself"
                            : w.drawn     ? " drawn"
                                          : "",
                            w.iconInk ? " icon ink" : "");
            if (qEnvironmentVariableIsSet("TW_GLYPHS"))
                for (const ocr::Word& g : line.glyphs)
                    std::printf("      '%s' %.3f x %.0f..%.0f\n", qPrintable(line.text.mid(g.start, g.length)), g.confidence, g.box.minX(), g.box.maxX());
        }
        const std::clock_t codes0 = std::clock();
        const auto codes = OCREngine::codesIn(picture);
        const double codesCpu = double(std::clock() - codes0) / CLOCKS_PER_SEC;
        const auto kept = OCREngine::tidy(*raw, codes);
        std::printf("-- Copy Text:\n%s\n", qPrintable(OCREngine::summarize(kept).first));
        std::printf("-- %d engine runs, %.2f CPU-s; codes looked for in %.2f CPU-s\n", request.engineRuns->load(), cpu,
                    codesCpu);
    }
    return 0;
}
