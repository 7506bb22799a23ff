#pragma once
// What one display's overlay draws: the picture (a frozen grab, or without
// a compositing manager a picture of the live screen), the dimming around
// the selection, its tint, ring and border, and the pixel-ruler guides, as
// one base view redrawn only where a changed description says; and the
// small floating pieces (size label, ruler label, loupe) above it, each a
// child that paints itself through a callback. Nothing here animates.
#include "capture/loupe_readout.h"
#include "system/geometry.h"

#include <QImage>
#include <QPainterPath>
#include <QRegion>
#include <QWidget>
#include <functional>
#include <optional>

class QFont;
class QPainter;

namespace tw {

// The pixel-ruler guides in view points (top-left origin, y down).
struct RulerLines {
    double left = 0, right = 0, top = 0, bottom = 0, cx = 0, cy = 0;
    friend bool operator==(const RulerLines&, const RulerLines&) = default;
};

// The whole base drawing of one overlay view.
struct OverlayBaseSpec {
    Size size;
    Rect selected;  // view points; empty when nothing is selected
    bool frozen = false;
    bool dragging = false;
    std::optional<RulerLines> ruler;
    bool awaiting = false;
    friend bool operator==(const OverlayBaseSpec& a, const OverlayBaseSpec& b) {
        return a.size == b.size && a.selected == b.selected && a.frozen == b.frozen && a.dragging == b.dragging &&
               a.ruler == b.ruler && a.awaiting == b.awaiting;
    }
};

// The shapes and fills a spec draws, in view points, bottom to top.
struct OverlayLayerShapes {
    QPainterPath dim;      // even-odd: a hole where a frozen selection is
    double dimAlpha = 0.32;
    QPainterPath tint;
    bool tintBlue = false; // blue on a frozen picture, white over the live screen
    QPainterPath ring;
    QPainterPath border;
    QPainterPath ruler;    // the same path for the white halo and the red line
    static OverlayLayerShapes of(const OverlayBaseSpec& spec);
};

class OverlayBaseView : public QWidget {
public:
    explicit OverlayBaseView(QWidget* parent = nullptr);

    // The picture under everything; a null image shows none.
    void setContents(const QImage& picture);
    const QImage& contents() const { return picture_; }
    // Draws the layer description; does nothing when it equals the one drawn last.
    // Returns the part of the view that has to be drawn again.
    QRegion apply(const OverlayBaseSpec& spec);
    const std::optional<OverlayBaseSpec>& spec() const { return spec_; }
    // Whether the window shows the screen through (a compositing manager
    // blends it); otherwise an empty picture paints black.
    void setSeeThrough(bool on) {
        seeThrough_ = on;
        // Over a translucent window the backing store must be cleared under
        // the view before each paint; an opaque view would skip that.
        setAttribute(Qt::WA_OpaquePaintEvent, !on);
    }

    // The region a change from one spec to another touches.
    static QRegion dirtyRegion(const OverlayBaseSpec& from, const OverlayBaseSpec& to);

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    QImage picture_;
    std::optional<OverlayBaseSpec> spec_;
    OverlayLayerShapes shapes_;
    bool seeThrough_ = false;
};

// A floating piece: transparent to the mouse, drawn by its callback in the
// coordinates of the overlay view that holds it.
class OverlayPieceView : public QWidget {
public:
    explicit OverlayPieceView(QWidget* parent = nullptr);
    std::function<void(QPainter&)> paint;

protected:
    void paintEvent(QPaintEvent* e) override;
};

namespace OverlayPill {
// The label style: 11.5-point monospaced semibold, or 12-point medium.
QFont font(bool mono);
// The text's size in that style.
Size measure(const QString& text, bool mono);
// One rounded black label with white text and an optional colour swatch;
// returns where the text starts.
double paint(QPainter& p, const QString& text, const Rect& rect, bool mono, std::optional<RGB8> swatch);
} // namespace OverlayPill

} // namespace tw
