// The History window offscreen over a real database of a few hundred rows
// with real picture files: listing, search as you type, kind filters, empty
// states, live refresh after an insert from another thread, missing files,
// the copy actions and keys, the thumbnails, and both looks.
#include "history/window/history_list.h"
#include "history/window/history_thumbnails.h"
#include "history/window/history_views.h"
#include "history/window/history_window.h"
#include "platform/appearance.h"
#include "support/test_env.h"
#include "system/defaults.h"
#include "window_fixture.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QListView>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <thread>

using namespace tw;
using namespace tw::test;

namespace {

// More than the 200 rows the window lists at a time, so tests using it see the limit at work.
constexpr int kRows = 300;

// Reads the database over a read-only connection of its own, so it sees what was really committed
// and not what the window believes. Any failure gives -1, which can't be mistaken for a count of
// 0.
int sqlCount(const QString& db, const QString& sql) {
    sqlite3* h = nullptr;
    int n = -1;
    if (sqlite3_open_v2(QFile::encodeName(db).constData(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(h, sql.toUtf8().constData(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
            n = sqlite3_column_int(st, 0);
        // Finalizing a null statement does nothing, so this also covers a failed prepare.
        sqlite3_finalize(st);
    }
    sqlite3_close(h);
    return n;
}

class HistoryWindowTest : public ::testing::Test {
protected:
    // A fixed font and pixel size keep the window's measurements from depending on the desktop's
    // font settings.
    void SetUp() override {
        QFont f(QStringLiteral("DejaVu Sans"));
        f.setPixelSize(13);
        QApplication::setFont(f);
        settings = Defaults::inMemory();
    }
    void TearDown() override {
        // The window holds a plain pointer to settings, so it goes while they still exist.
        // Clearing the override keeps one test's look from reaching the next.
        window.reset();
        Appearance::setOverride(std::nullopt);
    }

    // A window over the fixture's store; file actions are recorded, not run.
    void open(HistoryFixture& f, HistoryWindow::Env env = {}) {
        // A second call in the same test replaces the window but keeps the same settings, which is
        // how a test can look at what was saved.
        env.defaults = settings.get();
        window = std::make_unique<HistoryWindow>(f.store, std::move(env));
        window->setWriteFile([this](const QString& p) { written << p; });
        window->setReveal([this](const QString& p) { revealed << p; });
        // The spy is attached before the window is shown, so the first result can't slip past it.
        spy = std::make_unique<QSignalSpy>(window.get(), &HistoryWindow::refreshed);
        window->showAndFocus();
        ASSERT_TRUE(waitRefresh());
    }
    // Waits for the next shown result.
    bool waitRefresh(int ms = 10000) {
        // Counts from the moment of the call, so call it straight after the action, with no event
        // processing in between. A result that arrived earlier would already be in the count, and
        // the wait would run out.
        const qsizetype before = spy->size();
        return waitFor([&] { return spy->size() > before; }, ms);
    }
    QString detailOf(int row) const {
        // The accessible description is what a screen reader is given for the row, so the row's
        // detail can be checked without looking at pixels.
        return window->table()->model()->index(row, 0).data(Qt::AccessibleDescriptionRole).toString();
    }
    int selectedRow() const {
        const auto sel = window->table()->selectionModel()->selectedIndexes();
        // -1 stands for no selection, so a test expecting row 0 also fails when nothing is
        // selected.
        return sel.isEmpty() ? -1 : sel.first().row();
    }
    void type(const QString& text) { QTest::keyClicks(window->searchField(), text); }
    void clickSegment(int i) {
        // A real mouse click at the middle of the segment, so the control's own hit testing is
        // part of the test.
        QTest::mouseClick(window->kindControl(), Qt::LeftButton, {}, window->kindControl()->segmentRect(i).center());
    }
    void selectRow(int row) {
        // Moves the current row and the selection together; moving only one would leave the keys
        // and the buttons working on different rows.
        window->table()->selectionModel()->setCurrentIndex(window->table()->model()->index(row, 0),
                                                           QItemSelectionModel::ClearAndSelect);
    }
    // Tests look rows up by id because a reload can move them. -1 means the id is not among the
    // rows listed, which may be only the newest 200.
    int rowOf(int64_t id) const {
        const auto rows = window->rows();
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i].id == id) return int(i);
        return -1;
    }

    std::shared_ptr<Defaults> settings;
    std::unique_ptr<HistoryWindow> window;
    std::unique_ptr<QSignalSpy> spy;
    QStringList written, revealed;
};

} // namespace

TEST_F(HistoryWindowTest, ListsTheNewest200WithTheFirstSelected) {
    HistoryFixture f = HistoryFixture::make(kRows);
    open(f);
    ASSERT_TRUE(window->window()->isVisible());
    EXPECT_EQ(window->window()->windowTitle(), QStringLiteral("Tarnwick History"));
    EXPECT_EQ(window->window()->size(), QSize(640, 480));
    EXPECT_EQ(window->window()->minimumSize(), QSize(520, 300));
    const auto rows = window->rows();
    ASSERT_EQ(rows.size(), 200u);
    EXPECT_EQ(rows.front().id, f.newest().id);
    // Strictly greater is right here, as the fixture's rows lie 600 seconds apart and no two share
    // a time.
    for (size_t i = 1; i < rows.size(); ++i) EXPECT_GT(rows[i - 1].ts, rows[i].ts);
    EXPECT_EQ(selectedRow(), 0);
    // The list stops at 200 of the 300 rows, and the added words tell the user that older grabs
    // exist. The 199-row store below is one short of that limit.
    EXPECT_EQ(window->statusText(), QStringLiteral("200 grabs (newest 200)"));
    EXPECT_TRUE(window->searchField()->hasFocus());
    EXPECT_FALSE(window->emptyView()->isVisible());
    EXPECT_FALSE(window->emptyTitle().has_value());
    EXPECT_TRUE(window->copyMainButton()->isVisible());

    // 199 rows read without "(newest 200)"; one row reads "1 grab".
    HistoryFixture few = HistoryFixture::make(199);
    open(few);
    EXPECT_EQ(window->statusText(), QStringLiteral("199 grabs"));
    HistoryFixture one = HistoryFixture::make(1);
    open(one);
    EXPECT_EQ(window->statusText(), QStringLiteral("1 grab"));
}

TEST_F(HistoryWindowTest, SearchesAsYouTypeAndShowsOnlyTheLastQuery) {
    HistoryFixture f = HistoryFixture::make(kRows);
    open(f);
    const qsizetype before = spy->size();
    // Every key asks for a search; the keys come faster than any search ends.
    type(QStringLiteral("invo"));
    ASSERT_TRUE(waitRefresh());
    // Gives results of the three earlier keys time to arrive. Without this pause the count below
    // could pass simply because a late one had not come in yet.
    spin(300);
    EXPECT_EQ(spy->size(), before + 1) << "results of overtaken queries were shown";
    const auto rows = window->rows();
    const auto invoices = f.ofKinds({QStringLiteral("ocr")});
    // Every tenth of the 300 rows is a text grab, so 30 are expected, well below the limit of 200.
    ASSERT_EQ(rows.size(), invoices.size());
    for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].id, invoices[i]->id);
    // With a query the line gives just the number of matches.
    EXPECT_EQ(window->statusText(), QStringLiteral("%1 grabs").arg(invoices.size()));
    EXPECT_EQ(selectedRow(), 0);

