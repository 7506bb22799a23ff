// Record Area in the real program, driven like a user drives it: the hot
// key, a drag on the overlay, two seconds, the hot key again give an MP4 in
// the save folder of about two seconds, its file on the clipboard, a history
// row of kind "recording" and a receipt; the bar (which has to stand inside
// an area of nearly the whole screen) and the outline are in no frame.
// Escape on the overlay starts nothing, and Cancel on the bar leaves no
// file anywhere. The tray's Record Area row starts a take and, as "Stop
// Recording", ends it.
#include "record_e2e.h"

#include <QElapsedTimer>

using namespace tw::test::record;

TEST_F(RecordE2E, HotKeyDragTwoSecondsHotKeySavesTheMovieWithNeitherBarNorOutlineInIt) {
    const std::optional<QRect> bar = startTake();
    ASSERT_TRUE(bar) << "no recording bar";
    // No room around an area of nearly the whole screen: the bar stands inside it.
    EXPECT_TRUE(kArea.contains(*bar));
    // Two seconds of take, counted from its start: the bar's clock runs
    // once the recorder has started. The take cannot be longer than the
    // time from before its start to the bar gone, however late a busy
    // machine hands the hot key over.
    QElapsedTimer mostTake;
    mostTake.start();
    ASSERT_TRUE(waitFor([&] { return started() == 1; }, 10000)) << "the take never started";
    spin(2000);
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+7")});
    EXPECT_TRUE(waitFor([&] { return !ourWindow(isBar).has_value(); }, 10000)) << "the bar stayed up";
    const double mostSeconds = double(mostTake.elapsed()) / 1000.0;
    const QString movie = saveDir + QStringLiteral("/take.mp4");
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(movie); }, 20000)) << "no movie saved";
    ASSERT_TRUE(waitFor([&] { return rows() == rowsBefore + 1; }));

    // What ffprobe reads: one H.264 stream at the area's size, about 2 s long.
    const QJsonObject probed = QJsonDocument::fromJson(output(
        QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-print_format"),
                                    QStringLiteral("json"), QStringLiteral("-show_format"), QStringLiteral("-show_streams"),
                                    movie}, 20000)).object();
    const QJsonArray streams = probed.value(QStringLiteral("streams")).toArray();
    ASSERT_EQ(streams.size(), 1);
    const QJsonObject video = streams[0].toObject();
    EXPECT_EQ(video.value(QStringLiteral("codec_name")).toString(), QStringLiteral("h264"));
    const int w = video.value(QStringLiteral("width")).toInt(), h = video.value(QStringLiteral("height")).toInt();
    EXPECT_NEAR(w, kArea.width(), 2);
    EXPECT_NEAR(h, kArea.height(), 2);
    const double seconds = probed.value(QStringLiteral("format")).toObject().value(QStringLiteral("duration")).toString().toDouble();
    // The movie starts at its first frame, which a machine busy with other
    // tests hands over a little late; it ends at the hot key (one frame's
    // rounding allowed).
    EXPECT_GT(seconds, 1.6);
    EXPECT_LT(seconds, mostSeconds + 0.1);

    // The file is on the clipboard: its URL, and the copied-files form.
    const QByteArray url = QUrl::fromLocalFile(movie).toEncoded();
    const QByteArray uris = output(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                                            QStringLiteral("-t"), QStringLiteral("text/uri-list"),
                                                            QStringLiteral("-o")});
    EXPECT_EQ(uris.trimmed(), url);
    const QByteArray copied = output(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                                              QStringLiteral("-t"), QStringLiteral("x-special/gnome-copied-files"),
                                                              QStringLiteral("-o")});
    EXPECT_EQ(copied, "copy\n" + url);

    // The history row and the receipt.
    const QStringList row = sql(QStringLiteral("SELECT kind, file_path, seconds, rect FROM captures ORDER BY id DESC LIMIT 1"))
                                .split(QLatin1Char('|'));
    ASSERT_EQ(row.size(), 4);
    EXPECT_EQ(row[0], QStringLiteral("recording"));
    EXPECT_EQ(row[1], movie);
    EXPECT_NEAR(row[2].toDouble(), seconds, 0.25);
    ASSERT_TRUE(waitFor([&] { return !newReceipts().empty(); }, 10000));
    const tw::RecordingUseRecord r = newReceipts().back();
    EXPECT_EQ(r.outcome, QStringLiteral("saved"));
    EXPECT_EQ(r.fileBytes, QFileInfo(movie).size());
    EXPECT_TRUE(files(takesDir).isEmpty()) << "the temporary movie stayed";

    // Where the bar stood, and along the area's edges just inside the
    // outline, every frame shows the ground.
    const QRect barInFrame = bar->translated(-kArea.topLeft()).adjusted(-4, -4, 4, 4);
    const std::vector<QImage> underBar = framesOf(movie, barInFrame);
    ASSERT_GE(underBar.size(), 2u);
    for (size_t i = 0; i < underBar.size(); ++i) EXPECT_EQ(notColour(underBar[i], kGround), 0) << "frame " << i;
    const QRect edges[] = {QRect(400, 0, 1000, 2), QRect(400, h - 2, 1000, 2), QRect(0, 400, 2, 400),
                           QRect(w - 2, 400, 2, 400)};
    for (const QRect& edge : edges)
        for (const QImage& f : framesOf(movie, edge)) EXPECT_EQ(notColour(f, kGround), 0);
}

