// A grab delivered onto a disk that is really full: a small tmpfs mounted in
// a mount namespace of this test's own and filled to the last page. What the
// user sees must say only what happened: copied, not saved; a grab the
// History cannot take is said once in a banner, the same way on every road
// that adds a row (a grab, a scroll capture, Pin, Copy Text, a recording, a
// GIF) or changes one (a card's Copy Text, a trim); the log says why without
// naming the file.
#include "app/delivery.h"
#include "app/history_notice.h"
#include "app/grab_keeping.h"
#include "app/thumbnail_wiring.h"
#include "app/menu_bar_confirmation.h"
#include "cards/banner.h"
#include "cards/thumbnail_controller.h"
#include "cards/thumbnail_stack.h"
#include "cards/thumbnail_views.h"
#include "core/image_writer.h"
#include "history/history_store.h"
#include "recording/ui/take_history.h"
#include "support/own_mounts.h"
#include "support/test_env.h"
#include "system/defaults.h"
#include "system/log.h"
#include "text_pictures.h"
#include "support/made_clipboard.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QRandomGenerator>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mutex>
#include <qcoro/qcorotask.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tw {
namespace {

using test::fill;

// Mounts made here stay in this process: entered before main.
const bool kOwnMounts = test::enterOwnMountNamespace();

// A tmpfs of `kb` KiB at `dir`.
bool mountTmpfs(const QString& dir, int kb) { return kOwnMounts && test::mountTmpfs(dir, kb); }

// Gives back the last `kb` KiB of a filled file system: room for a row,
// not for a picture.
bool leaveRoom(const QString& dir, int kb) {
    const QByteArray filler = QFile::encodeName(dir + QStringLiteral("/.filler"));
    struct stat st {};
    if (::stat(filler.constData(), &st) != 0 || st.st_size < kb * 1024) return false;
    return ::truncate(filler.constData(), st.st_size - kb * 1024) == 0;
}

// A picture whose PNG is far larger than a few pages: noise does not compress.
QImage noise() {
    QImage img(320, 200, QImage::Format_ARGB32_Premultiplied);
    QRandomGenerator random(7);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) img.setPixel(x, y, 0xff000000u | (random.generate() & 0xffffffu));
    return img;
}

QImage picture() {
    QImage img(320, 200, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) img.setPixel(x, y, qRgb(x % 256, (y * 3) % 256, (x ^ y) % 256));
    return img;
}

CaptureTarget target() {
    CaptureTarget t;
    t.displayID = 7;
    t.globalRect = Rect(0, 0, 320, 200);
    t.localRect = Rect(0, 880, 320, 200);
    t.pixelWidth = 320;
    t.pixelHeight = 200;
    t.screenFrame = Rect(0, 0, 1920, 1080);
    t.visibleFrame = Rect(0, 0, 1920, 1080);
    return t;
}

// The alert of that title, closed; its informative text, or none.
std::optional<QString> takeAlert(const QString& title) {
    std::optional<QString> text;
    test::waitFor([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible() && box->text() == title) {
                text = box->informativeText();
                box->close();
                box->deleteLater();
                return true;
            }
        return false;
    });
    return text;
}

int alertsShown() {
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) ++n;
    return n;
}

class FullDiskTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = test::freshDir(QStringLiteral("full-disk"));
        full = dir + QStringLiteral("/full");
        ASSERT_TRUE(QDir().mkpath(full));
        defaults = Defaults::inMemory();
        defaults->set(QStringLiteral("saveEveryGrab"), true);
        defaults->set(QStringLiteral("saveFolder"), dir + QStringLiteral("/saved"));
        defaults->set(QStringLiteral("fileNamePattern"), QStringLiteral("shot"));
        defaults->set(QStringLiteral("saveFormat"), QStringLiteral("png"));
        oldDataHome = qgetenv("XDG_DATA_HOME");
        MenuBarConfirmation::setHandler([this] { ++confirmations; });
        Log::setSink([this](LogLevel level, const QString& line) {
            if (level != LogLevel::Error) return;
            std::lock_guard lock(mu);
            errors << line;
        });
        Banner::setAnnouncer([this](const QString& text) { announced << text; });
    }
    void TearDown() override {
        Log::setSink(nullptr);
        MenuBarConfirmation::setHandler(nullptr);
        Banner::setAnnouncer(nullptr);
        delivery.reset();
        store.reset();
        ThumbnailStack::shared().dismiss();
        if (auto b = Banner::current()) b->close(false);
        qputenv("XDG_DATA_HOME", oldDataHome);
        ::umount2(QFile::encodeName(full).constData(), MNT_DETACH);
    }

    // The delivery with the History in `dataHome`.
    void makeDelivery(const QString& dataHome) {
        qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome));
        auto opened = HistoryStore::open(dataHome + QStringLiteral("/Tarnwick/history.sqlite"));
        ASSERT_TRUE(opened);
        store = *opened;
        Delivery::Env env;
        env.defaults = defaults.get();
        env.history = store;
        env.freshList = [] { return WindowList{}; };
        env.mainHeight = [] { return 1080.0; };
        delivery = std::make_unique<Delivery>(env);
        delivery->onAttached = [this](const Delivery::Attachment& a) { attached.push_back(a); };
    }

    QStringList errorLines() {
        std::lock_guard lock(mu);
        return errors;
    }

    QString dir, full;
    QByteArray oldDataHome;
    std::shared_ptr<Defaults> defaults;
    std::shared_ptr<HistoryStore> store;
    std::unique_ptr<Delivery> delivery;
    std::vector<Delivery::Attachment> attached;
    std::atomic<int> confirmations{0};
    std::mutex mu;
    QStringList errors;
    QStringList announced;

    // `said` shows once, in the History banner, with no alert; the banner is
    // closed after.
    void expectSaidOnceInTheBanner(const QString& said) {
        ASSERT_TRUE(test::waitFor([&] { return announced.filter(said).size() == 1; }, 10000))
            << announced.join(QLatin1Char('|')).toStdString();
        test::spin(300);
        EXPECT_EQ(announced.filter(said).size(), 1);
        EXPECT_EQ(alertsShown(), 0);
        const auto banner = Banner::current();
        ASSERT_TRUE(banner);
        EXPECT_EQ(banner->content().title, QStringLiteral("Not in the History"));
        EXPECT_EQ(banner->content().body, said);
        banner->close(false);
    }
};

TEST_F(FullDiskTest, AFullSaveFolderSaysCopiedNotSaved) {
    if (!mountTmpfs(full, 256)) GTEST_SKIP() << "no tmpfs can be mounted here";
    // An earlier grab's file takes the first name; it is never touched.
    {
        QFile earlier(full + QStringLiteral("/shot.png"));
        ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
        earlier.write("earlier");
    }
    ASSERT_TRUE(fill(full));
    defaults->set(QStringLiteral("saveFolder"), full);
    ASSERT_NO_FATAL_FAILURE(makeDelivery(dir + QStringLiteral("/data")));

    // With cards (the default), then with the banner in their place.
    for (const bool cards : {true, false}) {
        SCOPED_TRACE(cards ? "card" : "banner");
        defaults->set(QStringLiteral("showThumbnail"), cards);
        attached.clear();
        confirmations = 0;
        ASSERT_TRUE(delivery->deliverImage(picture(), target(), QStringLiteral("image"), CaptureMethod::Screen,
                                           std::nullopt));
        ASSERT_TRUE(test::waitFor([&] { return attached.size() == 1; }));
        ASSERT_TRUE(attached[0].saveError);
        EXPECT_FALSE(attached[0].savedPath);

        // The alert gives the reason; only one alert.
        const auto alert = takeAlert(QStringLiteral("Save failed"));
        ASSERT_TRUE(alert);
        EXPECT_TRUE(alert->contains(QStringLiteral("No space left on device"))) << alert->toStdString();
        // It names the file that could not be written, not the one that is there.
        EXPECT_TRUE(alert->contains(full + QStringLiteral("/shot 2.png"))) << alert->toStdString();
        EXPECT_FALSE(alert->contains(full + QStringLiteral("/shot.png"))) << alert->toStdString();
        test::spin(100);
        EXPECT_EQ(alertsShown(), 0);

        if (cards) {
            // The card says copied, offers Save, never Show.
            ThumbnailController* card = ThumbnailStack::shared().cards().back();
            ASSERT_TRUE(card->headerTitleField());
            EXPECT_EQ(card->headerTitleField()->text(), QStringLiteral("Screen copied to the clipboard"));
            const QWidget* save = card->actionButton(QStringLiteral("Save"));
            ASSERT_TRUE(save);
            EXPECT_FALSE(card->actionButton(QStringLiteral("Show")));
            // The longer title takes another line: the card grows with it,
            // nothing of it is cut off.
            const QWidget* content = card->panel()->contentView();
            EXPECT_EQ(content->size(), card->panel()->size());
            EXPECT_TRUE(content->rect().contains(save->geometry()));
            EXPECT_EQ(card->restingFrame()->size.height, card->panel()->height());
            EXPECT_FALSE(card->shot()->savePending);
            EXPECT_FALSE(card->shot()->savedPath);
            ThumbnailStack::shared().dismiss();
        } else {
            const auto banner = Banner::current();
            ASSERT_TRUE(banner);
            EXPECT_EQ(banner->content().title, QStringLiteral("Screen copied to the clipboard"));
            banner->close(false);
        }
        // The tray confirmed the copy once, and no save.
        EXPECT_EQ(confirmations.load(), 1);
    }

    // Nothing half-written is left in the full folder; the grab is on the
    // clipboard and in the History.
    QStringList left = QDir(full).entryList(QDir::Files | QDir::Hidden);
    left.removeAll(QStringLiteral(".filler"));
    EXPECT_EQ(left, QStringList{QStringLiteral("shot.png")});
    QFile earlier(full + QStringLiteral("/shot.png"));
    ASSERT_TRUE(earlier.open(QIODevice::ReadOnly));
    EXPECT_EQ(earlier.readAll(), QByteArray("earlier"));
    EXPECT_TRUE(QApplication::clipboard()->mimeData()->hasFormat(QStringLiteral("image/png")));
    EXPECT_EQ(store->count(), 2);

    // The log says why, and keeps the file's name to itself.
    const QStringList lines = errorLines().filter(QStringLiteral("save failed: "));
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], QStringLiteral("save failed: <private> (No space left on device)"));
}

