#pragma once
// A test window that changes colour on its own thread at a steady pace, so
// that a capture of it can be checked picture by picture: the colours come
// from a palette of twelve far apart, in order, so a picture tells which
// step of the sequence it saw.
#include <QColor>
#include <QImage>
#include <QRect>
#include <atomic>
#include <cstdint>
#include <thread>

#include <xcb/xcb.h>

namespace tw::test {

// The palette colour of step `i`, and the step (mod 12) a colour is
// nearest to; -1 when it is near none of them.
QColor paletteColor(int i);
int paletteIndex(const QColor& c, int tolerance = 40);
inline constexpr int kPaletteSize = 12;

// The colour at a picture's centre.
QColor centre(const QImage& img);
// The step, modulo 144, a picture of a flipper with a counting band `band`
// pixels wide shows; -1 when its colours are near none of the palette's.
int countOf(const QImage& img, int band);
// How many pixels of a part of a picture are not the given colour (each
// channel within `tolerance`).
int pixelsNot(const QImage& img, const QRect& part, QColor colour, int tolerance = 8);

class Flipper {
public:
    // An override-redirect window at `geometry` (root pixels), mapped at once
    // in colour 0.
    explicit Flipper(const QRect& geometry);
    ~Flipper();
    bool ok() const { return c_ != nullptr; }
    xcb_window_t window() const { return w_; }

    // Changes colour every `periodNs` until stopped (or `steps` changes).
    void start(int64_t periodNs, int steps = 1 << 30);
    void stop();
    // Shows one step's colour now (not while running).
    void show(int step);
    // Moves the window (root pixels).
    void moveTo(const QRect& geometry);
    // Cuts the window to a frame `width` pixels wide along its edges, the
    // way a recording's outline is cut.
    void shapeToRing(int width);
    // Adds a band `width` pixels wide along the left edge showing the step
    // divided by the palette's size, so that the band and the centre
    // together tell the step itself (countOf): a capture delayed by twelve
    // steps or more is then not taken for one gone back.
    void countInBand(int width);
    int steps() const { return step_.load(); }

private:
    xcb_connection_t* c_ = nullptr;
    xcb_window_t w_ = 0;
    xcb_window_t band_ = 0;
    std::thread thread_;
    std::atomic<bool> running_{false};
    std::atomic<int> step_{0};
};

} // namespace tw::test
