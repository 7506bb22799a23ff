/*
 * Paints an X window in solid palette colours that encode a step number, and reads that number
 * back from pictures. show() puts the step modulo twelve in the window and, once countInBand() has
 * added a band, the step divided by twelve in the band; countOf() joins the two digits again.
 * Requests share one connection, and a round trip after drawing tells that the server has handled
 * them. start() runs show() on a thread that shares step_ and running_ with the caller, so stop()
 * must join it before the connection closes.
 */
#include "flipper.h"

#include <chrono>
#include <cstdlib>
#include <memory>
#include <xcb/shape.h>

namespace tw::test {

namespace {
// The index is the digit a colour stands for, so the order matters. The closest two entries,
// yellow and orange, differ by 80 in green, which leaves room for the tolerances used to match
// them.
const QColor kPalette[kPaletteSize] = {
    QColor(230, 25, 25),  QColor(25, 200, 25),  QColor(30, 30, 230),  QColor(240, 220, 20),
    QColor(220, 20, 220), QColor(20, 210, 210), QColor(250, 140, 20), QColor(130, 20, 200),
    QColor(255, 255, 255), QColor(20, 20, 20),  QColor(130, 130, 130), QColor(120, 70, 10),
};

// Packs the channels as 0xRRGGBB and drops alpha: (230, 25, 25) becomes 0xE61919.
uint32_t pixel(const QColor& c) { return uint32_t(c.red()) << 16 | uint32_t(c.green()) << 8 | uint32_t(c.blue()); }
} // namespace

// The second modulo brings negative steps into range: -1 gives 11, and 12 gives 0 again.
QColor paletteColor(int i) { return kPalette[((i % kPaletteSize) + kPaletteSize) % kPaletteSize]; }

int paletteIndex(const QColor& c, int tolerance) {
    int best = -1, bestDistance = 1 << 30;
    for (int i = 0; i < kPaletteSize; ++i) {
        const int d = std::max({std::abs(c.red() - kPalette[i].red()), std::abs(c.green() - kPalette[i].green()),
                                std::abs(c.blue() - kPalette[i].blue())});
        // Distance is the largest difference of the three channels; on a tie the lower index
        // stays.
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    return bestDistance <= tolerance ? best : -1;
}

QColor centre(const QImage& img) { return img.pixelColor(img.width() / 2, img.height() / 2); }

// Step 29 shows entry 2 in the band and entry 5 at the centre, and 2 * 12 + 5 gives 29 back. The
// band must end left of the centre column, or both samples read the band.
int countOf(const QImage& img, int band) {
    const int low = paletteIndex(centre(img), 30);
    const int high = paletteIndex(img.pixelColor(band / 2, img.height() / 2), 30);
    return low < 0 || high < 0 ? -1 : high * kPaletteSize + low;
}

int pixelsNot(const QImage& img, const QRect& part, QColor colour, int tolerance) {
    int n = 0;
    // Clipping keeps the reads inside the picture; a part wholly outside it counts 0.
    const QRect inside = part.intersected(img.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QColor c = img.pixelColor(x, y);
            if (std::abs(c.red() - colour.red()) > tolerance || std::abs(c.green() - colour.green()) > tolerance ||
                std::abs(c.blue() - colour.blue()) > tolerance)
                ++n;
        }
    return n;
}

Flipper::Flipper(const QRect& g) {
    c_ = xcb_connect(nullptr, nullptr);
    if (!c_ || xcb_connection_has_error(c_)) {
        // A failed connection is still an object that has to be released; c_ then goes null, which
        // is what ok() reports.
        if (c_) xcb_disconnect(c_);
        c_ = nullptr;
        return;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    w_ = xcb_generate_id(c_);
    // Values must follow the order of their mask bits: background pixel first, then
    // override-redirect, which keeps a window manager from placing or framing the window.
    const uint32_t values[] = {pixel(kPalette[0]), 1u};
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, w_, screen->root, int16_t(g.x()), int16_t(g.y()), uint16_t(g.width()),
                      uint16_t(g.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(c_, w_);
    // The server handles a connection's requests in order, so this reply means the ones before it
    // are done.
    std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));  // mapped and painted
}

Flipper::~Flipper() {
    // The thread uses c_ and w_, so it has to end first. Destroying w_ takes its child band_
    // along.
    stop();
    if (!c_) return;
    xcb_destroy_window(c_, w_);
    xcb_flush(c_);
    xcb_disconnect(c_);
}

void Flipper::show(int step) {
    // Both colours change in one go: a capture between them would read
    // a step twelve away.
    if (band_) xcb_grab_server(c_);
    const uint32_t back = pixel(paletteColor(step));
    xcb_change_window_attributes(c_, w_, XCB_CW_BACK_PIXEL, &back);
    // A new background pixel repaints nothing by itself; clearing does, and a width and height of
    // 0 reach to the window's edges.
    xcb_clear_area(c_, 0, w_, 0, 0, 0, 0);
    if (band_) {
        const uint32_t count = pixel(paletteColor(step / kPaletteSize));
        xcb_change_window_attributes(c_, band_, XCB_CW_BACK_PIXEL, &count);
        xcb_clear_area(c_, 0, band_, 0, 0, 0, 0);
        xcb_ungrab_server(c_);
    }
    std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    // Stored after the reply, so steps() doesn't run ahead of what the server has drawn.
    step_ = step;
}

void Flipper::moveTo(const QRect& g) {
    const uint32_t values[] = {uint32_t(g.x()), uint32_t(g.y()), uint32_t(g.width()), uint32_t(g.height())};
    xcb_configure_window(c_, w_,
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                         values);
    std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
}

void Flipper::shapeToRing(int width) {
    std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> g(
        xcb_get_geometry_reply(c_, xcb_get_geometry(c_, w_), nullptr), &std::free);
    if (!g) return;
    const auto w = int16_t(g->width), h = int16_t(g->height), b = int16_t(width);
    // Top, bottom, left, right. For 200x100 and a width of 10 the sides are 10x80 at y 10, between
    // the two bars. The height must exceed twice the width, as the sides' height is unsigned.
    const xcb_rectangle_t ring[] = {{0, 0, uint16_t(w), uint16_t(b)},
                                    {0, int16_t(h - b), uint16_t(w), uint16_t(b)},
                                    {0, b, uint16_t(b), uint16_t(h - 2 * b)},
                                    {int16_t(w - b), b, uint16_t(b), uint16_t(h - 2 * b)}};
    xcb_shape_rectangles(c_, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, XCB_CLIP_ORDERING_UNSORTED, w_, 0, 0, 4, ring);
    std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
}

void Flipper::countInBand(int width) {
    std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> g(
        xcb_get_geometry_reply(c_, xcb_get_geometry(c_, w_), nullptr), &std::free);
    // A second call changes nothing. Call this before start(), since the thread reads band_
    // without a lock.
    if (!g || band_) return;
    band_ = xcb_generate_id(c_);
    const uint32_t values[] = {pixel(paletteColor(step_.load() / kPaletteSize))};
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, band_, w_, 0, 0, uint16_t(width), g->height, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL, values);
    xcb_map_window(c_, band_);
    std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
}

void Flipper::start(int64_t periodNs, int steps) {
    // Assigning to a thread that is still joinable would terminate the program.
    stop();
    running_ = true;
    thread_ = std::thread([this, periodNs, steps] {
        const auto t0 = std::chrono::steady_clock::now();
        const int first = step_.load();
        for (int n = 1; running_ && n <= steps; ++n) {
            // Deadlines count from t0, not from the last change, so time spent in show() doesn't
            // add up to drift. The first change comes one period after the start.
            std::this_thread::sleep_until(t0 + std::chrono::nanoseconds(periodNs * n));
            // stop() may have been called during the sleep.
            if (!running_) break;
            show(first + n);
        }
    });
}

void Flipper::stop() {
    running_ = false;
    // May wait for the rest of a period, as the sleep isn't interrupted.
    if (thread_.joinable()) thread_.join();
}

} // namespace tw::test
