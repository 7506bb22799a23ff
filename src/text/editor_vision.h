#pragma once
// Text recognition for the editor: the picture's text lines, all its text
// with the payloads of its codes, the boxes of the text inside a rectangle,
// and the boxes of its sensitive text. Every rectangle is in the picture's
// pixels, origin at the bottom-left corner, y up. Each call blocks its thread
// for the reading (on the GUI thread at most ocr::kGuiDeadlineMs).
//
// The `read...` forms tell a failed reading apart from a picture without
// text; the plain forms give an empty result for both.
#include "core/marker_text_snap.h"
#include "reading/ocr.h"
#include "system/geometry.h"
#include "text/ocr_engine.h"

#include <QImage>
#include <QString>
#include <tl/expected.hpp>
#include <vector>

namespace tw {

class EditorVision {
public:
    struct Line {
        QString text;  // the best reading of the line
        Rect rect;     // the line's box
        ocr::TextObservation observation;  // asked later for boxes of parts of the line
    };

    // Accurate, no language correction, "ko-KR" then "en-US" whatever the
    // user's setting.
    static ocr::TextRequest textRequest();

    static tl::expected<std::vector<Line>, OCRError> readLines(const QImage& picture);
    static std::vector<Line> lines(const QImage& picture);

    // The text as Copy Text reads it (OCREngine::tidy(): without what lies in
    // a code, drawings and echoes, each visual line whole, top to
    // bottom), then the code payloads, joined by line feeds. Fails only when
    // the text could not be read and no code was found either.
    static tl::expected<QString, OCRError> readAllText(const QImage& picture);
    static QString allText(const QImage& picture);

    // The boxes of the text lines inside `rect`, padded and clipped to it.
    static tl::expected<std::vector<Rect>, OCRError> readTextBoxes(const Rect& rect, const QImage& picture);
    static std::vector<Rect> textBoxes(const Rect& rect, const QImage& picture);

    // The boxes over the sensitive parts of the text, grown by 3 pixels and
    // clipped to the picture.
    static tl::expected<std::vector<Rect>, OCRError> readSensitiveBoxes(const QImage& picture);
    static std::vector<Rect> sensitiveBoxes(const QImage& picture);

    // The word lines the marker snaps to: each line's box with its word
    // boxes, fitted to the ink in the picture. Empty for a picture without
    // text and for a failed reading alike.
    static std::vector<MarkerTextSnap::Line> wordLines(const QImage& picture);
    // The x ranges of the ink columns around a line's box (the box widened
    // by half its height on each side), ascending.
    static std::vector<MarkerTextSnap::Range<double>> inkRuns(const Rect& line, const QImage& picture);
};

} // namespace tw
