// Pastes into the real program's fields while the text's owner never
// answers (a stopped xclip), trickles, or answers: a text mark being typed
// on the editor's canvas by Ctrl+V, a middle click and its menu's Paste,
// and History's search by Ctrl+V. The program lives on, says why nothing
// came, shows a hot key's overlay while the owner is still stopped, logs no
// hold of its GUI thread for any of it, keeps what was typed, takes the text
// once it comes, and keeps the mark.
#include "support/held_clipboard.h"
#include "support/program_holds.h"
#include "support/test_env.h"

#include <QColor>
#include <QImage>
#include <QProcess>
#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>

namespace {

using tw::test::output;
using tw::test::waitFor;

void xdotool(const QStringList& args) { output(QStringLiteral("xdotool"), args); }

void clickAt(QPoint p, int button) {
    xdotool({QStringLiteral("mousemove"), QString::number(p.x()), QString::number(p.y()), QStringLiteral("click"),
             QString::number(button)});
}

QStringList windowsNamed(const QString& pattern) {
    return QString::fromUtf8(output(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                                QStringLiteral("--name"), pattern}))
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// What the clipboard holds as text, read by another program.
QByteArray clipboardText() {
    return output(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-o")});
}

const QColor kGround(40, 120, 200);

bool isGround(QRgb pixel) {
    return std::abs(qRed(pixel) - kGround.red()) <= 3 && std::abs(qGreen(pixel) - kGround.green()) <= 3 &&
           std::abs(qBlue(pixel) - kGround.blue()) <= 3;
}

class PasteE2E : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const QString dir = tw::test::freshDir(QStringLiteral("paste"));
        QImage picture(800, 500, QImage::Format_RGB32);
        picture.fill(kGround);
        ASSERT_TRUE(picture.save(dir + QStringLiteral("/picture.png")));
        app = new QProcess;
        app->setProcessChannelMode(QProcess::MergedChannels);
        app->start(qEnvironmentVariable("TW_APP"), {dir + QStringLiteral("/picture.png")});
        ASSERT_TRUE(app->waitForStarted());
        ASSERT_TRUE(waitFor([] { return logText().contains(QStringLiteral("tarnwick launched")); }, 120000)) << logText().toStdString();
        QStringList editors;
        ASSERT_TRUE(waitFor([&] { return !(editors = windowsNamed(QStringLiteral("^Tarnwick Editor$"))).isEmpty(); }, 60000))
            << logText().toStdString();
        editor = tw::test::xGeometry(editors.front());
        // The picture, in the middle of the canvas, once it is drawn.
        ASSERT_TRUE(waitFor([] { return isGround(tw::test::screenPixel(editor.center().x(), editor.center().y() + 30)); }, 60000))
            << "the picture never showed";
        // The overlay shown once before any paste is watched: its first
        // paint holds the GUI thread.
        overlayAnswers();
    }
    static void TearDownTestSuite() {
        if (app && app->state() != QProcess::NotRunning) {
            tw::test::signalProcess(*app, SIGTERM);
            app->waitForFinished(10000);
        }
        delete app;
        app = nullptr;
    }
    void SetUp() override { ASSERT_EQ(app->state(), QProcess::Running) << logText().toStdString(); }

    static QString logText() {
        if (app) log += QString::fromUtf8(app->readAll());
        return log;
    }
    // The log from `from` on: the lines of holds of the GUI thread.
    static QStringList holdsSince(qsizetype from) { return tw::test::holdLines(logText().mid(from)); }
    // What the focused field holds, copied by the program and read back
    // (the field's text begins with `begins`, which no other owner's does),
    // its cursor then at the end.
    static QByteArray fieldText(const QByteArray& begins) {
        xdotool({QStringLiteral("key"), QStringLiteral("ctrl+a"), QStringLiteral("ctrl+c")});
        QByteArray text;
        waitFor([&] { return (text = clipboardText()).startsWith(begins); }, 10000);
        xdotool({QStringLiteral("key"), QStringLiteral("End")});
        return text;
    }
    // Copy Area's hot key shows its overlay, which Escape ends.
    static void overlayAnswers() {
        const qsizetype from = logText().size();
        xdotool({QStringLiteral("key"), QStringLiteral("ctrl+shift+2")});
        EXPECT_TRUE(waitFor([&] { return logText().mid(from).contains(QStringLiteral("overlay presented in")); }, 10000))
            << "the hot key's overlay never showed\n" << logText().mid(from).toStdString();
        xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
        EXPECT_TRUE(waitFor([] { return windowsNamed(QStringLiteral("^Tarnwick selection$")).isEmpty(); }, 10000));
    }
    // Waits for the log line that says the paste failed, the program still running.
    void failed(qsizetype from, const QString& said) {
        EXPECT_TRUE(waitFor([&] { return logText().mid(from).contains(said); }, 30000))
            << "not said\n" << logText().mid(from).toStdString();
        EXPECT_EQ(app->state(), QProcess::Running)
            << (app->exitStatus() == QProcess::CrashExit ? "the program crashed\n" : "the program ended\n")
            << logText().mid(from).toStdString();
    }
    // The same, with no hold since `from`.
    void failedWithoutAHold(qsizetype from, const QString& said) {
        failed(from, said);
        EXPECT_EQ(holdsSince(from).join(QLatin1Char('\n')).toStdString(), "");
    }

