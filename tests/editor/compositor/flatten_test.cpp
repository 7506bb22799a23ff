// The flatten's pipeline: what the finished picture holds and in which
// order (grown canvas, crop, region layer, spotlight, image marks under the
// rest, stamp, frame, output scale), the output geometry the canvas shares,
// flattens on many threads at once, over-budget requests and crops that
// leave nothing of the uncropped picture in the saved file.
#include "compositor_fixtures.h"
#include "core/image_writer.h"
#include "core/stamp_renderer.h"
#include "editor/compositor/editor_compositor.h"
#include "editor/compositor/output_geometry.h"
#include "media/images.h"
#include "support/process_state.h"
#include "support/test_env.h"
#include "system/files.h"

#include <QCoreApplication>
#include <QFile>
#include <QPainter>
#include <QtEndian>
#include <atomic>
#include <gtest/gtest.h>
#include <latch>
#include <thread>

using namespace tw;
using namespace tw::test;
namespace EC = EditorCompositor;
using Tool = AnnotationTool;

namespace {

bool samePixels(const QImage& a, const QImage& b) {
    return a.size() == b.size() &&
           a.convertToFormat(QImage::Format_ARGB32_Premultiplied) == b.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

bool isRed(const QColor& c) { return c.red() > 200 && c.green() < 90 && c.blue() < 90; }

StampSpec caption(StampPosition position) {
    StampSpec s;
    s.text = QStringLiteral("tarnwick 09:41");
    s.position = position;
    return s;
}

} // namespace

TEST(Flatten, WithoutEditsGivesThePictureItself) {
    const QImage base = desk(64, 40);
    const QImage out = EC::flatten(base, {});
    EXPECT_TRUE(samePixels(out, base));
    // Select, crop-less spotlight-free marks that draw nothing change nothing either.
    EXPECT_TRUE(samePixels(EC::flatten(base, {markOf(Tool::select)}), base));
    EXPECT_TRUE(EC::flatten(QImage(), {arrowMark({1, 1}, {5, 5})}).isNull());
}

TEST(Flatten, TheLastUsableCropDecides) {
    const QImage base = desk(100, 80);
    const Annotation early = rectMark(Tool::crop, Rect(10, 10, 30, 20), 0, 1);
    const Annotation late = rectMark(Tool::crop, Rect(50, 40, 40, 30), 0, 2);
    const Annotation outside = rectMark(Tool::crop, Rect(300, 300, 10, 10), 0, 3);
    EXPECT_EQ(EC::flatten(base, {early, late}).size(), QSize(40, 30));
    EXPECT_EQ(EC::flatten(base, {early, outside}).size(), QSize(30, 20));
    // The crop's pixels are the picture's pixels under it (rows counted from the top).
    const QImage cut = EC::flatten(base, {late});
    EXPECT_TRUE(samePixels(cut, base.copy(50, 80 - 70, 40, 30)));
}

TEST(Flatten, MarksPastTheEdgeGrowTheCanvasWithTheBorderColour) {
    const QImage base = flat(100, 60, QColor(250, 250, 250));
    const Annotation arrow = arrowMark({-30, 30}, {60, 30}, 4, 1);
    const std::optional<Rect> grown = Annotation::expandedCanvas({arrow}, Size(100, 60));
    ASSERT_TRUE(grown);
    const QImage out = EC::flatten(base, {arrow});
    ASSERT_EQ(out.size(), QSize(int(grown->width()), int(grown->height())));
    const int dx = int(-grown->minX()), dy = int(-grown->minY());
    // The added strip takes the picture's border colour, the mark crosses it,
    // and the picture keeps its pixels at its place.
    EXPECT_EQ(at(out, 2, dy + 55), QColor(250, 250, 250));
    EXPECT_TRUE(isRed(at(out, dx - 20, dy + 30)));
    EXPECT_EQ(at(out, dx + 90, dy + 5), QColor(250, 250, 250));
    // With a crop there is no growth: the result is the crop.
    EXPECT_EQ(EC::flatten(base, {arrow, rectMark(Tool::crop, Rect(0, 0, 50, 40), 0, 2)}).size(), QSize(50, 40));
}

TEST(Flatten, ImageMarksLieUnderEveryOtherMark) {
    QImage green(20, 20, QImage::Format_ARGB32_Premultiplied);
    green.fill(QColor(0, 200, 0));
    Annotation picture = rectMark(Tool::overlay, Rect(20, 20, 60, 40), 0, 1);
    picture.imagePNG = *images::encodePng(green);
    const Annotation arrow = arrowMark({10, 40}, {90, 40}, 6, 2);
    const QImage out = EC::flatten(flat(100, 80, Qt::white), {arrow, picture});
    EXPECT_TRUE(isRed(at(out, 50, 40))) << "the arrow listed first is still on top";
    EXPECT_EQ(at(out, 50, 25), QColor(0, 200, 0));
}

TEST(Flatten, SpotlightDimsThePictureButNotTheMarks) {
    Annotation hole = rectMark(Tool::spotlight, Rect(10, 10, 40, 40), 0, 1);
    hole.dim = 0.5;
    const Annotation arrow = arrowMark({60, 70}, {150, 70}, 6, 2);
    const Annotation sticking = rectMark(Tool::rect, Rect(170, 20, 60, 20), 2, 3);  // grows the canvas
    const QImage out = EC::flatten(flat(200, 100, Qt::white), {hole, arrow, sticking});
    const std::optional<Rect> grown = Annotation::expandedCanvas({hole, arrow, sticking}, Size(200, 100));
    ASSERT_TRUE(grown);
    EXPECT_EQ(at(out, 30, 30), QColor(Qt::white)) << "inside the hole";
    const QColor dimmed = at(out, 100, 30);
    EXPECT_NEAR(dimmed.red(), 128, 2);
    EXPECT_NEAR(at(out, int(grown->width()) - 2, 60).red(), 128, 2) << "the grown canvas is dimmed too";
    EXPECT_TRUE(isRed(at(out, 100, 70))) << "marks lie above the dim at full strength";
}

TEST(Flatten, OutputScale) {
    const QImage base = desk(3, 3);
    for (double s : {1.0, 0.0, -1.0, double(NAN), double(INFINITY)}) EXPECT_EQ(EC::flatten(base, {}, {}, {}, {}, s).size(), QSize(3, 3));
    EXPECT_EQ(EC::flatten(base, {}, {}, {}, {}, 0.5).size(), QSize(2, 2));
    EXPECT_EQ(EC::flatten(desk(1, 1), {}, {}, {}, {}, 0.5).size(), QSize(1, 1));
    EXPECT_EQ(EC::flatten(desk(40, 20), {}, {}, {}, {}, 2.0).size(), QSize(80, 40));
}

TEST(Flatten, StampOfACropSitsInsideTheCropAndInsideTheFrame) {
    const QImage base = desk(200, 120);
    const Annotation crop = rectMark(Tool::crop, Rect(20, 10, 150, 90), 0, 1);
    const StampSpec stamp = caption(StampPosition::CaptionBelow);
    Backdrop b;
    b.enabled = true;
    const QImage out = EC::flatten(base, {crop}, b, stamp, std::nullopt, std::nullopt);
    const int band = StampRenderer::added(stamp, 90).bottom;
    ASSERT_GT(band, 0);
    const Size ground = b.groundInsets(Size(150, 90 + band));
    EXPECT_EQ(out.size(), QSize(int(150 + 2 * ground.width), int(90 + band + 2 * ground.height)));
    // The caption strip is dark and lies just above the frame's bottom margin.
    const QColor strip = at(out, out.width() / 2, int(ground.height) + 2);
    EXPECT_LT(strip.lightness(), 60);
}

TEST(Flatten, ACallersRegionLayerIsUsedAndAWrongOneIgnored) {
    const QImage base = flat(40, 30, Qt::white);
    const QImage layer = flat(40, 30, QColor(10, 20, 30));
    EXPECT_EQ(at(EC::flatten(base, {}, {}, {}, layer, {}), 5, 5), QColor(10, 20, 30));
    EXPECT_EQ(at(EC::flatten(base, {}, {}, {}, flat(10, 10, Qt::black), {}), 5, 5), QColor(Qt::white));
}

// The canvas lays its view out with these; the flatten must come out this size.
TEST(Flatten, OutputGeometryMatchesTheFlattenedSize) {
    const QImage base = desk(300, 200);
    Backdrop off;
    Backdrop square;
    square.enabled = true;
    square.ratio = BackdropRatio::square;
    Backdrop wide;
    wide.enabled = true;
    wide.padding = 0.12;
    wide.ratio = BackdropRatio::sixteenNine;
    const Annotation crop = rectMark(Tool::crop, Rect(30.4, 20.6, 200.2, 120.2), 0, 1);
    const Annotation out = arrowMark({-50, 100}, {80, 250}, 5, 2);
    struct Case {
        std::vector<Annotation> marks;
        Backdrop backdrop;
        std::optional<StampSpec> stamp;
    };
    const std::vector<Case> cases{
        {{}, off, std::nullopt},
        {{crop}, off, std::nullopt},
        {{out}, off, std::nullopt},
        {{out}, square, caption(StampPosition::CaptionAbove)},
        {{crop}, wide, caption(StampPosition::CaptionBelow)},
        {{crop, out}, square, caption(StampPosition::BottomRight)},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const EC::OutputGeometry g = EC::outputGeometry(Size(300, 200), c.marks, c.backdrop, c.stamp);
        const QImage flat = EC::flatten(base, c.marks, c.backdrop, c.stamp, std::nullopt, std::nullopt);
        EXPECT_EQ(flat.size(), QSize(int(g.pixels.width), int(g.pixels.height))) << "case " << i;
    }
}

TEST(OutputGeometry, TheVisibleArea) {
    const Annotation crop = rectMark(Tool::crop, Rect(10.4, 10.6, 20.2, 20.2), 0, 1);
    const Annotation out = rectMark(Tool::rect, Rect(90, 90, 30, 30), 2, 2);
    EXPECT_FALSE(EC::visibleImageBounds(std::nullopt, {crop}));
    EXPECT_EQ(EC::visibleImageBounds(std::nullopt, {}, Rect(1, 2, 3, 4)), Rect(1, 2, 3, 4));
    EXPECT_EQ(EC::visibleImageBounds(Size(100, 100), {crop, out}, Rect(1, 2, 3, 4)), Rect(1, 2, 3, 4));
    EXPECT_EQ(EC::visibleImageBounds(Size(100, 100), {out, crop}), Rect(10, 10, 21, 21));
    EXPECT_EQ(EC::visibleImageBounds(Size(100, 100), {out}), Annotation::expandedCanvas({out}, Size(100, 100)));
    EXPECT_EQ(EC::visibleImageBounds(Size(100, 100), {}), Rect(0, 0, 100, 100));
}

TEST(OutputGeometry, CaptionBandsAndMargins) {
    const std::optional<Rect> v = Rect(0, 0, 1000, 500);
    EXPECT_EQ(EC::stampInsets(std::nullopt, v), StampRows{});
    EXPECT_EQ(EC::stampInsets(caption(StampPosition::CaptionBelow), std::nullopt), StampRows{});
    EXPECT_EQ(EC::stampInsets(caption(StampPosition::TopLeft), v), StampRows{});
    const StampRows below = EC::stampInsets(caption(StampPosition::CaptionBelow), Rect(0, 0, 1000, 499.5));
    EXPECT_EQ(below, StampRenderer::added(caption(StampPosition::CaptionBelow), 500)) << "height rounded half away";
    EXPECT_EQ(below.top, 0);
    EXPECT_GT(below.bottom, 0);
    EXPECT_EQ(EC::stampInsets(caption(StampPosition::CaptionAbove), v).bottom, 0);

    // The backdrop's margins of a 1000 x 500 picture.
    Backdrop b;
    b.enabled = true;
    struct Row {
        BackdropRatio ratio;
        Size insets;
    };
    for (const Row& r : {Row{BackdropRatio::autoRatio, Size(40, 40)}, Row{BackdropRatio::square, Size(40, 290)},
                         Row{BackdropRatio::nineSixteen, Size(40, 710)}}) {
        b.ratio = r.ratio;
        EXPECT_EQ(EC::groundInsets(b, v, {}), r.insets) << rawValue(r.ratio).toStdString();
    }
    b.ratio = BackdropRatio::autoRatio;
    EXPECT_EQ(EC::groundInsets(b, std::nullopt, {}), Size());
    // Caption bands count toward the height the margin is worked out for.
    b.ratio = BackdropRatio::square;
    EXPECT_EQ(EC::groundInsets(b, v, StampRows{0, 100}), b.groundInsets(Size(1000, 600)));
    b.enabled = false;
    EXPECT_EQ(EC::groundInsets(b, v, {}), Size());
    EXPECT_EQ(EC::outputPixelSize(v, StampRows{10, 20}, Size(40, 290)), Size(1080, 1110));
    EXPECT_EQ(EC::outputPixelSize(std::nullopt, StampRows{10, 20}, Size(40, 290)), Size());
}

namespace {

std::atomic<int> gWarnings{0};
void countWarnings(QtMsgType type, const QMessageLogContext&, const QString&) {
    if (type != QtDebugMsg && type != QtInfoMsg) ++gWarnings;
}

} // namespace

// The canvas flattens on a pool thread while the window copies on the GUI
// thread: every caller must get the same pixels.
TEST(Flatten, EightThreadsAtOnceGiveIdenticalPictures) {
    const QImage base = desk(480, 300);
    std::vector<Annotation> marks{arrowMark({20, 20}, {300, 200}, 5, 1), rectMark(Tool::blur, Rect(40, 60, 120, 90), 8, 2),
                                  rectMark(Tool::mosaic, Rect(260, 40, 140, 80), 10, 3),
                                  textMark(Rect(200, 240, 200, 30), QStringLiteral("Same on every thread"), 18,
                                           TextLook::label, {0.12, 0.42, 0.95, 1})};
    Annotation sketched = rectMark(Tool::ellipse, Rect(300, 150, 120, 80), 4, 4);
    sketched.handDrawn = true;
    marks.push_back(sketched);
    Annotation step = markOf(Tool::step, 3, 5);
    step.points = {{60, 250}};
    step.text = QStringLiteral("7");
    marks.push_back(step);
    Annotation lens = rectMark(Tool::magnifier, Rect(60, 100, 30, 30), 2, 6);
    marks.push_back(lens);
    Backdrop b;
    b.enabled = true;
    b.noise = 0.3;
    const StampSpec stamp = caption(StampPosition::CaptionAbove);

    const QImage reference = EC::flatten(base, marks, b, stamp, std::nullopt, 0.8);
    gWarnings = 0;
    const QtMessageHandler before = qInstallMessageHandler(countWarnings);
    std::vector<QImage> results(8);
    std::latch ready(8);  // all eight start together
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            ready.arrive_and_wait();
            results[size_t(i)] = EC::flatten(base, marks, b, stamp, std::nullopt, 0.8);
        });
    for (std::thread& t : threads) t.join();
    qInstallMessageHandler(before);
    for (const QImage& r : results) EXPECT_TRUE(samePixels(r, reference));
    EXPECT_EQ(gWarnings.load(), 0) << "nothing that belongs to the GUI thread is touched";
}

