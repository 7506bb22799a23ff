// Drops onto an open editor from another program, driven by the drag
// protocol itself: one that offers a picture (or only a list of files) and
// never hands the data over, one that hands it over a few bytes at a time,
// and one that answers at once. Whatever the dragging program does, Copy
// Area's hot key shows its overlay within a second of the drop and SIGTERM
// ends the program within two; a picture handed over lands on the canvas.
#include "e2e/drop/xdnd_source.h"
#include "media/images.h"
#include "support/test_env.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <csignal>
#include <cstdio>
#include <ostream>
#include <gtest/gtest.h>

namespace {

using tw::test::XdndSource;
using tw::test::output;
using tw::test::spin;
using tw::test::waitFor;

// What the program promises, with room for a loaded machine.
constexpr int kOverlayMs = 1000, kQuitMs = 2000;

QStringList windowsNamed(const QString& pattern) {
    const QString ids = QString::fromUtf8(output(QStringLiteral("xdotool"), {QStringLiteral("search"),
                                                 QStringLiteral("--onlyvisible"), QStringLiteral("--name"), pattern}));
    return ids.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

struct Case {
    const char* name;
    QList<QByteArray> types;
    XdndSource::Answer answer;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class DropE2E : public ::testing::TestWithParam<Case> {};

TEST_P(DropE2E, TheHotKeysAnswerAndTheProgramQuitsWhateverTheDraggingProgramDoes) {
    const Case& c = GetParam();
    const int scale = tw::test::timeScale();
    const QString dir = tw::test::freshDir(QStringLiteral("drop-") + QString::fromLatin1(c.name));
    QImage picture(400, 300, QImage::Format_RGB32);
    picture.fill(QColor(40, 120, 200));
    ASSERT_TRUE(picture.save(dir + QStringLiteral("/picture.png")));

    // The program, opening the picture in its editor.
    QProcess app;
    app.setProcessChannelMode(QProcess::MergedChannels);
    app.start(qEnvironmentVariable("TW_APP"), {dir + QStringLiteral("/picture.png")});
    ASSERT_TRUE(app.waitForStarted());
    QString log;
    const auto text = [&] { return log += QString::fromUtf8(app.readAll()); };
    struct Ender {
        QProcess& p;
        ~Ender() {
            tw::test::signalProcess(p, SIGKILL);
            p.waitForFinished(5000);
        }
    } const ender{app};
    ASSERT_TRUE(waitFor([&] { return text().contains(QStringLiteral("tarnwick launched")); }, 120000)) << text().toStdString();
    QStringList editors;
    ASSERT_TRUE(waitFor([&] { return !(editors = windowsNamed(QStringLiteral("^Tarnwick Editor$"))).isEmpty(); }, 60000))
        << text().toStdString();
    spin(1500);  // placed and drawn
    const QRect editor = tw::test::xGeometry(editors.front());
    ASSERT_TRUE(editor.isValid());

    // Copy Area's overlay once before, so the time measured below is not
    // that of the program's first overlay.
    output(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+shift+2")});
    ASSERT_TRUE(waitFor([&] { return !windowsNamed(QStringLiteral("^Tarnwick selection$")).isEmpty(); }, 60000))
        << text().toStdString();
    output(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Escape")});
    ASSERT_TRUE(waitFor([] { return windowsNamed(QStringLiteral("^Tarnwick selection$")).isEmpty(); }, 20000));
    spin(500);

    // The drop, in the middle of the canvas.
    const QColor green(30, 200, 90);
    QImage dropped(120, 90, QImage::Format_RGB32);
    dropped.fill(green);
    const tw::Result<QByteArray> bytes = tw::images::encodePng(dropped);
    ASSERT_TRUE(bytes);
    XdndSource source(c.types, c.answer, *bytes);
    ASSERT_TRUE(source.dropOn(editors.front().toULong(), editor.center(), 20000 * scale))
        << "the editor did not take the drag\n" << text().toStdString();
    QElapsedTimer sinceDrop;
    sinceDrop.start();

    // Copy Area's overlay, at once.
    output(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+shift+2")});
    ASSERT_TRUE(waitFor([&] { return !windowsNamed(QStringLiteral("^Tarnwick selection$")).isEmpty(); }, 60000))
        << text().toStdString();
    const qint64 overlayMs = sinceDrop.elapsed();
    std::printf("%s: the overlay showed %lld ms after the drop\n", c.name, static_cast<long long>(overlayMs));
    EXPECT_LE(overlayMs, 2 * kOverlayMs * scale) << "the hot key waited for the dragging program";

    if (c.answer == XdndSource::Answer::atOnce) {
        output(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Escape")});
        ASSERT_TRUE(waitFor([] { return windowsNamed(QStringLiteral("^Tarnwick selection$")).isEmpty(); }, 20000));
        // The picture handed over is on the canvas, and the dragging program was told it was taken.
        EXPECT_TRUE(waitFor([&] {
            const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
            int seen = 0;
            for (int y = editor.top(); y < editor.bottom(); y += 4)
                for (int x = editor.left(); x < editor.right(); x += 4) seen += screen.pixelColor(x, y) == green;
            return seen > 200;
        }, 20000)) << "the dropped picture is not on the canvas\n" << text().toStdString();
        EXPECT_TRUE(waitFor([&] { return source.finished().has_value(); }, 10000));
        EXPECT_EQ(source.finished(), std::optional<bool>(true));
    } else {
        // Still being read: asked for (off the GUI thread), not handed over.
        EXPECT_TRUE(waitFor([&] { return source.asked() == 1; }, 5000)) << source.asked();
        EXPECT_FALSE(source.finished().has_value());
    }

    // SIGTERM, with the read still under way for the two that hold it.
    QElapsedTimer sinceTerm;
    sinceTerm.start();
    tw::test::signalProcess(app, SIGTERM);
    ASSERT_TRUE(app.waitForFinished(30000));
    const qint64 quitMs = sinceTerm.elapsed();
    std::printf("%s: SIGTERM ended the program in %lld ms\n", c.name, static_cast<long long>(quitMs));
    EXPECT_LE(quitMs, kQuitMs + 1000 * scale) << text().toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Sources, DropE2E,
    ::testing::Values(Case{"png_never_answers", {"image/png"}, XdndSource::Answer::never},
                      Case{"uri_list_never_answers", {"text/uri-list"}, XdndSource::Answer::never},
                      Case{"png_trickles", {"image/png"}, XdndSource::Answer::trickle},
                      Case{"png_answers", {"image/png"}, XdndSource::Answer::atOnce}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace
