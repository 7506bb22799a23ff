// The developer probes run as the real program: their lines, exit status
// and the files they leave, read back as a developer reads them.
#include "probes_e2e.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace tw::test::probes;

namespace {

TEST(TestPictures, TextPictureIsWhiteWithFourDarkLines) {
    const QString path = tw::test::freshDir() + QStringLiteral("/text.png");
    ASSERT_EQ(tool({QStringLiteral("--write-text-picture"), path}).status, 0);
    const QImage img(path);
    // A file that cannot be loaded gives a null image of size 0 x 0, so this stops the test before
    // any pixel is read outside the picture.
    ASSERT_EQ(img.size(), QSize(1000, 460));
    for (const QPoint p : {QPoint(0, 0), QPoint(999, 0), QPoint(0, 459), QPoint(999, 459)})
        EXPECT_EQ(img.pixelColor(p), QColor(Qt::white)) << p.x() << "," << p.y();
    // Each line's ink lies above its box's lower edge (90, 180, 270, 360
    // pixels down) and the rows between the lines stay white.
    auto darkIn = [&](int top, int bottom) {
        // Counts over the full width, from row top up to but not including row bottom. A gray
        // value below 100 counts as ink, so the pale edge pixels of smoothed letters are left out.
        int dark = 0;
        for (int y = top; y < bottom; ++y)
            for (int x = 0; x < img.width(); ++x) dark += qGray(img.pixel(x, y)) < 100 ? 1 : 0;
        return dark;
    };
    // For k = 0 this looks at rows 50 to 89, for k = 3 at rows 320 to 359: the lowest 40 rows of
    // each line's 90-pixel box. More than 300 dark pixels means real text, not a few specks.
    for (int k = 0; k < 4; ++k) EXPECT_GT(darkIn(90 * k + 50, 90 * (k + 1)), 300) << "line " << k;
    EXPECT_EQ(darkIn(0, 30), 0);
    // Starts ten rows below the last box's edge at 360, so rows 360 to 369 may hold ink without
    // failing.
    EXPECT_EQ(darkIn(370, 460), 0);
}

TEST(TestPictures, EdgePictureTicksAndRampSitWhereSaid) {
    const QString path = tw::test::freshDir() + QStringLiteral("/edge.png");
    ASSERT_EQ(tool({QStringLiteral("--write-edge-picture"), path}).status, 0);
    const QImage img(path);
    ASSERT_EQ(img.size(), QSize(1000, 700));
    // The points come in neighbours on both sides of an edge, so a tick that is one pixel off
    // fails: row 694 is still black and row 695 is not, column 996 is black and column 997 is not.
    const struct {
        int x, y;
        bool black;
    } cases[] = {
        {0, 0, true},      {39, 1, true},    {40, 0, false},  // top-left: a side tick and the top band
        {20, 693, true},   {20, 694, true},  {20, 695, false}, {20, 696, false},  // last side tick 5 rows up
        {995, 30, true},   {996, 30, true},  {997, 30, false}, {999, 30, false},  // last top tick
        {995, 680, true},  {998, 680, false}, {980, 11, true}, {980, 13, false},  // bottom band, right ticks
        {500, 350, false},
    };
    for (const auto& c : cases) {
        const QColor px = img.pixelColor(c.x, c.y);
        EXPECT_EQ(px.alpha(), 255);
        if (c.black) {
            EXPECT_EQ(px, QColor(Qt::black)) << c.x << "," << c.y;
        } else {
            // The ramp is darkest at the left, where 0.45 * 255 is about 115. A red above 100
            // therefore tells the ramp from a black tick at any column.
            EXPECT_GT(px.red(), 100) << c.x << "," << c.y;
        }
    }
    // The ramp: 0.45 at the left, about 0.65 in the middle, rising.
    EXPECT_NEAR(img.pixelColor(45, 350).red(), 0.45 * 255 + 0.4 * 45 / 1000 * 255, 1.5);
    // Halfway across, 0.45 + 0.4 * 0.5 = 0.65, and 0.65 * 255 = 165.75, so the tolerance lets 165,
    // 166 and 167 pass. The check at column 45 uses the same formula and expects about 119.3.
    EXPECT_NEAR(img.pixelColor(500, 350).red(), 0.65 * 255, 1.5);
    EXPECT_LT(img.pixelColor(300, 350).red(), img.pixelColor(700, 350).red());
}

TEST(TestPictures, MissingFolderFailsWithStatusOne) {
    // Status 1 can only come from the program's own exit: tool() leaves -1 when it did not start,
    // timed out or was ended by a signal.
    EXPECT_EQ(tool({QStringLiteral("--write-edge-picture"), QStringLiteral("/nonexistent-folder/e.png")}).status, 1);
    EXPECT_EQ(tool({QStringLiteral("--write-text-picture"), QStringLiteral("/nonexistent-folder/t.png")}).status, 1);
}

TEST(CaptureProbes, TakenOverProbeGrabsTheOneDisplay) {
    const ToolRun r = tool({QStringLiteral("--taken-over-probe")});
    EXPECT_EQ(r.status, 0) << joined(r).toStdString();
    ASSERT_EQ(r.lines.size(), 2) << joined(r).toStdString();
    // The display's number may be anything, but its size and origin are fixed, so this test needs
    // a session with exactly one 1920 x 1080 screen.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^display \\d+ 1920x1080@0,0 grab$")).match(r.lines[0]).hasMatch());
    EXPECT_EQ(r.lines[1], QStringLiteral("taken over: 0 of 1"));
}

TEST(CaptureProbes, OverlayWindowLandsOnTheScreen) {
    const ToolRun r = tool({QStringLiteral("--overlay-placement-probe")});
    EXPECT_EQ(r.status, 0) << joined(r).toStdString();
    ASSERT_EQ(r.lines.size(), 2);
    EXPECT_TRUE(r.lines[0].endsWith(QStringLiteral("frame={{0, 0}, {1920, 1080}} screen={{0, 0}, {1920, 1080}} placed")));
    EXPECT_EQ(r.lines[1], QStringLiteral("overlay placement: every display placed (1 displays)"));
}

TEST(CaptureProbes, DisplayTruthMatchesBothRoadsAndWritesThem) {
    brightRoot();
    const QString dir = tw::test::freshDir();
    const ToolRun r = tool({QStringLiteral("--display-truth-probe"), QStringLiteral("--out"), dir});
    EXPECT_EQ(r.status, 0) << joined(r).toStdString();
    const QStringList displays = r.lines.filter(QRegularExpression(QStringLiteral("^display \\d+ ")));
    ASSERT_EQ(displays.size(), 1) << joined(r).toStdString();
    EXPECT_TRUE(displays[0].endsWith(QStringLiteral("sck=1920x1080 cg=1920x1080 same=1.00 match")));
    // The second word of the line is the display's number, as the 7 in "display 7 sck=1920x1080".
    // The probe puts the same number in the names of the two pictures it writes.
    const QString id = displays[0].section(QLatin1Char(' '), 1, 1);
    const QImage sck(dir + QStringLiteral("/display-") + id + QStringLiteral("-sck.png"));
    const QImage cg(dir + QStringLiteral("/display-") + id + QStringLiteral("-cg.png"));
    // Both sizes are asserted before the pixels are compared. Two pictures that failed to load
    // would each give an invalid colour, and those would compare equal.
    ASSERT_EQ(sck.size(), QSize(1920, 1080));
    ASSERT_EQ(cg.size(), QSize(1920, 1080));
    EXPECT_EQ(sck.pixelColor(960, 540).alpha(), 255);
    EXPECT_EQ(sck.pixelColor(960, 540), cg.pixelColor(960, 540));
    EXPECT_TRUE(r.lines.last().startsWith(QStringLiteral("overlay placement: every display placed")));
}

TEST(CaptureProbes, FrozenCheckAgreesEverywhereAndWritesItsLines) {
    const QString out = tw::test::freshDir() + QStringLiteral("/frozen.txt");
    const ToolRun r = tool({QStringLiteral("--frozen-check"), QStringLiteral("--out"), out});
    EXPECT_EQ(r.status, 0) << joined(r).toStdString();
    ASSERT_EQ(r.lines.size(), 1);
    // Only the display number and the colour space are left open. The rest is literal, so a single
    // sample that differs, such as same=1599/1600, fails the match.
    EXPECT_TRUE(QRegularExpression(QStringLiteral(
                    "^frozen-check display=\\d+ px=1920x1080 ref=1920x1080 same=1600/1600 surface=true tagged=false space=\\S+$"))
                    .match(r.lines[0])
                    .hasMatch())
        << r.lines[0].toStdString();
    QFile f(out);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(f.readAll()), r.lines[0] + QLatin1Char('\n'));
}

