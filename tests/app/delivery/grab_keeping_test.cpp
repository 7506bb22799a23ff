// A grab is on disk before anybody sees it: its pixels and its record are
// there when its card shows, however long its PNG takes. A quit whose bound
// passes with the PNG still in the making ends without it and loses
// nothing: the next launch makes the PNG of the kept pixels and finishes
// the grab (its saved file, copy and row); so does a grab whose PNG could
// not be made before. Pixels of every kind a grab has come back as they
// were; those a launch cannot make a PNG of are handed to the user, said
// once.
#include "app/delivery.h"
#include "app/grab_keeping.h"
#include "app/quit_steps.h"
#include "platform/capture.h"
#include "platform/screens/test_windows.h"
#include "platform/x11.h"
#include "capture_target.h"
#include "core/app_paths.h"
#include "core/image_writer.h"
#include "history/history_store.h"
#include "platform/clipboard.h"
#include "support/process_state.h"
#include "support/test_env.h"
#include "system/defaults.h"
#include "system/files.h"

#include <QApplication>
#include <QColorSpace>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMessageBox>
#include <QMimeData>
#include <QPromise>
#include <algorithm>
#include <cstdio>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace tw {
namespace {

// A picture with a different colour at every pixel of a row.
QImage grab(int w, int h, QImage::Format format = QImage::Format_RGB32) {
    QImage img(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y) {
        auto* px = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < w; ++x) px[x] = qRgb((x * 7) % 256, (y * 5) % 256, (x + y) % 256);
    }
    return img.convertToFormat(format);
}

QStringList files(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

QByteArray bytesOf(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Each pixel of two pictures as straight ARGB, alike within `tolerance` a channel.
bool samePixels(const QImage& a, const QImage& b, int tolerance = 0) {
    if (a.size() != b.size()) return false;
    const QImage x = a.convertToFormat(QImage::Format_ARGB32), y = b.convertToFormat(QImage::Format_ARGB32);
    for (int row = 0; row < x.height(); ++row)
        for (int col = 0; col < x.width(); ++col) {
            const QRgb p = x.pixel(col, row), q = y.pixel(col, row);
            if (qAlpha(p) != qAlpha(q)) return false;
            if (qAlpha(p) == 0) continue;
            if (std::abs(qRed(p) - qRed(q)) > tolerance || std::abs(qGreen(p) - qGreen(q)) > tolerance ||
                std::abs(qBlue(p) - qBlue(q)) > tolerance)
                return false;
        }
    return true;
}

// Closes the alerts of that title on screen; whether there was one.
bool closeAlert(const QString& title) {
    bool closed = false;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible() && box->text() == title) {
            box->close();
            closed = true;
        }
    return closed;
}

class GrabKeepingTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = test::freshDir(QStringLiteral("keeping"));
        saved = dir + QStringLiteral("/saved");
        defaults = Defaults::inMemory();
        defaults->set(QStringLiteral("saveFolder"), saved);
        defaults->set(QStringLiteral("fileNamePattern"), QStringLiteral("shot"));
        defaults->set(QStringLiteral("saveFormat"), QStringLiteral("png"));
        store = *HistoryStore::open(dir + QStringLiteral("/history.sqlite"));
        // As the program does: under X, a grab (and any picture kept) goes
        // into a file of the records' folder, named when it is kept.
        xcapture::keepGrabsIn(records());
    }
    void TearDown() override { xcapture::keepGrabsIn(QString()); }

    std::unique_ptr<Delivery> makeDelivery(std::shared_ptr<HistoryStore> history,
                                           std::function<PngData(const QImage&)> encode = {}) {
        Delivery::Env env;
        env.defaults = defaults.get();
        env.history = std::move(history);
        env.freshList = [] { return WindowList{}; };
        env.mainHeight = [] { return 1080.0; };
        env.present = [](const CapturedShot&) {};
        env.attach = [](const Delivery::Attachment&) {};
        env.historyFailed = [this](const QString& sentence) { said << sentence; };
        env.notice = [this](const QString& title, const QString&) { said << title; };
        env.encode = std::move(encode);
        return std::make_unique<Delivery>(env);
    }

    QString records() const { return GrabRecord::folder(store->dbDirectory()); }

    // What an ended program left, found by the next launch beside another
    // History: that History's rows once the launch has stored every grab.
    std::vector<CaptureRecord> nextLaunchRows() {
        const QString nextDir = test::freshDir(QStringLiteral("keeping-next"));
        auto nextStore = *HistoryStore::open(nextDir + QStringLiteral("/history.sqlite"));
        const QString nextRecords = GrabRecord::folder(nextDir);
        EXPECT_TRUE(GrabRecord::openFolder(nextRecords, true));
        for (const QString& name : files(records()))
            EXPECT_TRUE(QFile::copy(records() + '/' + name, nextRecords + '/' + name));
        auto next = makeDelivery(nextStore);
        next->recoverGrabs();
        EXPECT_TRUE(test::waitFor([&] { return files(nextRecords).isEmpty(); }, 120000))
            << files(nextRecords).join(' ').toStdString();
        auto rows = nextStore->listRecent(10);
        EXPECT_TRUE(rows);
        return rows ? *rows : std::vector<CaptureRecord>{};
    }

    QString dir, saved;
    std::shared_ptr<Defaults> defaults;
    std::shared_ptr<HistoryStore> store;
    QStringList said;
};

