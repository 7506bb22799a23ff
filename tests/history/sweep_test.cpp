// Retention: the settings' choices, sweeps by age and count, and which
// files a sweep may delete.
#include "history/history_retention.h"
#include "history_test_util.h"
#include "system/defaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace tw;
using namespace tw::test;

namespace {

// Row times are doubles in seconds, so now - 5 * kDay is a time five days before now.
constexpr double kDay = 86400;

// Makes the parent folders first, because opening a QFile for writing doesn't create them. Returns
// the path so a test can create a file and name it in one expression.
QString touch(const QString& path) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write("x");
    return path;
}

// exists() follows a symbolic link and answers false when the target is gone. The isSymLink() half
// keeps a dangling link counted as present, so a check on a link is about the link itself and not
// about what it points to.
bool present(const QString& path) { return QFileInfo(path).exists() || QFileInfo(path).isSymLink(); }

} // namespace

// A stored number of days is rounded up to the smallest choice that covers it: 8 is more than a
// week and reads as month, 31 reads as year, 366 as forever. Values below a week, negative ones
// too, read as week. An absent or unusable value reads as month.
TEST(HistoryRetention, ChoiceFromStoredDays) {
    auto d = Defaults::inMemory();
    const QString key = QStringLiteral("retentionDays");
    EXPECT_EQ(currentHistoryRetention(*d), HistoryRetention::month);  // absent
    // The value is the string "7", not the number. If strings were converted this would read as
    // week, so getting month shows the default being taken.
    d->set(key, PlistValue(QStringLiteral("7")));
    EXPECT_EQ(currentHistoryRetention(*d), HistoryRetention::month);  // not an integer
    // The pairs stand on both sides of each boundary (7 and 8, 30 and 31, 365 and 366), so an
    // off-by-one in a comparison fails here.
    const std::vector<std::pair<int64_t, HistoryRetention>> table = {
        {-3, HistoryRetention::week},   {7, HistoryRetention::week},     {8, HistoryRetention::month},
        {30, HistoryRetention::month},  {31, HistoryRetention::year},    {365, HistoryRetention::year},
        {366, HistoryRetention::forever}, {36500, HistoryRetention::forever}};
    for (auto [days, want] : table) {
        d->set(key, PlistValue(days));
        EXPECT_EQ(currentHistoryRetention(*d), want) << days;
    }
    // Each choice's own pair reads back as that choice.
    for (HistoryRetention r : kAllHistoryRetentions) {
        // Storing a choice's own day limit and reading it back must give the same choice, or a
        // saved setting would turn into a different one on the next read.
        d->set(key, PlistValue(limits(r).days));
        EXPECT_EQ(currentHistoryRetention(*d), r);
        EXPECT_EQ(historyRetentionFromRaw(rawValue(r)), r);
    }
    // Raw names are matched exactly, with case; an unknown one gives nullopt and not a default.
    EXPECT_EQ(historyRetentionFromRaw(QStringLiteral("Week")), std::nullopt);
    EXPECT_EQ(limits(HistoryRetention::forever).maxRows, 1000000);
}

TEST(HistoryRetention, ClearMessages) {
    EXPECT_EQ(historyClearMessage(0), QStringLiteral("History is already empty."));
    EXPECT_EQ(historyClearMessage(1), QStringLiteral("1 grab leaves History. Files you saved stay where they are."));
    EXPECT_EQ(historyClearMessage(2), QStringLiteral("2 grabs leave History. Files you saved stay where they are."));
}

