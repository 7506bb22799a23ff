// The reader of outside pictures reads no more than a picture needs: a
// small JPEG followed by hundreds of megabytes is read up to its end
// marker, a file larger than the limit not at all, a PNG chunk that claims
// more than the file holds is refused before the decoder sees it; and the
// size sums hold for the largest sides a header can claim. A PNG is whole
// only with every chunk and its checksum.
#include "media/picture_file.h"
#include "media/picture_shape.h"
#include "support/crafted_pictures.h"
#include "support/fifo_watch.h"
#include "support/gzip_bytes.h"
#include "support/picture_bytes.h"
#include "support/test_env.h"
#include "system/failure_reason.h"

#include <QBuffer>
#include <QFile>
#include <QMimeData>
#include <QRegularExpression>
#include <QtEndian>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <gtest/gtest.h>
#include <limits>
#include <fcntl.h>
#include <unistd.h>
#include <utility>
#include <zlib.h>

namespace tw {
namespace {

// What this process has read so far, in bytes, through any read call.
qint64 bytesRead() {
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly)) return -1;
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("rchar: (\\d+)")).match(QString::fromLatin1(io.readAll()));
    return m.hasMatch() ? m.captured(1).toLongLong() : -1;
}

// A BMP whose header claims `w` x `h` pixels of 24 bits, with a stub of pixels.
QByteArray bmpClaiming(qint32 w, qint32 h) {
    QByteArray out("BM", 2);
    const auto le = [&out](quint32 v, int n) {
        for (int i = 0; i < n; ++i) out += char((v >> (8 * i)) & 0xFF);
    };
    le(54 + 64, 4), le(0, 4), le(54, 4);
    le(40, 4), le(quint32(w), 4), le(quint32(h), 4), le(1, 2), le(24, 2), le(0, 4), le(0, 4), le(2835, 4), le(2835, 4),
        le(0, 4), le(0, 4);
    return out + QByteArray(64, '\x40');
}

// An XPM whose values claim `w` x `h` pixels, with one colour.
QByteArray xpmClaiming(int w, int h) {
    QByteArray out = "/* XPM */\nstatic char *p[] = {\n\"" + QByteArray::number(w) + ' ' + QByteArray::number(h) +
                     " 1 1\",\n\"a c #ff0000\",\n";
    for (int y = 0; y < std::min(h, 3); ++y) out += '"' + QByteArray(std::min(w, 4), 'a') + "\",\n";
    return out + "};\n";
}

// A file of `bytes` and then zeros up to `size` that take no room on the disk.
QString fileWithTail(const QString& name, const QByteArray& bytes, qint64 size) {
    const QString path = test::freshDir(QStringLiteral("tail")) + QLatin1Char('/') + name;
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.resize(size)) return {};
    return path;
}

TEST(PictureFile, AJpegIsReadUpToItsEndMarkerAndAFileOverTheLimitNotAtAll) {
    const QByteArray jpeg = test::noisePicture("JPG", QSize(200, 120), 777, 90);
    // The readers are loaded before counting.
    ASSERT_TRUE(picture_file::decode(jpeg, QStringLiteral("warm")));

    const QString tail = fileWithTail(QStringLiteral("tail.jpg"), jpeg, qint64(600) * 1024 * 1024);
    ASSERT_FALSE(tail.isEmpty());
    qint64 before = bytesRead();
    ASSERT_GE(before, 0);
    const auto opened = picture_file::read(tail);
    ASSERT_TRUE(opened) << opened.error().describe().toStdString();
    EXPECT_EQ(opened->size(), QSize(200, 120));
    EXPECT_LT(bytesRead() - before, 8 * 1024 * 1024) << "the zeros after the end marker are not read";

    const QString over = fileWithTail(QStringLiteral("over.jpg"), jpeg, qint64(1025) * 1024 * 1024);
    ASSERT_FALSE(over.isEmpty());
    before = bytesRead();
    const auto refused = picture_file::read(over);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, Error::Code::tooLarge);
    EXPECT_EQ(refused.error().text.toStdString(), "over.jpg is too large to open.");
    EXPECT_LT(bytesRead() - before, 1024 * 1024);
}

