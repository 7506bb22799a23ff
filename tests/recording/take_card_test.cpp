// The take card offscreen: its measures, buttons, fading, Escape hold and
// drags with real files; trimming a real take through the strip, with the
// Trash in the private data folder, the history row and the receipt; and
// pictures of the card and the trim player in both looks.
#include "take_card_fixture.h"
#include "log_lines.h"

#include "cards/banner_views.h"
#include "cards/global_space.h"
#include "cards/thumbnail_controller.h"
#include "cards/thumbnail_views.h"
#include "diagnostics/use_receipts.h"
#include "media/media_gif.h"
#include "platform/appearance.h"
#include "recording/pending_take.h"
#include "recording/take_player.h"
#include "recording/ui/take_trim_views.h"
#include "system/files.h"
#include "system/log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <mutex>
#include <qcoro/qcorotimer.h>

using namespace tw;
using namespace tw::test;

namespace {

// Reads the receipts back from the store the card was given. The fixture makes a new in-memory
// store for each test, so counts start at zero and a test can expect exactly one receipt after one
// trim.
std::vector<RecordingUseRecord> takeReceipts(Defaults& d) {
    return UseReceipts::records<RecordingUseRecord>(QStringLiteral("journey.recording"), d);
}


// Follows the freedesktop.org layout, where the home Trash sits in XDG_DATA_HOME and the trashed
// files themselves lie in its "files" folder. The variable is read on each call, so it has to be
// set before the test asks.
QString trashFolder() { return qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Trash"); }

} // namespace

// ---------------------------------------------------------------- measures

TEST(TakeCardMeasures, PictureHeightNoteAndTrimLayout) {
    // This is a plain TEST without the fixture, so it has to pin the font itself. The header and
    // note heights are measured from text and would change with another font.
    pinFont();
    SavedTake t;
    const QString words = TakeCardController::title(t, false);
    EXPECT_EQ(words, QStringLiteral("Recording saved and copied"));
    const double header = ThumbnailController::headerHeight(words);
    struct Case {
        Size pixels;
        double picture;
    };
    // The expected heights fit a picture 240 points wide, held between 48 and 132. 1000x400 gives
    // 240 * 400 / 1000 = 96; 1920x1080 gives 135 and is cut to 132; 2000x100 gives 12 and is
    // raised to 48. A width of zero has no ratio to work with and gets the full 132.
    for (const Case& c : {Case{{1920, 1080}, 132}, Case{{1000, 400}, 96}, Case{{2000, 100}, 48}, Case{{0, 500}, 132}}) {
        t.pixelSize = c.pixels;
        EXPECT_EQ(TakeCardController::cardSize(t, words), Size(260, header + c.picture + 60)) << c.pixels.width;
    }
    // A note makes the card taller by its measured height + 8 and moves the poster up.
    t.pixelSize = Size(1920, 1080);
    // The y here counts up from the card's bottom edge. The poster is centred in the 132 points
    // that start 60 above that edge, so half of the height it leaves over lies below it.
    const Rect bare = TakeCardController::posterFrame(TakeCardController::cardSize(t, words), header, 0, t);
    EXPECT_EQ(bare.minY(), 60 + (132 - bare.height()) / 2);
    t.note = QStringLiteral("The sound could not start, so this take has none.");
    const double n = TakeCardController::noteHeight(t.note);
    // The 8 is the gap that comes with a note. The text itself must measure more than 11 points,
    // so a note measured as empty would not pass.
    EXPECT_GT(n, 8 + 11);
    EXPECT_EQ(TakeCardController::cardSize(t, words).height, header + 132 + 60 + n);
    const Rect noted = TakeCardController::posterFrame(TakeCardController::cardSize(t, words), header, n, t);
    EXPECT_EQ(noted.minY(), bare.minY() + n);
    EXPECT_EQ(TakeCardController::noteHeight(std::nullopt), 0);

    // The trimmed wording needs both the take's own flag and the second argument. With the flag
    // alone the title falls back to the saved wording, and with the argument alone a GIF keeps its
    // own title.
    t.trimmed = true;
    EXPECT_EQ(TakeCardController::title(t, true), QStringLiteral("Trimmed, saved and copied"));
    EXPECT_EQ(TakeCardController::title(t, false), QStringLiteral("Recording saved and copied"));
    t.trimmed = false;
    t.gif = true;
    EXPECT_EQ(TakeCardController::title(t, true), QStringLiteral("GIF saved and copied"));

    // Trim mode on a visible frame 800 points high.
    SavedTake v;
    v.target.visibleFrame = Rect(0, 0, 1440, 800);
    const double h = ThumbnailController::headerHeight(QStringLiteral("Drag the ends, then press Trim"));
    struct Trim {
        Size pixels;
        Size video;
        double cardWidth;
    };
    // 1920x1080 is fitted to 520 wide: 520 * 1080 / 1920 = 292.5, rounded to 293. 4000x100 would
    // be 13 high and is raised to 40. The card is the video's width plus 20, but not under 460,
    // which is what a take without a size gets.
    for (const Trim& c : {Trim{{1920, 1080}, {520, 293}, 540}, Trim{{320, 200}, {480, 300}, 500},
                          Trim{{4000, 100}, {520, 40}, 540}, Trim{{0, 0}, {0, 40}, 460}}) {
        v.pixelSize = c.pixels;
        const auto layout = TakeCardController::trimLayout(v);
        EXPECT_EQ(layout.video, c.video) << c.pixels.width;
        EXPECT_EQ(layout.card, Size(c.cardWidth, h + c.video.height + 86)) << c.pixels.width;
    }
    // A screen with little room: the picture keeps 40 points at least.
    v.pixelSize = Size(1920, 1080);
    // Once the header and the 86 points below the picture are taken, this frame has just 20 left.
    // The expected 40 shows that the lower limit wins over the fit, so the card may be taller than
    // the visible frame.
    v.target.visibleFrame = Rect(0, 0, 1440, h + 86 + 20);
    EXPECT_EQ(TakeCardController::trimLayout(v).video.height, 40);
}

// ---------------------------------------------------------------- the card

TEST_F(TakeCardFixture, ShowsTheTakeAtItsCornerWithItsButtonsAndHoldsEscape) {
    // 52 frames at 10 a second last 5.2 s. Each frame shows its own number, which counterOf reads
    // back from a picture, so a test can tell exactly which moment of the movie it is looking at.
    const QString movie = counterMovie(freshDir() + QStringLiteral("/take.mp4"), 52, 10);
    TakeCardController& c = card(1.0);  // the Escape hold lasts its full 4 s
    c.show(take(movie, 5.2));
    ASSERT_TRUE(waitFor([&] { return settled(); }));
    EXPECT_EQ(thumbnailsClosed_, 1);
    EXPECT_EQ(c.panel()->accessibleName(), QStringLiteral("Recording saved and copied"));
    EXPECT_EQ(c.titleField()->text(), QStringLiteral("Recording saved and copied"));
    EXPECT_EQ(c.lengthLabel()->text(), QStringLiteral("0:05"));
    // value(0) gives an empty string when nothing was announced, so a missing announcement fails
    // this check instead of reading outside the list.
    EXPECT_EQ(announced_.value(0), QStringLiteral("Tarnwick. Recording saved and copied. 0:05."));
    QStringList titles;
    for (ThumbnailActionButton* b : c.actionButtons()) titles << b->title();
    EXPECT_EQ(titles, (QStringList{QStringLiteral("Show"), QStringLiteral("Play"), QStringLiteral("Trim"), QStringLiteral("Copy")}));
    EXPECT_EQ(c.actionButton(QStringLiteral("Show"))->toolTip(), QStringLiteral("Show in Files"));
    EXPECT_EQ(c.actionButton(QStringLiteral("Copy"))->toolTip(), QStringLiteral("Copy the file"));
    // Bottom right of the visible frame by default, 16 points in.
    const Size size = TakeCardController::cardSize(*c.take(), QStringLiteral("Recording saved and copied"));
    // The rectangle counts y up from the bottom of the screen, so y = 16 means 16 points above the
    // lower edge. Qt counts down from the top, which is why it goes through toQt before it is
    // compared with the widget's geometry.
    EXPECT_EQ(c.panel()->geometry(), GlobalSpace::toQt(Rect(1440 - 16 - size.width, 16, size.width, size.height)));
    EXPECT_TRUE(c.escapeHold().isHeld());
    // The poster comes from the middle of the take.
    ASSERT_TRUE(waitFor([&] { return c.posterView() && !c.posterView()->image().isNull(); }));
    EXPECT_EQ(counterOf(c.posterView()->image()), 26);  // 2.6 s
    // The fake input calls the card directly, so the card, its take and its hold on Escape must
    // all be gone when this returns, with no wait. A hold left behind would keep the key from
    // other programs.
    fake_.pressEscape();
    EXPECT_FALSE(c.panel());
    EXPECT_FALSE(c.take());
    EXPECT_FALSE(fake_.escapeHeld());
}

TEST_F(TakeCardFixture, WhatTheTakeLeftOutJoinsItsNoteOnOneLine) {
    const QString movie = counterMovie(freshDir() + QStringLiteral("/take.mp4"), 10, 30);
    TakeCardController& c = card();
    SavedTake t = take(movie, 1);
    t.note = QStringLiteral("The GIF could not be made, so this is the movie.");
    // The note stands first among the notes too; it is said once.
    t.notes = {*t.note, QStringLiteral("The camera was left out."), QString(), QStringLiteral("Keystrokes were left out.")};
    c.show(t);
    // Four entries in the list become two added sentences: the repeated note is dropped, and so is
    // the empty string, which would otherwise leave a double space in the line.
    const QString line = QStringLiteral("The GIF could not be made, so this is the movie. The camera was left out. "
                                        "Keystrokes were left out.");
    EXPECT_EQ(c.take()->note, line);
    const QString words = QStringLiteral("Recording saved and copied");
    // cardSize adds the height of the take's own note. Both note fields are cleared here so that
    // the joined line, added by hand below, is counted once. The sum is rounded because a widget's
    // height is a whole number.
    SavedTake bare = t;
    bare.note.reset();
    bare.notes.clear();
    EXPECT_EQ(c.panel()->height(),
              std::lround(TakeCardController::cardSize(bare, words).height + TakeCardController::noteHeight(line)));
    // Only what was left out, and nothing at all.
    t.note.reset();
    t.notes = {QStringLiteral("The microphone was left out.")};
    c.show(t);
    EXPECT_EQ(c.take()->note, QStringLiteral("The microphone was left out."));
    // A note of nothing but spaces has to end as no note at all. Kept as blank text, it would
    // still make the card taller.
    t.notes = {QStringLiteral("  ")};
    c.show(t);
    EXPECT_FALSE(c.take()->note);
}

TEST_F(TakeCardFixture, ButtonsActOnTheRealFile) {
    const QString movie = counterMovie(freshDir() + QStringLiteral("/take.mp4"), 10, 30);
    TakeCardController& c = card();
    c.show(take(movie, 1));
    ASSERT_TRUE(waitFor([&] { return settled(); }));
    // Copy, twice: the file both times, and the button says so until the card is built again.
    c.copyButton()->click();
    c.copyButton()->click();
    EXPECT_EQ(copied_, (QStringList{movie, movie}));
    EXPECT_EQ(c.copyButton()->title(), QStringLiteral("Copied"));
    EXPECT_EQ(c.copyButton()->symbol(), QStringLiteral("checkmark.circle.fill"));
    EXPECT_EQ(c.copyButton()->tintOverride(), Appearance::color(ColorRole::SystemGreen, Appearance::effectiveLook(c.copyButton())));
    // Play, and a click on the poster: the player opens the file; the card stays.
    c.actionButton(QStringLiteral("Play"))->click();
    c.posterView()->onClick();
    EXPECT_EQ(played_, (QStringList{movie, movie}));
    EXPECT_TRUE(c.panel());
    // Show: the file manager, and the card closes.
    c.actionButton(QStringLiteral("Show"))->click();
    EXPECT_EQ(revealed_, QStringList{movie});
    EXPECT_FALSE(c.panel());
    // With no take every action does nothing.
    c.copyAction();
    c.playAction();
    c.showAction();
    c.enterTrim();
    EXPECT_EQ(copied_.size(), 2);
    EXPECT_EQ(played_.size(), 2);
}

TEST_F(TakeCardFixture, FadesByTheSettingAndAHoverKeepsIt) {
    const QString movie = counterMovie(freshDir() + QStringLiteral("/take.mp4"), 5, 30);
    TakeCardController& c = card(0.1);  // 3 s -> 300 ms, the fade 30 ms
    c.show(take(movie, 1));
    EXPECT_FALSE(c.hasFadeTimer());  // 0: it stays
    c.dismiss();

    set("thumbnailSeconds", PlistValue(int64_t(3)));
    c.show(take(movie, 1));
    EXPECT_TRUE(c.hasFadeTimer());
    ASSERT_TRUE(waitFor([&] { return settled(); }));  // arrived
    // The pointer in: no timer, the close mark in place of the length, and it stays past its seconds.
    c.hoverChanged(true);
    EXPECT_FALSE(c.hasFadeTimer());
    // 400 ms is longer than the 300 ms timer and the 30 ms fade together, so a card whose timer
    // had not been stopped would be gone by now.
    spin(400);
    ASSERT_TRUE(c.panel());
    EXPECT_EQ(c.closeButton()->alpha(), 1.0);
    EXPECT_EQ(c.lengthLabel()->alpha(), 0.0);
    // A hover during the fade brings it back at once, and it stays.
    c.hoverChanged(false);
    EXPECT_TRUE(c.hasFadeTimer());
    // The fade is started by hand rather than by waiting for the timer. 10 ms later it is still
    // inside its 30 ms, so the hover meets a card that is half gone. The later wait of 100 ms runs
    // past the point where the fade would have closed it.
    c.fadeOut();
    spin(10);
    c.hoverChanged(true);
    EXPECT_EQ(c.panel()->windowOpacity(), 1.0);
    spin(100);
    ASSERT_TRUE(c.panel());
    EXPECT_EQ(c.panel()->windowOpacity(), 1.0);
    // It leaves: a new full timer, then the card goes.
    c.hoverChanged(false);
    EXPECT_TRUE(c.hasFadeTimer());
    ASSERT_TRUE(waitFor([&] { return !c.panel(); }, 10000));
}

TEST_F(TakeCardFixture, ADropClosesTheCardADragToNowhereKeepsIt) {
    const QString movie = counterMovie(freshDir() + QStringLiteral("/take.mp4"), 5, 30);
    set("thumbnailSeconds", PlistValue(int64_t(10)));
    TakeCardController& c = card();
    c.show(take(movie, 1));
    // The fake drag returns this value at once, without an event loop of its own, so a whole drag
    // has started and ended when beginDrag returns. False stands for a drop that nothing accepted.
    dropAccepted_ = false;
    c.beginDrag(c.posterView(), nullptr);
    EXPECT_EQ(dragged_, QStringList{movie});  // the file itself, no copy
    EXPECT_TRUE(c.panel());
    // The 10 s setting is 100 ms at this pace. The test does not run the event loop between the
    // two drags, so the timer can be seen waiting but can not fire and close the card early.
    EXPECT_TRUE(c.hasFadeTimer());
    EXPECT_FALSE(c.isDragging());
    dropAccepted_ = true;
    c.beginDrag(c.posterView(), nullptr);
    EXPECT_FALSE(c.panel());
}

// A GIF take's movie, and the record that marks its take done, go with its card.
TEST_F(TakeCardFixture, ANewTakeReplacesTheCardAndRemovesTheGifTakesMovie) {
    const QString dir = freshDir();
    const QString source = counterMovie(dir + QStringLiteral("/tarnwick-take-A.mp4"), 5, 30);
    const QString gif = dir + QStringLiteral("/a.gif");
    ASSERT_TRUE(files::createExclusive(gif, "GIF89a"));
    PendingTake record;
    record.movie = source;
    record.gif = true;
    record.saved = gif;
    record.done = true;
    ASSERT_TRUE(record.write());
    SavedTake first = take(gif, 1, Size(W, H), true);
    // A GIF take has two files: url names the GIF the user keeps, and sourceMovie names the movie
    // it was made from. The movie is the one that has to go when the card is replaced.
    first.sourceMovie = QUrl::fromLocalFile(source);
    TakeCardController& c = card();
    c.show(first);
    EXPECT_EQ(c.titleField()->text(), QStringLiteral("GIF saved and copied"));
    const QString second = counterMovie(dir + QStringLiteral("/b.mp4"), 5, 30);
    c.show(take(second, 1));
    EXPECT_EQ(c.take()->url.toLocalFile(), second);
    // The clean-up may end after show has returned, so it is waited for. The movie and its record
    // are checked in one condition, because a record left without its movie would be as wrong as
    // the reverse. The GIF must outlive both.
    EXPECT_TRUE(waitFor([&] { return !QFileInfo::exists(source) && PendingTake::records(dir).isEmpty(); }, 10000));
    EXPECT_TRUE(QFileInfo::exists(gif));
}

// ---------------------------------------------------------------- trimming

namespace {

// Trim mode with the player ready; false when it never got there.
bool enterTrimAndWait(TakeCardController& c) {
    // enterTrim returns before the player has loaded the movie, and the strip may not exist yet,
    // hence the null check. Callers assert on the result because they go on to use strip() without
    // checking it again.
    c.enterTrim();
    return waitFor([&] { return c.strip() && c.strip()->isTrimming(); }, 10000);
}

} // namespace

TEST_F(TakeCardFixture, TrimWritesTheKeptRangeTrashesTheTakeAndUpdatesTheRow) {
    const QString dir = freshDir();
    const QString movie = counterMovie(dir + QStringLiteral("/trim me.mp4"), 90, 30, W, H, true);
    // The take's row, with a poster of its own in the store's images folder.
    ASSERT_TRUE(files::makeDirs(history_->ownImagesDirectory()));
    const QString oldPoster = history_->ownImagesDirectory() + QStringLiteral("/old-recording.png");
    // The content is not a real picture, since the test looks just at whether the file exists. It
    // lies in the store's own folder, so the store may delete it when the row gets a new poster.
    ASSERT_TRUE(files::createExclusive(oldPoster, "png"));
    // The row's id is not handed to the card. What the row and the take have in common is the
    // movie's path, so the path given here must be the same as the one in the take.
    const auto row = history_->insert(QStringLiteral("recording"), std::nullopt, oldPoster, std::nullopt, std::nullopt,
                                      std::nullopt, movie, 3.0, 1000);
    ASSERT_TRUE(row);

    TakeCardController& c = card();
    SavedTake t = take(movie, 3.0);
    t.note = QStringLiteral("The camera was left out: none was found.");
    c.show(t);
    ASSERT_TRUE(enterTrimAndWait(c));
    EXPECT_FALSE(c.escapeHold().isHeld());  // released, not taken again
    EXPECT_FALSE(c.hasFadeTimer());
    EXPECT_EQ(c.panel()->accessibleName(), QStringLiteral("Trim"));
    EXPECT_EQ(c.titleField()->text(), QStringLiteral("Drag the ends, then press Trim"));
    EXPECT_NEAR(double(c.player()->duration()) / media::kSecond, 3.0, 0.05);

    // The ends are in media time units. From 1 s to 2 s at 30 frames a second keeps frames 30 to
    // 59: the start belongs to the range, while frame 60, which begins exactly at the end, does
    // not.
    c.strip()->setEnds(media::kSecond, 2 * media::kSecond);
    c.strip()->trimButton()->click();
    // Checked before the event loop runs again, so the title and the hidden strip must be set
    // within the click itself. With the strip hidden, the user can not move the ends or press Trim
    // a second time while the work runs.
    EXPECT_EQ(c.titleField()->text(), QStringLiteral("Trimming\u2026"));
    EXPECT_FALSE(c.strip()->isVisible());
    ASSERT_TRUE(waitFor([&] { return !c.isTrimRunning(); }, 60000));

    // The file: the kept second, from the frame at 1 s.
    EXPECT_NEAR(probe(movie).value(QStringLiteral("format")).toObject().value(QStringLiteral("duration")).toString().toDouble(), 1.0, 0.04);
    const std::vector<int> seen = counters(movie, W, H);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), 30);
    EXPECT_EQ(seen.back(), 59);
    EXPECT_TRUE(QFileInfo::exists(trashFolder() + QStringLiteral("/files/trim me.mp4")));
    // One entry: showing a take does not write to the clipboard, so this copy comes from the
    // finished trim.
    EXPECT_EQ(copied_, QStringList{movie});
    // The card: back, trimmed, with the Trash note; Escape stays with the user.
    ASSERT_TRUE(c.panel());
    EXPECT_FALSE(c.inTrimMode());
    EXPECT_EQ(c.titleField()->text(), QStringLiteral("Trimmed, saved and copied"));
    // The note about the camera is replaced, not added to, because the user now needs to know
    // where the full take went.
    EXPECT_EQ(c.take()->note, std::optional<QString>(TakeCardController::trashedNote()));
    EXPECT_DOUBLE_EQ(c.take()->seconds, 1.0);
    EXPECT_TRUE(c.take()->trimmed);
    EXPECT_EQ(c.lengthLabel()->text(), QStringLiteral("0:01"));
    EXPECT_FALSE(c.escapeHold().isHeld());
    ASSERT_TRUE(waitFor([&] { return c.posterView() && !c.posterView()->image().isNull(); }));
    // The new file's middle is at 0.5 s, which is its 15th frame after the first. The numbers
    // drawn in the movie still start at 30, so the picture shows 30 + 15 = 45. The old poster
    // would show another number.
    EXPECT_EQ(counterOf(c.posterView()->image()), 45);  // the middle of what was kept
    // The row: the kept length and a new poster; the old poster is gone.
    ASSERT_TRUE(waitFor([&] {
        const auto rows = history_->listRecent(5);
        return rows && !rows->empty() && rows->front().seconds == std::optional<double>(1.0);
    }));
    const CaptureRecord updated = history_->listRecent(5)->front();
    ASSERT_TRUE(updated.imagePath);
    // The new poster gets a path of its own instead of overwriting the old file, so the old file
    // has to be removed as a separate step, checked below.
    EXPECT_NE(*updated.imagePath, oldPoster);
    EXPECT_TRUE(updated.imagePath->endsWith(QStringLiteral("-recording.png")));
    EXPECT_TRUE(QFileInfo::exists(*updated.imagePath));
    EXPECT_FALSE(QFileInfo::exists(oldPoster));
    // The receipt.
    const auto r = takeReceipts(*store_);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].outcome, QStringLiteral("trimmed"));
    EXPECT_EQ(r[0].seconds, std::optional<double>(1.0));
    EXPECT_TRUE(r[0].saveMs);
    // The size is that of the file after the trim. The original has already moved to the Trash
    // under the same name, so a size taken too early would differ.
    EXPECT_EQ(r[0].fileBytes, std::optional<int64_t>(QFileInfo(movie).size()));
    EXPECT_FALSE(r[0].error);
    EXPECT_TRUE(filesStartingWith(dir, QStringLiteral(".tarnwick-")).isEmpty());
}