// Every case gets a store of its own, so ids start at 1 again and the lists of surviving ids can
// be written as plain numbers. Rows go in oldest first, which makes a larger id never older than a
// smaller one.
TEST(HistorySweep, ByAgeAndCount) {
    const double now = 1000 * kDay;
    struct Case {
        const char* name;
        int64_t days, maxRows;
        std::vector<int64_t> left;  // ids of the rows (ts: 1 = oldest ... 5 = newest) that stay
    };
    // Row times: ids 1..5 at now - 10, -5, -1 days, now and now again.
    const std::vector<Case> cases = {
        {"nothing to do", 30, 100, {1, 2, 3, 4, 5}},
        {"age", 7, 100, {2, 3, 4, 5}},
        {"zero days takes everything before now", 0, 100, {4, 5}},
        {"negative days and rows act as zero", -4, -1, {}},
        {"count keeps the newest; equal times lose the smaller id", 30, 1, {5}},
        {"count two of five", 30, 2, {4, 5}},
        {"old and over the count at once", 7, 3, {3, 4, 5}},
    };
    // Trace of the last case, 7 days and 3 rows: the age rule takes id 1 (10 days old), the count
    // rule keeps the newest three, 3, 4 and 5, so id 2 goes as well. That makes two removed,
    // although id 1 breaks both rules. In the zero-days case ids 4 and 5 stay because a row dated
    // exactly now is not older than the cutoff.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = openStoreIn(freshDir());
        ASSERT_TRUE(s);
        for (double t : {now - 10 * kDay, now - 5 * kDay, now - 1 * kDay, now, now})
            addRow(*s, QStringLiteral("image"), QStringLiteral("word"), t);
        int changes = 0;
        // Set only after the rows are in, so the inserts can't add to the count.
        s->setOnChange([&] { ++changes; });
        const int64_t removed = s->sweep(now, c.days, c.maxRows);
        EXPECT_EQ(removed, 5 - int64_t(c.left.size()));  // a victim of both rules counts once
        // Listeners hear once per sweep, however many rows went, and not at all when nothing was
        // removed.
        EXPECT_EQ(changes, removed > 0 ? 1 : 0);
        EXPECT_EQ(ids(*s->listRecent(10)).size(), c.left.size());
        // Sorted because the table lists ids in ascending order, while listRecent returns them in
        // an order of its own.
        std::vector<int64_t> left = ids(*s->listRecent(10));
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, c.left);
        // The index forgot the removed rows.
        EXPECT_EQ(s->searchFTS(QStringLiteral("word"), 10)->size(), c.left.size());
    }
}

// Goes from an empty store through two sweeps driven by settings to a full clear, then has SQLite
// check the search index. The steps build on each other: each expected number depends on what the
// previous step left.
TEST(HistorySweep, ClearAllAndDefaults) {
    const QString dir = freshDir();
    auto s = openStoreIn(dir);
    ASSERT_TRUE(s);
    int changes = 0;
    s->setOnChange([&] { ++changes; });
    // Clearing an empty store is not an error: it removes 0 rows and tells nobody.
    EXPECT_EQ(s->clearAll(5 * kDay), 0);
    EXPECT_EQ(changes, 0);

    const double now = 100 * kDay;
    // The ages come out as 1, 11, 21, 31, 41 and 51 days. The extra day keeps each row clear of
    // the 30-day limit, so none sits exactly on it.
    for (int i = 0; i < 6; ++i) addRow(*s, QStringLiteral("image"), std::nullopt, now - (i * 10 + 1) * kDay);
    auto d = Defaults::inMemory();
    EXPECT_EQ(s->sweepWithDefaults(now, *d), 3);  // 30 days: rows 31, 41 and 51 days old go
    d->set(QStringLiteral("retentionDays"), PlistValue(int64_t(365)));
    d->set(QStringLiteral("retentionMaxRows"), PlistValue(int64_t(1)));
    // The rows left are 1, 11 and 21 days old, all within 365 days, so only the limit of one row
    // acts and the two older ones go.
    EXPECT_EQ(s->sweepWithDefaults(now, *d), 2);
    // The inserts and the two sweeps above may have raised the counter; from here it counts
    // clearAll alone.
    changes = 0;
    EXPECT_EQ(s->clearAll(now), 1);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(s->count(), 0);
    // The command gives back no rows when the index is sound, hence the empty list. The rank value
    // 1 asks FTS5 to compare the index with its external content table too, if it has one, so
    // index entries left behind by removed rows could show up here.
    EXPECT_EQ(rawQuery(dir + QStringLiteral("/history.sqlite"),
                       QStringLiteral("INSERT INTO captures_fts(captures_fts, rank) VALUES('integrity-check', 1)")),
              QStringList{});
}

