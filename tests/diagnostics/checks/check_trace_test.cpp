// The trace file and the snap request of the UI checks: documents arrive
// whole and in order, sorted and compact, a document that JSON cannot hold
// is skipped, and a snap request waits for a window and names its picture
// by its trimmed text.
#include "diagnostics/checks/check_trace.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QWidget>
#include <atomic>
#include <cmath>
#include <gtest/gtest.h>
#include <thread>

namespace {

using namespace tw::checks;

// An unreadable file and an empty one both come back as empty bytes, so a caller can poll a path
// before anything has been written there.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// ASSERT_TRUE needs a function returning void, and a failure leaves only this helper: the calling
// test runs on. The file is closed when f goes out of scope, so the bytes are on disk before the
// caller's next line.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

TEST(CheckTrace, DocumentsAreCompactSortedAndSkippedWhenNotFinite) {
    // The keys go in out of order at both levels, zoom before a and y before b, so the expected
    // text shows sorting inside nested objects too.
    QJsonObject doc{{QStringLiteral("zoom"), 100},
                    {QStringLiteral("a"), QJsonObject{{QStringLiteral("y"), 1}, {QStringLiteral("b"), true}}}};
    EXPECT_EQ(traceBytes(doc).value_or(QByteArray()), QByteArray(R"({"a":{"b":true,"y":1},"zoom":100})"));
    // JSON has no spelling for NaN or infinity. One such number inside a nested array is enough to
    // give no bytes for the whole document.
    doc[QStringLiteral("frame")] = QJsonArray{0, std::nan(""), 1, 1};
    EXPECT_FALSE(traceBytes(doc).has_value());
    doc[QStringLiteral("frame")] = QJsonArray{0, 0, INFINITY, 1};
    EXPECT_FALSE(traceBytes(doc).has_value());
}

TEST(CheckTrace, TheTraceDirectoryDropsTheLastComponent) {
    EXPECT_EQ(traceDirectory(QStringLiteral("/tmp/run/trace.json")), QStringLiteral("/tmp/run"));
    // A file directly under the root leaves nothing before its slash, hence the empty string,
    // while a bare name means the current folder.
    EXPECT_EQ(traceDirectory(QStringLiteral("/trace.json")), QString());
    EXPECT_EQ(traceDirectory(QStringLiteral("trace.json")), QStringLiteral("."));
}

TEST(CheckTrace, AReaderNeverSeesAPartialDocumentAndTheLastOneWins) {
    const QString dir = tw::test::freshDir(QStringLiteral("trace"));
    const QString trace = dir + QStringLiteral("/trace.json");
    // These are shared with the reader thread, so they are atomic.
    std::atomic<bool> done{false};
    std::atomic<int> torn{0}, seen{0};
    std::thread reader([&] {
        while (!done) {
            const QByteArray bytes = readAll(trace);
            // Before the first document lands there is nothing to parse; such a read counts
            // neither as seen nor as torn.
            if (bytes.isEmpty()) continue;
            ++seen;
            if (QJsonDocument::fromJson(bytes).isNull()) ++torn;
        }
    });
    TraceWriter writer;
    // The padding makes each document over 20000 bytes long, which gives the reader a real chance
    // to land in the middle of a write.
    const QByteArray padding(20000, 'x');
    for (int i = 0; i < 300; ++i) {
        const QJsonObject doc{{QStringLiteral("n"), i}, {QStringLiteral("pad"), QString::fromLatin1(padding)}};
        writer.write(*traceBytes(doc), trace);
    }
    // The drain comes before done is set, so the reader keeps polling until the last document, n =
    // 299, is out.
    writer.drain();
    done = true;
    // The thread must be joined on every path out, because destroying a joinable std::thread ends
    // the process. An ASSERT that returned between its start and this line would do that.
    reader.join();
    EXPECT_EQ(torn.load(), 0) << "of " << seen.load();
    EXPECT_EQ(QJsonDocument::fromJson(readAll(trace)).object()[QStringLiteral("n")].toInt(), 299);
}

TEST(CheckTrace, AFailedWriteLeavesThePreviousTrace) {
    const QString dir = tw::test::freshDir(QStringLiteral("fail"));
    const QString trace = dir + QStringLiteral("/trace.json");
    TraceWriter writer;
    writer.write("{\"n\":1}", trace);
    // The first document has to be in place before the folder blocks the second write.
    writer.drain();
    // A folder where the ".writing" file goes makes the write fail.
    ASSERT_TRUE(QDir().mkpath(trace + QStringLiteral(".writing")));
    writer.write("{\"n\":2}", trace);
    writer.drain();
    EXPECT_EQ(readAll(trace), QByteArray("{\"n\":1}"));
}

TEST(CheckTrace, ASnapRequestWaitsForAWindowAndNamesItsPictureByItsTrimmedText) {
    const QString dir = tw::test::freshDir(QStringLiteral("snap"));
    const QString trace = dir + QStringLiteral("/trace.json"), request = dir + QStringLiteral("/snap-request");
    QWidget window;
    window.resize(120, 80);
    window.setStyleSheet(QStringLiteral("background: rgb(200, 30, 40)"));
    window.show();

    writeFile(request, "first\n");
    serveSnapRequest(trace, nullptr);
    EXPECT_TRUE(QFileInfo::exists(request)) << "served without a window";
    // A newer request replaces the older one before it is served.
    writeFile(request, "  second \n");
    serveSnapRequest(trace, &window);
    EXPECT_FALSE(QFileInfo::exists(request));
    EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral("/first.png")));
    QImage picture(dir + QStringLiteral("/second.png"));
    ASSERT_FALSE(picture.isNull());
    // The picture is measured in device pixels: 120x80 at ratio 1, 240x160 at ratio 2.
    EXPECT_EQ(picture.size(), QSize(120, 80) * window.devicePixelRatio());
    EXPECT_EQ(picture.pixelColor(60, 40).red(), 200);

    // Text that trims to nothing is still a request, and its picture is named by the extension
    // alone.
    writeFile(request, "\n");
    serveSnapRequest(trace, &window);
    EXPECT_TRUE(QFileInfo::exists(dir + QStringLiteral("/.png")));

    // A stem that leaves the folder is taken away and not served.
    QDir().mkpath(dir + QStringLiteral("/sub"));
    writeFile(dir + QStringLiteral("/sub/snap-request"), "../escaped");
    serveSnapRequest(dir + QStringLiteral("/sub/trace.json"), &window);
    EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral("/sub/snap-request")));
    // The sub folder exists by now, so a missing picture shows that the slash was refused, not
    // that the folder was absent.
    writeFile(request, "sub/inside");
    serveSnapRequest(trace, &window);
    EXPECT_FALSE(QFileInfo::exists(request));
    EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral("/escaped.png")));
    EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral("/sub/inside.png")));

    // Text that is not UTF-8 is no request.
    writeFile(request, QByteArray("\xff\xfe", 2));
    serveSnapRequest(trace, &window);
    // Unlike a refused stem, which is removed, undecodable bytes leave the request file where it
    // was.
    EXPECT_TRUE(QFileInfo::exists(request));
}

} // namespace
