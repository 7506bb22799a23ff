// Copy Screen from the tray menu of the real program: the picture on the
// clipboard equals the screen, a history row and an images copy exist, and
// with saving on three grabs of one name give "shot.png", "shot 2.png" and
// "shot 3.png".
#include "platform/screens/test_windows.h"
#include "support/program_holds.h"
#include "support/test_env.h"
#include "system/defaults.h"
#include "system/files.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QThread>
#include <QWidget>
#include <QWindow>
#include <functional>
#include <csignal>
#include <cstdio>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

using tw::test::output;
using tw::test::waitFor;

QString app() { return qEnvironmentVariable("TW_APP"); }

// A window with a pattern of distinct tiles.
class Pattern : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        for (int y = 0; y < height(); y += 40)
            for (int x = 0; x < width(); x += 40)
                p.fillRect(x, y, 40, 40, QColor((x * 7) % 256, (y * 5) % 256, ((x + y) * 3) % 256));
        p.fillRect(300, 300, 200, 100, Qt::white);
    }
};

class GrabE2E : public ::testing::Test {
protected:
    void SetUp() override {
        dataDir = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Tarnwick");
        saveDir = tw::test::freshDir(QStringLiteral("saved"));
        tw::Defaults& d = tw::Defaults::standard();
        d.set(QStringLiteral("saveEveryGrab"), true);
        d.set(QStringLiteral("saveFolder"), saveDir);
        d.set(QStringLiteral("fileNamePattern"), QStringLiteral("shot"));
        d.set(QStringLiteral("saveFormat"), QStringLiteral("png"));

        // A window beside the tray host, not over it.
        pattern.setGeometry(100, 100, 1200, 800);
        pattern.show();
        ASSERT_TRUE(tw::test::waitShown(pattern));
        // And one drawn by core X requests, whose pixels the server hands
        // back with a fourth byte of 0.
        tw::test::HelperWindowSpec core;
        core.geometry = coreDrawn;
        core.color = 0x3070b0;
        core.overrideRedirect = true;
        helpers.make(core);
        ASSERT_TRUE(waitFor([&] { return tw::test::screenPixel(coreDrawn.center().x(), coreDrawn.center().y()) == qRgb(0x30, 0x70, 0xb0); }))
            << "the core-drawn window is not on screen";

        // The program's log is read (and passed on) for its holds.
        proc.setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(&proc, &QProcess::readyRead, [this] { readLog(); });
        proc.start(app(), {});
        ASSERT_TRUE(proc.waitForStarted());
        ASSERT_TRUE(waitFor([&] { return trayIcon().has_value(); })) << "the tray icon never appeared";
    }
    void TearDown() override {
        if (proc.state() == QProcess::Running) {
            tw::test::signalProcess(proc, SIGTERM);
            proc.waitForFinished(5000);
        }
        // The holds the program logged, its quit's included, said for the run's log.
        readLog();
        tw::test::sayHolds(QString::fromUtf8(log), "the program");
    }
    void readLog() {
        const QByteArray more = proc.readAll();
        log += more;
        std::fwrite(more.constData(), 1, size_t(more.size()), stderr);
    }

