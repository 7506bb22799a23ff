#include "reading/ocr.h"

#include "reading/ocr_layout.h"
#include "reading/ocr_page.h"
#include "reading/ocr_strokes.h"
#include "system/async.h"
#include "system/memory.h"
#include "system/work_threads.h"

#include <QDir>
#include <QFileInfo>
#include <QFuture>
#include <QPainter>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <pthread.h>
#include <thread>
#include <cstdlib>
#include <memory>
#include <mutex>

// Tesseract's OpenMP runtime (libgomp); declared here so no compiler's omp.h is needed.
extern "C" {
void omp_set_max_active_levels(int);
void omp_set_num_threads(int);
}

// The entry points of OpenMP's parallel regions that Tesseract calls, run
// here on the calling thread alone. Each reading has its own thread and
// its regions a team of one (oneOpenMPThread() below), yet libgomp still
// builds and ends a team for every region, a system call each time: one a
// step of every line's network, some 50,000 a page and a fifth of a
// reading's CPU time. Defined in the program, these come before libgomp's
// for the reader library; a region's body then runs once with every
// section in turn, as a team of one runs it. Nothing else in the program
// uses OpenMP.
namespace {
struct OpenMPSections {
    unsigned next = 1, count = 0;
};
thread_local OpenMPSections openMPSections;
} // namespace

extern "C" {
void GOMP_parallel(void (*fn)(void*), void* data, unsigned, unsigned) { fn(data); }
void GOMP_parallel_sections(void (*fn)(void*), void* data, unsigned, unsigned count, unsigned) {
    const OpenMPSections outer = openMPSections;
    openMPSections = {1, count};
    fn(data);
    openMPSections = outer;
}
// The next section of the region to run, from 1; 0 when all have run.
unsigned GOMP_sections_next() {
    OpenMPSections& s = openMPSections;
    return s.next <= s.count ? s.next++ : 0;
}
void GOMP_sections_end_nowait() {}
}

namespace tw::ocr {

namespace {

// BCP-47 language (and script or region where it matters) -> model file stem.
// Only stems from this table ever reach the engine, so a setting can never
// name a file of its own.
struct LanguageModel {
    const char* tag;
    const char* model;
};
constexpr LanguageModel kModels[] = {
    {"en", "eng"},      {"ko", "kor"},      {"ja", "jpn"},      {"zh-hans", "chi_sim"}, {"zh-cn", "chi_sim"},
    {"zh-sg", "chi_sim"}, {"zh-hant", "chi_tra"}, {"zh-tw", "chi_tra"}, {"zh-hk", "chi_tra"}, {"zh-mo", "chi_tra"},
    {"zh", "chi_sim"},  {"de", "deu"},      {"fr", "fra"},      {"es", "spa"},      {"it", "ita"},
    {"pt", "por"},      {"nl", "nld"},      {"sv", "swe"},      {"da", "dan"},      {"nb", "nor"},
    {"no", "nor"},      {"nn", "nor"},      {"fi", "fin"},      {"pl", "pol"},      {"cs", "ces"},
    {"sk", "slk"},      {"hu", "hun"},      {"ro", "ron"},      {"tr", "tur"},      {"el", "ell"},
    {"ru", "rus"},      {"uk", "ukr"},      {"bg", "bul"},      {"vi", "vie"},      {"th", "tha"},
    {"id", "ind"},      {"ms", "msa"},      {"ar", "ara"},      {"he", "heb"},      {"hi", "hin"},
};
// Reading with more models at once slows every line down.
constexpr int kMostModels = 3;
// The fewest lines of text a span of a page is cut to (see recognizeText).
constexpr int kLinesPerSpan = 6;
// The most ground around a page's ink the reader is given: room enough for
// its layout to see the page's edge as no part of the text.
constexpr int kFramePad = 32;
// The fewest lines without Hangul, kana or Han that are read apart from the
// lines with them (see byModels).
constexpr int kLeastPlainLines = 3;

constexpr const char* kSystemModelFolder = "/usr/share/tesseract-ocr/5/tessdata";

bool installed(const QString& model) {
    return QFileInfo(modelFolder() + QLatin1Char('/') + model + QStringLiteral(".traineddata")).isFile();
}

Error error(Error::Code kind) {
    switch (kind) {
    case Error::Code::invalid: return Error(kind, QStringLiteral("The picture can not be read."));
    case Error::Code::unsupported: return Error(kind, QStringLiteral("No text recognition language is installed."));
    case Error::Code::timedOut: return Error(kind, QStringLiteral("Text recognition took too long."));
    case Error::Code::cancelled: return Error(kind, QStringLiteral("Text recognition was stopped."));
    default: break;
    }
    return Error(Error::Code::failed, QStringLiteral("The text recognition engine could not be started."));
}

// How long engines stay warm after the last reading; then they are let go
// and the heap's free pages are given back to the system.
constexpr auto kIdleSpell = std::chrono::seconds(30);

// The engines of one pool's readers. A reading takes an engine of its
// languages that no one is using, or makes one, and gives it back after, so
// a later reading on any thread starts warm. After kIdleSpell without a
// reading the engines are released and the heap trimmed. The user's and the
// indexer's readers have a cache each: an idle-class thread never holds a
// lock a user's reading waits for.
class EngineCache {
public:
    using Api = std::unique_ptr<tesseract::TessBaseAPI>;

    Api take(const QString& models, bool dictionaries) {
        const QString key = keyOf(models, dictionaries);
        {
            std::lock_guard l(mu_);
            ++busy_;
            for (auto it = free_.begin(); it != free_.end(); ++it) {
                if (it->key != key) continue;
                Api api = std::move(it->api);
                free_.erase(it);
                return api;
            }
        }
        Api api = make(models, dictionaries);
        if (!api) {
            std::lock_guard l(mu_);
            --busy_;
            lastUse_ = std::chrono::steady_clock::now();
        }
        return api;
    }