TEST_F(FullDiskTest, AFullDataFolderIsSaidOnceInABannerAndTheFileIsSaved) {
    if (!mountTmpfs(full, 1024)) GTEST_SKIP() << "no tmpfs can be mounted here";
    ASSERT_NO_FATAL_FAILURE(makeDelivery(full));
    // The History took a grab before the disk filled up.
    ASSERT_TRUE(delivery->deliverImage(picture(), target(), QStringLiteral("image"), CaptureMethod::Screen,
                                       std::nullopt));
    ASSERT_TRUE(test::waitFor([&] { return attached.size() == 1; }));
    ASSERT_TRUE(attached[0].historyID);
    ThumbnailStack::shared().dismiss();
    const QDir images(full + QStringLiteral("/Tarnwick/images"));
    const QStringList imagesBefore = images.entryList(QDir::Files | QDir::Hidden);
    ASSERT_EQ(imagesBefore.size(), 1);
    ASSERT_TRUE(fill(full));
    announced.clear();

    ASSERT_TRUE(delivery->deliverImage(picture(), target(), QStringLiteral("image"), CaptureMethod::Screen,
                                       std::nullopt));
    ASSERT_TRUE(test::waitFor([&] { return attached.size() == 2; }));
    const Delivery::Attachment& a = attached[1];
    // The user's own file is saved, in another folder with room.
    ASSERT_TRUE(a.savedPath);
    EXPECT_TRUE(QFile::exists(*a.savedPath));
    EXPECT_FALSE(a.saveError);
    EXPECT_FALSE(a.historyID);
    EXPECT_EQ(a.historyError, std::optional<QString>(QStringLiteral("the disk is full")));

    // Said once, in a banner.
    const QString said = QStringLiteral("This grab could not be added to the History: the disk is full.");
    ASSERT_TRUE(test::waitFor([&] { return announced.filter(said).size() == 1; }, 10000))
        << announced.join(QLatin1Char('|')).toStdString();
    test::spin(300);
    EXPECT_EQ(announced.filter(said).size(), 1);
    EXPECT_EQ(alertsShown(), 0);
    const auto banner = Banner::current();
    ASSERT_TRUE(banner);
    EXPECT_EQ(banner->content().body, said);

    // No copy without its row, no row without its copy; the log says why
    // (the copy was refused first).
    EXPECT_EQ(images.entryList(QDir::Files | QDir::Hidden), imagesBefore);
    EXPECT_EQ(store->count(), 1);
    const QStringList lines = errorLines().filter(QStringLiteral("png write failed "));
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("(No space left on device)"))) << lines[0].toStdString();
}

