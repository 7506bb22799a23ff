// Stamps burned into pictures, drawn offscreen with a pinned font.
#include "core/app_settings.h"
#include "core/naming.h"
#include "core/stamp_renderer.h"
#include "support/test_env.h"

#include <QApplication>
#include <QDir>
#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <algorithm>
#include <gtest/gtest.h>

using namespace tw;

namespace {

// Box sizes and text widths below depend on the font family, so it must not vary with the
// desktop's default font.
void pinFont() {
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(13);
    QApplication::setFont(f);
}

// A picture with detail everywhere, so any drawn pixel shows.
QImage picture(int w, int h) {
    // The multipliers make neighbouring pixels differ, and qRgb makes each pixel opaque, so the
    // stamp is the one source of blending in the result.
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixel(x, y, qRgb((x * 7) & 255, (y * 5) & 255, ((x + y) * 3) & 255));
    return img;
}

// The bounding box of the pixels that differ between two pictures of one size.
QRect changed(const QImage& a, const QImage& b) {
    // Starts as a null rectangle, which a union ignores, so the first differing pixel sets the
    // box. Identical pictures return it empty. The loops use the size of a, so b must be at least
    // as large.
    QRect box;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y)) box |= QRect(x, y, 1, 1);
    return box;
}

// Both pictures are brought to one 32-bit format first, because raw bytes are compared. They must
// have the same width, and the row ranges must lie inside both, or memcmp would read past a line.
bool rowsEqual(const QImage& a, int aTop, const QImage& b, int bTop, int rows) {
    const QImage x = a.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    for (int r = 0; r < rows; ++r)
        if (memcmp(x.constScanLine(aTop + r), y.constScanLine(bTop + r), size_t(x.bytesPerLine())) != 0) return false;
    return true;
}

// Size, ink and padding stay at StampSpec's own defaults. Scale 1 makes points and pixels the
// same, which keeps the expected numbers simple.
StampSpec spec(StampPosition position, StampStyle style = StampStyle::Dark) {
    StampSpec s;
    s.text = QStringLiteral("2026-10-06 12:20:07");
    s.position = position;
    s.style = style;
    s.scale = 1;
    return s;
}

// Renders land in TW_KEEP_STAMP_RENDERS when set, to be looked at.
void keep(const QImage& img, const QString& name) {
    // An unset or empty variable turns saving off, so normal runs write nothing. A second picture
    // with the same name replaces the first, which is why callers build names from the position,
    // style or ink.
    const QString dir = qEnvironmentVariable("TW_KEEP_STAMP_RENDERS");
    if (dir.isEmpty()) return;
    QDir().mkpath(dir);
    img.save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

// The font is set again before each drawing test, so a test does not rely on what ran earlier.
class StampRender : public ::testing::Test {
protected:
    void SetUp() override { pinFont(); }
};

} // namespace