    void give(const QString& models, bool dictionaries, Api api) {
        std::vector<Api> surplus;
        {
            std::lock_guard l(mu_);
            --busy_;
            lastUse_ = std::chrono::steady_clock::now();
            free_.insert(free_.begin(), {keyOf(models, dictionaries), std::move(api)});
            // Newest first; a change of languages leaves the old ones last.
            while (free_.size() > kMostFree) {
                surplus.push_back(std::move(free_.back().api));
                free_.pop_back();
            }
            // An ordinary thread even when an idle-class reading gives the
            // engine back: the reaper's trim holds the heaps' locks.
            if (!reaper_.joinable()) reaper_ = ordinaryThread([this] { reap(); });
        }
        cv_.notify_all();
    }

    int count() {
        std::lock_guard l(mu_);
        return int(free_.size()) + busy_;
    }

    // Kept to the end of the process: the reaper sleeps in it.
    static EngineCache& of(bool background) {
        static const std::array<EngineCache*, 2> caches = [] {
            // A reading's large buffers (pages, spans, network layers) are
            // mapped each on its own, so they go back to the system when
            // freed. Left to glibc the limit grows with the first large
            // free, and tens of megabytes then stay in a reading thread's
            // heap, where trimming does not reach. (The program sets this
            // at start; a tool that reads without it gets it here.)
            memory::configureHeap();
            return std::array<EngineCache*, 2>{new EngineCache, new EngineCache};
        }();
        return *caches[background ? 1 : 0];
    }

private:
    static constexpr size_t kMostFree = 24;

    static QString keyOf(const QString& models, bool dictionaries) {
        return modelFolder() + QLatin1Char('|') + models + (dictionaries ? QStringLiteral("|dict") : QStringLiteral("|plain"));
    }

    static Api make(const QString& models, bool dictionaries) {
        auto api = std::make_unique<tesseract::TessBaseAPI>();
        std::vector<std::string> names{"debug_file"}, values{"/dev/null"};
        if (!dictionaries) {
            for (const char* v : {"load_system_dawg", "load_freq_dawg", "load_unambig_dawg", "load_bigram_dawg"}) {
                names.emplace_back(v);
                values.emplace_back("0");
            }
        }
        const QByteArray path = QFile::encodeName(modelFolder());
        const QByteArray langs = models.toLatin1();
        if (api->Init(path.constData(), langs.constData(), tesseract::OEM_LSTM_ONLY, nullptr, 0, &names, &values,
                      false) != 0)
            return nullptr;
        return api;
    }