    // The words of later lines match too; the stamp and a take's file name are searched.
    window->searchField()->clear();
    ASSERT_TRUE(waitRefresh());
    // The words stand on the second line of the text, and "du" is only the beginning of "due", so
    // this covers later lines and unfinished last words together.
    type(QStringLiteral("total du"));
    ASSERT_TRUE(waitRefresh());
    EXPECT_EQ(window->rows().size(), invoices.size());
    // setText changes the field once, so a single search follows. The file is called "Take
    // 28.mp4", which also shows that case doesn't matter.
    window->searchField()->setText(QStringLiteral("take 28.mp4"));
    ASSERT_TRUE(waitRefresh());
    ASSERT_EQ(window->rows().size(), 1u);
    // Index 28 is a recording because 28 % 25 is 3.
    EXPECT_EQ(window->rows()[0].filePath, f.rows[28].filePath);
    // Only blanks lists the newest rows again.
    window->searchField()->setText(QStringLiteral("   "));
    // A query of blanks counts as none; searching for it literally would list nothing.
    ASSERT_TRUE(waitRefresh());
    EXPECT_EQ(window->rows().size(), 200u);
}

// The 300 rows hold 246 pictures, 30 text grabs and 24 takes (12 recordings and 12 GIFs), so only
// the pictures run into the limit of 200.
TEST_F(HistoryWindowTest, KindFiltersKeepTheQueryAndTheFocus) {
    HistoryFixture f = HistoryFixture::make(kRows);
    open(f);
    struct Case {
        int segment;
        QStringList kinds;
        QString noun;
    } cases[] = {
        {1, {QStringLiteral("image"), QStringLiteral("stitch"), QStringLiteral("pin_image")}, QStringLiteral("pictures")},
        {2, {QStringLiteral("ocr"), QStringLiteral("pin_text")}, QStringLiteral("text grabs")},
        {3, {QStringLiteral("recording"), QStringLiteral("gif")}, QStringLiteral("recordings")},
    };
    for (const auto& c : cases) {
        clickSegment(c.segment);
        ASSERT_TRUE(waitRefresh());
        // The segments stand in the same order as the filter's values; reordering either one alone
        // breaks this.
        EXPECT_EQ(int(window->filter()), c.segment);
        const auto want = f.ofKinds(c.kinds);
        const size_t shown = std::min<size_t>(want.size(), 200);
        ASSERT_EQ(window->rows().size(), shown) << c.noun.toStdString();
        for (size_t i = 0; i < shown; ++i) EXPECT_EQ(window->rows()[i].id, want[i]->id);
        // Only the beginning is compared, because a list that reaches the limit can carry extra
        // words such as "(newest 200)" after the noun.
        EXPECT_TRUE(window->statusText().startsWith(QString::number(shown) + QLatin1Char(' ') + c.noun))
            << window->statusText().toStdString();
        // A click on a segment must not take the focus, so the user can go on typing at once.
        EXPECT_TRUE(window->searchField()->hasFocus());
    }
    // Recordings show "Copy File" and no text to copy; pictures switch back.
    EXPECT_EQ(window->copyMainButton()->text(), QStringLiteral("Copy File"));
    EXPECT_FALSE(window->copyTextButton()->isEnabled());
    clickSegment(1);
    ASSERT_TRUE(waitRefresh());
    EXPECT_EQ(window->copyMainButton()->text(), QStringLiteral("Copy Image"));
    // The newest picture, index 299, has no text (299 % 3 is 2), and the button is enabled all the
    // same. It depends on the kind of row; a click then says that no text was found.
    EXPECT_TRUE(window->copyTextButton()->isEnabled());

    // The query stays while the filter changes.
    type(QStringLiteral("meeting"));
    ASSERT_TRUE(waitRefresh());
    const size_t pictures = window->rows().size();
    // Makes sure the query does match under Pictures. Otherwise the empty list under Text would
    // prove nothing.
    ASSERT_GT(pictures, 0u);
    clickSegment(2);
    ASSERT_TRUE(waitRefresh());
    EXPECT_EQ(window->searchField()->text(), QStringLiteral("meeting"));
    // The fixture writes "meeting" only into picture rows, so keeping the query while switching to
    // Text must leave nothing.
    EXPECT_TRUE(window->rows().empty());
    EXPECT_EQ(window->emptyView()->titleText(), QString::fromUtf8("Nothing matches \u201Cmeeting\u201D in Text"));
}