TEST_F(StampRender, TheBoxSitsAtItsPosition) {
    const QImage pic = picture(640, 400);
    // y-down expectations in the stamped picture: which edge the box keeps
    // its margin to (left/right/centre, top/bottom/middle).
    enum H { Left, Right, Centre };
    enum V { Top, Bottom, Middle };
    struct Case {
        StampPosition position;
        H h;
        V v;
    };
    const Case cases[] = {
        {StampPosition::BottomRight, Right, Bottom}, {StampPosition::BottomLeft, Left, Bottom},
        {StampPosition::TopRight, Right, Top},       {StampPosition::TopLeft, Left, Top},
        {StampPosition::BottomCenter, Centre, Bottom}, {StampPosition::TopCenter, Centre, Top},
        {StampPosition::MiddleLeft, Left, Middle},   {StampPosition::MiddleRight, Right, Middle},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(rawValue(c.position).toStdString());
        const StampSpec s = spec(c.position);
        const auto out = StampRenderer::burn(pic, s);
        ASSERT_TRUE(out);
        // The pixel comparison below walks both pictures by the same coordinates, so a size change
        // has to stop the test first.
        ASSERT_EQ(out->size(), pic.size());
        keep(*out, QStringLiteral("dark-") + rawValue(c.position));

        // Recomputes the layout from the same inputs burn had, so the measured box can be held
        // against the planned one.
        const StampLayout l = StampRenderer::layout(640, 400, s.text, s.position, 1, s.size, s.padding);
        const double fs = l.fontSize;
        // 3% of 400 is 12, between the limits of 10 and 16.
        EXPECT_DOUBLE_EQ(fs, 12);
        // The margin is 0.6 of the font size, here 7.2 pixels.
        const double m = 0.6 * fs;
        const QRect box = changed(pic, *out);
        ASSERT_FALSE(box.isEmpty());
        // The drawn box is the layout's box (its rounded corners may leave an
        // edge pixel untouched).
        EXPECT_NEAR(box.width(), l.boxWidth, 1.5);
        EXPECT_NEAR(box.height(), l.boxHeight, 1.5);
        // Right and bottom positions subtract the margin and the box from the picture's size;
        // centred and middle ones halve the space left over and use no margin. The tolerance of
        // one pixel covers fractional positions.
        const double expectLeft = c.h == Left ? m : c.h == Right ? 640 - m - l.boxWidth : (640 - l.boxWidth) / 2;
        const double expectTop = c.v == Top ? m : c.v == Bottom ? 400 - m - l.boxHeight : (400 - l.boxHeight) / 2;
        EXPECT_NEAR(box.left(), expectLeft, 1.0);
        EXPECT_NEAR(box.top(), expectTop, 1.0);
    }
}

TEST_F(StampRender, CaptionStripsAddRowsAndKeepThePicture) {
    const QImage pic = picture(480, 300);
    for (StampStyle style : kAllStampStyles) {
        SCOPED_TRACE(rawValue(style).toStdString());
        const StampSpec below = spec(StampPosition::CaptionBelow, style);
        const auto out = StampRenderer::burn(pic, below);
        ASSERT_TRUE(out);
        // The added rows are asked for with the original picture height, 300, and not the height
        // of the finished picture.
        const StampRows rows = StampRenderer::added(below, 300);
        EXPECT_EQ(rows.top, 0);
        ASSERT_GT(rows.bottom, 0);
        ASSERT_EQ(out->size(), QSize(480, 300 + rows.bottom));
        EXPECT_TRUE(rowsEqual(*out, 0, pic, 0, 300)) << "the picture stays untouched at the top";
        // The strip is its ground, with the text inside it.
        const QColor ground = *StampRenderer::colors(style, StampInk::Auto, true).ground;
        // The strip's last and first pixels lie in opposite corners, away from the text, so they
        // show the bare ground across its full width and height.
        EXPECT_EQ(QColor(out->pixel(479, 300 + rows.bottom - 1)).rgb(), ground.rgb());
        EXPECT_EQ(QColor(out->pixel(0, 300)).rgb(), ground.rgb());
        QImage strip = out->copy(0, 300, 480, rows.bottom);
        // Same size and format as the strip, filled with the ground alone, so the pixels that
        // differ are the text.
        QImage plain(strip.size(), strip.format());
        plain.fill(ground);
        const QRect text = changed(plain, strip);
        ASSERT_FALSE(text.isEmpty());
        // Text touching the first or last row of the strip would probably be cut off.
        EXPECT_GT(text.top(), 0);
        EXPECT_LT(text.bottom(), rows.bottom - 1);
        keep(*out, QStringLiteral("caption-below-") + rawValue(style));

        const StampSpec above = spec(StampPosition::CaptionAbove, style);
        const auto top = StampRenderer::burn(pic, above);
        ASSERT_TRUE(top);
        // A caption above needs the same number of rows as one below, moved from bottom to top.
        EXPECT_EQ(StampRenderer::added(above, 300), (StampRows{rows.bottom, 0}));
        ASSERT_EQ(top->height(), 300 + rows.bottom);
        // The picture now begins below the strip, so its row 0 is row rows.bottom of the result.
        EXPECT_TRUE(rowsEqual(*top, rows.bottom, pic, 0, 300)) << "the strip goes on top";
    }
    // A stamp drawn inside the picture adds no rows.
    EXPECT_EQ(StampRenderer::added(spec(StampPosition::TopLeft), 300), (StampRows{0, 0}));
}