TEST_F(RecordE2E, EscapeOnTheOverlayOrCancelOnTheBarLeavesNoFile) {
    // Escape while choosing the area: no take at all (the hot key that
    // follows starts a new one, where it would have stopped a take).
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+7")});
    ASSERT_TRUE(overlayUp());
    xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
    ASSERT_TRUE(waitFor([&] { return !ourWindow(isOverlay).has_value(); }, 10000));
    EXPECT_FALSE(ourWindow(isBar));

    // Cancel on the running take's bar: the take is thrown away.
    const std::optional<QRect> bar = startTake();
    ASSERT_TRUE(bar);
    ASSERT_TRUE(waitFor([&] { return started() == 1; }, 10000)) << "the take never started";
    // Cancel is the bar's last button, 8 points from its right end.
    xdotool({QStringLiteral("mousemove"), QString::number(bar->right() - 36), QString::number(bar->center().y()),
             QStringLiteral("click"), QStringLiteral("1")});
    ASSERT_TRUE(waitFor([&] { return !newReceipts().empty(); }, 10000)) << "no receipt";
    // One receipt: the Escape left none.
    EXPECT_EQ(newReceipts().size(), 1u);
    EXPECT_EQ(newReceipts().back().outcome, QStringLiteral("cancelled"));
    EXPECT_FALSE(ourWindow(isBar));
    EXPECT_TRUE(files(saveDir).isEmpty());
    EXPECT_TRUE(files(takesDir).isEmpty());
    EXPECT_EQ(rows(), rowsBefore);
}

TEST_F(RecordE2E, TheTrayRowStartsATakeAndAsStopRecordingEndsIt) {
    const auto openMenuAt = [&](int row) {
        const std::optional<QRect> icon = ourWindow(isTrayIcon);
        ASSERT_TRUE(icon);
        xdotool({QStringLiteral("mousemove"), QString::number(icon->center().x()), QString::number(icon->center().y()),
                 QStringLiteral("click"), QStringLiteral("1")});
        ASSERT_TRUE(waitFor([] { return tw::test::menuShown(); })) << "the tray menu did not open";
        ASSERT_TRUE(waitFor([] { return tw::test::keyboardGrabbed(); })) << "the tray menu never took the keyboard";
        // Copy Area, Copy Screen, Copy Window, the two timed rows, Copy
        // Text, Pin Area, Scroll Capture, then Record Area (Repeat Last Area
        // is disabled before any area grab, and the keys pass it).
        QStringList keys;
        for (int i = 0; i < row; ++i) keys << QStringLiteral("Down");
        ASSERT_TRUE(tw::test::typeIntoMenu(keys << QStringLiteral("Return"))) << "the tray menu took no keys";
    };
    openMenuAt(9);
    ASSERT_TRUE(overlayUp());
    drag(kArea.topLeft(), kArea.topLeft() + QPoint(kArea.width(), kArea.height()));
    ASSERT_TRUE(waitFor([&] { return ourWindow(isBar).has_value(); }, 10000));
    ASSERT_TRUE(waitFor([&] { return started() == 1; }, 10000)) << "the take never started";
    // While the take runs the row reads "Stop Recording" at the same place.
    openMenuAt(9);
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(saveDir + QStringLiteral("/take.mp4")); }, 20000));
    EXPECT_FALSE(ourWindow(isBar));
    ASSERT_TRUE(waitFor([&] { return !newReceipts().empty(); }, 10000));
    EXPECT_EQ(newReceipts().back().outcome, QStringLiteral("saved"));
    EXPECT_FALSE(newReceipts().back().gif);
}

