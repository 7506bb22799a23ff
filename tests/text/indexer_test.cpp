// The text indexer over a real history file: order, the size limit, what is
// stored and what is not, failures, and a delivered grab found by a word in it.
#include "app/delivery.h"
#include "app/delivery/capture_target.h"
#include "history/history_store.h"
#include "support/test_env.h"
#include "system/defaults.h"
#include "system/log.h"
#include "text/text_indexer.h"
#include "text_pictures.h"

#include <algorithm>
#include <QFile>
#include <QPainter>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <mutex>

namespace tw {
namespace {

class IndexerTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = test::freshDir(QStringLiteral("index"));
        store_ = *HistoryStore::open(dir_ + QStringLiteral("/history.sqlite"));
        defaults_ = Defaults::inMemory();
        Defaults::setStandard(defaults_);
        Log::setSink([this](LogLevel, const QString& line) {
            std::lock_guard<std::mutex> g(mu_);
            log_ << line;
        });
    }
    void TearDown() override {
        Log::setSink({});
        Defaults::setStandard(nullptr);
        qunsetenv("TESSDATA_PREFIX");
    }
    // What the delegate hands the indexer: the store's own text update.
    TextIndexer::StoreText writer() {
        return [store = store_](int64_t id, const QString& text) -> tl::expected<void, QString> {
            auto done = store->updateText(id, text);
            if (!done) return tl::unexpected(done.error().description);
            return {};
        };
    }
    int64_t row() { return *store_->insert(QStringLiteral("image"), std::nullopt, std::nullopt, std::nullopt,
                                           std::nullopt, std::nullopt, std::nullopt, std::nullopt, 1.7e9); }
    std::optional<QString> textOf(int64_t id) {
        const auto rows = store_->listRecent(100);
        if (!rows) return std::nullopt;
        for (const CaptureRecord& r : *rows)
            if (r.id == id) return r.text;
        return std::nullopt;
    }
    // A failure line names its reason in the clear.
    bool loggedFailure() {
        const QStringList lines = logLines();
        return std::any_of(lines.begin(), lines.end(), [](const QString& l) {
            return l.startsWith(QStringLiteral("text index failed: ")) && !l.contains(QStringLiteral("<private>"));
        });
    }
    QStringList logLines() {
        std::lock_guard<std::mutex> g(mu_);
        return log_;
    }

    QString dir_;
    std::shared_ptr<HistoryStore> store_;
    std::shared_ptr<Defaults> defaults_;
    std::mutex mu_;
    QStringList log_;
};

// Waits for `n` completions and keeps what they received, in order.
struct Completions {
    std::mutex mu;
    std::vector<std::optional<QString>> got;
    TextIndexer::Done done() {
        return [this](const std::optional<QString>& t) {
            std::lock_guard<std::mutex> g(mu);
            got.push_back(t);
        };
    }
    bool waitFor(size_t n) {
        return test::waitFor([&] {
            std::lock_guard<std::mutex> g(mu);
            return got.size() >= n;
        }, 60000);
    }
};

QImage tiny() { return QImage(4, 4, QImage::Format_Grayscale8); }

TEST_F(IndexerTest, PicturesAreReadOneAfterAnotherInTheirOrder) {
    std::mutex mu;
    QStringList calls;
    std::atomic<int> running{0}, most{0};
    TextIndexer indexer([&](const QImage& p) -> tl::expected<QString, OCRError> {
        const int now = ++running;
        most = std::max(most.load(), now);
        QThread::msleep(p.width() == 4 ? 80 : 5);  // the first one is slow
        {
            std::lock_guard<std::mutex> g(mu);
            calls << QString::number(p.width());
        }
        --running;
        return QStringLiteral("text %1").arg(p.width());
    });
    Completions c;
    const int64_t a = row(), b = row();
    indexer.index(tiny(), a, writer(), c.done());
    indexer.index(QImage(5, 5, QImage::Format_Grayscale8), b, writer(), c.done());
    ASSERT_TRUE(c.waitFor(2));
    EXPECT_EQ(calls, QStringList({QStringLiteral("4"), QStringLiteral("5")}));
    EXPECT_EQ(most.load(), 1);
    EXPECT_EQ(c.got[0], QStringLiteral("text 4"));
    EXPECT_EQ(c.got[1], QStringLiteral("text 5"));
    EXPECT_EQ(textOf(a), QStringLiteral("text 4"));
    EXPECT_EQ(textOf(b), QStringLiteral("text 5"));
}