TEST_F(StampRender, SeeThroughPixelsStayAsThePictureHasThem) {
    // Large enough that the stamped bitmap's buffer is one an earlier picture
    // of this size left behind: an opaque picture goes first, then a
    // translucent one whose clear and half-clear pixels must come out as
    // they went in, not show what that memory held.
    const int w = 2200, h = 2000;
    QImage opaque(w, h, QImage::Format_ARGB32_Premultiplied);
    opaque.fill(qRgba(200, 30, 40, 255));
    ASSERT_TRUE(StampRenderer::burn(opaque, spec(StampPosition::TopLeft)));
    QImage glass(w, h, QImage::Format_ARGB32_Premultiplied);
    glass.fill(Qt::transparent);
    // The left 300 columns are half-clear and the rest fully clear, so one picture tests both
    // kinds.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < 300; ++x) glass.setPixel(x, y, qRgba(0, 40, 0, 128));
    const auto inside = StampRenderer::burn(glass, spec(StampPosition::TopLeft));
    ASSERT_TRUE(inside);
    // The checked pixels lie far from the top-left stamp, so what they hold comes from the picture
    // and not from the drawing.
    EXPECT_EQ(inside->pixel(w - 1, h - 1), qRgba(0, 0, 0, 0)) << "clear stays clear";
    EXPECT_EQ(inside->pixel(1000, 1000), qRgba(0, 0, 0, 0));
    EXPECT_EQ(inside->pixel(150, h / 2), glass.pixel(150, h / 2)) << "half-clear stays as it was";
    // A caption's ground lies under the whole picture.
    ASSERT_TRUE(StampRenderer::burn(opaque, spec(StampPosition::CaptionBelow)));
    const auto caption = StampRenderer::burn(glass, spec(StampPosition::CaptionBelow));
    ASSERT_TRUE(caption);
    const QColor ground = *StampRenderer::colors(StampStyle::Dark, StampInk::Auto, true).ground;
    // A clear pixel in the last picture row shows the bare ground, since the added strip starts
    // further down or the ground shows there too.
    EXPECT_EQ(caption->pixel(w - 1, h - 1), ground.rgba());
    // The expected value comes from the same kind of painting on a single pixel, ground first and
    // picture over it, so rounding in the blend matches exactly.
    QImage over(1, 1, QImage::Format_ARGB32_Premultiplied);
    over.fill(ground);
    // The temporary painter is destroyed at the end of this statement, so drawing is finished
    // before the pixel is read.
    QPainter(&over).drawImage(0, 0, glass.copy(150, h / 2, 1, 1));
    EXPECT_EQ(caption->pixel(150, h / 2), over.pixel(0, 0));
}

TEST_F(StampRender, StripHeightFollowsTheFontSize) {
    // u = 0.4 fs + ceil(0.7 fs + line height): about twice the font size
    // plus the font's line gap, growing with the size.
    int last = 0;
    // The sizes must be listed from small to large, because each strip is required to be taller
    // than the last.
    for (StampSize size : kAllStampSizes) {
        const StampFont f = StampRenderer::font(1800, 2, size);
        const int u = StampRenderer::stripHeight(f, QStringLiteral("12:20"));
        // Measured on the renderer's own layout device; metrics taken for a screen could differ
        // with its resolution.
        const QFontMetricsF fm(f.font, &StampRenderer::layoutDevice());
        // The rounding order matters: up inside, down outside. At 32 px with a line height of,
        // say, 37, ceil(22.4 + 37) is 60, plus 12.8 is 72.8, and the strip is 72 rows.
        EXPECT_EQ(u, int(std::floor(0.4 * f.pixelSize + std::ceil(0.7 * f.pixelSize + fm.ascent() + fm.descent()))));
        EXPECT_GT(u, last);
        last = u;
    }
}

