#pragma once
// On-device reading of text and codes. Text goes through Tesseract's LSTM
// models: engines are made on first use, lent to one reading thread at a
// time, kept warm between readings and let go after a spell without any;
// the models of Hangul, kana and Han read only the parts of a picture where
// such glyphs seem to stand. Codes go through zxing-cpp. Every box is in the pixels of the picture
// that was read, origin at the bottom-left corner, y up.
#include "system/geometry.h"
#include "system/result.h"

#include <QImage>
#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace tw::ocr {

enum class Level { accurate, fast };

struct TextRequest {
    Level level = Level::accurate;
    // BCP-47 codes in order of preference ("ko-KR", "en-US"). Codes without an
    // installed model are dropped; an empty list reads English.
    QStringList languages;
    // Reads with every installed model we know instead of `languages`.
    bool automaticLanguageDetection = false;
    // Dictionaries (word lists) steer the reading when on.
    bool usesLanguageCorrection = false;
    // When the reading gives up; none = no limit, except on the GUI thread,
    // where kGuiDeadlineMs from the start of the reading holds.
    std::optional<std::chrono::steady_clock::time_point> deadline;
    // Most threads one reading may use (0 = as many as help). What is read
    // is the same with any number.
    int maxThreads = 0;
    // Background work (indexing) reads on fewer threads of the lowest CPU
    // class, so that the user's own work goes first.
    bool background = false;
    // Once set, the reading stops where it is and fails as cancelled.
    std::shared_ptr<const std::atomic<bool>> cancel;
    // When given, counts each time the engine reads a part of the picture:
    // the cost of a reading, as benches and the accuracy table show it.
    std::shared_ptr<std::atomic<int>> engineRuns;
    // When given, adds the pixels the engine is given at its first look at
    // each span, at the scale it reads them: the area a reading takes in.
    std::shared_ptr<std::atomic<int64_t>> pixelsRead;
};

// The GUI thread never waits longer than this for a reading.
inline constexpr int kGuiDeadlineMs = 2500;
// kGuiDeadlineMs from now.
std::chrono::steady_clock::time_point guiDeadline();

struct Word {
    int start = 0;         // UTF-16 offset into the line's text
    int length = 0;        // UTF-16 units
    Rect box;              // pixels, y up
    float confidence = 0;  // 0..1, how sure the reader is of it
    // Of a word: what the reader took for it is a drawing, or stands in one
    // close around it (a key cap, a button's frame, a circle, a check box,
    // an arrow).
    bool drawn = false;
    // Of a word: what the reader took for it is a drawing itself (an
    // outline, a filled shape, a title bar's buttons), not letters in one.
    bool drawnItself = false;
    // Of a word: its ink looks like an icon's (a circle's ring, a strong
    // colour); see ocr::iconInk.
    bool iconInk = false;
};

// One line of text.
struct TextObservation {
    QString text;  // the best reading; empty when there is none
    float confidence = 0;  // 0..1
    Rect box;              // pixels, y up
    Size imageSize;        // the picture the box is measured in
    std::vector<Word> words;
    std::vector<Word> glyphs;  // one per recognised character, same fields

    bool hasCandidate() const { return !text.isEmpty(); }
    // The box as fractions of the picture (0..1, origin bottom-left).
    Rect normalizedBox() const;
    // The box of a UTF-16 range of `text`: the characters' horizontal extent,
    // the touched words' vertical extent. None when no character lies in it.
    std::optional<Rect> boundingBox(int start, int length) const;
};

struct Barcode {
    QString payload;  // empty when the symbol carries no readable text
    QString format;   // "QRCode", "EAN13", ...
    Rect box;         // the symbol's corners' bounds, pixels, y up
};

// Failures say so by code: invalid (the picture cannot be read),
// unsupported (no language installed), timedOut, cancelled, failed (the
// engine).
// Reads the lines of text of a picture, in reading order.
[[nodiscard]] Result<std::vector<TextObservation>> recognizeText(const QImage& picture, const TextRequest& request);

// Reads every QR and bar code of a picture, top to bottom.
[[nodiscard]] Result<std::vector<Barcode>> detectBarcodes(const QImage& picture);

// The folder holding the models: $TESSDATA_PREFIX when set, else the system's.
QString modelFolder();
// The model name of a BCP-47 code ("ko-KR" -> "kor"); none for codes we do
// not know. Only names from our own table can come out.
std::optional<QString> modelFor(const QString& bcp47);
// The models that `request` would load, in order (installed ones only).
QStringList modelsFor(const TextRequest& request);

} // namespace tw::ocr
