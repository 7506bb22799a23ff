#include "canvas_fixtures.h"

#include <QCoreApplication>
#include <QPainter>
#include <cmath>

namespace tw::test {

HeldJobs::HeldJobs(CanvasController& canvas) {
    canvas.setJobRunner([this](std::function<void()> job) {
        ++started_;
        jobs_.push_back(std::move(job));
    });
}

void HeldJobs::runOne() {
    if (jobs_.empty()) return;
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    job();
}

void HeldJobs::finishOne() {
    runOne();
    deliver();
}

void HeldJobs::deliver() { QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall); }

QImage placePicture(int width, int height) {
    QImage img(width, height, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) img.setPixel(x, y, qRgb(x & 255, (height - 1 - y) & 255, 77));
    return img;
}

QImage render(CanvasController& canvas, Size view, double dpr, bool dark) {
    QImage out(int(std::ceil(view.width * dpr)), int(std::ceil(view.height * dpr)), QImage::Format_ARGB32_Premultiplied);
    out.setDevicePixelRatio(dpr);
    out.fill(Qt::transparent);
    QPainter p(&out);
    CanvasController::PaintContext look;
    look.dark = dark;
    look.accent = QColor(10, 132, 255);
    look.guideRed = QColor(255, 59, 48);
    canvas.paint(p, look);
    p.end();
    return out;
}

QColor deviceAt(const QImage& render, Point view, double viewHeight) {
    const double dpr = render.devicePixelRatio();
    const int x = int(std::floor(view.x * dpr)), y = int(std::floor((viewHeight - view.y) * dpr));
    return render.pixelColor(x, y);
}

} // namespace tw::test