TEST_F(TakeCardFixture, CancelOrACutOfLessThanAFrameLeavesEverythingAsItWas) {
    const QString movie = counterMovie(freshDir() + QStringLiteral("/t.mp4"), 30, 30);
    // A hash of the video packets taken before anything is pressed. Comparing it at the end shows
    // that the movie was not written again, which its length alone would not show.
    const QByteArray before = videoPacketHash(movie);
    TakeCardController& c = card();
    SavedTake t = take(movie, 1.0);
    t.note = QStringLiteral("Keystrokes were left out.");
    c.show(t);
    ASSERT_TRUE(enterTrimAndWait(c));
    c.strip()->cancelButton()->click();
    EXPECT_FALSE(c.inTrimMode());
    EXPECT_EQ(c.titleField()->text(), QStringLiteral("Recording saved and copied"));
    EXPECT_EQ(c.take()->note, t.note);

    // A frame is 1/30 s: the start at 0.02 s cuts nothing.
    ASSERT_TRUE(enterTrimAndWait(c));
    c.strip()->setEnds(media::kSecond / 50, media::kSecond);
    c.strip()->trimButton()->click();
    // No wait is needed: a cut this small is settled inside the click, and no trim is started.
    // That is also why there is no copy and no receipt, just as after Cancel.
    EXPECT_FALSE(c.inTrimMode());
    EXPECT_FALSE(c.isTrimRunning());
    EXPECT_EQ(videoPacketHash(movie), before);
    EXPECT_TRUE(copied_.isEmpty());
    EXPECT_TRUE(takeReceipts(*store_).empty());
    EXPECT_EQ(c.take()->note, t.note);
}

