// Copy Area on the real program over a known picture: "c" puts the colour
// under the pointer on the clipboard as text, and Space then a click on
// another program's window delivers that window with its window look.
#include "support/program_holds.h"
#include "support/test_env.h"
#include "system/defaults.h"

#include <QImage>
#include <QPainter>
#include <QElapsedTimer>
#include <QProcess>
#include <QWidget>
#include <csignal>
#include <gtest/gtest.h>

using tw::test::output;
using tw::test::waitFor;

namespace {

QByteArray xdotool(const QStringList& args) { return output(QStringLiteral("xdotool"), args); }

const QColor kGround(51, 102, 153);

// The desktop: one colour, under every other window.
class Backdrop : public QWidget {
public:
    Backdrop() : QWidget(nullptr, Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint) {}

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), kGround); }
};

class LoupeE2E : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        backdrop = new Backdrop;
        backdrop->setGeometry(0, 0, 1920, 1080);
        backdrop->show();
        backdrop->lower();
        tw::test::waitShown(*backdrop);
        logo = new QProcess;
        logo->start(QStringLiteral("xlogo"), {QStringLiteral("-geometry"), QStringLiteral("300x200+600+300")});
        logo->waitForStarted();
        waitFor([] {
            return !xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--class"),
                             QStringLiteral("xlogo")})
                        .trimmed()
                        .isEmpty();
        });
        // The window look: shadow on a solid ground of its own colour.
        tw::Defaults& d = tw::Defaults::standard();
        d.set(QStringLiteral("windowCapture.mode"), QStringLiteral("shadowColor"));
        d.set(QStringLiteral("windowCapture.ground"), QStringLiteral("#20C040"));

        app = new QProcess;
        app->setProcessChannelMode(QProcess::MergedChannels);
        app->start(qEnvironmentVariable("TW_APP"), {});
        app->waitForStarted();
        // Its hot keys are taken before it says so.
        waitFor([] { return logText().contains("tarnwick launched"); });
    }
    static void TearDownTestSuite() {
        for (QProcess* p : {app, logo}) {
            tw::test::signalProcess(*p, SIGTERM);
            p->waitForFinished(5000);
            if (p == app) holds.say(logText(), "the program's quit");
            delete p;
        }
        delete backdrop;
    }
    // The holds the program logged during the test (the first one's its
    // launch's too), said for the run's log.
    void TearDown() override { holds.say(logText(), "the program"); }
    // Whether the program still runs, for failure messages.
    static std::string appState() {
        if (app->state() == QProcess::Running) return "the program runs\n";
        return "the program ended: " + std::string(app->exitStatus() == QProcess::CrashExit ? "crashed" : "exited") +
               " with " + std::to_string(app->exitCode()) + "\n";
    }
    static QString logText() {
        log += QString::fromUtf8(app->readAll());
        return log;
    }
    void SetUp() override {
        ASSERT_EQ(app->state(), QProcess::Running) << logText().toStdString();
        tw::test::markClipboard();
        waitFor([] { return clipboardText() == "marker"; });
    }
    static QByteArray clipboardText() {
        return output(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-o")});
    }
    static QByteArray clipboardPng() {
        return output(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-t"),
                                                QStringLiteral("image/png"), QStringLiteral("-o")});
    }
    // Copy Area's hot key; waits until the overlay is on screen.
    void copyArea(int x, int y) {
        const int before = logText().count(QStringLiteral("overlay presented in"));
        xdotool({QStringLiteral("mousemove"), QString::number(x), QString::number(y)});
        xdotool({QStringLiteral("key"), QStringLiteral("ctrl+shift+2")});
        ASSERT_TRUE(waitFor([&] { return logText().count(QStringLiteral("overlay presented in")) > before; }))
            << logText().toStdString();
    }
    // Presses "c" until the colour under the pointer reaches the clipboard:
    // the key does nothing until the display's frozen picture is in, and a
    // press that did something has put it there once its answer is in.
    static bool copiesGround() {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 20000 * tw::test::timeScale()) {
            xdotool({QStringLiteral("key"), QStringLiteral("c")});
            if (waitFor([] { return clipboardText() == "#336699"; }, 250)) return true;
        }
        return false;
    }
    // Overlay sessions cancelled so far.
    static int cancelled() { return int(logText().count(QStringLiteral("journey cancelled:"))); }

    static inline Backdrop* backdrop = nullptr;
    static inline QProcess* logo = nullptr;
    static inline QProcess* app = nullptr;
    static inline QString log;
    static inline tw::test::NewHolds holds;
};

TEST_F(LoupeE2E, ColourKeyCopiesTheColourUnderThePointer) {
    copyArea(200, 200);
    xdotool({QStringLiteral("mousemove"), QStringLiteral("210"), QStringLiteral("220")});
    EXPECT_TRUE(copiesGround()) << clipboardText().toStdString();
    // Escape ends the session; the copied colour stays.
    const int before = cancelled();
    xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
    ASSERT_TRUE(waitFor([&] { return cancelled() > before; })) << logText().toStdString();
    EXPECT_EQ(clipboardText(), "#336699");
}

TEST_F(LoupeE2E, SpaceThenAClickDeliversThePickedWindowWithItsLook) {
    copyArea(200, 200);
    // Window picking needs the frozen picture.
    ASSERT_TRUE(copiesGround());
    // The overlay takes the key, the move and the click in order; the
    // click picks the window under it.
    xdotool({QStringLiteral("key"), QStringLiteral("space")});
    xdotool({QStringLiteral("mousemove"), QStringLiteral("750"), QStringLiteral("400")});
    xdotool({QStringLiteral("click"), QStringLiteral("1")});
    QByteArray png;
    ASSERT_TRUE(waitFor([&] {
        png = clipboardPng();
        return png.startsWith("\x89PNG");
    })) << appState() << logText().toStdString();
    // Alpha kept: the ground must be opaque.
    const QImage img = QImage::fromData(png, "PNG").convertToFormat(QImage::Format_ARGB32);
    // The window with at least 16 pixels of ground around it.
    EXPECT_GE(img.width(), 300 + 32);
    EXPECT_GE(img.height(), 200 + 32);
    EXPECT_EQ(img.pixel(0, 0), qRgb(0x20, 0xC0, 0x40));
    EXPECT_EQ(img.pixel(img.width() - 1, img.height() - 1), qRgb(0x20, 0xC0, 0x40));
}

} // namespace
