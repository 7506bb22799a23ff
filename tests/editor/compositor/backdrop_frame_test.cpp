// The backdrop frame: its size and margins, the picture untouched inside
// its rounded corners, the shadow and its one-entry mask cache, the grounds
// (presets, custom fills, picture files, the desktop picture) and the grain.
#include "compositor_fixtures.h"
#include "editor/compositor/editor_compositor.h"
#include "editor/compositor/ground_images.h"
#include "media/images.h"
#include "support/test_env.h"

#include <QFile>
#include <QPainter>
#include <QtEndian>
#include <cmath>
#include <gtest/gtest.h>

using namespace tw;
using namespace tw::test;
namespace EC = EditorCompositor;

namespace {

Backdrop on(BackdropStyle style = BackdropStyle::graphite) {
    Backdrop b;
    b.enabled = true;
    b.style = style;
    return b;
}

QImage ground(const Backdrop& b, int w = 64, int h = 48, const EC::Ground& picture = nullptr) {
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    EC::drawGround(b, QRectF(img.rect()), p, picture);
    return img;
}

// Reads an image ground's picture as an editor asks for it, and waits for
// the answer.
Result<EC::Ground> readGround(const QString& path, picture_file::Room room = {}) {
    std::optional<Result<EC::Ground>> answer;
    EC::readGround(path, room, [&](Result<EC::Ground> read) { answer = std::move(read); });
    EXPECT_TRUE(waitFor([&] { return answer.has_value(); }, 10000));
    return answer ? std::move(*answer) : fail(Error(QStringLiteral("no answer")));
}

bool near(const QColor& c, QRgb want, int tolerance) {
    return std::abs(c.red() - qRed(want)) <= tolerance && std::abs(c.green() - qGreen(want)) <= tolerance &&
           std::abs(c.blue() - qBlue(want)) <= tolerance;
}

// The mean red, green and blue of an image and how far its lightness strays.
struct Stats {
    double r = 0, g = 0, b = 0, spread = 0;
};
Stats stats(const QImage& img) {
    Stats s;
    double light = 0, light2 = 0;
    const double n = double(img.width()) * img.height();
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QColor c = QColor::fromRgba(img.pixel(x, y));
            s.r += c.red() / n;
            s.g += c.green() / n;
            s.b += c.blue() / n;
            light += c.lightness() / n;
            light2 += double(c.lightness()) * c.lightness() / n;
        }
    s.spread = std::sqrt(std::max(light2 - light * light, 0.0));
    return s;
}

QString writePng(const QImage& img, const QString& name) {
    const QString path = freshDir(QStringLiteral("ground")) + QStringLiteral("/") + name;
    EXPECT_TRUE(img.save(path, "PNG"));
    return path;
}

