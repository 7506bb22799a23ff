/*
 * Drives a CanvasController without a window: pointer scripts become press, drag and release
 * calls, and paint goes into an image. Background jobs wait in a queue, so a test decides when
 * each one runs and when its queued result reaches the canvas. Pictures and marks count y from the
 * bottom while QImage counts rows from the top, so the helpers here flip y.
 */
#include "canvas_fixtures.h"

#include <QCoreApplication>
#include <QDir>
#include <QPainter>
#include <QUndoStack>
#include <cmath>
#include <ostream>

namespace tw::test {

// The runner captures this, so the object must outlive any job the canvas starts.
HeldJobs::HeldJobs(CanvasController& canvas) {
    canvas.setJobRunner([this](std::function<void()> job) {
        ++started_;
        jobs_.push_back(std::move(job));
    });
}

void HeldJobs::runOne() {
    if (jobs_.empty()) return;
    std::function<void()> job = std::move(jobs_.front());
    // Off the queue before it runs, so a job that starts another only appends behind the rest.
    jobs_.pop_front();
    job();
}

void HeldJobs::finishOne() {
    runOne();
    deliver();
}

// A null receiver means every object's queued calls; other kinds of posted event stay in the
// queue.
void HeldJobs::deliver() { QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall); }

QImage placePicture(int width, int height) {
    QImage img(width, height, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) img.setPixel(x, y, qRgb(x & 255, (height - 1 - y) & 255, 77));
    return img;
}

ScriptedCanvas::ScriptedCanvas(const QImage& picture, double zoom) {
    c.setHost(&host);
    c.setBaseImage(picture);
    c.setZoomScale(zoom);
}

// Needs at least one point. The last one is both dragged to and released at; a single point gives
// no drag.
void ScriptedCanvas::path(std::initializer_list<Point> points, Modifiers flags) {
    const Point* p = points.begin();
    c.setGestureEvent(flags);
    c.press(v(*p));
    for (++p; p != points.end(); ++p) {
        c.setGestureEvent(flags);
        c.drag(v(*p));
    }
    c.setGestureEvent(flags);
    c.release(v(*(points.end() - 1)));
}

void ScriptedCanvas::click(Point at, Modifiers flags, int clicks) {
    c.setGestureEvent(flags, clicks);
    c.press(v(at));
    c.setGestureEvent(flags);
    c.release(v(at));
}

QString ScriptedCanvas::lastStep() const {
    // An undone step still counts until a new push drops it.
    const QUndoStack& u = undo();
    return u.count() == 0 ? QString() : u.text(u.count() - 1);
}

QImage whiteWithBlock(int width, int height, const Rect& block, QColor colour) {
    QImage img(width, height, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::white);
    QPainter p(&img);
    // In a height of 100, a block from y 10 to 30 starts at row 70.
    p.fillRect(QRectF(block.minX(), height - block.maxY(), block.width(), block.height()), colour);
    return img;
}

KeyEvent typed(char16_t ch, Modifiers m) {
    KeyEvent k;
    const QChar c(ch);
    // 'a' gives key code 65 but keeps "a" as its text.
    k.key = c.isLetter() && c.unicode() < 0x80 ? c.toUpper().unicode() : ch;
    k.text = QString(c);
    k.modifiers = m;
    return k;
}

KeyEvent code(Qt::Key key, Modifiers m) {
    KeyEvent k;
    k.key = key;
    k.modifiers = m;
    return k;
}

QString shotPath(const QString& name) {
    const QString dir = qEnvironmentVariable("TW_TEST_TMP", QDir::tempPath()) + QStringLiteral("/canvas");
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name;
}

QImage render(CanvasController& canvas, Size view, double dpr, bool dark) {
    QImage out(int(std::ceil(view.width * dpr)), int(std::ceil(view.height * dpr)), QImage::Format_ARGB32_Premultiplied);
    // Set before the painter opens, so that it draws in view points.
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
    // At dpr 2 and height 500, (150, 200) reads pixel (300, 600); y must be above 0 to stay
    // inside.
    const int x = int(std::floor(view.x * dpr)), y = int(std::floor((viewHeight - view.y) * dpr));
    return render.pixelColor(x, y);
}

} // namespace tw::test

namespace tw {
// In the types' own namespace, where googletest's lookup finds it.
void PrintTo(const Point& p, std::ostream* os) { *os << '(' << p.x << ", " << p.y << ')'; }
void PrintTo(const Rect& r, std::ostream* os) {
    *os << '(' << r.origin.x << ", " << r.origin.y << ", " << r.size.width << ", " << r.size.height << ')';
}
} // namespace tw