// A row's image_path may say anything, so a file is deleted only if the path lies inside the
// images folder, is reached without passing through a link, and names a regular file. Each case
// breaks at most one of these in its own way. The rows themselves leave in every case, whatever
// happens to the file.
TEST(HistorySweep, DeletesOnlyItsOwnRegularFiles) {
    const QString dir = freshDir();
    const QString images = dir + QStringLiteral("/images");
    const QString outsideDir = freshDir(QStringLiteral("outside"));
    const QString outsideFile = touch(outsideDir + QStringLiteral("/victim.png"));
    touch(images + QStringLiteral("/own.png"));
    touch(images + QStringLiteral("/2024/sub.png"));
    touch(images + QStringLiteral("/dotdot.png"));
    touch(dir + QStringLiteral("/images2/a.png"));
    touch(dir + QStringLiteral("/top.png"));
    ASSERT_TRUE(QFile::link(outsideFile, images + QStringLiteral("/link.png")));
    // Through this link the path images/linked-folder/victim.png reaches the outside file,
    // although no part of the path looks foreign.
    ASSERT_TRUE(QFile::link(outsideDir, images + QStringLiteral("/linked-folder")));
    // A folder with a picture's name, so the ending alone can't pass it off as a file.
    QDir().mkpath(images + QStringLiteral("/a-folder.png"));

    // inside is the answer for the path as written; deleted is what clearAll then does. They
    // differ for the link, the linked folder and the plain folder: all three are inside by path,
    // yet must stay.
    struct Case {
        const char* name;
        QString rowPath;  // the row's image_path
        QString check;    // the entry that must go or stay
        bool inside;
        bool deleted;
    };
    // The dots are resolved before comparing: images/2024/../dotdot.png becomes images/dotdot.png
    // and is inside, while images/../top.png becomes top.png beside the folder and is not. images2
    // is there because a bare prefix comparison with "images" would accept it.
    const std::vector<Case> cases = {
        {"own file", images + QStringLiteral("/own.png"), images + QStringLiteral("/own.png"), true, true},
        {"own file in a sub-folder", images + QStringLiteral("/2024/sub.png"), images + QStringLiteral("/2024/sub.png"),
         true, true},
        {"own file reached through ..", images + QStringLiteral("/2024/../dotdot.png"),
         images + QStringLiteral("/dotdot.png"), true, true},
        {"sibling images2", dir + QStringLiteral("/images2/a.png"), dir + QStringLiteral("/images2/a.png"), false,
         false},
        {"out through ..", images + QStringLiteral("/../top.png"), dir + QStringLiteral("/top.png"), false, false},
        {"link to a file outside", images + QStringLiteral("/link.png"), images + QStringLiteral("/link.png"), true,
         false},
        // Inside as written; the walk to it meets a link and stops.
        {"file behind a linked folder", images + QStringLiteral("/linked-folder/victim.png"), outsideFile, true,
         false},
        {"a folder", images + QStringLiteral("/a-folder.png"), images + QStringLiteral("/a-folder.png"), true, false},
        {"the images folder itself", images, images, false, false},
        {"the images folder with a slash", images + QStringLiteral("/"), images, false, false},
    };
    auto s = openStoreIn(dir);
    ASSERT_TRUE(s);
    for (size_t i = 0; i < cases.size(); ++i) {
        // The times are 1 to 10 seconds, all before the 100 given to clearAll below, so every row
        // goes. The ids run from 1 in the same order.
        addRow(*s, QStringLiteral("image"), std::nullopt, double(i + 1), std::nullopt, std::nullopt, cases[i].rowPath);
        EXPECT_EQ(s->isInsideOwnImagesDirectory(cases[i].rowPath), cases[i].inside) << cases[i].name;
    }
    // A session file of a removed row leaves with it; others stay.
    const QString session1 = touch(dir + QStringLiteral("/EditorSessions/editor-session-1.json"));
    const QString session99 = touch(dir + QStringLiteral("/EditorSessions/editor-session-99.json"));
    const QString setAside1 = touch(dir + QStringLiteral("/EditorSessions/editor-session-1.json.bad"));

    // The result counts rows, not files: 10 rows leave while only the first three cases lose their
    // file.
    EXPECT_EQ(s->clearAll(100), int64_t(cases.size()));
    for (const Case& c : cases) EXPECT_EQ(present(c.check), !c.deleted) << c.name;
    // Checked by itself, because the link case looks only at the link and would pass even if the
    // target had been deleted.
    EXPECT_TRUE(present(outsideFile));
    EXPECT_FALSE(present(session1));
    EXPECT_FALSE(present(setAside1));
    EXPECT_TRUE(present(session99));
}

