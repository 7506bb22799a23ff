#include "text/ocr_engine.h"

#include "system/async.h"
#include "system/defaults.h"
#include "system/log.h"
#include "system/work_threads.h"
#include "text/reading_order.h"
#include "text/text_filter.h"

#include <QThreadPool>
#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace tw {

namespace {

// JSON text the way the platform's standard writer puts it: a slash is
// escaped too, other characters above the controls stay as UTF-8.
void appendString(QString& out, const QString& s) {
    out += QLatin1Char('"');
    for (QChar c : s) {
        switch (c.unicode()) {
        case '"': out += QLatin1String("\\\""); break;
        case '\\': out += QLatin1String("\\\\"); break;
        case '/': out += QLatin1String("\\/"); break;
        case '\n': out += QLatin1String("\\n"); break;
        case '\r': out += QLatin1String("\\r"); break;
        case '\t': out += QLatin1String("\\t"); break;
        case '\b': out += QLatin1String("\\b"); break;
        case '\f': out += QLatin1String("\\f"); break;
        default:
            if (c.unicode() < 0x20)
                out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    out += QLatin1Char('"');
}

// Four decimals, halves away from zero, in the shortest form that reads back.
void appendNumber(QString& out, double v) {
    double r = std::round(v * 10000.0) / 10000.0;
    if (r == 0) r = 0;  // no "-0"
    out += QString::number(r, 'g', QLocale::FloatingPointShortest);
}

// The user's readings (Copy Text, a card's Copy Text) have a pool of their
// own. The reads' pool is for what may never end (a picture on a share that
// stopped answering, a clipboard owner that trickles): a reading queued
// there waited for them. A reading always ends, so its threads come free.
// Like a read, the quit does not wait for one, and one under way ends the
// program without its libraries' teardown; the pool is never deleted.
QThreadPool* readingPool() { return work::pool(work::Pool::readings); }

template <typename F> auto runReading(F&& fn) {
    auto job = [fn = std::forward<F>(fn)]() {
        const ReadUnderWay reading;
        return fn();
    };
    // Started by an ordinary thread, so that a thread the pool makes for it
    // is ordinary too, whoever asks.
    decltype(QtConcurrent::run(readingPool(), std::move(job))) future;
    onOrdinaryThread([&] { future = QtConcurrent::run(readingPool(), std::move(job)); });
    return future;
}

} // namespace

// The codes of a picture, looked for beside its text. Whichever comes first
// looks: a thread of the user-initiated pool, or the reading that needs the
// codes, so a reading never waits for a pool that is full of readings.
class OCREngine::CodeSearch {
public:
    // `alongside`: looked for on another thread as well; else only by the
    // reading, after its text (the indexer's readings take no second core).
    CodeSearch(const QImage& picture, bool alongside) : state_(std::make_shared<State>(picture)) {
        if (alongside) (void)runOn(Priority::UserInitiated, [state = state_] { state->look(); });
    }
    const std::vector<ocr::Barcode>& codes() {
        state_->look();
        std::unique_lock l(state_->mu);
        state_->cv.wait(l, [this] { return state_->done; });
        return state_->codes;
    }

private:
    struct State {
        explicit State(const QImage& p) : picture(p) {}
        void look() {
            {
                std::lock_guard l(mu);
                if (taken) return;
                taken = true;
            }
            std::vector<ocr::Barcode> found = codesIn(picture);
            {
                std::lock_guard l(mu);
                codes = std::move(found);
                done = true;
                picture = QImage();
            }
            cv.notify_all();
        }
        QImage picture;
        std::mutex mu;
        std::condition_variable cv;
        bool taken = false, done = false;
        std::vector<ocr::Barcode> codes;
    };
    std::shared_ptr<State> state_;
};

OCRError OCRError::from(const Error& e) {
    return {e.code == Error::Code::timedOut ? Code::timedOut : Code::failed, e.text};
}

OCREngine OCREngine::background() {
    OCREngine e;
    e.background_ = true;
    return e;
}

OCREngine OCREngine::withCancel(std::shared_ptr<const std::atomic<bool>> cancel) const {
    OCREngine e = *this;
    e.cancel_ = std::move(cancel);
    return e;
}

tl::expected<OCREngine::Observations, OCRError> OCREngine::performOwn(ocr::TextRequest request,
                                                                      const QImage& picture) const {
    request.background = background_;
    request.cancel = cancel_;
    return perform(std::move(request), picture);
}

QStringList OCREngine::defaultLanguages() { return {QStringLiteral("ko-KR"), QStringLiteral("en-US")}; }

QStringList OCREngine::preferredLanguages() const {
    const auto v = Defaults::standard().value(QStringLiteral("ocrLanguages"));
    if (!v || !v->isArray()) return defaultLanguages();
    QStringList out;
    for (const PlistValue& item : *v->array()) {
        const std::optional<QString> s = item.toString();
        if (!s) return defaultLanguages();
        out << *s;
    }
    return out.isEmpty() ? defaultLanguages() : out;
}

bool OCREngine::languageCorrection() const {
    return Defaults::standard().boolValue(QStringLiteral("ocrLanguageCorrection")).value_or(false);
}

std::optional<std::chrono::steady_clock::time_point> OCREngine::callDeadline() {
    if (isMainThread()) return ocr::guiDeadline();
    return std::nullopt;
}

ocr::TextRequest OCREngine::textRequest(std::optional<std::chrono::steady_clock::time_point> deadline,
                                        bool detectLanguage) const {
    // Settings are read at each attempt, so a change counts from the next one.
    ocr::TextRequest r;
    r.deadline = deadline;
    r.level = ocr::Level::accurate;
    r.usesLanguageCorrection = languageCorrection();
    r.automaticLanguageDetection = detectLanguage;
    if (!detectLanguage) r.languages = preferredLanguages();
    return r;
}

tl::expected<OCREngine::Observations, OCRError> OCREngine::perform(ocr::TextRequest request, const QImage& picture) {
    if (!request.deadline) request.deadline = callDeadline();
    auto first = ocr::recognizeText(picture, request);
    if (first) return *first;
    // A picture that cannot be read fails the same way at any level, and a
    // reading out of time, or stopped, has none left for another.
    const auto kind = first.error().code;
    if (kind == Error::Code::invalid || kind == Error::Code::timedOut || kind == Error::Code::cancelled ||
        request.level != ocr::Level::accurate)
        return tl::unexpected(OCRError::from(first.error()));

    twLog.error("accurate text failed on the CPU too: %{public}s; reading at the fast level", first.error().text);
    request.level = ocr::Level::fast;
    QStringList english;
    for (const QString& code : request.languages)
        if (code.startsWith(QLatin1String("en"))) english << code;
    request.languages = english;
    auto third = ocr::recognizeText(picture, request);
    if (!third) return tl::unexpected(OCRError::from(third.error()));
    return *third;
}

tl::expected<std::vector<ocr::Barcode>, OCRError> OCREngine::performBarcodes(const QImage& picture) {
    auto codes = ocr::detectBarcodes(picture);
    if (!codes) return tl::unexpected(OCRError::from(codes.error()));
    return *codes;
}

std::pair<QString, OCREngine::Observations> OCREngine::summarize(Observations observations) {
    QStringList texts;
    for (const Observation& o : observations)
        if (o.hasCandidate()) texts << o.text;
    return {texts.join(QLatin1Char('\n')), std::move(observations)};
}

OCREngine::Observations OCREngine::tidy(Observations observations, const std::vector<ocr::Barcode>& codes) {
    observations = TextFilter::outsideCodes(std::move(observations), codes);
    observations = TextFilter::textWords(std::move(observations));
    return ReadingOrder::arrange(std::move(observations));
}

std::vector<ocr::Barcode> OCREngine::codesIn(const QImage& picture) {
    auto codes = performBarcodes(picture);
    if (!codes) {
        twLog.error("barcode detection failed: %{public}s", codes.error().description);
        return {};
    }
    return *codes;
}

QStringList OCREngine::payloads(const std::vector<ocr::Barcode>& codes) {
    QStringList out;
    for (const ocr::Barcode& c : codes)
        if (!c.payload.isEmpty()) out << c.payload;
    return out;
}

std::pair<tl::expected<OCREngine::Observations, OCRError>, std::vector<ocr::Barcode>> OCREngine::performTidy(
    ocr::TextRequest request, const QImage& picture) {
    CodeSearch search(picture, !request.background);
    auto read = perform(std::move(request), picture);
    std::vector<ocr::Barcode> codes = search.codes();
    if (read) *read = tidy(std::move(*read), codes);
    return {std::move(read), std::move(codes)};
}

tl::expected<QString, OCRError> OCREngine::run(const ocr::TextRequest& request, const QImage& picture,
                                               CodeSearch& codes) const {
    auto observations = performOwn(request, picture);
    if (!observations) return tl::unexpected(observations.error());
    QString text = summarize(tidy(std::move(*observations), codes.codes())).first;
    if (text.isEmpty()) return tl::unexpected(OCRError::noText());
    return text;
}

tl::expected<QString, OCRError> OCREngine::recognizeSync(const QImage& picture) const {
    const auto deadline = callDeadline();
    CodeSearch codes(picture, !background_);
    auto first = run(textRequest(deadline, false), picture, codes);
    if (first || first.error().isNoText() || cancelled()) return first;
    twLog.error("ocr configured-languages attempt failed: %{public}s; retrying with defaults", first.error().description);
    if (first.error().code == OCRError::Code::timedOut) return first;
    return run(textRequest(deadline, true), picture, codes);
}

tl::expected<std::pair<QString, OCREngine::Observations>, OCRError> OCREngine::recognizeObservationsSync(
    const QImage& picture) const {
    CodeSearch codes(picture, !background_);
    return readObservations(picture, codes);
}

tl::expected<std::pair<QString, OCREngine::Observations>, OCRError> OCREngine::readObservations(
    const QImage& picture, CodeSearch& codes) const {
    const auto deadline = callDeadline();
    auto first = performOwn(textRequest(deadline, false), picture);
    if (first) return summarize(tidy(std::move(*first), codes.codes()));
    if (cancelled()) return tl::unexpected(first.error());
    twLog.error("ocr observations configured-languages attempt failed: %{public}s; retrying with defaults",
                first.error().description);
    if (first.error().code == OCRError::Code::timedOut) return tl::unexpected(first.error());
    auto second = performOwn(textRequest(deadline, true), picture);
    if (!second) return tl::unexpected(second.error());
    return summarize(tidy(std::move(*second), codes.codes()));
}

QStringList OCREngine::detectBarcodesSync(const QImage& picture) const { return payloads(codesIn(picture)); }

QFuture<tl::expected<QString, OCRError>> OCREngine::recognize(const QImage& picture) const {
    OCREngine self = *this;
    return runReading([self, picture] { return self.recognizeSync(picture); });
}

QFuture<tl::expected<OCREngine::OCRFullResult, OCRError>> OCREngine::recognizeFull(const QImage& picture) const {
    OCREngine self = *this;
    return runReading([self, picture]() -> tl::expected<OCRFullResult, OCRError> {
        // The codes beside the text: what the reader makes of their squares
        // is not text.
        CodeSearch codes(picture, !self.background_);
        auto read = self.readObservations(picture, codes);
        if (!read) return tl::unexpected(read.error());
        OCRFullResult full;
        full.codes = payloads(codes.codes());
        if (read->first.isEmpty() && full.codes.isEmpty()) return tl::unexpected(OCRError::noText());
        full.text = std::move(read->first);
        full.observations = std::move(read->second);
        return full;
    });
}

QFuture<QStringList> OCREngine::detectBarcodes(const QImage& picture) const {
    OCREngine self = *this;
    return runReading([self, picture] { return self.detectBarcodesSync(picture); });
}

QString OCREngine::makeJSONResult(const QString& text, const Observations& observations, const QStringList& codes) {
    // Members in sorted key order at every level, no white space.
    QString out;
    out += QLatin1String("{\"boxes\":[");
    bool firstBox = true;
    for (const Observation& o : observations) {
        if (!firstBox) out += QLatin1Char(',');
        firstBox = false;
        const Rect b = o.normalizedBox();
        out += QLatin1String("{\"bounds\":{\"height\":");
        appendNumber(out, b.height());
        out += QLatin1String(",\"width\":");
        appendNumber(out, b.width());
        out += QLatin1String(",\"x\":");
        appendNumber(out, b.minX());
        out += QLatin1String(",\"y\":");
        appendNumber(out, b.minY());
        out += QLatin1String("},\"text\":");
        appendString(out, o.text);
        out += QLatin1Char('}');
    }
    out += QLatin1String("],\"codes\":[");
    for (int i = 0; i < codes.size(); ++i) {
        if (i) out += QLatin1Char(',');
        appendString(out, codes[i]);
    }
    out += QLatin1String("],\"text\":");
    appendString(out, text);
    out += QLatin1Char('}');
    // Text that is not valid UTF-16 (a lone surrogate) has no UTF-8 form.
    for (qsizetype i = 0; i < out.size(); ++i) {
        const QChar c = out.at(i);
        if (c.isHighSurrogate() && i + 1 < out.size() && out.at(i + 1).isLowSurrogate()) {
            ++i;
            continue;
        }
        if (c.isSurrogate()) {
            twLog.error("ocr json serialization failed");
            return QStringLiteral("{}");
        }
    }
    return out;
}

} // namespace tw
