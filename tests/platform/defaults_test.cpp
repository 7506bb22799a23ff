/*
 * Exercises the Defaults key-value store mainly through its property-list file: a value set
 * through one object is read back through a second one opened on the same path, so the check
 * covers what reached the disk. The same path is also handed to a separate writer process, named
 * by the TW_DEFAULTS_WRITER environment variable, to test foreign writes and a kill while writing.
 * The remaining cases cover a damaged file, four threads sharing one object, a store without a
 * file, and where the standard file lies.
 */
#include "platform/defaults.h"
#include "support/test_env.h"

#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QTimeZone>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

using namespace tw;

namespace {
QString storePath() { return test::freshDir(QStringLiteral("defaults")) + QStringLiteral("/store.plist"); }
} // namespace

TEST(Defaults, EveryKindRoundTripsThroughTheFileAndStaysDistinct) {
    const QString path = storePath();
    const QDateTime when(QDate(2026, 12, 14), QTime(5, 6, 7), QTimeZone::utc());
    {
        // This object is gone before the second one opens the path, so the values read below
        // cannot come from its memory.
        Defaults d(path);
        d.set(QStringLiteral("b"), PlistValue(true));
        d.set(QStringLiteral("i"), PlistValue(int64_t(-42)));
        // 2^53 is 9007199254740992, far past 32 bits, so narrowing to a 32-bit integer anywhere on
        // the way would show.
        d.set(QStringLiteral("big"), PlistValue(int64_t(1) << 53));
        d.set(QStringLiteral("r"), PlistValue(2.5));
        d.set(QStringLiteral("s"), PlistValue(QStringLiteral("3")));
        d.set(QStringLiteral("u"), PlistValue(QStringLiteral("한글 ✓ <&>")));
        // The length is given because the first byte is zero: without it the array would end there
        // and be empty.
        d.set(QStringLiteral("d"), PlistValue(QByteArray("\x00\x01\xff", 3)));
        d.set(QStringLiteral("t"), PlistValue(when));
        d.set(QStringLiteral("a"), PlistValue(PlistArray{PlistValue(1), PlistValue(QStringLiteral("x"))}));
        d.set(QStringLiteral("m"), PlistValue(PlistDict{{QStringLiteral("k"), PlistValue(false)}}));
        EXPECT_TRUE(d.lastWriteError().isEmpty());
    }
    Defaults e(path);
    EXPECT_EQ(e.boolValue(QStringLiteral("b")), true);
    EXPECT_EQ(e.intValue(QStringLiteral("i")), -42);
    EXPECT_EQ(e.intValue(QStringLiteral("big")), int64_t(1) << 53);
    EXPECT_EQ(e.value(QStringLiteral("r"))->toReal(), 2.5);
    EXPECT_EQ(e.stringValue(QStringLiteral("u")), QStringLiteral("한글 ✓ <&>"));
    EXPECT_EQ(e.dataValue(QStringLiteral("d")), QByteArray("\x00\x01\xff", 3));
    EXPECT_EQ(e.value(QStringLiteral("t"))->toDate(), when);
    EXPECT_EQ(e.value(QStringLiteral("a"))->array()->size(), 2);
    EXPECT_EQ(e.value(QStringLiteral("m"))->dict()->value(QStringLiteral("k")).toBool(), false);

    // Kinds stay apart: a Boolean is no integer, "3" is no integer, a real is no integer.
    EXPECT_FALSE(e.intValue(QStringLiteral("b")).has_value());
    EXPECT_FALSE(e.intValue(QStringLiteral("s")).has_value());
    EXPECT_FALSE(e.intValue(QStringLiteral("r")).has_value());
    EXPECT_FALSE(e.boolValue(QStringLiteral("i")).has_value());
    EXPECT_FALSE(e.value(QStringLiteral("absent")).has_value());
    // The lenient readers coerce as preference stores do.
    EXPECT_EQ(e.integer(QStringLiteral("s")), 3);
    EXPECT_EQ(e.integer(QStringLiteral("b")), 1);
    // -42 is not zero and so reads as true, though the strict boolValue() gave nothing for the
    // same key.
    EXPECT_TRUE(e.boolean(QStringLiteral("i")));
    EXPECT_FALSE(e.boolean(QStringLiteral("absent")));
}