// The PNG of an 8K grab is held in the making. When the card shows, the
// grab's record and its pixels are on disk already. The quit then waits its
// bound and ends without the PNG (its drains report work left), and what it
// leaves is all the next launch needs: the grab's row, its copy and its
// saved file, each the grab's own pixels. (The record used to be written
// only once the whole PNG was made, and a quit 0.3 s after the card lost
// most large grabs.)
TEST_F(GrabKeepingTest, AGrabShownIsOnDiskAndAQuitPastItsBoundLosesNothing) {
    defaults->set(QStringLiteral("saveEveryGrab"), true);
    ASSERT_TRUE(QDir().mkpath(saved));
    QPromise<QByteArray> held;
    held.start();
    auto delivery = makeDelivery(store, [&held](const QImage&) { return PngData::of(held.future()); });
    std::vector<CapturedShot> shown;
    QStringList onDiskAtShow;
    delivery->onShown = [&](const CapturedShot& s) {
        shown.push_back(s);
        onDiskAtShow = files(records());
    };
    std::vector<Delivery::Attachment> attached;
    delivery->onAttached = [&](const Delivery::Attachment& a) { attached.push_back(a); };

    const QImage picture = grab(7680, 4320);
    ASSERT_TRUE(delivery->deliverImage(picture, test::captureTarget(7680, 4320), QStringLiteral("image"),
                                       CaptureMethod::Screen, std::nullopt));
    ASSERT_TRUE(test::waitFor([&] { return shown.size() == 1; }, 60000));
    ASSERT_EQ(onDiskAtShow.size(), 2) << onDiskAtShow.join(' ').toStdString();
    EXPECT_TRUE(onDiskAtShow.filter(QStringLiteral(".grab")).size() == 1);
    EXPECT_TRUE(onDiskAtShow.filter(QStringLiteral(".pixels")).size() == 1);

    // The quit, its PNG still held: the drains give up at the bound.
    QuitSteps quit({});
    QElapsedTimer took;
    took.start();
    quit.begin();
    const bool idle = quit.drain();
    std::printf("the quit's drains took %lld ms\n", static_cast<long long>(took.elapsed()));
    EXPECT_FALSE(idle) << "the work past the bound was waited for";
    EXPECT_TRUE(attached.empty());

    // What the ended program left, found by the next launch beside another History.
    const auto rows = nextLaunchRows();
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_TRUE(rows.front().imagePath);
    const QByteArray copy = bytesOf(*rows.front().imagePath);
    EXPECT_TRUE(samePixels(QImage::fromData(copy, "PNG"), picture));
    // The very bytes the clipboard would have handed over.
    EXPECT_EQ(copy, *ImageWriter::pngData(picture));
    EXPECT_EQ(bytesOf(saved + QStringLiteral("/shot.png")), copy);
    EXPECT_TRUE(said.isEmpty()) << said.join(' ').toStdString();

    // The PNG made after all: the first delivery goes on where it was.
    held.addResult(*ImageWriter::pngData(picture));
    held.finish();
    ASSERT_TRUE(test::waitFor([&] { return attached.size() == 1; }, 60000));
    EXPECT_TRUE(files(records()).isEmpty());
}

