#pragma once
// Text over pictures: headings and captions over photo-like pictures drawn
// from gradients, noise and soft shapes, under a dark veil or not, outlined
// captions at the top and the bottom, thin text on pastel gradients, light
// text on dark pictures and dark text on light ones. Each comes with its
// true text, line by line; the same seed draws the same picture.
#include <QColor>
#include <QFont>
#include <QImage>
#include <QString>
#include <QStringList>
#include <vector>

namespace tw::test {

struct PicturePage {
    const char* name;
    QImage image;
    QStringList truth;
};

// What a caption is drawn with.
struct CaptionLook {
    QString family = QStringLiteral("DejaVu Sans");
    int pixelSize = 40;
    QFont::Weight weight = QFont::Normal;
    QColor fill = Qt::white;
    // An outline around each glyph (a meme's caption); none when 0.
    double outline = 0;
    QColor outlineColour = Qt::black;
};

// Writes `lines` centred across `picture`, the first line's top at `top`,
// one under the other.
void caption(QImage& picture, const QStringList& lines, int top, const CaptionLook& look);

// A dark veil over the whole picture: black at `opacity` (0..1).
void veil(QImage& picture, double opacity);

// A night scene: a dark blue sky, a darker shore, the soft round lights of
// a city out of focus, and grain.
QImage nightLights(int width, int height, unsigned seed = 1);

// A pastel gradient from corner to corner (two colours of high lightness,
// little saturation), with the faint grain of a photo's sky.
QImage pastelGradient(int width, int height, QColor from, QColor to, unsigned seed = 1);

// A mosaic of softened squares of colour, as a crop of a colourful photo
// shows it.
QImage colourMosaic(int width, int height, int square, unsigned seed = 1);

// The pages the picture-text checks are made from.
std::vector<PicturePage> picturePages();

// Pages of the same kinds drawn otherwise: other pictures, faces, sizes and
// polarities than those of picturePages().
std::vector<PicturePage> otherPicturePages();

} // namespace tw::test
