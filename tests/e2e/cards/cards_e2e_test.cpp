// The real program's after-grab card: after a grab it appears at the
// bottom-right corner; Escape closes it while the window the user works in
// keeps the focus and never sees the key; a second grab taken while it
// shows (Copy Screen, and Copy Area over the frozen screen) does not
// contain it.
#include "platform/defaults.h"
#include "support/test_env.h"
#include "support/work_window.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QWidget>
#include <csignal>
#include <gtest/gtest.h>

namespace {

using tw::test::activeWindowId;
using tw::test::hexWindowId;
using tw::test::output;
using tw::test::spin;
using tw::test::waitFor;

QByteArray xdotool(const QStringList& args) {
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


QImage screenNow() {
    return QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
}

int differing(const QImage& a, const QImage& b, const QRect& r, int ax = 0, int ay = 0) {
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if ((a.pixel(x - ax, y - ay) & 0xffffff) != (b.pixel(x, y) & 0xffffff)) ++n;
    return n;
}

// Where two screen pictures differ in their lower-right quarter (where the
// card comes; the tray's checkmark is elsewhere), bounded; empty when they agree.
QRect differenceBox(const QImage& a, const QImage& b) {
    QRect box;
    for (int y = a.height() / 2; y < a.height(); ++y)
        for (int x = a.width() / 2; x < a.width(); ++x)
            if ((a.pixel(x, y) & 0xffffff) != (b.pixel(x, y) & 0xffffff)) box |= QRect(x, y, 1, 1);
    return box;
}

class CardsE2E : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        tw::Defaults& d = tw::Defaults::standard();
        d.set(QStringLiteral("thumbnailSeconds"), tw::PlistValue(int64_t(0)));  // the card stays until closed
        pattern = new Pattern;
        pattern->setGeometry(0, 40, 1920, 1040);
        pattern->show();
        work = new tw::test::WorkWindow;
        work->setWindowTitle(QStringLiteral("the user's work"));
        work->setGeometry(200, 200, 400, 120);
        work->show();
        spin(500);

        app = new QProcess;
        app->setProcessChannelMode(QProcess::MergedChannels);
        app->start(qEnvironmentVariable("TW_APP"), {});
        app->waitForStarted();
        waitFor([] { return logText().contains(QStringLiteral("tarnwick launched")); });
        spin(1000);
    }
    static void TearDownTestSuite() {
        if (app->state() == QProcess::Running && app->processId() > 0) {
            tw::test::signalProcess(*app, SIGTERM);
            app->waitForFinished(5000);
        }
        delete app;
        delete work;
        delete pattern;
    }
    void SetUp() override {
        ASSERT_EQ(app->state(), QProcess::Running) << logText().toStdString();
        work->activateWindow();
        ASSERT_TRUE(waitFor([] { return activeWindowId() == hexWindowId(work); }));
    }

    static QString logText() {
        log += QString::fromUtf8(app->readAll());
        return log;
    }
    // Runs a key press of the program and waits for the picture it copies.
    static QImage grabWith(const QString& keys, const std::function<void()>& during = {}) {
        QProcess::execute(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("printf marker | xclip -selection clipboard")});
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
    // Waits for a card at the bottom-right corner and returns its box.
    static QRect cardOver(const QImage& bare) {
        QRect box;
        waitFor([&] {
            spin(250);  // let its arrival end
            box = differenceBox(bare, screenNow());
            return box.width() > 200 && box.height() > 150;
        });
        return box;
    }

    static inline Pattern* pattern = nullptr;
    static inline tw::test::WorkWindow* work = nullptr;
    static inline QProcess* app = nullptr;
    static inline QString log;
};

} // namespace

TEST_F(CardsE2E, EscapeClosesTheCardAndTheWorkKeepsTheFocus) {
    const QImage bare = grabWith(QStringLiteral("ctrl+shift+1"));
    ASSERT_EQ(bare.size(), QSize(1920, 1080)) << logText().toStdString();
    const QRect card = cardOver(bare);
    ASSERT_FALSE(card.isEmpty()) << "no card appeared";
    // Bottom-right, 16 points in from the screen's edges, 260 wide.
    EXPECT_EQ(card.right(), 1920 - 16 - 1);
    EXPECT_EQ(card.bottom(), 1080 - 16 - 1);
    EXPECT_EQ(card.width(), 260);
    EXPECT_EQ(activeWindowId(), hexWindowId(work));

    xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
    ASSERT_TRUE(waitFor([&] { return differing(bare, screenNow(), card) == 0; }, 5000)) << "Escape left the card";
    EXPECT_EQ(work->escapes, 0);
    EXPECT_EQ(activeWindowId(), hexWindowId(work));
    EXPECT_TRUE(work->hasFocus());
}

TEST_F(CardsE2E, AScreenGrabWhileACardShowsLeavesItOut) {
    const QImage bare = grabWith(QStringLiteral("ctrl+shift+1"));
    const QRect card = cardOver(bare);
    ASSERT_FALSE(card.isEmpty()) << "no card appeared";
    const QImage second = grabWith(QStringLiteral("ctrl+shift+1"));
    ASSERT_EQ(second.size(), bare.size());
    EXPECT_EQ(differing(bare, second, card), 0) << "the card is in the grab";
    // The new grab's card took the old one's place.
    EXPECT_FALSE(cardOver(second).isEmpty());
}

TEST_F(CardsE2E, CopyAreaOverTheFrozenScreenLeavesTheCardOut) {
    const QImage bare = grabWith(QStringLiteral("ctrl+shift+1"));
    const QRect card = cardOver(bare);
    ASSERT_FALSE(card.isEmpty()) << "no card appeared";
    // Drag over the card and a margin of the pattern around it.
    const QRect area = card.adjusted(-40, -30, 0, 0);
    const QImage copied = grabWith(QStringLiteral("ctrl+shift+2"), [&] {
        waitFor([] { return logText().contains(QStringLiteral("overlay presented in")); });
        spin(600);
        xdotool({QStringLiteral("mousemove"), QString::number(area.left()), QString::number(area.top()),
                 QStringLiteral("mousedown"), QStringLiteral("1")});
        xdotool({QStringLiteral("mousemove"), QString::number(area.center().x()), QString::number(area.center().y())});
        spin(50);
        xdotool({QStringLiteral("mousemove"), QString::number(area.right() + 1), QString::number(area.bottom() + 1)});
        spin(50);
        xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
    });
    ASSERT_EQ(copied.size(), area.size()) << logText().toStdString();
    EXPECT_EQ(differing(copied, bare, area, area.left(), area.top()), 0) << "the card is in the copied area";
}