TEST_F(TakeCardFixture, AFailedTrimOrAPlayerThatNeverOpensLeavesTheTakeWithItsNote) {
    const QString dir = freshDir();
    const QString movie = counterMovie(dir + QStringLiteral("/t.mp4"), 60, 30);
    TakeCardEnv e = env();
    // Stands in for the real trim and fails at once without touching the file. What is tested is
    // how the card takes the error: the note, the title, the log line and the receipt.
    e.trim = [](SavedTake, TakeRange, QString) -> QCoro::Task<tl::expected<TakeTrim::Replaced, RecordingError>> {
        co_return tl::unexpected(RecordingError::exportFailed(QStringLiteral("This movie can not be trimmed.")));
    };
    TakeCardController& c = card(std::move(e));
    LogLines log;
    c.show(take(movie, 2.0));
    ASSERT_TRUE(enterTrimAndWait(c));
    c.strip()->setEnds(media::kSecond / 2, 2 * media::kSecond);
    c.strip()->trimButton()->click();
    ASSERT_TRUE(waitFor([&] { return !c.isTrimRunning(); }));
    EXPECT_EQ(c.take()->note, std::optional<QString>(TakeCardController::failedNote()));
    EXPECT_EQ(c.titleField()->text(), QStringLiteral("Recording saved and copied"));
    EXPECT_TRUE(log.has(QStringLiteral("take trim failed: ")));  // the reason is kept private
    const auto r = takeReceipts(*store_);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].outcome, QStringLiteral("trimFailed"));
    EXPECT_EQ(r[0].error, std::optional<QString>(QStringLiteral("This movie can not be trimmed.")));
    // A failed trim has no kept length to report, so the field stays empty rather than holding the
    // length of the take or of the range asked for.
    EXPECT_FALSE(r[0].seconds);
    EXPECT_TRUE(copied_.isEmpty());

    // A damaged take no player can read: nothing is tried, and the card
    // says the take cannot be read, at once rather than after the waits.
    const QString junk = dir + QStringLiteral("/junk.mp4");
    ASSERT_TRUE(files::createExclusive(junk, "not a movie"));
    // The failed trim above has already left one receipt, so the count is taken now and must be
    // the same afterwards. A take that can not be opened is not a trim that was tried.
    const size_t receipts = takeReceipts(*store_).size();
    c.show(take(junk, 2.0));
    c.enterTrim();
    // enterTrimAndWait is of no use here, as the strip would not become ready. The sign to wait
    // for is the card leaving trim mode by itself.
    ASSERT_TRUE(waitFor([&] { return !c.inTrimMode(); }, 10000));
    // Told by the player's error, not by the waits for it running out.
    EXPECT_FALSE(log.has(QStringLiteral("take trim: the player never became ready")));
    EXPECT_EQ(c.take()->note, std::optional<QString>(TakeCardController::unreadableNote()));
    // The words are checked as well as the function that returns them, so a change to the text the
    // user reads shows up here.
    EXPECT_EQ(c.take()->note, std::optional<QString>(QStringLiteral("This take can not be read, so it was not trimmed.")));
    EXPECT_TRUE(log.has(QStringLiteral("take trim: the take can not be read: ")));
    EXPECT_EQ(takeReceipts(*store_).size(), receipts);
    EXPECT_EQ(QFileInfo(junk).size(), qint64(strlen("not a movie")));
}

