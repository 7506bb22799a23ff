// A grab made to be kept goes into a file of the folder of kept grabs that
// the X server fills: the file has no name until the grab is kept, then
// takes one without a byte written (a part of a frozen screen names the
// whole screen's file, at its first pixel), and no later grab writes over
// what that name holds. The same on a disk and on a tmpfs. Another picture
// is copied into such a file; where none can be made (the disk full) the
// grab still comes, in memory.
#include "platform/capture.h"
#include "platform/screens/test_windows.h"
#include "platform/x11.h"
#include "support/own_mounts.h"
#include "support/process_state.h"
#include "support/test_env.h"
#include "system/files.h"

#include <QDir>
#include <QFile>
#include <cstring>
#include <gtest/gtest.h>

namespace tw {
namespace {

using test::HelperWindowSpec;

// Entered before main, while the process has one thread.
const bool kOwnMounts = test::enterOwnMountNamespace();

QStringList filesIn(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

QByteArray bytesOf(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Whether the picture's rows lie in `bytes` from `offset` on, `line` apart.
bool holds(const QByteArray& bytes, qint64 offset, qsizetype line, const QImage& picture) {
    if (offset < 0 || bytes.size() < offset + line * (picture.height() - 1) + picture.width() * 4) return false;
    for (int y = 0; y < picture.height(); ++y)
        if (std::memcmp(bytes.constData() + offset + line * y, picture.constScanLine(y), size_t(picture.width()) * 4))
            return false;
    return true;
}

// Where a colour is seen in a grab: its middle pixel, opaque.
QRgb middle(const QImage& picture) { return picture.pixel(picture.width() / 2, picture.height() / 2) | 0xFF000000u; }

class GrabFiles : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(windows.ok());
        HelperWindowSpec spec;
        spec.geometry = screenArea;
        spec.color = 0x3060c0;
        spec.overrideRedirect = true;
        window = windows.make(spec);
        ASSERT_TRUE(waitUntilShows(0x3060c0));
    }
    void TearDown() override { xcapture::keepGrabsIn(QString()); }

    // Paints the window one colour and waits for a grab of memory to see it.
    bool paint(uint32_t rgb) {
        windows.fillRect(window, QRect(QPoint(0, 0), screenArea.size()), rgb);
        windows.flush();
        return waitUntilShows(rgb);
    }
    bool waitUntilShows(uint32_t rgb) {
        return test::waitFor([&] {
            const auto g = xcapture::grabRootShm(screenArea);
            return g && middle(g->image) == (0xFF000000u | rgb);
        }, 10000);
    }

    test::HelperWindows windows;
    xcb_window_t window = 0;
    const QRect screenArea{0, 0, 1600, 1000};
};

// On a disk (the tests' own folder) and on a tmpfs of the test's own.
TEST_F(GrabFiles, AGrabToBeKeptIsAFileThatTakesANameWithoutACopy) {
    const QString onDisk = test::freshDir(QStringLiteral("grab-files")) + QStringLiteral("/PendingGrabs");
    const QString tmpfs = test::freshDir(QStringLiteral("grab-files-tmpfs"));
    const bool haveTmpfs = kOwnMounts && test::mountTmpfs(tmpfs, 64 * 1024);
    struct Case {
        const char* name;
        QString folder;
    } cases[] = {{"on a disk", onDisk}, {"on a tmpfs", tmpfs + QStringLiteral("/PendingGrabs")}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.folder.startsWith(tmpfs) && !haveTmpfs) {
            ADD_FAILURE() << "no tmpfs of the test's own";
            continue;
        }
        ASSERT_TRUE(QDir().mkpath(c.folder));
        xcapture::keepGrabsIn(c.folder);
        ASSERT_TRUE(paint(0x3060c0));
        auto grabbed = xcapture::grabRootShm(screenArea, xcapture::Backing::file);
        ASSERT_TRUE(grabbed) << grabbed.error().text.toStdString();
        std::optional<xcapture::PixelBuffer> grab = std::move(*grabbed);
        EXPECT_EQ(middle(grab->image), 0xFF3060C0u);
        // Nothing of it has a name yet.
        EXPECT_TRUE(filesIn(c.folder).isEmpty()) << filesIn(c.folder).join(' ').toStdString();

        Result<files::OwnFolder> folder = files::OwnFolder::open(c.folder);
        ASSERT_TRUE(folder);
        const qint64 before = test::bytesWritten();
        const auto whole = xcapture::nameFileOf(grab->image, *folder, QStringLiteral("whole.pixels"));
        const QRect area(37, 21, 300, 200);
        const QImage part = xcapture::partOf(grab->image, area);
        const auto named = xcapture::nameFileOf(part, *folder, QStringLiteral("part.pixels"));
        const qint64 written = test::bytesWritten() - before;
        ASSERT_TRUE(whole && *whole) << (whole ? whole->error().text.toStdString() : "no file");
        ASSERT_TRUE(named && *named) << (named ? named->error().text.toStdString() : "no file");
        EXPECT_LT(written, 4096) << "the grab's pixels were written out";
        EXPECT_EQ(**whole, 0);
        EXPECT_EQ(**named, qint64(area.y()) * grab->image.bytesPerLine() + area.x() * 4);
        const QImage first = grab->image.copy();
        const QImage firstPart = part.copy();

        // The next grabs, of another screen, go elsewhere: the names still
        // hold the first one.
        grab.reset();
        ASSERT_TRUE(paint(0xc0a020));
        for (int i = 0; i < 3; ++i) {
            auto next = xcapture::grabRootShm(screenArea, xcapture::Backing::file);
            ASSERT_TRUE(next);
            EXPECT_EQ(middle(next->image), 0xFFC0A020u);
        }
        const QByteArray wholeBytes = bytesOf(c.folder + QStringLiteral("/whole.pixels"));
        EXPECT_TRUE(holds(wholeBytes, 0, first.bytesPerLine(), first));
        EXPECT_TRUE(holds(bytesOf(c.folder + QStringLiteral("/part.pixels")), **named, first.bytesPerLine(), firstPart));
        EXPECT_EQ(wholeBytes, bytesOf(c.folder + QStringLiteral("/part.pixels"))) << "one file, two names";

        // A picture of memory is copied into such a file, as it is.
        QImage straight(123, 45, QImage::Format_ARGB32);
        for (int y = 0; y < straight.height(); ++y)
            for (int x = 0; x < straight.width(); ++x) straight.setPixel(x, y, qRgba(x, y * 5, 77, (x * 2) % 256));
        const auto copy = xcapture::fileCopy(straight);
        ASSERT_TRUE(copy);
        EXPECT_EQ(copy->image.format(), QImage::Format_ARGB32);
        const auto copyNamed = xcapture::nameFileOf(copy->image, *folder, QStringLiteral("copy.pixels"));
        ASSERT_TRUE(copyNamed && *copyNamed);
        EXPECT_TRUE(holds(bytesOf(c.folder + QStringLiteral("/copy.pixels")), **copyNamed, copy->image.bytesPerLine(),
                          straight));

        // A picture that reads no such file has none to name.
        EXPECT_FALSE(xcapture::nameFileOf(straight, *folder, QStringLiteral("none.pixels")));
        const auto memory = xcapture::grabRootShm(screenArea);
        ASSERT_TRUE(memory);
        EXPECT_FALSE(xcapture::nameFileOf(memory->image, *folder, QStringLiteral("none.pixels")));

        // Once the names go, nothing is left.
        for (const QString& name : filesIn(c.folder)) folder->remove(name);
        EXPECT_TRUE(filesIn(c.folder).isEmpty());
    }
}

// A disk with no room: the grab still comes, in memory, and nothing names
// it or a copy; once there is room again, grabs go into files again.
TEST_F(GrabFiles, WithTheDiskFullAGrabStillComesInMemory) {
    const QString tmpfs = test::freshDir(QStringLiteral("grab-files-full"));
    ASSERT_TRUE(kOwnMounts && test::mountTmpfs(tmpfs, 2048)) << "no tmpfs of the test's own";
    const QString pending = tmpfs + QStringLiteral("/PendingGrabs");
    ASSERT_TRUE(QDir().mkpath(pending));
    ASSERT_TRUE(test::fill(tmpfs));
    xcapture::keepGrabsIn(pending);
    Result<files::OwnFolder> folder = files::OwnFolder::open(pending);
    ASSERT_TRUE(folder);
    ASSERT_TRUE(paint(0x20b050));
    const auto grab = xcapture::grabRootShm(screenArea, xcapture::Backing::file);
    ASSERT_TRUE(grab) << grab.error().text.toStdString();
    EXPECT_EQ(middle(grab->image), 0xFF20B050u);
    EXPECT_FALSE(xcapture::nameFileOf(grab->image, *folder, QStringLiteral("a.pixels")));
    EXPECT_FALSE(xcapture::fileCopy(grab->image));

    ASSERT_TRUE(QFile::remove(tmpfs + QStringLiteral("/.filler")));
    const auto small = xcapture::grabRootShm(QRect(0, 0, 200, 100), xcapture::Backing::file);
    ASSERT_TRUE(small);
    const auto named = xcapture::nameFileOf(small->image, *folder, QStringLiteral("b.pixels"));
    ASSERT_TRUE(named && *named);
    EXPECT_TRUE(holds(bytesOf(pending + QStringLiteral("/b.pixels")), 0, small->image.bytesPerLine(), small->image));
}

// A grab held while grabs move to a folder on another file system comes
// back after: its file could not be named in the new folder, so it is not
// handed out again there, and the next grab is kept by naming all the same.
TEST_F(GrabFiles, AGrabHeldAsTheFolderMovesIsNotHandedOutInTheNewOne) {
    const QString onDisk = test::freshDir(QStringLiteral("grab-files-moved")) + QStringLiteral("/PendingGrabs");
    const QString tmpfs = test::freshDir(QStringLiteral("grab-files-moved-tmpfs"));
    ASSERT_TRUE(kOwnMounts && test::mountTmpfs(tmpfs, 64 * 1024)) << "no tmpfs of the test's own";
    const QString moved = tmpfs + QStringLiteral("/PendingGrabs");
    ASSERT_TRUE(QDir().mkpath(onDisk));
    ASSERT_TRUE(QDir().mkpath(moved));
    xcapture::keepGrabsIn(onDisk);
    ASSERT_TRUE(paint(0x3060c0));
    auto grabbed = xcapture::grabRootShm(screenArea, xcapture::Backing::file);
    ASSERT_TRUE(grabbed) << grabbed.error().text.toStdString();
    std::optional<xcapture::PixelBuffer> held = std::move(*grabbed);
    xcapture::keepGrabsIn(moved);
    held.reset();

    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        auto next = xcapture::grabRootShm(screenArea, xcapture::Backing::file);
        ASSERT_TRUE(next);
        Result<files::OwnFolder> folder = files::OwnFolder::open(moved);
        ASSERT_TRUE(folder);
        const auto named = xcapture::nameFileOf(next->image, *folder, QStringLiteral("next-%1.pixels").arg(i));
        ASSERT_TRUE(named && *named) << (named ? named->error().text.toStdString() : "not a file's");
    }
}

} // namespace
} // namespace tw
