#include "crafted_plist.h"
#include "outside_plist_reader.h"
#include "support/test_env.h"
#include "system/defaults.h"
#include "system/files.h"
#include "system/log.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>
#include <QTimeZone>
#include <atomic>
#include <csignal>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/stat.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

using namespace tw;

namespace {
QString storePath() { return test::freshDir(QStringLiteral("defaults")) + QStringLiteral("/store.plist"); }

// Every log line written while it lives.
class LogLines {
public:
    LogLines() {
        Log::setSink([this](LogLevel, const QString& line) {
            std::lock_guard g(mu_);
            lines_ << line;
        });
    }
    ~LogLines() { Log::setSink({}); }
    QStringList all() const {
        std::lock_guard g(mu_);
        return lines_;
    }
    QStringList containing(const QString& text) const { return all().filter(text); }

private:
    mutable std::mutex mu_;
    QStringList lines_;
};

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QStringList keptAside(const QString& path) {
    const QFileInfo info(path);
    return QDir(info.path()).entryList({info.fileName() + QStringLiteral(".bad-*")},
                                        QDir::AllEntries | QDir::System | QDir::Hidden);
}

// A valid file of five keys, as the store writes it.
QByteArray fiveKeys() {
    PlistDict d;
    for (int i = 0; i < 5; ++i) d.insert(QStringLiteral("key%1").arg(i), PlistValue(i));
    return writePlist(PlistValue(d));
}
} // namespace

TEST(Defaults, EveryKindRoundTripsThroughTheFileAndStaysDistinct) {
    const QString path = storePath();
    const QDateTime when(QDate(2026, 12, 14), QTime(5, 6, 7), QTimeZone::utc());
    {
        Defaults d(path);
        d.set(QStringLiteral("b"), PlistValue(true));
        d.set(QStringLiteral("i"), PlistValue(int64_t(-42)));
        d.set(QStringLiteral("big"), PlistValue(int64_t(1) << 53));
        d.set(QStringLiteral("r"), PlistValue(2.5));
        d.set(QStringLiteral("s"), PlistValue(QStringLiteral("3")));
        d.set(QStringLiteral("u"), PlistValue(QStringLiteral("한글 ✓ <&>")));
        d.set(QStringLiteral("d"), PlistValue(QByteArray("\x00\x01\xff", 3)));
        d.set(QStringLiteral("t"), PlistValue(when));
        d.set(QStringLiteral("a"), PlistValue(PlistArray{PlistValue(1), PlistValue(QStringLiteral("x"))}));
        d.set(QStringLiteral("m"), PlistValue(PlistDict{{QStringLiteral("k"), PlistValue(false)}}));
        EXPECT_FALSE(d.lastWriteError());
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
    EXPECT_TRUE(e.boolean(QStringLiteral("i")));
    EXPECT_FALSE(e.boolean(QStringLiteral("absent")));
}

TEST(Defaults, DamagedFileReadsEmptyAndIsReplacedOnWrite) {
    const QString path = storePath();
    const QByteArray damaged("<?xml version=\"1.0\"?><plist><dict><key>x</key>");
    writeFile(path, damaged);
    Defaults d(path);
    EXPECT_TRUE(d.keys().isEmpty());
    d.set(QStringLiteral("k"), PlistValue(1));
    EXPECT_EQ(Defaults(path).intValue(QStringLiteral("k")), 1);
    // What could not be read is kept, byte for byte, beside the new file.
    const QStringList aside = keptAside(path);
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(readAll(QFileInfo(path).path() + QLatin1Char('/') + aside.first()), damaged);
}

TEST(Defaults, UnreadableFilesAreKeptAsideWithOneLogLine) {
    struct Case {
        const char* name;
        std::function<void(const QString& path)> make;
        bool sameBytes;  // the kept file holds exactly what was there
    };
    const std::vector<Case> cases = {
        {"cut short by ten bytes", [](const QString& p) { writeFile(p, fiveKeys().chopped(10)); }, true},
        {"nested 100,000 deep",
         [](const QString& p) { writeFile(p, "<plist>" + QByteArray("<array>").repeated(100000)); }, true},
        {"an array, not a dictionary", [](const QString& p) { writeFile(p, writePlist(PlistValue(PlistArray{}))); }, true},
        {"empty", [](const QString& p) { writeFile(p, {}); }, true},
        {"a link to an endless device",
         [](const QString& p) { ASSERT_EQ(::symlink("/dev/zero", QFile::encodeName(p).constData()), 0); }, false},
        {"a FIFO", [](const QString& p) { ASSERT_EQ(::mkfifo(QFile::encodeName(p).constData(), 0600), 0); }, false},
        {"a folder", [](const QString& p) { ASSERT_TRUE(QDir().mkpath(p)); }, false},
        {"larger than the cap",
         [](const QString& p) {
             writeFile(p, fiveKeys());
             ASSERT_EQ(::truncate(QFile::encodeName(p).constData(), Defaults::kMaxFileBytes + 1), 0);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = storePath();
        c.make(path);
        const QByteArray before = QFileInfo(path).isFile() && c.sameBytes ? readAll(path) : QByteArray();
        LogLines log;
        Defaults d(path);
        EXPECT_TRUE(d.keys().isEmpty());
        const QStringList lines = log.all();
        ASSERT_EQ(lines.size(), 1) << lines.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(lines.first().startsWith(QLatin1String("settings file unreadable ("))) << lines.first().toStdString();
        EXPECT_FALSE(lines.first().contains(QFileInfo(path).path())) << "the folder is private";
        const QStringList aside = keptAside(path);
        ASSERT_EQ(aside.size(), 1);
        EXPECT_TRUE(lines.first().contains(aside.first()));
        if (c.sameBytes) {
            EXPECT_EQ(readAll(QFileInfo(path).path() + QLatin1Char('/') + aside.first()), before);
        }
        // The store starts from defaults and writes a fresh file.
        d.set(QStringLiteral("k"), PlistValue(7));
        EXPECT_FALSE(d.lastWriteError()) << d.lastWriteError()->text.toStdString();
        EXPECT_EQ(Defaults(path).intValue(QStringLiteral("k")), 7);
        EXPECT_EQ(keptAside(path).size(), 1);
        EXPECT_EQ(log.all().size(), 1);
    }
}

TEST(Defaults, HostileButReadableFilesAreRead) {
    // A key holding a NUL once stopped every start; now it is just text.
    const QString path = storePath();
    PlistDict d;
    d.insert(QStringLiteral("plain"), PlistValue(1));
    QByteArray bytes = writePlist(PlistValue(d), PlistFormat::Binary);
    // Swap the key "plain" for one with a NUL of the same length.
    const qsizetype at = bytes.indexOf("plain");
    ASSERT_GE(at, 0);
    bytes.replace(at, 5, QByteArray("pl\0in", 5));
    writeFile(path, bytes);
    LogLines log;
    Defaults store(path);
    EXPECT_EQ(store.intValue(QString::fromLatin1("pl\0in", 5)), 1);
    EXPECT_TRUE(log.all().isEmpty());
    EXPECT_TRUE(keptAside(path).isEmpty());
}

TEST(Defaults, TextWithANulSurvivesAWriteAndANewRead) {
    // Once cut at the first write: "k\0ey" became "k", "café\0x" became "café".
    const QString path = storePath();
    const QString key = QString::fromLatin1("k\0ey", 4);
    const QString value = QString::fromUtf8("caf\xc3\xa9\0x", 7);
    LogLines log;
    {
        Defaults store(path);
        store.set(key, PlistValue(value));
        store.set(QStringLiteral("list"), PlistValue(PlistArray{PlistValue(value), PlistValue(QStringLiteral("\r\n"))}));
        EXPECT_FALSE(store.lastWriteError());
    }
    Defaults again(path);
    EXPECT_EQ(again.keys(), (QStringList{key, QStringLiteral("list")}));
    EXPECT_EQ(again.stringValue(key), value);
    EXPECT_EQ(again.value(QStringLiteral("list")),
              PlistValue(PlistArray{PlistValue(value), PlistValue(QStringLiteral("\r\n"))}));
    EXPECT_TRUE(log.all().isEmpty()) << log.all().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(keptAside(path).isEmpty());
}

// Text XML cannot hold (a NUL, another control, U+FFFF) made an XML file
// that every other property-list reader refused whole. Such a file is now
// written in the binary form and another reader takes it with every
// character; a file without such text stays XML, as it always was.
TEST(Defaults, AFileHoldingControlsIsOneEveryReaderTakes) {
    const struct {
        const char* name;
        QString text;
        bool xml;
    } cases[] = {
        {"plain text", QStringLiteral("caf\u00e9 \U0001F600"), true},
        {"line breaks and tabs", QStringLiteral("a\r\nb\tc"), true},
        {"a NUL", QString::fromLatin1("a\0b", 3), false},
        {"a control beside plane 16", QStringLiteral("bell\x07 \U0010FF01"), false},
        {"U+FFFF", QStringLiteral("end\uFFFF"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = storePath();
        LogLines log;
        {
            Defaults store(path);
            store.set(QStringLiteral("kept"), PlistValue(int64_t(7)));
            store.set(c.text, PlistValue(c.text));
            EXPECT_FALSE(store.lastWriteError());
        }
        const QByteArray bytes = readAll(path);
        EXPECT_EQ(bytes.startsWith("<?xml"), c.xml);
        EXPECT_EQ(bytes.startsWith("bplist00"), !c.xml);
        Defaults again(path);
        EXPECT_EQ(again.stringValue(c.text), c.text);
        EXPECT_EQ(again.intValue(QStringLiteral("kept")), 7);
        QString why;
        const std::optional<QJsonValue> theirs = test::readWithPlistlib(path, &why);
        ASSERT_TRUE(theirs) << why.toStdString();
        EXPECT_EQ(*theirs, QJsonValue(QJsonObject{{c.text, c.text}, {QStringLiteral("kept"), 7}}));
        // Without such text the file is XML again.
        again.remove(c.text);
        EXPECT_TRUE(readAll(path).startsWith("<?xml"));
        EXPECT_TRUE(log.all().isEmpty()) << log.all().join(QLatin1Char('\n')).toStdString();
    }
}

TEST(Defaults, ALoneSurrogateIsRefusedAndChangesNothing) {
    // Half a character: neither form gives it back and other readers refuse
    // it, so storing it would cost the whole file.
    const QString path = storePath();
    LogLines log;
    Defaults store(path);
    store.set(QStringLiteral("odd"), PlistValue(QStringLiteral("old")));
    const QByteArray before = readAll(path);
    int changes = 0;
    QObject::connect(&store, &Defaults::changed, [&] { ++changes; });
    const QString half = QStringLiteral("half ") + QChar(0xD83D);
    store.set(QStringLiteral("odd"), PlistValue(half));
    store.set(half, PlistValue(true));
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(store.stringValue(QStringLiteral("odd")), QStringLiteral("old"));
    EXPECT_EQ(store.keys(), QStringList{QStringLiteral("odd")});
    EXPECT_TRUE(store.lastWriteError());
    EXPECT_EQ(readAll(path), before);
    EXPECT_EQ(log.containing(QStringLiteral("settings write refused key=odd")).size(), 1);
}

// A crafted file of a few hundred bytes (objects shared, 2^18 strings once
// expanded) was read, then written out at the first change as 23 MB of XML,
// which the next start refused as too large and set aside: every setting
// went. Such a file is now kept aside at once, and what the store writes
// always reads back; a smaller shared list is read, written and read again.
TEST(Defaults, ASharedListIsReadOnlyWhenItsWrittenFileReadsBack) {
    const struct {
        const char* name;
        int levels;
        bool read;
    } cases[] = {
        {"2^18 strings", 18, false},
        {"2^14 strings", 14, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = storePath();
        const QByteArray crafted = test::sharedLeavesPlist(c.levels);
        writeFile(path, crafted);
        LogLines log;
        {
            Defaults first(path);
            EXPECT_EQ(first.contains(QStringLiteral("k")), c.read);
            first.set(QStringLiteral("saveFormat"), PlistValue(QStringLiteral("png")));
            EXPECT_FALSE(first.lastWriteError()) << first.lastWriteError()->text.toStdString();
        }
        EXPECT_LE(QFileInfo(path).size(), Defaults::kMaxFileBytes);
        // The next start reads what the first one wrote, and keeps nothing more aside.
        Defaults next(path);
        EXPECT_EQ(next.stringValue(QStringLiteral("saveFormat")), QStringLiteral("png"));
        EXPECT_EQ(next.contains(QStringLiteral("k")), c.read);
        const QStringList aside = keptAside(path);
        ASSERT_EQ(aside.size(), c.read ? 0 : 1);
        if (!c.read) {
            EXPECT_EQ(readAll(QFileInfo(path).path() + QLatin1Char('/') + aside.first()), crafted);
            EXPECT_EQ(log.containing(QStringLiteral("too large when written out")).size(), 1)
                << log.all().join(QLatin1Char('\n')).toStdString();
        }
    }
}

TEST(Defaults, AChangeThatWouldMakeTheFileTooLargeIsRefusedAndChangesNothing) {
    const QString path = storePath();
    LogLines log;
    Defaults store(path);
    store.set(QStringLiteral("kept"), PlistValue(int64_t(7)));
    const QByteArray before = readAll(path);
    int changes = 0;
    QObject::connect(&store, &Defaults::changed, [&] { ++changes; });
    store.set(QStringLiteral("huge"), PlistValue(QByteArray(Defaults::kMaxFileBytes / 4 * 3, 'x')));
    EXPECT_EQ(changes, 0);
    ASSERT_TRUE(store.lastWriteError());
    EXPECT_TRUE(store.lastWriteError()->is(Error::Code::tooLarge));
    EXPECT_FALSE(store.contains(QStringLiteral("huge")));
    EXPECT_EQ(readAll(path), before);
    EXPECT_EQ(log.containing(QStringLiteral("settings write refused key=huge")).size(), 1);
    // Later changes are saved as before.
    store.set(QStringLiteral("next"), PlistValue(true));
    EXPECT_FALSE(store.lastWriteError());
    Defaults again(path);
    EXPECT_EQ(again.intValue(QStringLiteral("kept")), 7);
    EXPECT_EQ(again.boolValue(QStringLiteral("next")), true);
    EXPECT_TRUE(keptAside(path).isEmpty());
}

TEST(Defaults, AFileThatCannotBeKeptAsideIsNeverWrittenOver) {
    // The settings folder is a plain file: nothing can be read, moved or written.
    const QString dir = test::freshDir(QStringLiteral("defaults"));
    writeFile(dir + QStringLiteral("/plain"), "not a folder");
    const QString path = dir + QStringLiteral("/plain/store.plist");
    LogLines log;
    Defaults d(path);
    EXPECT_TRUE(d.keys().isEmpty());
    d.set(QStringLiteral("a"), PlistValue(1));
    d.set(QStringLiteral("b"), PlistValue(2));
    EXPECT_TRUE(d.lastWriteError());
    EXPECT_EQ(readAll(dir + QStringLiteral("/plain")), QByteArray("not a folder"));
    // One line for the read, one for the writes: each reason once.
    const QStringList lines = log.all();
    ASSERT_EQ(lines.size(), 2) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(lines[0].contains(QLatin1String("not kept aside (Not a directory)")));
    EXPECT_TRUE(lines[1].startsWith(QLatin1String("settings write failed key=a: ")));
    for (const QString& l : lines) EXPECT_FALSE(l.contains(dir)) << l.toStdString();
}

TEST(Defaults, FailedWritesAreLoggedOncePerReason) {
    const QString dir = test::freshDir(QStringLiteral("defaults"));
    const QString path = dir + QStringLiteral("/cfg/store.plist");
    Defaults d(path);  // no folder yet: an empty store
    writeFile(dir + QStringLiteral("/cfg"), "in the way");
    LogLines log;
    d.set(QStringLiteral("a"), PlistValue(1));
    d.set(QStringLiteral("b"), PlistValue(2));
    EXPECT_EQ(log.containing(QStringLiteral("settings write failed")),
              QStringList{QStringLiteral("settings write failed key=a: Not a directory")});
    // Once writes work again, a new failure is worth a new line.
    ASSERT_TRUE(QFile::remove(dir + QStringLiteral("/cfg")));
    d.set(QStringLiteral("c"), PlistValue(3));
    EXPECT_FALSE(d.lastWriteError());
    EXPECT_EQ(Defaults(path).intValue(QStringLiteral("a")), 1);
}

TEST(Defaults, StaleTemporariesOfKilledWritesGo) {
    const QString path = storePath();
    const QString dir = QFileInfo(path).path();
    auto age = [](const QString& p, int seconds) {
        const struct timeval tv[2] = {{::time(nullptr) - seconds, 0}, {::time(nullptr) - seconds, 0}};
        ASSERT_EQ(::lutimes(QFile::encodeName(p).constData(), tv), 0);
    };
    // Settings are written through a temporary of the program's one form.
    const QString old = dir + QStringLiteral("/.tarnwick-00000000ab3f.part");
    const QString fresh = dir + QStringLiteral("/.tarnwick-00000000c7e2.part");
    const QString other = dir + QStringLiteral("/.store.plist.Ab3xZ9");
    const QString link = dir + QStringLiteral("/.tarnwick-0000000011aa.part");
    for (const QString& p : {old, fresh, other}) writeFile(p, "x");
    ASSERT_TRUE(QFile::link(old, link));
    age(old, 3600);
    age(other, 3600);
    age(link, 3600);
    // A write under way elsewhere holds its temporary.
    QFile held(fresh);
    ASSERT_TRUE(held.open(QIODevice::ReadWrite));
    ASSERT_TRUE(files::holdAsWriter(held.handle()));
    Defaults d(path);
    EXPECT_EQ(d.removeStaleTemporaries(), 1);
    EXPECT_FALSE(QFileInfo::exists(old));
    EXPECT_TRUE(QFileInfo::exists(fresh));
    EXPECT_TRUE(QFileInfo::exists(other));
    EXPECT_TRUE(QFileInfo(link).isSymLink());
}

TEST(Defaults, HugeRealsReadAsTheIntegerRangesEnds) {
    auto d = Defaults::inMemory();
    d->set(QStringLiteral("big"), PlistValue(1e300));
    d->set(QStringLiteral("small"), PlistValue(QStringLiteral("-1e300")));
    EXPECT_EQ(d->integer(QStringLiteral("big")), INT64_MAX);
    EXPECT_EQ(d->integer(QStringLiteral("small")), INT64_MIN);
}

TEST(Defaults, AnotherProcessesWriteIsSeenAndKept) {
    const QString path = storePath();
    Defaults d(path);
    d.set(QStringLiteral("mine"), PlistValue(1));
    ASSERT_EQ(test::run(qEnvironmentVariable("TW_DEFAULTS_WRITER"), {path, QStringLiteral("set"), QStringLiteral("theirs"), QStringLiteral("7")}), 0);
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
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + 13 * round));
        tw::test::signalProcess(p, SIGKILL);
        p.waitForFinished();
        QFile f(path);
        if (!f.exists()) continue;
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const auto parsed = parsePlist(f.readAll());
        ASSERT_TRUE(parsed.has_value()) << "round " << round;
        ASSERT_TRUE(parsed->value.dict());
    }
}

// Another process replacing the file while it is read (the running program
// writing as a second start reads) is a newer file, not a damaged one: it is
// read, never set aside with every setting in it.
TEST(Defaults, AFileReplacedWhileItIsReadIsReadNotSetAside) {
    const QString path = storePath();
    Defaults(path).set(QStringLiteral("mine"), PlistValue(1));
    LogLines lines;
    QProcess writer;
    writer.start(qEnvironmentVariable("TW_DEFAULTS_WRITER"), {path, QStringLiteral("loop"), QStringLiteral("n")});
    ASSERT_TRUE(writer.waitForReadyRead(10000));
    int reads = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    while (std::chrono::steady_clock::now() < until) {
        // A fresh store each time: every look reads the file anew.
        EXPECT_EQ(Defaults(path).intValue(QStringLiteral("mine")), 1) << "after " << reads << " reads";
        ++reads;
        if (HasFailure()) break;
    }
    tw::test::signalProcess(writer, SIGKILL);
    writer.waitForFinished();
    EXPECT_EQ(keptAside(path).join(u' ').toStdString(), "");
    EXPECT_EQ(lines.containing(QStringLiteral("unreadable")).join(u'\n').toStdString(), "");
}

TEST(Defaults, ConcurrentReadersAndWriters) {
    const QString path = storePath();
    Defaults d(path);
    std::atomic<bool> bad{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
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
    for (int t = 0; t < 4; ++t) EXPECT_EQ(e.intValue(QStringLiteral("k%1").arg(t)), 99);
}

TEST(Defaults, InMemoryStoreWritesNoFileAndSignalsChanges) {
    auto d = Defaults::inMemory();
    QStringList seen;
    QObject::connect(d.get(), &Defaults::changed, [&](const QString& k) { seen << k; });
    d->set(QStringLiteral("a"), PlistValue(1));
    d->remove(QStringLiteral("a"));
    d->remove(QStringLiteral("a"));  // nothing to remove: no signal
    EXPECT_EQ(seen, QStringList({QStringLiteral("a"), QStringLiteral("a")}));
    EXPECT_TRUE(d->filePath().isEmpty());
}

TEST(Defaults, StandardStoreLivesInThePrivateConfigFolder) {
    EXPECT_TRUE(Defaults::standardFilePath().startsWith(test::root()));
    EXPECT_TRUE(Defaults::standardFilePath().endsWith(QStringLiteral("/tarnwick/com.brassfinches.screenshot.plist")));
}