    // The program's windows on screen that `fits` accepts (with whether the
    // window manager leaves it alone, as it does popups).
    std::optional<QRect> shownWindow(const std::function<bool(const QRect&, bool popup)>& fits) {
        const QByteArray ids = output(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                                 QStringLiteral("--classname"), QStringLiteral("^tarnwick$")});
        for (const QByteArray& id : ids.split('\n')) {
            if (id.trimmed().isEmpty()) continue;
            const QString info = QString::fromUtf8(output(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::fromUtf8(id.trimmed())}));
            auto num = [&](const char* key) {
                const int i = info.indexOf(QLatin1String(key));
                return i < 0 ? -1 : info.mid(i + int(strlen(key))).section(QLatin1Char('\n'), 0, 0).trimmed().toInt();
            };
            const QRect r(num("Absolute upper-left X:"), num("Absolute upper-left Y:"), num("Width:"), num("Height:"));
            const bool popup = info.contains(QLatin1String("Override Redirect State: yes"));
            if (r.x() >= 0 && r.y() >= 0 && fits(r, popup)) return r;
        }
        return std::nullopt;
    }
    // The centre of our icon in the tray host.
    std::optional<QPoint> trayIcon() {
        const auto r = shownWindow([](const QRect& r, bool) {
            return r.width() > 4 && r.width() < 64 && r.height() > 4 && r.height() < 64;
        });
        return r ? std::optional<QPoint>(r->center()) : std::nullopt;
    }

    // Opens the tray menu and picks its second row, "Copy Screen" (below "Copy Area").
    void copyScreenFromMenu() {
        // The tray host docks the icon once it has come up; a click while
        // it is still being placed goes nowhere, as it would for a user.
        // Docked, it rests in the host's strip (200 x 28 at the top right).
        const QRect strip(1920 - 200, 0, 200, 28);
        std::optional<QPoint> at;
        ASSERT_TRUE(waitFor([&] {
            const std::optional<QPoint> now = trayIcon();
            const bool still = now && now == at && strip.contains(*now);
            at = now;
            return still;
        })) << "the tray icon never settled";
        const auto click = [&] {
            output(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(at->x()),
                                              QString::number(at->y()), QStringLiteral("click"), QStringLiteral("1")});
        };
        click();
        // The keys go to the menu only once it is open. A program that has
        // just started may still be busy on its first start; a user clicks again.
        if (!waitFor([&] { return tw::test::menuShown(); }, 8000)) {
            fprintf(stderr, "the first click opened no tray menu; clicking again\n");
            click();
        }
        ASSERT_TRUE(waitFor([&] { return tw::test::menuShown(); }))
            << "the tray menu did not open";
        ASSERT_TRUE(waitFor([] { return tw::test::keyboardGrabbed(); })) << "the tray menu never took the keyboard";
        ASSERT_TRUE(tw::test::typeIntoMenu({QStringLiteral("Down"), QStringLiteral("Down"), QStringLiteral("Return")}))
            << "the tray menu took no keys";
    }
    // A grab asked for whose file never came: what the program was doing.
    std::string stalled() { return tw::test::stacksOf(proc.processId()).toStdString(); }

    int historyRows() {
        const QByteArray out = output(QStringLiteral("sqlite3"), {dataDir + QStringLiteral("/history.sqlite"),
                                                                  QStringLiteral("SELECT count(*) FROM captures;")});
        return out.trimmed().isEmpty() ? 0 : out.trimmed().toInt();
    }

    QString dataDir, saveDir;
    Pattern pattern;
    tw::test::HelperWindows helpers;
    const QRect coreDrawn{1400, 300, 300, 200};
    QByteArray log;  // the program's, every start of it (before proc, which writes to it)
    QProcess proc;
};

