// What the cards' buttons do in the application: Save writes the grab's own
// PNG bytes into the save folder under its templated name, never over a
// file, and its banner takes the card's place until it closes; a grab saved
// already is shown, not written again; a failed save is an alert; Pin and
// Edit hand the grab to their hooks as the editor and the pins need it; and
// Copy Text reads the grab with the real text engine onto the clipboard and
// into its history row.
#include "app/thumbnail_wiring.h"
#include "cards/banner.h"
#include "cards/thumbnail_stack.h"
#include "core/image_writer.h"
#include "history/history_store.h"
#include "support/test_env.h"
#include "system/defaults.h"
#include "text_pictures.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPromise>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace tw {
namespace {

using test::waitFor;

const Rect kScreen(0, 0, 1440, 900);

CapturedShot grabOf(const QImage& picture) {
    CapturedShot s;
    s.id = CapturedShot::nextID();
    s.image = picture;
    s.png = PngData::ready(*ImageWriter::pngData(picture));
    s.date = QDateTime::currentDateTime();
    s.target.displayID = 1;
    s.target.globalRect = Rect(100, 200, picture.width() / 2.0, picture.height() / 2.0);
    s.target.pixelWidth = picture.width();
    s.target.pixelHeight = picture.height();
    s.target.scale = 2;
    s.target.screenFrame = kScreen;
    s.target.visibleFrame = kScreen;
    return s;
}

CapturedShot grab(QColor colour = QColor(30, 140, 90)) {
    QImage img(240, 160, QImage::Format_ARGB32_Premultiplied);
    img.fill(colour);
    return grabOf(img);
}

// Closes the alert of that title; false when none came.
bool closeAlert(const QString& title) {
    return waitFor([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible() && box->text() == title) {
                box->close();
                return true;
            }
        return false;
    }, 5000);
}