TEST(PictureFile, APngChunkLongerThanTheFileIsRefusedBeforeTheDecoderReadsIt) {
    const QByteArray lying = test::lyingPng();
    ASSERT_EQ(lying.size(), 277);
    const auto got = picture_file::decode(lying, QStringLiteral("lying.png"));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text.toStdString(), "lying.png is damaged.");
    EXPECT_EQ(failureReason(got.error()).toStdString(), "damaged: a chunk runs past the end of the file");
    // A final chunk without its checksum is forgiven, as the decoder forgives it.
    QImage small(7, 5, QImage::Format_ARGB32);
    small.fill(Qt::blue);
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(small.save(&buffer, "PNG"));
    }
    const auto short4 = picture_file::decode(png.chopped(4), QStringLiteral("short.png"));
    ASSERT_TRUE(short4) << short4.error().describe().toStdString();
    EXPECT_EQ(short4->size(), QSize(7, 5));
}

// A chunk of a PNG with its checksum.
QByteArray pngChunk(const QByteArray& type, const QByteArray& data) {
    QByteArray out(4, '\0');
    qToBigEndian<quint32>(quint32(data.size()), out.data());
    out += type + data;
    const QByteArray body = type + data;
    QByteArray crc(4, '\0');
    qToBigEndian<quint32>(quint32(crc32(0, reinterpret_cast<const Bytef*>(body.constData()), uInt(body.size()))),
                          crc.data());
    return out + crc;
}

// A PNG is whole only with its signature, its header first, every chunk
// there with its checksum right and its end where the file ends; the walk
// leaves the device where it found it.
TEST(PictureFile, APngIsWholeOnlyWithEveryChunkAndItsChecksum) {
    QImage small(31, 17, QImage::Format_ARGB32);
    small.fill(QColor(10, 200, 30, 90));
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(small.save(&buffer, "PNG"));
    }
    const qsizetype afterHeader = 8 + 12 + 13;
    QByteArray flipped = png;
    flipped[afterHeader + 10] = char(flipped[afterHeader + 10] ^ 0x01);  // inside the first data chunk
    const QByteArray text = pngChunk("tEXt", QByteArray("Title\0grab", 10));
    const struct Case {
        const char* name;
        QByteArray bytes;
        bool whole;
    } cases[] = {
        {"as written", png, true},
        {"a text chunk after its header", png.left(afterHeader) + text + png.mid(afterHeader), true},
        {"a text chunk before its header", png.left(8) + text + png.mid(8), false},
        {"its last checksum cut off", png.chopped(4), false},
        {"cut in the middle", png.left(png.size() / 2), false},
        {"a bit of its data changed", flipped, false},
        {"a byte after its end", png + QByteArray(1, '\0'), false},
        {"a chunk claiming more than the file", test::lyingPng(), false},
        {"its signature alone", png.left(8), false},
        {"empty", QByteArray(), false},
        {"a JPEG", test::noisePicture("JPG", QSize(20, 10), 5, 90), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QBuffer device;
        device.setData(c.bytes);
        ASSERT_TRUE(device.open(QIODevice::ReadOnly));
        const qint64 at = c.bytes.size() / 3;
        ASSERT_TRUE(device.seek(at));
        EXPECT_EQ(picture_shape::pngWhole(device), c.whole);
        EXPECT_EQ(device.pos(), at);
    }
    // The walk hands the chunks in the file's order, IEND last.
    QBuffer device;
    device.setData(cases[1].bytes);
    ASSERT_TRUE(device.open(QIODevice::ReadOnly));
    QList<QByteArray> types;
    picture_shape::walkPngChunks(device, [&](const picture_shape::PngChunk& c) {
        types << c.type;
        return true;
    });
    ASSERT_GE(types.size(), 4);
    EXPECT_EQ(types.first(), "IHDR");
    EXPECT_EQ(types[1], "tEXt");
    EXPECT_EQ(types.last(), "IEND");
}