// A grab whose PNG cannot be made (the encoding fails after its card
// showed) is taken off the clipboard and said, "Copy failed", but not lost:
// it stays kept, and the next launch makes its PNG and stores it.
TEST_F(GrabKeepingTest, AGrabWhosePngFailsIsKeptForTheNextLaunch) {
    closeAlert(QStringLiteral("Copy failed")); // one an earlier check left
    QPromise<QByteArray> failing;
    failing.start();
    auto delivery = makeDelivery(store, [&failing](const QImage&) { return PngData::of(failing.future()); });
    std::vector<CapturedShot> shown;
    delivery->onShown = [&](const CapturedShot& s) { shown.push_back(s); };
    const QImage picture = grab(120, 80);
    ASSERT_TRUE(delivery->deliverImage(picture, test::captureTarget(120, 80), QStringLiteral("image"),
                                       CaptureMethod::Screen, std::nullopt));
    ASSERT_TRUE(test::waitFor([&] { return shown.size() == 1; }));
    ASSERT_TRUE(clipboard::contents() && clipboard::contents()->hasFormat(QStringLiteral("image/png")));
    failing.addResult(QByteArray());
    failing.finish();
    ASSERT_TRUE(test::waitFor([] {
        return !clipboard::contents() || !clipboard::contents()->hasFormat(QStringLiteral("image/png"));
    })) << "the grab stayed on the clipboard";
    ASSERT_TRUE(test::waitFor([] { return closeAlert(QStringLiteral("Copy failed")); })) << "the failure was not said";
    EXPECT_EQ(files(records()).size(), 2) << files(records()).join(' ').toStdString();

    auto next = makeDelivery(store);
    next->recoverGrabs();
    ASSERT_TRUE(test::waitFor([&] { return files(records()).isEmpty(); }, 60000));
    const auto rows = store->listRecent(10);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1u);
    ASSERT_TRUE(rows->front().imagePath);
    EXPECT_TRUE(samePixels(QImage(*rows->front().imagePath), picture));
}

