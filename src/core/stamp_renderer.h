#pragma once
// Burns a stamp into a picture: the text on a small rounded ground inside
// the picture, or on a caption strip added above or below it. The delivery,
// the editor and its compositor all use this one renderer, so a stamp looks
// the same wherever it is drawn.
//
// Geometry is in picture pixels with the origin at the bottom-left corner.
// Pure functions of their inputs (plus the settings for `current`): safe on
// any thread.
#include "core/naming_context.h"
#include "core/stamp.h"
#include "system/defaults.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QString>
#include <array>
#include <optional>

namespace tw {

struct StampColors {
    QColor text;
    std::optional<QColor> ground;  // the fill behind the text
    std::optional<QColor> shadow;  // halo and shadow of the styles without ground
};

// The font of a stamp. Its point size is meant for a 72 dpi device, where a
// point is a pixel: measure and lay it out with StampRenderer::layoutDevice().
struct StampFont {
    QFont font;
    double pixelSize = 0;
};

// Rows of pixels a stamp adds to a picture.
struct StampRows {
    int top = 0;
    int bottom = 0;
    friend bool operator==(const StampRows&, const StampRows&) = default;
};

// Where one stamp goes in a picture W x H (y up).
struct StampLayout {
    double fontSize = 0;
    double textWidth = 0, ascent = 0, descent = 0;
    int strip = 0;            // rows added by a caption strip, 0 inside the picture
    double x = 0, y = 0;      // the box's lower-left corner in the stamped bitmap
    double boxWidth = 0, boxHeight = 0;
    double padX = 0, padY = 0;
    bool caption = false;
    double textX() const { return x + padX; }
    double baseline() const { return y + padY + descent; }
};

struct StampRenderer {
    // The stamp of a grab from the user's settings: the stamp template
    // rendered for `ctx`, the other fields from their keys (defaults for
    // missing or unknown values).
    static StampSpec current(const NamingContext& ctx, double scale, const Defaults& defaults = Defaults::standard());

    // The stamped picture, or nothing when the bitmap cannot be made (the
    // caller then delivers the picture unstamped).
    static std::optional<QImage> burn(const QImage& picture, const StampSpec& spec);
    static std::optional<QImage> burn(const QImage& picture, const QString& text, StampPosition position,
                                      StampStyle style, double scale, StampSize size, StampInk ink,
                                      StampPadding padding);

    // Rows a caption strip adds: (0, strip) below, (strip, 0) above, none inside.
    static StampRows added(const StampSpec& spec, int pixelHeight);

    // The regular interface font at the stamp's size for a picture of
    // `pixelHeight` rows: 3 % of the height in points, kept within 10..16,
    // times the scale and the size's factor.
    static StampFont font(int pixelHeight, double scale, StampSize size);
    static double fontSize(int pixelHeight, double scale, StampSize size);
    // The caption strip's height for `text` set in `font`.
    static int stripHeight(const StampFont& font, const QString& text);
    static StampLayout layout(int width, int height, const QString& text, StampPosition position, double scale,
                              StampSize size, StampPadding padding);

    static StampColors colors(StampStyle style, StampInk ink, bool caption);
    static QColor inkBase(StampInk ink, StampStyle style);
    // WCAG relative luminance of the colour in sRGB.
    static double luminance(const QColor& color);
    // The colour's sRGB red, green and blue; black when it has none.
    static std::array<double, 3> srgb(const QColor& color);
    // Each sRGB component moved toward the grey `toward` by `by`; opaque.
    static QColor mixed(const QColor& color, double toward, double by);
    // The smaller WCAG contrast of `text` over the grey ground (g, alpha)
    // seen on black and on white.
    static double worstContrast(const QColor& text, double g, double alpha);

    // A 72 dpi paint device for measuring stamp fonts.
    static const QImage& layoutDevice();
};

} // namespace tw
