// The blur and pixellation kernels: the Gaussian's shape, its edges, and the
// same result whichever thread runs them.
#include "platform/raster.h"

#include <QFuture>
#include <QImage>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

using namespace tw;

namespace {

// The sampled Gaussian of standard deviation sigma, summing to 1.
std::vector<double> gaussian(double sigma, int radius) {
    std::vector<double> g(size_t(2 * radius + 1));
    double sum = 0;
    for (int i = -radius; i <= radius; ++i) sum += g[size_t(i + radius)] = std::exp(-i * i / (2 * sigma * sigma));
    for (double& v : g) v /= sum;
    return g;
}

QImage transparent(int w, int h) {
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    return img;
}

// The largest difference of any channel from `expected(x, y)`, in levels.
double worst(const QImage& img, const std::function<double(int, int)>& expected) {
    double w = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QRgb p = img.pixel(x, y);
            const double e = expected(x, y);
            for (int c : {qAlpha(p), qRed(p), qGreen(p), qBlue(p)}) w = std::max(w, std::fabs(c - e));
        }
    return w;
}

QImage busy(int w, int h) {
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int a = (x * 13 + y * 7) % 256;
            img.setPixel(x, y, qRgba((x * 31) % (a + 1), (y * 17) % (a + 1), ((x ^ y) * 5) % (a + 1), a));
        }
    return img;
}

} // namespace

TEST(GaussianBlur, AnImpulseSpreadsAsTheGaussianWithinOneLevel) {
    for (double sigma : {0.6, 1.0, 2.5, 4.0, 10.0, 20.0, 42.0}) {
        const int r = int(std::ceil(sigma * 5)) + 2, n = 2 * r + 1;
        const std::vector<double> g = gaussian(sigma, r);
        // One white pixel: every channel follows 255 g(dx) g(dy).
        QImage dot = transparent(n, n);
        dot.setPixel(r, r, qRgba(255, 255, 255, 255));
        raster::gaussianBlur(dot, sigma);
        EXPECT_LE(worst(dot, [&](int x, int y) { return 255 * g[size_t(x)] * g[size_t(y)]; }), 1.0) << "sigma " << sigma;
        // One white column: a taller profile, 255 g(dx), that shows the shape.
        QImage line = transparent(n, 9);
        for (int y = 0; y < 9; ++y) line.setPixel(r, y, qRgba(255, 255, 255, 255));
        raster::gaussianBlur(line, sigma, raster::Edges::extend);
        EXPECT_LE(worst(line, [&](int x, int) { return 255 * g[size_t(x)]; }), 1.0) << "sigma " << sigma;
    }
}

TEST(GaussianBlur, AStepEdgeFollowsTheGaussiansIntegralWithinOneLevel) {
    // Black left of column e, white from it, edges extended: the step as if
    // it went on forever. Strong blurs run at a reduced scale; this is where
    // that would show first.
    for (double sigma : {3.0, 8.0, 15.9, 16.0, 20.0, 39.9, 40.0, 75.0}) {
        const int r = int(std::ceil(sigma * 6)), n = 2 * r + 37, e = n / 2;
        const std::vector<double> g = gaussian(sigma, r);
        QImage step(n, 23, QImage::Format_ARGB32_Premultiplied);
        for (int y = 0; y < 23; ++y)
            for (int x = 0; x < n; ++x) step.setPixel(x, y, x < e ? qRgba(0, 0, 0, 255) : qRgba(255, 255, 255, 255));
        raster::gaussianBlur(step, sigma, raster::Edges::extend);
        double off = 0;
        for (int y = 0; y < 23; ++y)
            for (int x = 0; x < n; ++x) {
                double white = 0;  // the share of the kernel that falls on white
                for (int j = -r; j <= r; ++j)
                    if (x - j >= e) white += g[size_t(j + r)];
                const QRgb p = step.pixel(x, y);
                ASSERT_EQ(qAlpha(p), 255);
                for (int c : {qRed(p), qGreen(p), qBlue(p)}) off = std::max(off, std::fabs(c - 255 * white));
            }
        EXPECT_LE(off, 1.0) << "sigma " << sigma;
    }
}