    static inline QProcess* app = nullptr;
    static inline QString log;
    static inline QRect editor;
};

TEST_F(PasteE2E, ATextMarkBeingTypedTakesItsPastesWithoutHoldingTheProgram) {
    // The text tool, a click on the picture, two letters typed.
    const QPoint middle(editor.center().x(), editor.center().y() + 30);
    clickAt(middle, 1);
    xdotool({QStringLiteral("key"), QStringLiteral("t")});
    const QPoint spot = middle - QPoint(200, 80);
    clickAt(spot, 1);
    xdotool({QStringLiteral("type"), QStringLiteral("Hi")});
    ASSERT_EQ(fieldText("Hi"), "Hi") << logText().toStdString();
    // Inside the open text, right of its letters.
    const QPoint inText = spot + QPoint(40, 10);

    const QString clipboardSilent = QStringLiteral("clipboard not read: The program that holds the clipboard did not answer.");
    {
        SCOPED_TRACE("Ctrl+V, the clipboard's owner stopped");
        tw::test::XclipOwner owner(QStringLiteral("clipboard"), "never", true);
        ASSERT_TRUE(owner.held());
        const qsizetype from = logText().size();
        xdotool({QStringLiteral("key"), QStringLiteral("ctrl+v")});
        failedWithoutAHold(from, clipboardSilent);
    }
    {
        SCOPED_TRACE("a middle click, the selection's owner stopped");
        tw::test::XclipOwner owner(QStringLiteral("primary"), "never", true);
        ASSERT_TRUE(owner.held());
        const qsizetype from = logText().size();
        clickAt(inText, 2);
        failedWithoutAHold(from, QStringLiteral("selection not read: The program that holds the selected text did not answer."));
    }
    {
        SCOPED_TRACE("the menu's Paste, the clipboard's owner stopped");
        tw::test::XclipOwner owner(QStringLiteral("clipboard"), "never", true);
        ASSERT_TRUE(owner.held());
        const qsizetype from = logText().size();
        clickAt(inText, 3);
        ASSERT_TRUE(waitFor([] { return tw::test::keyboardGrabbed(); }, 10000)) << "no menu";
        xdotool({QStringLiteral("key"), QStringLiteral("p")});
        failedWithoutAHold(from, clipboardSilent);
    }
    EXPECT_EQ(fieldText("Hi"), "Hi") << "the typed text changed";

    {
        SCOPED_TRACE("a middle click, the selection trickling over");
        const tw::test::TricklingOwner owner("PRIMARY", "UTF8_STRING", " slowly", 2, 100);
        const qsizetype from = logText().size();
        clickAt(inText, 2);
        EXPECT_TRUE(waitFor([&] { return owner.sentAll(); }, 20000));
        // Where it was clicked: somewhere in the letters or after them.
        QByteArray text;
        EXPECT_TRUE(waitFor([&] { return QByteArray(text = fieldText("H")).replace(" slowly", "") == "Hi"; }, 20000))
            << text.toStdString();
        EXPECT_EQ(holdsSince(from).join(QLatin1Char('\n')).toStdString(), "");
    }
    {
        SCOPED_TRACE("Ctrl+V, the clipboard's owner answering");
        const QByteArray before = fieldText("H");
        tw::test::XclipOwner owner(QStringLiteral("clipboard"), " w\xc3\xb6rds", false);
        ASSERT_TRUE(owner.held());
        const qsizetype from = logText().size();
        xdotool({QStringLiteral("key"), QStringLiteral("ctrl+v")});
        QByteArray text;
        EXPECT_TRUE(waitFor([&] { return (text = fieldText("H")) == before + " w\xc3\xb6rds"; }, 20000)) << text.toStdString();
        EXPECT_EQ(holdsSince(from).join(QLatin1Char('\n')).toStdString(), "");
    }

    // Kept as a mark on the picture: its letters drawn where it was typed.
    xdotool({QStringLiteral("key"), QStringLiteral("Return")});
    EXPECT_TRUE(waitFor([&] {
        int drawn = 0;
        for (int y = spot.y(); y < spot.y() + 30; y += 3)
            for (int x = spot.x(); x < spot.x() + 120; x += 3) drawn += !isGround(tw::test::screenPixel(x, y));
        return drawn > 20;
    }, 20000)) << "no mark where the text was typed";
    EXPECT_EQ(windowsNamed(QStringLiteral("^Tarnwick Editor$")).size(), 1u);
    EXPECT_EQ(app->state(), QProcess::Running);
}