// A request over the memory budget gives the step's fallback without
// allocating it: the process's peak memory stays far below what one of
// them would take.
TEST(Flatten, OverBudgetRequestsFailCleanly) {
    const QImage base = desk(200, 100);
    tw::test::resetOwnPeak();  // where the kernel cannot, the peak so far is lower than one such layer
    const qint64 peakBefore = tw::test::peakKb(QCoreApplication::applicationPid());
    // A mark far outside would grow the canvas to gigabytes: the unedited picture.
    const Annotation far = arrowMark({10, 10}, {4.0e6, 50}, 4, 1);
    EXPECT_TRUE(samePixels(EC::flatten(base, {far}), base));
    const Annotation broken = arrowMark({10, 10}, {NAN, INFINITY}, 4, 2);
    EXPECT_FALSE(EC::flatten(base, {broken}).isNull());
    // An output scale past the budget keeps the unscaled result.
    EXPECT_EQ(EC::flatten(base, {}, {}, {}, {}, 2000.0).size(), QSize(200, 100));
    // A frame past the budget leaves the picture unframed.
    Backdrop huge;
    huge.enabled = true;
    huge.padding = 1e6;
    EXPECT_EQ(EC::flatten(base, {}, huge, {}, {}, {}).size(), QSize(200, 100));
    EXPECT_LT(tw::test::peakKb(QCoreApplication::applicationPid()) - peakBefore, 256 * 1024)
        << "a layer past the budget was made";
    EXPECT_FALSE(EC::withinBudget(70000, 70000));
    EXPECT_FALSE(EC::withinBudget(0.5, 10));
    EXPECT_TRUE(EC::withinBudget(3840, 2160));
}

