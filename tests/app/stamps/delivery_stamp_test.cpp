// The delivery with the stamp hook wired as the program wires it: with
// "stampEnabled" on, the picture on the clipboard carries the stamp at the
// chosen corner; with it off, the grab arrives as it was.
#include "app/delivery.h"
#include "core/stamp_renderer.h"
#include "support/test_env.h"
#include "system/defaults.h"
#include "support/made_clipboard.h"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <gtest/gtest.h>

namespace tw {
namespace {

// Sends one made picture through a single Delivery twice, first with the stamp setting unset and
// then with it on, and reads the clipboard after each. The helpers make the picture, the target
// that describes where it was grabbed, and the picture read back as PNG. A delivery finishes after
// deliverImage returns, so the test waits for onShown to count it before looking at the clipboard.
// Sample points inside and outside the computed stamp box then tell a stamped picture from a plain
// one.
QImage grab(int w, int h) {
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img.setPixel(x, y, qRgb(200, (x * 3) & 255, (y * 2) & 255));
    return img;
}

// Places the grab at the top left of a 1920x1080 screen, with localRect counting y from the bottom
// edge: a height of 320 gives y = 1080 - 320 = 760.
CaptureTarget target(int w, int h) {
    CaptureTarget t;
    t.globalRect = Rect(0, 0, w, h);
    t.localRect = Rect(0, 1080 - h, w, h);
    t.pixelWidth = w;
    t.pixelHeight = h;
    t.scale = 1;
    t.screenFrame = Rect(0, 0, 1920, 1080);
    t.visibleFrame = Rect(0, 0, 1920, 1080);
    return t;
}

// Gives a null image when the clipboard holds no PNG, which then fails the comparisons. The
// conversion to RGB32 matters because QImage equality also compares the format.
QImage clipboardPicture() {
    const QMimeData* data = test::madeClipboard();
    if (!data || !data->hasFormat(QStringLiteral("image/png"))) return {};
    return QImage::fromData(data->data(QStringLiteral("image/png")), "PNG").convertToFormat(QImage::Format_RGB32);
}

} // namespace

TEST(DeliveryStamp, TheClipboardCarriesTheStampAtTheChosenCorner) {
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(13);
    QApplication::setFont(f);
    auto defaults = Defaults::inMemory();
    defaults->set(QStringLiteral("stampPosition"), "topLeft");
    defaults->set(QStringLiteral("stampPattern"), "{yyyy}-{MM}-{dd}");
    Delivery::Env env;
    env.defaults = defaults.get();
    env.freshList = [] { return WindowList{}; };
    env.mainHeight = [] { return 1080.0; };
    env.present = [](const CapturedShot&) {};
    env.burn = [](const QImage& picture, const StampSpec& spec) { return StampRenderer::burn(picture, spec); };
    Delivery delivery(env);
    std::vector<CapturedShot> shown;
    delivery.onShown = [&](const CapturedShot& s) { shown.push_back(s); };

    const QImage picture = grab(500, 320).convertToFormat(QImage::Format_RGB32);
    ASSERT_TRUE(delivery.deliverImage(picture, target(500, 320), QStringLiteral("image"), CaptureMethod::Screen, {}));
    // On the clipboard once kept.
    ASSERT_TRUE(test::waitFor([&] { return shown.size() == 1; }));
    QImage plain = clipboardPicture();
    ASSERT_EQ(plain, picture) << "stamping is off by default";

    // Changed in the store the Delivery already holds, so the second delivery must pick it up
    // without a new Env.
    defaults->set(QStringLiteral("stampEnabled"), true);
    ASSERT_TRUE(delivery.deliverImage(picture, target(500, 320), QStringLiteral("image"), CaptureMethod::Screen, {}));
    ASSERT_TRUE(test::waitFor([&] { return shown.size() == 2; }));
    const QImage stamped = clipboardPicture();
    ASSERT_EQ(stamped.size(), picture.size());
    // The sample date has the ten characters of the stored pattern, so its box stands in for that
    // of today's date.
    const StampLayout l = StampRenderer::layout(500, 320, QStringLiteral("2026-01-01"), StampPosition::TopLeft, 1,
                                                StampSize::Medium, StampPadding::Normal);
    // Inside the box's top-left area the dark ground darkens the picture;
    // the far corner is untouched.
    const int boxTop = int(320 - l.y - l.boxHeight), boxLeft = int(l.x);
    // The layout counts y from the bottom while QImage rows count from the top, hence the flip
    // above: y = 280 with a box 20 high would start at row 20.
    for (int dx : {3, 6}) {
        const QPoint at(boxLeft + dx, boxTop + int(l.boxHeight / 2));
        EXPECT_LT(qGray(stamped.pixel(at)), qGray(picture.pixel(at)) / 2) << at.x() << "," << at.y();
    }
    // The last pixel of a 500x320 picture, the corner opposite the stamp.
    EXPECT_EQ(stamped.pixel(499, 319), picture.pixel(499, 319));
    // Two pixels outside the box on both axes, so a ground drawn too large shows here.
    EXPECT_EQ(stamped.pixel(boxLeft - 2, boxTop - 2), picture.pixel(boxLeft - 2, boxTop - 2));
    ASSERT_GE(shown.size(), 2u);
    EXPECT_TRUE(shown.back().unstamped.has_value());
    ASSERT_TRUE(shown.back().stamp.has_value());
    EXPECT_EQ(shown.back().stamp->position, StampPosition::TopLeft);
}

} // namespace tw