TEST_F(TakeCardFixture, PlayWithNoPlayerKeepsTheCardAndSaysSo) {
    const QString movie = counterMovie(freshDir() + QStringLiteral("/take.mp4"), 10, 30);
    // The fake player still records the path it was given but reports that nothing opened it, so
    // played_ has an entry although Play failed.
    hasPlayer_ = false;
    TakeCardController& c = card();
    LogLines log;
    c.show(take(movie, 1));
    ASSERT_TRUE(waitFor([&] { return settled(); }));
    // Measured after the card has arrived, so the difference below comes from the note and not
    // from the arrival animation.
    const double before = c.panel()->frameGeometry().height();
    c.actionButton(QStringLiteral("Play"))->click();
    EXPECT_EQ(played_, QStringList{movie});
    ASSERT_TRUE(c.panel());
    ASSERT_TRUE(c.take());
    EXPECT_EQ(c.take()->note, std::optional<QString>(QStringLiteral("There is no player for this movie.")));
    EXPECT_GT(c.panel()->frameGeometry().height(), before);  // the note shows under the poster
    EXPECT_TRUE(log.has(QStringLiteral("take play: no program opens take.mp4")));
    // The card is whole again: Show still acts on the take.
    c.actionButton(QStringLiteral("Show"))->click();
    EXPECT_EQ(revealed_, QStringList{movie});
}