TEST(CaptureProbes, ExclusionLeavesTheNamedWindowOutAndTheControlSeesIt) {
    brightRoot();
    const ToolRun r = tool({QStringLiteral("--exclusion-probe")});
    EXPECT_EQ(r.status, 0) << joined(r).toStdString();
    ASSERT_EQ(r.lines.size(), 4) << joined(r).toStdString();
    EXPECT_TRUE(r.lines[0].startsWith(QStringLiteral("exclusion-probe name_the_window_ms=")));
    EXPECT_TRUE(r.lines[2].startsWith(QStringLiteral("exclusion-probe named=true baseline=")));
    // The two halves belong together: the window being left out proves something only if the
    // control grab, in the same run, does see its tint.
    EXPECT_EQ(r.lines[3].toStdString(), "exclusion-probe control_sees_the_tint=true exclusion_honoured=true") << joined(r).toStdString();
}

} // namespace

namespace {

TEST(CaptureProbes, WindowShadowProbeSettlesTheShadowSizeAndListsTheDisplays) {
    const ToolRun r = tool({QStringLiteral("--window-shadow-probe")});
    EXPECT_EQ(r.status, 0) << joined(r).toStdString();
    // At least seven and not an exact count, since the number of passes can vary. The first four
    // lines are checked by index, the last through last(), and those between by searching for
    // them.
    ASSERT_GE(r.lines.size(), 7) << joined(r).toStdString();
    EXPECT_TRUE(r.lines[0].startsWith(QStringLiteral("Linux ")));
    EXPECT_TRUE(r.lines[1].startsWith(QStringLiteral("window frame (")) && r.lines[1].endsWith(QStringLiteral(" onScreen true")))
        << r.lines[1].toStdString();
    EXPECT_TRUE(r.lines[2].endsWith(QStringLiteral(" pointPixelScale 1.0")));
    EXPECT_TRUE(r.lines[3].startsWith(QStringLiteral("pass 1: asked (")));
    // The drawn shadow grows the picture; the passes settle it.
    EXPECT_EQ(r.lines.filter(QRegularExpression(QStringLiteral("^settled on pass [1-4]$"))).size(), 1)
        << joined(r).toStdString();
    EXPECT_EQ(r.lines.filter(QRegularExpression(QStringLiteral("^translucent body: image \\d+x\\d+ margins "))).size(), 1);
    // filter() with a plain string keeps the lines that contain it anywhere, while the patterns
    // around it are tied to the start of a line.
    EXPECT_EQ(r.lines.filter(QStringLiteral("desktop level ")).size(), 1);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^display \\d+ \\(0\\.0, 0\\.0, 1920\\.0, 1080\\.0\\): \\d+ wallpaper window\\(s\\); "))
                    .match(r.lines.last())
                    .hasMatch())
        << r.lines.last().toStdString();
}

} // namespace

