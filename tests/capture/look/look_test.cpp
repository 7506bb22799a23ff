// The window-capture look: modes, the import from Pikora, the ground colour,
// margins, the shadow-size rule, composition and wallpaper windows.
#include "capture/window_capture_look.h"
#include "platform/windows.h"

#include <QPainter>
#include <gtest/gtest.h>

using namespace tw;
namespace L = tw::WindowCaptureLook;

namespace {
// A window picture: an opaque body with transparent margins around it.
QImage windowPicture(QSize body, L::Margins m, QColor color = Qt::red, int shadowAlpha = 0) {
    QImage img(body.width() + m.left + m.right, body.height() + m.top + m.bottom, QImage::Format_ARGB32_Premultiplied);
    img.fill(QColor(0, 0, 0, shadowAlpha));
    QPainter p(&img);
    p.fillRect(QRect(QPoint(m.left, m.top), body), color);
    return img;
}
} // namespace

TEST(WindowCaptureModeTest, RawValuesAndDefault) {
    auto d = Defaults::inMemory();
    EXPECT_EQ(windowCaptureMode(*d), WindowCaptureMode::noShadow);
    d->set(QStringLiteral("windowCapture.mode"), QStringLiteral("shadowWallpaper"));
    EXPECT_EQ(windowCaptureMode(*d), WindowCaptureMode::shadowWallpaper);
    d->set(QStringLiteral("windowCapture.mode"), QStringLiteral("ShadowColor"));
    EXPECT_EQ(windowCaptureMode(*d), WindowCaptureMode::noShadow);
    d->set(QStringLiteral("windowCapture.mode"), 2);
    EXPECT_EQ(windowCaptureMode(*d), WindowCaptureMode::noShadow);
    for (WindowCaptureMode m : kAllWindowCaptureModes) EXPECT_EQ(windowCaptureModeFrom(toString(m)), m);
}

