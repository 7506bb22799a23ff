// The reader of outside pictures reads no more than a picture needs: a
// small JPEG followed by hundreds of megabytes is read up to its end
// marker, a file larger than the limit not at all, a PNG chunk that claims
// more than the file holds is refused before the decoder sees it; and the
// size sums hold for the largest sides a header can claim.
#include "platform/picture_file.h"
#include "platform/failure_reason.h"
#include "support/picture_bytes.h"
#include "support/test_env.h"

#include <QBuffer>
#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <limits>

namespace tw {
namespace {

// What this process has read so far, in bytes, through any read call.
qint64 bytesRead() {
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly)) return -1;
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("rchar: (\\d+)")).match(QString::fromLatin1(io.readAll()));
    return m.hasMatch() ? m.captured(1).toLongLong() : -1;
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
    const auto svg = picture_file::decode(test::claimedSvg(2000000000), QStringLiteral("huge.svg"));
    ASSERT_FALSE(svg);
    EXPECT_EQ(svg.error().code, Error::Code::tooLarge);
}

} // namespace
} // namespace tw