// Pixels as grabs have them, kept and found by a launch: opaque ones whose
// fourth byte is whatever the X client left, a window's shadow (alpha,
// premultiplied), a picture in Display P3. Each comes back as it was, in
// the row's copy and the saved file. Pixels a launch cannot make a PNG of
// are handed to the user in "Recovered Grabs" and said once: those whose
// last launch ended the program while it made their PNG (as a BMP, which
// any viewer opens), and damaged ones (as they are). None gets a row.
TEST_F(GrabKeepingTest, ALaunchMakesTheGrabOfItsKeptPixelsOrHandsThemOver) {
    const QString handedDir = AppPaths::appSupportDir() + QStringLiteral("/Recovered Grabs");
    QImage garbageAlpha = grab(90, 60);
    for (int y = 0; y < garbageAlpha.height(); ++y) {
        auto* px = reinterpret_cast<quint32*>(garbageAlpha.scanLine(y));
        for (int x = 0; x < garbageAlpha.width(); ++x) px[x] &= 0x00FFFFFFu; // RGB32, its fourth byte 0
    }
    QImage shadow = grab(90, 60, QImage::Format_ARGB32);
    for (int y = 0; y < shadow.height(); ++y)
        for (int x = 0; x < 20; ++x) shadow.setPixel(x, y, qRgba(10, 20, 30, x * 12));
    shadow = shadow.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QImage p3 = grab(90, 60);
    p3.setColorSpace(QColorSpace(QColorSpace::DisplayP3));

    enum class Then { Finished, HandedAsBmp, HandedAsTheyAre };
    const struct Case {
        const char* name;
        QImage picture;
        QImage expected; // what the copy, the file or the BMP holds
        int tolerance;   // a premultiplied pixel's channels, made straight
        bool lastLaunchEnded;
        bool damaged;
        Then then;
    } cases[] = {
        {"opaque, the fourth byte of each pixel 0", garbageAlpha, grab(90, 60), 0, false, false, Then::Finished},
        {"a window's shadow, premultiplied", shadow, shadow, 2, false, false, Then::Finished},
        {"in Display P3", p3, p3, 0, false, false, Then::Finished},
        {"its last launch ended the program while it made the PNG", grab(90, 60), grab(90, 60), 0, true, false,
         Then::HandedAsBmp},
        {"damaged", grab(90, 60), QImage(), 0, false, true, Then::HandedAsTheyAre},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(saved).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(saved));
        QDir(handedDir).removeRecursively();
        QFile::remove(dir + QStringLiteral("/history.sqlite"));
        store.reset();
        store = *HistoryStore::open(dir + QStringLiteral("/history.sqlite"));
        said.clear();

        GrabRecord p = GrabRecord::make(store->dbDirectory());
        p.kind = QStringLiteral("image");
        p.date = QDateTime::currentDateTimeUtc();
        p.rect = QStringLiteral("0,0 90x60");
        p.save = GrabRecord::Save{saved, QStringLiteral("shot"), SaveFormat::Png};
        ASSERT_TRUE(p.keepPixels(c.picture));
        const QString pixels = p.pixelsPath();
        const QByteArray keptBytes = bytesOf(pixels);
        // Cut in the middle of the picture's rows (its file may hold more).
        ASSERT_TRUE(p.layout);
        const qsizetype cut = p.layout->offset + p.layout->bytesPerLine * p.layout->height / 2;
        if (c.lastLaunchEnded) {
            p.finishing = true;
            ASSERT_TRUE(p.write());
        }
        if (c.damaged) {
            QFile f(pixels);
            ASSERT_TRUE(f.resize(cut));
        }

        auto delivery = makeDelivery(store);
        delivery->recoverGrabs();
        ASSERT_TRUE(test::waitFor([&] { return files(records()).isEmpty(); }, 60000))
            << files(records()).join(' ').toStdString();
        const auto rows = store->listRecent(10);
        ASSERT_TRUE(rows);
        if (c.then == Then::Finished) {
            ASSERT_EQ(rows->size(), 1u);
            ASSERT_TRUE(rows->front().imagePath);
            const QImage copy(*rows->front().imagePath);
            EXPECT_TRUE(samePixels(copy, c.expected, c.tolerance));
            if (c.expected.colorSpace().isValid()) {
                EXPECT_EQ(copy.colorSpace(), c.expected.colorSpace());
            }
            EXPECT_EQ(bytesOf(saved + QStringLiteral("/shot.png")), bytesOf(*rows->front().imagePath));
            EXPECT_TRUE(said.isEmpty()) << said.join(' ').toStdString();
            continue;
        }
        EXPECT_TRUE(rows->empty());
        EXPECT_FALSE(QFileInfo::exists(saved + QStringLiteral("/shot.png")));
        const QStringList handed = files(handedDir);
        ASSERT_EQ(handed.size(), 1) << handed.join(' ').toStdString();
        if (c.then == Then::HandedAsBmp) {
            EXPECT_TRUE(handed.front().endsWith(QStringLiteral(".bmp"))) << handed.front().toStdString();
            EXPECT_TRUE(samePixels(QImage(handedDir + '/' + handed.front()), c.expected));
        } else {
            EXPECT_EQ(bytesOf(handedDir + '/' + handed.front()), keptBytes.left(cut));
        }
        // Said once the launch has been through every record, after the last went.
        EXPECT_TRUE(test::waitFor([&] { return !said.isEmpty(); }));
        EXPECT_EQ(said, QStringList{QStringLiteral("Grab kept aside")});
    }
}