namespace {

// Runs the tool with TMPDIR pointing elsewhere, restored afterwards.
ToolRun withTemp(const QString& tmp, const QStringList& args) {
    // qgetenv gives an empty value both for an unset variable and for one set to nothing. In
    // either case TMPDIR is unset afterwards, not set to an empty string.
    const QByteArray before = qgetenv("TMPDIR");
    // tool() gives its process no environment of its own, so the child inherits this one. The
    // change has to be made before the run and undone after it, or later tests would use the same
    // folder.
    qputenv("TMPDIR", tmp.toUtf8());
    ToolRun r = tool(args, 120000);
    if (before.isEmpty()) qunsetenv("TMPDIR");
    else qputenv("TMPDIR", before);
    return r;
}

// Runs the self-test once in each session and compares each line's beginning with a list built for
// that session. The X11 list has 11 entries; the Wayland one has 12, because the refusal gets a
// line of its own after the preflight. Values that depend on the machine come after the compared
// beginning and are left open.
TEST(Selftest, ReportsEveryCheckInOrderAndLeavesNothingBehind) {
    // In a Wayland session every grab is refused: the report says so and fails.
    const struct {
        const char* name;
        const char* wayland; // WAYLAND_DISPLAY, none when empty
    } sessions[] = {{"an X11 session", ""}, {"a Wayland session", "wayland-tw-test"}};
    for (const auto& session : sessions) {
        SCOPED_TRACE(session.name);
        // Looks at the first character: an empty string begins with its terminating zero, so the
        // X11 entry gives false.
        const bool wayland = *session.wayland != 0;
        if (wayland) qputenv("WAYLAND_DISPLAY", session.wayland);
        const QString tmp = tw::test::freshDir();
        const ToolRun r = withTemp(tmp, {QStringLiteral("--selftest")});
        // Unset straight after the run, so that programs started by later tests do not find the
        // Wayland name.
        qunsetenv("WAYLAND_DISPLAY");
        QStringList starts;
        for (const char* start :
             {"tarnwick selftest begin version=", "selftest rows ko=1 en=1 recent=1",
              "selftest preflight_screen_capture=true", "selftest icon=18.0x18.0 template=", "selftest login_item=",
              "selftest shortcuts copyArea=Ctrl+Shift+2 copyScreen=Ctrl+Shift+1 ", "selftest file_name=\"",
              "selftest stamp ok=true", "selftest korean_text ok=",
              "selftest sdr ok=true input_extended=true output_extended=false output_pq_hlg=false bpc=8 ",
              "tarnwick selftest end ok="})
            starts << QString::fromUtf8(start);
        // The answer at index 2 turns to false and the refusal goes in at index 3, right behind
        // it. The insert moves the later entries down by one, which is why the end line is reached
        // through last() and not by a number.
        if (wayland) {
            starts[2] = QStringLiteral("selftest preflight_screen_capture=false");
            starts.insert(3,
                          QStringLiteral("selftest screen_capture refused: Log in to an X11 session to use Tarnwick"));
            starts.last() = QStringLiteral("tarnwick selftest end ok=false");
        }
        // Equal sizes make the loop below safe to index, and an extra or lost line fails here with
        // the whole output printed.
        ASSERT_EQ(r.lines.size(), starts.size()) << joined(r).toStdString();
        for (qsizetype i = 0; i < starts.size(); ++i)
            EXPECT_TRUE(r.lines[i].startsWith(starts[i])) << i << ": " << r.lines[i].toStdString();
        // value(0) gives an empty string when no line matched, so a lost line becomes a failed
        // check below and not a read out of range.
        const QString fileName = r.lines.filter(QStringLiteral("selftest file_name=")).value(0);
        EXPECT_TRUE(fileName.contains(QStringLiteral(" area Firefox.png\" folder="))) << fileName.toStdString();
        const QString korean = r.lines.filter(QStringLiteral("selftest korean_text ")).value(0);
        EXPECT_TRUE(korean.contains(QStringLiteral(" languages=ko-KR,en-US correction=false read=\"")));
        // The exit status follows the end line.
        EXPECT_EQ(r.status, r.lines.last().endsWith(QStringLiteral("ok=true")) ? 0 : 1);
        // An X11 run may end with ok=true or ok=false as long as its status agrees. Here failure
        // is required, as every grab is refused.
        if (wayland) {
            EXPECT_EQ(r.status, 1);
        }
        // Hidden entries are listed too, so a leftover whose name begins with a dot is also found.
        EXPECT_TRUE(QDir(tmp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
    }
}

} // namespace

namespace {

QStringList entries(const QString& dir) {
    // The names come back sorted, which is QDir's default, so callers can compare them with a list
    // written in name order. A folder that does not exist gives an empty list, so the Trash checks
    // below also pass when no Trash was ever made.
    return QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
}

TEST(SandboxProbe, ReportsTheLinuxFactsAndLeavesNoProbeFileAnywhere) {
    const QString home = qEnvironmentVariable("HOME");
    const QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    // mkpath also succeeds when the folder is already there. The Desktop has to exist before it is
    // listed, so that the folder's earlier contents can be compared with what is there after the
    // run.
    QDir().mkpath(home + QStringLiteral("/Desktop"));
    QDir().mkpath(home + QStringLiteral("/Pictures"));
    const QStringList desktopBefore = entries(home + QStringLiteral("/Desktop"));
    const QString tmp = tw::test::freshDir();
    const ToolRun r = withTemp(tmp, {QStringLiteral("--sandbox-probe")});
    EXPECT_EQ(r.status, 0) << joined(r).toStdString();
    QStringList words;
    for (const QString& l : r.lines) {
        ASSERT_TRUE(l.startsWith(QStringLiteral("sandbox_probe "))) << l.toStdString();
        // Cuts the 14 characters of "sandbox_probe ", then keeps the first word up to an equals
        // sign: "sandboxed=false container=none" gives "sandboxed", and "hotkey_register
        // osstatus=0 ok=true" gives "hotkey_register".
        words << l.mid(14).section(QLatin1Char(' '), 0, 0).section(QLatin1Char('='), 0, 0);
    }
    // The indexes used below follow from this order of 18 words: 7 is write_real_desktop, 9 to 13
    // are the five take_ steps and 16 is sck_content. A word added or moved here means changing
    // those numbers as well.
    EXPECT_EQ(words, QStringList({QStringLiteral("sandboxed"), QStringLiteral("hotkey_register"),
                                  QStringLiteral("pikora_domain_readable_keys"), QStringLiteral("distribution"),
                                  QStringLiteral("support_dir"), QStringLiteral("write_save_folder"),
                                  QStringLiteral("write_pictures"), QStringLiteral("write_real_desktop"),
                                  QStringLiteral("write_real_pictures"), QStringLiteral("take_write_temp"),
                                  QStringLiteral("take_move_to_folder"), QStringLiteral("take_cut_beside"),
                                  QStringLiteral("take_trash"), QStringLiteral("take_cut_into_place"),
                                  QStringLiteral("login_item"), QStringLiteral("preflight_screen_capture"),
                                  QStringLiteral("sck_content"), QStringLiteral("end")}))
        << joined(r).toStdString();
    EXPECT_EQ(r.lines[0], QStringLiteral("sandbox_probe sandboxed=false container=none bundle=com.brassfinches.screenshot home=") + home);
    EXPECT_EQ(r.lines[1], QStringLiteral("sandbox_probe hotkey_register osstatus=0 ok=true"));
    EXPECT_EQ(r.lines[7], QStringLiteral("sandbox_probe write_real_desktop ok=true dir=") + home + QStringLiteral("/Desktop"));
    for (int i = 9; i <= 13; ++i) EXPECT_TRUE(r.lines[i].endsWith(QStringLiteral(" ok=true"))) << r.lines[i].toStdString();
    // The number of windows is not fixed, so the expected line borrows it from the actual one:
    // section 3 is all that follows the third equals sign. Everything before it has to match
    // exactly.
    EXPECT_EQ(r.lines[16], QStringLiteral("sandbox_probe sck_content ok=true displays=1 windows=") +
                               r.lines[16].section(QLatin1Char('='), 3));
    // Nothing stays in the save folder, the temporary folder or the Trash.
    EXPECT_EQ(entries(home + QStringLiteral("/Desktop")), desktopBefore);
    EXPECT_TRUE(entries(tmp).isEmpty()) << entries(tmp).join(QLatin1Char(' ')).toStdString();
    // The Trash keeps a file in two parts, the item under files and a record of where it came from
    // under info. Both have to be gone.
    EXPECT_TRUE(entries(dataHome + QStringLiteral("/Trash/files")).isEmpty());
    EXPECT_TRUE(entries(dataHome + QStringLiteral("/Trash/info")).isEmpty());
}

TEST(SandboxProbe, AnEarlierFileIsReadAndCutBesideOrSaidMissing) {
    const QString dir = tw::test::freshDir();
    const QString movie = dir + QStringLiteral("/probe-take.mp4");
    // 0.6 s at 10 frames a second makes a movie of six black 64 x 64 frames. Without ffmpeg and
    // its libx264 encoder the test stops here.
    ASSERT_EQ(tw::test::run(QStringLiteral("ffmpeg"),
                            {QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                             QStringLiteral("-i"), QStringLiteral("color=c=black:s=64x64:d=0.6:r=10"), QStringLiteral("-c:v"),
                             QStringLiteral("libx264"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), movie}),
              0);
    // For each path, the exact lines about the earlier file in their order. The missing movie is
    // reported with posix#2, the system's error number for no such file, and the run still ends
    // with status 0.
    struct Case {
        QString path;
        QStringList expected;
    } cases[] = {
        {movie, {QStringLiteral("sandbox_probe earlier_file exists=true readable=true path=") + movie,
                 QStringLiteral("sandbox_probe earlier_cut_beside ok=true")}},
        {dir + QStringLiteral("/gone.mp4"),
         {QStringLiteral("sandbox_probe earlier_file exists=false readable=false path=") + dir + QStringLiteral("/gone.mp4"),
          QStringLiteral("sandbox_probe earlier_cut_beside ok=false error=posix#2")}},
    };
    for (const Case& c : cases) {
        // The path reaches the probe through the environment. It is removed right after the run
        // because it adds the earlier_ lines, which the exact word list of the test above does not
        // have.
        qputenv("TARNWICK_PROBE_FILE", c.path.toUtf8());
        const ToolRun r = tool({QStringLiteral("--sandbox-probe")}, 120000);
        qunsetenv("TARNWICK_PROBE_FILE");
        EXPECT_EQ(r.status, 0) << joined(r).toStdString();
        EXPECT_EQ(r.lines.filter(QStringLiteral("sandbox_probe earlier_")), c.expected) << joined(r).toStdString();
    }
    // The earlier file stays; the cut beside it does not.
    EXPECT_EQ(entries(dir), QStringList({QStringLiteral("probe-take.mp4")}));
}

} // namespace

namespace {

// Starts the folder chooser, answers its panel with `keys` (typed text then
// Return, or Escape alone), and returns its run.
ToolRun chooseWith(const QString& typed) {
    QProcess p;
    // Started here and not through tool(), which returns only once the program has ended: the
    // panel has to be answered while the program is still running.
    p.start(qEnvironmentVariable("TW_APP"), {QStringLiteral("--sandbox-probe-choose")});
    EXPECT_TRUE(p.waitForStarted());
    // The panel on screen (viewable), then in front with the keyboard.
    const QByteArray id = tw::test::output(QStringLiteral("xdotool"),
                                           {QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                                            QStringLiteral("--name"), QStringLiteral("Choose a save folder")},
                                           20000)
                              .split('\n')
                              .first();
    // xdotool sends keys to whichever window has the focus, so this waits until the panel is the
    // active one. Typed earlier, the path could go to another window.
    tw::test::run(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::fromLatin1(id)});
    // An empty string stands for cancelling: only Escape is sent.
    if (typed.isEmpty()) {
        tw::test::run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Escape")});
    } else {
        tw::test::run(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("5"), typed});
        tw::test::run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Return")});
    }
    ToolRun r;
    // A panel that was never answered would keep the program open, so it is killed after 30 s. The
    // second wait collects the killed process, whose status is then -1 because it did not exit
    // normally; after a normal end it returns at once.
    if (!p.waitForFinished(30000)) p.kill();
    p.waitForFinished();
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.lines = QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return r;
}

TEST(SandboxProbe, ChosenFolderBecomesTheSaveFolderAndHoldsTheProbeMovie) {
    const QString dir = tw::test::freshDir();
    // The empty argument makes chooseWith press Escape. A cancelled panel has to give status 1 and
    // a single line, with no folder or movie named.
    const ToolRun cancelled = chooseWith({});
    EXPECT_EQ(cancelled.status, 1);
    EXPECT_EQ(cancelled.lines, QStringList({QStringLiteral("sandbox_probe choose ok=false")}));

    const ToolRun r = chooseWith(dir);
    EXPECT_EQ(r.status, 0) << joined(r).toStdString();
    const QString movie = dir + QStringLiteral("/probe-take.mp4");
    // Both paths are filled in by one arg() call, so a percent sign followed by a digit in the
    // first path would not be taken for a place to fill.
    EXPECT_EQ(r.lines, QStringList({QStringLiteral("sandbox_probe choose ok=true folder=%1 take=%2").arg(dir, movie)}));
    // Six 64 x 64 H.264 frames, 0.0 to 0.5 s.
    const QString probe = QString::fromUtf8(tw::test::output(
        QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-count_frames"),
                                    QStringLiteral("-show_entries"), QStringLiteral("stream=codec_name,width,height,nb_read_frames"),
                                    QStringLiteral("-of"), QStringLiteral("csv=p=0"), movie}));
    // -count_frames makes ffprobe decode the stream and count what it really read. p=0 leaves out
    // the section's name, so only the four values remain, and trimmed() drops the newline.
    EXPECT_EQ(probe.trimmed(), QStringLiteral("h264,64,64,6"));