// Grabs a kill left to finish, found by a launch on a full data folder: not
// one is lost, each waits whole for a later launch, and the launch says
// once that they are not in the History.
TEST_F(FullDiskTest, GrabsHeldBackAtLaunchByAFullDataFolderAreKeptAndSaidOnce) {
    if (!mountTmpfs(full, 1024)) GTEST_SKIP() << "no tmpfs can be mounted here";
    ASSERT_NO_FATAL_FAILURE(makeDelivery(full));
    const QByteArray png = *ImageWriter::pngData(picture());
    std::vector<std::pair<GrabRecord, QByteArray>> grabs;
    for (int i = 0; i < 3; ++i) {
        GrabRecord p = GrabRecord::make(store->dbDirectory());
        p.kind = QStringLiteral("image");
        p.date = QDateTime::currentDateTimeUtc();
        p.save = GrabRecord::Save{dir + QStringLiteral("/saved"), QStringLiteral("shot"), SaveFormat::Png};
        ASSERT_TRUE(p.keep(png));
        QFile record(p.record);
        ASSERT_TRUE(record.open(QIODevice::ReadOnly));
        grabs.emplace_back(p, record.readAll());
    }
    ASSERT_TRUE(fill(full));
    announced.clear();

    delivery->recoverGrabs();
    ASSERT_NO_FATAL_FAILURE(
        expectSaidOnceInTheBanner(QStringLiteral("This grab could not be added to the History: the disk is full.")));
    EXPECT_EQ(store->count(), 0);
    for (const auto& [p, record] : grabs) {
        QFile kept(p.record);
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), record);
        QFile pictureFile(p.picture());
        ASSERT_TRUE(pictureFile.open(QIODevice::ReadOnly));
        EXPECT_EQ(pictureFile.readAll(), png);
    }
}

// The disk fills up to a few pages: a row would still fit, its picture copy
// does not. A row without its picture is no grab in the History: every road
// that writes a copy first says it as a refused row, once, and leaves
// neither a row nor a file.
TEST_F(FullDiskTest, AGrabWhoseCopyCannotBeWrittenGetsNoRowAndIsSaid) {
    if (!mountTmpfs(full, 1024)) GTEST_SKIP() << "no tmpfs can be mounted here";
    ASSERT_NO_FATAL_FAILURE(makeDelivery(full));
    ASSERT_TRUE(delivery->recordHistory(QStringLiteral("ocr"), QStringLiteral("before"), std::nullopt, target(),
                                        std::nullopt));
    ASSERT_TRUE(fill(full));
    ASSERT_TRUE(leaveRoom(full, 128));
    const QDir images(full + QStringLiteral("/Tarnwick/images"));
    const QStringList imagesBefore = images.entryList(QDir::Files | QDir::Hidden);
    // A row does fit.
    const auto fits = store->insert(QStringLiteral("ocr"), QStringLiteral("fits"), std::nullopt, std::nullopt,
                                    std::nullopt, std::nullopt, std::nullopt, std::nullopt, 2);
    ASSERT_TRUE(fits);
    ASSERT_TRUE(store->remove(*fits));

    auto deliver = [&](const QString& kind, CaptureMethod method) {
        const size_t n = attached.size();
        ASSERT_TRUE(delivery->deliverImage(noise(), target(), kind, method, std::nullopt));
        ASSERT_TRUE(test::waitFor([&] { return attached.size() == n + 1; }));
        EXPECT_FALSE(attached.back().historyID);
        EXPECT_EQ(attached.back().historyError, std::optional<QString>(QStringLiteral("the disk is full")));
        // The grab is on the clipboard all the same.
        const QMimeData* data = test::madeClipboard();
        ASSERT_TRUE(data && data->hasFormat(QStringLiteral("image/png")));
        EXPECT_EQ(QImage::fromData(data->data(QStringLiteral("image/png"))).size(), noise().size());
    };
    struct Road {
        const char* name;
        std::function<void()> add;
    };
    const Road roads[] = {
        {"a grab", [&] { deliver(QStringLiteral("image"), CaptureMethod::Area); }},
        {"a scroll capture", [&] { deliver(QStringLiteral("stitch"), CaptureMethod::Scroll); }},
        {"Pin", [&] { EXPECT_FALSE(delivery->recordPicture(QStringLiteral("pin_image"), std::nullopt, noise(), target())); }},
        {"Copy Text",
         [&] { EXPECT_FALSE(delivery->recordPicture(QStringLiteral("ocr"), QStringLiteral("Hello"), noise(), target())); }},
    };
    const QString said = QStringLiteral("This grab could not be added to the History: the disk is full.");
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        announced.clear();
        ASSERT_NO_FATAL_FAILURE(road.add());
        ASSERT_NO_FATAL_FAILURE(expectSaidOnceInTheBanner(said));
        ThumbnailStack::shared().dismiss();
        EXPECT_EQ(store->count(), 1);
        EXPECT_EQ(images.entryList(QDir::Files | QDir::Hidden), imagesBefore);
    }
    EXPECT_TRUE(errorLines().filter(QStringLiteral("history insert failed: ")).isEmpty());
    const QStringList lines = errorLines().filter(QStringLiteral("png write failed "));
    ASSERT_EQ(lines.size(), 4);
    for (const QString& line : lines)
        EXPECT_TRUE(line.endsWith(QStringLiteral("(No space left on device)"))) << line.toStdString();
    // Nothing of them waits beside the History either.
    const QDir pending(full + QStringLiteral("/Tarnwick/PendingGrabs"));
    EXPECT_TRUE(pending.entryList(QDir::Files | QDir::Hidden).isEmpty())
        << pending.entryList(QDir::Files | QDir::Hidden).join(QLatin1Char(' ')).toStdString();
}

