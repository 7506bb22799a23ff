// A take's files: GIF export read back with ffprobe and ffmpeg, our palette,
// posters, and trims of synthetic takes whose frames carry a counter.
#include "media/gif_palette.h"
#include "media/media_frames.h"
#include "media/media_gif.h"
#include "movie_check.h"
#include "recording/gif_exporter.h"
#include "recording/take_saver.h"
#include "recording/take_trim.h"
#include "recording/take_words.h"
#include "support/test_env.h"
#include "system/files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPainter>
#include <QRandomGenerator>
#include <QUrl>
#include <cmath>
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>
#include <sys/stat.h>

using namespace tw;
using namespace tw::test;
using media::kSecond;
using media::Nanos;

namespace {

// Reads one JSON entry per packet of the first video stream, which for a GIF is one entry per
// image, with its delay in duration_time. If the output is empty or is not JSON, the array comes
// back empty, so a caller that sums the delays gets 0 and fails its check.
QJsonArray frameEntries(const QString& file) {
    QByteArray out;
    run(QStringLiteral("ffprobe"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-print_format"), QStringLiteral("json"),
         QStringLiteral("-show_entries"), QStringLiteral("packet=duration_time"), QStringLiteral("-select_streams"),
         QStringLiteral("v:0"), file},
        &out);
    return QJsonDocument::fromJson(out).object().value(QStringLiteral("packets")).toArray();
}

// ffprobe writes the container's duration as a JSON string such as "3.000000", so it is read as
// text and then converted. A missing field gives 0, not an error.
double seconds(const QJsonObject& probed) {
    return probed.value(QStringLiteral("format")).toObject().value(QStringLiteral("duration")).toString().toDouble();
}

// ffprobe writes some counts as strings (nb_read_frames) and others as numbers (width).
// QJsonValue::toInt() gives 0 for a string, so the two forms are told apart here. A key that is
// absent also gives 0.
int streamInt(const QJsonObject& stream, const char* key) {
    const QJsonValue v = stream.value(QLatin1String(key));
    return v.isString() ? v.toString().toInt() : v.toInt();
}

// Leaves the frame rate and the maximum width at the exporter's defaults. The frame counts in the
// tests below rest on that default rate being 15 a second; a test that needs another value sets it
// on the returned request.
GIFExporter::Request gifRequest(const QString& movie, const QString& to, std::optional<TakeRange> range = {}) {
    GIFExporter::Request r;
    r.movie = movie;
    r.destination = to;
    r.range = range;
    return r;
}

// The fps of 30 matches the movies the tests make, so a caller that builds a movie at another rate
// must set it itself. The source movie is given only for a GIF take, whose trims are made from
// that movie and not from the GIF.
SavedTake takeOf(const QString& path, bool gif, double secs, std::optional<QString> source = {}) {
    SavedTake t;
    t.url = QUrl::fromLocalFile(path);
    t.gif = gif;
    t.seconds = secs;
    t.fps = 30;
    if (source) t.sourceMovie = QUrl::fromLocalFile(*source);
    return t;
}

} // namespace

// ---------------------------------------------------------------- GIF export

TEST(GifExport, FramesDelaysAndLoopAsAViewerReadsThem) {
    const QString dir = freshDir();
    // 60 frames at 30 a second make 2 s, which gives 30 GIF frames at 15 a second and 200
    // centiseconds in all.
    const QString movie = counterMovie(dir + QStringLiteral("/take.mp4"), 60, 30);
    const QString gif = dir + QStringLiteral("/take.gif");
    ASSERT_TRUE(GIFExporter::run(gifRequest(movie, gif)));

    const QJsonObject probed = probe(gif);
    const auto video = streamsOf(probed, QStringLiteral("video"));
    ASSERT_EQ(video.size(), 1u);
    EXPECT_EQ(video[0].value(QStringLiteral("codec_name")).toString(), QStringLiteral("gif"));
    EXPECT_EQ(streamInt(video[0], "nb_read_frames"), 30);
    EXPECT_EQ(streamInt(video[0], "width"), W);
    int total = 0;
    for (const QJsonValue& p : frameEntries(gif)) {
        // Seconds become centiseconds by rounding, not by truncation, because a decimal such as
        // 0.07 has no exact binary form and its product could fall just below the whole number.
        const int cs = int(std::lround(p.toObject().value(QStringLiteral("duration_time")).toString().toDouble() * 100));
        // A frame at 15 a second lasts 6.67 cs, which a GIF can't store, so each delay must be one
        // of the two whole neighbours. Twenty of 7 and ten of 6 make the 200 expected below.
        if (cs != 6 && cs != 7) ADD_FAILURE() << "delay " << cs;
        total += cs;
    }
    EXPECT_EQ(total, 200);
    // Frame i shows the movie's frame at i / 15 s: counter 2i; the palette
    // of a picture of three colours is exact.
    const std::vector<int> seen = counters(gif, W, H);
    // Fatal, because the loop below indexes thirty entries without a check of its own.
    ASSERT_EQ(seen.size(), 30u);
    for (int i = 0; i < 30; ++i)
        if (seen[size_t(i)] != 2 * i) ADD_FAILURE() << "frame " << i << " shows " << seen[size_t(i)];

    const auto info = media::gif::inspect(gif);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->loopCount, std::optional<int>(0));  // forever
    // A GIF of ours is as readable as any file the user saves, not owner-only.
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(gif).constData(), &st), 0);
    // The process's umask can be read only by setting it, so it is set to a placeholder and put
    // back at once. With a umask of 022 the expected mode is 0644, with 077 it is 0600.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0644 & ~mask);
    // The exporter's working files carry this prefix; none may stay beside the finished GIF.
    EXPECT_TRUE(filesStartingWith(dir, QStringLiteral(".tarnwick-")).isEmpty());
}