    void reap() {
        pthread_setname_np(pthread_self(), "tw.ocr-reaper");
        std::unique_lock l(mu_);
        for (;;) {
            if (free_.empty()) {
                cv_.wait(l);
                continue;
            }
            const auto due = lastUse_ + kIdleSpell;
            if (busy_ > 0 || std::chrono::steady_clock::now() < due) {
                cv_.wait_until(l, busy_ > 0 ? std::chrono::steady_clock::now() + kIdleSpell : due);
                continue;
            }
            std::vector<Entry> drop = std::move(free_);
            free_.clear();
            l.unlock();
            drop.clear();
            // The pages the readings freed sit in the threads' heaps until
            // they are handed back.
            memory::trimHeaps();
            l.lock();
        }
    }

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

// Tesseract's own threads spin on every core while it reads; one reading per
// thread and several threads read faster together. The variable only counts
// when it is set before the process starts, so the nesting limit is what
// keeps each reading thread's regions to itself.
void oneOpenMPThread() {
    thread_local bool set = false;
    if (set) return;
    set = true;
    omp_set_max_active_levels(0);
    omp_set_num_threads(1);
}

// The readers' own pools: the user's, and the indexer's on the lowest CPU
// class. Their threads end after a while without work.
QThreadPool* readers(bool background) {
    return work::pool(background ? work::Pool::indexReaders : work::Pool::readers);
}

// Set when one span fails or runs out of time, so the others stop too; or
// from outside, by whoever asked for the reading.
struct Stop {
    std::atomic<bool> flag{false};
    std::shared_ptr<const std::atomic<bool>> outside;
    bool stopped() const { return flag.load() || (outside && outside->load()); }
};

bool cancelled(void* data, int) { return static_cast<Stop*>(data)->stopped(); }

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
};

// The rows of a span as they are read: scaled by the thread that reads them,
// so the spans of a page scale in parallel.
struct SpanImage {
    QImage image;
    double scaleX = 1, scaleY = 1;  // reading pixels per picture pixel
    QPoint origin;                  // of a part of the span: its place in the span's reading pixels
};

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

// One symbol of a word as the reader gives it, in reading pixels.
struct Symbol {
    QString text;
    bool placed = false;
    int left = 0, top = 0, right = 0, bottom = 0;
    float confidence = 0;
    bool inked = false;
};

// An echo is read less surely than this; a line's last full stop, placed
// inside the letter before it as well, is read at 0.99.
constexpr float kMostEchoConfidence = 0.95f;

// Whether symbol i of a word is no character of its own. The network
// sometimes names one piece of ink twice: a sliver at the edge of the glyph
// beside it, read unsurely, as a mark or a digit ("12." or "212" for "12",
// "13°", "x_", "130" for "13"). Letters are never taken for such, as a
// ligature's letters share their ink. A symbol of blank space is no
// character either, nor one placed where there is no ink (the "=" it reads
// now and then in the wide gap of a terminal's columns).
bool isEcho(const std::vector<Symbol>& word, size_t i) {
    const Symbol& s = word[i];
    if (s.text.trimmed().isEmpty() || (s.placed && !s.inked)) return true;
    if (!s.placed || s.confidence >= kMostEchoConfidence) return false;
    if (std::any_of(s.text.begin(), s.text.end(), [](QChar c) { return c.isLetter(); })) return false;
    auto within = [&s](const Symbol& o) {
        return o.placed && o.confidence > s.confidence && s.left >= o.left && s.right <= o.right;
    };
    return (i > 0 && within(word[i - 1])) || (i + 1 < word.size() && within(word[i + 1]));
}

bool isLetterOrDigit(const Symbol& s) {
    return std::any_of(s.text.begin(), s.text.end(), [](QChar c) { return c.isLetterOrNumber(); });
}

// Whether the marks of a word before its first letter or digit lie on that
// glyph's own ink: read before a number in a wide grid, "#12" or "«#14" for
// "12", however sure the reader is of them.
bool isLeadingEcho(const std::vector<Symbol>& word, size_t i) {
    const Symbol& s = word[i];
    if (!s.placed || isLetterOrDigit(s)) return false;
    for (size_t j = i + 1; j < word.size(); ++j) {
        const Symbol& o = word[j];
        if (!isLetterOrDigit(o)) continue;
        return o.placed && s.left >= o.left && s.right <= o.right;
    }
    return false;
}

// How a reading of a span counts: the first one is the span's; a second
// look at part of it only adds to that, so when it fails or runs out of
// time the first stands and the other spans go on.
enum class Look { first, second };

Result<std::vector<TextObservation>> readSpanAs(const SpanJob& job, const SpanImage& span,
                                                tesseract::TessBaseAPI* api, tesseract::PageSegMode mode,
                                                Look look = Look::first) {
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
    std::unique_ptr<tesseract::ResultIterator> it(api->GetIterator());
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

// Pieces of one row closer than this many of their heights are a listing's
// or a grid's columns; so many such rows make a span read again as a block.
// A table's cells stand further apart (a spreadsheet's, a form's columns)
// and count as pieces when both are read surely: the grain of a picture
// reads as pieces too, but unsurely.
constexpr double kMostPieceGap = 4.0;
constexpr double kMostSurePieceGap = 8.0;
constexpr int kLeastRowsInPieces = 2;
// Pieces closer than this many text heights are one word cut in two.
constexpr double kMostWordCutGap = 0.4;
// Rows read again this many text heights apart or closer are read as one
// block.
constexpr double kTableRowGap = 6.0;
// Text is read as a block at this height, scaled up at most so far.
constexpr double kBlockTextHeight = 24.0;
constexpr double kMostBlockScale = 2.0;

// At most this many parts of a span are read again.
constexpr int kMostUnreadParts = 6;

// Rows of the page (from its top) that a second look reads again.
struct Rows {
    double top = 0, bottom = 0;
};

// The page rows of a box in the picture's pixels, y up.
Rows rowsOf(const Rect& box, double pictureHeight) { return {pictureHeight - box.maxY(), pictureHeight - box.minY()}; }

// Reads again, each as one block of text, the parts of the span where text
// seems to stand but that `lines` do not cover, and adds what they hold.
// What was read already is blanked in the part, so nothing is read twice.
// The page rows of the parts read unsurely and left out come back: the
// block reading looks at them again. A part whose reading fails is left
// as it was.
std::vector<Rows> readUnread(const SpanJob& job, const SpanImage& span, tesseract::TessBaseAPI* api,
                             std::vector<TextObservation>& lines) {
    const double H = job.pictureSize.height;
    std::vector<QRect> read;
    for (const TextObservation& line : lines)
        for (const Word& w : line.words) {
            if (w.box.isNull()) continue;
            const double top = (H - w.box.maxY() - job.span.top) * span.scaleY;
            const double bottom = (H - w.box.minY() - job.span.top) * span.scaleY;
            read.push_back(QRect(QPoint(int(std::floor(w.box.minX() * span.scaleX)), int(std::floor(top))),
                                 QPoint(int(std::ceil(w.box.maxX() * span.scaleX)) - 1, int(std::ceil(bottom)) - 1)));
        }
    std::vector<Rows> doubtful;
    for (const QRect& part : unreadText(span.image, job.ground, read, kMostUnreadParts)) {
        QImage copy = span.image.copy(part);
        for (const QRect& r : read) {
            const QRect blank = r.translated(-part.topLeft()).intersected(copy.rect());
            for (int y = blank.top(); y <= blank.bottom(); ++y)
                std::fill_n(copy.scanLine(y) + blank.left(), blank.width(), uchar(job.ground));
        }
        auto more = readSpanAs(job, {copy, span.scaleX, span.scaleY, part.topLeft()}, api, tesseract::PSM_SINGLE_BLOCK,
                               Look::second);
        if (!more) break;
        // The layout may have had its reasons (the squares of a code, the
        // grain of a picture): only lines read surely are taken from there.
        bool unsure = false;
        for (TextObservation& line : *more) {
            if (layout::certainty(line) >= layout::kRereadCertainty)
                lines.push_back(std::move(line));
            else
                unsure = true;
        }
        if (unsure)
            doubtful.push_back({job.span.top + part.top() / span.scaleY, job.span.top + (part.bottom() + 1) / span.scaleY});
    }
    return doubtful;
}

// Visual rows of a reading that the page layout cut into pieces standing
// close together (a listing's columns, a calendar's days, a table's
// cells), as page rows. `cutWords` counts the cuts closer than a space:
// those split a word ("Dec" and ")").
std::vector<Rows> rowsInPieces(const std::vector<TextObservation>& lines, double pictureHeight, int& cutWords) {
    cutWords = 0;
    std::vector<bool> sure(lines.size());
    for (size_t i = 0; i < lines.size(); ++i) sure[i] = layout::certainty(lines[i]) >= layout::kRereadCertainty;
    std::vector<Rows> rows;
    for (size_t i = 0; i < lines.size(); ++i)
        for (size_t j = 0; j < lines.size(); ++j) {
            const Rect &a = lines[i].box, &b = lines[j].box;
            if (i == j || a.isNull() || b.isNull() || b.minX() < a.maxX() || !layout::oneBaseline(a, b)) continue;
            const double h = std::min(a.height(), b.height());
            const double most = sure[i] && sure[j] ? kMostSurePieceGap : kMostPieceGap;
            if (b.minX() - a.maxX() > most * h) continue;
            cutWords += b.minX() - a.maxX() < kMostWordCutGap * h;
            const Rows ra = rowsOf(a, pictureHeight), rb = rowsOf(b, pictureHeight);
            const Rows row{std::min(ra.top, rb.top), std::max(ra.bottom, rb.bottom)};
            // One row may hold several cuts.
            const bool seen = std::any_of(rows.begin(), rows.end(), [&](const Rows& r) {
                return std::abs((r.top + r.bottom) - (row.top + row.bottom)) / 2 <= layout::kSameBaseline * h;
            });
            if (!seen) rows.push_back(row);
            break;
        }
    return rows;
}

// The rows to read again as blocks: those given, each with a line's height
// of room above and below, out to the next blank row (a line cut in half
// reads as something else), joined where they are as close as a table's
// rows (the rows between may have lost cells too); within the span.
std::vector<Band> blocksAround(std::vector<Rows> rows, const SpanJob& job) {
    const Band& span = job.span;
    const double lineHeight = std::max(1, job.typical);
    const QImage& page = *job.page;
    auto blank = [&](int y) { return !holdsInk(page, QRect(0, y, page.width(), 1), job.ground); };
    const int reach = int(std::ceil(2 * lineHeight));
    std::sort(rows.begin(), rows.end(), [](const Rows& a, const Rows& b) { return a.top < b.top; });
    std::vector<Band> out;
    for (const Rows& r : rows) {
        int top = std::max(span.top, int(std::floor(r.top - lineHeight)));
        int bottom = std::min(span.bottom, int(std::ceil(r.bottom + lineHeight)));
        for (int n = 0; n < reach && top > span.top && !blank(top); ++n) --top;
        for (int n = 0; n < reach && bottom < span.bottom && !blank(bottom); ++n) ++bottom;
        if (top >= bottom) continue;
        if (!out.empty() && top <= out.back().bottom + int(kTableRowGap * lineHeight))
            out.back().bottom = std::max(out.back().bottom, bottom);
        else
            out.push_back({top, bottom});
    }
    return out;
}

// How much of a reading is read surely: the letters and digits of its
// words whose characters average kSureCertainty or more.
int sureLetters(const std::vector<TextObservation>& lines) {
    int n = 0;
    for (const TextObservation& line : lines)
        for (const Word& w : line.words) {
            if (layout::certainty(line, w) < layout::kSureCertainty) continue;
            const QString text = line.text.mid(w.start, w.length);
            n += int(std::count_if(text.begin(), text.end(), [](QChar c) { return c.isLetterOrNumber(); }));
        }
    return n;
}

// Rows cut into pieces close together are a listing or a grid of short
// words, whose layout the page analysis gets wrong now and then: it leaves
// a column out (read again on its own, it reads unsurely), or a day, or
// cuts a word at a colon. Read as one block of uniform lines, larger where
// the text is small, such rows come whole. Only those rows are read again,
// and the block's reading is taken where it reads more surely than the
// lines of the first reading it would replace; a block whose reading fails
// leaves them as they were.
void readBlocks(const SpanJob& job, tesseract::TessBaseAPI* api, const std::vector<Band>& blocks,
                std::vector<TextObservation>& lines) {
    const double H = job.pictureSize.height;
    for (const Band& rows : blocks) {
        if (job.stop->stopped()) return;
        SpanJob block = job;
        block.span = rows;
        const double typical = job.typical * job.scale;
        if (typical > 0 && typical < kBlockTextHeight)
            block.scale = job.scale * std::min(kMostBlockScale, kBlockTextHeight / typical);
        auto read = readSpanAs(block, spanImage(block), api, tesseract::PSM_SINGLE_BLOCK, Look::second);
        if (!read) return;
        auto within = [&](const TextObservation& l) {
            const Rows r = rowsOf(l.box, H);
            const double mid = (r.top + r.bottom) / 2;
            return mid >= rows.top && mid < rows.bottom;
        };
        // The room around the rows is there to read them whole: lines of it
        // were read already, and read again they would be copied twice.
        std::erase_if(*read, [&](const TextObservation& l) { return !within(l); });
        std::vector<TextObservation> first;
        for (const TextObservation& l : lines)
            if (within(l)) first.push_back(l);
        // Rows where the first reading found nothing sure are left as they
        // are: what a block reading makes of a texture there is not text.
        const int before = sureLetters(first);
        if (before == 0 || sureLetters(*read) <= before) continue;
        std::erase_if(lines, within);
        for (TextObservation& l : *read) lines.push_back(std::move(l));
    }
}

// The reader places a word's last character only roughly; the ink does not
// lie. Its boxes reach as high and low as anything tall on the line (an icon
// beside a label) now and then: a box is as high as its own ink.
Rect fitted(const Rect& box, const Page& page) {
    if (box.isNull() || box.isEmpty()) return box;
    double x0 = box.minX(), x1 = box.maxX();
    fitToInk(x0, x1, box.minY(), box.maxY(), page, int(std::ceil(box.height() / 2)));
    double y0 = box.minY(), y1 = box.maxY();
    fitRowsToInk(x0, x1, y0, y1, page);
    return Rect(x0, y0, x1 - x0, y1 - y0);
}

// A word whose least sure character the reader is less sure of than this
// is read again on its own: a button's "Ok" for "OK" is read at 0.59, a
// table's cells at 0.36-0.77, where most words of running text read at
// 0.85 or more.
constexpr float kLeastSureWord = 0.8f;

// Puts the one word of `by` in place of word i of `line`, its box `box`.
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

// Whether a character is a sign a figure starts with.
bool isSign(QChar c) {
    return c == QLatin1Char('-') || c == QLatin1Char('+') || c == QChar(0x2212) || c == QChar(0x2013) ||
           c == QChar(0x00B1);
}

// Gives word i of `line` the sign its ink shows before its figure where the
// reader lost it: took it for part of the first digit ("6.8%" for "-6.8%"),
// for a mark ("$4.2%") or a digit ("44.2%"), or left it out. The glyphs
// the reader placed on the sign's ink tell which: none, or one reaching
// over the digit too, and the sign goes before the figure; one on the sign
// alone is the sign misread. Only a word whose first letter or digit is a
// digit, with no sign of its own and no other word's glyph on the sign.
void keepSign(TextObservation& line, size_t i, const Page& page) {
    Word& w = line.words[i];
    if (w.box.isNull() || w.length <= 0) return;
    const QString text = line.text.mid(w.start, w.length);
    qsizetype first = 0;
    while (first < text.size() && !text.at(first).isLetterOrNumber()) ++first;
    if (first == text.size() || !text.at(first).isDigit()) return;
    if (std::any_of(text.begin(), text.begin() + first, isSign)) return;
    const std::optional<SignInk> sign = signBefore(w.box, page);
    if (!sign) return;
    // Its ink says what it is: the sign is read as surely as the word's
    // characters are on average.
    const float sure = layout::certainty(line, w);
    auto on = [](const Rect& glyph, const Rect& ink) {
        const double across = std::min(glyph.maxX(), ink.maxX()) - std::max(glyph.minX(), ink.minX());
        return !glyph.isNull() && across > 0.5 * ink.width();
    };
    const int end = w.start + w.length;
    int from = -1, to = -1; // the word's characters on the sign alone
    for (const Word& g : line.glyphs) {
        if (g.box.isNull() || !on(g.box, sign->box)) continue;
        if (g.start < w.start || g.start >= end) return; // another word's
        if (on(g.box, sign->digit)) continue;            // the digit's, taking the sign in
        if (from < 0) from = g.start;
        to = g.start + g.length;
    }
    // A misread sign is the word's first character: a mark, or the digit.
    if (from >= 0 && (from != w.start || to - from != 1)) return;
    const int at = w.start, removed = from >= 0 ? 1 : 0, delta = 1 - removed;
    std::vector<Word> glyphs;
    Word s;
    s.start = at;
    s.length = 1;
    s.box = sign->box;
    s.confidence = sure;
    bool placed = false;
    for (const Word& g : line.glyphs) {
        if (removed && g.start == at) continue;
        if (!placed && g.start >= at) {
            glyphs.push_back(s);
            placed = true;
        }
        Word moved = g;
        if (moved.start >= at) moved.start += delta;
        glyphs.push_back(moved);
    }
    if (!placed) glyphs.push_back(s);
    line.glyphs = std::move(glyphs);
    line.text.replace(at, removed, QString(sign->sign));
    w.length += delta;
    w.box = w.box.united(sign->box);
    for (size_t j = i + 1; j < line.words.size(); ++j) line.words[j].start += delta;
}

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

// Reads again, each on its own, the words of `lines` read unsurely: from the
// picture's own colours around the word, thresholded channel by channel, so
// ink that stands apart from its ground in one channel stays bold. Read
// within its line, such a word is measured against the line's other ink
// (an icon beside a label, a button's frame); alone, it is read whole. The
// new reading is taken when it is one word, read surely and more surely
// than before.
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
            std::optional<TextObservation> got = readAs(tesseract::PSM_SINGLE_WORD);
            // Out of time: the first reading stands.
            if (late) return;
            if (got && !better(got) && got->text.size() != w.length) {
                std::optional<TextObservation> asLine = readAs(tesseract::PSM_SINGLE_LINE);
                if (late) return;
                got = asLine && asLine->text == got->text ? std::move(asLine) : std::nullopt;
            }
            if (!better(got)) continue;
            // A word that took in the ink of a word of another line (a label
            // under a circle) reads that word again: an echo.
            const Rect box = inkBox(ink, pad, rect, H);
            if (box.isNull() || readElsewhere(lines, w, box)) continue;
            replaceWord(line, i, *got, box);
        }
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
    }
    cache.give(job.models, job.dictionaries, std::move(api));
    return lines;
}