// An empty list tells the user what to do next. Without a query it explains how to make a grab of
// the chosen kind, naming the shortcut if there is one and the tray menu if not; with a query it
// says what the search reads.
TEST_F(HistoryWindowTest, EmptyStatesSayWhatToDo) {
    HistoryFixture f = HistoryFixture::empty();
    HistoryWindow::Env env;
    // Only recording has a shortcut here. The empty string for the other actions is what turns
    // their hints to the tray menu.
    env.shortcutText = [](HistoryHintAction a) {
        return a == HistoryHintAction::recordArea ? QStringLiteral("Ctrl+Shift+5") : QString();
    };
    open(f, env);
    struct Case {
        int segment;
        QString query, title, detail, symbol;
    } cases[] = {
        {0, {}, QStringLiteral("No grabs yet"),
         QStringLiteral("Choose Copy Area in the tray menu to copy an area. Every grab lands here."),
         QStringLiteral("photo.on.rectangle.angled")},
        {2, {}, QStringLiteral("No text grabs yet"),
         QStringLiteral("Choose Copy Text in the tray menu to copy the text in an area."),
         QStringLiteral("photo.on.rectangle.angled")},
        {3, {}, QStringLiteral("No recordings yet"), QStringLiteral("Press Ctrl+Shift+5 to record an area."),
         QStringLiteral("photo.on.rectangle.angled")},
        {3, QStringLiteral("demo"), QString::fromUtf8("Nothing matches \u201Cdemo\u201D in Recordings"),
         QString::fromUtf8("Search reads each recording\u2019s file name."), QStringLiteral("magnifyingglass")},
        {0, QStringLiteral("  <b>x</b> "), QString::fromUtf8("Nothing matches \u201C<b>x</b>\u201D"),
         QStringLiteral("Search reads the text found in each grab, in any language."), QStringLiteral("magnifyingglass")},
    };
    // The cases run in one window, so query and filter carry over from one to the next. The order
    // matters: the cases without a query come first.
    for (const auto& c : cases) {
        window->searchField()->setText(c.query);
        // Setting an empty text on an empty field is no change and starts no search, so waiting
        // for one would time out. A case that cleared an earlier query would need the wait.
        if (!c.query.isEmpty()) {
            ASSERT_TRUE(waitRefresh());
        }
        // The "demo" case clicks the segment that is already chosen, and a new result is expected
        // even so.
        clickSegment(c.segment);
        ASSERT_TRUE(waitRefresh());
        EXPECT_TRUE(window->emptyView()->isVisible());
        EXPECT_FALSE(window->table()->isVisible());
        EXPECT_FALSE(window->copyMainButton()->isVisible());
        EXPECT_FALSE(window->revealButton()->isVisible());
        // The status line is blank because the empty view already says everything.
        EXPECT_EQ(window->statusText(), QString());
        // The title is checked twice, as the window's state and as the text in the view, so the
        // two can't drift apart. The last case also shows that the blanks around a query are
        // dropped and that <b> appears as typed instead of being read as markup.
        EXPECT_EQ(window->emptyTitle(), c.title);
        EXPECT_EQ(window->emptyDetailShown(), c.detail);
        EXPECT_EQ(window->emptyView()->titleText(), c.title);
        EXPECT_EQ(window->emptyView()->detailText(), c.detail);
        EXPECT_EQ(window->emptyView()->symbolName(), c.symbol);
    }
    // The buttons keep their places while hidden, so the row does not jump.
    EXPECT_TRUE(window->copyMainButton()->sizePolicy().retainSizeWhenHidden());
}