TEST(PictureFile, SizeSumsHoldForTheLargestSidesAHeaderClaims) {
    constexpr qint64 kMax = std::numeric_limits<qint64>::max();
    const struct {
        qint64 w, h;
        qint64 bytes;
        bool fits;
    } cases[] = {
        {1, 1, 4, true},
        {16384, 16384, qint64(1) << 30, true},
        {16384, 16385, (qint64(1) << 30) + 65536, false},
        {2147483647, 2147483647, kMax, false},  // 2^64 less a little: past a qint64
        {2000000000, 2000000000, kMax, false},
        {2147483647, 1, qint64(2147483647) * 4, false},
        {0, 5, 0, false},
        {-1, 5, kMax, false},
        {kMax, kMax, kMax, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
        EXPECT_EQ(picture_file::pixelBytes(c.w, c.h), c.bytes);
        EXPECT_EQ(picture_file::fits(c.w, c.h, 1024), c.fits);
    }
    // The room a picture would need is never a sum that wrapped round.
    picture_file::Room room;
    room.left = qint64(512) * 1024 * 1024;
    room.bound = qint64(2) * 1024 * 1024 * 1024;
    EXPECT_TRUE(picture_file::overRoom(QStringLiteral("big.png"), QSize(2147483647, 2147483647), room));
    EXPECT_FALSE(picture_file::overRoom(QStringLiteral("small.png"), QSize(100, 100), room));
    // A header's sides past the PNG decoder's own limit still say how large.
    const auto huge = picture_file::decode(test::claimedPng(0x7FFFFFFF, 0x7FFFFFFF), QStringLiteral("huge.png"));
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.error().code, Error::Code::tooLarge);
    // BMP and XPM headers too are held to the limit from the header, not
    // called damaged when their decoder gives up.
    for (const auto& [name, bytes] : {std::pair{"huge.bmp", bmpClaiming(70000, 70000)}, std::pair{"huge.xpm", xpmClaiming(70000, 70000)}}) {
        const auto got = picture_file::decode(bytes, QString::fromLatin1(name));
        ASSERT_FALSE(got) << name;
        EXPECT_EQ(got.error().code, Error::Code::tooLarge) << name;
        EXPECT_EQ(got.error().text, QString::fromLatin1(name) + QStringLiteral(" is too large to open (70000 \u00D7 70000 pixels)."));
    }
    // Small ones still open.
    EXPECT_TRUE(picture_file::decode(xpmClaiming(4, 3), QStringLiteral("small.xpm")));
}