TEST_F(TakeCardFixture, AVolumeWithoutATrashReplacesTheTakeAndTheCardSaysSo) {
    const QString movie = counterMovie(freshDir() + QStringLiteral("/t.mp4"), 60, 30);
    TakeCardEnv e = env();
    e.trim = [](SavedTake, TakeRange, QString) -> QCoro::Task<tl::expected<TakeTrim::Replaced, RecordingError>> {
        // Reports that the take was replaced with no copy in the Trash, and leaves the file alone.
        // The result counts as a success, so the title and the receipt are those of a normal trim
        // and just the note differs.
        co_return TakeTrim::Replaced::InPlace;
    };
    TakeCardController& c = card(std::move(e));
    c.show(take(movie, 2.0));
    ASSERT_TRUE(enterTrimAndWait(c));
    c.strip()->setEnds(media::kSecond / 2, 2 * media::kSecond);
    c.strip()->trimButton()->click();
    ASSERT_TRUE(waitFor([&] { return !c.isTrimRunning(); }));
    EXPECT_EQ(c.take()->note, std::optional<QString>(TakeCardController::replacedNote()));
    EXPECT_EQ(c.titleField()->text(), QStringLiteral("Trimmed, saved and copied"));
    EXPECT_EQ(takeReceipts(*store_).back().outcome, QStringLiteral("trimmed"));
}