TEST_F(GrabE2E, CopyScreenPutsTheScreenOnTheClipboardAndInHistory) {
    const int before = historyRows();
    const int copiesBefore = QDir(dataDir + QStringLiteral("/images")).entryList({QStringLiteral("*-image.png")}).size();
    copyScreenFromMenu();
    ASSERT_TRUE(waitFor([&] { return historyRows() == before + 1; })) << "no history row";

    // Asked again while it fails: a busy machine can let one request time out.
    QByteArray png;
    waitFor([&] {
        png = output(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-t"),
                                               QStringLiteral("image/png"), QStringLiteral("-o")});
        return png.startsWith("\x89PNG");
    });
    ASSERT_TRUE(png.startsWith("\x89PNG")) << "no PNG on the clipboard";
    // Alpha kept (the screen's own pixels read as opaque): a see-through
    // grab differs.
    QImage pasted = QImage::fromData(png, "PNG").convertToFormat(QImage::Format_ARGB32);
    QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(pasted.size(), screen.size());
    // The pattern window, pixel for pixel, where it stands on the screen
    // (the tray strip and the banner corner change after the grab).
    const QRect area = pattern.geometry();
    int differing = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (pasted.pixel(x, y) != screen.pixel(x, y)) ++differing;
    EXPECT_EQ(differing, 0);
    EXPECT_EQ(pasted.pixel(area.left() + 300, area.top() + 300), qRgb(255, 255, 255));

    const QStringList copies = QDir(dataDir + QStringLiteral("/images")).entryList({QStringLiteral("*-image.png")});
    EXPECT_EQ(copies.size(), copiesBefore + 1);
    const QByteArray row = output(QStringLiteral("sqlite3"), {dataDir + QStringLiteral("/history.sqlite"),
                                                              QStringLiteral("SELECT kind, rect, image_path FROM captures ORDER BY id DESC LIMIT 1;")});
    EXPECT_TRUE(row.startsWith("image|0,0 1920x1080|")) << row.constData();
}

TEST_F(GrabE2E, ThreeGrabsOfOneNameStepTheCounter) {
    const int before = historyRows();
    for (int i = 1; i <= 3; ++i) {
        copyScreenFromMenu();
        ASSERT_TRUE(waitFor([&] { return QDir(saveDir).entryList(QDir::Files).size() == i; })) << "grab " << i << "\n" << stalled();
        // Delivered (the program is free for the next grab once the row is in).
        ASSERT_TRUE(waitFor([&] { return historyRows() == before + i; })) << "grab " << i;
    }
    QStringList names = QDir(saveDir).entryList(QDir::Files, QDir::Name);
    EXPECT_EQ(names, (QStringList{QStringLiteral("shot 2.png"), QStringLiteral("shot 3.png"), QStringLiteral("shot.png")}));
    EXPECT_TRUE(waitFor([&] { return historyRows() == before + 3; }));
}

// The Copy Screen hot key, with stamping on: the clipboard copy carries the
// stamp in its corner while the rest of the picture is the screen.
TEST_F(GrabE2E, StampedGrabFromTheHotKeyCarriesTheStamp) {
    tw::Defaults& d = tw::Defaults::standard();
    d.set(QStringLiteral("stampEnabled"), true);
    d.set(QStringLiteral("stampPosition"), QStringLiteral("topLeft"));
    d.set(QStringLiteral("stampStyle"), QStringLiteral("light"));
    // (The program reads its settings afresh at each grab.)
    const int before = historyRows();
    output(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+shift+1")});
    ASSERT_TRUE(waitFor([&] { return historyRows() == before + 1; })) << "the hot key delivered nothing";

    const QByteArray png = output(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                                            QStringLiteral("-t"), QStringLiteral("image/png"), QStringLiteral("-o")});
    ASSERT_TRUE(png.startsWith("\x89PNG"));
    const QImage pasted = QImage::fromData(png, "PNG").convertToFormat(QImage::Format_ARGB32);
    const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(pasted.size(), screen.size());
    auto differing = [&](const QRect& r) {
        int n = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                if (pasted.pixel(x, y) != screen.pixel(x, y)) ++n;
        return n;
    };
    EXPECT_GT(differing(QRect(0, 0, 500, 120)), 200) << "no stamp in the top-left corner";
    EXPECT_EQ(differing(QRect(400, 400, 800, 400)), 0) << "the stamp reached the middle of the picture";
    // Opaque everywhere, over the window drawn by core X requests too.
    int seeThrough = 0;
    for (int y = 0; y < pasted.height(); ++y)
        for (int x = 0; x < pasted.width(); ++x) seeThrough += qAlpha(pasted.pixel(x, y)) != 255;
    EXPECT_EQ(seeThrough, 0);
    EXPECT_EQ(pasted.pixel(coreDrawn.center()), qRgb(0x30, 0x70, 0xb0));
    d.set(QStringLiteral("stampEnabled"), false);
}