TEST_F(HistoryWindowTest, RefreshesLiveAfterAnInsertFromAnotherThread) {
    HistoryFixture f = HistoryFixture::make(kRows);
    open(f);
    selectRow(3);
    // Remembered by id, since the row number changes when a newer row comes in above.
    const int64_t kept = window->selected()->id;
    std::thread writer([&] {
        // The fixture's newest row is 60 seconds old, so adding 30 puts this one on top of the
        // list without dating it in the future.
        auto id = f.store->insert(QStringLiteral("ocr"), QStringLiteral("fresh words"), std::nullopt, std::nullopt,
                                  std::nullopt, std::nullopt, std::nullopt, std::nullopt, f.newest().ts + 30);
        EXPECT_TRUE(id.has_value());
    });
    // While join() blocks this thread no events are handled, so the reload can't be counted before
    // waitRefresh starts to look. The same goes for the two threads below.
    writer.join();
    ASSERT_TRUE(waitRefresh());
    EXPECT_EQ(HistoryRows::summary(window->rows().front()), QStringLiteral("fresh words"));
    EXPECT_EQ(window->selected()->id, kept) << "a reload keeps the selected record";
    // One row came in above, so the kept record moved from row 3 to row 4.
    EXPECT_EQ(selectedRow(), 4);

    // The selected record goes: the first row is selected.
    std::thread sweeper([&] { EXPECT_EQ(f.store->remove(kept).value_or(false), true); });
    // Removing from another thread has to reach the window just as an insert does.
    sweeper.join();
    ASSERT_TRUE(waitRefresh());
    EXPECT_EQ(rowOf(kept), -1);
    EXPECT_EQ(selectedRow(), 0);

    // Closed, the window does not touch its list; showing it again does.
    window->window()->close();
    const qsizetype before = spy->size();
    std::thread late([&] {
        (void)f.store->insert(QStringLiteral("ocr"), QStringLiteral("while closed"), std::nullopt, std::nullopt,
                              std::nullopt, std::nullopt, std::nullopt, std::nullopt, f.newest().ts + 60);
    });
    late.join();
    // No signal is expected, so there is nothing to wait for; the pause gives a wrong refresh time
    // to show itself.
    spin(300);
    EXPECT_EQ(spy->size(), before);
    window->showAndFocus();
    ASSERT_TRUE(waitRefresh());
    // f.newest() still means the fixture's last row, so 60 seconds after it is later than the 30
    // used for "fresh words", and this row comes first.
    EXPECT_EQ(HistoryRows::summary(window->rows().front()), QStringLiteral("while closed"));
}