// The spans of one reading, shared by the thread that asked for it and the
// pool's helpers. The asking thread reads too rather than wait idle; a
// helper that starts after every span was taken leaves at once.
struct Reading {
    QImage image;
    QImage colour; // the picture, opaque, for words read again from their colours
    Page page;
    // The page as the readings with every model and with the plain models
    // see it where a span is read with both: the other's rows blanked.
    std::array<QImage, 2> masked;
    std::vector<SpanJob> jobs;
    std::vector<std::optional<Result<std::vector<TextObservation>>>> results;
    Stop stop;
    std::mutex mu;
    std::condition_variable cv;
    size_t next = 0;
    int active = 0;
    bool closed = false;

    // Reads spans until none is left. False when the reading was over
    // before this thread came.
    bool work() {
        std::unique_lock l(mu);
        if (closed) return false;
        ++active;
        while (next < jobs.size()) {
            const size_t i = next++;
            l.unlock();
            auto part = readSpan(jobs[i]);
            l.lock();
            results[i] = std::move(part);
        }
        --active;
        cv.notify_all();
        return true;
    }

    void finish() {
        std::unique_lock l(mu);
        closed = true;
        cv.wait(l, [this] { return active == 0; });
    }
};

// A span, whether it is read with every model, the rows of it that the
// span's other reading reads, whose lines this reading drops, and the rows
// blanked in its picture.
struct SpanModels {
    Band span;
    bool all;
    std::vector<Band> others = {}, blank = {};
};