TEST_F(IndexerTest, PicturesOverFortyMillionPixelsAreSkippedAtOnce) {
    std::atomic<int> calls{0};
    TextIndexer indexer([&](const QImage&) -> tl::expected<QString, OCRError> {
        ++calls;
        return QStringLiteral("read");
    });
    std::optional<std::optional<QString>> immediate;
    const int64_t big = row();
    indexer.index(QImage(8001, 5000, QImage::Format_Mono), big, writer(),
                  [&](const std::optional<QString>& t) { immediate = t; });
    ASSERT_TRUE(immediate);  // on the caller's thread, before index returned
    EXPECT_FALSE(*immediate);
    EXPECT_TRUE(logLines().contains(QStringLiteral("text index skipped: 8001x5000 is too large")));
    EXPECT_FALSE(textOf(big));

    Completions c;
    const int64_t limit = row();
    indexer.index(QImage(8000, 5000, QImage::Format_Mono), limit, writer(), c.done());
    ASSERT_TRUE(c.waitFor(1));
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(textOf(limit), QStringLiteral("read"));
}

TEST_F(IndexerTest, WhatIsStoredAndWhatIsNot) {
    struct Case {
        tl::expected<QString, OCRError> read;
        std::optional<QString> stored;
        bool logged;
    };
    const Case cases[] = {
        {QStringLiteral("\n\n  hello world \n\n"), QStringLiteral("hello world"), false},
        {QStringLiteral(" \n\t "), std::nullopt, false},
        {tl::unexpected(OCRError::noText()), std::nullopt, false},
        {tl::unexpected(OCRError::failed(QStringLiteral("The engine broke."))), std::nullopt, true},
    };
    for (const Case& k : cases) {
        Log::setSink({});
        {
            std::lock_guard<std::mutex> g(mu_);
            log_.clear();
        }
        Log::setSink([this](LogLevel, const QString& line) {
            std::lock_guard<std::mutex> g(mu_);
            log_ << line;
        });
        TextIndexer indexer([&](const QImage&) { return k.read; });
        Completions c;
        const int64_t id = row();
        indexer.index(tiny(), id, writer(), c.done());
        ASSERT_TRUE(c.waitFor(1));
        EXPECT_EQ(c.got[0], k.stored);
        EXPECT_EQ(textOf(id), k.stored);
        EXPECT_EQ(loggedFailure(), k.logged);
    }
}