TEST_F(HistoryWindowTest, AMissingFileShowsAsMissingAndOffersRemoval) {
    HistoryFixture f = HistoryFixture::make(60);
    // A recording with its poster, whose movie is deleted; and a picture grab
    // whose copy is deleted.
    const FixtureRow* take = nullptr;
    // Of the recordings among 60 rows (3, 28 and 53) only 28 has a poster, because takes get one
    // on even indices.
    for (const auto& r : f.rows)
        if (r.kind == QLatin1String("recording") && !r.imagePath.isEmpty()) take = &r;
    ASSERT_TRUE(take);
    ASSERT_TRUE(QFile::remove(take->filePath));
    // Index 58 is an ordinary picture grab. The newest row, 59, keeps its file and serves as the
    // good example below.
    const FixtureRow& picture = f.rows[f.rows.size() - 2];
    ASSERT_EQ(picture.kind, QStringLiteral("image"));
    ASSERT_TRUE(QFile::remove(picture.imagePath));
    // Opened only after the files are deleted, so the first listing already has to notice it.
    open(f);

    const int takeRow = rowOf(take->id);
    ASSERT_GE(takeRow, 0);
    EXPECT_TRUE(detailOf(takeRow).endsWith(QStringLiteral("File moved or deleted"))) << detailOf(takeRow).toStdString();
    EXPECT_TRUE(detailOf(rowOf(picture.id)).endsWith(QStringLiteral("File moved or deleted")));
    EXPECT_FALSE(detailOf(0).contains(QStringLiteral("moved")));
    EXPECT_FALSE(window->removeButton()->isVisible()) << "a row whose file is there offers no removal";

    selectRow(takeRow);
    EXPECT_EQ(window->copyMainButton()->text(), QStringLiteral("Copy File"));
    EXPECT_TRUE(window->removeButton()->isVisible());
    window->copyMainButton()->click();
    EXPECT_EQ(window->statusText(), QStringLiteral("The file has moved or been deleted"));
    // The message alone would not show whether the file action ran as well; the recorder staying
    // empty does.
    EXPECT_TRUE(written.isEmpty());
    window->revealButton()->click();
    EXPECT_EQ(window->statusText(), QStringLiteral("The file has moved or been deleted"));
    EXPECT_TRUE(revealed.isEmpty());
    EXPECT_EQ(rowOf(take->id), takeRow) << "the list is not changed by a failed action";

    // Removal takes the row and its own poster; the list reloads.
    ASSERT_TRUE(QFileInfo::exists(take->imagePath));
    window->removeButton()->click();
    ASSERT_TRUE(waitRefresh());
    EXPECT_EQ(rowOf(take->id), -1);
    // Exactly 0 also shows that the query ran, since sqlCount gives -1 on failure.
    EXPECT_EQ(sqlCount(f.dbPath, QStringLiteral("SELECT COUNT(*) FROM captures WHERE id = %1").arg(take->id)), 0);
    EXPECT_FALSE(QFileInfo::exists(take->imagePath));

    selectRow(rowOf(picture.id));
    EXPECT_TRUE(window->removeButton()->isVisible());
    window->copyMainButton()->click();
    // Pictures have their own wording: the file lost is the store's copy, not a movie that the
    // user may have moved.
    EXPECT_EQ(window->statusText(), QStringLiteral("This grab has no image file left"));
    window->revealButton()->click();
    EXPECT_EQ(window->statusText(), QStringLiteral("This grab has no image file left"));
    // A row whose file is there is never removed this way.
    selectRow(0);
    // Called directly because the button is hidden on this row. The action must check for the file
    // itself and not rely on the button being out of reach.
    window->removeAction();
    // A wrong removal would need time to reach the database, so the check waits a little before
    // counting.
    spin(200);
    EXPECT_EQ(sqlCount(f.dbPath, QStringLiteral("SELECT COUNT(*) FROM captures WHERE id = %1").arg(f.newest().id)), 1);
}