// Rows of the page where glyphs of Hangul, kana or Han seem to stand
// (`rows`), and those of them where the shapes of Hangul's vowels do
// (`hangul`): stacked strokes alone are found in drawings too (a circled
// digit, a key cap's frame), those shapes hardly ever.
struct ScriptRows {
    std::vector<Band> rows, hangul;
};

// The spans as they are read, each with the models of Hangul, kana and Han
// only where such glyphs seem to stand: with them every line reads slower,
// as the models are tried one after the other, and lines of Latin text read
// with them now and then take a short word or a digit for a Hangul syllable
// (a table's platform "4" for "고").
// Where Hangul's own shapes are seen, a run of kLeastPlainLines lines
// without such glyphs or more is read with the plain models alone: the span
// is read twice, once with each set of models, each reading with the
// other's lines blanked, so each kind of line keeps the others of its kind
// around it and a span costs one reading more however its lines alternate.
// A lone line of Hangul, read alone, reads its word spaces worse ("방 송을"
// for "방송을"): it is read with the line of the other kind next to it,
// which that reading then drops.
// Where only stacked strokes are seen, which a drawing makes too, a run of
// at least kLinesPerSpan lines is cut off at the middle of the gap before it
// and read with the plain models alone: such a drawing read apart from the
// text around it reads as marks.
// Shorter runs stay with their neighbours. `pieces` gets the rows of each
// run in reading order, top to bottom, by which two readings of one span
// are put back in order. Without `script` every span is read with every
// model.
std::vector<SpanModels> byModels(const std::vector<Band>& spans, const std::vector<Band>& bands,
                                 const ScriptRows* script, std::vector<Band>& pieces) {
    auto touches = [](const std::vector<Band>& rows, const Band& b) {
        return std::any_of(rows.begin(), rows.end(),
                           [&](const Band& r) { return r.bottom > b.top && r.top < b.bottom; });
    };
    struct Run {
        int top, bottom, lines;
        bool all;
        std::vector<Band> bands;
        int pageLines = 0; // the lines of the page's run it is part of
    };
    // The lines of the page's run of lines without such glyphs that each
    // line is in, counted across the spans: the cut between two spans does
    // not make a table's rows a shorter run.
    std::vector<int> plainRun(bands.size(), 0);
    if (script) {
        for (size_t i = 0; i < bands.size();) {
            size_t j = i;
            while (j < bands.size() && !touches(script->rows, bands[j])) ++j;
            for (size_t k = i; k < j; ++k) plainRun[k] = int(j - i);
            i = std::max(j, i + 1);
        }
    }
    std::vector<SpanModels> out;
    for (const Band& span : spans) {
        if (!script) {
            out.push_back({span, true});
            pieces.push_back(span);
            continue;
        }
        std::vector<Run> runs;
        bool hangul = false;
        for (size_t i = 0; i < bands.size(); ++i) {
            const Band& b = bands[i];
            if (b.top < span.top || b.bottom > span.bottom) continue;
            const bool all = touches(script->rows, b);
            hangul = hangul || (all && touches(script->hangul, b));
            if (!runs.empty() && runs.back().all == all) {
                runs.back().bottom = b.bottom;
                ++runs.back().lines;
                runs.back().bands.push_back(b);
            } else {
                runs.push_back({b.top, b.bottom, 1, all, {b}});
            }
            runs.back().pageLines = std::max(runs.back().pageLines, plainRun[i]);
        }
        for (Run& r : runs)
            if (!r.all && (hangul ? r.pageLines < kLeastPlainLines : r.lines < kLinesPerSpan) && runs.size() > 1)
                r.all = true;
        std::vector<Run> merged;
        for (const Run& r : runs) {
            if (!merged.empty() && merged.back().all == r.all) {
                merged.back().bottom = r.bottom;
                merged.back().lines += r.lines;
                merged.back().bands.insert(merged.back().bands.end(), r.bands.begin(), r.bands.end());
            } else {
                merged.push_back(r);
            }
        }
        if (merged.size() <= 1) {
            out.push_back({span, merged.empty() ? touches(script->rows, span) : merged.front().all});
            pieces.push_back(span);
            continue;
        }
        SpanModels all{span, true}, plain{span, false};
        int top = span.top, intricateLines = 0;
        std::optional<Band> beside; // the line next to a lone line of Hangul
        for (size_t i = 0; i < merged.size(); ++i) {
            const Run& r = merged[i];
            const int bottom = i + 1 < merged.size() ? (r.bottom + merged[i + 1].top) / 2 : span.bottom;
            pieces.push_back({top, bottom});
            if (!hangul) out.push_back({{top, bottom}, r.all});
            SpanModels& other = r.all ? plain : all;
            other.others.push_back({r.top, r.bottom});
            other.blank.insert(other.blank.end(), r.bands.begin(), r.bands.end());
            if (r.all) {
                intricateLines += r.lines;
                beside = i > 0 ? merged[i - 1].bands.back() : merged[i + 1].bands.front();
            }
            top = bottom;
        }
        if (!hangul) continue;
        if (intricateLines == 1)
            std::erase_if(all.blank, [&](const Band& b) { return b.top == beside->top && b.bottom == beside->bottom; });
        out.push_back(std::move(all));
        out.push_back(std::move(plain));
    }
    return out;
}