TEST(GifExport, ARangeStartsAtItsFrameAndItsDelaysAddUpToIt) {
    const QString dir = freshDir();
    const QString movie = counterMovie(dir + QStringLiteral("/take.mp4"), 90, 30);
    const QString gif = dir + QStringLiteral("/range.gif");
    // 0.1 s from 1.5 s: two frames, 7 and 3 centiseconds.
    ASSERT_TRUE(GIFExporter::run(gifRequest(movie, gif, TakeRange::fromSeconds(1.5, 1.6))));
    const auto info = media::gif::inspect(gif);
    ASSERT_TRUE(info);
    // The frame edges lie at 0, 6.67 and 10 cs. Rounded they are 0, 7 and 10, and the differences
    // are the delays 7 and 3, so rounding errors don't add up along the GIF.
    EXPECT_EQ(info->delays, (std::vector<int>{7, 3}));
    const std::vector<int> seen = counters(gif, W, H);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], 45);  // the frame at 1.5 s, decoded from the keyframe at 0
    EXPECT_EQ(seen[1], 47);  // 1.5 + 1/15 s
}

// Each delay is the difference of two rounded frame edges. For 0.2 s at 15 a second the edges are
// 0, 6.67, 13.33 and 20 cs, rounded 0, 7, 13 and 20, which gives 7, 6, 7. Rounding each delay on
// its own would give 7, 7, 7 and run 1 cs too long.
TEST(GifExport, DelaysAreWholeCentisecondsThatAddUpToTheLength) {
    struct Case {
        double seconds;
        int fps;
        std::vector<int> delays;
    };
    const Case cases[] = {
        {0.1, 15, {7, 3}},
        {0.2, 15, {7, 6, 7}},
        {1.0 / 15, 15, {7}},
        // The last frame would show for 0.3 cs: it goes into the one before.
        {0.2003, 15, {7, 6, 7}},
        {0.05, 15, {5}},
    };
    for (const Case& c : cases) {
        // The count comes first because delays() takes it as an argument; it is empty when the
        // length can't be turned into a count.
        const auto n = GIFExporter::frameCount(c.seconds, c.fps);
        ASSERT_TRUE(n);
        EXPECT_EQ(GIFExporter::delays(c.seconds, c.fps, *n), c.delays) << c.seconds;
    }
    const auto twoSeconds = GIFExporter::delays(2.0, 15, *GIFExporter::frameCount(2.0, 15));
    EXPECT_EQ(twoSeconds.size(), 30u);
    int sum = 0;
    for (int d : twoSeconds) sum += d;
    EXPECT_EQ(sum, 200);
    // 1e30 s at 15 a second is far more frames than an int64_t can hold, so the answer is empty
    // and not a wrapped number.
    EXPECT_FALSE(GIFExporter::frameCount(1e30, 15));
    // A range much shorter than one frame still gives one picture, never a GIF without frames.
    EXPECT_EQ(GIFExporter::frameCount(0.001, 15), std::optional<int64_t>(1));
}

TEST(GifExport, SizeWithinTheMaximumWidth) {
    struct Case {
        QSize in;
        int max;
        QSize out;
    };
    const Case cases[] = {
        {{2880, 1800}, 1200, {1200, 750}},
        {{1200, 900}, 1200, {1200, 900}},
        {{800, 600}, 1200, {800, 600}},
        {{640, 400}, 300, {300, 188}},  // 187.5 rounds up
        {{4000, 2}, 1200, {1200, 1}},   // 0.6 rounds to 1
        {{5000, 1}, 1200, {1200, 1}},   // at least one row
    };
    // The height follows the width's ratio: 1800 * 1200 / 2880 = 750. A picture already within the
    // maximum keeps its size and is not enlarged, as 800 x 600 shows.
    for (const Case& c : cases) EXPECT_EQ(GIFExporter::scaledSize(c.in, c.max), c.out) << c.in.width() << "x" << c.in.height();

    const QString dir = freshDir();
    const QString movie = counterMovie(dir + QStringLiteral("/wide.mp4"), 10, 30, 640, 400);
    const QString gif = dir + QStringLiteral("/wide.gif");
    GIFExporter::Request r = gifRequest(movie, gif);
    // The same 640 x 400 to 300 case as in the table, this time through a whole export, so the
    // written file must agree with scaledSize(), including the 187.5 that rounds up to 188.
    r.maxPixelWidth = 300;
    ASSERT_TRUE(GIFExporter::run(r));
    const auto video = streamsOf(probe(gif), QStringLiteral("video"));
    ASSERT_EQ(video.size(), 1u);
    EXPECT_EQ(streamInt(video[0], "width"), 300);
    EXPECT_EQ(streamInt(video[0], "height"), 188);
}