TEST(HistorySweep, ALinkedImagesFolderLeadsNowhere) {
    // The images folder itself is a link to the user's pictures: rows naming
    // files "in" it must never delete those files.
    const QString dir = freshDir();
    const QString pictures = freshDir(QStringLiteral("pictures"));
    const QString userFile = touch(pictures + QStringLiteral("/holiday.png"));
    const QString userSub = touch(pictures + QStringLiteral("/2024/beach.png"));
    // QFile::link fails when the name is taken, so this has to run before anything makes an images
    // folder in dir.
    ASSERT_TRUE(QFile::link(pictures, dir + QStringLiteral("/images")));
    // Named for id 1, the first row inserted below, so only the link in the path keeps it from
    // being deleted.
    const QString session = touch(freshDir(QStringLiteral("sessions")) + QStringLiteral("/editor-session-1.json"));
    ASSERT_TRUE(QFile::link(QFileInfo(session).path(), dir + QStringLiteral("/EditorSessions")));
    auto s = openStoreIn(dir);
    ASSERT_TRUE(s);
    addRow(*s, QStringLiteral("image"), std::nullopt, 1, std::nullopt, std::nullopt, dir + QStringLiteral("/images/holiday.png"));
    addRow(*s, QStringLiteral("image"), std::nullopt, 2, std::nullopt, std::nullopt, dir + QStringLiteral("/images/2024/beach.png"));
    // Both rows still go; refusing to delete a file doesn't keep its row.
    EXPECT_EQ(s->clearAll(100), 2);
    EXPECT_TRUE(present(userFile));
    EXPECT_TRUE(present(userSub));
    EXPECT_TRUE(present(session));
}

TEST(HistorySweep, ManyBatchesRemoveTheSameRowsAndFiles) {
    // More rows than one batch holds, with a file for every third row.
    const QString dir = freshDir();
    auto s = openStoreIn(dir);
    ASSERT_TRUE(s);
    const double now = 1000 * kDay;
    // With 700 rows, 600 of them old, the removal has to carry on past its first batch.
    constexpr int kRows = 700;
    std::vector<QString> files;
    for (int i = 0; i < kRows; ++i) {
        std::optional<QString> image;
        // Rows 0, 3, 6 and so on up to 699 get a file, 234 in all, and files[k] belongs to row 3k.
        // The check at the end relies on that.
        if (i % 3 == 0) {
            image = touch(dir + QStringLiteral("/images/%1.png").arg(i));
            files.push_back(*image);
        }
        // Rows 0..599 are 40 days old, the last 100 fresh.
        addRow(*s, QStringLiteral("image"), QStringLiteral("word%1").arg(i), i < 600 ? now - 40 * kDay : now, std::nullopt,
               std::nullopt, image);
    }
    int changes = 0;
    s->setOnChange([&] { ++changes; });
    // The limit of 5000 rows is never reached, so age alone decides: 40 days is over 30.
    EXPECT_EQ(s->sweep(now, 30, 5000), 600);
    // One notice for the whole sweep, not one per batch; a window listening would otherwise reload
    // again and again.
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(s->count(), 100);
    for (size_t k = 0; k < files.size(); ++k) {
        // files[199] is row 597 and must be gone; files[200] is row 600 and must still be there.
        const int row = int(k) * 3;
        EXPECT_EQ(present(files[k]), row >= 600) << row;
    }
    // The remaining words run from word600 to word699, so nothing may match word5, whether it is
    // searched as a whole word or as a beginning.
    EXPECT_TRUE(s->searchFTS(QStringLiteral("word5"), 10)->empty());
    EXPECT_EQ(s->searchFTS(QStringLiteral("word650"), 10)->size(), 1u);
}

TEST(HistoryRemove, OneRowLeavesWithItsOwnFilesOnly) {
    const QString dir = freshDir();
    auto s = openStoreIn(dir);
    ASSERT_TRUE(s);
    int changes = 0;
    s->setOnChange([&] { ++changes; });
    const QString own = touch(dir + QStringLiteral("/images/a.png"));
    const QString users = touch(freshDir(QStringLiteral("movies")) + QStringLiteral("/Take.mp4"));
    // The last argument is the store's own picture copy, the one before it the user's movie.
    // Removing the row may delete the first but not the second.
    const int64_t take = addRow(*s, QStringLiteral("recording"), QStringLiteral("poster words"), 1, std::nullopt, users, own);
    const int64_t other = addRow(*s, QStringLiteral("ocr"), QStringLiteral("poster words too"), 2);
    // Made after the insert because the file name needs the id the store gave out.
    const QString session = touch(dir + QStringLiteral("/EditorSessions/editor-session-%1.json").arg(take));
    changes = 0;

    // The value_or fallback is the answer not wanted, false here and true for the repeated call
    // below, so a failed call with no result can't pass as a good one.
    EXPECT_EQ(s->remove(take).value_or(false), true);
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(present(own));
    EXPECT_FALSE(present(session));
    EXPECT_TRUE(present(users)) << "the user's own file never goes";
    EXPECT_EQ(ids(s->search(QStringLiteral("poster"), 10)), std::vector<int64_t>{other}) << "the index follows";
    // An id that names no row: nothing happens, nobody is told.
    EXPECT_EQ(s->remove(take).value_or(true), false);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(s->count(), 1);
}