TEST_F(PasteE2E, HistorysSearchTakesItsPastesWithoutHoldingTheProgram) {
    // History, from the tray menu's fifth row from the bottom: the search has the keyboard.
    const std::optional<QRect> icon = tw::test::trayIconPlace();
    ASSERT_TRUE(icon) << "no tray icon";
    clickAt(icon->center(), 3);
    ASSERT_TRUE(waitFor([] { return tw::test::keyboardGrabbed(); }, 10000)) << "the tray menu did not open";
    ASSERT_TRUE(tw::test::typeIntoMenu({QStringLiteral("Up"), QStringLiteral("Up"), QStringLiteral("Up"), QStringLiteral("Up"),
                                        QStringLiteral("Up"), QStringLiteral("Return")}));
    ASSERT_TRUE(waitFor([] { return !windowsNamed(QStringLiteral("^Tarnwick History$")).isEmpty(); }, 20000));
    const QString history = windowsNamed(QStringLiteral("^Tarnwick History$")).front();
    ASSERT_TRUE(waitFor([&] { return tw::test::activeWindowId() == tw::test::hexWindowId(history.toULongLong()); }, 20000));
    xdotool({QStringLiteral("type"), QStringLiteral("ab")});
    ASSERT_EQ(fieldText("ab"), "ab");
    {
        SCOPED_TRACE("Ctrl+V, the clipboard's owner stopped");
        tw::test::XclipOwner owner(QStringLiteral("clipboard"), "never", true);
        ASSERT_TRUE(owner.held());
        const qsizetype from = logText().size();
        xdotool({QStringLiteral("key"), QStringLiteral("ctrl+v")});
        failedWithoutAHold(from, QStringLiteral("clipboard not read: The program that holds the clipboard did not answer."));
    }
    {
        SCOPED_TRACE("Ctrl+V, the clipboard trickling over");
        const tw::test::TricklingOwner owner("CLIPBOARD", "UTF8_STRING", "cd", 1, 100);
        const qsizetype from = logText().size();
        xdotool({QStringLiteral("key"), QStringLiteral("ctrl+v")});
        EXPECT_TRUE(waitFor([&] { return owner.sentAll(); }, 20000));
        QByteArray text;
        EXPECT_TRUE(waitFor([&] { return (text = fieldText("ab")) == "abcd"; }, 20000)) << text.toStdString();
        EXPECT_EQ(holdsSince(from).join(QLatin1Char('\n')).toStdString(), "");
    }
    {
        SCOPED_TRACE("Ctrl+V, the clipboard's owner stopped, then Copy Area's hot key");
        tw::test::XclipOwner owner(QStringLiteral("clipboard"), "never", true);
        ASSERT_TRUE(owner.held());
        const qsizetype from = logText().size();
        xdotool({QStringLiteral("key"), QStringLiteral("ctrl+v")});
        // The owner still stopped: the hot key's overlay shows, and Escape
        // ends it. Judged by that alone: the overlay's own work holds the
        // GUI thread for a moment, which is no paste's.
        overlayAnswers();
        failed(from, QStringLiteral("clipboard not read: The program that holds the clipboard did not answer."));
    }
    EXPECT_EQ(app->state(), QProcess::Running);
}

} // namespace
