#pragma once
// The one renderer of a finished edited picture: the picture with its
// region effects, spotlight and marks, cut to its crop, with its stamp, on
// its backdrop and at its output scale. Copy, save, pin, drag-out, upload
// and the canvas's framed preview all take this result, so they agree.
//
// Pure functions of their arguments (and, for a wallpaper ground, of the
// desktop picture): the same arguments give the same pixels on any thread.
// Rendering never fails: a step that cannot be done keeps its input. The
// only shared state is a few process-wide caches, each behind its own lock.
#include "core/stamp.h"
#include "editor/compositor/region_effects.h"
#include "editor/model/annotation.h"
#include "editor/model/backdrop.h"

#include <QImage>
#include <QRect>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

class QPainter;

namespace tw::EditorCompositor {

class GroundPicture;
// The picture of an image ground as one editor read it (ground_images.h).
using Ground = std::shared_ptr<const GroundPicture>;

// No canvas of the compositor may hold more than this many bytes of pixels;
// a larger request is treated as a canvas that cannot be made.
inline constexpr int64_t kCanvasBudgetBytes = int64_t(1024) * 1024 * 1024;
// Whether a 32-bit canvas of width x height pixels can be asked for: both
// finite, at least 1 and within the budget (after dropping fractions).
bool withinBudget(double width, double height);

// The finished picture: region layer (given, or made from the marks),
// spotlight, image marks under the other marks, crop, stamp, backdrop frame
// and output scale, in that order. The unedited picture when its canvas
// cannot be made. An image ground is drawn from `ground`, the picture the
// editor read from the file its backdrop names; without it, the flat
// fall-back colour.
QImage flatten(const QImage& base, const std::vector<Annotation>& marks, const Backdrop& backdrop,
               const std::optional<StampSpec>& stamp, const std::optional<QImage>& regions,
               std::optional<double> outputScale, const Ground& ground = nullptr);
// With the default (switched-off) backdrop, no stamp and no output scale.
QImage flatten(const QImage& base, const std::vector<Annotation>& marks);

// --- The steps of a flatten, one by one ---

// The drawing area of a flatten in picture pixels: the picture when a crop
// applies, else the picture grown to hold marks that stick out past it.
Rect canvasArea(const std::vector<Annotation>& marks, Size pictureSize);
// The canvas with the region layer, spotlight and marks drawn, before the
// crop; nothing when it cannot be made. `regions` is used when it has the
// picture's size, else the layer is made here.
std::optional<QImage> markedCanvas(const QImage& base, const std::vector<Annotation>& marks,
                                   const std::optional<QImage>& regions);
// A fresh picture of the crop rectangle's pixels (rows counted from the
// top); the image itself when the cut cannot be made.
QImage cropped(const QImage& image, const Rect& crop);

// --- The backdrop frame ---

// The picture centred on its backdrop with rounded corners and shadow; the
// picture itself when the frame cannot be made. With `opaqueFastPath` an
// opaque picture's ground is not drawn under it and its shadow comes from
// the shadow-mask cache. `ground` as for flatten.
QImage framed(const QImage& picture, const Backdrop& backdrop, bool opaqueFastPath, const Ground& ground = nullptr);
// Fills `rect` (device pixels of the painter, y down) with the backdrop's
// ground and grain; an image ground from `ground` when it was read from
// the backdrop's file.
void drawGround(const Backdrop& backdrop, const QRectF& rect, QPainter& painter, const Ground& ground = nullptr);
// Every pixel fully opaque.
bool isOpaque(const QImage& image);
// Gaussian blur of the given radius with the edges repeated outwards.
std::optional<QImage> blurred(const QImage& image, double radius);
// Scaled to round(scale x size), each side at least 1, smoothly; the image
// itself when that canvas cannot be made.
QImage resized(const QImage& image, double scale);

// The 256 x 256 grey noise tile of the grain, the same on every run.
const QImage& grainTile();

// The main screen's desktop picture for the wallpaper ground. The desktop
// hands it down at start; without it the wallpaper ground falls back to its
// flat colour. Called from whichever thread flattens.
using DesktopPictureSource = std::function<std::optional<QImage>()>;
void setDesktopPictureSource(DesktopPictureSource source);

// Gives back what the caches hold (the shadow mask, the blurred desktop
// picture, decoded image marks): no editor is left to reuse them.
void releaseCaches();

// The one-entry cache of the backdrop's shadow mask: an unchanged frame
// (the usual case while marks are edited) reuses the last mask.
class ShadowCache {
public:
    struct Key {
        Size canvas;
        Rect rect;
        double radius = 0;
        Size offset;
        double blur = 0;
        double alpha = 0;
        friend bool operator==(const Key&, const Key&) = default;
    };
    // The shadow's strength over the frame canvas, 0...255, sampled from a
    // grid `step` canvas pixels apart (a wide shadow is smooth enough to be
    // kept coarse).
    struct Mask {
        QImage grid;  // Grayscale8
        int step = 1;
        QRect reach;  // canvas pixels outside which the shadow is nil
    };

    static ShadowCache& shared();
    std::optional<Mask> find(const Key& key) const;
    void store(const Key& key, const Mask& mask);
    // Masks built so far.
    int builds() const;
    // Lets the mask go.
    void clear();

private:
    mutable std::mutex lock_;
    std::optional<std::pair<Key, Mask>> entry_;
    int builds_ = 0;
};

} // namespace tw::EditorCompositor