// SVG drawings are not read from outside: Qt's renderer would open the
// files a drawing names (a FIFO, any picture the user can read) past this
// reader, and a compressed one inflates without bound. Told by the bytes,
// whatever the name.
TEST(PictureFile, DrawingsAndFormatsNotReadHereAreRefusedInWordsByTheirBytes) {
    const QString dir = test::freshDir(QStringLiteral("drawings"));
    QImage secret(40, 30, QImage::Format_RGB32);
    secret.fill(QColor(200, 30, 30));
    ASSERT_TRUE(secret.save(dir + QStringLiteral("/secret.png")));
    const QString pipe = dir + QStringLiteral("/pipe.png");
    const test::FifoWatch watch(pipe, std::chrono::seconds(20));
    ASSERT_TRUE(watch.made());
    const auto naming = [](const QString& file) {
        return QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
                          "width=\"40\" height=\"30\"><image xlink:href=\"") +
               QFile::encodeName(file) + "\" width=\"40\" height=\"30\"/></svg>";
    };
    // 64 MB of spaces in a drawing, compressed to a few tens of kilobytes.
    const QByteArray bomb = test::gzipped(QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\">") +
                                          QByteArray(64 * 1024 * 1024, ' ') + "</svg>");
    ASSERT_LT(bomb.size(), 1024 * 1024);
    const QString drawing = QStringLiteral("an SVG drawing, which Tarnwick does not open.");
    const struct {
        const char* name;
        QByteArray bytes;
        QString says;
    } cases[] = {
        {"copy.svg", naming(dir + QStringLiteral("/secret.png")), QStringLiteral("copy.svg is ") + drawing},
        {"copy.png", naming(dir + QStringLiteral("/secret.png")), QStringLiteral("copy.png is ") + drawing},
        {"pipe.svg", naming(pipe), QStringLiteral("pipe.svg is ") + drawing},
        {"bomb.svgz", bomb, QStringLiteral("bomb.svgz is a compressed file (as an SVGZ drawing is), not a picture.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir + QLatin1Char('/') + QString::fromLatin1(c.name);
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.bytes);
        f.close();
        const auto got = picture_file::read(path);
        ASSERT_FALSE(got) << "read as a picture of " << got->width() << " x " << got->height();
        EXPECT_EQ(got.error().code, Error::Code::unsupported);
        EXPECT_EQ(got.error().text.toStdString(), c.says.toStdString());
        // The same bytes on the clipboard or dropped.
        const auto bytes = picture_file::decode(c.bytes, QStringLiteral("The picture on the clipboard"));
        ASSERT_FALSE(bytes);
        EXPECT_EQ(bytes.error().code, Error::Code::unsupported);
    }
    EXPECT_FALSE(watch.freedAReader()) << "the drawing's FIFO was opened";
    // Offered as a type no reader here takes, it is named, not "no picture".
    QMimeData offered;
    offered.setData(QStringLiteral("image/svg+xml"), naming(dir + QStringLiteral("/secret.png")));
    EXPECT_TRUE(picture_file::offersPicture(&offered));
    const picture_file::Offer offer = picture_file::offer(&offered);
    EXPECT_TRUE(offer.type.isEmpty());
    const auto fromClipboard = picture_file::fromOffer(offer, QStringLiteral("The picture on the clipboard"));
    ASSERT_FALSE(fromClipboard);
    EXPECT_EQ(fromClipboard.error().text.toStdString(), "The picture on the clipboard is " + drawing.toStdString());
    const auto webp = picture_file::fromOffer(picture_file::offer(nullptr), QString());
    EXPECT_EQ(webp.error().code, Error::Code::notFound);
    QMimeData other;
    const picture_file::Offer onlyNamed =
        picture_file::offer(&other, {QStringLiteral("TARGETS"), QStringLiteral("image/svg+xml")});
    EXPECT_EQ(
        picture_file::fromOffer(onlyNamed, QStringLiteral("The picture on the clipboard")).error().text.toStdString(),
        "The picture on the clipboard is an SVG drawing, which Tarnwick does not open.");
    // Nothing offers drawings to be chosen; TIFF and WebP are read.
    for (const char* unread : {"svg", "svgz"})
        EXPECT_FALSE(picture_file::readSuffixes().contains(QString::fromLatin1(unread))) << unread;
    for (const char* read : {"png", "tif", "tiff", "webp"})
        EXPECT_TRUE(picture_file::readSuffixes().contains(QString::fromLatin1(read))) << read;
    EXPECT_TRUE(picture_file::pictureTypeAmong({QStringLiteral("image/svg+xml")}).isEmpty());
}

// A name whose bytes are not UTF-8 (from an old archive) is opened by them.
TEST(PictureFile, ANameThatIsNotUtf8IsOpenedByItsBytes) {
    const QByteArray dir = QFile::encodeName(test::freshDir(QStringLiteral("bytes")));
    const QByteArray path = dir + "/bad\xff\xfe" "bytes.png";
    QImage picture(12, 9, QImage::Format_RGB32);
    picture.fill(QColor(10, 200, 40));
    QByteArray png;
    {
        QBuffer b(&png);
        b.open(QIODevice::WriteOnly);
        ASSERT_TRUE(picture.save(&b, "PNG"));
    }
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, png.constData(), size_t(png.size())), ssize_t(png.size()));
    ::close(fd);
    const auto got = picture_file::read(path);
    ASSERT_TRUE(got) << got.error().describe().toStdString();
    EXPECT_EQ(got->size(), QSize(12, 9));
    // Another name's missing file is named by its name.
    const auto missing = picture_file::read(dir + "/gone\xff.png");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, Error::Code::notFound);
    EXPECT_TRUE(missing.error().text.endsWith(QStringLiteral(".png does not exist."))) << missing.error().text.toStdString();
}

