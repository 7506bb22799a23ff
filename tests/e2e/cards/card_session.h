#pragma once
// The real program in a private session for the after-grab tests: a still
// pattern of tiles under everything, the window the user works in, and the
// program started once per test program; grabs by hot key read back from
// the clipboard, and the card found where it differs from the bare screen.
#include "support/program_holds.h"
#include "support/test_env.h"
#include "support/work_window.h"
#include "system/defaults.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QWidget>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <utility>
#include <gtest/gtest.h>

namespace tw::test {

inline QByteArray xdotool(const QStringList& args) {
    return output(QStringLiteral("xdotool"), args);
}

// A still pattern of distinct tiles under everything, below the tray strip.
class Pattern : public QWidget {
public:
    // Managed (so the card and the work window stack above it), kept below.
    Pattern() : QWidget(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnBottomHint) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        for (int y = 0; y < height(); y += 24)
            for (int x = 0; x < width(); x += 24)
                p.fillRect(x, y, 24, 24, QColor((x * 7) % 256, (y * 5) % 256, ((x + y) * 3) % 256));
    }
};

inline QImage screenNow() {
    return QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
}

inline int differing(const QImage& a, const QImage& b, const QRect& r, int ax = 0, int ay = 0) {
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if ((a.pixel(x - ax, y - ay) & 0xffffff) != (b.pixel(x, y) & 0xffffff)) ++n;
    return n;
}

// Where two screen pictures differ in their lower-right quarter (where the
// card comes; the tray's checkmark is elsewhere), bounded; empty when they agree.
inline QRect differenceBox(const QImage& a, const QImage& b) {
    QRect box;
    for (int y = a.height() / 2; y < a.height(); ++y)
        for (int x = a.width() / 2; x < a.width(); ++x)
            if ((a.pixel(x, y) & 0xffffff) != (b.pixel(x, y) & 0xffffff)) box |= QRect(x, y, 1, 1);
    return box;
}