// Marks read from a damaged session may hold absurd numbers: they draw what
// they can, quietly, and never ask for a huge layer.
TEST(Flatten, AbsurdNumbersDrawQuietly) {
    std::vector<Annotation> marks{rectMark(Tool::crop, Rect(0, 0, 150, 80), 0, 1)};
    for (Tool t : kAllAnnotationTools)
        for (double v : {1e12, -1e12, double(NAN), double(INFINITY), 1e300}) {
            if (t == Tool::crop) continue;
            Annotation a = markOf(t, 5, 3);
            a.points = {{10, 10}, {v, 20}, {30, v}};
            a.rect = Rect(5, 5, v, 30);
            a.text = QStringLiteral("x");
            a.handDrawn = a.variableWidth = a.textOnly = true;
            a.bend = a.zoom = v;
            a.smoothing = 3;
            a.regions = std::vector<Rect>{Rect(0, 0, v, v)};
            marks.push_back(a);
            Annotation wide = markOf(t, v, 4);
            wide.points = {{10, 10}, {50, 20}};
            wide.rect = Rect(5, 5, 40, 30);
            wide.fontSize = v;
            wide.text = QStringLiteral("yy");
            marks.push_back(wide);
        }
    gWarnings = 0;
    const QtMessageHandler before = qInstallMessageHandler(countWarnings);
    const QImage out = EC::flatten(desk(200, 100), marks);
    qInstallMessageHandler(before);
    EXPECT_EQ(out.size(), QSize(150, 80));
    EXPECT_EQ(gWarnings.load(), 0);
}