// A picture whose data ends before its rows do is damaged, told before a
// pixel is decoded (its decoder would fill the rows it lacks, grey or
// blank, without a word); the same pictures whole open. An icon is held to
// the size of the PNG it holds, not the 256 its directory can say.
TEST(PictureFile, DamagedPicturesAreRefusedAndWholeOnesOpen) {
    const QSize side(64, 48);
    const QByteArray levels = test::greyNoise(side.width() * side.height(), 5);
    const QByteArray gif = test::greyGif(side, levels);
    const QByteArray bmp = test::noisePicture("BMP", side, 9);
    const QByteArray jpeg = test::noisePicture("JPG", QSize(640, 400), 11, 90);
    const QString damaged = QStringLiteral(" is damaged.");
    const struct {
        const char* name;
        QByteArray bytes;
        QString says; // empty: opens at `opens`
        QSize opens;
    } cases[] = {
        {"short.bmp", test::shortBmp(), damaged, {}},
        {"half.bmp", bmp.left(bmp.size() / 2), damaged, {}},
        {"whole.bmp", bmp, {}, side},
        {"half.gif", gif.left(gif.size() / 2), damaged, {}},
        {"headless.gif", gif.left(800), damaged, {}},
        {"whole.gif", gif, {}, side},
        {"frame.jpg", test::jpegClaiming(jpeg, QSize(16000, 16000)), damaged, {}},
        {"whole.jpg", jpeg, {}, QSize(640, 400)},
        {"huge.ico",
         test::iconHolding(test::blankPng(16385, 16384)),
         QStringLiteral(" is too large to open (16385 \u00D7 16384 pixels)."),
         {}},
        {"large.ico", test::iconHolding(test::blankPng(300, 200)), {}, QSize(300, 200)},
        // Text formats, told by their bytes too.
        {"mark.xbm",
         QByteArray("/* a mark */\n#define mark_width 8\n#define mark_height 2\nstatic unsigned char mark_bits[] = { 0xff, 0x01 };\n"),
         {}, QSize(8, 2)},
        {"grey.pgm", QByteArray("P5\n4 3\n255\n") + QByteArray(12, '\x80'), {}, QSize(4, 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QString::fromLatin1(c.name);
        const auto got = picture_file::decode(c.bytes, name);
        if (c.says.isEmpty()) {
            ASSERT_TRUE(got) << got.error().describe().toStdString();
            EXPECT_EQ(got->size(), c.opens);
        } else {
            ASSERT_FALSE(got) << "opened at " << got->width() << " x " << got->height();
            EXPECT_EQ(got.error().text.toStdString(), (name + c.says).toStdString());
        }
    }
    // What a user sees of the whole GIF: its grey levels, row by row.
    const auto whole = picture_file::decode(gif, QStringLiteral("whole.gif"));
    ASSERT_TRUE(whole);
    for (const QPoint p : {QPoint(0, 0), QPoint(63, 0), QPoint(17, 30), QPoint(63, 47)})
        EXPECT_EQ(qGray(whole->pixel(p)), uchar(levels[p.y() * side.width() + p.x()])) << p.x() << "," << p.y();
    // The cut JPEG's reason is the log's.
    const auto frame = picture_file::decode(test::jpegClaiming(jpeg, QSize(16000, 16000)), QStringLiteral("frame.jpg"));
    ASSERT_FALSE(frame);
    EXPECT_EQ(failureReason(frame.error()).toStdString(), "damaged: the picture data ends early");
    // The icon's PNG is what the room is asked for.
    picture_file::Room room;
    room.left = 1024 * 1024;
    room.bound = qint64(2) << 30;
    const auto icon = picture_file::decode(test::iconHolding(test::blankPng(2000, 2000)), QStringLiteral("icon.ico"),
                                           images::kDefaultAllocationLimitMB, room);
    ASSERT_FALSE(icon);
    EXPECT_EQ(icon.error().code, Error::Code::noSpace);
}

// A GIF opens as its first picture: the part of its logical screen that
// picture covers, as the decoder would have shown it there, pixel for
// pixel; the rest of the screen holds nothing of it. A 35-byte file whose
// screen is 16000 x 16000 pixels around one pixel opens as that pixel, a
// screen past the limit around a small picture opens too, and a picture
// that lies outside its screen is damaged.
TEST(PictureFile, AGifOpensAsThePartOfItsScreenItsPictureCovers) {
    const struct {
        const char* name;
        QSize screen;
        QPoint at;
        QSize size;
        QRect shows;  // where the decoder puts the picture on its screen
    } cases[] = {
        {"one pixel on a huge screen", QSize(16000, 16000), QPoint(0, 0), QSize(1, 1), QRect(0, 0, 1, 1)},
        {"a small picture far out on a huge screen", QSize(16000, 16000), QPoint(9000, 7000), QSize(8, 6),
         QRect(9000, 7000, 8, 6)},
        {"a screen past the limit", QSize(65535, 65535), QPoint(3, 3), QSize(3, 2), QRect(3, 3, 3, 2)},
        {"inside a small screen", QSize(10, 10), QPoint(2, 3), QSize(4, 5), QRect(2, 3, 4, 5)},
        {"running past the screen's corner", QSize(10, 10), QPoint(8, 8), QSize(6, 4), QRect(8, 8, 2, 2)},
        {"wider than its screen", QSize(10, 10), QPoint(2, 1), QSize(14, 3), QRect(2, 1, 8, 3)},
        {"filling its screen", QSize(12, 9), QPoint(0, 0), QSize(12, 9), QRect(0, 0, 12, 9)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray levels = test::greyNoise(c.size.width() * c.size.height(), 21);
        const QByteArray gif = test::greyGifOn(c.screen, c.at, c.size, levels);
        const auto got = picture_file::decode(gif, QStringLiteral("screen.gif"));
        ASSERT_TRUE(got) << got.error().describe().toStdString();
        EXPECT_EQ(got->size(), c.shows.size());
        // The picture's own grey levels (a picture cut by its screen shows
        // its left columns).
        for (int y = 0; y < got->height(); ++y)
            for (int x = 0; x < got->width(); ++x)
                ASSERT_EQ(qGray(got->pixel(x, y)), uchar(levels[y * c.size.width() + x])) << x << "," << y;
        // On a screen the decoder can take whole, the same pixels as its
        // own, where it put them.
        if (qint64(c.screen.width()) * c.screen.height() <= 100 * 100) {
            QImage whole;
            ASSERT_TRUE(whole.loadFromData(gif, "gif"));
            EXPECT_EQ(whole.copy(c.shows).convertToFormat(QImage::Format_ARGB32),
                      got->convertToFormat(QImage::Format_ARGB32));
        }
    }
    const auto outside = picture_file::decode(test::greyGifOn(QSize(16000, 16000), QPoint(16000, 3), QSize(2, 2), QByteArray(4, '\x40')),
                                              QStringLiteral("outside.gif"));
    ASSERT_FALSE(outside) << "opened at " << outside->width() << " x " << outside->height();
    EXPECT_EQ(outside.error().text.toStdString(), "outside.gif is damaged.");
    EXPECT_EQ(failureReason(outside.error()).toStdString(), "damaged: its first picture lies outside its screen");
}

// TIFF and WebP are read like any picture, through Qt's image format
// plugins, alpha and all; told by their bytes whatever the name.
TEST(PictureFile, TiffAndWebpOpenWithTheirPixels) {
    QImage picture(40, 30, QImage::Format_ARGB32);
    picture.fill(QColor(20, 120, 220));
    for (int x = 0; x < 40; ++x) picture.setPixelColor(x, 10, QColor(250, 40, 30, 128));
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"scan.tif", test::written(picture, "tiff")},
        {"photo.webp", test::written(picture, "webp", 100)},
        {"tiff.png", test::written(picture, "tiff")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.bytes.isEmpty()) << "no writer of the format: are Qt's image format plugins installed?";
        const auto got = picture_file::decode(c.bytes, QString::fromLatin1(c.name));
        ASSERT_TRUE(got) << got.error().describe().toStdString();
        ASSERT_EQ(got->size(), QSize(40, 30));
        const QColor ground = got->pixelColor(5, 5), band = got->pixelColor(5, 10);
        EXPECT_EQ(ground, QColor(20, 120, 220));
        EXPECT_NEAR(band.alpha(), 128, 1);
        EXPECT_NEAR(band.red(), 250, 2);
        // Cut short, it is refused.
        EXPECT_FALSE(picture_file::decode(c.bytes.left(c.bytes.size() / 2), QString::fromLatin1(c.name)));
    }
}

// A header's size is read without an image plugin: a drawing that names a
// FIFO, or a compressed one, is not looked into, and no size is made up.
TEST(PictureFile, ClaimedSizeReadsHeadersOnlyAndAsksNoPlugin) {
    const QString dir = test::freshDir(QStringLiteral("claimed"));
    const QString pipe = dir + QStringLiteral("/pipe.png");
    const test::FifoWatch watch(pipe, std::chrono::seconds(20));
    ASSERT_TRUE(watch.made());
    const QByteArray naming =
        QByteArray(
            "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
            "width=\"40\" height=\"30\"><image xlink:href=\"") +
        QFile::encodeName(pipe) + "\" width=\"40\" height=\"30\"/></svg>";
    EXPECT_FALSE(images::claimedSize(naming));
    EXPECT_FALSE(images::claimedSize(test::svgzBomb()));
    EXPECT_FALSE(images::claimedSize(QByteArray("a note, not a picture")));
    EXPECT_EQ(images::claimedSize(test::claimedPng(70000, 3)), QSize(70000, 3));
    EXPECT_EQ(images::claimedSize(test::iconHolding(test::blankPng(16385, 16384))), QSize(16385, 16384));
    EXPECT_EQ(images::claimedSize(test::shortBmp()), QSize(16000, 16000));
    EXPECT_EQ(images::claimedSize(test::noisePicture("JPG", QSize(64, 48), 3)), QSize(64, 48));
    EXPECT_EQ(images::claimedSize(test::greyGif(QSize(5, 4), test::greyNoise(20, 1))), QSize(5, 4));
    EXPECT_FALSE(watch.freedAReader()) << "the drawing's FIFO was opened";
}

// Data of a drag from another program: the types it offers, and every
// fetch of its bytes counted (one would wait for that program).
class CountedDragData : public QMimeData {
public:
    explicit CountedDragData(QStringList types) : types_(std::move(types)) {}
    QStringList formats() const override { return types_; }
    bool hasFormat(const QString& type) const override { return types_.contains(type); }
    mutable int fetched = 0;

protected:
    QVariant retrieveData(const QString&, QMetaType) const override {
        ++fetched;
        return QByteArray("file:///tmp/a.png\n");
    }

private:
    QStringList types_;
};

TEST(PictureFile, ADragIsToldByTheTypesItOffersWithoutFetchingItsData) {
    const struct {
        QStringList types;
        bool taken;
    } cases[] = {
        {{QStringLiteral("image/png")}, true},
        {{QStringLiteral("text/uri-list")}, true},  // files, which may name a picture
        {{QStringLiteral("image/x-tga"), QStringLiteral("text/plain")}, true},  // refused in words when dropped
        {{QStringLiteral("text/plain"), QStringLiteral("UTF8_STRING")}, false},
        {{}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.types.join(QLatin1Char(' ')).toStdString());
        CountedDragData data(c.types);
        EXPECT_EQ(picture_file::offersPicture(&data), c.taken);
        EXPECT_EQ(picture_file::offersPicture(c.types), c.taken);
        EXPECT_EQ(data.fetched, 0) << "the dragging program was asked for its data";
    }
}


// Left half red, right half blue, in the format given.
QImage halves(int w, int h, QImage::Format format) {
    QImage out(w, h, format);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) out.setPixelColor(x, y, x < w / 2 ? QColor(255, 0, 0) : QColor(0, 0, 255));
    return out;
}