// Our banner ("Screen copied to the clipboard") and the tray's checkmark
// are on screen after a grab; the next grab, taken while they show, shows
// neither.
TEST_F(GrabE2E, OurBannerNeverLandsInTheNextGrab) {
    tw::Defaults::standard().set(QStringLiteral("saveEveryGrab"), false);
    auto copyScreen = [&]() -> QImage {
        const int before = historyRows();
        output(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+shift+1")});
        if (!waitFor([&] { return historyRows() == before + 1; })) return {};
        return QImage::fromData(output(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                                                 QStringLiteral("-t"), QStringLiteral("image/png"),
                                                                 QStringLiteral("-o")}),
                                "PNG")
            .convertToFormat(QImage::Format_ARGB32);
    };
    output(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("700"), QStringLiteral("500")});
    const QImage first = copyScreen();
    ASSERT_FALSE(first.isNull());
    // The banner is on screen now.
    ASSERT_TRUE(waitFor([&] {
        return !output(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                   QStringLiteral("--pid"), QString::number(proc.processId())})
                    .trimmed()
                    .isEmpty();
    }));
    const QImage second = copyScreen();
    ASSERT_EQ(second.size(), first.size());
    int differing = 0;
    QRect where;
    for (int y = 0; y < first.height(); ++y)
        for (int x = 0; x < first.width(); ++x)
            if (first.pixel(x, y) != second.pixel(x, y)) {
                ++differing;
                where |= QRect(x, y, 1, 1);
            }
    EXPECT_EQ(differing, 0) << "differing within " << where.x() << "," << where.y() << " " << where.width() << "x"
                            << where.height();
    tw::Defaults::standard().set(QStringLiteral("saveEveryGrab"), true);
}

// Copy Window in each of the four looks: the program lives on and the
// picture is the window, alone or on its ground, opaque where it should be.
TEST_F(GrabE2E, CopyWindowInEveryLook) {
    tw::Defaults& d = tw::Defaults::standard();
    const QRect client = pattern.geometry();
    const QRect frame = pattern.frameGeometry();
    output(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(client.center().x()),
                                      QString::number(client.center().y())});
    struct Look {
        const char* mode;
        bool ground;        // drawn on a ground wider than the window
        bool opaqueCorner;  // the ground is a colour or a picture, not clear
    };
    const Look looks[] = {{"noShadow", false, true}, {"shadowClear", true, false}, {"shadowColor", true, true},
                          {"shadowWallpaper", true, true}};
    for (const Look& look : looks) {
        SCOPED_TRACE(look.mode);
        d.set(QStringLiteral("windowCapture.mode"), QString::fromLatin1(look.mode));
        const int before = historyRows();
        output(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+alt+3")});
        ASSERT_TRUE(waitFor([&] { return historyRows() == before + 1 || proc.state() != QProcess::Running; }))
            << "the hot key delivered nothing";
        ASSERT_EQ(proc.state(), QProcess::Running) << "the program died";
        const QByteArray png = output(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                                                QStringLiteral("-t"), QStringLiteral("image/png"),
                                                                QStringLiteral("-o")});
        const QImage picture = QImage::fromData(png, "PNG").convertToFormat(QImage::Format_ARGB32);
        ASSERT_FALSE(picture.isNull());
        if (look.ground) {
            EXPECT_GT(picture.width(), frame.width());
            EXPECT_GT(picture.height(), frame.height());
        } else {
            EXPECT_EQ(picture.size(), frame.size());
        }
        EXPECT_EQ(qAlpha(picture.pixel(2, 2)), look.opaqueCorner ? 255 : 0);
        if (std::string(look.mode) == "shadowColor") {
            EXPECT_EQ(picture.pixel(2, 2), qRgb(0x40, 0x44, 0x48));
        }
        // The window's white tile, found where the window lies in the picture.
        const QPoint offset((picture.width() - frame.width()) / 2, (picture.height() - frame.height()) / 2);
        const QPoint tile = offset + (client.topLeft() - frame.topLeft()) + QPoint(400, 350);
        EXPECT_EQ(picture.pixel(tile), qRgb(255, 255, 255));
    }
    d.remove(QStringLiteral("windowCapture.mode"));
}