uint32_t crc32(const QByteArray& bytes) {
    uint32_t c = 0xFFFFFFFFu;
    for (char ch : bytes) {
        c ^= uint8_t(ch);
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

} // namespace

TEST(Frame, ThePictureSitsCentredAndUntouchedInside) {
    const QImage base = desk(200, 120);
    const QImage out = EC::framed(base, on(), true);
    ASSERT_EQ(out.size(), QSize(220, 140)) << "margin round(120 x 0.08) = 10 on each side";
    // Inside its rounded corners the picture keeps every pixel.
    const QRect inner(10 + 20, 10 + 20, 200 - 40, 120 - 40);
    EXPECT_EQ(out.copy(inner), base.copy(inner.translated(-10, -10)));
    EXPECT_EQ(at(out, 110, 70), at(base, 100, 60));
    EXPECT_EQ(at(out, 0, 0).alpha(), 255) << "the ground is opaque";
}

TEST(Frame, TheShadowFallsBelowThePicture) {
    const QImage base = flat(200, 200, Qt::white);
    Backdrop b = on(BackdropStyle::white);
    b.padding = 0.2;  // 40 pixels of ground
    const QImage out = EC::framed(base, b, true);
    const int below = at(out, 120, 36).lightness(), above = at(out, 120, 243).lightness();
    EXPECT_LT(below, above - 10) << "offset downward";
    EXPECT_LT(above, 244) << "but soft all round";
    b.shadowAmount = 0;
    const QImage none = EC::framed(base, b, true);
    EXPECT_EQ(at(none, 120, 36), at(none, 120, 5));
    b.shadow = false;
    b.shadowAmount = 1;
    EXPECT_EQ(at(EC::framed(base, b, true), 120, 36), at(none, 120, 5));
    // A tenth of the amount: opacity 0.035, the blur of 0.4.
    b.shadow = true;
    b.shadowAmount = 0.1;
    const QImage faint = EC::framed(base, b, true);
    const int darkest = 244 - at(faint, 120, 39).lightness();
    EXPECT_GT(darkest, 0);
    EXPECT_LE(darkest, 9);
}

TEST(Frame, OpaquePicturesReuseTheShadowMask) {
    const QImage base = desk(160, 100);
    Backdrop b = on(BackdropStyle::sky);
    b.padding = 0.13;
    const int before = EC::ShadowCache::shared().builds();
    const QImage first = EC::flatten(base, {}, b, std::nullopt, std::nullopt, std::nullopt);
    const QImage second = EC::flatten(base, {arrowMark({10, 10}, {90, 60})}, b, std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(EC::ShadowCache::shared().builds(), before + 1) << "marks do not change the frame's geometry";
    b.padding = 0.14;
    EC::flatten(base, {}, b, std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(EC::ShadowCache::shared().builds(), before + 2);
    // One translucent pixel sends the picture down the other path: no mask.
    QImage clear = base;
    clear.setPixel(5, 5, qRgba(0, 0, 0, 0));
    EC::flatten(clear, {}, b, std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(EC::ShadowCache::shared().builds(), before + 2);
}

// The cached mask (kept coarse for wide shadows) against the shadow cast
// through a layer: the same frame within a level or two.
TEST(Frame, BothPathsDrawTheSameFrameOfAnOpaquePicture) {
    for (const QSize size : {QSize(240, 150), QSize(900, 600)}) {
        const QImage base = desk(size.width(), size.height());
        for (BackdropStyle style : {BackdropStyle::graphite, BackdropStyle::white, BackdropStyle::sunset}) {
            Backdrop b = on(style);
            b.cornerRadius = 12;
            b.padding = 0.15;
            const Difference d = compare(EC::framed(base, b, true), EC::framed(base, b, false), 2);
            EXPECT_LT(d.share, 0.002) << rawValue(style).toStdString() << " largest " << d.largest;
            EXPECT_LE(d.largest, 4);
        }
    }
}

// A picture without alpha is framed as it is, and a flatten with nothing
// drawn on the picture frames the region layer itself, never copied first:
// both give, pixel for pixel, the frame of the picture converted to
// premultiplied alpha (what every flatten framed before).
TEST(Frame, APictureIsFramedAlikeWhateverItsFormatAndWhetherTheFlattenCopiedIt) {
    QImage rgb = desk(301, 187).convertToFormat(QImage::Format_RGB32);
    const Annotation blur = rectMark(AnnotationTool::blur, Rect(20, 30, 90, 60), 4, 1);
    Backdrop plain = on(BackdropStyle::sunset);
    plain.cornerRadius = 0;
    Backdrop rounded = on(BackdropStyle::graphite);
    rounded.cornerRadius = 17.5;
    rounded.outerRadius = 9;
    rounded.noise = 0.4;
    Backdrop flatNoShadow = on(BackdropStyle::custom);
    flatNoShadow.shadow = false;
    flatNoShadow.cornerRadius = 300; // capped at half the shorter side
    const struct {
        const char* name;
        Backdrop backdrop;
        std::vector<Annotation> marks;
    } cases[] = {{"square corners", plain, {}},
                 {"rounded, grain, outer corners", rounded, {}},
                 {"no shadow, capped corners", flatNoShadow, {}},
                 {"a blur mark only", rounded, {blur}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QImage layer = c.marks.empty() ? rgb : EC::regionLayer(rgb, c.marks);
        const QImage before = EC::framed(layer.convertToFormat(QImage::Format_ARGB32_Premultiplied), c.backdrop, true);
        EXPECT_EQ(EC::framed(layer, c.backdrop, true), before);
        for (const std::optional<QImage>& regions : {std::optional<QImage>(), std::optional<QImage>(layer)}) {
            const QImage flat = EC::flatten(rgb, c.marks, c.backdrop, std::nullopt, regions, std::nullopt);
            EXPECT_EQ(flat.convertToFormat(QImage::Format_ARGB32_Premultiplied), before);
        }
    }
    // The picture and the layer given stay as they were.
    EXPECT_EQ(rgb.format(), QImage::Format_RGB32);
    EXPECT_EQ(rgb, desk(301, 187).convertToFormat(QImage::Format_RGB32));
}

TEST(Frame, CornerRadii) {
    const QImage base = flat(200, 120, QColor(0, 200, 0));
    Backdrop b = on(BackdropStyle::black);
    b.shadow = false;
    b.cornerRadius = 1000;  // capped at half the shorter side: the short ends are semicircles
    const QImage round = EC::framed(base, b, true);
    EXPECT_LT(at(round, 10 + 5, 10 + 5).green(), 40) << "the corner shows the ground";
    EXPECT_EQ(at(round, 10 + 2, 70), QColor(0, 200, 0)) << "the middle of a short end is the picture";
    b.cornerRadius = -5;
    EXPECT_EQ(at(EC::framed(base, b, true), 10, 10), QColor(0, 200, 0)) << "a negative radius gives square corners";
    b.cornerRadius = NAN;
    EXPECT_EQ(at(EC::framed(base, b, true), 10, 10), QColor(0, 200, 0));
    // The outer radius clears the frame's own corners.
    b.cornerRadius = 18;
    b.outerRadius = 30;
    const QImage outer = EC::framed(base, b, true);
    EXPECT_EQ(at(outer, 0, 0).alpha(), 0);
    EXPECT_EQ(at(outer, 110, 0).alpha(), 255);
    EXPECT_EQ(at(outer, 0, 70).alpha(), 255);
}

TEST(Frame, TranslucentPicturesKeepTheirTransparency) {
    QImage base = flat(100, 60, QColor(0, 0, 255, 255));
    base.setPixel(50, 30, qRgba(0, 0, 0, 0));
    Backdrop b = on(BackdropStyle::white);
    b.shadow = false;
    const QImage out = EC::framed(base, b, true);
    EXPECT_TRUE(near(QColor::fromRgba(out.pixel(50 + 5, 30 + 5)), qRgb(244, 244, 245), 1))
        << "the ground shows through the clear pixel";
}

TEST(Ground, PresetsRunFromBottomLeftToTopRight) {
    const QImage img = ground(on(BackdropStyle::ocean));
    EXPECT_TRUE(near(at(img, 0, 0), 0x1E5BD8, 4));
    EXPECT_TRUE(near(at(img, 63, 47), 0x39A0FF, 4));
    EXPECT_TRUE(near(at(ground(on(BackdropStyle::white)), 30, 30), 0xF4F4F5, 0));
}

TEST(Ground, CustomFills) {
    Backdrop b = on(BackdropStyle::custom);
    b.customFrom = 0xFF0000;
    b.customTo = 0x0000FF;
    const QImage flatGround = ground(b);
    EXPECT_TRUE(near(at(flatGround, 0, 0), 0xFF0000, 0));
    EXPECT_TRUE(near(at(flatGround, 63, 47), 0xFF0000, 0));
    b.customFill = BackdropFill::linear;
    const QImage linear = ground(b);
    EXPECT_TRUE(near(at(linear, 0, 0), 0xFF0000, 8));
    EXPECT_TRUE(near(at(linear, 63, 47), 0x0000FF, 8));
    b.customFill = BackdropFill::radial;
    const QImage radial = ground(b);
    EXPECT_TRUE(near(at(radial, 32, 24), 0xFF0000, 12));
    EXPECT_TRUE(near(at(radial, 0, 0), 0x0000FF, 12));
}

TEST(Ground, PictureFilesCoverTheGround) {
    QImage halves(40, 10, QImage::Format_RGB32);
    halves.fill(Qt::red);
    {
        QPainter p(&halves);
        p.fillRect(20, 0, 20, 10, Qt::blue);
    }
    Backdrop b = on(BackdropStyle::image);
    b.imagePath = writePng(halves, QStringLiteral("halves.png"));
    // The draw never opens the file: until it is read, the ground's gradient.
    EXPECT_TRUE(near(at(ground(b), 10, 10), 0x6F898B, 0));
    const Result<EC::Ground> read = readGround(*b.imagePath);
    ASSERT_TRUE(read && *read);
    const QImage img = ground(b, 64, 48, *read);
    EXPECT_TRUE(near(at(img, 5, 24), 0xFF0000, 2)) << "scaled up to cover, centred";
    EXPECT_TRUE(near(at(img, 58, 24), 0x0000FF, 2));
    EXPECT_TRUE(near(at(ground(b, 64, 48), 5, 24), 0x6F898B, 0)) << "only the picture handed in is drawn";
    b.groundBlur = 6;
    const QColor edge = at(ground(b, 64, 48, *read), 31, 24);
    EXPECT_GT(edge.red(), 40);
    EXPECT_GT(edge.blue(), 40) << "the blur mixes the halves at the seam";
}

// Each editor draws the ground it read: a picture is drawn only for the
// file it was read from, as it was then; an unchanged file some editor
// holds is handed over without another read, a changed one is read again.
TEST(Ground, APictureIsDrawnOnlyForTheFileItWasReadFrom) {
    const QString red = writePng(flat(8, 8, Qt::red), QStringLiteral("red.png"));
    const QString blue = writePng(flat(8, 8, Qt::blue), QStringLiteral("blue.png"));
    const Result<EC::Ground> redRead = readGround(red), blueRead = readGround(blue);
    ASSERT_TRUE(redRead && blueRead);
    Backdrop onRed = on(BackdropStyle::image), onBlue = on(BackdropStyle::image);
    onRed.imagePath = red;
    onBlue.imagePath = blue;
    onRed.shadow = onBlue.shadow = false;
    const QImage picture = flat(200, 100, Qt::white);
    const struct {
        const char* name;
        const Backdrop& backdrop;
        const EC::Ground& ground;
        QRgb want;
    } cases[] = {
        {"red file, red picture", onRed, *redRead, 0xFF0000},
        {"blue file, blue picture", onBlue, *blueRead, 0x0000FF},
        {"red file, blue picture", onRed, *blueRead, 0x6F898B},
        {"blue file, red picture", onBlue, *redRead, 0x6F898B},
        {"red file, none", onRed, nullptr, 0x6F898B},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(near(at(ground(c.backdrop, 32, 16, c.ground), 3, 3), c.want, 0)) << c.name;
        const QImage out = EC::flatten(picture, {}, c.backdrop, std::nullopt, std::nullopt, std::nullopt, c.ground);
        EXPECT_TRUE(near(at(out, 0, 0), c.want, 0)) << c.name << ": the flatten";
    }

    // While one is held, the same file unchanged comes at once, the same picture.
    Result<EC::Ground> again;
    bool answered = false;
    EC::readGround(red, {}, [&](Result<EC::Ground> read) {
        again = std::move(read);
        answered = true;
    });
    ASSERT_TRUE(answered) << "handed over before the call returns";
    ASSERT_TRUE(again);
    EXPECT_EQ(again->get(), redRead->get());
    // Changed on disk: read again, into a picture of its own.
    ASSERT_TRUE(flat(9, 9, Qt::green).save(red, "PNG"));  // another size: told apart within one clock tick
    const Result<EC::Ground> changed = readGround(red);
    ASSERT_TRUE(changed);
    EXPECT_NE(changed->get(), redRead->get());
    EXPECT_NE((*changed)->file(), (*redRead)->file());
    EXPECT_TRUE(near(at(ground(onRed, 32, 16, *changed), 3, 3), 0x00FF00, 0));
    EXPECT_TRUE(near(at(ground(onRed, 32, 16, *redRead), 3, 3), 0xFF0000, 0)) << "a read picture never changes";
}

// A large ground picture is held at the size its frame draws it, not the
// file's: drawn, blurred included, it looks as the whole one does.
TEST(Ground, APictureHeldAtTheSizeItIsDrawnLooksAsTheWholeOne) {
    QImage big(2400, 1600, QImage::Format_RGB32);
    {
        QPainter p(&big);
        QLinearGradient g(0, 0, 2400, 1600);
        g.setColorAt(0, QColor(30, 120, 220));
        g.setColorAt(1, QColor(240, 180, 40));
        p.fillRect(big.rect(), g);
        p.setPen(QPen(Qt::white, 40));
        for (int x = 0; x < 2400; x += 300) p.drawLine(x, 0, x + 400, 1600);
    }
    const QString path = writePng(big, QStringLiteral("large-ground.png"));
    Backdrop b = on(BackdropStyle::image);
    b.imagePath = path;
    b.shadow = false;
    b.padding = 0.2;
    b.groundBlur = 12;  // pixels of the file's picture
    const QImage picture = flat(200, 120, Qt::white);
    const QSize cover = EC::groundCover(picture.size(), b);
    const auto readFor = [&](QSize asked) {
        auto read = std::make_shared<EC::GroundRead>(path);
        EC::readGround(read, {}, asked);
        EXPECT_TRUE(waitFor([&] { return read->answered(); }, 20000));
        return read->ground();
    };
    // The smaller first: the whole one, held, would cover any frame.
    const EC::Ground small = readFor(cover);
    const EC::Ground whole = readFor(QSize());
    ASSERT_TRUE(small && whole);
    EXPECT_EQ(small->fullSize(), QSize(2400, 1600));
    EXPECT_EQ(small->picture().size(), picture_file::coveringSize(QSize(2400, 1600), cover));
    EXPECT_LT(small->picture().width(), 2400 / 2) << "held at the file's size";
    EXPECT_EQ(whole->picture().size(), QSize(2400, 1600));
    EXPECT_TRUE(small->covers(cover));
    EXPECT_FALSE(small->covers(cover * 3));
    EXPECT_TRUE(whole->covers(cover * 3));

    const QImage fromSmall = EC::flatten(picture, {}, b, std::nullopt, std::nullopt, std::nullopt, small)
                                 .convertToFormat(QImage::Format_RGB32);
    const QImage fromWhole = EC::flatten(picture, {}, b, std::nullopt, std::nullopt, std::nullopt, whole)
                                 .convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(fromSmall.size(), fromWhole.size());
    double sum = 0;
    int most = 0;
    for (int y = 0; y < fromSmall.height(); ++y)
        for (int x = 0; x < fromSmall.width(); ++x) {
            const QColor a = fromSmall.pixelColor(x, y), c = fromWhole.pixelColor(x, y);
            const int d = std::max({std::abs(a.red() - c.red()), std::abs(a.green() - c.green()),
                                    std::abs(a.blue() - c.blue())});
            sum += d;
            most = std::max(most, d);
        }
    EXPECT_LT(sum / (double(fromSmall.width()) * fromSmall.height()), 2.0) << "the ground looks otherwise";
    EXPECT_LT(most, 24);
}

TEST(Ground, UnreadablePicturesFallBackToTheFlatColourWithGrain) {
    Backdrop b = on(BackdropStyle::image);
    b.imagePath = QStringLiteral("/nonexistent/tarnwick-ground.png");
    const Result<EC::Ground> missing = readGround(*b.imagePath);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text.toStdString(), "tarnwick-ground.png does not exist.");
    b.noise = 0.5;
    const Stats grainy = stats(ground(b, 256, 256));
    EXPECT_NEAR(grainy.r, 0x6F, 6);
    EXPECT_NEAR(grainy.g, 0x89, 6);
    EXPECT_NEAR(grainy.b, 0x8B, 6);
    EXPECT_GT(grainy.spread, 4) << "grain at alpha 0.5";
    b.noise = 0;
    const Stats plain = stats(ground(b, 64, 64));
    EXPECT_EQ(plain.spread, 0);
    EXPECT_NEAR(plain.g, 0x89, 0.5);
    b.imagePath.reset();
    EXPECT_NEAR(stats(ground(b, 16, 16)).r, 0x6F, 0.5);
}

// A picture file claiming a huge size is refused by the reader's allocation
// limit instead of being allocated.
TEST(Ground, OversizedPictureFilesAreRefused) {
    QByteArray png = *images::encodePng(flat(8, 8, Qt::green));
    // IHDR's width and height lie at bytes 16..23; its CRC covers type and data.
    qToBigEndian<quint32>(60000, png.data() + 16);
    qToBigEndian<quint32>(60000, png.data() + 20);
    qToBigEndian<quint32>(crc32(png.mid(12, 17)), png.data() + 29);
    const QString path = freshDir(QStringLiteral("huge")) + QStringLiteral("/huge.png");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(png);
    f.close();
    Backdrop b = on(BackdropStyle::image);
    b.imagePath = path;
    const Result<EC::Ground> refused = readGround(path);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, Error::Code::tooLarge);
    EXPECT_TRUE(near(at(ground(b), 10, 10), 0x6F898B, 0));
    // One the open editors have no room left for is refused from its header, and says so.
    const QString fits = writePng(flat(400, 300, Qt::green), QStringLiteral("room.png"));
    picture_file::Room room;
    room.left = 100 * 1024;
    room.bound = qint64(2) << 30;
    const Result<EC::Ground> noRoom = readGround(fits, room);
    ASSERT_FALSE(noRoom);
    EXPECT_EQ(noRoom.error().code, Error::Code::noSpace);
    EXPECT_TRUE(noRoom.error().text.startsWith(QStringLiteral("room.png needs "))) << noRoom.error().text.toStdString();
    b.imagePath = fits;
    EXPECT_TRUE(near(at(ground(b), 10, 10), 0x6F898B, 0));
}

TEST(Ground, TheWallpaperComesFromTheDesktop) {
    Backdrop b = on(BackdropStyle::wallpaper);
    EXPECT_TRUE(near(at(ground(b), 10, 10), 0x6F898B, 0)) << "without a desktop picture";
    EC::setDesktopPictureSource([] { return std::optional<QImage>(flat(30, 20, QColor(200, 100, 0))); });
    EXPECT_TRUE(near(at(ground(b), 10, 10), qRgb(200, 100, 0), 1));
    EC::setDesktopPictureSource([] { return std::optional<QImage>(); });
    EXPECT_TRUE(near(at(ground(b), 10, 10), 0x6F898B, 0));
    EC::setDesktopPictureSource({});
}

TEST(Grain, TheSameTileOnEveryRun) {
    const QImage& tile = EC::grainTile();
    ASSERT_EQ(tile.size(), QSize(256, 256));
    ASSERT_EQ(tile.format(), QImage::Format_Grayscale8);
    QByteArray bytes;
    double mean = 0;
    for (int y = 0; y < 256; ++y) {
        bytes.append(reinterpret_cast<const char*>(tile.constScanLine(y)), 256);
        for (int x = 0; x < 256; ++x) mean += tile.constScanLine(y)[x] / 65536.0;
    }
    EXPECT_NEAR(mean, 127.5, 2);
    EXPECT_EQ(crc32(bytes), 2792286770u) << "the fixed seed's grain";
}

TEST(PictureOps, OpacityBlurAndResize) {
    EXPECT_TRUE(EC::isOpaque(QImage(4, 4, QImage::Format_RGB32)));
    QImage img = flat(5, 5, Qt::red);
    EXPECT_TRUE(EC::isOpaque(img));
    img.setPixel(4, 4, qRgba(100, 0, 0, 254));
    EXPECT_FALSE(EC::isOpaque(img));
    EXPECT_FALSE(EC::isOpaque(QImage()));
    const auto soft = EC::blurred(desk(30, 20), 3);
    ASSERT_TRUE(soft);
    EXPECT_EQ(soft->size(), QSize(30, 20));
    EXPECT_EQ(EC::resized(desk(3, 3), 0.5).size(), QSize(2, 2));
    EXPECT_EQ(EC::resized(desk(1, 1), 0.5).size(), QSize(1, 1));
    EXPECT_EQ(EC::resized(desk(10, 4), 1.25).size(), QSize(13, 5)) << "12.5 rounds away from zero";
    EXPECT_EQ(EC::resized(desk(10, 4), -1).size(), QSize(10, 4));
}