class CardFlows : public ::testing::Test {
protected:
    void SetUp() override {
        dir = test::freshDir(QStringLiteral("flows"));
        defaults = Defaults::inMemory();
        defaults->set(QStringLiteral("saveFolder"), dir + QStringLiteral("/Shots"));
        defaults->set(QStringLiteral("fileNamePattern"), QStringLiteral("grab"));
        defaults->set(QStringLiteral("saveFormat"), QStringLiteral("png"));
        defaults->set(QStringLiteral("thumbnailSeconds"), PlistValue(int64_t(0)));
        stack = makeStack();
    }
    void TearDown() override {
        if (auto b = Banner::current()) b->close(false);
        stack.reset();
        test::spin(20);
    }
    std::unique_ptr<ThumbnailStack> makeStack() {
        CardEnv env;
        env.defaults = defaults.get();
        return std::make_unique<ThumbnailStack>(env);
    }
    ThumbnailWiring wiring() {
        ThumbnailWiring w;
        w.defaults = defaults.get();
        w.reveal = [this](const QString& path) { revealed << path; };
        return w;
    }
    ThumbnailController* cardOf(const CapturedShot& shot) {
        for (ThumbnailController* c : stack->cards())
            if (c->shot() && c->shot()->id == shot.id) return c;
        return nullptr;
    }
    void click(const CapturedShot& shot, const QString& button) {
        ThumbnailController* c = cardOf(shot);
        ASSERT_TRUE(c);
        ASSERT_TRUE(c->actionButton(button)) << button.toStdString();
        c->actionButton(button)->click();
    }
    static QByteArray bytesOf(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QString dir;
    std::shared_ptr<Defaults> defaults;
    std::unique_ptr<ThumbnailStack> stack;
    QStringList revealed;
};

TEST_F(CardFlows, SaveWritesTheGrabsBytesAndItsBannerTakesTheCardsPlace) {
    wireThumbnail(*stack, wiring());
    const CapturedShot a = grab(Qt::red), b = grab(Qt::green), c = grab(Qt::blue);
    stack->show(a, false);
    stack->show(b, false);
    stack->show(c, false);
    const Rect place = *cardOf(b)->restingFrame();

    click(b, QStringLiteral("Save"));
    // Written off the GUI thread (its PNG may still be in the making): the
    // card goes at once, its place kept for the banner that follows.
    EXPECT_FALSE(cardOf(b));
    ASSERT_TRUE(waitFor([] { return bool(Banner::current()); }, 60000));
    const QString file = dir + QStringLiteral("/Shots/grab.png");
    EXPECT_EQ(bytesOf(file), b.png.bytes()) << "the bytes on the clipboard, not a second encoding";
    std::shared_ptr<Banner> banner = Banner::current();
    EXPECT_EQ(banner->content().title, QStringLiteral("Saved to Shots"));
    EXPECT_EQ(banner->content().body, QStringLiteral("grab.png"));
    EXPECT_EQ(banner->content().buttonTitle, std::optional<QString>(QStringLiteral("Show in Files")));
    EXPECT_EQ(banner->content().maxBodyLines, 1);
    EXPECT_TRUE(banner->content().showsAppName);
    EXPECT_EQ(banner->slot(), std::optional<Rect>(place));
    ASSERT_EQ(stack->holds().size(), 1u);

    // Its button shows the file and closes it; the place goes back to the column.
    banner->view()->onButton();
    EXPECT_EQ(revealed, QStringList{file});
    EXPECT_TRUE(waitFor([&] { return stack->holds().empty(); }, 10000));

    // Another grab of the same name takes the next free one.
    click(a, QStringLiteral("Save"));
    ASSERT_TRUE(waitFor([&] { return Banner::current() && Banner::current() != banner; }, 60000));
    EXPECT_EQ(bytesOf(dir + QStringLiteral("/Shots/grab 2.png")), a.png.bytes());
    EXPECT_EQ(bytesOf(file), b.png.bytes());
    EXPECT_EQ(Banner::current()->content().body, QStringLiteral("grab 2.png"));
}

// A card saved while its grab's PNG is still in the making: the click
// returns at once (the GUI thread never waits for an encoding), and the
// file and its banner come once the PNG is made, its very bytes. A
// watchdog makes the PNG after a bound far beyond any machine's pace, so
// that a save that waits on the GUI thread fails instead of hanging.
TEST_F(CardFlows, ASaveWhilePngIsInTheMakingLeavesTheGuiThreadFree) {
    wireThumbnail(*stack, wiring());
    stack->show(grab(Qt::red), false);
    CapturedShot shot = grab(Qt::yellow);
    const QByteArray png = shot.png.bytes();
    QPromise<QByteArray> making;
    making.start();
    shot.png = PngData::of(making.future());
    stack->show(shot, false);

    std::mutex mu;
    std::condition_variable told;
    bool go = false, timedOut = false;
    std::thread maker([&] {
        std::unique_lock l(mu);
        timedOut = !told.wait_for(l, std::chrono::seconds(60), [&] { return go; });
        making.addResult(png);
        making.finish();
    });
    const auto letGo = [&] {
        {
            std::lock_guard l(mu);
            go = true;
        }
        told.notify_all();
    };
    click(shot, QStringLiteral("Save"));
    {
        std::lock_guard l(mu);
        EXPECT_FALSE(timedOut) << "the click waited for the PNG";
    }
    EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral("/Shots/grab.png")));
    EXPECT_FALSE(Banner::current());
    letGo();
    maker.join();
    ASSERT_TRUE(waitFor([] { return bool(Banner::current()); }, 60000));
    EXPECT_EQ(bytesOf(dir + QStringLiteral("/Shots/grab.png")), png);
    EXPECT_EQ(Banner::current()->content().body, QStringLiteral("grab.png"));
}

TEST_F(CardFlows, AGrabSavedAlreadyIsShownNotWrittenAgain) {
    wireThumbnail(*stack, wiring());
    CapturedShot shot = grab();
    const QString there = dir + QStringLiteral("/earlier.png");
    QFile f(there);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("old");
    f.close();
    shot.savedPath = there;
    stack->show(shot, false);
    click(shot, QStringLiteral("Show"));
    EXPECT_EQ(revealed, QStringList{there});
    EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral("/Shots/grab.png")));

    // Its file went meanwhile: Show writes the grab again.
    ASSERT_TRUE(QFile::remove(there));
    stack->show(shot, false);
    click(shot, QStringLiteral("Show"));
    ASSERT_TRUE(waitFor([] { return bool(Banner::current()); }, 60000));
    EXPECT_EQ(bytesOf(dir + QStringLiteral("/Shots/grab.png")), shot.png.bytes());
    EXPECT_EQ(revealed.size(), 1);
}