TEST_F(StampRender, FontSizesAreTruePixelsWhateverTheScreen) {
    // Fractional sizes keep their size: a 44.8 px line is 1.4 times a 32 px one.
    const StampLayout medium = StampRenderer::layout(2000, 1800, QStringLiteral("2026-10-06 12:20:07"),
                                                     StampPosition::BottomRight, 2, StampSize::Medium,
                                                     StampPadding::Normal);
    const StampLayout large = StampRenderer::layout(2000, 1800, QStringLiteral("2026-10-06 12:20:07"),
                                                    StampPosition::BottomRight, 2, StampSize::Large,
                                                    StampPadding::Normal);
    // Cutting 44.8 down to 44 would make the ratio about 1.375, outside the tolerance.
    EXPECT_NEAR(large.textWidth / medium.textWidth, 1.4, 0.01);
    QFont dejavu(QStringLiteral("DejaVu Sans"));
    dejavu.setPixelSize(32);
    // Hinting fits glyphs to whole pixels and would disturb the widths; without it they grow in
    // proportion to the size.
    dejavu.setHintingPreference(QFont::PreferNoHinting);
    // Metrics for an image use the image's resolution, so this reference does not depend on the
    // attached screen.
    const QImage device(1, 1, QImage::Format_ARGB32_Premultiplied);
    EXPECT_NEAR(medium.textWidth, QFontMetricsF(dejavu, &device).horizontalAdvance(QStringLiteral("2026-10-06 12:20:07")),
                1.0);
    EXPECT_NEAR(medium.ascent + medium.descent, QFontMetricsF(dejavu, &device).ascent() + QFontMetricsF(dejavu, &device).descent(), 0.5);
}

TEST_F(StampRender, AStampWiderThanThePictureStartsAtTheLeftEdge) {
    const QImage pic = picture(60, 200);
    for (StampPosition p : {StampPosition::BottomRight, StampPosition::TopCenter, StampPosition::MiddleRight}) {
        const StampLayout l = StampRenderer::layout(60, 200, QStringLiteral("a rather long stamp text"), p, 1,
                                                    StampSize::Medium, StampPadding::Normal);
        // The right-hand and centre formulas would give a negative x here. It is held at 0, which
        // also gives up the margin, so the start of the text stays visible and the end is cut.
        EXPECT_EQ(l.x, 0);
        // Uses the overload with separate arguments in place of a StampSpec.
        const auto out = StampRenderer::burn(pic, QStringLiteral("a rather long stamp text"), p, StampStyle::Dark, 1,
                                             StampSize::Medium, StampInk::Auto, StampPadding::Normal);
        ASSERT_TRUE(out);
        EXPECT_EQ(changed(pic, *out).left(), 0);
    }
}