TEST_F(TakeCardFixture, ClosingTheCardWhileTrimmingStillTrimsCopiesAndUpdatesTheRow) {
    const QString dir = freshDir();
    const QString source = counterMovie(dir + QStringLiteral("/tarnwick-take-S.mp4"), 60, 30);
    const QString gif = dir + QStringLiteral("/take.gif");
    const auto row = history_->insert(QStringLiteral("gif"), std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                      std::nullopt, gif, 2.0, 1000);
    ASSERT_TRUE(row);
    // The GIF is no more than its six-byte signature. The trim has to make a new one from the
    // source movie, so the frames counted at the end can not come from this file.
    ASSERT_TRUE(files::createExclusive(gif, "GIF89a"));
    // A trim that waits until the test lets it go, then trims for real.
    bool release = false;
    TakeCardEnv e = env();
    // The arguments are taken by value, so the coroutine keeps its own copies while it is
    // suspended. The captured reference is not copied into the coroutine, so both this lambda and
    // the flag must live until the trim has ended.
    e.trim = [&release](SavedTake t, TakeRange range,
                        QString record) -> QCoro::Task<tl::expected<TakeTrim::Replaced, RecordingError>> {
        while (!release) {
            QCoro::Task<> pause = QCoro::sleepFor(std::chrono::milliseconds(10));
            // Each pause gives control back to the event loop. Without it the loop would block the
            // test, which could then not set the flag.
            co_await pause;
        }
        co_return TakeTrim::apply(t, range, TakeTrim::Trash::system(), record);
    };
    TakeCardController& c = card(std::move(e));
    SavedTake t = take(gif, 2.0, Size(W, H), true);
    t.sourceMovie = QUrl::fromLocalFile(source);
    c.show(t);
    ASSERT_TRUE(enterTrimAndWait(c));
    c.strip()->setEnds(media::kSecond / 2, media::kSecond);
    c.strip()->trimButton()->click();
    ASSERT_TRUE(c.isTrimRunning());
    // Closing the card would normally remove the source movie of a GIF take. Here that has to
    // wait, because the running trim still needs it; the 100 ms below give a removal that comes
    // too early time to show itself.
    c.dismiss();
    EXPECT_FALSE(c.panel());
    spin(100);
    EXPECT_TRUE(QFileInfo::exists(source));  // the trim still reads it
    release = true;
    ASSERT_TRUE(waitFor([&] { return !c.isTrimRunning(); }, 60000));
    EXPECT_FALSE(c.panel());  // no card comes back
    EXPECT_EQ(copied_, QStringList{gif});
    const auto info = media::gif::inspect(gif);
    ASSERT_TRUE(info);
    // 0.5 s at 15 frames a second is 7.5 frames, and the half frame is rounded up to 8.
    EXPECT_EQ(info->frameCount, 8);  // 0.5 s at 15 frames a second
    ASSERT_TRUE(waitFor([&] { return history_->listRecent(1)->front().seconds == std::optional<double>(0.5); }));
    EXPECT_TRUE(waitFor([&] { return !QFileInfo::exists(source); }, 10000));
}