TEST_F(CardFlows, ASaveThatFailsIsAnAlertAndNoBanner) {
    wireThumbnail(*stack, wiring());
    // The save folder's name is taken by a file.
    QFile blocker(dir + QStringLiteral("/Shots"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const CapturedShot shot = grab();
    stack->show(shot, false);
    click(shot, QStringLiteral("Save"));
    EXPECT_TRUE(waitFor([] { return closeAlert(QStringLiteral("Save failed")); }, 60000));
    EXPECT_FALSE(Banner::current());
    EXPECT_TRUE(stack->holds().empty());
}

TEST_F(CardFlows, PinAndEditGetTheGrabAsTheyNeedIt) {
    // Without their hooks the cards offer neither.
    wireThumbnail(*stack, wiring());
    stack->show(grab(), false);
    EXPECT_FALSE(stack->cards().back()->actionButton(QStringLiteral("Pin")));
    EXPECT_FALSE(stack->cards().back()->actionButton(QStringLiteral("Edit")));
    stack->dismiss();

    ThumbnailWiring w = wiring();
    struct Pinned {
        QSize size;
        double scale;
        Rect at;
    };
    std::vector<Pinned> pinned;
    std::vector<CardEditRequest> opened;
    w.pin = [&](const QImage& picture, double scale, const Rect& at) { pinned.push_back({picture.size(), scale, at}); };
    w.openEditor = [&](const CardEditRequest& r) { opened.push_back(r); };
    stack = makeStack();  // flows are wired once, at launch
    wireThumbnail(*stack, w);

    // A 2x grab of a 120 x 80 point area is pinned over that same area.
    const CapturedShot shot = grab();
    stack->show(shot, false);
    click(shot, QStringLiteral("Pin"));
    ASSERT_EQ(pinned.size(), 1u);
    EXPECT_EQ(pinned[0].size, QSize(240, 160));
    EXPECT_EQ(pinned[0].scale, 2);
    EXPECT_EQ(pinned[0].at, Rect(100, 200, 120, 80));

    // A stamped grab opens clean, with its stamp on; a plain one as it is.
    CapturedShot stamped = grab(Qt::yellow);
    QImage clean(240, 160, QImage::Format_ARGB32_Premultiplied);
    clean.fill(Qt::white);
    stamped.unstamped = clean;
    stamped.stamp = StampSpec{};
    stamped.historyID = 17;
    CapturedShot plain = grab(Qt::cyan);
    plain.stamp = StampSpec{};
    for (const CapturedShot* s : {&stamped, &plain}) {
        stack->show(*s, false);
        click(*s, QStringLiteral("Edit"));
        EXPECT_TRUE(stack->cards().empty()) << "every card closes";
    }
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0].picture.pixel(0, 0), QColor(Qt::white).rgb());
    EXPECT_TRUE(opened[0].stamp && opened[0].stampOn);
    EXPECT_EQ(opened[0].historyID, std::optional<int64_t>(17));
    EXPECT_TRUE(opened[0].marks.isEmpty());
    EXPECT_EQ(opened[0].visibleFrame, kScreen);
    EXPECT_EQ(opened[0].pointScale, 2);
    EXPECT_EQ(opened[1].picture.pixel(0, 0), QColor(Qt::cyan).rgb());
    EXPECT_TRUE(opened[1].stamp && !opened[1].stampOn);
}

TEST_F(CardFlows, CopyTextReadsTheGrabOntoTheClipboardAndIntoItsRow) {
    auto store = HistoryStore::open(dir + QStringLiteral("/history.sqlite"));
    ASSERT_TRUE(store);
    std::shared_ptr<HistoryStore> history = *store;
    ThumbnailWiring w = wiring();
    w.history = [history] { return history; };
    wireThumbnail(*stack, w);

    CapturedShot words = grabOf(test::drawLines({QStringLiteral("Harbour lights at dusk")}, 40).image);
    words.historyID = *history->insert(QStringLiteral("image"), std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                       std::nullopt, std::nullopt, std::nullopt, 1000);
    stack->show(words, false);
    ThumbnailActionButton* button = cardOf(words)->copyTextButton();
    button->click();
    ASSERT_TRUE(waitFor([&] { return button->title() != QStringLiteral("Reading\u2026"); }, 60000));
    EXPECT_EQ(button->title(), QStringLiteral("Copied"));
    const QString copied = QGuiApplication::clipboard()->text();
    EXPECT_TRUE(copied.contains(QStringLiteral("Harbour lights"))) << copied.toStdString();
    const auto rows = history->listRecent(5);
    ASSERT_TRUE(rows && rows->size() == 1);
    EXPECT_EQ(rows->front().text, std::optional<QString>(copied));

    // A picture without text says so and leaves the clipboard as it was.
    CapturedShot blank = grab(Qt::white);
    stack->show(blank, false);
    ThumbnailActionButton* blankButton = cardOf(blank)->copyTextButton();
    blankButton->click();
    ASSERT_TRUE(waitFor([&] { return blankButton->title() != QStringLiteral("Reading\u2026"); }, 60000));
    EXPECT_EQ(blankButton->title(), QStringLiteral("No Text"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), copied);
}

} // namespace
} // namespace tw
