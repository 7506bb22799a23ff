// The real program reached from outside. xdg-open of a "tarnwick:" link,
// with the desktop entry installed into this session's private data folder,
// starts Copy Area in the running program (one program, never a second);
// a second start hands over a file given by a relative path and an open
// link, and the program refuses a link whose path is relative or is no
// picture, or a link that names nothing it does, saying why; Copy Text of a rendered sentence puts that sentence on
// the clipboard and into an "ocr" row; Pin floats the chosen area over the
// very place it came from.
#include "e2e/open/open_session.h"

#include "system/login_item.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QUrl>

namespace {

using tw::test::output;
using tw::test::screenNow;
using tw::test::waitFor;
using tw::test::xdotool;

class OpenE2E : public tw::test::OpenSession {
protected:
    static void markClipboard() {
        tw::test::markClipboard();
    }
    static QByteArray clipboard(const QString& type = {}) {
        QStringList args = {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-o")};
        if (!type.isEmpty()) args << QStringLiteral("-t") << type;
        return output(QStringLiteral("xclip"), args);
    }
    // Waits for the next overlay to hold the pointer, then drags over `area`.
    static void selectOnNextOverlay(int presentedBefore, const QRect& area) {
        ASSERT_TRUE(waitFor([&] { return logText().count(QStringLiteral("overlay presented in")) > presentedBefore; }))
            << logText().toStdString();
        ASSERT_TRUE(waitFor([] { return tw::test::pointerGrabbed(); })) << "the overlay never took the pointer";
        dragAcross(area);
    }
    static QString lastRow(const QString& columns) {
        const QString db = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Tarnwick/history.sqlite");
        return QString::fromUtf8(output(QStringLiteral("sqlite3"),
                                        {db, QStringLiteral("select ") + columns +
                                                 QStringLiteral(" from captures order by id desc limit 1")}))
            .trimmed();
    }
};

TEST_F(OpenE2E, XdgOpenOfALinkStartsCopyAreaInTheRunningProgram) {
    // The entry goes into this session's own data folder, as scripts/run puts it into the user's.
    const QString data = qEnvironmentVariable("XDG_DATA_HOME");
    ASSERT_TRUE(data.startsWith(tw::test::root())) << "the data folder must be the test's own";
    QByteArray said;
    ASSERT_EQ(tw::test::run(tw::test::sourceDir() + QStringLiteral("/scripts/install-desktop-entry"),
                            {qEnvironmentVariable("TW_APP")}, &said),
              0);
    ASSERT_TRUE(QFile::exists(data + QStringLiteral("/applications/com.brassfinches.screenshot.desktop")));
    ASSERT_TRUE(QFile::exists(data + QStringLiteral("/icons/hicolor/scalable/apps/tarnwick.svg")));
    // The entry is the program's own: the same one that makes it count as installed.
    EXPECT_TRUE(tw::LoginItem::isInstalled(qEnvironmentVariable("TW_APP")));
    EXPECT_EQ(output(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"),
                                                  QStringLiteral("x-scheme-handler/tarnwick")})
                  .trimmed(),
              QByteArray("com.brassfinches.screenshot.desktop"));

