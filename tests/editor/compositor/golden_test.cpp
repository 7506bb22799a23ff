// Golden pictures of finished flattens: each scene is drawn with the pinned
// test font and compared with its PNG under golden/ within a tolerance.
// Every run also leaves what it drew in <build>/compositor-golden/ to look
// at; TW_UPDATE_GOLDEN=1 writes the drawings as the new goldens.
#include "compositor_fixtures.h"
#include "core/stamp.h"
#include "editor/compositor/editor_compositor.h"
#include "editor/compositor/mark_drawing.h"
#include "media/images.h"
#include "support/test_env.h"

#include <QBuffer>
#include <QDir>
#include <QFontInfo>
#include <QGuiApplication>
#include <QPainter>
#include <functional>
#include <gtest/gtest.h>

using namespace tw;
using namespace tw::test;
namespace EC = EditorCompositor;
using Tool = AnnotationTool;

namespace {

// Channels run from 0 to 1. Every golden that uses one of these colours changes with it, so an
// edit here means writing those PNGs anew.
constexpr AnnotationRGBA kRed{0.93, 0.21, 0.21, 1};
constexpr AnnotationRGBA kBlue{0.12, 0.42, 0.95, 1};
constexpr AnnotationRGBA kYellow{1.0, 0.84, 0.04, 1};
constexpr AnnotationRGBA kGreen{0.16, 0.7, 0.35, 1};

// The last number handed to arrowMark, markOf and rectMark gives the mark its id. The wobble of
// hand-drawn marks is seeded by that id, so renumbering sketched or line changes the picture even
// though no geometry moved.
QImage arrows() {
    Annotation classic = arrowMark({20, 170}, {140, 125}, 4, 1);
    Annotation tapered = arrowMark({20, 130}, {140, 85}, 6, 2);
    tapered.arrowStyle = ArrowStyle::tapered;
    Annotation slim = arrowMark({20, 90}, {140, 45}, 4, 3);
    slim.arrowStyle = ArrowStyle::slim;
    slim.strokeColor = kBlue;
    Annotation bent = arrowMark({170, 160}, {300, 160}, 5, 4);
    bent.bend = 30;
    Annotation sketched = arrowMark({170, 110}, {300, 70}, 4, 5);
    sketched.handDrawn = true;
    sketched.strokeColor = kGreen;
    Annotation line = markOf(Tool::line, 3, 6);
    line.points = {{170, 35}, {300, 25}};
    // A hand-drawn line of two points without a bend comes out straight, as the mark tests check,
    // so the bend matters to how this one looks.
    line.bend = -15;
    line.handDrawn = true;
    Annotation faint = arrowMark({20, 20}, {140, 20}, 8, 7);
    faint.opacity = 0.5;
    return EC::flatten(desk(320, 200), {classic, tapered, slim, bent, sketched, line, faint});
}

// Marks are placed with y up, so the boxes at y 110 form the upper row and those at y 15 the lower
// one. The first box spans y 110 to 180 and so ends 20 pixels under the top edge of the 200 high
// canvas.
QImage shapes() {
    Annotation box = rectMark(Tool::rect, Rect(15, 110, 80, 70), 3, 1);
    Annotation rounded = rectMark(Tool::rect, Rect(115, 110, 80, 70), 4, 2);
    rounded.cornerRadius = 14;
    rounded.strokeColor = kBlue;
    Annotation sketched = rectMark(Tool::rect, Rect(215, 110, 90, 70), 3, 3);
    sketched.handDrawn = true;
    Annotation tinted = rectMark(Tool::rect, Rect(15, 15, 80, 75), 3, 4);
    tinted.fill = true;
    tinted.fillColor = kYellow;
    tinted.fillOpacity = 0.3;
    Annotation oval = rectMark(Tool::ellipse, Rect(115, 15, 80, 75), 4, 5);
    oval.fill = true;
    oval.strokeColor = kGreen;
    Annotation sketchedOval = rectMark(Tool::ellipse, Rect(215, 15, 90, 75), 3, 6);
    sketchedOval.handDrawn = true;
    return EC::flatten(desk(320, 200), {box, rounded, sketched, tinted, oval, sketchedOval});
}

QImage strokes() {
    Annotation pen = markOf(Tool::pen, 4, 1);
    // The points go in pairs, two at y 172 and then two at y 148, from x 20 to 140. That gives the
    // smoothing real corners to round.
    for (int i = 0; i <= 20; ++i) pen.points.emplace_back(20 + i * 6, 160 + ((i % 4) < 2 ? 12 : -12));
    pen.smoothing = 3;
    Annotation varied = markOf(Tool::pen, 6, 2);
    // 41 points from x 20 to 160 follow a sine between y 85 and 135. The angle ends at 40 / 5 = 8
    // radians, a little over one full wave, so the varied width is seen on rising and falling
    // parts.
    for (int i = 0; i <= 40; ++i) varied.points.emplace_back(20 + i * 3.5, 110 + 25 * std::sin(i / 5.0));
    varied.variableWidth = true;
    varied.strokeColor = kBlue;
    varied.opacity = 0.8;
    Annotation dot = markOf(Tool::pen, 10, 3);
    // A pen mark with a single point is drawn as a dot whose diameter is the stroke width, here
    // 10.
    dot.points = {{175, 160}};
    Annotation marker = markOf(Tool::highlighter, 18, 4);
    marker.strokeColor = kYellow;
    marker.points = {{200, 120}, {250, 126}, {300, 118}};
    Annotation flatMarker = markOf(Tool::highlighter, 18, 5);
    flatMarker.strokeColor = kGreen;
    flatMarker.flatCap = true;
    flatMarker.points = {{30, 40}, {150, 40}};
    Annotation snapped = markOf(Tool::highlighter, 18, 6);
    snapped.strokeColor = kYellow;
    snapped.points = {{170, 60}, {300, 60}};
    // With regions set, the marker paints these two bands and leaves out the stroke along its
    // points.
    snapped.regions = std::vector<Rect>{Rect(165, 50, 140, 18), Rect(165, 26, 90, 18)};
    return EC::flatten(desk(320, 200), {pen, varied, dot, marker, flatMarker, snapped});
}

QImage texts() {
    std::vector<Annotation> marks;
    const TextLook looks[] = {TextLook::plain, TextLook::outlined, TextLook::shadow, TextLook::marker,
                              TextLook::label, TextLook::pill,     TextLook::callout};
    const AnnotationRGBA inks[] = {kRed, kBlue, kRed, kYellow, kYellow, kBlue, kGreen};
    // looks and inks are paired by index and the count 7 is written out, so a new look needs an
    // entry in both arrays, a higher bound and a taller canvas. The boxes go down the page from y
    // 260 for i = 0 to y 20 for i = 6, each 24 high with 16 between them.
    for (int i = 0; i < 7; ++i) {
        Annotation t = textMark(Rect(30, 300 - 40 * (i + 1), 150, 24), QStringLiteral("Look %1 ok").arg(i), 18,
                                looks[i], inks[i]);
        // The tail of a callout runs to its first point; without one it would have none. The
        // target lies well to the right of the box, which ends at x 180.
        if (looks[i] == TextLook::callout) t.points = {{290, 40}};
        marks.push_back(t);
    }
    Annotation wrapped = textMark(Rect(220, 150, 110, 90), QStringLiteral("wraps inside its box"), 16,
                                  TextLook::plain, kBlue);
    wrapped.wraps = true;
    marks.push_back(wrapped);
    return EC::flatten(desk(360, 310), marks);
}

// One, two and three digits are set in different sizes to fit the same disc, and the yellow disc
// takes dark digits where the others take white.
QImage instruments() {
    Annotation one = markOf(Tool::step, 2, 1);
    one.points = {{30, 170}};
    one.text = QStringLiteral("1");
    Annotation twelve = markOf(Tool::step, 2, 2);
    twelve.points = {{75, 170}};
    twelve.text = QStringLiteral("12");
    twelve.strokeColor = kYellow;
    Annotation hundred = markOf(Tool::step, 2, 3);
    hundred.points = {{120, 170}};
    hundred.text = QStringLiteral("100");
    Annotation ruler = markOf(Tool::measure, 2, 4);
    ruler.points = {{20, 120}, {150, 120}};
    ruler.text = QStringLiteral("130 px");
    ruler.strokeColor = kBlue;
    // The rect is the area that is looked at, the point is the centre of the lens, and at zoom 3
    // each source pixel is drawn 3 wide.
    Annotation lens = rectMark(Tool::magnifier, Rect(210, 130, 24, 20), 2, 5);
    lens.points = {{260, 60}};
    lens.zoom = 3;
    return EC::flatten(desk(320, 200), {one, twelve, hundred, ruler, lens});
}

QByteArray pictureBytes() {
    QImage tile(40, 30, QImage::Format_ARGB32_Premultiplied);
    tile.fill(QColor(30, 160, 90));
    QPainter p(&tile);
    // QImage rows count from the top, so the light strip sits in the upper half of the tile. A
    // picture drawn upside down would therefore not match its golden.
    p.fillRect(QRect(5, 5, 30, 10), QColor(250, 250, 250));
    // The painter has to let go of the tile before its pixels are encoded.
    p.end();
    return *images::encodePng(tile);
}

QImage spotlightAndImages() {
    Annotation arrow = arrowMark({40, 40}, {180, 140}, 5, 1);
    Annotation picture = rectMark(Tool::overlay, Rect(120, 90, 120, 90), 0, 2);
    picture.imagePNG = pictureBytes();
    // This hole spans x 100 to 250 and y 80 to 190 and so encloses the whole picture mark, while
    // the tail of the arrow starts in the second hole.
    Annotation hole = rectMark(Tool::spotlight, Rect(100, 80, 150, 110), 0, 3);
    Annotation second = rectMark(Tool::spotlight, Rect(20, 20, 60, 40), 0, 4);
    second.dim = 0.7;
    // Listed before the picture, the arrow still lies over it.
    return EC::flatten(desk(320, 200), {arrow, picture, hole, second});
}

QImage grownCanvas() {
    // The tail starts 40 left of the picture, and the box below reaches 30 under its lower edge.
    // Holding both in full takes a canvas larger than 240 by 160, and the size check in
    // MatchesItsPicture covers that growth.
    Annotation out = arrowMark({-40, 150}, {90, 80}, 5, 1);
    Annotation box = rectMark(Tool::rect, Rect(150, -30, 80, 60), 3, 2);
    return EC::flatten(flat(240, 160, QColor(250, 250, 250)), {out, box});
}

QImage frameGraphite() {
    // Fields not set here keep the defaults of Backdrop, so a changed default shows up as a
    // difference in this scene.
    Backdrop b;
    b.enabled = true;
    b.cornerRadius = 14;
    return EC::flatten(desk(240, 160), {arrowMark({30, 30}, {200, 120}, 4, 1)}, b, std::nullopt, std::nullopt,
                       std::nullopt);
}

QImage frameCustom() {
    Backdrop b;
    b.enabled = true;
    b.style = BackdropStyle::custom;
    b.customFill = BackdropFill::radial;
    b.customFrom = 0xFFD36E;
    b.customTo = 0x7A3CFF;
    b.noise = 0.6;
    b.outerRadius = 26;
    b.ratio = BackdropRatio::square;
    b.shadowAmount = 0.6;
    // A picture with a translucent strip takes the frame's other path.
    QImage base = desk(200, 130);
    QPainter p(&base);
    // Source mode replaces the pixels together with their alpha. The default mode would blend the
    // white over the opaque picture and leave it opaque, and the strip would not be translucent.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(QRect(0, 100, 200, 30), QColor(255, 255, 255, 90));
    p.end();
    return EC::flatten(base, {}, b, std::nullopt, std::nullopt, std::nullopt);
}

QImage cropStampFrame() {
    Annotation arrow = arrowMark({60, 60}, {200, 150}, 4, 1);
    Annotation crop = rectMark(Tool::crop, Rect(40, 30, 220, 140), 0, 2);
    StampSpec stamp;
    // The text is a fixed literal, not read from a clock, because the drawing has to be the same
    // on each run.
    stamp.text = QStringLiteral("tarnwick 2026-12-14 09:41");
    stamp.position = StampPosition::CaptionBelow;
    Backdrop b;
    b.enabled = true;
    b.style = BackdropStyle::ocean;
    b.padding = 0.06;
    return EC::flatten(desk(320, 200), {arrow, crop}, b, stamp, std::nullopt, 0.75);
}

struct Scene {
    // The name serves as file name of the PNG and as suffix of the test name, so it must be unique
    // and made of letters, digits and underscores.
    const char* name;
    std::function<QImage()> draw;
};
// GoogleTest finds this overload through the namespace of Scene and prints the name in messages;
// otherwise it would dump the raw bytes of the struct.
void PrintTo(const Scene& scene, std::ostream* os) { *os << scene.name; }

// A renamed entry needs its PNG renamed as well, or the test stops for want of a golden picture.
const Scene kScenes[] = {
    {"arrows", arrows},
    {"shapes", shapes},
    {"strokes", strokes},
    {"texts", texts},
    {"instruments", instruments},
    {"spotlight_images", spotlightAndImages},
    {"grown_canvas", grownCanvas},
    {"frame_graphite", frameGraphite},
    {"frame_custom", frameCustom},
    {"crop_stamp_frame", cropStampFrame},
};

class Golden : public ::testing::TestWithParam<Scene> {};

} // namespace