TEST_F(HistoryWindowTest, CopiesPicturesTextAndFiles) {
    HistoryFixture f = HistoryFixture::make(60);
    open(f);
    // The newest row is a picture grab with its copy.
    const FixtureRow& newest = f.newest();
    ASSERT_EQ(newest.kind, QStringLiteral("image"));
    window->copyMainButton()->click();
    EXPECT_EQ(window->statusText(), QStringLiteral("Image copied"));
    QFile pic(newest.imagePath);
    ASSERT_TRUE(pic.open(QIODevice::ReadOnly));
    // The status is there at once, but the picture may reach the clipboard later, so the test
    // waits for the format to appear.
    ASSERT_TRUE(waitFor([&] { return QGuiApplication::clipboard()->mimeData()->hasFormat(QStringLiteral("image/png")); }, 10000));
    // Compared byte for byte with the file: the copy passes on the stored PNG and does not encode
    // it again.
    EXPECT_EQ(QGuiApplication::clipboard()->mimeData()->data(QStringLiteral("image/png")), pic.readAll());

    // Copy Text: the row's text as stored, line breaks kept.
    const int ocrRow = rowOf(f.ofKinds({QStringLiteral("ocr")}).front()->id);
    selectRow(ocrRow);
    window->copyTextButton()->click();
    EXPECT_EQ(window->statusText(), QStringLiteral("Text copied"));
    // The expected text is the one given to the store, with the line break between its two lines,
    // not the single-line summary shown in the list.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), f.byId(window->selected()->id)->text);
    // A picture without text beeps.
    for (int i = 0; i < int(window->rows().size()); ++i) {
        // A row without a file path is not a take, and one without text has nothing for Copy Text.
        // Row 0 already fits, since index 59 gets no text (59 % 3 is 2).
        if (!window->rows()[size_t(i)].text && !window->rows()[size_t(i)].filePath) {
            selectRow(i);
            break;
        }
    }
    window->copyTextButton()->click();
    EXPECT_EQ(window->statusText(), QStringLiteral("No text was found in this grab"));

    // A take puts its file on the clipboard and shows it in the file manager.
    const FixtureRow* take = f.ofKinds({QStringLiteral("gif")}).front();
    selectRow(rowOf(take->id));
    window->copyMainButton()->click();
    EXPECT_EQ(written, QStringList{take->filePath});
    EXPECT_EQ(window->statusText(), QStringLiteral("File copied"));
    window->revealButton()->click();
    EXPECT_EQ(revealed, QStringList{take->filePath});
    // A picture row reveals its copy.
    selectRow(0);
    window->revealButton()->click();
    // The revealed file is the store's own PNG, as a picture grab has no other file.
    EXPECT_EQ(revealed.last(), newest.imagePath);
}

// Builds the window by hand because open() replaces the file writer with a recorder, and here the
// window's own writer is under test.
TEST_F(HistoryWindowTest, TheDefaultFileCopyPutsTheFileUrlOnTheClipboard) {
    HistoryFixture f = HistoryFixture::make(30);
    int notes = 0;
    HistoryWindow::Env env;
    env.noteCopied = [&] { ++notes; };
    env.defaults = settings.get();
    window = std::make_unique<HistoryWindow>(f.store, env);
    spy = std::make_unique<QSignalSpy>(window.get(), &HistoryWindow::refreshed);
    window->showAndFocus();
    ASSERT_TRUE(waitRefresh());
    const FixtureRow* take = f.ofKinds({QStringLiteral("recording")}).front();
    selectRow(rowOf(take->id));
    window->copyMainButton()->click();
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_TRUE(data);
    // The common form that most programs accept when a file is pasted.
    EXPECT_EQ(data->urls(), QList<QUrl>{QUrl::fromLocalFile(take->filePath)});
    // File managers of the GNOME family read this format. Its first line says whether to copy or
    // to move, and the encoded URL follows; the name "Take 28.mp4" has its space written as %20.
    EXPECT_EQ(data->data(QStringLiteral("x-special/gnome-copied-files")),
              "copy\n" + QUrl::fromLocalFile(take->filePath).toEncoded());
    // One copy gives one note, although the clipboard received the file in more than one format.
    EXPECT_EQ(notes, 1);
}

