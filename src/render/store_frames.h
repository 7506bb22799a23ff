#pragma once
// What every renderer shares: the render density ("--store-density"), the
// demo date, and the picture functions that turn widgets into pictures,
// resize pictures and compose window pieces with rounded shadows and
// frosting onto a ground picture. Frame geometry is in points of the
// 1440 x 900 demo desktop, origin top-left, y down.
#include "core/stamp.h"
#include "editor/model/annotation.h"
#include "editor/window/editor_stamp_state.h"

#include <QDateTime>
#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QSize>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

class QWidget;

namespace tw {
class SettingsHotkeys;
}

namespace tw {

class StoreFrames {
public:
    // One window piece of a composed frame.
    struct Piece {
        QImage picture;                     // at its final pixel size
        QPointF origin;                     // frame points, top-left corner
        std::optional<double> cornerRadius; // points; none: no rounding, no shadow
        bool frosted = false;
    };

    // The density a command line asks for: the number after the first
    // "--store-density" when it lies in 2...8, else 2.
    static double density(const QStringList& args);
    // Pixels per point of every render, read once from this process's arguments.
    static double scale();
    // Friday 9 October 2026, 22:15 UTC.
    static QDateTime demoDate();

    // With `activate`, puts the window on screen, raised and active, lets it
    // settle and prints what the window manager made of it; else nothing.
    static void present(QWidget* window, bool activate);

    // The ground with each piece drawn over it in order at `scale` pixels
    // per point; a null image when the bitmap cannot be made.
    static QImage compose(const QImage& ground, const std::vector<Piece>& pieces, double scale);
    static QImage compose(const QImage& ground, const std::vector<Piece>& pieces) {
        return compose(ground, pieces, StoreFrames::scale());
    }
    // Stretched to the size (rounded to whole pixels), smoothly.
    static QImage resized(const QImage& picture, QSizeF pixels);
    // The picture itself when it already has that size, else resized.
    static QImage sized(const QImage& picture, QSizeF pixels);
    // The widget drawn off screen at `scale()` pixels per point. Qt draws a
    // widget's children and its own painting in one pass, so this serves
    // for both of the picture kinds the renderers ask for.
    static QImage drawnImage(QWidget* view);

    // --- The store-listing frames (store_frames_run.cpp) ---
    // Writes the frames into `outputDir` once all are built; true when every
    // expected frame was written. Prints its findings as "store frames: " lines.
    // The application hands down the hot keys the settings window shows.
    static bool run(const QString& outputDir, const std::optional<QString>& cameraPicture, bool activate,
                    std::shared_ptr<SettingsHotkeys> hotkeys = nullptr);
    // The milestones card and the callout round the chart-card selection.
    static QRectF milestoneCard();
    static QRectF captureCallout();
    // The selection overlay over `desktop` (drawn at `pixelScale`), the chart
    // card selected, the loupe hidden.
    static QImage captureOverlay(const QImage& desktop, double pixelScale, std::optional<double> pillScale);
    // The seven marks on the sign-up form, in the grab's pixels (y up).
    static std::vector<Annotation> signupMarks(const QRectF& grabbed, double pixelHeight);
    // An offscreen editor window on the grab, 1240 points wide, drawn at scale().
    static QImage editorWindow(const QImage& grab, const std::vector<Annotation>& marks,
                               std::optional<EditorStampState> stamp, AnnotationTool tool, bool activate);
    // Quick edit on the card for the chart-card grab of the review page.
    static QImage quickEdit(const QImage& review, double s);
    // The deck page being recorded: outline, camera bubble, a shortcut shown, the bar.
    static QImage recordingScreen(const QImage& ground, const QImage& camera);
    // The caption stamp of the demo date.
    static StampSpec demoStamp();
};

} // namespace tw