TEST(Golden, TextIsSetInThePinnedFont) {
    EXPECT_EQ(QGuiApplication::font().family(), QStringLiteral("DejaVu Sans"));
    // QFont only repeats the family that was asked for, while QFontInfo tells which one the system
    // really resolved. If this test fails, the scenes with text can be expected to differ too.
    EXPECT_EQ(QFontInfo(EC::pictureFont(14, QFont::DemiBold)).family(), QStringLiteral("DejaVu Sans"));
}

TEST_P(Golden, MatchesItsPicture) {
    const Scene& scene = GetParam();
    const QImage drawn = scene.draw();
    ASSERT_FALSE(drawn.isNull());
    const QString name = QString::fromLatin1(scene.name) + QStringLiteral(".png");
    const QString seen = qEnvironmentVariable("TW_BINARY_DIR", QDir::tempPath()) + QStringLiteral("/compositor-golden");
    QDir().mkpath(seen);
    // Saved before anything is compared, so a failing run leaves its drawing behind as well.
    drawn.save(seen + QStringLiteral("/") + name);

    const QString golden = sourceDir() + QStringLiteral("/tests/editor/compositor/golden/") + name;
    // Any value that is not empty switches to writing, even 0. The skip ends the test here, so an
    // updating run compares nothing and is reported as skipped, not passed.
    if (!qEnvironmentVariableIsEmpty("TW_UPDATE_GOLDEN")) {
        ASSERT_TRUE(drawn.save(golden)) << golden.toStdString();
        GTEST_SKIP() << "golden written";
    }
    const QImage expected(golden);
    ASSERT_FALSE(expected.isNull()) << "no golden picture " << golden.toStdString();
    // Two tolerances work together: 40 goes into the comparison itself, and the share it reports
    // may be at most one in five hundred. The checks on it do not stop the test, so a wrong size
    // is reported along with the share.
    const Difference d = compare(drawn, expected, 40);
    EXPECT_TRUE(d.sameSize) << drawn.width() << "x" << drawn.height() << " against " << expected.width() << "x"
                            << expected.height();
    EXPECT_LE(d.share, 0.002) << "largest channel difference " << d.largest << "; see " << seen.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Scenes, Golden, ::testing::ValuesIn(kScenes),
                         [](const ::testing::TestParamInfo<Scene>& info) { return std::string(info.param.name); });