// The program killed while it makes a GIF take's GIF: the next start
// finishes the take (the GIF made, saved and put in the history) and leaves
// nothing of it in the work folder.
TEST_F(RecordE2E, AGIFTakeKilledDuringItsExportIsFinishedAtTheNextStart) {
    // What an earlier test's quit left unfinished is finished at this start
    // first (a take whose row was still to come gets it): counted from there.
    const auto records = [&] { return QDir(takesDir).entryList({QStringLiteral("*.take")}, QDir::Files); };
    // (A record goes once its take's row is in.)
    ASSERT_TRUE(waitFor([&] { return records().isEmpty(); }, 20000));
    rowsBefore = rows();
    const std::optional<QRect> bar = startTake(QStringLiteral("ctrl+alt+8"));
    ASSERT_TRUE(bar) << "no recording bar";
    // The take runs from its start, once the encoder has warmed up (up to
    // a second after the bar shows on a busy machine): 2.5 s of it.
    ASSERT_TRUE(waitFor([&] { return started() == 1; }, 10000)) << "the take never started";
    spin(2500);
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+8")});
    // The GIF is made under a hidden name in the work folder: kill then.
    const auto exporting = [&] {
        for (const QString& name : files(takesDir))
            if (name.startsWith(QStringLiteral(".tarnwick-")) && name.endsWith(QStringLiteral(".gif"))) return true;
        return false;
    };
    ASSERT_TRUE(waitFor(exporting, 20000)) << "no export began";
    tw::test::signalProcess(proc, SIGKILL);
    ASSERT_TRUE(proc.waitForFinished(5000));
    const QString gif = saveDir + QStringLiteral("/take.gif");
    ASSERT_FALSE(QFileInfo::exists(gif)) << "the export ended before the kill";
    ASSERT_EQ(rows(), rowsBefore);

    proc.start(app(), {});
    ASSERT_TRUE(proc.waitForStarted());
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(gif); }, 60000)) << files(saveDir).join(' ').toStdString();
    ASSERT_TRUE(waitFor([&] { return rows() == rowsBefore + 1; }, 20000));
    const QStringList row = sql(QStringLiteral("SELECT kind, file_path FROM captures ORDER BY id DESC LIMIT 1")).split('|');
    ASSERT_EQ(row.size(), 2);
    EXPECT_EQ(row[0], QStringLiteral("gif"));
    EXPECT_EQ(row[1], gif);
    // A whole GIF (a busy machine may start the take late: at least two frames).
    const QJsonObject probed = QJsonDocument::fromJson(output(
        QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-print_format"),
                                    QStringLiteral("json"), QStringLiteral("-count_frames"), QStringLiteral("-show_streams"),
                                    gif}, 30000)).object();
    const QJsonArray streams = probed.value(QStringLiteral("streams")).toArray();
    ASSERT_EQ(streams.size(), 1);
    EXPECT_EQ(streams[0].toObject().value(QStringLiteral("codec_name")).toString(), QStringLiteral("gif"));
    EXPECT_GE(streams[0].toObject().value(QStringLiteral("nb_read_frames")).toString().toInt(), 2);
    EXPECT_EQ(files(saveDir), QStringList{QStringLiteral("take.gif")});
    EXPECT_TRUE(waitFor([&] { return files(takesDir).isEmpty(); }, 10000)) << files(takesDir).join(' ').toStdString();
}
