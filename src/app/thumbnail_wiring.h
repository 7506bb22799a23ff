#pragma once
// The application's flows behind the after-grab cards' buttons, plugged into
// the card stack once at launch. Save writes the grab into the save folder
// (or shows the file it already has) and says where in a banner that takes
// the card's place; Pin pins the grab over the area it came from; Edit opens
// the editor on the clean grab; Copy Text reads the grab's text onto the
// clipboard and into its history row. A flow this build lacks (no pins, no
// editor window) is left out, and the cards then offer no such button.
// GUI thread.
#include "cards/quick_canvas.h"
#include "core/banner_content.h"
#include "core/captured_shot.h"
#include "text/ocr_engine.h"

#include <QImage>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace tw {

class Defaults;
class HistoryStore;
class ThumbnailStack;

// What the editor opens with when a card hands it a grab.
struct CardEditRequest {
    QImage picture;                   // the grab before its stamp, when it was stamped
    std::optional<int64_t> historyID; // its row: the editor restores the row's session when no marks come
    std::optional<StampSpec> stamp;   // the grab's stamp, none when it has none
    bool stampOn = false;             // the stamp was burned in: the editor shows it over the clean picture
    CardMarks marks;                  // made on the card
    Rect visibleFrame;                // of the grab's screen
    double pointScale = 1;
};

struct ThumbnailWiring {
    Defaults* defaults = nullptr;  // the standard store when none
    // The history store while it is open.
    std::function<std::shared_ptr<HistoryStore>()> history;
    OCREngine ocr;
    // Shows a file selected in the file manager (workspace::reveal when empty).
    std::function<void(const QString& path)> reveal;
    // Opens an editor window; empty while there is none to open.
    std::function<void(const CardEditRequest&)> openEditor;
    // Pins a picture at a scale (pixels per point) over a global rectangle;
    // empty while there are no pins.
    std::function<void(const QImage& picture, double scale, const Rect& at)> pin;

    // The editor's request for a grab and the marks made on its card.
    static CardEditRequest editorRequest(const CapturedShot& shot, const CardMarks& marks);
    // The banner words after a save: "Saved to <folder>", the file's name,
    // and a button that shows it.
    static BannerContent savedBanner(const QString& path);
};

// Installs the flows on the stack's Save, Pin, Edit and Copy Text.
void wireThumbnail(ThumbnailStack& stack, ThumbnailWiring wiring);

} // namespace tw