// A grab of the screen made into a file, and an area of it (as Copy Area
// cuts one from the frozen screen), each delivered with its PNG held: when
// their cards show, each is kept, without its pixels written (the grab's
// file took their names, at the area's first pixel for the area). A quit
// then, and the next launch makes their rows of those very pixels.
TEST_F(GrabKeepingTest, AGrabMadeIntoAFileIsKeptByNamingIt) {
    if (!x11::Connection::shared()) GTEST_SKIP() << "no X display: grabs are not made into files";
    test::HelperWindows windows;
    ASSERT_TRUE(windows.ok());
    test::HelperWindowSpec spec;
    spec.geometry = QRect(0, 0, 1280, 800);
    spec.color = 0x2a4d6e;
    spec.patches = {{QRect(100, 60, 500, 300), 0xd08030}, {QRect(700, 400, 300, 250), 0x30c070}};
    spec.overrideRedirect = true;
    windows.make(spec);
    const QRect screen(0, 0, 1280, 800);
    std::optional<xcapture::PixelBuffer> grab;
    ASSERT_TRUE(test::waitFor([&] {
        auto g = xcapture::grabRootShm(screen, xcapture::Backing::file);
        if (g && (g->image.pixel(300, 200) & 0xFFFFFF) == 0xd08030 && (g->image.pixel(800, 500) & 0xFFFFFF) == 0x30c070)
            grab = std::move(*g);
        return grab.has_value();
    }));
    const QRect area(90, 50, 640, 400);
    const QImage part = xcapture::partOf(grab->image, area);

    QPromise<QByteArray> held;
    held.start();
    auto delivery = makeDelivery(store, [&held](const QImage&) { return PngData::of(held.future()); });
    std::vector<CapturedShot> shown;
    QStringList onDiskAtShow;
    delivery->onShown = [&](const CapturedShot& s) {
        shown.push_back(s);
        onDiskAtShow = files(records());
    };
    const qint64 before = test::bytesWritten();
    ASSERT_TRUE(delivery->deliverImage(grab->image, test::captureTarget(1280, 800), QStringLiteral("image"),
                                       CaptureMethod::Screen, std::nullopt));
    ASSERT_TRUE(delivery->deliverImage(part, test::captureTarget(640, 400), QStringLiteral("image"),
                                       CaptureMethod::Area, std::nullopt));
    ASSERT_TRUE(test::waitFor([&] { return shown.size() == 2; }));
    const qint64 written = test::bytesWritten() - before;
    EXPECT_EQ(onDiskAtShow.filter(QStringLiteral(".grab")).size(), 2) << onDiskAtShow.join(' ').toStdString();
    EXPECT_EQ(onDiskAtShow.filter(QStringLiteral(".pixels")).size(), 2) << onDiskAtShow.join(' ').toStdString();
    // Their records and the log, not 4 MB of pixels.
    EXPECT_LT(written, 256 * 1024) << "the grabs' pixels were written out";

    QuitSteps quit({});
    quit.begin();
    EXPECT_FALSE(quit.drain()) << "the work past the bound was waited for";

    const auto rows = nextLaunchRows();
    ASSERT_EQ(rows.size(), 2u);
    std::vector<QImage> copies;
    for (const auto& row : rows) {
        ASSERT_TRUE(row.imagePath);
        copies.push_back(QImage(*row.imagePath));
    }
    const auto found = [&](const QImage& want) {
        return std::any_of(copies.begin(), copies.end(), [&](const QImage& c) { return samePixels(c, want); });
    };
    EXPECT_TRUE(found(grab->image)) << "the screen's grab";
    EXPECT_TRUE(found(part)) << "the area of it";

    // The PNG made after all: both deliveries go on, and their records go.
    held.addResult(*ImageWriter::pngData(grab->image));
    held.finish();
    EXPECT_TRUE(test::waitFor([&] { return files(records()).isEmpty(); }, 60000)) << files(records()).join(' ').toStdString();
}

} // namespace
} // namespace tw
