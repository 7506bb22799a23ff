// Drags from another program onto each window of the real program that a
// drag can reach, driven by the drag protocol itself: the editor's canvas,
// History's search field, the Settings' file-name pattern, a text mark
// being typed, the tray icon. The dragging program never hands its data
// over (or trickles it, or says it is of 3 GB, or answers at once). Each
// part takes a drag or not by its offered types alone; a drop taken is
// asked for on a connection of the program's own, never the GUI thread's
// (which is where Qt would wait for it), a drop no part takes is refused
// unasked, and what is said to be past the bound is refused before a byte
// is sent. Whatever the dragging program does, Copy Area's hot key shows
// its overlay and SIGTERM ends the program at once; a picture handed over
// lands on the canvas and text lands in the pattern.
#include "e2e/drop/xdnd_source.h"
#include "media/images.h"
#include "support/program_holds.h"
#include "support/test_env.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <csignal>
#include <cstdio>
#include <optional>
#include <ostream>
#include <gtest/gtest.h>

namespace {

using tw::test::XdndSource;
using tw::test::output;
using tw::test::spin;
using tw::test::waitFor;

QStringList windowsNamed(const QString& pattern) {
    const QString ids = QString::fromUtf8(output(QStringLiteral("xdotool"), {QStringLiteral("search"),
                                                 QStringLiteral("--onlyvisible"), QStringLiteral("--name"), pattern}));
    return ids.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void xdotool(const QStringList& args) { output(QStringLiteral("xdotool"), args); }

void clickAt(QPoint p) {
    xdotool({QStringLiteral("mousemove"), QString::number(p.x()), QString::number(p.y()), QStringLiteral("click"),
             QStringLiteral("1")});
}

// The parts a drag is carried to.
enum class Part { canvas, historySearch, settingsPattern, textMark, trayIcon };
// What is looked at once the drop was made.
enum class After { held, pictureOnCanvas, textInPattern, refusedAsTooLarge, refused };

struct Case {
    const char* name;
    Part part;
    QList<QByteArray> types;
    XdndSource::Answer answer;
    After after;
    uint32_t announced = 1u << 20;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const QByteArray kDroppedText = "dropped{ss}";

// Where a drag is carried: our window, and the root points to try in turn
// (the first the program takes the drag at is where it is dropped).
struct Place {
    xcb_window_t window = 0;
    QList<QPoint> points;
};

QList<QPoint> grid(const QRect& area, int step) {
    QList<QPoint> out;
    for (int y = area.top(); y <= area.bottom(); y += step)
        for (int x = area.left(); x <= area.right(); x += step) out << QPoint(x, y);
    return out;
}

class DropE2E : public ::testing::TestWithParam<Case> {
protected:
    void TearDown() override {
        // The holds the program logged, said for the run's log.
        tw::test::sayHolds(text(), "the program");
        if (app.state() != QProcess::NotRunning) {
            tw::test::signalProcess(app, SIGKILL);
            app.waitForFinished(5000);
        }
    }
    QString text() { return log += QString::fromUtf8(app.readAll()); }
    int count(const QString& line) { return text().count(line); }

    // The program, opening a picture in its editor.
    void start() {
        const QString dir = tw::test::freshDir(QStringLiteral("drop-") + QString::fromLatin1(GetParam().name));
        QImage picture(400, 300, QImage::Format_RGB32);
        picture.fill(QColor(40, 120, 200));
        ASSERT_TRUE(picture.save(dir + QStringLiteral("/picture.png")));
        app.setProcessChannelMode(QProcess::MergedChannels);
        app.start(qEnvironmentVariable("TW_APP"), {dir + QStringLiteral("/picture.png")});
        ASSERT_TRUE(app.waitForStarted());
        ASSERT_TRUE(waitFor([&] { return text().contains(QStringLiteral("tarnwick launched")); }, 120000)) << text().toStdString();
        QStringList editors;
        ASSERT_TRUE(waitFor([&] { return !(editors = windowsNamed(QStringLiteral("^Tarnwick Editor$"))).isEmpty(); }, 60000))
            << text().toStdString();
        editor = editors.front().toULong();
        // Shown: the window manager has placed it.
        ASSERT_TRUE(tw::test::windowManagerSynced());
        editorRect = tw::test::xGeometry(editors.front());
        ASSERT_TRUE(editorRect.isValid());
        // Copy Area's overlay once before, so the one looked at below is
        // not the program's first.
        overlayAnswers();
    }

    // Copy Area's hot key shows the overlay, which Escape ends; how long it took.
    qint64 overlayAnswers() {
        const int presented = count(QStringLiteral("overlay presented in"));
        QElapsedTimer clock;
        clock.start();
        xdotool({QStringLiteral("key"), QStringLiteral("ctrl+shift+2")});
        EXPECT_TRUE(waitFor([&] { return count(QStringLiteral("overlay presented in")) > presented; }, 60000))
            << "the hot key's overlay never showed\n" << text().toStdString();
        const qint64 ms = clock.elapsed();
        xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
        EXPECT_TRUE(waitFor([] { return windowsNamed(QStringLiteral("^Tarnwick selection$")).isEmpty(); }, 20000));
        return ms;
    }

    // Opens the tray menu and chooses the row `up` presses of Up reach from the bottom.
    void fromTheTrayMenu(int up) {
        const std::optional<QRect> icon = trayIcon();
        ASSERT_TRUE(icon) << "no tray icon";
        bool open = false;
        for (int tries = 0; tries < 5 && !open; ++tries) {
            xdotool({QStringLiteral("mousemove"), QString::number(icon->center().x()), QString::number(icon->center().y()),
                     QStringLiteral("click"), QStringLiteral("3")});
            open = waitFor([] { return tw::test::keyboardGrabbed(); }, 2000);
        }
        ASSERT_TRUE(open) << "the tray menu did not open";
        QStringList keys;
        for (int i = 0; i < up; ++i) keys << QStringLiteral("Up");
        ASSERT_TRUE(tw::test::typeIntoMenu(keys << QStringLiteral("Return")));
    }

    // Our icon in the tray: its X window and place.
    std::optional<std::pair<xcb_window_t, QRect>> trayWindow() {
        std::optional<std::pair<xcb_window_t, QRect>> found;
        waitFor([&] {
            const QByteArray ids = output(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--classname"),
                                                                     QStringLiteral("^tarnwick$")});
            for (const QByteArray& id : ids.split('\n')) {
                if (id.trimmed().isEmpty()) continue;
                const QRect r = tw::test::xGeometry(QString::fromUtf8(id.trimmed()));
                if (r.width() > 4 && r.width() < 64 && r.height() > 4 && r.height() < 64 && r.x() >= 0 && r.y() >= 0)
                    found = std::make_pair(xcb_window_t(id.trimmed().toULong()), r);
            }
            return found.has_value();
        }, 30000);
        return found;
    }
    std::optional<QRect> trayIcon() {
        const auto w = trayWindow();
        return w ? std::optional<QRect>(w->second) : std::nullopt;
    }

    // A window of the program named `name`, once it shows.
    std::pair<xcb_window_t, QRect> shown(const QString& name) {
        QStringList ids;
        EXPECT_TRUE(waitFor([&] { return !(ids = windowsNamed(name)).isEmpty(); }, 60000)) << text().toStdString();
        if (ids.isEmpty()) return {};
        // Shown: the window manager has placed it.
        EXPECT_TRUE(tw::test::windowManagerSynced());
        return {xcb_window_t(ids.front().toULong()), tw::test::xGeometry(ids.front())};
    }

    // The first of `points` the program takes the drag at; none when it takes it nowhere.
    static std::optional<QPoint> takenAt(XdndSource& source, const QList<QPoint>& points) {
        for (const QPoint& p : points)
            if (source.probe(p, 10000) == std::optional<bool>(true)) return p;
        return std::nullopt;
    }

    // Carries the drag to the part and sets the part up; where it goes.
    Place placeFor(Part part, XdndSource& source) {
        switch (part) {
        case Part::canvas: return {editor, {editorRect.center()}};
        case Part::historySearch: {
            fromTheTrayMenu(5);
            const auto [w, r] = shown(QStringLiteral("^Tarnwick History$"));
            // The search field is on the top row, from the left.
            return {w, grid(QRect(r.left() + 20, r.top() + 10, 200, 50), 10)};
        }
        case Part::settingsPattern: {
            fromTheTrayMenu(4);
            auto [w, r] = shown(QStringLiteral("^Tarnwick Settings$"));
            // The tabs along the top, from the left, until one shows a
            // field that takes text under the window's middle: General and
            // Shortcuts have none, Saving has the pattern.
            source.enterAt(w, r.center());
            for (int x = r.left() + 8; x < r.right(); x += 16) {
                // The click reaches the program before the probes below
                // (X keeps a client's events in order).
                clickAt(QPoint(x, r.top() + 31));
                r = tw::test::xGeometry(QString::number(w));
                const QList<QPoint> column = grid(QRect(r.center().x(), r.top() + 70, 1, r.height() - 80), 8);
                if (const std::optional<QPoint> at = takenAt(source, column)) return {w, {*at}};
            }
            ADD_FAILURE() << "no tab showed a field that takes text";
            return {w, {}};
        }
        case Part::textMark: {
            // The text tool, a click on the canvas, a few letters typed: the
            // mark is being typed (X hands the program these and the probes
            // after them in order).
            clickAt(editorRect.center());
            xdotool({QStringLiteral("key"), QStringLiteral("t")});
            const QPoint at = editorRect.center() - QPoint(60, 20);
            clickAt(at);
            xdotool({QStringLiteral("type"), QStringLiteral("Hi")});
            return {editor, grid(QRect(at - QPoint(4, 8), QSize(40, 30)), 4)};
        }
        case Part::trayIcon: {
            const auto w = trayWindow();
            if (!w) {
                ADD_FAILURE() << "no tray icon";
                return {};
            }
            return {w->first, {w->second.center()}};
        }
        }
        return {};
    }

    QProcess app;
    QString log;
    xcb_window_t editor = 0;
    QRect editorRect;
};

TEST_P(DropE2E, ThePartTakesItOrNotByItsTypesAndTheProgramAnswersWhateverTheDraggingProgramDoes) {
    const Case& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(start());

    const QColor green(30, 200, 90);
    QImage dropped(120, 90, QImage::Format_RGB32);
    dropped.fill(green);
    const tw::Result<QByteArray> png = tw::images::encodePng(dropped);
    ASSERT_TRUE(png);
    const bool picture = c.types.contains("image/png");
    XdndSource source(c.types, c.answer, picture ? *png : kDroppedText, c.announced);
    Place place = placeFor(c.part, source);
    ASSERT_NE(place.window, 0u);
    ASSERT_FALSE(place.points.isEmpty());
    if (c.part != Part::settingsPattern) source.enterAt(place.window, place.points.front());

    // Taken where a part takes it, by the offered types alone; else refused everywhere.
    const bool takes = c.after != After::refused;
    const std::optional<QPoint> at = takenAt(source, place.points);
    ASSERT_EQ(at.has_value(), takes) << (takes ? "the part did not take the drag" : "a drag no part takes was taken")
                                     << "\n" << text().toStdString();
    EXPECT_EQ(source.asked(), 0) << "asked for the data while the drag only passed over";
    if (at) source.moveTo(*at);
    source.drop();

    switch (c.after) {
    case After::refused:
        EXPECT_TRUE(waitFor([&] { return source.finished().has_value(); }));
        EXPECT_EQ(source.finished(), std::optional<bool>(false));
        EXPECT_EQ(source.asked(), 0) << "a drop no part takes was asked for";
        break;
    case After::held:
        // Asked for once, off the GUI thread, and not handed over.
        EXPECT_TRUE(waitFor([&] { return source.asked() == 1; })) << source.asked();
        EXPECT_NE(source.finished(), std::optional<bool>(true));
        break;
    case After::refusedAsTooLarge:
        EXPECT_TRUE(waitFor([&] { return source.finished().has_value(); }, 30000));
        EXPECT_EQ(source.finished(), std::optional<bool>(false));
        EXPECT_EQ(source.pieces(), 0) << "a piece of what was said to be 3 GB was asked for";
        EXPECT_TRUE(waitFor([&] {
            return text().contains(QStringLiteral("The dropped data holds more than 2 GB, more than Tarnwick reads."));
        })) << text().toStdString();
        break;
    case After::pictureOnCanvas:
        // The picture handed over is on the canvas, and the dragging program was told it was taken.
        EXPECT_TRUE(waitFor([&] {
            const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
            int seen = 0;
            for (int y = editorRect.top(); y < editorRect.bottom(); y += 4)
                for (int x = editorRect.left(); x < editorRect.right(); x += 4) seen += screen.pixelColor(x, y) == green;
            return seen > 200;
        })) << "the dropped picture is not on the canvas\n" << text().toStdString();
        EXPECT_TRUE(waitFor([&] { return source.finished().has_value(); }));
        EXPECT_EQ(source.finished(), std::optional<bool>(true));
        break;
    case After::textInPattern: {
        // Typed into the pattern where it was dropped, and kept as the user's pattern.
        const QString settings =
            qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/tarnwick/com.brassfinches.screenshot.plist");
        EXPECT_TRUE(waitFor([&] {
            QFile f(settings);
            return f.open(QIODevice::ReadOnly) && f.readAll().contains(kDroppedText);
        })) << "the dropped text is not in the stored pattern";
        EXPECT_EQ(source.finished(), std::optional<bool>(true));
        break;
    }
    }
    // Never asked for on the connection of the program's windows, where Qt
    // would have waited for it on the GUI thread.
    for (const xcb_window_t asker : source.askers())
        EXPECT_FALSE(source.sameClient(asker, place.window)) << "the data was asked for on the GUI thread's connection";

    // Copy Area's overlay, with the drop's read still under way where it is held.
    const qint64 overlayMs = overlayAnswers();
    std::printf("%s: the overlay showed %lld ms after the hot key\n", c.name, static_cast<long long>(overlayMs));

    // SIGTERM, with the read still under way for those that hold it: the
    // program ends whole, never waiting for what the dragging program
    // holds back (which never comes).
    tw::test::signalProcess(app, SIGTERM);
    EXPECT_TRUE(waitFor([&] { return app.state() == QProcess::NotRunning; }, 10000)) << text().toStdString();
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);
    if (c.after == After::held) {
        EXPECT_NE(source.finished(), std::optional<bool>(true)) << "the drop was handed over";
    }
}

const QList<QByteArray> kText{"UTF8_STRING", "text/plain"};

INSTANTIATE_TEST_SUITE_P(
    Parts, DropE2E,
    ::testing::Values(
        Case{"canvas_png_never_answers", Part::canvas, {"image/png"}, XdndSource::Answer::never, After::held},
        Case{"canvas_uri_list_never_answers", Part::canvas, {"text/uri-list"}, XdndSource::Answer::never, After::held},
        Case{"canvas_png_trickles", Part::canvas, {"image/png"}, XdndSource::Answer::trickle, After::held},
        Case{"canvas_png_answers", Part::canvas, {"image/png"}, XdndSource::Answer::atOnce, After::pictureOnCanvas},
        Case{"canvas_png_said_to_be_3_gb", Part::canvas, {"image/png"}, XdndSource::Answer::trickle,
             After::refusedAsTooLarge, 3u << 30},
        Case{"history_search_never_answers", Part::historySearch, kText, XdndSource::Answer::never, After::held},
        Case{"settings_pattern_never_answers", Part::settingsPattern, kText, XdndSource::Answer::never, After::held},
        Case{"settings_pattern_answers", Part::settingsPattern, kText, XdndSource::Answer::atOnce, After::textInPattern},
        Case{"text_mark_never_answers", Part::textMark, kText, XdndSource::Answer::never, After::held},
        Case{"tray_icon_never_answers", Part::trayIcon, {"text/plain", "image/png", "text/uri-list"},
             XdndSource::Answer::never, After::refused}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace
