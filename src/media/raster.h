#pragma once
// Drawing helpers on QImage (ARGB32 premultiplied): picture coordinates with
// the origin at the bottom-left corner (y up), a separable Gaussian blur,
// pixellation and soft shadows in the manner of the picture model's drawing
// rules. The kernels keep no state: any thread may run them at once on
// pictures of its own.
#include <QColor>
#include <QImage>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <cstdint>
#include <functional>

class QBrush;
class QPainter;
class QPainterPath;
class QPen;

namespace tw::raster {

// Converts y-up picture coordinates of a canvas `height` pixels high into
// the painter's y-down ones.
inline QPointF fromYUp(double height, double x, double y) { return {x, height - y}; }
inline QRectF fromYUp(double height, double x, double y, double w, double h) {
    return {x, height - y - h, w, h};
}

// A premultiplied pixel times a / 255 in every byte, rounded as the painter
// rounds when it keeps a share of what lies beneath.
inline QRgb byteMul(QRgb x, uint a) {
    uint t = (x & 0xff00ffu) * a;
    t = ((t + ((t >> 8) & 0xff00ffu) + 0x800080u) >> 8) & 0xff00ffu;
    x = ((x >> 8) & 0xff00ffu) * a;
    x = (x + ((x >> 8) & 0xff00ffu) + 0x800080u) & 0xff00ff00u;
    return x | t;
}

// What lies beyond a picture's edges when a kernel reaches past them.
enum class Edges {
    transparent,  // nothing: edges fade (shadows, glows)
    extend,       // the edge pixels repeated outwards: edges keep their colour
};

// Blurs every channel of a premultiplied image in place with a Gaussian of
// standard deviation `sigma` pixels (nothing for sigma below 0.1). The cost
// per pixel does not grow with sigma. The work is shared with whichever
// threads of the global pool are free, the calling thread doing the rest, so
// it may be called from any thread, a busy pool's own included. Converts
// other formats to ARGB32 premultiplied first.
void gaussianBlur(QImage& image, double sigma, Edges edges = Edges::transparent);
// The pixels of `area` (y down, cut to the picture) of the picture blurred
// like gaussianBlur, but with its rows and columns filtered in pieces
// anchored at fixed places, so that any part has exactly the pixels of the
// whole picture blurred this way (gaussianBlurred over the picture's whole
// rectangle): a region of a large picture needs only its surroundings
// blurred. It stays within a thousandth of a level of gaussianBlur before
// rounding. A null image for an empty area.
QImage gaussianBlurred(const QImage& image, const QRect& area, double sigma, Edges edges = Edges::transparent);
// Blurs a one-channel mask (Format_Alpha8, or Grayscale8 read the same way;
// other formats become Alpha8) in place, as gaussianBlur blurs a picture's
// alpha, with a quarter of its work: for shadows, whose colour is one and
// whose shape is all in the alpha.
void gaussianBlurMask(QImage& mask, double sigma, Edges edges = Edges::transparent);
// About how far round a part gaussianBlurred reads, in pixels: what blurring
// a small part costs beyond its own pixels.
int gaussianReach(double sigma);

// Pixellates in place with square cells of side `cell` whose borders lie on
// multiples of `cell` counted from the picture's bottom-left corner: each
// cell takes the colour at its centre (between pixels the mean of the
// neighbours), read with the edges extended. Nothing for a cell below 1.
// Converts other formats to ARGB32 premultiplied first.
void pixellate(QImage& image, int cell);
// The pixels of `area` (y down, cut to the picture) exactly as pixellate
// would leave them in a copy of the whole picture. A null image for an
// empty area.
QImage pixellated(const QImage& image, const QRect& area, int cell);

// Runs fn(first, last) over bands of rows [first, last) that together make
// [top, bottom), on the calling thread, helped by free pool threads when the
// work (`pixels` in all) is large enough to repay waking them. Bands may run
// at once: fn must only touch its own rows.
void forEachRowBand(int top, int bottom, int64_t pixels, const std::function<void(int, int)>& fn);

// The picture shrunk by the whole factor `factor`: each pixel the mean of a
// factor x factor block (those on the right and bottom edges of what is
// left). Worked on the calling thread alone: Qt's own smooth scaling of a
// huge picture queues its rows on Qt's global pool, where the GUI thread's
// painting, which uses that pool too, then waits behind them. RGB32 stays
// RGB32; other formats give ARGB32 premultiplied. The picture itself for a
// factor below 2.
QImage shrunkBy(const QImage& image, int factor);

// Lets `image` go on a background pool thread: when it holds the last copy
// of a large picture, the memory goes back to the system there (giving back
// a 14000 x 10000 picture takes a thread a good part of 150 ms), not on the
// thread that drops it. A small image goes at once.
void releaseAway(QImage image);

// A new ARGB32 premultiplied image, its pixels not cleared (null when it
// cannot be made). A large one's buffer comes from those earlier large
// images left behind, and goes back when its last copy is released, so a
// picture-sized canvas made on every flatten does not fault in fresh memory
// each time. Any thread may make and release them.
QImage newCanvas(int width, int height);

// A soft shadow: `offset` in device pixels (y down), `blur` as a blur radius
// in pixels (the Gaussian's sigma is half of it), `color` with its alpha.
struct Shadow {
    QPointF offset;
    double blur = 0;
    QColor color;
};

// Draws `path` with `pen` and `brush` (either may be Qt::NoPen / Qt::NoBrush)
// over its shadow: the shadow takes the alpha of what is drawn, times the
// shadow colour. The painter's transform applies to the path only.
void drawWithShadow(QPainter& painter, const QPainterPath& path, const QPen& pen, const QBrush& brush,
                    const Shadow& shadow);

// The part `area` of the soft shadow a filled `width` x `height` rectangle
// casts, blurred as drawWithShadow blurs one (`blur` a radius, the
// Gaussian's sigma half of it) and coloured by `color` with its alpha:
// pixels counted from the rectangle's top-left corner (y down; the area may
// lie outside it), ARGB32 premultiplied. A blurred rectangle is its blurred
// span across times its blurred span down, so a part costs its own pixels
// only, whatever the rectangle's size. A null image for an empty area.
QImage rectShadow(double width, double height, const QRect& area, double blur, const QColor& color);

} // namespace tw::raster