// The GIF's frames at every width and height, odd or not: the sampler gives
// what the scaler's own command line gives for the same movie, and a GIF of
// each width is written and reads back at its size.
TEST(GifExport, EverySizeGivesTheScalersPicture) {
    const QString dir = freshDir();
    // Two frames are enough, since the comparison below looks only at the first one and the size
    // is what varies.
    const QString large = counterMovie(dir + QStringLiteral("/take.mp4"), 2, 30, 640, 400);
    // Shrunk from a larger movie, and at the movie's own size (a take of an
    // area under the GIF's maximum width, converted without scaling).
    struct Case {
        QSize movie;
        QSize size;
    };
    std::vector<Case> cases;
    // Several of these lie one below, at and one above a multiple of 16, where code that works in
    // blocks has to treat the rest of a row apart. The last one is the movie's own size.
    for (const QSize size : {QSize(1, 1), QSize(2, 2), QSize(3, 3), QSize(15, 17), QSize(16, 16), QSize(17, 15),
                             QSize(31, 33), QSize(33, 31), QSize(297, 185), QSize(298, 197), QSize(301, 200),
                             QSize(300, 200), QSize(408, 255), QSize(640, 400)})
        cases.push_back({QSize(640, 400), size});
    for (const QSize own : {QSize(2, 2), QSize(16, 16), QSize(18, 14), QSize(34, 30), QSize(296, 184), QSize(298, 196),
                            QSize(300, 200), QSize(408, 254)})
        cases.push_back({own, own});
    for (const Case& c : cases) {
        const QSize size = c.size;
        const QString what = QStringLiteral("%1 x %2 from %3 x %4")
                                 .arg(size.width())
                                 .arg(size.height())
                                 .arg(c.movie.width())
                                 .arg(c.movie.height());
        // The smaller movies are named by width alone, so the widths in the second list must stay
        // different from one another, or two cases would ask for the same path.
        const QString movie = c.movie == QSize(640, 400)
                                  ? large
                                  : counterMovie(dir + QStringLiteral("/own-%1.mp4").arg(c.movie.width()), 2, 30,
                                                 c.movie.width(), c.movie.height());
        auto sampler = media::GifFrameSampler::open(movie, size);
        ASSERT_TRUE(sampler) << qPrintable(what);
        // The sampler has to be moved to a time before picture() is asked for; 0 is the first
        // frame, the same one that ffmpeg is told to write below.
        ASSERT_TRUE((*sampler)->moveTo(0)) << qPrintable(what);
        const auto picture = (*sampler)->picture();
        ASSERT_TRUE(picture) << qPrintable(what);
        ASSERT_EQ(picture->size(), size) << qPrintable(what);

        QByteArray plain;
        // The reference is ffmpeg's own scale filter with area averaging, writing one raw frame to
        // standard output. It uses the same target size and the bgra byte order, so the two
        // pictures can be compared byte by byte.
        ASSERT_EQ(run(QStringLiteral("ffmpeg"),
                      {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), movie, QStringLiteral("-frames:v"),
                       QStringLiteral("1"), QStringLiteral("-vf"),
                       QStringLiteral("scale=%1:%2:flags=area").arg(size.width()).arg(size.height()),
                       QStringLiteral("-f"), QStringLiteral("rawvideo"), QStringLiteral("-pix_fmt"), QStringLiteral("bgra"),
                       QStringLiteral("-")},
                      &plain),
                  0)
            << qPrintable(what);
        // Raw output has no row padding: width * height * 4 bytes exactly. The check is fatal
        // because the loop below walks the buffer by that size and would read past the end of a
        // shorter one.
        ASSERT_EQ(plain.size(), qsizetype(size.width()) * size.height() * 4) << qPrintable(what);
        int worst = 0;
        for (int y = 0; y < size.height(); ++y) {
            const auto* ours = picture->constScanLine(y);
            const auto* theirs = reinterpret_cast<const uchar*>(plain.constData()) + qsizetype(y) * size.width() * 4;
            // Every fourth byte is alpha, which a GIF frame doesn't take from the movie, so only
            // blue, green and red count towards the largest difference.
            for (int x = 0; x < size.width() * 4; ++x)
                if (x % 4 != 3) worst = std::max(worst, std::abs(int(ours[x]) - int(theirs[x])));
        }
        // A few levels out of 255 are allowed for rounding. Shifted columns or a spoilt right edge
        // would differ by far more at the borders of the counter's picture.
        EXPECT_LE(worst, 3) << qPrintable(what) << ": the largest difference from the scaler's own picture";
    }
    // Saved at widths that are not a multiple of the scaler's blocks: whole,
    // at their size.
    for (const int width : {298, 17, 1}) {
        // Width 17 gives a height of 10.6, rounded to 11, and width 1 gives 0.6, rounded to 1, so
        // the narrowest GIF is a single pixel.
        const QString gif = dir + QStringLiteral("/w%1.gif").arg(width);
        GIFExporter::Request r = gifRequest(large, gif);
        r.maxPixelWidth = width;
        ASSERT_TRUE(GIFExporter::run(r)) << width;
        const auto video = streamsOf(probe(gif), QStringLiteral("video"));
        ASSERT_EQ(video.size(), 1u) << width;
        EXPECT_EQ(streamInt(video[0], "width"), width);
    }
}

