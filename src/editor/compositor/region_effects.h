#pragma once
// The compositor's work on the picture itself rather than on marks drawn
// over it: the crop a list of marks asks for, the region layer (the picture
// with its blur, mosaic and erase marks applied), the wholly blurred or
// pixellated copy region marks cut their pieces from, the colour that fills
// a canvas grown past the picture, and the spotlight's darkness. Picture
// pixels, origin at the bottom-left, y up. Pure functions, callable from
// any thread; rendering never fails, a step that cannot be done keeps its
// input.
#include "editor/model/annotation.h"

#include <QColor>
#include <QImage>
#include <QRect>
#include <QUuid>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace tw::EditorCompositor {

// The topmost usable crop mark's rectangle, standardised, cut to the
// picture and made whole; none when no crop applies.
std::optional<Rect> cropRect(const std::vector<Annotation>& marks, Size imageSize);

// The strength of a blur (max(1.6 w, 4)) or mosaic (max(1.2 w, 6)) mark of
// stroke width w; 0 for other tools.
double regionStrength(AnnotationTool tool, double strokeWidth);
// The side of a mosaic's cells: round(max(strength, 6)).
int mosaicCell(double strength);
// The scramble seed of rectangle `index` of a mosaic mark: the 64-bit FNV-1a
// hash of the id's 16 bytes, exclusive-or `index` times SplitMix64's increment.
uint64_t mosaicSeed(const QUuid& id, int64_t index);

// The whole picture blurred (a Gaussian of sigma max(strength, 4), edges
// extended, by raster::gaussianBlurred) or pixellated (cells of
// mosaicCell(strength)); the picture itself for other tools; none when it
// cannot be made.
std::optional<QImage> processedFullImage(const QImage& base, AnnotationTool tool, double strength);

// The pixels of `area` (y down, cut to the picture) of processedFullImage,
// exactly, worked out from the area and as much round it as the effect
// reads; none when it cannot be made.
std::optional<QImage> processedPart(const QImage& base, AnnotationTool tool, double strength, const QRect& area);

// Makes the processed copy of the whole picture for a tool and strength.
using Processor = std::function<std::optional<QImage>(const QImage& base, AnnotationTool tool, double strength)>;

// The picture with its blur, mosaic and erase marks applied in list order,
// in ARGB32 premultiplied; the picture itself when there are none. Every
// blur and mosaic piece is cut from the processed copy of `base` (each tool
// and strength processed once per call) and replaces what lies beneath;
// mosaic pieces are scrambled. Without a `process`, each tool and strength
// is worked out only over the areas its pieces need (the same pixels as the
// whole processed picture there); with one, it makes the whole picture.
QImage regionLayer(const QImage& base, const std::vector<Annotation>& marks, const Processor& process = {});

// The picture's mean border colour (sampled every width/40 and height/40
// pixels along its edges), so a canvas grown past a white page looks white;
// white when the picture cannot be read.
QColor extensionColor(const QImage& picture);

// The `dim` of the last spotlight mark; 0.55 without one or without a dim.
double spotlightDim(const std::vector<Annotation>& marks);

} // namespace tw::EditorCompositor
