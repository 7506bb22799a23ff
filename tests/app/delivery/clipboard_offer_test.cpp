// A large grab on the clipboard while its PNG is still being made (held
// here, as long as need be): a clipboard manager that asks for the types
// at every change of owner, again and again, has its answer each time while
// the PNG is held, so the GUI thread (which answers) is never held by the
// encoding, and a hot key would open its overlay at once. Pastes of the
// picture's bytes, as PNG or in a type made from it, and a read of our own
// wait for the bytes and get them once made. (The offer used to wait for
// the grab's keeping on the GUI thread, up to 3 s, for every question.)
#include "app/delivery.h"
#include "capture_target.h"
#include "core/image_writer.h"
#include "platform/clipboard.h"
#include "support/test_env.h"
#include "system/defaults.h"

#include <QImage>
#include <QMimeData>
#include <QObject>
#include <QProcess>
#include <QPromise>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <vector>

namespace tw {
namespace {

// xclip reading the clipboard in `type`, started and left to run.
std::unique_ptr<QProcess> paste(const QString& type) {
    auto p = std::make_unique<QProcess>();
    p->start(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                       QStringLiteral("-t"), type});
    p->waitForStarted();
    return p;
}

bool ended(QProcess& p, int ms = 30000) {
    return test::waitFor([&] { return p.state() == QProcess::NotRunning; }, ms);
}

TEST(ClipboardOffer, TheTypesAreToldAtOnceAndTheBytesOnceMade) {
    auto defaults = Defaults::inMemory();
    QPromise<QByteArray> held;
    held.start();
    Delivery::Env env;
    env.defaults = defaults.get();
    env.freshList = [] { return WindowList{}; };
    env.mainHeight = [] { return 1080.0; };
    env.present = [](const CapturedShot&) {};
    env.encode = [&held](const QImage&) { return PngData::of(held.future()); };
    Delivery delivery(env);
    std::vector<CapturedShot> shown;
    delivery.onShown = [&](const CapturedShot& s) { shown.push_back(s); };

    QImage picture(1600, 900, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y) {
        auto* px = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < picture.width(); ++x) px[x] = qRgb(x % 256, y % 256, (x * y) % 256);
    }
    ASSERT_TRUE(delivery.deliverImage(picture, test::captureTarget(1600, 900), QStringLiteral("image"),
                                      CaptureMethod::Screen, std::nullopt));
    ASSERT_TRUE(test::waitFor([&] { return shown.size() == 1; }));

    // A clipboard manager asks for the types, again and again: answered
    // each time, the PNG held all along.
    for (int i = 0; i < 5; ++i) {
        const auto targets = paste(QStringLiteral("TARGETS"));
        ASSERT_TRUE(ended(*targets)) << "the types were not told while the PNG was held";
        EXPECT_TRUE(targets->readAllStandardOutput().contains("image/png"));
    }
    // Pastes of the bytes, and a read of our own, wait for them...
    const auto png = paste(QStringLiteral("image/png"));
    const auto bmp = paste(QStringLiteral("image/bmp"));
    QObject context;
    std::optional<Result<clipboard::Contents>> ours;
    clipboard::readInBackground([](const QStringList& offered) { return clipboard::pickPicture(offered, false); },
                                &context, [&](const Result<clipboard::Contents>& read) { ours = read; });
    ASSERT_TRUE(test::waitFor([&] {
        test::spin(20);
        return png->state() == QProcess::Running && bmp->state() == QProcess::Running;
    }));
    // ...while the GUI thread goes on answering the manager.
    for (int i = 0; i < 3; ++i) {
        const auto targets = paste(QStringLiteral("TARGETS"));
        ASSERT_TRUE(ended(*targets)) << "a paste waiting for the PNG held the types up";
        EXPECT_TRUE(targets->readAllStandardOutput().contains("image/png"));
    }
    bool posted = false;
    QTimer::singleShot(0, &context, [&] { posted = true; });
    ASSERT_TRUE(test::waitFor([&] { return posted; }));
    // Nothing of the bytes can be there yet: they are not made.
    EXPECT_EQ(png->state(), QProcess::Running);
    EXPECT_EQ(bmp->state(), QProcess::Running);
    EXPECT_FALSE(ours.has_value());

    const QByteArray bytes = *ImageWriter::pngData(picture);
    held.addResult(bytes);
    held.finish();
    ASSERT_TRUE(ended(*png));
    EXPECT_EQ(png->readAllStandardOutput(), bytes);
    ASSERT_TRUE(ended(*bmp));
    const QImage asBmp = QImage::fromData(bmp->readAllStandardOutput(), "BMP");
    EXPECT_EQ(asBmp.convertToFormat(QImage::Format_RGB32), picture);
    ASSERT_TRUE(test::waitFor([&] { return ours.has_value(); }));
    ASSERT_TRUE(*ours);
    EXPECT_EQ((**ours).data->data(QStringLiteral("image/png")), bytes);
}

} // namespace
} // namespace tw