TEST_F(StampRender, PlainStylesDrawAHaloAroundTheText) {
    // A mid-grey picture: white text with a dark halo leaves both lighter and
    // darker pixels around; no rounded ground is filled.
    QImage pic(400, 200, QImage::Format_ARGB32_Premultiplied);
    // Grey 128 lies between the two thresholds below, 60 and 200, so untouched pixels count as
    // neither lighter nor darker.
    pic.fill(QColor(128, 128, 128));
    for (StampStyle style : {StampStyle::PlainWhite, StampStyle::PlainBlack}) {
        const auto out = StampRenderer::burn(pic, spec(StampPosition::TopLeft, style));
        ASSERT_TRUE(out);
        keep(*out, QStringLiteral("plain-") + rawValue(style));
        int lighter = 0, darker = 0;
        for (int y = 0; y < 60; ++y)
            for (int x = 0; x < 300; ++x) {
                const int v = qGray(out->pixel(x, y));
                // A comparison adds 1 when true and 0 when false, so these are pixel counts.
                lighter += v > 200;
                darker += v < 60;
            }
        EXPECT_GT(lighter, 20);
        EXPECT_GT(darker, 20);
        // The box's corner stays the picture: no ground.
        const StampLayout l = StampRenderer::layout(400, 200, spec(StampPosition::TopLeft).text,
                                                    StampPosition::TopLeft, 1, StampSize::Medium,
                                                    StampPadding::Normal);
        // The layout measures y upwards from the bottom edge, while image rows run downwards, so
        // the box's top row is 200 - y - boxHeight. One pixel further in is inside the corner. The
        // picture is one flat colour, so pixel (0, 0) stands for it.
        EXPECT_EQ(out->pixel(int(l.x) + 1, int(200 - l.y - l.boxHeight) + 1), pic.pixel(0, 0));
    }
}

TEST_F(StampRender, NothingToStampGivesNothing) {
    // A null picture gives an empty optional, which callers must check before using the result.
    EXPECT_FALSE(StampRenderer::burn(QImage(), spec(StampPosition::BottomRight)));
}

TEST(StampCurrent, ReadsTheSettingsWithDefaultsForUnknownValues) {
    // An in-memory store starts empty and leaves the user's own settings alone, so the first read
    // below shows the defaults.
    auto d = Defaults::inMemory();
    NamingContext ctx;
    ctx.date = QDateTime(QDate(2026, 10, 6), QTime(12, 20, 7), QTimeZone(QByteArray("Asia/Seoul")));
    ctx.timeZone = QTimeZone(QByteArray("Asia/Seoul"));
    StampSpec s = StampRenderer::current(ctx, 2, *d);
    // With no pattern stored, the text is the naming pattern {stamp}-{ss}, rendered by the same
    // code that renders names.
    EXPECT_EQ(s.text, Naming::render(QStringLiteral("{stamp}-{ss}"), ctx));
    EXPECT_EQ(s.position, StampPosition::BottomRight);
    EXPECT_EQ(s.style, StampStyle::Dark);
    EXPECT_EQ(s.size, StampSize::Medium);
    EXPECT_EQ(s.ink, StampInk::Auto);
    EXPECT_EQ(s.padding, StampPadding::Normal);
    EXPECT_EQ(s.scale, 2);

    d->set(QStringLiteral("stampPattern"), "{yyyy}.{MM}.{dd}");
    d->set(QStringLiteral("stampPosition"), "captionAbove");
    d->set(QStringLiteral("stampStyle"), "fancy");
    d->set(QStringLiteral("stampSize"), "large");
    d->set(QStringLiteral("stampInk"), "green");
    d->set(QStringLiteral("stampPadding"), 3);
    // The same store is read again with new values, so current() has to look the settings up on
    // each call. One bad value falls back by itself; the good ones beside it still count.
    s = StampRenderer::current(ctx, 1, *d);
    EXPECT_EQ(s.text, QStringLiteral("2026.10.06"));
    EXPECT_EQ(s.position, StampPosition::CaptionAbove);
    EXPECT_EQ(s.style, StampStyle::Dark) << "an unknown style is the default";
    EXPECT_EQ(s.size, StampSize::Large);
    EXPECT_EQ(s.ink, StampInk::Green);
    EXPECT_EQ(s.padding, StampPadding::Normal) << "a number is no padding";
}