TEST(GifExport, RefusesBadArgumentsAndNeverReplacesAFile) {
    const QString dir = freshDir();
    const QString movie = counterMovie(dir + QStringLiteral("/take.mp4"), 10, 30);
    // Taken before the refused exports and compared after the last of them, so that one check
    // covers all the attempts.
    const QString before = QString::fromLatin1(videoPacketHash(movie));
    const QString existing = dir + QStringLiteral("/there.gif");
    ASSERT_TRUE(files::createExclusive(existing, "mine"));

    // The "/./" makes the destination a different string for the same file. Comparing the paths as
    // text would miss it, and the export would write over its own source.
    const auto self = GIFExporter::run(gifRequest(movie, dir + QStringLiteral("/./take.mp4")));
    ASSERT_FALSE(self);
    EXPECT_EQ(self.error().kind(), RecordingError::Kind::invalidOptions);
    EXPECT_EQ(self.error().description(), QStringLiteral("Choose valid movie and GIF files, frame rate and width."));

    const auto onto = GIFExporter::run(gifRequest(movie, existing));
    ASSERT_FALSE(onto);
    EXPECT_EQ(onto.error().kind(), RecordingError::Kind::outputExists);
    // The error alone doesn't show that the file was spared, so its content is read back as well.
    EXPECT_EQ(*files::readRegularFile(existing, 100), QByteArray("mine"));

    GIFExporter::Request slow = gifRequest(movie, dir + QStringLiteral("/x.gif"));
    // A rate of 0 gives no frame length, so it must be refused as an option before any movie is
    // read.
    slow.framesPerSecond = 0;
    EXPECT_EQ(GIFExporter::run(slow).error().kind(), RecordingError::Kind::invalidOptions);

    const QString notMovie = dir + QStringLiteral("/notes.mp4");
    ASSERT_TRUE(files::createExclusive(notMovie, "not a movie"));
    // The arguments are valid here and only the content is wrong, so the kind is exportFailed and
    // not invalidOptions. The destination must not exist afterwards, not even empty.
    const auto unreadable = GIFExporter::run(gifRequest(notMovie, dir + QStringLiteral("/y.gif")));
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().kind(), RecordingError::Kind::exportFailed);
    EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral("/y.gif")));
    EXPECT_EQ(QString::fromLatin1(videoPacketHash(movie)), before);  // the movie is never changed
}

TEST(GifExport, ARotatedMovieIsRefused) {
    const QString dir = freshDir();
    const QString movie = counterMovie(dir + QStringLiteral("/take.mp4"), 10, 30);
    const QString turned = dir + QStringLiteral("/turned.mp4");
    // The streams are copied and only the rotation tag is added, so the pictures are the same as
    // in a movie that exports well, and the refusal can come only from the rotation.
    ASSERT_EQ(run(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), movie,
                                            QStringLiteral("-c"), QStringLiteral("copy"), QStringLiteral("-metadata:s:v:0"),
                                            QStringLiteral("rotate=90"), turned}),
              0);
    const auto exported = GIFExporter::run(gifRequest(turned, dir + QStringLiteral("/t.gif")));
    ASSERT_FALSE(exported);
    EXPECT_EQ(exported.error().description(), QStringLiteral("A rotated movie can not be made a GIF."));
}

TEST(GifExport, CancellingLeavesNothingBehind) {
    const QString dir = freshDir();
    const QString movie = counterMovie(dir + QStringLiteral("/take.mp4"), 30, 30);
    const QString gif = dir + QStringLiteral("/c.gif");
    // The flag is set before the export starts, so the result doesn't depend on how fast the
    // export runs. It is shared, so the test can clear it for the second call.
    auto flag = std::make_shared<std::atomic<bool>>(true);
    // exportGIF() returns a coroutine task; QCoro::waitFor runs an event loop until it is done and
    // hands back its result.
    const auto exported = QCoro::waitFor(GIFExporter::exportGIF(gifRequest(movie, gif), flag));
    ASSERT_FALSE(exported);
    EXPECT_EQ(exported.error().kind(), RecordingError::Kind::cancelled);
    EXPECT_FALSE(QFileInfo::exists(gif));
    EXPECT_TRUE(filesStartingWith(dir, QStringLiteral(".tarnwick-")).isEmpty());
    // Not cancelled, the same call makes the GIF.
    flag->store(false);
    EXPECT_TRUE(QCoro::waitFor(GIFExporter::exportGIF(gifRequest(movie, gif), flag)));
    EXPECT_TRUE(QFileInfo::exists(gif));
}

// ---------------------------------------------------------------- palette