TEST(GaussianBlur, ExtendedEdgesKeepTheirColourTransparentOnesFade) {
    QImage flat(40, 30, QImage::Format_ARGB32_Premultiplied);
    flat.fill(qRgba(200, 100, 50, 255));
    QImage extended = flat.copy();
    raster::gaussianBlur(extended, 8, raster::Edges::extend);
    EXPECT_EQ(extended, flat) << "a flat picture stays exactly flat";
    QImage faded = flat.copy();
    raster::gaussianBlur(faded, 3);
    EXPECT_LT(qAlpha(faded.pixel(0, 0)), 100);
    EXPECT_EQ(qAlpha(faded.pixel(20, 15)), 255) << "more than four sigma from every edge";
}

TEST(GaussianBlur, StaysPremultipliedAndTakesOtherFormats) {
    QImage img = busy(64, 48);
    raster::gaussianBlur(img, 3, raster::Edges::extend);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QRgb p = img.pixel(x, y);
            ASSERT_LE(std::max({qRed(p), qGreen(p), qBlue(p)}), qAlpha(p));
        }
    QImage rgb(20, 20, QImage::Format_RGB888);
    rgb.fill(QColor(10, 20, 30));
    raster::gaussianBlur(rgb, 5, raster::Edges::extend);
    EXPECT_EQ(rgb.format(), QImage::Format_ARGB32_Premultiplied);
    EXPECT_EQ(rgb.pixel(3, 3), qRgba(10, 20, 30, 255));
    QImage none;
    raster::gaussianBlur(none, 5);
    EXPECT_TRUE(none.isNull());
}

TEST(GaussianBlur, TheSameOnAnyThreadAndAtOnce) {
    const QImage source = busy(700, 500);
    QImage alone = source.copy();
    raster::gaussianBlur(alone, 12, raster::Edges::extend);
    // Several blurs at once: plain threads and pool threads (which split
    // their own work across the same pool).
    std::vector<QImage> fromThreads(4, source);
    std::vector<std::thread> threads;
    for (QImage& img : fromThreads)
        threads.emplace_back([&img] { raster::gaussianBlur(img, 12, raster::Edges::extend); });
    std::vector<QFuture<QImage>> fromPool;
    for (int i = 0; i < QThreadPool::globalInstance()->maxThreadCount() + 2; ++i)
        fromPool.push_back(QtConcurrent::run([&source] {
            QImage img = source;
            raster::gaussianBlur(img, 12, raster::Edges::extend);
            return img;
        }));
    for (auto& t : threads) t.join();
    for (const QImage& img : fromThreads) EXPECT_EQ(img, alone);
    for (auto& f : fromPool) EXPECT_EQ(f.result(), alone);
    EXPECT_EQ(source, busy(700, 500)) << "a shared source is copied, not blurred in place";
}

TEST(Pixellate, CellsFromTheBottomLeftTakeTheirCentre) {
    // 10 x 7, y counted up from the bottom: the pixel value encodes (x, y).
    auto value = [](int x, int y) { return qRgba(x * 20, y * 30, 0, 255); };
    QImage img(10, 7, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 10; ++x) img.setPixel(x, 6 - y, value(x, y));
    const QImage source = img.copy();

    // Odd cells of 3: the centre pixel of cell (i, j) is (3i + 1, 3j + 1),
    // clamped into the picture for the cut cells at the right and top.
    raster::pixellate(img, 3);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 10; ++x) {
            const int cx = std::min(x / 3 * 3 + 1, 9), cy = std::min(y / 3 * 3 + 1, 6);
            ASSERT_EQ(img.pixel(x, 6 - y), value(cx, cy)) << x << "," << y;
        }

    // Even cells of 4: the centre lies between four pixels, whose mean it takes.
    QImage even = source.copy();
    raster::pixellate(even, 4);
    EXPECT_EQ(even.pixel(0, 6), qRgba(30, 45, 0, 255)) << "cell (0, 0): x 1 and 2, y 1 and 2";
    EXPECT_EQ(even.pixel(9, 0), qRgba(180, 165, 0, 255)) << "cell (2, 1): x 9 and 9 (clamped), y 5 and 6";

    QImage one = source.copy();
    raster::pixellate(one, 1);
    EXPECT_EQ(one, source);
}