// The focus stays in the search field while Up, Down and Return act on the list, so a user can
// type, choose and copy without leaving the field. The list must not wrap around at either end.
TEST_F(HistoryWindowTest, KeysInTheSearchFieldMoveAndCopy) {
    HistoryFixture f = HistoryFixture::make(40);
    open(f);
    QLineEdit* field = window->searchField();
    QTest::keyClick(field, Qt::Key_Up);
    EXPECT_EQ(selectedRow(), 0) << "Up on the first row keeps it";
    QTest::keyClick(field, Qt::Key_Down);
    QTest::keyClick(field, Qt::Key_Down);
    EXPECT_EQ(selectedRow(), 2);
    EXPECT_TRUE(field->hasFocus());
    // From row 2 it takes 37 presses to reach row 39; the remaining 13 must have no effect.
    for (int i = 0; i < 50; ++i) QTest::keyClick(field, Qt::Key_Down);
    EXPECT_EQ(selectedRow(), 39) << "Down on the last row keeps it";
    // Return copies the selected row (here a picture or a take).
    QTest::keyClick(field, Qt::Key_Return);
    // Row 39 is the fixture's index 0, a text grab that also has a picture copy.
    const QString status = window->statusText();
    EXPECT_TRUE(status == QStringLiteral("Image copied") || status == QStringLiteral("File copied")) << status.toStdString();
    // A double click copies the row clicked.
    written.clear();
    const FixtureRow* take = f.ofKinds({QStringLiteral("recording")}).front();
    QListView* list = window->table();
    const QModelIndex at = list->model()->index(rowOf(take->id), 0);
    // The row must be scrolled into view first, as visualRect gives a place outside the viewport
    // for a row that is not showing, and the clicks would miss it.
    list->scrollTo(at);
    const QPoint middle = list->visualRect(at).center();
    // A single click comes first, as with a real mouse. The list below holds the path only once,
    // so the single click copied nothing.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, middle);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, middle);
    EXPECT_EQ(written, QStringList{take->filePath});
    // A click on nothing keeps a row selected.
    selectRow(5);
    // Clears only the selection, as a click on the empty part of the list would. The window must
    // select the same row again, or the buttons would have no row to act on.
    window->table()->selectionModel()->clearSelection();
    EXPECT_EQ(selectedRow(), 5);
    // Ctrl+W closes the window, from the field or the list, as it closes
    // the editor; it comes back with its rows.
    for (QWidget* typedIn : {static_cast<QWidget*>(field), static_cast<QWidget*>(list)}) {
        // The previous round closed the window, so each round shows it again and waits for its
        // rows.
        window->showAndFocus();
        ASSERT_TRUE(waitRefresh());
        // Keyboard focus and window shortcuts need an active window, so without this wait the key
        // could be lost.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window->window()));
        typedIn->setFocus();
        QTest::keyClick(typedIn, Qt::Key_W, Qt::ControlModifier);
        EXPECT_FALSE(window->window()->isVisible()) << typedIn->metaObject()->className();
    }
    window->showAndFocus();
    ASSERT_TRUE(waitRefresh());
    EXPECT_TRUE(window->window()->isVisible());
    // Closing only hides the window; once it is shown again the whole list of 40 is back.
    EXPECT_EQ(window->table()->model()->rowCount(), 40);
}

TEST_F(HistoryWindowTest, EditOffersOnlyWhenTheProgramHasAnEditor) {
    HistoryFixture f = HistoryFixture::make(30);
    std::vector<int64_t> opened;
    HistoryWindow::Env env;
    env.openInEditor = [&](const CaptureRecord& r) { opened.push_back(r.id); };
    open(f, env);
    window->openInEditorAction();
    // The newest row, index 29, is a picture grab with its copy, so the editor gets exactly that
    // record.
    EXPECT_EQ(opened, std::vector<int64_t>{f.newest().id});
    // A take is not a picture to edit.
    selectRow(rowOf(f.ofKinds({QStringLiteral("recording")}).front()->id));
    // This take, index 28, does have a poster picture. It must still be refused, so having an
    // image file is not enough to be edited.
    window->openInEditorAction();
    EXPECT_EQ(opened.size(), 1u);
    EXPECT_EQ(window->statusText(), QStringLiteral("This grab has no image file left"));

    // Without an editor nothing is offered or opened.
    open(f);
    // This window was opened with an Env that has no editor function, so the action must check for
    // that before calling it.
    window->openInEditorAction();
    EXPECT_EQ(opened.size(), 1u);
}

TEST_F(HistoryWindowTest, ThumbnailsLoadOffTheGuiThreadAndAreDrawn) {
    HistoryFixture f = HistoryFixture::make(12);
    open(f);
    HistoryThumbnails& thumbs = window->thumbnails();
    // Asked for, not read: the first answer is none.
    EXPECT_FALSE(thumbs.thumbnail(f.rows[0].imagePath).has_value());
    ASSERT_TRUE(waitFor([&] { return thumbs.thumbnail(f.rows[0].imagePath).has_value(); }, 10000));
    const QImage small = *thumbs.thumbnail(f.rows[0].imagePath);
    // The source is 320 x 180. Bringing the long side to 240 is a factor of 0.75, and 180 x 0.75
    // is 135.
    EXPECT_EQ(small.size(), QSize(240, 135)) << "at most 240 pixels on the long side";
    // The rows in view are drawn with their pictures: the middle of the
    // newest row's frame has its colour.
    ASSERT_TRUE(waitFor([&] { return thumbs.thumbnail(f.newest().imagePath).has_value(); }, 10000));
    // The thumbnail being ready doesn't mean it has been painted; this lets the repaint happen
    // before the grab.
    spin(100);
    QListView* list = window->table();
    const QRect first = list->visualRect(list->model()->index(0, 0));
    const QImage shot = list->viewport()->grab().toImage();
    // The grabbed image is measured in device pixels while visualRect uses logical ones, so
    // positions are multiplied by this ratio. The point lies 60 pixels into the 88-pixel frame,
    // well past the white band, which covers only the left eighth of the picture (40 of 320).
    const qreal dpr = shot.devicePixelRatio();
    // Frame: 6 (inset) + 8 from the left, 88 wide; the picture's band is on its left.
    const QPoint mid = QPoint(int((first.left() + 6 + 8 + 60) * dpr), int(first.center().y() * dpr));
    const QColor got = shot.pixelColor(mid);
    const QColor want = f.newest().color;
    // Scaling and drawing may shift the colour slightly. A tolerance of 12 allows for that but
    // still rejects the white band or an empty frame.
    EXPECT_NEAR(got.red(), want.red(), 12);
    EXPECT_NEAR(got.green(), want.green(), 12);
    EXPECT_NEAR(got.blue(), want.blue(), 12);
    EXPECT_EQ(got.alpha(), 255);
}

