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

QImage deskPicture(int width, int height) {
    QImage img(width, height, QImage::Format_ARGB32_Premultiplied);
    img.fill(QColor(246, 246, 248));
    QPainter p(&img);
    p.fillRect(QRect(0, 0, width, height / 8), QColor(222, 224, 230));
    p.fillRect(QRect(width / 16, height / 4, width / 3, height / 2), QColor(40, 44, 52));
    for (int i = 0; i < 6; ++i)
        p.fillRect(QRect(width / 2, height / 4 + i * height / 12, width / 3 + (i % 3) * width / 20, height / 40 + 1),
                   QColor(120 + 20 * i, 130, 150));
    p.fillRect(QRect(width * 3 / 4, height * 3 / 4, width / 6, height / 8), QColor(30, 110, 220));
    return img;
}

Annotation mark(AnnotationTool tool, int seed) {
    Annotation a;
    a.id = QUuid(uint(seed) * 2654435761u, ushort(seed), 0x4abc, 0x8d, 0x21, 0x33, 0x44, 0x55, uchar(seed), 0x77, 0x88);
    a.tool = tool;
    a.strokeColor = {0.93, 0.21, 0.21, 1};
    a.strokeWidth = 4;
    a.fontSize = 28;
    a.opacity = 1;
    return a;
}

Annotation arrow(Point from, Point to, int seed, double width) {
    Annotation a = mark(AnnotationTool::arrow, seed);
    a.points = {from, to};
    a.strokeWidth = width;
    return a;
}

Annotation box(AnnotationTool tool, const Rect& r, int seed, double width) {
    Annotation a = mark(tool, seed);
    a.rect = r;
    a.strokeWidth = width;
    return a;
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