TEST(PictureFile, APictureIsDecodedNoLargerThanItTakesToCoverWhatItIsDrawnOn) {
    const QString dir = test::freshDir(QStringLiteral("covering"));
    const struct {
        const char* name;
        const char* format;
        QImage::Format pixels;
    } files[] = {{"eight.png", "PNG", QImage::Format_RGB32},
                 {"sixteen.png", "PNG", QImage::Format_RGBA64},
                 {"photo.jpg", "JPEG", QImage::Format_RGB32}};
    const struct {
        QSize cover;
        QSize expected;
    } covers[] = {{QSize(300, 100), QSize(300, 200)},  // as wide as asked, its own proportion
                  {QSize(100, 400), QSize(600, 400)},  // as high as asked
                  {QSize(2400, 100), QSize(1200, 800)},  // never larger than the file has it
                  {QSize(), QSize(1200, 800)}};
    for (const auto& f : files) {
        const QString path = dir + QLatin1Char('/') + QString::fromLatin1(f.name);
        ASSERT_TRUE(halves(1200, 800, f.pixels).save(path, f.format));
        for (const auto& c : covers) {
            SCOPED_TRACE(std::string(f.name) + " covering " + std::to_string(c.cover.width()) + "x" +
                         std::to_string(c.cover.height()));
            picture_file::ReadHow how;
            how.cover = c.cover;
            QSize told;
            how.sized = [&told](QSize s) { told = s; };
            const Result<QImage> got = picture_file::read(path, how);
            ASSERT_TRUE(got) << failureReason(got.error()).toStdString();
            EXPECT_EQ(got->size(), c.expected);
            EXPECT_EQ(told, QSize(1200, 800)) << "the size in the file";
            EXPECT_EQ(picture_file::coveringSize(QSize(1200, 800), c.cover), c.expected);
            // The picture is the file's, smaller: red at the left, blue at the right.
            const QColor left = got->pixelColor(got->width() / 8, got->height() / 2);
            const QColor right = got->pixelColor(got->width() * 7 / 8, got->height() / 2);
            EXPECT_GT(left.red(), 200);
            EXPECT_LT(left.blue(), 60);
            EXPECT_GT(right.blue(), 200);
            EXPECT_LT(right.red(), 60);
        }
    }
}