TEST(Defaults, DamagedFileReadsEmptyAndIsReplacedOnWrite) {
    const QString path = storePath();
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The text breaks off after a key, with no value and with its dict and plist still open.
    f.write("<?xml version=\"1.0\"?><plist><dict><key>x</key>");
    f.close();
    Defaults d(path);
    EXPECT_TRUE(d.keys().isEmpty());
    d.set(QStringLiteral("k"), PlistValue(1));
    EXPECT_EQ(Defaults(path).intValue(QStringLiteral("k")), 1);
}

TEST(Defaults, AnotherProcessesWriteIsSeenAndKept) {
    const QString path = storePath();
    Defaults d(path);
    d.set(QStringLiteral("mine"), PlistValue(1));
    ASSERT_EQ(test::run(qEnvironmentVariable("TW_DEFAULTS_WRITER"), {path, QStringLiteral("set"), QStringLiteral("theirs"), QStringLiteral("7")}), 0);
    // d had already written the file before the other process did, so it has to notice the change
    // and not answer from what it knew.
    EXPECT_EQ(d.intValue(QStringLiteral("theirs")), 7);
    d.set(QStringLiteral("mine"), PlistValue(2));  // a later write of ours keeps their key
    EXPECT_EQ(Defaults(path).intValue(QStringLiteral("theirs")), 7);
}

TEST(Defaults, KilledWriterNeverLeavesATornFile) {
    const QString path = storePath();
    for (int round = 0; round < 8; ++round) {
        QProcess p;
        p.start(qEnvironmentVariable("TW_DEFAULTS_WRITER"), {path, QStringLiteral("loop"), QStringLiteral("n")});
        ASSERT_TRUE(p.waitForReadyRead(10000));
        // The pause grows from 20 ms in round 0 to 111 ms in round 7, so the kills land at
        // different moments of the writing.
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + 13 * round));
        p.kill();  // SIGKILL; never a pid of 0, which would be our whole group
        p.waitForFinished();
        QFile f(path);
        // A writer killed before its first file appeared is fine; a file that exists must parse
        // whole.
        if (!f.exists()) continue;
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const PlistParse parsed = parsePlist(f.readAll());
        ASSERT_TRUE(parsed.value.has_value()) << "round " << round;
        ASSERT_TRUE(parsed.value->dict());
    }
}

TEST(Defaults, ConcurrentReadersAndWriters) {
    const QString path = storePath();
    Defaults d(path);
    std::atomic<bool> bad{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            // Each thread has a key of its own, so it must read back exactly the number it has
            // just set, whatever the others write.
            const QString key = QStringLiteral("k%1").arg(t);
            for (int i = 0; i < 100; ++i) {
                d.set(key, PlistValue(i));
                auto v = d.intValue(key);
                if (!v || *v != i) bad = true;
                (void)d.snapshot();
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_FALSE(bad);
    Defaults e(path);
    // Each loop ends at 99. Reading through a new object also shows whether one thread's write
    // dropped another's key from the file.
    for (int t = 0; t < 4; ++t) EXPECT_EQ(e.intValue(QStringLiteral("k%1").arg(t)), 99);
}

TEST(Defaults, InMemoryStoreWritesNoFileAndSignalsChanges) {
    auto d = Defaults::inMemory();
    QStringList seen;
    // Connected without a context object, the lambda runs directly inside the emitting call, so no
    // event loop has to turn before the list is checked.
    QObject::connect(d.get(), &Defaults::changed, [&](const QString& k) { seen << k; });
    d->set(QStringLiteral("a"), PlistValue(1));
    d->remove(QStringLiteral("a"));
    d->remove(QStringLiteral("a"));  // nothing to remove: no signal
    EXPECT_EQ(seen, QStringList({QStringLiteral("a"), QStringLiteral("a")}));
    EXPECT_TRUE(d->filePath().isEmpty());
}

TEST(Defaults, StandardStoreLivesInThePrivateConfigFolder) {
    // The standard path must lie under the test root, so that a test using it stays out of the
    // user's own settings.
    EXPECT_TRUE(Defaults::standardFilePath().startsWith(test::root()));
    EXPECT_TRUE(Defaults::standardFilePath().endsWith(QStringLiteral("/tarnwick/com.brassfinches.screenshot.plist")));
}
