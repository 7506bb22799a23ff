// The blur and pixellation kernels: the Gaussian's shape, its edges, and the
// same result whichever thread runs them.
#include "media/raster.h"
#include "support/test_env.h"

#include <QFuture>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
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

TEST(GaussianBlur, ManyImpulsesAcrossAWidePictureEachSpreadAsTheGaussian) {
    // Filtered as whole lines and in anchored pieces: wherever a piece
    // ends, the result must still be the Gaussian. White columns every 37
    // pixels along 2600, and white rows every 37 along 2600.
    for (double sigma : {1.5, 6.0, 14.0, 24.0, 50.0}) {
        const int n = 2600, r = int(std::ceil(sigma * 6));
        const std::vector<double> g = gaussian(sigma, r);
        auto expected = [&](int i) {
            double sum = 0;
            for (int c = 20; c < n; c += 37)
                if (std::abs(i - c) <= r) sum += g[size_t(i - c + r)];
            return 255 * std::min(sum, 1.0);
        };
        QImage columns = transparent(n, 5), rows = transparent(5, n);
        for (int i = 20; i < n; i += 37)
            for (int k = 0; k < 5; ++k) columns.setPixel(i, k, qRgba(255, 255, 255, 255)), rows.setPixel(k, i, qRgba(255, 255, 255, 255));
        QImage whole = columns.copy();
        raster::gaussianBlur(whole, sigma, raster::Edges::extend);
        EXPECT_LE(worst(whole, [&](int x, int) { return expected(x); }), 1.0) << "sigma " << sigma;
        const QImage across = raster::gaussianBlurred(columns, columns.rect(), sigma, raster::Edges::extend);
        EXPECT_LE(worst(across, [&](int x, int) { return expected(x); }), 1.0) << "pieces, sigma " << sigma;
        const QImage down = raster::gaussianBlurred(rows, rows.rect(), sigma, raster::Edges::extend);
        EXPECT_LE(worst(down, [&](int, int y) { return expected(y); }), 1.0) << "pieces, sigma " << sigma;
    }
}

TEST(GaussianBlur, APartHasExactlyThePixelsOfTheWholePictureBlurredInPieces) {
    // Every strength path (direct kernel, full scale, half and quarter
    // scale), both edge modes, parts inside, at each edge, in corners, one
    // pixel wide, and the whole picture. Wide enough that lines are filtered
    // in several pieces at every strength.
    const QImage source = busy(1900, 1100);
    const QRect parts[] = {QRect(700, 400, 120, 90), QRect(0, 0, 64, 48),         QRect(1850, 1050, 50, 50),
                           QRect(0, 500, 1900, 30),  QRect(903, 0, 1, 1100),      QRect(1899, 1099, 1, 1),
                           QRect(260, 270, 900, 700), QRect(-40, -40, 100, 100),  QRect(0, 0, 1900, 1100)};
    for (double sigma : {0.7, 3.0, 12.0, 22.4, 41.0, 90.0})
        for (raster::Edges edges : {raster::Edges::extend, raster::Edges::transparent}) {
            const QImage whole = raster::gaussianBlurred(source, source.rect(), sigma, edges);
            for (const QRect& part : parts) {
                const QImage piece = raster::gaussianBlurred(source, part, sigma, edges);
                ASSERT_EQ(piece, whole.copy(part & whole.rect()))
                    << "sigma " << sigma << " part " << part.x() << "," << part.y() << " " << part.width() << "x"
                    << part.height() << (edges == raster::Edges::extend ? " extended" : " transparent");
            }
        }
    EXPECT_TRUE(raster::gaussianBlurred(source, QRect(2000, 0, 10, 10), 5).isNull());
    EXPECT_TRUE(raster::gaussianBlurred(QImage(), QRect(0, 0, 10, 10), 5).isNull());
    EXPECT_EQ(raster::gaussianBlurred(source, QRect(5, 5, 10, 10), 0), source.copy(5, 5, 10, 10)) << "no blur";
}