TEST_F(StampRender, TheDeliveryHookStampsAGrabWhenStampingIsOn) {
    // What the delivery does with "stampEnabled" on: the settings' stamp,
    // burned into the grab at the chosen corner.
    auto d = Defaults::inMemory();
    d->set(QStringLiteral("stampEnabled"), true);
    d->set(QStringLiteral("stampPosition"), "topLeft");
    // The switch is checked on its own: the calls below would stamp with it off as well, so the
    // caller has to ask first.
    ASSERT_TRUE(AppSettings::stampEnabled(*d));
    NamingContext ctx;
    // The current time makes the text differ from run to run, so the limits below are loose and no
    // exact width is expected.
    ctx.date = QDateTime::currentDateTime();
    const QImage grab = picture(800, 500);
    const auto out = StampRenderer::burn(grab, StampRenderer::current(ctx, 1, *d));
    ASSERT_TRUE(out);
    const QRect box = changed(grab, *out);
    // 3% of 500 is a 15 px font, so the margin is 9 px and the box starts well within 20.
    EXPECT_LT(box.left(), 20);
    EXPECT_LT(box.top(), 20);
    EXPECT_LT(box.right(), 400);
    EXPECT_LT(box.bottom(), 60);
    // A dark ground: the box's middle row is darker than the picture there.
    const int y = box.center().y();
    int darker = 0;
    // Takes ten columns just inside the left edge, skipping the outermost two, and requires each
    // to be darker than the picture.
    for (int x = box.left() + 2; x < box.left() + 12; ++x) darker += qGray(out->pixel(x, y)) < qGray(grab.pixel(x, y));
    EXPECT_EQ(darker, 10);
}

TEST_F(StampRender, EveryInkWritesItsTextColourInEveryStyle) {
    // Large text at scale 2 over a detailed picture: the stamp's own text
    // colour shows in the box (within anti-aliasing), one ink apart from
    // another, and nothing outside the box changes.
    const QImage photo = picture(1200, 900);
    for (StampStyle style : kAllStampStyles) {
        // Collected afresh for each style, so the variety of colours has to appear within a single
        // style.
        std::vector<QRgb> seen;
        for (StampInk ink : kAllStampInks) {
            StampSpec s = spec(StampPosition::BottomRight, style);
            // Mixes digits, Latin letters and one CJK character, so a character from another
            // script goes through the drawing too.
            s.text = QStringLiteral("20261006火pm0020kst-07");
            s.ink = ink;
            s.size = StampSize::Large;
            // The font comes to 900 / 2 * 0.03 = 13.5 points, times 1.4 and 2, or 37.8 px: thick
            // enough strokes to leave many pixels of the full text colour.
            s.scale = 2;
            const auto out = StampRenderer::burn(photo, s);
            ASSERT_TRUE(out);
            keep(*out, QStringLiteral("ink-%1-%2").arg(rawValue(ink), rawValue(style)));
            const QRect box = changed(photo, *out);
            ASSERT_FALSE(box.isEmpty()) << rawValue(ink).toStdString();
            EXPECT_GT(box.left(), 600) << "bottom right";
            EXPECT_GT(box.top(), 700) << "bottom right";
            // False asks for the colours used inside a picture; caption colours can differ.
            const QColor text = StampRenderer::colors(style, ink, false).text;
            int inked = 0;
            for (int y = box.top(); y <= box.bottom(); ++y)
                for (int x = box.left(); x <= box.right(); ++x) {
                    const QColor c = out->pixelColor(x, y);
                    // Adds up the differences of the three channels and accepts a total of 24, so
                    // edge pixels blended with the ground mostly drop out.
                    inked += std::abs(c.red() - text.red()) + std::abs(c.green() - text.green()) +
                                 std::abs(c.blue() - text.blue()) <= 24;
                }
            EXPECT_GT(inked, 200) << rawValue(style).toStdString() << " " << rawValue(ink).toStdString();
            seen.push_back(text.rgb());
        }
        // The ink shows: the inks do not all come out as one text colour.
        std::sort(seen.begin(), seen.end());
        // unique removes neighbouring duplicates alone, so the sort has to come first. What
        // remains is the number of different text colours.
        const auto kinds = std::unique(seen.begin(), seen.end()) - seen.begin();
        // Four is enough because two inks may share a text colour within a style.
        EXPECT_GE(kinds, 4) << rawValue(style).toStdString();
    }
}