TEST(GifPalette, FewColoursStayExactManyStayClose) {
    // Three colours: exactly those.
    const QImage few = counterFrame(W, H, 1234);
    const media::IndexedPicture exact = GifPalette::quantize(few);
    EXPECT_EQ(exact.palette.size(), 3u);
    // Steps of 7 and 5 sample the picture without visiting each pixel. The palette holds colours
    // as 0xRRGGBB, so the pixel's alpha byte is masked off before the two are compared.
    for (int y = 0; y < H; y += 7)
        for (int x = 0; x < W; x += 5)
            if (exact.palette[exact.indices[size_t(y * W + x)]] != (few.pixel(x, y) & 0xffffff))
                ADD_FAILURE() << x << "," << y;

    // A photo-like picture: a smooth field with noise, far more than 256 colours.
    QImage photo(256, 160, QImage::Format_RGB32);
    // A fixed seed makes the same noise on each run, which keeps the limits on the error below
    // repeatable.
    QRandomGenerator rng(7);
    for (int y = 0; y < photo.height(); ++y)
        for (int x = 0; x < photo.width(); ++x) {
            // bounded(9) gives 0 to 8, so the noise runs from -4 to 4. The same n is added to all
            // three channels, and the clamp keeps the sums within 0 to 255.
            const int n = int(rng.bounded(9)) - 4;
            photo.setPixel(x, y, qRgb(std::clamp(x + n, 0, 255), std::clamp(y * 255 / 159 + n, 0, 255),
                                      std::clamp(128 + int(60 * std::sin(x / 20.0)) + n, 0, 255)));
        }
    const media::IndexedPicture cut = GifPalette::quantize(photo);
    // 256 is the most entries a GIF colour table can hold, and the most an index of one byte can
    // name.
    EXPECT_LE(cut.palette.size(), 256u);
    double sum = 0;
    int worst = 0;
    for (int y = 0; y < photo.height(); ++y)
        for (int x = 0; x < photo.width(); ++x) {
            const QRgb a = photo.pixel(x, y), b = cut.palette[cut.indices[size_t(y * photo.width() + x)]];
            // The error of a pixel is its worst channel, not a sum over the three. The shift binds
            // tighter than the mask, so b >> 16 & 0xff is the red byte.
            const int d = std::max({std::abs(qRed(a) - int(b >> 16 & 0xff)), std::abs(qGreen(a) - int(b >> 8 & 0xff)),
                                    std::abs(qBlue(a) - int(b & 0xff))});
            sum += d;
            worst = std::max(worst, d);
        }
    // The field fills much of the colour cube: 256 colours leave about 8
    // levels on the worst channel on average (a uniform 6 x 7 x 6 palette
    // leaves about 19).
    EXPECT_LT(sum / (photo.width() * photo.height()), 10.0) << worst;
    // The average could hide a few pixels with a quite wrong colour; this bounds each one.
    EXPECT_LT(worst, 32);
    // The same picture gives the same bytes.
    const media::IndexedPicture again = GifPalette::quantize(photo);
    EXPECT_EQ(again.palette, cut.palette);
    EXPECT_EQ(again.indices, cut.indices);
}

TEST(GifPalette, AnExportedPhotoStaysWithinThePalettesError) {
    const QString dir = freshDir();
    const QString movie = dir + QStringLiteral("/photo.mp4");
    {
        // The writer lives only in this block, so it is finished and destroyed before the exporter
        // opens the file.
        auto made = media::MovieWriter::create(movie);
        ASSERT_TRUE(made);
        const int v = (*made)->addVideo({W, H, 30});
        ASSERT_TRUE((*made)->start());
        QImage picture(W, H, QImage::Format_RGB32);
        QPainter p(&picture);
        QLinearGradient g(0, 0, W, H);
        g.setColorAt(0, QColor(20, 80, 200));
        g.setColorAt(0.5, QColor(240, 200, 60));
        g.setColorAt(1, QColor(90, 20, 40));
        p.fillRect(picture.rect(), g);
        // Painting must have ended before the picture is handed to the writer.
        p.end();
        // Multiplying before dividing keeps the rounding below one nanosecond per time and not
        // growing with i: frame 3 is at exactly 100,000,000 ns.
        for (int i = 0; i < 4; ++i) ASSERT_TRUE((*made)->writeVideo(v, picture, Nanos(i) * kSecond / 30));
        // The end time tells how long the last frame shows: it starts at 3/30 s and ends at 4/30
        // s.
        ASSERT_TRUE((*made)->finish(4 * kSecond / 30));
    }
    const QString gif = dir + QStringLiteral("/photo.gif");
    ASSERT_TRUE(GIFExporter::run(gifRequest(movie, gif)));
    // The GIF is compared with the frame decoded from the movie, not with the painted picture, so
    // what the video encoder lost isn't counted against the palette.
    auto frames = media::VideoFrames::open(movie);
    ASSERT_TRUE(frames);
    const auto source = (*frames)->at(0);
    // Two layers are checked: whether the read succeeded, and whether there is a frame at that
    // time.
    ASSERT_TRUE(source && *source);
    const std::vector<QImage> shown = colourFrames(gif, W, H);
    ASSERT_FALSE(shown.empty());
    double sum = 0;
    int worst = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const QRgb a = (*source)->image.pixel(x, y), b = shown[0].pixel(x, y);
            const int d = std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
            sum += d;
            worst = std::max(worst, d);
        }
    // The limits are tighter than for the noisy picture above, because a gradient between three
    // colours fills much less of the colour cube.
    EXPECT_LT(sum / (W * H), 4.0);
    EXPECT_LT(worst, 24);
}