TEST(GaussianBlur, InAnchoredPiecesItIsTheSameBlurToALevel) {
    // The pieces' seams must not show: the whole picture blurred in pieces
    // stays within a level of the blur of whole lines. The two orders of
    // work round differently in the last bits of their floats, which tips a
    // value lying right at a level's boundary one way or the other (about
    // one pixel in two hundred of this high-contrast pattern), evenly over
    // the picture rather than at the seams.
    const QImage source = busy(1900, 700);
    for (double sigma : {3.0, 12.0, 22.4, 41.0}) {
        QImage lines = source.copy();
        raster::gaussianBlur(lines, sigma, raster::Edges::extend);
        const QImage pieces = raster::gaussianBlurred(source, source.rect(), sigma, raster::Edges::extend);
        int differ = 0;
        for (int y = 0; y < source.height(); ++y)
            for (int x = 0; x < source.width(); ++x) {
                const QRgb a = lines.pixel(x, y), b = pieces.pixel(x, y);
                for (int shift : {0, 8, 16, 24}) ASSERT_LE(std::abs(int((a >> shift) & 0xff) - int((b >> shift) & 0xff)), 1);
                differ += a != b;
            }
        EXPECT_LT(differ, source.width() * source.height() / 100) << "sigma " << sigma;
    }
}

TEST(GaussianBlur, AMaskBlursAsAPicturesAlphaDoes) {
    // A mask of a block and fine dots, blurred alone: the sampled Gaussian
    // within a level, and for blurs the picture runs at full scale, exactly
    // the alpha a black picture of that alpha gets.
    const int w = 203, h = 131;
    QImage mask(w, h, QImage::Format_Alpha8);
    QImage picture(w, h, QImage::Format_ARGB32_Premultiplied);
    std::vector<double> alpha(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int a = (x > 40 && x < 150 && y > 30 && y < 100) ? 255 : ((x * 7 + y * 3) % 11 == 0 ? 180 : 0);
            mask.scanLine(y)[x] = uchar(a);
            picture.setPixel(x, y, qRgba(0, 0, 0, a));
            alpha[size_t(y) * size_t(w) + size_t(x)] = a;
        }
    for (double sigma : {0.6, 2.0, 7.5, 15.0, 24.0, 50.0})
        for (raster::Edges edges : {raster::Edges::transparent, raster::Edges::extend}) {
            const bool extend = edges == raster::Edges::extend;
            QImage blurred = mask.copy();
            raster::gaussianBlurMask(blurred, sigma, edges);
            ASSERT_EQ(blurred.format(), QImage::Format_Alpha8);
            // The sampled Gaussian, rows then columns, edges as the mode says.
            const int r = int(std::ceil(sigma * 6));
            const std::vector<double> g = gaussian(sigma, r);
            auto along = [&](const std::vector<double>& in, bool rows) {
                std::vector<double> out(in.size());
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x) {
                        double acc = 0;
                        for (int j = -r; j <= r; ++j) {
                            int tx = rows ? x + j : x, ty = rows ? y : y + j;
                            if (tx < 0 || ty < 0 || tx >= w || ty >= h) {
                                if (!extend) continue;
                                tx = std::clamp(tx, 0, w - 1), ty = std::clamp(ty, 0, h - 1);
                            }
                            acc += g[size_t(j + r)] * in[size_t(ty) * size_t(w) + size_t(tx)];
                        }
                        out[size_t(y) * size_t(w) + size_t(x)] = acc;
                    }
                return out;
            };
            const std::vector<double> expected = along(along(alpha, true), false);
            double off = 0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    off = std::max(off, std::fabs(blurred.constScanLine(y)[x] - expected[size_t(y) * size_t(w) + size_t(x)]));
            EXPECT_LE(off, 1.0) << "sigma " << sigma << (extend ? " extended" : "");
            if (sigma >= 16) continue;
            QImage picturesOwn = picture.copy();
            raster::gaussianBlur(picturesOwn, sigma, edges);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    ASSERT_EQ(blurred.constScanLine(y)[x], qAlpha(picturesOwn.pixel(x, y))) << x << "," << y << " sigma " << sigma;
        }
    QImage none;
    raster::gaussianBlurMask(none, 3);
    EXPECT_TRUE(none.isNull());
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

