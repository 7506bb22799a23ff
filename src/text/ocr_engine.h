#pragma once
// Turns a picture into text and code payloads, on the device. Stateless: each
// call makes its own requests, so any number may run at once. A reading that
// fails is tried again at the fast level with English only; a reading that
// fails with the user's languages is tried again with every installed one.
// (The engine runs on the CPU only, so there is no device to fall back from.)
#include "reading/ocr.h"

#include <QFuture>
#include <QImage>
#include <QString>
#include <QStringList>
#include <tl/expected.hpp>
#include <utility>
#include <vector>

namespace tw {

// A reading that ended without text, or one that failed. "No text" is an
// empty result, never a failure; everything else is a failure with the
// sentence to show.
struct OCRError {
    enum class Code { noText, failed, timedOut };
    Code code = Code::failed;
    QString description;

    static OCRError noText() { return {Code::noText, QStringLiteral("No text was found.")}; }
    static OCRError failed(const QString& why) { return {Code::failed, why}; }
    static OCRError from(const Error& e);
    bool isNoText() const { return code == Code::noText; }
};

class OCREngine {
public:
    using Observation = ocr::TextObservation;
    using Observations = std::vector<Observation>;

    struct OCRFullResult {
        QString text;  // the lines joined by line feeds
        Observations observations;
        QStringList codes;
    };

    // "ko-KR", "en-US".
    static QStringList defaultLanguages();

    OCREngine() = default;
    // An engine whose readings yield to the user's (the text indexer's).
    static OCREngine background();
    // The same engine, whose readings stop (failing) once `cancel` is set.
    OCREngine withCancel(std::shared_ptr<const std::atomic<bool>> cancel) const;

    // Asynchronous: the body runs on the readings' own pool, so it starts
    // at once whatever reads of outside data hold theirs.
    QFuture<tl::expected<QString, OCRError>> recognize(const QImage& picture) const;
    // The text and the codes, read together. An area of codes alone gives an
    // empty text with its codes; noText means neither text nor codes.
    QFuture<tl::expected<OCRFullResult, OCRError>> recognizeFull(const QImage& picture) const;
    // An empty list also stands for failure.
    QFuture<QStringList> detectBarcodes(const QImage& picture) const;

    // Synchronous bodies: they block the calling thread for the whole reading
    // (the GUI thread's readings stop at ocr::kGuiDeadlineMs). The text
    // leaves out what lies inside the picture's codes, what the reader made
    // of drawings and what it read twice, and keeps each visual line
    // together (tidy()).
    tl::expected<QString, OCRError> recognizeSync(const QImage& picture) const;
    tl::expected<std::pair<QString, Observations>, OCRError> recognizeObservationsSync(const QImage& picture) const;
    QStringList detectBarcodesSync(const QImage& picture) const;

    // Runs one request with the level fallback; the error is the last one.
    static tl::expected<Observations, OCRError> perform(ocr::TextRequest request, const QImage& picture);
    tl::expected<Observations, OCRError> performOwn(ocr::TextRequest request, const QImage& picture) const;
    static tl::expected<std::vector<ocr::Barcode>, OCRError> performBarcodes(const QImage& picture);
    // perform() with the picture's codes looked for beside the reading (on
    // another thread, as the text takes the longer), and the reading tidied
    // around them: the tidied reading, and the codes.
    static std::pair<tl::expected<Observations, OCRError>, std::vector<ocr::Barcode>> performTidy(
        ocr::TextRequest request, const QImage& picture);

    // The codes with their boxes; none when detection fails (logged).
    static std::vector<ocr::Barcode> codesIn(const QImage& picture);
    // The codes' payloads, in order, those without one left out.
    static QStringList payloads(const std::vector<ocr::Barcode>& codes);

    // The best candidates joined by line feeds, and the same observations.
    static std::pair<QString, Observations> summarize(Observations observations);
    // A reading as text: without the marks inside `codes`, the words the
    // reader made of drawings and the echoes of ink it read already, its
    // pieces put into visual lines.
    static Observations tidy(Observations observations, const std::vector<ocr::Barcode>& codes);

    // "ocrLanguages" when it is a non-empty list of strings, else the default.
    QStringList preferredLanguages() const;
    // "ocrLanguageCorrection" (false when missing).
    bool languageCorrection() const;

    // The document that Copy JSON puts on the clipboard; "{}" when it cannot
    // be written.
    static QString makeJSONResult(const QString& text, const Observations& observations, const QStringList& codes);

private:
    class CodeSearch;
    tl::expected<QString, OCRError> run(const ocr::TextRequest& request, const QImage& picture,
                                        CodeSearch& codes) const;
    tl::expected<std::pair<QString, Observations>, OCRError> readObservations(const QImage& picture,
                                                                               CodeSearch& codes) const;
    // The GUI thread's deadline covers every attempt of one call.
    // The user's languages, or (detectLanguage) every installed one.
    ocr::TextRequest textRequest(std::optional<std::chrono::steady_clock::time_point> deadline,
                                 bool detectLanguage) const;
    static std::optional<std::chrono::steady_clock::time_point> callDeadline();
    bool cancelled() const { return cancel_ && cancel_->load(); }
    bool background_ = false;
    std::shared_ptr<const std::atomic<bool>> cancel_;
};

} // namespace tw
