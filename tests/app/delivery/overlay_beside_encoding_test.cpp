// Grabs whose PNGs are being made, with every thread an encoding takes held
// (as an 8K grab's strips hold them for seconds on a loaded machine), and as
// many such grabs as the user-initiated pool has threads, each delivery
// waiting for its PNG there (or making it there): a hot key's frozen overlay still comes with its
// picture, a live overlay still gets its backdrop, and the GUI thread
// answers a clipboard manager asking for the types all along. Once the
// encodings go on, every PNG is made and the clipboard holds the last grab.
// (The strips ran on the user-initiated pool, where the frozen grab and the
// display list queued behind them: the overlay came only once the PNG was
// made, and a live overlay held the GUI thread as long.)
#include "app/delivery.h"
#include "capture/overlay_controller.h"
#include "capture/overlay_view.h"
#include "capture/overlay_window.h"
#include "capture_target.h"
#include "core/image_writer.h"
#include "platform/screens.h"
#include "support/pool_hold.h"
#include "support/test_env.h"
#include "system/async.h"
#include "system/defaults.h"
#include "system/work_threads.h"

#include <QImage>
#include <QProcess>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace tw {
namespace {

using test::PoolHold;

QByteArray clipboardAs(const QString& type) {
    QProcess p;
    p.start(QStringLiteral("xclip"),
            {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-t"), type});
    p.waitForStarted();
    if (!test::waitFor([&] { return p.state() == QProcess::NotRunning; }, 60000)) return {};
    return p.readAllStandardOutput();
}

// A grab whose every pixel says which grab it is.
QImage grab(int n) {
    QImage picture(1280, 720, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y) {
        auto* px = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < picture.width(); ++x) px[x] = qRgb((x + n * 40) % 256, (y * 3) % 256, (x ^ y) % 256);
    }
    return picture;
}

bool frozenShown(const OverlayController& c) {
    for (OverlayView* v : c.views())
        if (v->frozenImage && v->window()->isVisible()) return true;
    return false;
}

bool anyShown(const OverlayController& c) {
    for (OverlayView* v : c.views())
        if (v->window()->isVisible()) return true;
    return false;
}

TEST(OverlayBesideEncoding, AHotKeysOverlayComesWhileGrabsArePngsInTheMaking) {
    Defaults::setStandard(Defaults::inMemory());
    screens::refreshPixelMap();
    auto defaults = Defaults::inMemory();
    Delivery::Env env;
    env.defaults = defaults.get();
    env.freshList = [] { return WindowList{}; };
    env.mainHeight = [] { return 1080.0; };
    env.present = [](const CapturedShot&) {};
    const auto hold = std::make_unique<PoolHold>(work::pool(work::Pool::encodes), std::chrono::seconds(90));
    // Each grab's encoding held as it starts, on the encodes' pool or on
    // the thread of its delivery, which runs it there when it finds it
    // still queued as it waits for it.
    PoolHold* const held = hold.get();
    env.encode = [held](const QImage& image) {
        return PngData::of(runOn(work::pool(work::Pool::encodes), [held, image] {
            held->wait();
            return ImageWriter::pngData(image).value_or(QByteArray());
        }));
    };
    Delivery delivery(env);
    int shown = 0;
    delivery.onShown = [&](const CapturedShot&) { ++shown; };
    std::vector<Delivery::Attachment> attached;
    delivery.onAttached = [&](const Delivery::Attachment& a) { attached.push_back(a); };

    // As many grabs as the user-initiated pool has threads: each one's
    // delivery waits there for its PNG.
    const int grabs = pool(Priority::UserInitiated)->maxThreadCount();
    for (int i = 0; i < grabs; ++i)
        ASSERT_TRUE(delivery.deliverImage(grab(i), test::captureTarget(1280, 720), QStringLiteral("image"),
                                          CaptureMethod::Screen, std::nullopt));
    ASSERT_TRUE(test::waitFor([&] { return shown == grabs; })) << shown << " of " << grabs << " grabs shown";
    EXPECT_GE(pool(Priority::UserInitiated)->activeThreadCount(), grabs);

    // A clipboard manager asks for the types: the GUI thread answers.
    EXPECT_TRUE(clipboardAs(QStringLiteral("TARGETS")).contains("image/png"));

    OverlayController::Hooks hooks;
    hooks.buttonDown = [] { return std::optional<bool>(false); };
    OverlayController controller(hooks);
    // Copy Area's frozen overlay: its picture comes, and it shows.
    controller.beginFrozen(OverlayController::Kind::area, {}, [](const OverlaySelection&) {});
    ASSERT_TRUE(test::waitFor([&] { return frozenShown(controller) || hold->timedOut(); }, 120000));
    EXPECT_FALSE(hold->timedOut()) << "the frozen overlay came only once the encodings were let go";
    EXPECT_TRUE(clipboardAs(QStringLiteral("TARGETS")).contains("image/png"));
    controller.finish(std::nullopt);
    test::spin(50);

    // A live overlay grabs its backdrop as it opens, on the GUI thread's
    // behalf: it comes at once too.
    controller.begin(OverlayController::Kind::area, [](const Rect&) {});
    EXPECT_FALSE(hold->timedOut()) << "the live overlay's backdrop waited for the encodings";
    EXPECT_TRUE(test::waitFor([&] { return anyShown(controller) || hold->timedOut(); }, 60000));
    bool posted = false;
    QTimer::singleShot(0, [&] { posted = true; });
    EXPECT_TRUE(test::waitFor([&] { return posted; }));
    controller.finish(std::nullopt);
    // Nothing was made meanwhile: the encodings were held all along.
    EXPECT_TRUE(attached.empty());

    hold->open();
    ASSERT_TRUE(test::waitFor([&] { return int(attached.size()) == grabs; }, 180000))
        << attached.size() << " of " << grabs << " grabs stored";
    const QImage pasted = QImage::fromData(clipboardAs(QStringLiteral("image/png")), "PNG");
    EXPECT_EQ(pasted.convertToFormat(QImage::Format_RGB32), grab(grabs - 1));
}

} // namespace
} // namespace tw