// ---------------------------------------------------------------- posters

TEST(TakePoster, AMovieTakesItsMiddleFrameWithinTheBound) {
    const QString dir = freshDir();
    const QString movie = counterMovie(dir + QStringLiteral("/take.mp4"), 90, 30);
    const auto poster = TakeTrim::posterImage(takeOf(movie, false, 3.0), 520);
    ASSERT_TRUE(poster);
    EXPECT_EQ(poster->size(), QSize(W, H));
    EXPECT_EQ(counterOf(*poster), 45);  // 1.5 s, decoded on from the keyframe at 0

    const QString wide = counterMovie(dir + QStringLiteral("/wide.mp4"), 10, 30, 640, 400);
    const auto bounded = TakeTrim::posterImage(takeOf(wide, false, 10.0 / 30), 520);
    ASSERT_TRUE(bounded);
    // 640 wide is over the bound of 520, and 400 * 520 / 640 = 325 keeps the ratio. The poster
    // above was within it and kept its own size.
    EXPECT_EQ(bounded->size(), QSize(520, 325));
    EXPECT_FALSE(TakeTrim::posterImage(takeOf(dir + QStringLiteral("/missing.mp4"), false, 1), 520));
}

namespace {

// A GIF of 4 x 4 pixels whose frames use every disposal: red all over (kept),
// blue at the top-left (cleared after), green at the bottom-right (undone
// after), white at the top-right.
void writeDisposalGif(const QString& path) {
    // The helper returns void because the fatal ASSERT macros return from the function they stand
    // in, without a value.
    int err = 0;
    GifFileType* gif = EGifOpenFileName(QFile::encodeName(path).constData(), true, &err);
    ASSERT_NE(gif, nullptr);
    // Selects GIF89a, the version that defines the graphics control extension carrying the delay
    // and the disposal.
    EGifSetGifVersion(gif, true);
    GifColorType colours[4] = {{255, 0, 0}, {0, 0, 255}, {0, 255, 0}, {255, 255, 255}};
    ColorMapObject* map = GifMakeMapObject(4, colours);
    // The background index is 0, which is red in this palette. A reader that filled cleared areas
    // with the background colour would therefore show red where the test expects transparency.
    ASSERT_EQ(EGifPutScreenDesc(gif, 4, 4, 8, 0, map), GIF_OK);
    struct Frame {
        int x, y, w, h, colour, disposal;
    };
    const Frame frames[] = {{0, 0, 4, 4, 0, DISPOSE_DO_NOT},
                            {0, 0, 2, 2, 1, DISPOSE_BACKGROUND},
                            {2, 2, 2, 2, 2, DISPOSE_PREVIOUS},
                            {3, 0, 1, 1, 3, DISPOSE_DO_NOT}};
    for (const Frame& f : frames) {
        // A delay of 10 cs for each of four frames makes the 0.4 s that the poster test gives as
        // the take's length.
        GraphicsControlBlock gcb{f.disposal, false, 10, NO_TRANSPARENT_COLOR};
        GifByteType ext[4];
        EGifGCBToExtension(&gcb, ext);
        // The extension applies to the image that follows it, so it has to be written before that
        // image's descriptor.
        ASSERT_EQ(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext), GIF_OK);
        ASSERT_EQ(EGifPutImageDesc(gif, f.x, f.y, f.w, f.h, false, nullptr), GIF_OK);
        std::vector<GifPixelType> row(size_t(f.w), GifPixelType(f.colour));
        for (int y = 0; y < f.h; ++y) ASSERT_EQ(EGifPutLine(gif, row.data(), f.w), GIF_OK);
    }
    // giflib made its own copy of the map for the screen descriptor, so this one is still ours to
    // free.
    GifFreeMapObject(map);
    ASSERT_EQ(EGifCloseFile(gif, &err), GIF_OK);
}

} // namespace

TEST(TakePoster, AGifIsComposedByItsDisposalRules) {
    const QString gif = freshDir() + QStringLiteral("/d.gif");
    writeDisposalGif(gif);
    const QRgb red = qRgb(255, 0, 0), green = qRgb(0, 255, 0), white = qRgb(255, 255, 255), clear = 0;
    // The poster is frame 4 / 2 = 2: blue was cleared, green lies on red.
    const auto poster = TakeTrim::posterImage(takeOf(gif, true, 0.4), 520);
    ASSERT_TRUE(poster);
    // pixel() values are compared with plain ARGB colours, so the poster is first brought to a
    // format without premultiplied alpha.
    const QImage p = poster->convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(p.pixel(0, 0), clear);
    EXPECT_EQ(p.pixel(1, 1), clear);
    EXPECT_EQ(p.pixel(3, 3), green);
    // The white pixel belongs to the next frame, so the red of the first one still shows here.
    EXPECT_EQ(p.pixel(3, 0), red);
    // Frame 3: the green is undone, the white is drawn.
    const auto last = media::gif::composedFrame(gif, 3);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->pixel(3, 3), red);
    EXPECT_EQ(last->pixel(3, 0), white);
    // The area cleared after frame 1 stays clear in later frames; undoing the green restores only
    // what the green covered.
    EXPECT_EQ(last->pixel(0, 0), clear);
    // Frames count from 0, so with four of them index 4 is the first one past the end.
    EXPECT_FALSE(media::gif::composedFrame(gif, 4));
}

