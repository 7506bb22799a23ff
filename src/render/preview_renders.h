#pragma once
// Widgets to PNG for the developer renderers: as drawn, onto the window's
// ground, or framed on a coloured margin like a card or banner; and the
// flattened picture the colour-picker previews run on.
#include "media/raster_pixels.h"

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <memory>
#include <optional>

class QWidget;

namespace tw {
class PreviewAnchors;
class SettingsHotkeys;
}

namespace tw {

class PreviewRenders {
public:
    // Nothing for an empty widget or a failed encode; round(scale x size) pixels.
    static std::optional<QByteArray> png(QWidget* view, double scale);
    // Every pixel opaque: drawn onto the window background of the widget's look.
    static std::optional<QByteArray> opaquePNG(QWidget* view, double scale);
    // At scale 2, on a 24-point margin of `ground`; the widget comes out
    // parentless and stays the caller's.
    static std::optional<QByteArray> bannerPNG(QWidget* view, const QColor& ground);

    // "--render-previews": the History window over invented rows, the bars,
    // the cards and pins over the demo desktop, the settings window and
    // banners, the editor's results, the colour picker, the stamps and the
    // tray icon into `outputDir`; true when every step ran. Scratch
    // files live in a temporary folder removed on every way out.
    // The application hands down the hot keys the settings previews show.
    static bool run(const QString& outputDir, std::shared_ptr<SettingsHotkeys> hotkeys = nullptr);
};

class PickerPreview {
public:
    // Where the colour-picker previews put the pointer (points of an
    // overlay drawn at scale 2) and the area (fractions of the picture, from
    // its top-left) searched for the darkest pixel.
    struct Spots {
        QPointF loupePoint;
        QPointF rulerPoint;
        QRectF sampleRect;
    };
    // For a settings picture `pixelWidth` x `pixelHeight` with these anchors:
    // the loupe at the "Tokens:" label's height near the right edge, the
    // ruler in the gap between the first two cards. Nothing with fewer than
    // two cards or without that label.
    static std::optional<Spots> spots(const PreviewAnchors& anchors, int pixelWidth, int pixelHeight);

    // The darkest pixel under `area` (fractions of the picture from its
    // top-left, bounds cut towards zero, upper bounds left out); the first
    // met in row order wins a tie. Nothing for a picture without pixels.
    static std::optional<RGB8> darkest(const QImage& picture, const QRectF& area);

    // The picture flattened onto light grey; a null image for a null picture.
    static QImage opaque(const QImage& picture);
};

} // namespace tw