TEST_F(HistoryWindowTest, KeepsItsSizeAndOpensCentred) {
    HistoryFixture f = HistoryFixture::make(3);
    open(f);
    window->window()->resize(700, 520);
    window->window()->close();
    // The stored text holds x, y, width and height separated by blanks. Only the part from the
    // third field on is compared, since the position depends on the screen.
    EXPECT_EQ(settings->stringValue(QString::fromLatin1(HistoryWindow::kFrameKey)).value_or(QString()).section(QLatin1Char(' '), 2),
              QStringLiteral("700 520"));
    // A new window over the same settings has to read the size back, not inherit it from the old
    // one.
    open(f);
    EXPECT_EQ(window->window()->size(), QSize(700, 520));
    // A size below zero and text that is not four numbers both give nothing, so a damaged setting
    // can't produce an unusable window.
    EXPECT_FALSE(HistoryWindow::frameFromString(QStringLiteral("1 2 -3 4")).has_value());
    EXPECT_FALSE(HistoryWindow::frameFromString(QStringLiteral("garbage")).has_value());
}

TEST_F(HistoryWindowTest, AGoneStoreLeavesTheLastRows) {
    HistoryFixture f = HistoryFixture::make(5);
    open(f);
    // Gives up the fixture's reference to the store. The refresh after it must leave the five
    // shown rows alone instead of clearing the list.
    f.store.reset();
    window->refresh();
    // Waits a fixed time and not for the signal, because a refresh without a store need not report
    // any result.
    spin(200);
    EXPECT_EQ(window->rows().size(), 5u);
}

// Not a check of pixels: writes the pictures a person looks at.
TEST_F(HistoryWindowTest, RendersInBothLooks) {
    // Goes to the build folder when the variable names one, otherwise to the temporary folder. The
    // names hold only the view and the look, so a new run overwrites the old pictures.
    const QString out = qEnvironmentVariable("TW_BINARY_DIR", QDir::tempPath()) + QStringLiteral("/history-window");
    QDir().mkpath(out);
    HistoryFixture f = HistoryFixture::make(40);
    // Index 37, a picture grab near the top of the list, so its missing-file look is in the first
    // picture.
    QFile::remove(f.rows[f.rows.size() - 3].imagePath);  // one picture gone
    for (const auto& r : f.rows)
        if (r.kind == QLatin1String("gif")) QFile::remove(r.filePath);  // every GIF gone
    HistoryFixture none = HistoryFixture::empty();
    for (Look look : {Look::Light, Look::Dark}) {
        // Set before the window is built, so all of it is created in the look being drawn.
        Appearance::setOverride(look);
        open(f);
        // Waits for several thumbnails, or the saved picture would show mostly empty frames.
        ASSERT_TRUE(waitFor([&] { return window->thumbnails().cachedCount() >= 5; }, 10000));
        spin(100);
        EXPECT_TRUE(window->window()->grab().toImage().save(out + QStringLiteral("/list-") + Appearance::name(look) + QStringLiteral(".png")));
        window->searchField()->setText(QStringLiteral("take"));
        ASSERT_TRUE(waitRefresh());
        // The query leaves the four takes 32, 28, 7 and 3, newest first. Row 1 is the recording
        // 28, whose files exist, shown below a GIF whose file is gone.
        selectRow(1);
        spin(100);
        EXPECT_TRUE(window->window()->grab().toImage().save(out + QStringLiteral("/takes-") + Appearance::name(look) + QStringLiteral(".png")));
        open(none);
        EXPECT_TRUE(window->window()->grab().toImage().save(out + QStringLiteral("/empty-") + Appearance::name(look) + QStringLiteral(".png")));
    }
}