// A burst of grabs while one is being read: the waiting pictures wait as
// their history copies' paths (only the one without a copy stays in memory)
// and every grab is indexed, in order, from its own picture. The reading
// runs on a thread of the lowest class (nice 19, as work in batches).
TEST_F(IndexerTest, ABurstKeepsOnlyPicturesWithoutACopyInMemoryAndIndexesEveryGrab) {
    std::mutex mu;
    std::condition_variable cv;
    bool open = false;
    std::vector<std::pair<int, int>> policies;  // class and nice value of each reading
    TextIndexer indexer([&](const QImage& p) -> tl::expected<QString, OCRError> {
        std::unique_lock l(mu);
        cv.wait(l, [&] { return open; });
        policies.push_back({sched_getscheduler(0), getpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)))});
        // Each picture is one flat colour: its red value names the grab.
        return QStringLiteral("grab %1").arg(p.pixelColor(p.width() / 2, p.height() / 2).red());
    });
    struct Grab {
        int64_t id;
        bool withCopy;
    };
    std::vector<Grab> grabs;
    Completions c;
    const int n = 10;
    for (int i = 0; i < n; ++i) {
        QImage picture(64, 48, QImage::Format_ARGB32_Premultiplied);
        picture.fill(QColor(10 * (i + 1), 200, 90));
        // One grab has no copy on disk (writing it failed): it is kept.
        std::optional<QString> copy;
        if (i != 2) {
            copy = dir_ + QStringLiteral("/grab-%1.png").arg(i);
            ASSERT_TRUE(picture.save(*copy));
        }
        grabs.push_back({row(), bool(copy)});
        indexer.index(picture, grabs.back().id, writer(), c.done(), copy);
        EXPECT_LE(indexer.picturesInMemory(), 1);
    }
    // The first grab is being read; of the nine waiting, only the one
    // without a copy is held.
    EXPECT_EQ(indexer.picturesInMemory(), 1);
    {
        std::lock_guard l(mu);
        open = true;
    }
    cv.notify_all();
    ASSERT_TRUE(c.waitFor(n));
    for (int i = 0; i < n; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(c.got[size_t(i)], QStringLiteral("grab %1").arg(10 * (i + 1)));
        EXPECT_EQ(textOf(grabs[size_t(i)].id), QStringLiteral("grab %1").arg(10 * (i + 1)));
    }
    EXPECT_EQ(indexer.picturesInMemory(), 0);
    for (const auto& [policy, nice] : policies) {
        EXPECT_EQ(policy, SCHED_BATCH);
        EXPECT_EQ(nice, 19);
    }
}

// A waiting grab whose history copy is gone by its turn keeps no text and
// says why; the grabs after it are indexed.
TEST_F(IndexerTest, AGrabWhoseCopyIsGoneIsReportedAndTheRestIndexed) {
    std::mutex mu;
    std::condition_variable cv;
    bool open = false;
    TextIndexer indexer([&](const QImage& p) -> tl::expected<QString, OCRError> {
        std::unique_lock l(mu);
        cv.wait(l, [&] { return open; });
        return QStringLiteral("grab %1").arg(p.pixelColor(0, 0).red());
    });
    Completions c;
    std::vector<int64_t> ids;
    std::vector<QString> copies;
    for (int i = 0; i < 6; ++i) {
        QImage picture(32, 32, QImage::Format_RGB32);
        picture.fill(QColor(i + 1, 0, 0));
        copies.push_back(dir_ + QStringLiteral("/gone-%1.png").arg(i));
        ASSERT_TRUE(picture.save(copies.back()));
        ids.push_back(row());
        indexer.index(picture, ids.back(), writer(), c.done(), copies.back());
    }
    // Grab 1 waits as its path (grabs 2..5 are newer); its file is removed.
    ASSERT_TRUE(QFile::remove(copies[1]));
    {
        std::lock_guard l(mu);
        open = true;
    }
    cv.notify_all();
    ASSERT_TRUE(c.waitFor(6));
    EXPECT_FALSE(c.got[1]);
    EXPECT_FALSE(textOf(ids[1]));
    EXPECT_TRUE(loggedFailure());
    for (int i : {0, 2, 3, 4, 5}) EXPECT_EQ(textOf(ids[size_t(i)]), QStringLiteral("grab %1").arg(i + 1)) << i;
}