// ---------------------------------------------------------------- looks

// Not a check of pixels: writes the pictures a person looks at.
TEST_F(TakeCardFixture, RendersTheCardAndTheTrimPlayerInBothLooks) {
    const QString out = qEnvironmentVariable("TW_BINARY_DIR", QDir::tempPath()) + QStringLiteral("/take-card-look");
    QDir().mkpath(out);
    const QString movie = counterMovie(freshDir() + QStringLiteral("/look.mp4"), 90, 30, 640, 360);
    QImage poster(640, 360, QImage::Format_RGB32);
    {
        // The painter lives in a block of its own so that it has finished with the image before
        // the image is handed to the previews.
        QPainter p(&poster);
        QLinearGradient g(0, 0, 640, 360);
        g.setColorAt(0, QColor(40, 110, 200));
        g.setColorAt(1, QColor(150, 60, 170));
        p.fillRect(poster.rect(), g);
    }
    for (Look look : {Look::Light, Look::Dark}) {
        Appearance::setOverride(look);
        const QString name = look == Look::Dark ? QStringLiteral("dark") : QStringLiteral("light");
        TakeCardController preview(env());
        // The preview widget is handed to a unique_ptr because the caller has to delete it. It is
        // declared after its controller and so is destroyed before it.
        std::unique_ptr<QWidget> plain(preview.previewView(poster, false, 12.4, std::nullopt, false));
        EXPECT_TRUE(plain->grab().toImage().save(out + QStringLiteral("/card-") + name + QStringLiteral(".png")));
        TakeCardController noted(env());
        std::unique_ptr<QWidget> withNote(
            noted.previewView(poster, false, 3725, QStringLiteral("The full take is in the Trash."), true));
        EXPECT_TRUE(withNote->grab().toImage().save(out + QStringLiteral("/card-trimmed-") + name + QStringLiteral(".png")));

        TakeCardController& c = card();
        c.show(take(movie, 3.0, Size(640, 360)));
        ASSERT_TRUE(enterTrimAndWait(c));
        // The thumbnails arrive after the player is ready. Waiting for the full number keeps the
        // strip in the saved picture from having gaps.
        ASSERT_TRUE(waitFor([&] { return c.player()->thumbnails().size() == size_t(TakePlayer::kThumbnails); }));
        c.strip()->setEnds(media::kSecond / 2, 5 * media::kSecond / 2);
        c.player()->seek(media::kSecond);
        // A seek does not change the picture at once. At 30 frames a second the frame at 1 s is
        // number 30, and waiting for that number makes sure the grab below shows the frame that
        // was asked for.
        ASSERT_TRUE(waitFor([&] { return counterOf(c.player()->picture()) == 30; }));
        const QImage trim = c.panel()->contentView()->grab().toImage();
        EXPECT_TRUE(trim.save(out + QStringLiteral("/trim-") + name + QStringLiteral(".png")));
        c.dismiss();
    }
    // The look is set for the whole process and not for one card, so it is cleared here; otherwise
    // tests that run later would be drawn in the dark look.
    Appearance::setOverride(std::nullopt);
}