// The picture as RGB32, transparent parts over white as on a light page.
QImage opaque(const QImage& picture) {
    if (!picture.hasAlphaChannel()) return picture.convertToFormat(QImage::Format_RGB32);
    QImage flat(picture.size(), QImage::Format_RGB32);
    flat.fill(Qt::white);
    QPainter(&flat).drawImage(0, 0, picture);
    return flat;
}

bool intricateModel(const QString& m) {
    return m == QLatin1String("kor") || m == QLatin1String("jpn") || m.startsWith(QLatin1String("chi_"));
}

} // namespace

std::chrono::steady_clock::time_point guiDeadline() {
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(kGuiDeadlineMs);
}

QString modelFolder() {
    const QByteArray env = qgetenv("TESSDATA_PREFIX");
    QString dir = env.isEmpty() ? QString::fromLatin1(kSystemModelFolder) : QFile::decodeName(env);
    while (dir.size() > 1 && dir.endsWith(QLatin1Char('/'))) dir.chop(1);
    return dir;
}

std::optional<QString> modelFor(const QString& bcp47) {
    const QString tag = bcp47.trimmed().toLower().replace(QLatin1Char('_'), QLatin1Char('-'));
    if (tag.isEmpty()) return std::nullopt;
    // The longest known prefix on a subtag boundary wins: "zh-Hant-TW" -> "zh-hant".
    const LanguageModel* best = nullptr;
    for (const LanguageModel& m : kModels) {
        const QString t = QString::fromLatin1(m.tag);
        const bool match = tag == t || (tag.startsWith(t) && tag.at(t.size()) == QLatin1Char('-'));
        if (match && (!best || qstrlen(best->tag) < qstrlen(m.tag))) best = &m;
    }
    if (!best) return std::nullopt;
    return QString::fromLatin1(best->model);
}

