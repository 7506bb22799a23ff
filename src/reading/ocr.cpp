// Reading the text of a whole picture: the page it is read as, cut into
// spans read in parallel, each with the models its glyphs ask for, and the
// lines put back together in the picture's pixels; the models a request
// reads with.
#include "reading/ocr.h"

#include "reading/ocr_internal.h"
#include "reading/ocr_page.h"
#include "reading/ocr_strokes.h"
#include "system/async.h"
#include "system/work_threads.h"

#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QPainter>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

namespace tw::ocr {

using detail::error;
using detail::fitted;
using detail::keepSign;
using detail::readers;
using detail::readSpan;
using detail::SpanJob;
using detail::Stop;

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
// The fewest lines of text a span of a page is cut to, and the most spans a
// page is cut into (see readPart).
constexpr int kLinesPerSpan = 6;
constexpr int kMostSpans = 8;
// The most ground around a page's ink the reader is given: room enough for
// its layout to see the page's edge as no part of the text.
constexpr int kFramePad = 32;
// The fewest lines without Hangul, kana or Han that are read apart from the
// lines with them (see byModels).
constexpr int kLeastPlainLines = 3;
// A page's own text height this many times off the height of the lines it
// was cut around is the picture's, not the text's.
constexpr double kFarHeight = 1.6;

constexpr const char* kSystemModelFolder = "/usr/share/tesseract-ocr/5/tessdata";

bool installed(const QString& model) {
    return QFileInfo(modelFolder() + QLatin1Char('/') + model + QStringLiteral(".traineddata")).isFile();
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
            stop.yieldToUser();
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

// A background reading sleeps while the user's work runs, until it is
// stopped.
void yieldToUser(const TextRequest& request) {
    work::yieldToUserWork([&request] { return request.cancel && request.cancel->load(); });
}

bool intricateModel(const QString& m) {
    return m == QLatin1String("kor") || m == QLatin1String("jpn") || m.startsWith(QLatin1String("chi_"));
}

} // namespace

namespace detail {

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

} // namespace detail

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

namespace {

// Reads the lines of `area`, a part of the picture or all of it, their
// boxes in its own y-up pixels. `textHeight`: the height of its lines as
// their strokes show it, when it was read for them; 0 otherwise.
Result<std::vector<TextObservation>> readPart(const QImage& area, const TextRequest& request, const QStringList& models,
                                              std::chrono::steady_clock::time_point deadline, int textHeight) {
    if (deadline.time_since_epoch().count() != 0 && std::chrono::steady_clock::now() >= deadline)
        return tl::unexpected(error(Error::Code::timedOut));
    if (request.background) yieldToUser(request);
    if (request.cancel && request.cancel->load()) return tl::unexpected(error(Error::Code::cancelled));
    const bool fast = request.level == Level::fast;
    const Page whole = preparePage(area, true);
    if (whole.grey.isNull()) return tl::unexpected(error(Error::Code::invalid));
    if (whole.bands.empty()) return std::vector<TextObservation>{};  // a blank picture holds no text
    // The reader is given the ink with at most kFramePad of ground around
    // it, however much more the selection took: its layout (and so what it
    // reads) changes with the room around the text.
    const QRect frame = inkFrame(whole, kFramePad);
    if (frame.isEmpty()) return std::vector<TextObservation>{};
    Page page = frame == whole.grey.rect() ? whole : cutPage(whole, frame);
    if (page.bands.empty()) return std::vector<TextObservation>{};
    // A part around lines over a picture: the picture's own grain and
    // shapes make bands of every height, and the lines' own height says
    // best what size the text is.
    if (textHeight > 0 &&
        (page.typicalHeight * kFarHeight < textHeight || page.typicalHeight > kFarHeight * textHeight))
        page.typicalHeight = textHeight;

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
    if (!fast) reading->colour = opaque(area).copy(frame);
    reading->stop.outside = request.cancel;
    reading->stop.yields = request.background;

    // Spans of about six lines or more each keep the engines' own set-up
    // cost small against the reading, and a page of text busy on up to
    // kMostSpans cores.
    QThreadPool* pool = readers(request.background);
    // The spans are the page's own, whatever the number of threads: the
    // reader's layout of a span, and the second looks that weigh a span's
    // lines against each other, then come out the same on every machine.
    const int threads = request.maxThreads > 0 ? request.maxThreads : pool->maxThreadCount();
    const int spanCount = std::clamp(int(page.bands.size()) / kLinesPerSpan + 1, 1, kMostSpans);
    const std::vector<Band> spans = cutAtGaps(page.bands, page.grey.height(), spanCount);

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
                                 request.engineRuns.get(), plain.isEmpty() ? allModels : plainModels});
    }
    reading->results.resize(reading->jobs.size());
    if (request.pixelsRead)
        for (const SpanJob& job : reading->jobs)
            *request.pixelsRead +=
                int64_t(std::lround(page.grey.width() * scale)) * std::lround(job.span.height() * scale);
    const bool background = request.background;
    for (size_t i = 1; i < std::min(reading->jobs.size(), size_t(threads)); ++i)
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

    // Lookalikes held against the sure glyphs of every span of the part.
    if (!fast) detail::readLookalikes(out, page, ground);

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
    // From the frame's pixels to the area's.
    const double dx = frame.left(), dy = area.height() - (frame.top() + frame.height());
    for (TextObservation& line : out) {
        if (!line.box.isNull()) line.box = line.box.offsetBy(dx, dy);
        for (Word& w : line.words)
            if (!w.box.isNull()) w.box = w.box.offsetBy(dx, dy);
        for (Word& g : line.glyphs)
            if (!g.box.isNull()) g.box = g.box.offsetBy(dx, dy);
    }
    return out;
}

} // namespace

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

    // A margin the selection took around the picture is taken off before
    // anything is measured: the page's ground, its parts and its text's
    // height then come out as they do for the picture alone.
    const QRect own = withoutMargin(picture);
    if (own.isEmpty()) return tl::unexpected(error(Error::Code::invalid));
    const QImage ownPicture = own == picture.rect() ? picture : picture.copy(own);
    if (request.background) yieldToUser(request);
    // Where the picture's strokes stand in lines: a picture without any (a
    // photo, a game, a video frame, a texture) holds no text, known from its
    // pixels at a small part of the cost of a reading; a picture with a few
    // lines here and there (a clock over a photo, a caption) is read only
    // around them, whatever else it shows.
    const TextReach reach = whereTextStands(greyOf(ownPicture));
    if (reach.kind == TextReach::Kind::none) return std::vector<TextObservation>{};
    const std::vector<QRect> parts =
        reach.kind == TextReach::Kind::whole ? std::vector<QRect>{ownPicture.rect()} : reach.parts;
    std::vector<TextObservation> out;
    const Rect bounds(0, 0, picture.width(), picture.height());
    for (const QRect& r : parts) {
        auto lines = readPart(r == ownPicture.rect() ? ownPicture : ownPicture.copy(r), request, models, deadline,
                              reach.kind == TextReach::Kind::parts ? reach.textHeight : 0);
        if (!lines) return tl::unexpected(lines.error());
        // From the part's pixels to the picture's.
        const double dx = own.left() + r.left(), dy = picture.height() - (own.top() + r.top() + r.height());
        auto place = [&](Rect& box) {
            if (box.isNull()) return;
            const Rect moved = box.offsetBy(dx, dy), within = moved.intersection(bounds);
            box = within.isNull() ? moved : within;
        };
        for (TextObservation& line : *lines) {
            line.imageSize = Size(picture.width(), picture.height());
            place(line.box);
            for (Word& w : line.words) place(w.box);
            for (Word& g : line.glyphs) place(g.box);
            out.push_back(std::move(line));
        }
    }
    return out;
}

} // namespace tw::ocr
