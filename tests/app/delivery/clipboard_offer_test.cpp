// A large grab on the clipboard while its PNG is still being made (held
// here, as long as need be): a clipboard manager that asks for the types
// at every change of owner, again and again, has its answer each time while
// the PNG is held, so the GUI thread (which answers) is never held by the
// encoding, and a hot key would open its overlay at once. Pastes of the
// picture's bytes, as PNG or in a type made from it, and a read of our own
// wait for the bytes and get them once made. (The offer used to wait for
// the grab's keeping on the GUI thread, up to 3 s, for every question.)
// The editor's copy with a mark selected, its encoding held past a second:
// the picture and the mark are offered at once, the picture whole once
// made, and "Copied" said only then. (The mark's adding used to wait a
// second for the PNG on the GUI thread, then offer it with no bytes.)
#include "app/delivery.h"
#include "capture_target.h"
#include "core/image_writer.h"
#include "editor/canvas/canvas_controller.h"
#include "editor/canvas/view/annotation_overlay_view.h"
#include "editor/compositor/compositor_fixtures.h"
#include "editor/model/annotation_json.h"
#include "editor/window/editor_status_bar.h"
#include "editor/window/editor_window_controller.h"
#include "media/images.h"
#include "platform/clipboard.h"
#include "support/hold_watch.h"
#include "support/pool_hold.h"
#include "support/selection_reader_client.h"
#include "support/test_env.h"
#include "system/defaults.h"
#include "system/log.h"
#include "system/work_threads.h"

#include <QElapsedTimer>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QObject>
#include <QProcess>
#include <QPromise>
#include <QTimer>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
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

TEST(ClipboardOffer, AnEditorCopyWithAMarkSelectedIsWholeOnceMadeAndSaidOnlyThen) {
    std::mutex linesLock;
    QStringList errors;
    Log::setSink([&](LogLevel level, const QString& line) {
        std::lock_guard<std::mutex> hold(linesLock);
        if (level == LogLevel::Error) errors << line;
    });
    const QImage desk = test::desk(640, 400);
    auto editor = std::make_unique<EditorWindowController>(desk, std::nullopt, std::nullopt, false, 1,
                                                           Rect(0, 0, 1920, 1080));
    editor->onCopy = nullptr;  // the program's own copy (the window unshown: its keys are taken all the same)
    const Annotation arrow = test::arrowMark(Point(40, 50), Point(420, 260), 8, 3);
    editor->canvas()->commitChange({}, {arrow}, QStringLiteral("arrow"));
    editor->canvas()->previewSetSelected(arrow.id);  // it stays selected, as one just drawn does
    const auto hint = [&] { return editor->statusBar()->hintLabel()->text(); };
    // Another program's read, asked on a thread of the test's own: the X
    // round trips of the asking are no wait of the GUI thread's.
    const auto offThread = [](auto fn) {
        auto result = std::async(std::launch::async, std::move(fn));
        EXPECT_TRUE(test::waitFor([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
        return result.get();
    };
    const auto read = [&](const char* target) {
        return offThread([target] {
            auto reader = std::make_unique<test::SelectionReaderClient>();
            reader->ask(target);
            return reader;
        });
    };

    // The editor makes its outputs on the user-initiated pool.
    auto encodings = std::make_unique<test::PoolHold>(work::pool(work::Pool::userInitiated), std::chrono::seconds(90));
    // From here the test reads on threads of its own: the GUI thread's
    // every hold is the program's (the setting up above ends at this turn).
    test::drainPostedEvents();
    test::HoldWatch watch;
    QElapsedTimer sinceCopy;
    // Ctrl+C, as the window takes it from its canvas.
    QTimer::singleShot(0, editor.get(), [&] {
        QKeyEvent ctrlC(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier, QStringLiteral("\x03"));
        editor->keyPressed(ctrlC, editor->overlay());
        sinceCopy.start();
    });
    ASSERT_TRUE(test::waitFor([&] { return sinceCopy.isValid(); }));
    // Offered at once: the picture (in making) and the mark beside it.
    const QMimeData* offer = clipboard::contents();
    ASSERT_TRUE(offer);
    EXPECT_TRUE(offer->hasFormat(QString::fromLatin1(clipboard::kPngType)));
    EXPECT_TRUE(offer->hasFormat(QString::fromLatin1(clipboard::kMarkType)));
    EXPECT_TRUE(clipboard::inMaking(offer));
    // Another program is told both types and has the mark; its read of the
    // picture waits, past the second the old road waited.
    const auto picture = read("image/png");
    const auto targets = read("TARGETS");
    const auto mark = read(clipboard::kMarkType);
    ASSERT_TRUE(test::waitFor([&] { return targets->done() && mark->done(); }));
    const QList<QByteArray> told = offThread([&] { return targets->names(targets->bytes()); });
    EXPECT_TRUE(told.contains("image/png")) << told.join(' ').toStdString();
    EXPECT_TRUE(told.contains(clipboard::kMarkType)) << told.join(' ').toStdString();
    const QByteArray markJson = mark->bytes();
    ASSERT_TRUE(test::waitFor([&] { return sinceCopy.elapsed() > 1500; }));
    EXPECT_FALSE(picture->done()) << "the picture was handed over before it was made (" << picture->bytes().size()
                                  << " bytes)";
    EXPECT_NE(hint(), QStringLiteral("Copied")) << "said before the picture was made";

    encodings->open();
    ASSERT_TRUE(test::waitFor([&] { return picture->done(); }));
    ASSERT_TRUE(test::waitFor([&] { return hint() == QStringLiteral("Copied"); }));
    const std::vector<HoldMeter::Hold> holds = watch.holds();
    EXPECT_TRUE(holds.empty()) << watch.describe().toStdString();

    EXPECT_FALSE(picture->refused());
    const QByteArray png = picture->bytes();
    ASSERT_FALSE(png.isEmpty());
    // The picture is the edited one: its arrow is drawn in it.
    const Result<QImage> back = images::decode(png);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->size(), QSize(640, 400));
    EXPECT_NE(test::at(*back, 230, 155).rgb(), test::at(desk, 230, 155).rgb());
    const tl::expected<Annotation, QString> pasted = decodeMark(markJson);
    ASSERT_TRUE(pasted);
    EXPECT_EQ(pasted->id, arrow.id);
    // Still the whole offer, both types.
    ASSERT_EQ(clipboard::contents(), offer);
    EXPECT_FALSE(clipboard::inMaking(offer));
    EXPECT_TRUE(offer->data(QString::fromLatin1(clipboard::kPngType)) == png);
    EXPECT_FALSE(encodings->timedOut());
    Log::setSink(nullptr);
    EXPECT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();
}

} // namespace
} // namespace tw