// Killed the moment a picture file appears: whatever was named is a whole
// picture, and the next launch clears the temporaries left behind, however
// young (only ours, and only those whose writer is gone).
TEST_F(GrabE2E, KillWhileWritingLeavesNoTornPictureAndLaunchClearsTheRest) {
    const QString images = dataDir + QStringLiteral("/images");
    auto all = [](const QString& dir) { return QDir(dir).entryList(QDir::Files | QDir::Hidden, QDir::Name); };
    const QStringList before = all(images) + all(saveDir);
    copyScreenFromMenu();
    ASSERT_TRUE(waitFor([&] { return all(images) + all(saveDir) != before; }, 20000)) << "nothing was written";
    ::kill(static_cast<pid_t>(proc.processId()), SIGKILL);
    // A killed program is gone only once the kernel has torn it down, which
    // a busy machine takes seconds over; it must be before the next start.
    ASSERT_TRUE(proc.waitForFinished(60000)) << "the killed program never ended";

    const QSize screen = QGuiApplication::primaryScreen()->size();
    // Only what this grab wrote: earlier tests leave pictures of other sizes.
    for (const QString& dir : {images, saveDir})
        for (const QString& name : all(dir)) {
            if (tw::files::isTemporaryName(name) || (dir == images && before.contains(name))) continue;
            EXPECT_EQ(QImage(dir + '/' + name).size(), screen) << name.toStdString() << " is not a whole picture";
        }

    // Temporaries as killed writers leave them: one long stale, one just
    // written; and one a live writer (this test) is still writing.
    const QString stale = QStringLiteral(".tarnwick-00000000abcd.part"),
                  killed = QStringLiteral(".tarnwick-00000000dead.part"),
                  busy = QStringLiteral(".tarnwick-00000000beef.part");
    std::vector<std::unique_ptr<QFile>> writing;
    for (const QString& dir : {images, saveDir}) {
        ASSERT_TRUE(tw::files::createExclusive(dir + '/' + stale, "torn"));
        QFile f(dir + '/' + stale);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        f.setFileTime(QDateTime::currentDateTime().addSecs(-600), QFileDevice::FileModificationTime);
        ASSERT_TRUE(tw::files::createExclusive(dir + '/' + killed, "torn"));
        ASSERT_TRUE(tw::files::createExclusive(dir + '/' + busy, "busy"));
        writing.push_back(std::make_unique<QFile>(dir + '/' + busy));
        ASSERT_TRUE(writing.back()->open(QIODevice::ReadWrite));
        ASSERT_TRUE(tw::files::holdAsWriter(writing.back()->handle()));
    }
    // Every temporary the kill left above is its writer's no more.
    QStringList left;
    for (const QString& dir : {images, saveDir})
        for (const QString& name : all(dir))
            if (tw::files::isTemporaryName(name) && name != busy) left << dir + '/' + name;
    proc.start(app(), {});
    ASSERT_TRUE(proc.waitForStarted());
    ASSERT_TRUE(waitFor([&] { return trayIcon().has_value(); }));
    EXPECT_TRUE(waitFor([&] {
        for (const QString& path : left)
            if (QFile::exists(path)) return false;
        return true;
    })) << "temporaries of writers that are gone were left: " << left.join(' ').toStdString();
    EXPECT_TRUE(QFile::exists(images + '/' + busy));
    EXPECT_TRUE(QFile::exists(saveDir + '/' + busy));
}

} // namespace