TEST(PictureFile, AReadTellsEachPieceItTakesAndStandsStillWhereItIsHeld) {
    const QString path = test::freshDir(QStringLiteral("held-read")) + QStringLiteral("/big.png");
    ASSERT_TRUE(halves(1200, 800, QImage::Format_RGBA64).save(path, "PNG"));
    std::mutex lock;
    std::condition_variable changed;
    int pieces = 0;
    bool letGo = false, done = false;
    picture_file::ReadHow how;
    how.cover = QSize(300, 200);
    // The first piece taken, the read waits here for the test.
    how.advanced = [&] {
        std::unique_lock<std::mutex> hold(lock);
        ++pieces;
        changed.notify_all();
        changed.wait(hold, [&] { return letGo; });
    };
    Result<QImage> got = fail(Error(Error::Code::failed, QStringLiteral("not read")));
    std::thread reading([&] {
        Result<QImage> read = picture_file::read(path, how);
        std::lock_guard<std::mutex> hold(lock);
        got = std::move(read);
        done = true;
        changed.notify_all();
    });
    {
        std::unique_lock<std::mutex> hold(lock);
        ASSERT_TRUE(changed.wait_for(hold, std::chrono::seconds(30), [&] { return pieces >= 1; }));
        EXPECT_EQ(pieces, 1) << "moved on while held";
        EXPECT_FALSE(done) << "ended in the middle";
        letGo = true;
        changed.notify_all();
        ASSERT_TRUE(changed.wait_for(hold, std::chrono::seconds(60), [&] { return done; }));
    }
    reading.join();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->size(), QSize(300, 200));
    // Told piece by piece, through the decode: not once at the end.
    EXPECT_GT(pieces, 10);
}

} // namespace

} // namespace tw