// A trim whose new poster cannot be written (a row still fits) keeps the
// row's old poster, file and all, and takes the kept length.
TEST_F(FullDiskTest, ATrimWhosePosterCannotBeWrittenKeepsTheOldOne) {
    if (!mountTmpfs(full, 1024)) GTEST_SKIP() << "no tmpfs can be mounted here";
    ASSERT_NO_FATAL_FAILURE(makeDelivery(full));
    for (const bool gif : {false, true}) {
        SCOPED_TRACE(gif ? "GIF" : "movie");
        SavedTake take;
        take.url = QUrl::fromLocalFile(dir + (gif ? QStringLiteral("/take.gif") : QStringLiteral("/take.mp4")));
        take.gif = gif;
        take.seconds = 4;
        const std::optional<QString> poster = ImageWriter::savePNG(picture(), TakeHistory::kind(take));
        ASSERT_TRUE(poster);
        ASSERT_TRUE(store->insert(TakeHistory::kind(take), std::nullopt, poster, std::nullopt, std::nullopt,
                                  std::nullopt, take.url.toLocalFile(), 4.0, 1000));
        QFile::remove(full + QStringLiteral("/.filler"));
        ASSERT_TRUE(fill(full));
        ASSERT_TRUE(leaveRoom(full, 128));

        take.seconds = 1.5;
        TakeHistory::Writer writer = [](const QImage& p, const QString& kind) { return ImageWriter::savePNG(p, kind); };
        TakeHistory::Poster frame = [](SavedTake) -> QCoro::Task<std::optional<QImage>> { co_return noise(); };
        announced.clear();
        QCoro::waitFor(TakeHistory::trimmed(take, store, writer, frame, HistoryNotice::refusedTrim(gif)));
        const auto rows = store->listRecent(1);
        ASSERT_TRUE(rows && rows->size() == 1);
        EXPECT_EQ(rows->front().imagePath, poster);
        EXPECT_TRUE(QFile::exists(*poster));
        EXPECT_EQ(rows->front().seconds, std::optional<double>(1.5));
        // The row took the trim: nothing to say about it.
        test::spin(200);
        EXPECT_TRUE(announced.isEmpty()) << announced.join(QLatin1Char('|')).toStdString();
    }
}