// ---------------------------------------------------------------- trimming

TEST(TakeTrimExport, TheKeptRangeIsFrameAccurateWithItsSound) {
    const QString dir = freshDir();
    const QString movie = counterMovie(dir + QStringLiteral("/take.mp4"), 90, 30, W, H, true);
    struct Case {
        double start, end;
        int first, last;
    };
    // Keyframes at 0 and 2 s; a start between frames keeps the frame that shows then.
    const Case cases[] = {{1.0, 2.0, 30, 59}, {1.01, 2.5, 30, 74}, {0.5, 3.0, 15, 89}, {2.0, 2.2, 60, 65}};
    // Numbers the outputs cut0 to cut3, so each export gets a free name. cut0 serves again below
    // as the file that already exists.
    int n = 0;
    for (const Case& c : cases) {
        const QString out = dir + QStringLiteral("/cut%1.mp4").arg(n++);
        const TakeRange range = TakeRange::fromSeconds(c.start, c.end);
        ASSERT_TRUE(TakeTrim::exportMovie(movie, range, out)) << c.start;
        const QJsonObject probed = probe(out);
        // The tolerance is a little more than one frame, which lasts 0.033 s.
        EXPECT_NEAR(seconds(probed), c.end - c.start, 0.04) << c.start;
        const std::vector<int> seen = counters(out, W, H);
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.front(), c.first) << c.start;
        // The end is not part of the range: a cut at 2.0 s ends with frame 59, since frame 60
        // starts at that very time. A start at 1.01 s is 30.3 frames in, so frame 30 is still
        // showing.
        EXPECT_EQ(seen.back(), c.last) << c.start;
        const auto audio = streamsOf(probed, QStringLiteral("audio"));
        ASSERT_EQ(audio.size(), 1u);
        EXPECT_NEAR(audio[0].value(QStringLiteral("duration")).toString().toDouble(), c.end - c.start, 0.05);
    }
    // Onto an existing file, or from a file that is no movie: refused, nothing written.
    const auto onto = TakeTrim::exportMovie(movie, TakeRange::fromSeconds(0, 1), dir + QStringLiteral("/cut0.mp4"));
    ASSERT_FALSE(onto);
    EXPECT_EQ(onto.error().kind(), RecordingError::Kind::outputExists);
    const QString junk = dir + QStringLiteral("/junk.mp4");
    ASSERT_TRUE(files::createExclusive(junk, "junk"));
    const auto unreadable = TakeTrim::exportMovie(junk, TakeRange::fromSeconds(0, 1), dir + QStringLiteral("/j.mp4"));
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().description(), QStringLiteral("This movie can not be trimmed."));
    EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral("/j.mp4")));
}

TEST(TakeTrimApply, TheFullTakeGoesToTheTrashOfItsVolume) {
    const QString dir = freshDir();
    // The space in the name matters: it must stay as it is in the Trash's files folder but become
    // %20 in the entry's Path.
    const QString take = counterMovie(dir + QStringLiteral("/tarnwick take.mp4"), 90, 30);
    const auto done = TakeTrim::apply(takeOf(take, false, 3.0), TakeRange::fromSeconds(1.0, 2.0), TakeTrim::Trash::system());
    ASSERT_TRUE(done) << done.error().description().toStdString();
    EXPECT_EQ(*done, TakeTrim::Replaced::Trashed);
    EXPECT_NEAR(seconds(probe(take)), 1.0, 0.04);
    // The trimmed movie now has the take's own path, and its first frame is the one at 1.0 s,
    // counter 30.
    EXPECT_EQ(counters(take, W, H).front(), 30);
    // The private data folder's Trash holds the full take and its entry.
    const QString trash = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Trash");
    const QString full = trash + QStringLiteral("/files/tarnwick take.mp4");
    ASSERT_TRUE(QFileInfo::exists(full));
    EXPECT_NEAR(seconds(probe(full)), 3.0, 0.04);
    const auto info = files::readRegularFile(trash + QStringLiteral("/info/tarnwick take.mp4.trashinfo"), 4096);
    ASSERT_TRUE(info);
    // The Trash entry stores the original path percent-encoded, with the slashes left as they are,
    // hence the "/" in the excluded characters.
    EXPECT_TRUE(info->contains("Path=" + QUrl::toPercentEncoding(take, "/"))) << info->constData();
    EXPECT_TRUE(filesStartingWith(dir, QStringLiteral(".tarnwick-")).isEmpty());
}