QStringList modelsFor(const TextRequest& request) {
    QStringList out;
    auto add = [&](const QString& model) {
        if (!out.contains(model) && out.size() < kMostModels && installed(model)) out << model;
    };
    if (request.automaticLanguageDetection) {
        add(QStringLiteral("eng"));
        for (const LanguageModel& m : kModels) add(QString::fromLatin1(m.model));
        return out;
    }
    for (const QString& code : request.languages)
        if (auto m = modelFor(code)) add(*m);
    if (request.languages.isEmpty()) add(QStringLiteral("eng"));
    return out;
}

Rect TextObservation::normalizedBox() const {
    if (imageSize.width <= 0 || imageSize.height <= 0) return Rect(0, 0, 0, 0);
    return Rect(box.minX() / imageSize.width, box.minY() / imageSize.height, box.width() / imageSize.width,
                box.height() / imageSize.height);
}

std::optional<Rect> TextObservation::boundingBox(int start, int length) const {
    const int end = start + length;
    if (length <= 0 || start < 0 || end > text.size()) return std::nullopt;
    Rect across = Rect::null();
    for (const Word& g : glyphs)
        if (g.start < end && g.start + g.length > start && !g.box.isNull()) across = across.united(g.box);
    if (across.isNull()) return std::nullopt;
    Rect tall = Rect::null();
    for (const Word& w : words)
        if (w.start < end && w.start + w.length > start && !w.box.isNull()) tall = tall.united(w.box);
    if (tall.isNull()) tall = box;
    return Rect(across.minX(), tall.minY(), across.width(), tall.height());
}