    // A later run writes into the chosen folder and reaches the movie.
    qputenv("TARNWICK_PROBE_FILE", movie.toUtf8());
    // This is a new process, so it can know the folder only if the chooser's run stored the
    // choice.
    const ToolRun later = tool({QStringLiteral("--sandbox-probe")}, 120000);
    qunsetenv("TARNWICK_PROBE_FILE");
    // contains() on a list needs a whole line to be equal, so the folder has to be exactly the
    // chosen one and not merely begin with it.
    EXPECT_TRUE(later.lines.contains(QStringLiteral("sandbox_probe write_save_folder ok=true dir=") + dir)) << joined(later).toStdString();
    EXPECT_TRUE(later.lines.contains(QStringLiteral("sandbox_probe earlier_cut_beside ok=true")));
    EXPECT_EQ(entries(dir), QStringList({QStringLiteral("probe-take.mp4")}));
}

} // namespace

namespace {

TEST(CaptureProbes, DesktopClutterProbeComparesTheGrabsWithTheIconsKeptAndLeftOut) {
    // No file manager draws desktop icons in this session.
    const ToolRun listed = tool({QStringLiteral("--desktop-clutter-probe")});
    // With no folder given and no icons to leave out, the run ends with status 1. The runs below
    // that get a usable folder end with 0 in the same session.
    EXPECT_EQ(listed.status, 1);
    EXPECT_EQ(listed.lines.last(), QStringLiteral("desktop-clutter-probe left_out_count=0"));

    const QString settings = qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/tarnwick/com.brassfinches.screenshot.plist");
    const QString dir = tw::test::freshDir();
    const ToolRun r = tool({QStringLiteral("--desktop-clutter-probe"), dir});
    EXPECT_EQ(r.status, 0) << joined(r).toStdString();
    ASSERT_GE(r.lines.size(), 2);
    // Only the last two lines are compared, so lines printed before them do not matter. With no
    // icons on the desktop, keeping them and leaving them out must give the same picture, hence 0
    // differing pixels.
    EXPECT_EQ(r.lines.mid(r.lines.size() - 2),
              QStringList({QStringLiteral("desktop-clutter-probe frozen size=1920x1080 differing_pixels=0"),
                           QStringLiteral("desktop-clutter-probe copy size=1920x1080 differing_pixels=0")}));
    // One picture for each of the two ways of grabbing, copy and frozen, in each of the two
    // states, off and on.
    EXPECT_EQ(entries(dir), QStringList({QStringLiteral("copy-off.png"), QStringLiteral("copy-on.png"),
                                         QStringLiteral("frozen-off.png"), QStringLiteral("frozen-on.png")}));
    EXPECT_EQ(QImage(dir + QStringLiteral("/frozen-on.png")).size(), QSize(1920, 1080));
    // With "--record", a take in each state too: its frame at 1 s written
    // and compared, its movie left in the folder.
    const QString recorded = tw::test::freshDir();
    const ToolRun takes = tool({QStringLiteral("--desktop-clutter-probe"), recorded, QStringLiteral("--record")}, 120000);
    EXPECT_EQ(takes.status, 0) << joined(takes).toStdString();
    ASSERT_GE(takes.lines.size(), 3);
    // The take's comparison is printed before the two of the pictures, so now the last three lines
    // are read.
    EXPECT_EQ(takes.lines.mid(takes.lines.size() - 3),
              QStringList({QStringLiteral("desktop-clutter-probe take size=1920x1080 differing_pixels=0"),
                           QStringLiteral("desktop-clutter-probe frozen size=1920x1080 differing_pixels=0"),
                           QStringLiteral("desktop-clutter-probe copy size=1920x1080 differing_pixels=0")}))
        << joined(takes).toStdString();
    EXPECT_EQ(entries(recorded),
              QStringList({QStringLiteral("copy-off.png"), QStringLiteral("copy-on.png"), QStringLiteral("frozen-off.png"),
                           QStringLiteral("frozen-on.png"), QStringLiteral("take-off.mov"), QStringLiteral("take-off.png"),
                           QStringLiteral("take-on.mov"), QStringLiteral("take-on.png")}));
    EXPECT_EQ(QImage(recorded + QStringLiteral("/take-on.png")).size(), QSize(1920, 1080));

    // A take that cannot be made (a folder stands where its movie goes)
    // fails the run once the rest is done; "--record" may come before the
    // folder.
    const QString blocked = tw::test::freshDir();
    for (const char* movie : {"/take-off.mov", "/take-on.mov"}) ASSERT_TRUE(QDir().mkpath(blocked + QLatin1String(movie)));
    const ToolRun failedTakes = tool({QStringLiteral("--desktop-clutter-probe"), QStringLiteral("--record"), blocked}, 120000);
    EXPECT_EQ(failedTakes.status, 1) << joined(failedTakes).toStdString();
    // One failure for each state: the first take failing must not keep the second from being
    // tried.
    EXPECT_EQ(failedTakes.lines.filter(QRegularExpression(QStringLiteral("^desktop-clutter-probe take (false|true) FAILED: "))).size(), 2)
        << joined(failedTakes).toStdString();
    EXPECT_TRUE(failedTakes.lines.contains(QStringLiteral("desktop-clutter-probe copy size=1920x1080 differing_pixels=0")))
        << joined(failedTakes).toStdString();
    // take-off.mov and take-on.mov are the folders made above, still in place. No take-off.png or
    // take-on.png may appear, since there was no movie to read a frame from.
    EXPECT_EQ(entries(blocked),
              QStringList({QStringLiteral("copy-off.png"), QStringLiteral("copy-on.png"), QStringLiteral("frozen-off.png"),
                           QStringLiteral("frozen-on.png"), QStringLiteral("take-off.mov"), QStringLiteral("take-on.mov")}));

    // A folder that is not there holds no picture and no take: the run
    // fails at once, saying which, and grabs and records nothing.
    const QString missing = tw::test::freshDir() + QStringLiteral("/not-there");
    const ToolRun lost = tool({QStringLiteral("--desktop-clutter-probe"), missing, QStringLiteral("--record")}, 120000);
    EXPECT_EQ(lost.status, 1) << joined(lost).toStdString();
    ASSERT_FALSE(lost.lines.isEmpty());
    EXPECT_EQ(lost.lines.last(), QStringLiteral("desktop-clutter-probe FAILED: no folder ") + missing);
    // Each comparison line carries " size=", so none of them here means nothing was compared.
    EXPECT_TRUE(lost.lines.filter(QStringLiteral(" size=")).isEmpty()) << joined(lost).toStdString();
    // The probe must not create the folder it was given either.
    EXPECT_FALSE(QFileInfo::exists(missing));

    // The setting was absent before the runs and is absent after them.
    QFile f(settings);
    // A settings file that cannot be opened passes, since a missing one cannot hold the setting.
    // Otherwise its raw bytes are searched for the key's name, without parsing the file.
    if (f.open(QIODevice::ReadOnly)) {
        EXPECT_FALSE(f.readAll().contains("hideDesktopIcons"));
    }
}

} // namespace
