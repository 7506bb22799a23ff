/*
 * Times pointer moves on a real overlay view that is never shown, and prints the figures. The view
 * gets a banded picture and is drawn once, so that first-time costs stay out of the samples; then
 * each move sets the pointer, calls refresh and renders the visible pieces into images. The base
 * view's own repaint is not in the timing.
 */
#include "capture/overlay_move_bench.h"

#include "capture/overlay_controller.h"
#include "capture/overlay_view.h"

#include <QPainter>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

namespace tw::OverlayMoveBench {

namespace {
double msSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

// Draws every visible piece off screen; their total area in square points.
double drawPieces(OverlayView& v) {
    double area = 0;
    for (QWidget* piece : v.pieces()) {
        // isVisible would be false for each piece, as the window is never shown; isHidden tells
        // whether the piece itself was hidden.
        if (piece->isHidden()) continue;
        area += double(piece->width()) * piece->height();
        QImage img(piece->size() * v.scale, QImage::Format_ARGB32_Premultiplied);
        // The image has the display's pixel count, and the ratio makes the piece draw at that
        // density.
        img.setDevicePixelRatio(v.scale);
        img.fill(Qt::transparent);
        piece->render(&img);
    }
    return area;
}
} // namespace

std::optional<QImage> benchPicture(const QSize& px) {
    if (px.width() <= 0 || px.height() <= 0) return std::nullopt;
    QImage img(px, QImage::Format_ARGB32_Premultiplied);
    if (img.isNull()) return std::nullopt;
    QPainter p(&img);
    for (int i = 0; i < 48; ++i) {
        const double t = i / 48.0;
        // The extra pixel of height makes neighbouring bands overlap, so fractional edges leave no
        // gap.
        p.fillRect(QRectF(0, px.height() * i / 48.0, px.width(), px.height() / 48.0 + 1),
                   QColor::fromRgbF(float(0.2 + 0.6 * t), float(0.5 - 0.3 * t), float(0.8 - 0.5 * t)));
    }
    return img;
}

bool moveBench(int n) {
    if (n < 2) {
        std::puts("move-bench FAILED: at least 2 moves");
        return false;
    }
    const auto started = std::chrono::steady_clock::now();
    const auto picture = benchPicture(QSize(6400, 3600));
    if (!picture) {
        std::puts("move-bench FAILED: no picture");
        return false;
    }
    OverlayController controller;
    OverlayView view(Rect(0, 0, 3200, 1800), &controller, 0, 2);
    view.setFrozen(FrozenPicture{*picture, nullptr});
    view.pointerInside = true;
    view.pointer = Point(200, 150);
    view.refresh();
    drawPieces(view);
    std::printf("move-bench first picture and first pieces: %lld ms\n", static_cast<long long>(msSince(started)));
    std::vector<double> times;
    double share = 0;
    for (int i = 0; i < n; ++i) {
        // Runs from 0 to 1 with both ends included; the check for at least 2 moves keeps the
        // divisor above zero.
        const double t = double(i) / double(n - 1);
        view.pointer = Point(200 + 2600 * t, 150 + 1300 * t + 40 * std::sin(18 * t));
        const auto t0 = std::chrono::steady_clock::now();
        view.refresh();
        const double area = drawPieces(view);
        times.push_back(msSince(t0));
        // The divisor is the view's area, 3200 * 1800 square points.
        share += area / 5'760'000.0;
    }
    double sum = 0;
    for (double x : times) sum += x;
    std::vector<double> sorted = times;
    std::sort(sorted.begin(), sorted.end());
    // For 90 moves this is floor(85.5) - 1 = 84, the 85th smallest time.
    const int p95 = std::max(0, int(std::floor(0.95 * n)) - 1);
    std::printf("move-bench moves=%d avg_ms=%.2f p95_ms=%.2f max_ms=%.2f dirty_share_avg=%.5f\n", n, sum / n,
                sorted[size_t(p95)], sorted.back(), share / n);
    return true;
}

} // namespace tw::OverlayMoveBench