namespace {

// The chunks of a PNG file in order, or nothing when the file does not end
// exactly with its IEND chunk.
std::optional<QList<QByteArray>> pngChunks(const QByteArray& file) {
    static const QByteArray signature("\x89PNG\r\n\x1a\n", 8);
    if (!file.startsWith(signature)) return std::nullopt;
    QList<QByteArray> types;
    qsizetype pos = 8;
    while (pos + 12 <= file.size()) {
        const quint32 length = qFromBigEndian<quint32>(file.constData() + pos);
        const QByteArray type = file.mid(pos + 4, 4);
        types.push_back(type);
        pos += 12 + qsizetype(length);
        if (type == "IEND") return pos == file.size() ? std::optional(types) : std::nullopt;
    }
    return std::nullopt;
}

} // namespace

// A crop must not leave the uncropped picture in the file: the output is a
// picture of its own, and the file written over a larger one ends with it.
TEST(Flatten, ACroppedFileHoldsNothingOfTheUncroppedPicture) {
    QImage base = flat(400, 300, QColor(255, 0, 255));
    {
        QPainter p(&base);
        p.fillRect(QRect(100, 100, 120, 80), QColor(20, 160, 90));
    }
    const Annotation crop = rectMark(Tool::crop, Rect(100, 120, 120, 80), 0, 1);
    const QImage out = EC::flatten(base, {crop});
    ASSERT_EQ(out.size(), QSize(120, 80));
    EXPECT_NE(out.constBits(), base.constBits());
    EXPECT_LE(out.sizeInBytes(), qsizetype(120) * 80 * 4) << "the result holds just its own pixels";
    const QRgb* px = reinterpret_cast<const QRgb*>(out.constBits());
    for (qsizetype i = 0; i < out.sizeInBytes() / 4; ++i)
        ASSERT_NE(qRgb(qRed(px[i]), qGreen(px[i]), qBlue(px[i])), qRgb(255, 0, 255)) << "pixel " << i;

    const QString path = freshDir(QStringLiteral("crop")) + QStringLiteral("/shot.png");
    const QByteArray whole = *ImageWriter::pngData(base);
    ASSERT_TRUE(files::writeAtomic(path, whole));
    const QByteArray cropped = *ImageWriter::pngData(out);
    ASSERT_LT(cropped.size(), whole.size());
    ASSERT_TRUE(files::writeAtomic(path, cropped));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray onDisk = f.readAll();
    EXPECT_EQ(onDisk, cropped);
    const auto chunks = pngChunks(onDisk);
    ASSERT_TRUE(chunks) << "the file must end right after its IEND chunk";
    EXPECT_EQ(chunks->count(QByteArray("IEND")), 1);
    const auto decoded = images::decode(onDisk);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->size(), QSize(120, 80));
    EXPECT_EQ(decoded->convertToFormat(QImage::Format_RGB32).pixel(10, 10), qRgb(20, 160, 90));
}