class CardSession : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Defaults& d = Defaults::standard();
        d.set(QStringLiteral("thumbnailSeconds"), PlistValue(int64_t(0)));  // the card stays until closed
        pattern = new Pattern;
        pattern->setGeometry(0, 40, 1920, 1040);
        pattern->show();
        work = new WorkWindow;
        work->setWindowTitle(QStringLiteral("the user's work"));
        work->setGeometry(200, 200, 400, 120);
        work->show();
        waitShown(*pattern);
        waitShown(*work);

        app = new QProcess;
        app->setProcessChannelMode(QProcess::MergedChannels);
        app->setProcessEnvironment(appEnvironment());
        app->start(qEnvironmentVariable("TW_APP"), {});
        app->waitForStarted();
        // Its hot keys are taken before it says so.
        waitFor([] { return logText().contains(QStringLiteral("tarnwick launched")); });
    }
    static void TearDownTestSuite() {
        if (app->state() == QProcess::Running && app->processId() > 0) {
            signalProcess(*app, SIGTERM);
            app->waitForFinished(5000);
        }
        holds.say(logText(), "the program's quit");
        delete app;
        delete work;
        delete pattern;
    }
    void SetUp() override {
        ASSERT_EQ(app->state(), QProcess::Running) << logText().toStdString();
        work->activateWindow();
        ASSERT_TRUE(waitFor([] { return activeWindowId() == hexWindowId(work); }));
    }
    // The holds the program logged during the test (the first one's its
    // launch's too), said for the run's log.
    void TearDown() override { holds.say(logText(), "the program", expectedHolds); }

    static QString logText() {
        log += QString::fromUtf8(app->readAll());
        return log;
    }
    // Runs a key press of the program and waits for the picture it copies.
    static QImage grabWith(const QString& keys, const std::function<void()>& during = {}) {
        tw::test::markClipboard();
        xdotool({QStringLiteral("key"), keys});
        if (during) during();
        QByteArray png;
        waitFor([&] {
            png = output(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                                   QStringLiteral("-t"), QStringLiteral("image/png"), QStringLiteral("-o")});
            return png.startsWith("\x89PNG");
        });
        return QImage::fromData(png, "PNG").convertToFormat(QImage::Format_RGB32);
    }
    // Its arrival slides a card in; on a busy machine the slide may not have
    // begun by the second reading, so at rest is the same box for longer
    // than the slide lasts.
    static bool atRest(const QRect& box, QRect& last, QElapsedTimer& since) {
        if (box != last || !since.isValid()) {
            last = box;
            since.start();
            return false;
        }
        return since.elapsed() >= 800;
    }
    // Waits for a card to come to rest at the bottom-right corner, 16
    // points in from the screen's edges, and returns its box (on a busy
    // machine the first card of a launch may stay where its slide began for
    // a second or more).
    static QRect cardOver(const QImage& bare) {
        QRect box, last;
        QElapsedTimer since;
        waitFor([&] {
            box = differenceBox(bare, screenNow());
            return atRest(box, last, since) && box.width() > 200 && box.height() > 150 &&
                   box.right() == 1920 - 16 - 1 && box.bottom() == 1080 - 16 - 1;
        });
        return box;
    }

    // The newest card, at the bottom-right corner: the run of rows above the
    // corner where the screen differs from the grab (which leaves cards out)
    // along the card's middle; empty when there is none.
    static QRect newestCard(const QImage& bare) {
        if (bare.size() != QSize(1920, 1080)) return {};
        const int right = 1920 - 16 - 1, bottom = 1080 - 16 - 1, x = right - 130;
        QRect box, last;
        QElapsedTimer since;
        bool window = false;
        waitFor([&] {
            const QImage now = screenNow();
            int top = bottom + 1;
            while (top > 0 && (now.pixel(x, top - 1) & 0xffffff) != (bare.pixel(x, top - 1) & 0xffffff)) --top;
            box = QRect(QPoint(right - 259, top), QPoint(right, bottom));
            // A card still sliding in (it can stall on a busy machine) shows
            // only its upper part above the corner: the run is a card's only
            // where one of the program's windows has just that box.
            window = box.height() > 150 && shownWindow([&](const QRect& r, bool) { return r == box; });
            return atRest(box, last, since) && window;
        });
        return window ? box : QRect();
    }
    // The Escapes the work window got up to a marker key typed now: X
    // hands keys over in order, so any earlier one came before it.
    static int escapesBeforeAMarker() {
        const qsizetype marks = work->text().count(QLatin1Char('z'));
        xdotool({QStringLiteral("key"), QStringLiteral("z")});
        if (!waitFor([&] { return work->text().count(QLatin1Char('z')) > marks; }, 10000)) return -1;
        return work->escapes;
    }
    // Overlays the program presented so far.
    static int presented() { return int(logText().count(QStringLiteral("overlay presented in"))); }
    // The X ids of the windows whose name matches `pattern` (shown ones only when asked).
    static QStringList windowsNamed(const QString& pattern, bool onlyVisible = false) {
        QStringList args{QStringLiteral("search")};
        if (onlyVisible) args << QStringLiteral("--onlyvisible");
        const QString ids = QString::fromUtf8(xdotool(args << QStringLiteral("--name") << pattern));
        return ids.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    // The program's viewable windows that `fits` accepts (their root frame,
    // and whether they are popups).
    static std::optional<QRect> shownWindow(const std::function<bool(const QRect&, bool popup)>& fits) {
        for (const tw::test::ProgramWindow& w : tw::test::programWindows(true))
            if (w.frame.x() >= 0 && w.frame.y() >= 0 && fits(w.frame, w.unmanaged)) return w.frame;
        return std::nullopt;
    }
    // The program's shown windows, for a failure's message.
    static std::string shownWindows() {
        QString out;
        shownWindow([&](const QRect& r, bool popup) {
            out += QStringLiteral("%1x%2+%3+%4%5 ").arg(r.width()).arg(r.height()).arg(r.x()).arg(r.y())
                       .arg(popup ? QStringLiteral(" (unmanaged)") : QString());
            return false;
        });
        return out.toStdString();
    }
    // Cards of the program on screen the size of `card` (the column may
    // close up over the place of one that went, so its pixels say nothing).
    static int cardsLike(const QRect& card) {
        int n = 0;
        shownWindow([&](const QRect& r, bool) {
            n += std::abs(r.width() - card.width()) <= 2 && std::abs(r.height() - card.height()) <= 2;
            return false;
        });
        return n;
    }
    // Opens the tray menu and picks the row `downs` presses of Down reach
    // (the first is Copy Area; disabled rows are passed over).
    static void pickTrayRow(int downs) {
        const auto isIcon = [](const QRect& r, bool) {
            return r.width() > 4 && r.width() < 64 && r.height() > 4 && r.height() < 64;
        };
        std::optional<QRect> icon;
        ASSERT_TRUE(waitFor([&] { return (icon = shownWindow(isIcon)).has_value(); })) << "no tray icon";
        xdotool({QStringLiteral("mousemove"), QString::number(icon->center().x()), QString::number(icon->center().y()),
                 QStringLiteral("click"), QStringLiteral("1")});
        ASSERT_TRUE(waitFor([] { return tw::test::menuShown(); })) << "the tray menu did not open";
        ASSERT_TRUE(waitFor([] { return tw::test::keyboardGrabbed(); })) << "the tray menu never took the keyboard";
        QStringList keys;
        for (int i = 0; i < downs; ++i) keys << QStringLiteral("Down");
        ASSERT_TRUE(tw::test::typeIntoMenu(keys << QStringLiteral("Return"))) << "the tray menu took no keys";
    }
    // Puts a file on the clipboard as `type`, owned by xclip, and waits
    // until the clipboard hands over its bytes (xclip's child takes the
    // clipboard after xclip returns).
    static void clipboardFile(const QString& path, const QString& type = QStringLiteral("image/png")) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        QProcess::execute(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                                    QStringLiteral("-t"), type, QStringLiteral("-i"), path});
        ASSERT_TRUE(waitFor([&] {
            return output(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                                    QStringLiteral("-t"), type, QStringLiteral("-o")}) == bytes;
        }, 30000)) << "the clipboard never held " << path.toStdString();
    }
    // The tray rows below Copy Area, as Down reaches them with a last area
    // kept (so Repeat Last Area is enabled).
    enum TrayRow { kEditClipboardRow = 13, kPinClipboardRow = 14 };
    static void keepLastArea() {
        Defaults::standard().set(QStringLiteral("lastArea"), QStringLiteral("{{100, 100}, {300, 200}}"));
    }

    // A drag over an overlay from the area's top-left corner to just past its
    // bottom-right one, through its middle, as a hand makes it.
    static void dragAcross(const QRect& area) {
        xdotool({QStringLiteral("mousemove"), QString::number(area.left()), QString::number(area.top()),
                 QStringLiteral("mousedown"), QStringLiteral("1")});
        xdotool({QStringLiteral("mousemove"), QString::number(area.center().x()), QString::number(area.center().y())});
        spin(50);
        xdotool({QStringLiteral("mousemove"), QString::number(area.right() + 1), QString::number(area.bottom() + 1)});
        spin(50);
        xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
    }
    // The middle of action button `i` of the `count` a card shows (they share
    // the row, 46 points high and 6 above the bottom).
    static QPoint button(const QRect& card, int i, int count) {
        const int w = 240 / count;
        return QPoint(card.left() + 10 + i * w + w / 2, card.bottom() - 6 - 23);
    }

    // The program's environment (this test's private one, read once the test
    // program has made it); a suite may change it before the program starts.
    static QProcessEnvironment& appEnvironment() {
        static QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        return env;
    }
    static inline Pattern* pattern = nullptr;
    static inline WorkWindow* work = nullptr;
    static inline QProcess* app = nullptr;
    static inline QString log;
    static inline NewHolds holds;
    // Holds a test makes on purpose (patterns of their lines), with why.
    QStringList expectedHolds;
};

} // namespace tw::test