// Every road that adds a History row says a full disk the same way: once,
// in the History banner, with no alert; nothing of the refused row is left.
TEST_F(FullDiskTest, EveryRoadThatAddsARowSaysAFullDiskTheSameWay) {
    if (!mountTmpfs(full, 1024)) GTEST_SKIP() << "no tmpfs can be mounted here";
    ASSERT_NO_FATAL_FAILURE(makeDelivery(full));
    // The History took a row before the disk filled up.
    ASSERT_TRUE(delivery->recordHistory(QStringLiteral("ocr"), QStringLiteral("before"), std::nullopt, target(),
                                        std::nullopt));
    ASSERT_TRUE(fill(full));
    const QDir images(full + QStringLiteral("/Tarnwick/images"));
    const QStringList imagesBefore = images.entryList(QDir::Files | QDir::Hidden);

    // A take's row, as the recording flow adds it: with a poster.
    auto addTake = [&](bool gif) {
        SavedTake take;
        take.url = QUrl::fromLocalFile(dir + (gif ? QStringLiteral("/take.gif") : QStringLiteral("/take.mp4")));
        take.gif = gif;
        take.seconds = 2.5;
        TakeHistory::Writer writer = [](const QImage& p, const QString& kind) { return ImageWriter::savePNG(p, kind); };
        TakeHistory::Poster poster = [](SavedTake) -> QCoro::Task<std::optional<QImage>> { co_return picture(); };
        QCoro::waitFor(TakeHistory::add(take, {}, store, writer, poster, HistoryNotice::refusedTake(gif)));
    };
    // A still's row, as Pin and Copy Text add theirs: the copy first.
    auto addStill = [&](const QString& kind, const std::optional<QString>& text) {
        EXPECT_FALSE(delivery->recordPicture(kind, text, picture(), target()));
    };
    const QString grab = QStringLiteral("This grab could not be added to the History: the disk is full.");
    struct Road {
        const char* name;
        QString said;
        std::function<void()> add;
    };
    // A still delivered as a grab or a scroll capture is.
    auto deliver = [&](const QString& kind, CaptureMethod method) {
        const size_t n = attached.size();
        ASSERT_TRUE(delivery->deliverImage(picture(), target(), kind, method, std::nullopt));
        ASSERT_TRUE(test::waitFor([&] { return attached.size() == n + 1; }));
        EXPECT_FALSE(attached.back().historyID);
    };
    const Road roads[] = {
        {"a grab", grab, [&] { deliver(QStringLiteral("image"), CaptureMethod::Area); }},
        {"a scroll capture", grab, [&] { deliver(QStringLiteral("stitch"), CaptureMethod::Scroll); }},
        {"Pin", grab, [&] { addStill(QStringLiteral("pin_image"), std::nullopt); }},
        {"Copy Text", grab, [&] { addStill(QStringLiteral("ocr"), QStringLiteral("Hello")); }},
        {"a recording", QStringLiteral("This recording could not be added to the History: the disk is full."),
         [&] { addTake(false); }},
        {"a GIF", QStringLiteral("This GIF could not be added to the History: the disk is full."),
         [&] { addTake(true); }},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        announced.clear();
        ASSERT_NO_FATAL_FAILURE(road.add());
        ASSERT_NO_FATAL_FAILURE(expectSaidOnceInTheBanner(road.said));
        ThumbnailStack::shared().dismiss();
        EXPECT_EQ(store->count(), 1);
        EXPECT_EQ(images.entryList(QDir::Files | QDir::Hidden), imagesBefore);
    }
    // The stills' copies were refused first; the takes' rows by the store
    // (their posters were refused before them too).
    EXPECT_EQ(errorLines().filter(QStringLiteral("png write failed ")).size(), 6);
    EXPECT_EQ(errorLines().filter(QStringLiteral("history insert failed: ")).size(), 2);
}