TEST(PikoraImportTest, WordsMatchByContainmentInOrder) {
    struct Case {
        const char* word;
        std::optional<WindowCaptureMode> mode;
    } cases[] = {
        {"WallPaper", WindowCaptureMode::shadowWallpaper},
        {"solidWallpaper", WindowCaptureMode::shadowColor},
        {"bgColor", WindowCaptureMode::shadowColor},
        {"Transparent", WindowCaptureMode::shadowClear},
        {"clearShadow", WindowCaptureMode::shadowClear},
        {"trimmed", WindowCaptureMode::noShadow},
        {"None", WindowCaptureMode::noShadow},
        {"gradient", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(L::pikoraMode(QString::fromLatin1(c.word)), c.mode) << c.word;
}

TEST(PikoraImportTest, RunsOnceAndNeverOverridesAChoice) {
    const QString done = QStringLiteral("windowCapture.pikoraImportDone"), mode = QStringLiteral("windowCapture.mode"),
                  ground = QStringLiteral("windowCapture.ground");
    PlistDict pikora{{QStringLiteral("windowShadow"), QStringLiteral("wallpaper")},
                     {QStringLiteral("windowSolidColor"), QStringLiteral("#112233")}};
    {  // Missing Pikora still sets the marker: a later install is never imported.
        auto d = Defaults::inMemory();
        L::importFromPikoraOnce(std::nullopt, *d);
        EXPECT_EQ(d->boolValue(done), true);
        L::importFromPikoraOnce(pikora, *d);
        EXPECT_FALSE(d->contains(mode));
    }
    {
        auto d = Defaults::inMemory();
        L::importFromPikoraOnce(pikora, *d);
        EXPECT_EQ(d->stringValue(mode), QStringLiteral("shadowWallpaper"));
        EXPECT_EQ(d->stringValue(ground), QStringLiteral("#112233"));
    }
    {  // A mode already chosen: not even the colour is imported.
        auto d = Defaults::inMemory();
        d->set(mode, QStringLiteral("noShadow"));
        L::importFromPikoraOnce(pikora, *d);
        EXPECT_EQ(d->stringValue(mode), QStringLiteral("noShadow"));
        EXPECT_FALSE(d->contains(ground));
    }
    {  // An unknown word stores no mode; a bad colour leaves the ground alone.
        auto d = Defaults::inMemory();
        d->set(ground, QStringLiteral("#ABCDEF"));
        L::importFromPikoraOnce(PlistDict{{QStringLiteral("windowShadow"), QStringLiteral("gradient")},
                                          {QStringLiteral("windowSolidColor"), QStringLiteral("blue")}},
                                *d);
        EXPECT_FALSE(d->contains(mode));
        EXPECT_EQ(d->stringValue(ground), QStringLiteral("#ABCDEF"));
    }
}

TEST(GroundColorTest, ParsesHexAndFallsBack) {
    auto d = Defaults::inMemory();
    EXPECT_EQ(L::groundColor(*d).name(), QStringLiteral("#404448"));
    d->set(QStringLiteral("windowCapture.ground"), QStringLiteral("  #a0B1c2 "));
    EXPECT_EQ(L::groundColor(*d).name(), QStringLiteral("#a0b1c2"));
    for (const char* bad : {"#12345", "#1234567", "##123456", "12345g", "", "red"}) {
        d->set(QStringLiteral("windowCapture.ground"), QString::fromLatin1(bad));
        EXPECT_EQ(L::groundColor(*d).name(), QStringLiteral("#404448")) << bad;
    }
    EXPECT_EQ(L::hex(QColor(0x12, 0xab, 0xff)), QStringLiteral("#12ABFF"));
    EXPECT_EQ(L::hex(QColor::fromRgbF(0.5f, 0, 1)), QStringLiteral("#8000FF"));
    EXPECT_FALSE(L::hex(QColor()));
}

TEST(OpaqueMarginsTest, MeasuresAgainstTheThreshold) {
    const QImage img = windowPicture({50, 30}, {3, 5, 7, 11}, Qt::red, 200);
    EXPECT_EQ(L::opaqueMargins(img, 250), (L::Margins{3, 5, 7, 11}));
    EXPECT_EQ(L::opaqueMargins(img, 200), (L::Margins{0, 0, 0, 0}));
    QImage faint(20, 20, QImage::Format_ARGB32_Premultiplied);
    faint.fill(QColor(255, 0, 0, 249));
    EXPECT_FALSE(L::opaqueMargins(faint, 250));
    EXPECT_FALSE(L::opaqueMargins(QImage(), 250));
}

TEST(ShadowSizeTest, NextSizeRule) {
    // Fits within one pixel on both sides.
    EXPECT_FALSE(L::nextShadowSize({140, 120}, {20, 19, 10, 30}, {100, 80}));
    EXPECT_FALSE(L::nextShadowSize({140, 120}, {20, 20, 10, 29}, {101, 81}));
    // Otherwise scaled per side: 100 * 100 / 60 = 166.67 -> 167.
    EXPECT_EQ(L::nextShadowSize({100, 100}, {20, 20, 20, 20}, {100, 100}), QSize(167, 167));
    // A box without area falls back to the wanted size.
    EXPECT_EQ(L::nextShadowSize({30, 100}, {20, 20, 0, 0}, {100, 100}), QSize(100, 100));
}

TEST(ComposeTest, PadsTheBodyEquallyOnTheGround) {
    // A 60-pixel bottom shadow and 20 elsewhere give a pad of 60 all round.
    const QImage win = windowPicture({100, 50}, {20, 20, 20, 60}, Qt::red, 100);
    const QImage out = L::compose(win, QColor(Qt::blue), 16);
    ASSERT_EQ(out.size(), QSize(100 + 120, 50 + 120));
    EXPECT_EQ(out.pixelColor(60, 60), QColor(Qt::red));
    EXPECT_EQ(out.pixelColor(159, 109), QColor(Qt::red));
    EXPECT_NE(out.pixelColor(59, 60), QColor(Qt::red));
    EXPECT_EQ(out.pixelColor(0, 0), QColor(Qt::blue));

    // All alpha below 250: zero margins, the picture plus the minimum margin.
    QImage faint(40, 30, QImage::Format_ARGB32_Premultiplied);
    faint.fill(QColor(0, 0, 0, 100));
    EXPECT_EQ(L::compose(faint, QColor(Qt::blue), 16).size(), QSize(72, 62));
}

TEST(ComposeTest, WallpaperCoversTheCanvasKeepingItsAspect) {
    const QImage win = windowPicture({100, 100}, {}, Qt::red);
    // A small 2:1 picture, left half green and right half yellow.
    QImage wall(20, 10, QImage::Format_RGB32);
    wall.fill(Qt::green);
    QPainter(&wall).fillRect(10, 0, 10, 10, Qt::yellow);
    const QImage out = L::compose(win, wall, 16);  // canvas 132 x 132
    ASSERT_EQ(out.size(), QSize(132, 132));
    // Scaled by 13.2 to 264 x 132, centred: the seam lies at the canvas middle.
    EXPECT_EQ(out.pixelColor(2, 2), QColor(Qt::green));
    EXPECT_EQ(out.pixelColor(129, 129), QColor(Qt::yellow));
    EXPECT_EQ(out.pixelColor(66, 66), QColor(Qt::red));
    // A wallpaper without pixels leaves graphite.
    const QImage plain = L::compose(win, QImage(), 16);
    EXPECT_EQ(plain.pixelColor(1, 1).rgb(), L::graphite().rgb());
}

TEST(WallpaperWindowsTest, DesktopLevelWindowsCoveringTheDisplay) {
    const Rect display(0, 0, 1920, 1080);
    const std::vector<L::WindowRow> rows = {
        {1, WindowLevel::Desktop, Rect(-1, -1, 1922, 1082)},   // grown by 1 still contains
        {2, WindowLevel::Desktop, Rect(1, 0, 1920, 1080)},     // one point short on the left is fine
        {3, WindowLevel::Desktop, Rect(2, 0, 1918, 1080)},     // two short is not
        {4, WindowLevel::Normal, Rect(0, 0, 1920, 1080)},      // above the desktop
        {5, WindowLevel::Desktop - 5, Rect(0, 0, 3840, 1080)}, // spans both displays
    };
    EXPECT_EQ(L::wallpaperWindowIDs(rows, display, WindowLevel::Desktop), (std::vector<uint32_t>{1, 2, 5}));
}

TEST(ShadowLookTest, BodyKeepsItsSizeAtTheNaturalCanvas) {
    const QImage win = windowPicture({200, 120}, {}, Qt::red);
    const QImage natural = L::withShadow(win, QSize(), 1);
    const auto m = L::opaqueMargins(natural, 250);
    ASSERT_TRUE(m);
    EXPECT_EQ(natural.width() - m->left - m->right, 200);
    EXPECT_EQ(natural.height() - m->top - m->bottom, 120);
    EXPECT_GT(m->bottom, m->top) << "the shadow falls below the window";
    EXPECT_GT(qAlpha(natural.pixel(natural.width() / 2, natural.height() - m->bottom + 2)), 0);
    // Asked smaller, the whole is scaled in and the body shrinks.
    const QImage squeezed = L::withShadow(win, QSize(200, 120), 1);
    EXPECT_EQ(squeezed.size(), QSize(200, 120));
}