TEST(TakeTrimApply, WithoutATrashTheTakeIsReplacedInPlace) {
    const QString dir = freshDir();
    const QString take = counterMovie(dir + QStringLiteral("/t.mp4"), 60, 30);
    TakeTrim::Trash none;
    // Stands in for a volume without a Trash. Only the code unsupported allows replacing without
    // keeping the full take; the next test gives another code and expects a refusal.
    none.put = [](const QString&, const TakeTrim::Trash::Naming&) {
        return Result<files::Trashed>(fail(Error(Error::Code::unsupported, QStringLiteral("no Trash"))));
    };
    const auto done = TakeTrim::apply(takeOf(take, false, 2.0), TakeRange::fromSeconds(0.5, 1.5), none);
    ASSERT_TRUE(done);
    EXPECT_EQ(*done, TakeTrim::Replaced::InPlace);
    EXPECT_NEAR(seconds(probe(take)), 1.0, 0.04);
    // Hidden files are listed too, so a temporary file whose name starts with a dot would show up
    // as a second entry.
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("t.mp4")});
}

TEST(TakeTrimApply, AnyOtherTrashFailureLeavesTheTakeAsItWas) {
    const QString dir = freshDir();
    const QString take = counterMovie(dir + QStringLiteral("/t.mp4"), 60, 30);
    const QString before = QString::fromLatin1(videoPacketHash(take));
    TakeTrim::Trash broken;
    // A full Trash is not the same as no Trash: the full take could not be kept, so the trim must
    // stop, pass this error on and leave the take as it was.
    broken.put = [](const QString&, const TakeTrim::Trash::Naming&) {
        return Result<files::Trashed>(fail(Error(Error::Code::noSpace, QStringLiteral("Trash full"))));
    };
    const auto done = TakeTrim::apply(takeOf(take, false, 2.0), TakeRange::fromSeconds(0.5, 1.5), broken);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().description(), QStringLiteral("Trash full"));
    EXPECT_EQ(QString::fromLatin1(videoPacketHash(take)), before);
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("t.mp4")});
}

TEST(TakeTrimApply, ANewFileThatCannotMoveInBringsTheFullTakeBack) {
    const QString dir = freshDir();
    const QString take = counterMovie(dir + QStringLiteral("/t.mp4"), 30, 30);
    const QString before = QString::fromLatin1(videoPacketHash(take));
    // Calls the replacing step directly with a new file that was never made, so moving it into the
    // take's place can't succeed whatever happened to the take before.
    const auto done = TakeTrim::replace(take, dir + QStringLiteral("/.tarnwick-00000000dead.part"), TakeTrim::Trash::system());
    ASSERT_FALSE(done);
    EXPECT_EQ(QString::fromLatin1(videoPacketHash(take)), before);
    // Bringing the take back must remove its Trash entry as well, or the entry would name a file
    // that is no longer there.
    EXPECT_FALSE(QFileInfo::exists(qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Trash/info/t.mp4.trashinfo")));
}

TEST(TakeTrimApply, AGifTakeIsExportedAgainFromItsSourceMovie) {
    const QString dir = freshDir();
    const QString source = counterMovie(dir + QStringLiteral("/source.mp4"), 90, 30);
    const QString gif = dir + QStringLiteral("/take.gif");
    ASSERT_TRUE(GIFExporter::run(gifRequest(source, gif)));
    // 3 s at 15 a second. The trim to 1 s below must come down to 15 frames.
    ASSERT_EQ(media::gif::inspect(gif)->frameCount, 45);
    const auto done = TakeTrim::apply(takeOf(gif, true, 3.0, source), TakeRange::fromSeconds(1.0, 2.0), TakeTrim::Trash::system());
    ASSERT_TRUE(done);
    const auto info = media::gif::inspect(gif);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->frameCount, 15);
    EXPECT_EQ(info->loopCount, std::optional<int>(0));
    const std::vector<int> seen = counters(gif, W, H);
    ASSERT_EQ(seen.size(), 15u);
    // The new GIF begins at 1.0 s of the source, which is counter 30 at 30 frames a second.
    EXPECT_EQ(seen.front(), 30);
    EXPECT_TRUE(QFileInfo::exists(source));  // the source stays for the next trim
}

// ---------------------------------------------------------------- words

TEST(TakeWords, LengthTexts) {
    // Seconds are rounded to the nearest whole and are at least 1: 59.5 becomes 60 and shows as
    // 1:00, while 3599.4 stays below the hour. NaN and infinity have no length to show and give
    // the same text as 0. Hours appear only from 3600 on: 3725 is 1 h, 2 min and 5 s.
    const std::pair<double, const char*> cases[] = {
        {0.4, "0:01"},    {0, "0:01"},        {-5, "0:01"},       {std::nan(""), "0:01"}, {59.5, "1:00"},
        {61, "1:01"},     {3599.4, "59:59"},  {3600, "1:00:00"},  {3725, "1:02:05"},      {HUGE_VAL, "0:01"},
    };
    for (const auto& [s, text] : cases) EXPECT_EQ(TakeWords::duration(s), QLatin1String(text)) << s;
}