TEST(Pixellate, APartHasExactlyThePixelsOfTheWholePicturePixellated) {
    const QImage source = busy(301, 203);
    for (int cell : {1, 2, 6, 17, 400})
        for (const QRect& part : {QRect(0, 0, 301, 203), QRect(40, 50, 33, 20), QRect(290, 190, 40, 40),
                                  QRect(0, 202, 301, 1), QRect(17, 0, 1, 203)}) {
            QImage whole = source.copy();
            raster::pixellate(whole, cell);
            EXPECT_EQ(raster::pixellated(source, part, cell), whole.copy(part & whole.rect()))
                << "cell " << cell << " part " << part.x() << "," << part.y();
        }
    EXPECT_TRUE(raster::pixellated(source, QRect(400, 0, 5, 5), 6).isNull());
}

// A picture shrunk by a whole factor: each pixel the mean of its block, the
// edge blocks of what is left, straight alpha weighed as premultiplied.
TEST(ShrunkBy, EachPixelIsTheMeanOfItsBlockWhateverTheFormat) {
    struct Case {
        const char* name;
        QImage::Format format;
        QImage::Format made;
    };
    const Case cases[] = {{"opaque", QImage::Format_RGB32, QImage::Format_RGB32},
                          {"premultiplied", QImage::Format_ARGB32_Premultiplied, QImage::Format_ARGB32_Premultiplied},
                          {"straight alpha", QImage::Format_ARGB32, QImage::Format_ARGB32_Premultiplied},
                          {"other", QImage::Format_RGB888, QImage::Format_ARGB32_Premultiplied}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 11 x 7 pixels of varied colour (and alpha where there is one), by 3.
        QImage in(11, 7, c.format);
        for (int y = 0; y < in.height(); ++y)
            for (int x = 0; x < in.width(); ++x)
                in.setPixelColor(x, y, QColor(x * 23, y * 35, (x * y * 7) % 256, 60 + (x + y) * 10));
        const QImage out = raster::shrunkBy(in, 3);
        ASSERT_EQ(out.size(), QSize(4, 3));
        EXPECT_EQ(out.format(), c.made);
        const QImage premul = in.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        const bool opaque = !in.hasAlphaChannel();
        for (int oy = 0; oy < out.height(); ++oy)
            for (int ox = 0; ox < out.width(); ++ox) {
                double sum[4] = {0, 0, 0, 0};
                int n = 0;
                for (int y = oy * 3; y < std::min(in.height(), oy * 3 + 3); ++y)
                    for (int x = ox * 3; x < std::min(in.width(), ox * 3 + 3); ++x, ++n) {
                        const QRgb p = premul.pixel(x, y);
                        sum[0] += qRed(p), sum[1] += qGreen(p), sum[2] += qBlue(p), sum[3] += qAlpha(p);
                    }
                const QRgb got = out.pixel(ox, oy);
                EXPECT_NEAR(qRed(got), sum[0] / n, 1.0) << ox << "," << oy;
                EXPECT_NEAR(qGreen(got), sum[1] / n, 1.0) << ox << "," << oy;
                EXPECT_NEAR(qBlue(got), sum[2] / n, 1.0) << ox << "," << oy;
                EXPECT_NEAR(qAlpha(got), opaque ? 255 : sum[3] / n, 1.0) << ox << "," << oy;
            }
    }
    // Below a factor of 2 it is the picture itself.
    QImage one(5, 5, QImage::Format_RGB32);
    one.fill(Qt::red);
    EXPECT_EQ(raster::shrunkBy(one, 1).cacheKey(), one.cacheKey());
}