Result<std::vector<TextObservation>> recognizeText(const QImage& picture, const TextRequest& request) {
    if (picture.isNull() || picture.width() <= 0 || picture.height() <= 0)
        return tl::unexpected(error(Error::Code::invalid));
    const QStringList models = modelsFor(request);
    if (models.isEmpty()) return tl::unexpected(error(Error::Code::unsupported));

    std::chrono::steady_clock::time_point deadline{};
    if (request.deadline)
        deadline = *request.deadline;
    else if (isMainThread())
        deadline = guiDeadline();
    if (deadline.time_since_epoch().count() != 0 && std::chrono::steady_clock::now() >= deadline)
        return tl::unexpected(error(Error::Code::timedOut));

    const bool fast = request.level == Level::fast;
    // A margin the selection took around the picture is taken off before
    // anything is measured: the page's ground, its parts and its text's
    // height then come out as they do for the picture alone.
    const QRect own = withoutMargin(picture);
    if (own.isEmpty()) return tl::unexpected(error(Error::Code::invalid));
    const QImage ownPicture = own == picture.rect() ? picture : picture.copy(own);
    // A picture without a letter's stroke anywhere (a photo, a game, a video
    // frame) holds no text: known from its pixels at a small part of the
    // cost of a reading.
    if (!mayHoldText(greyOf(ownPicture))) return std::vector<TextObservation>{};
    const Page whole = preparePage(ownPicture, true);
    if (whole.grey.isNull()) return tl::unexpected(error(Error::Code::invalid));
    if (whole.bands.empty()) return std::vector<TextObservation>{};  // a blank picture holds no text
    // The reader is given the ink with at most kFramePad of ground around
    // it, however much more the selection took: its layout (and so what it
    // reads) changes with the room around the text.
    const QRect frame = inkFrame(whole, kFramePad);
    if (frame.isEmpty()) return std::vector<TextObservation>{};
    const Page page = frame == whole.grey.rect() ? whole : cutPage(whole, frame);
    if (page.bands.empty()) return std::vector<TextObservation>{};

    // The models of Hangul, kana and Han read only where such glyphs seem to
    // stand; the rest of the page is read without them, which reads Latin
    // text the same and takes a fraction of the time.
    QStringList plain;
    for (const QString& m : models)
        if (!intricateModel(m)) plain << m;
    const bool mixed = !plain.isEmpty() && plain.size() < models.size();
    ScriptRows script;
    if (mixed) script.rows = intricateRows(page, &script.hangul);
    const bool intricate = plain.size() < models.size() && (!mixed || !script.rows.empty());
    const double scale = readingScale(page.typicalHeight, fast, intricate);
    auto reading = std::make_shared<Reading>();
    reading->image = page.grey;
    reading->page = page;
    if (!fast) reading->colour = opaque(ownPicture).copy(frame);
    reading->stop.outside = request.cancel;

    // Spans of about six lines or more each keep the engines' own set-up
    // cost small against the reading, and a page of text busy on every core.
    QThreadPool* pool = readers(request.background);
    int threads = request.maxThreads > 0 ? request.maxThreads : pool->maxThreadCount();
    threads = std::max(1, std::min<int>(threads, int(page.bands.size() / kLinesPerSpan) + 1));
    const std::vector<Band> spans = cutAtGaps(page.bands, page.grey.height(), threads);

    const QString allModels = models.join(QLatin1Char('+')), plainModels = plain.join(QLatin1Char('+'));
    const Size pictureSize(frame.width(), frame.height());
    const int ground = page.inverted ? 255 - page.ground : page.ground;
    std::vector<Band> pieces;
    const std::vector<SpanModels> parts = byModels(spans, page.bands, mixed ? &script : nullptr, pieces);
    bool split = false;
    for (const SpanModels& part : parts) {
        const QImage* image = &reading->image;
        split = split || !part.others.empty();
        if (!part.blank.empty()) {
            // One page for the readings of each set of models: their spans'
            // rows never meet.
            QImage& masked = reading->masked[part.all ? 0 : 1];
            if (masked.isNull()) masked = reading->image.copy();
            for (const Band& rows : part.blank)
                for (int y = rows.top; y < rows.bottom; ++y)
                    std::fill_n(masked.scanLine(y), masked.width(), uchar(ground));
            image = &masked;
        }
        reading->jobs.push_back({image, fast ? nullptr : &reading->colour, &reading->page, ground, part.span, scale,
                                 page.typicalHeight, pictureSize, part.all ? allModels : plainModels,
                                 request.usesLanguageCorrection, fast, request.background, deadline, &reading->stop,
                                 request.engineRuns.get()});
    }
    reading->results.resize(reading->jobs.size());
    const bool background = request.background;
    for (size_t i = 1; i < reading->jobs.size(); ++i)
        (void)QtConcurrent::run(pool, [reading, background] {
            // The indexer's helpers never take a core from the user's work.
            if (background) makeThreadIdle();
            reading->work();
        });
    reading->work();
    reading->finish();

    std::vector<TextObservation> out;
    std::optional<Error> failure;
    for (size_t i = 0; i < reading->results.size(); ++i) {
        auto& part = reading->results[i];
        if (!part) continue;
        if (!*part) {
            // The first real failure is the one to report, not the stops it caused.
            if (!failure || failure->code == Error::Code::cancelled) failure = part->error();
            continue;
        }
        for (auto& line : **part) {
            const double middle = pictureSize.height - line.box.midY();
            const std::vector<Band>& others = parts[i].others;
            if (std::any_of(others.begin(), others.end(),
                            [&](const Band& b) { return middle >= b.top && middle < b.bottom; }))
                continue; // the span's other reading's
            out.push_back(std::move(line));
        }
    }
    if (failure) return tl::unexpected(*failure);
    // The two readings of a span of both kinds of lines, back in the order
    // of their rows; each reading's own order stands within a run of rows.
    if (split) {
        auto pieceOf = [&](const TextObservation& line) {
            const double middle = pictureSize.height - line.box.midY();
            const auto it =
                std::find_if(pieces.begin(), pieces.end(), [&](const Band& b) { return middle < b.bottom; });
            return it == pieces.end() ? pieces.size() - 1 : size_t(it - pieces.begin());
        };
        std::stable_sort(out.begin(), out.end(),
                         [&](const TextObservation& a, const TextObservation& b) { return pieceOf(a) < pieceOf(b); });
    }

    auto fit = [&page](Rect& box) { box = fitted(box, page); };
    for (TextObservation& line : out) {
        for (Word& g : line.glyphs) fit(g.box);
        for (size_t i = 0; i < line.words.size(); ++i) {
            Word& w = line.words[i];
            fit(w.box);
            keepSign(line, i, page);
            if (w.box.isNull()) continue;
            const Drawing drawn = drawing(w.box.minX(), w.box.maxX(), w.box.minY(), w.box.maxY(), page);
            w.drawn = drawn != Drawing::none;
            w.drawnItself = drawn == Drawing::itself;
        }
        std::vector<std::optional<QRgb>> inks;
        for (const Word& w : line.words)
            inks.push_back(w.box.isNull() ? std::nullopt
                                          : inkColour(w.box.minX(), w.box.maxX(), w.box.minY(), w.box.maxY(), page,
                                                      reading->colour));
        for (size_t i = 0; i < line.words.size(); ++i) {
            Word& w = line.words[i];
            if (w.box.isNull()) continue;
            std::vector<QRgb> beside;
            if (i > 0 && inks[i - 1]) beside.push_back(*inks[i - 1]);
            if (i + 1 < inks.size() && inks[i + 1]) beside.push_back(*inks[i + 1]);
            w.iconInk = iconInk(w.box.minX(), w.box.maxX(), w.box.minY(), w.box.maxY(), page, reading->colour, beside);
        }
        // The line reaches as far as its words do; its height stays the reader's.
        double x0 = line.box.minX(), x1 = line.box.maxX();
        for (const Word& w : line.words) {
            if (w.box.isNull()) continue;
            x0 = std::min(x0, w.box.minX());
            x1 = std::max(x1, w.box.maxX());
        }
        line.box = Rect(x0, line.box.minY(), x1 - x0, line.box.height());
    }
    // From the frame's pixels to the picture's.
    const Rect bounds(0, 0, picture.width(), picture.height());
    const double dx = own.left() + frame.left(), dy = picture.height() - (own.top() + frame.top() + frame.height());
    auto place = [&](Rect& box) {
        if (box.isNull()) return;
        const Rect moved = box.offsetBy(dx, dy), within = moved.intersection(bounds);
        box = within.isNull() ? moved : within;
    };
    for (TextObservation& line : out) {
        line.imageSize = Size(picture.width(), picture.height());
        place(line.box);
        for (Word& w : line.words) place(w.box);
        for (Word& g : line.glyphs) place(g.box);
    }
    return out;
}

} // namespace tw::ocr