// At quit the indexer stops before the program's statics go: the real
// reading under way ends where it is (a reading left running met the image
// and text libraries' statics as they were torn down, and the program
// aborted on its way out), nothing waiting is read, nothing later is taken.
TEST_F(IndexerTest, StopEndsTheReadingUnderWayAndReadsNothingMore) {
    QStringList page;
    for (int i = 0; i < 6; ++i) page << test::terminalListing();
    const QImage picture = test::drawLines(page, 14).image;
    const auto stopped = std::make_shared<std::atomic<bool>>(false);
    std::atomic<int> started{0};
    std::optional<tl::expected<QString, OCRError>> first;
    TextIndexer indexer([&, stopped](const QImage& p) {
        ++started;
        auto read = OCREngine::background().withCancel(stopped).recognizeSync(p);
        if (!first) first = read;
        return read;
    }, stopped);
    Completions c;
    const int64_t a = row(), b = row();
    indexer.index(picture, a, writer(), c.done());
    indexer.index(picture, b, writer(), c.done());
    ASSERT_TRUE(test::waitFor([&] { return started.load() == 1; }));
    indexer.stop();
    // The reading was stopped, not finished: a whole page of text gave none.
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->has_value());
    EXPECT_EQ(started.load(), 1);
    ASSERT_EQ(c.got.size(), 1u);
    EXPECT_EQ(c.got[0], std::nullopt);
    EXPECT_FALSE(textOf(a));
    EXPECT_FALSE(textOf(b));
    // Nothing handed over later is read (a second stop waits for the queue again).
    indexer.index(picture, b, writer(), c.done());
    indexer.stop();
    EXPECT_EQ(started.load(), 1);
    EXPECT_EQ(c.got.size(), 1u);
    EXPECT_FALSE(loggedFailure()) << logLines().join(QLatin1Char('\n')).toStdString();
}

// A reading starved of the CPU sees the stop late: the quit's bounded wait
// says so instead of waiting, and a later ask finds the thread idle.
TEST_F(IndexerTest, ABoundedStopSaysWhetherTheReadingUnderWayHasStopped) {
    std::mutex m;
    std::condition_variable cv;
    bool go = false;
    std::atomic<int> started{0};
    TextIndexer indexer([&](const QImage&) -> tl::expected<QString, OCRError> {
        ++started;
        std::unique_lock l(m);
        cv.wait(l, [&] { return go; });
        return QStringLiteral("late");
    });
    const int64_t a = row();
    indexer.index(test::drawLines({QStringLiteral("one line")}, 14).image, a, writer());
    ASSERT_TRUE(test::waitFor([&] { return started.load() == 1; }));
    EXPECT_FALSE(indexer.stopWithin(std::chrono::milliseconds(50)));
    EXPECT_FALSE(indexer.stopWithin(std::chrono::milliseconds(0)));
    {
        std::lock_guard l(m);
        go = true;
    }
    cv.notify_all();
    EXPECT_TRUE(indexer.stopWithin(std::chrono::seconds(30)));
    EXPECT_TRUE(indexer.stopWithin(std::chrono::milliseconds(0)));
    // Its reading came after the stop: nothing is stored.
    EXPECT_FALSE(textOf(a));
}

TEST_F(IndexerTest, TheSwitch) {
    EXPECT_TRUE(TextIndexer::enabled());
    defaults_->set(QStringLiteral("indexGrabText"), false);
    EXPECT_FALSE(TextIndexer::enabled());
    defaults_->set(QStringLiteral("indexGrabText"), QStringLiteral("no"));
    EXPECT_TRUE(TextIndexer::enabled());
    defaults_->set(QStringLiteral("indexGrabText"), true);
    EXPECT_TRUE(TextIndexer::enabled());
}

TEST_F(IndexerTest, AReadGrabIsFoundByAWordInsideIt) {
    const auto pic = test::drawLines({QStringLiteral("Zanzibar quarterly invoice"), QStringLiteral("Payment overdue")}, 20);
    Completions c;
    const int64_t id = row();
    TextIndexer::shared().index(pic.image, id, writer(), c.done());
    ASSERT_TRUE(c.waitFor(1));
    EXPECT_EQ(c.got[0], QStringLiteral("Zanzibar quarterly invoice\nPayment overdue"));
    const auto hits = store_->search(QStringLiteral("quarterly"), 50);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].id, id);
    EXPECT_EQ(store_->search(QStringLiteral("overd"), 50).size(), 1u);
}