// A change to a row the store refuses on a full disk is said as a new
// row's refusal is: once, in the History banner, with no alert; the row
// stays as it was and nothing of the change is left.
TEST_F(FullDiskTest, EveryChangeToARowSaysAFullDiskTheSameWay) {
    if (!mountTmpfs(full, 1024)) GTEST_SKIP() << "no tmpfs can be mounted here";
    ASSERT_NO_FATAL_FAILURE(makeDelivery(full));
    // The rows the changes go to, written before the disk filled up.
    const auto grabRow = store->insert(QStringLiteral("image"), std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                       std::nullopt, std::nullopt, std::nullopt, 1000);
    ASSERT_TRUE(grabRow);
    auto takeOf = [&](bool gif) {
        SavedTake take;
        take.url = QUrl::fromLocalFile(dir + (gif ? QStringLiteral("/take.gif") : QStringLiteral("/take.mp4")));
        take.gif = gif;
        take.seconds = 4;
        return take;
    };
    for (const bool gif : {false, true})
        ASSERT_TRUE(store->insert(TakeHistory::kind(takeOf(gif)), std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                  std::nullopt, takeOf(gif).url.toLocalFile(), 4.0, 1001));
    ASSERT_TRUE(fill(full));
    const QDir images(full + QStringLiteral("/Tarnwick/images"));
    const QStringList imagesBefore = images.entryList(QDir::Files | QDir::Hidden);
    const auto rowsBefore = store->listRecent(10);
    ASSERT_TRUE(rowsBefore);

    // A card whose Copy Text reads its grab into the row.
    CardEnv cardEnv;
    cardEnv.defaults = defaults.get();
    ThumbnailStack stack(cardEnv);
    ThumbnailWiring wiring;
    wiring.defaults = defaults.get();
    std::shared_ptr<HistoryStore> history = store;
    wiring.history = [history] { return history; };
    wireThumbnail(stack, wiring);
    auto copyText = [&] {
        CapturedShot shot;
        shot.id = CapturedShot::nextID();
        shot.image = test::drawLines({QStringLiteral("Harbour lights at dusk")}, 40).image;
        shot.png = PngData::ready(*ImageWriter::pngData(shot.image));
        shot.date = QDateTime::currentDateTime();
        shot.target = target();
        shot.historyID = *grabRow;
        stack.show(shot, false);
        ThumbnailController* card = stack.cards().back();
        ThumbnailActionButton* button = card->copyTextButton();
        ASSERT_TRUE(button);
        button->click();
        ASSERT_TRUE(test::waitFor([&] { return button->title() != QStringLiteral("Reading\u2026"); }, 60000));
        // The text is on the clipboard whatever the History took.
        EXPECT_EQ(button->title(), QStringLiteral("Copied"));
    };
    // A trim, as the take card hands it on.
    auto trim = [&](bool gif) {
        SavedTake take = takeOf(gif);
        take.seconds = 1.5;
        TakeHistory::Writer writer = [](const QImage& p, const QString& kind) { return ImageWriter::savePNG(p, kind); };
        TakeHistory::Poster poster = [](SavedTake) -> QCoro::Task<std::optional<QImage>> { co_return picture(); };
        QCoro::waitFor(TakeHistory::trimmed(take, store, writer, poster, HistoryNotice::refusedTrim(gif)));
    };
    struct Road {
        const char* name;
        QString said;
        std::function<void()> change;
    };
    const Road roads[] = {
        {"Copy Text on a card", QStringLiteral("The text of this grab could not be added to the History: the disk is full."),
         copyText},
        {"a recording's trim",
         QStringLiteral("The trim of this recording could not be added to the History: the disk is full."),
         [&] { trim(false); }},
        {"a GIF's trim", QStringLiteral("The trim of this GIF could not be added to the History: the disk is full."),
         [&] { trim(true); }},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        announced.clear();
        ASSERT_NO_FATAL_FAILURE(road.change());
        ASSERT_NO_FATAL_FAILURE(expectSaidOnceInTheBanner(road.said));
        EXPECT_EQ(images.entryList(QDir::Files | QDir::Hidden), imagesBefore);
    }
    // Every row is as it was.
    const auto rowsAfter = store->listRecent(10);
    ASSERT_TRUE(rowsAfter);
    ASSERT_EQ(rowsAfter->size(), rowsBefore->size());
    for (size_t i = 0; i < rowsAfter->size(); ++i) {
        EXPECT_EQ((*rowsAfter)[i].text, (*rowsBefore)[i].text);
        EXPECT_EQ((*rowsAfter)[i].seconds, (*rowsBefore)[i].seconds);
        EXPECT_EQ((*rowsAfter)[i].imagePath, (*rowsBefore)[i].imagePath);
    }
    EXPECT_EQ(errorLines().filter(QStringLiteral("history text update failed: ")).size(), 1);
    EXPECT_EQ(errorLines().filter(QStringLiteral("history take update failed: ")).size(), 2);
}

} // namespace
} // namespace tw
