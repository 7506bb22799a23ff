#pragma once
// Developer probes of the capture roads and the overlay's windows, each
// printing plain lines with its own prefix and returning its verdict. GUI
// thread; the grabs run on background threads while the event loop turns.
#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>

class QImage;
class QRectF;

namespace tw::CaptureProbes {

// "--taken-over-probe": each screen's verdict (grab, or skipped as taken
// over) and the windows at or above the screen-saver level covering it.
// Always true.
bool takenOver();

// "--overlay-placement-probe": builds the overlay window of every screen
// and checks it lands exactly on the screen.
bool placement();
// "--display-truth-probe": grabs every display through the frozen grab and
// through a plain GetImage, compares them on a 48 x 48 grid, then runs the
// placement probe. PNGs of both pictures into `out` when given.
QCoro::Task<bool> displayTruth(std::optional<QString> out);
// The share (0..1) of grid cells whose colour channels differ by at most 24.
double sameFraction(const QImage& a, const QImage& b, int grid);

// "--frozen-check": every display's frozen picture against a plain grab of
// the same target, 1600 sample points each.
QCoro::Task<bool> frozenCheck(std::optional<QString> out);

// "--exclusion-probe": a half-black window in the main screen's top-left
// corner is left out of a grab once named to it, and seen by a control grab.
QCoro::Task<bool> exclusion();
// The mean Rec. 601 luma (0..255) of a picture's pixels in `rect`.
double lightness(const QImage& picture, const QRectF& rect);

} // namespace tw::CaptureProbes