// A huge picture is shrunk with every thread of Qt's global pool kept busy:
// the shrinking never waits for that pool (where Qt's own scaling would
// queue its rows, and the GUI thread's painting behind them).
TEST(ShrunkBy, AHugePictureIsShrunkWhileQtsPoolIsBusy) {
    QImage huge(8000, 6000, QImage::Format_RGB32);
    ASSERT_FALSE(huge.isNull());
    huge.fill(QColor(40, 120, 200));
    QThreadPool* qtPool = QThreadPool::globalInstance();
    std::mutex mu;
    std::condition_variable letGo;
    bool released = false;
    std::atomic<int> busy{0};
    for (int i = 0; i < qtPool->maxThreadCount(); ++i)
        qtPool->start([&] {
            ++busy;
            std::unique_lock l(mu);
            letGo.wait(l, [&] { return released; });
        });
    const auto release = [&] {
        {
            std::lock_guard l(mu);
            released = true;
        }
        letGo.notify_all();
        qtPool->waitForDone();
    };
    ASSERT_TRUE(tw::test::waitFor([&] { return busy.load() == qtPool->maxThreadCount(); }, 10000)) << (release(), "");
    std::atomic<bool> done{false};
    QImage out;
    std::thread shrinking([&] {
        out = raster::shrunkBy(huge, 4);
        done = true;
    });
    const bool finished = tw::test::waitFor([&] { return done.load(); }, 10000);
    release();
    shrinking.join();
    EXPECT_TRUE(finished) << "the shrinking waited for Qt's pool";
    ASSERT_EQ(out.size(), QSize(2000, 1500));
    EXPECT_EQ(out.pixel(1000, 700), QColor(40, 120, 200).rgb());
}

// A rectangle's shadow worked out from its two edge profiles is the one
// drawWithShadow blurs from the drawn rectangle, part by part, to a level
// or two (the profiles are the true Gaussian's, the blur its recursive
// approximation), for narrow and wide blurs and rectangles of any fraction.
TEST(RectShadow, AnyPartIsTheShadowTheDrawnRectangleCasts) {
    const QColor colour = QColor::fromRgbF(0.1f, 0.2f, 0.6f, 0.4f);
    for (const double blur : {0.0, 3.0, 34.0, 80.0})
        for (const QSizeF size : {QSizeF(120, 70), QSizeF(33.5, 240.25)}) {
            SCOPED_TRACE(testing::Message() << "blur " << blur << " size " << size.width() << "x" << size.height());
            const int margin = int(std::ceil(blur * 1.5 + 4));
            // The rectangle at (margin, margin), its shadow cast one room to
            // the right of it, clear of it.
            const int room = int(std::ceil(size.width())) + 2 * margin;
            QImage drawn = transparent(2 * room, int(std::ceil(size.height())) + 2 * margin);
            {
                QPainter p(&drawn);
                QPainterPath box;
                box.addRect(QRectF(QPointF(margin, margin), size));
                raster::drawWithShadow(p, box, Qt::NoPen, Qt::white, {QPointF(room, 0), blur, colour});
            }
            for (const QRect& part :
                 {QRect(-margin, -margin, room, drawn.height()), QRect(-margin, -margin, room, margin),
                  QRect(-5, 10, 12, 30), QRect(int(size.width()) - 3, -2, margin + 3, 9)}) {
                const QImage made = raster::rectShadow(size.width(), size.height(), part, blur, colour);
                ASSERT_EQ(made.size(), part.size());
                int largest = 0;
                for (int y = 0; y < part.height(); ++y)
                    for (int x = 0; x < part.width(); ++x) {
                        const QRgb a = made.pixel(x, y),
                                   b = drawn.pixel(room + x + part.x() + margin, y + part.y() + margin);
                        largest = std::max({largest, std::abs(qAlpha(a) - qAlpha(b)), std::abs(qRed(a) - qRed(b)),
                                            std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
                    }
                EXPECT_LE(largest, 2) << "part " << part.x() << "," << part.y() << " " << part.width() << "x"
                                      << part.height();
            }
        }
    EXPECT_TRUE(raster::rectShadow(10, 10, QRect(), 4, Qt::black).isNull());
}