    markClipboard();
    const int presented = logText().count(QStringLiteral("overlay presented in"));
    QProcess open;
    open.setProcessEnvironment(appEnvironment());
    open.setProcessChannelMode(QProcess::ForwardedChannels);
    open.start(QStringLiteral("xdg-open"), {QStringLiteral("tarnwick://grab/area")});
    ASSERT_TRUE(open.waitForStarted());
    const QRect area(700, 300, 240, 160);
    selectOnNextOverlay(presented, area);
    QByteArray png;
    ASSERT_TRUE(waitFor([&] {
        png = clipboard(QStringLiteral("image/png"));
        return png.startsWith("\x89PNG");
    })) << logText().toStdString();
    EXPECT_EQ(QImage::fromData(png, "PNG").size(), area.size());
    waitFor([&] { return open.state() == QProcess::NotRunning; }, 10000);
    // The link reached the running program; none other started.
    EXPECT_EQ(logText().count(QStringLiteral("tarnwick launched")), 1);
    // The history keeps the grab; its row is written after the copy.
    EXPECT_TRUE(waitFor([] { return lastRow(QStringLiteral("kind")) == QStringLiteral("image"); }))
        << lastRow(QStringLiteral("kind")).toStdString();
}

TEST_F(OpenE2E, ASecondStartHandsOverFilesAndLinksAndBadPathsAreRefusedWithTheReason) {
    closeEditors();
    const QString dir = tw::test::freshDir(QStringLiteral("pictures"));
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(QColor(20, 160, 90));
    ASSERT_TRUE(picture.save(dir + QStringLiteral("/shot one.png")));
    QFile notes(dir + QStringLiteral("/notes.txt"));
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.write("words, not a picture\n");
    notes.close();

    // A relative path given to a second start means that start's folder.
    EXPECT_EQ(secondStart({QStringLiteral("shot one.png")}, dir), 0);
    ASSERT_TRUE(waitFor([] { return editorWindows().size() == 1; }, 10000)) << logText().toStdString();
    // An open link with an absolute path, escaped.
    const QString link = QStringLiteral("tarnwick://open?path=") +
                         QString::fromUtf8(QUrl::toPercentEncoding(dir + QStringLiteral("/shot one.png")));
    EXPECT_EQ(secondStart({link}), 0);
    ASSERT_TRUE(waitFor([] { return editorWindows().size() == 2; }, 10000)) << logText().toStdString();

    // Refused, each with its reason: a relative path in a link, a folder,
    // something that is not a picture. Nothing opens.
    const int refusedBefore = logText().count(QStringLiteral("open image refused"));
    EXPECT_EQ(secondStart({QStringLiteral("tarnwick://open?path=shot%20one.png")}, dir), 0);
    EXPECT_EQ(secondStart({QStringLiteral("tarnwick://open?path=") + dir}), 0);
    EXPECT_EQ(secondStart({QStringLiteral("tarnwick://open?path=") + dir + QStringLiteral("/notes.txt")}), 0);
    ASSERT_TRUE(waitFor([&] {
        return logText().count(QStringLiteral("open image refused")) == refusedBefore + 2 &&
               logText().contains(QStringLiteral("link refused: <private> (relative path)"));
    }, 10000)) << logText().toStdString();
    // Links of ours that stand for nothing say why too.
    EXPECT_EQ(secondStart({QStringLiteral("tarnwick://open"), QStringLiteral("tarnwick://record/area")}), 0);
    ASSERT_TRUE(waitFor([&] {
        return logText().contains(QStringLiteral("link refused: <private> (no path)")) &&
               logText().contains(QStringLiteral("link refused: <private> (recording)"));
    }, 10000)) << logText().toStdString();
    EXPECT_EQ(editorWindows().size(), 2);
    closeEditors();
}

TEST_F(OpenE2E, CopyTextOfARenderedSentencePutsThatSentenceOnTheClipboard) {
    QLabel words(QStringLiteral("Harbour lights at dusk"));
    words.setWindowFlags(Qt::FramelessWindowHint);
    words.setAlignment(Qt::AlignCenter);
    words.setStyleSheet(QStringLiteral("background: white; color: black; font-family: 'DejaVu Sans'; font-size: 44px"));
    words.setGeometry(200, 450, 900, 140);
    words.show();
    ASSERT_TRUE(tw::test::waitShown(words));
    markClipboard();
    const int presented = logText().count(QStringLiteral("overlay presented in"));
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+shift+l")});
    // The whole label: the sentence in the middle of white.
    selectOnNextOverlay(presented, QRect(205, 455, 890, 130));
    QString text;
    ASSERT_TRUE(waitFor([&] {
        text = QString::fromUtf8(clipboard()).trimmed();
        return text != QLatin1String("marker");
    }, 60000)) << logText().toStdString();
    EXPECT_EQ(text.toStdString(), "Harbour lights at dusk");
    // The row keeps the text and a copy of the picture; it is written after the copy.
    const QString row = QStringLiteral("ocr|Harbour lights at dusk");
    EXPECT_TRUE(waitFor([&] { return lastRow(QStringLiteral("kind, text")) == row; }))
        << lastRow(QStringLiteral("kind, text")).toStdString();
}

TEST_F(OpenE2E, PinFloatsTheChosenAreaOverThePlaceItCameFrom) {
    const QImage before = screenNow();
    const int presented = logText().count(QStringLiteral("overlay presented in"));
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+5")});
    const QRect area(1100, 400, 200, 120);
    selectOnNextOverlay(presented, area);
    ASSERT_TRUE(waitFor([] { return lastRow(QStringLiteral("kind")) == QLatin1String("pin_image"); }, 10000))
        << logText().toStdString();
    // The pin shows the area's own pixels where they were, and a frame around them.
    // (Once the pointer has left it, it shows no close button.)
    xdotool({QStringLiteral("mousemove"), QStringLiteral("50"), QStringLiteral("1000")});
    QImage after;
    waitFor([&] {
        after = screenNow();
        return tw::test::differing(before, after, area.adjusted(4, 4, -4, -4)) == 0 &&
               tw::test::differing(before, after, area.adjusted(-12, -12, 12, 12)) > 0;
    }, 5000);
    EXPECT_EQ(tw::test::differing(before, after, area.adjusted(4, 4, -4, -4)), 0);
    EXPECT_GT(tw::test::differing(before, after, area.adjusted(-12, -12, 12, 12)), 0) << "no pin appeared";
}

} // namespace