// A grab of a QR code holds no text from the code's squares: alone it stores
// nothing, beside words it stores the words alone.
TEST_F(IndexerTest, AGrabOfACodeHoldsNoCodeNoise) {
    const QImage code = test::drawCode(QStringLiteral("QRCode"), QStringLiteral("https://tarnwick.test/menu"), 240, 240);
    const auto words = test::drawLines({QStringLiteral("Scan for the menu"), QStringLiteral("Table twelve")}, 22);
    QImage both(words.image.width() + 40 + code.width(), code.height(), QImage::Format_RGB32);
    both.fill(Qt::white);
    {
        QPainter p(&both);
        p.drawImage(0, 0, words.image);
        p.drawImage(words.image.width() + 40, 0, code);
    }
    Completions c;
    const int64_t alone = row(), beside = row();
    TextIndexer::shared().index(code, alone, writer(), c.done());
    TextIndexer::shared().index(both, beside, writer(), c.done());
    ASSERT_TRUE(c.waitFor(2));
    EXPECT_EQ(c.got[0], std::nullopt);
    EXPECT_EQ(textOf(alone), std::nullopt);
    EXPECT_EQ(c.got[1], QStringLiteral("Scan for the menu\nTable twelve"));
    EXPECT_EQ(textOf(beside), QStringLiteral("Scan for the menu\nTable twelve"));
}

TEST_F(IndexerTest, MissingModelsLeaveTheRowAndSaySo) {
    qputenv("TESSDATA_PREFIX", QFile::encodeName(test::freshDir(QStringLiteral("no-models"))));
    const auto pic = test::drawLines({QStringLiteral("Unreadable without models")}, 20);
    Completions c;
    const int64_t id = row();
    TextIndexer::shared().index(pic.image, id, writer(), c.done());
    ASSERT_TRUE(c.waitFor(1));
    EXPECT_FALSE(c.got[0]);
    EXPECT_FALSE(textOf(id));
    EXPECT_TRUE(loggedFailure());
}

TEST_F(IndexerTest, EveryDeliveredGrabIsIndexedWhenTextSearchIsOn) {
    Delivery::Env env;
    env.defaults = defaults_.get();
    env.history = store_;
    env.freshList = [] { return WindowList{}; };
    env.mainHeight = [] { return 1080.0; };
    TextIndexer indexer([](const QImage& p) { return OCREngine().recognizeSync(p); });
    std::atomic<int> handed{0};
    env.indexText = [&](const QImage& picture, int64_t rowID, const std::optional<QString>& copyPath) {
        ++handed;
        indexer.index(picture, rowID, writer(), {}, copyPath);
    };
    env.textIndexEnabled = [] { return TextIndexer::enabled(); };
    Delivery delivery(env);
    std::vector<Delivery::Attachment> attached;
    delivery.onAttached = [&](const Delivery::Attachment& a) { attached.push_back(a); };

    const auto pic = test::drawLines({QStringLiteral("Harbourmaster schedule")}, 20);
    const QSize size = pic.image.size();
    ASSERT_TRUE(delivery.deliverImage(pic.image, tw::test::captureTarget(size.width(), size.height()), QStringLiteral("image"),
                                      CaptureMethod::Area, std::nullopt));
    // The index reads at the lowest priority, which a machine with every
    // core busy holds back for a minute and more: a hang is what this bounds.
    ASSERT_TRUE(test::waitFor([&] { return !store_->search(QStringLiteral("Harbourmaster"), 10).empty(); }, 150000));
    ASSERT_TRUE(test::waitFor([&] { return attached.size() == 1; }));
    EXPECT_EQ(store_->search(QStringLiteral("Harbourmaster"), 10)[0].id, attached[0].historyID.value_or(-1));

    // Off: the grab is stored but never handed to the indexer.
    defaults_->set(QStringLiteral("indexGrabText"), false);
    ASSERT_TRUE(delivery.deliverImage(pic.image, tw::test::captureTarget(size.width(), size.height()), QStringLiteral("image"),
                                      CaptureMethod::Area, std::nullopt));
    ASSERT_TRUE(test::waitFor([&] { return attached.size() == 2; }));
    EXPECT_EQ(handed.load(), 1);
    EXPECT_FALSE(textOf(*attached[1].historyID));
}

} // namespace
} // namespace tw
