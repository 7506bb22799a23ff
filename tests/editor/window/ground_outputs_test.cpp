// Outputs asked of an editor while its image ground is read, with the read
// running for real and held in its middle (it has taken the first piece of
// its file and waits for the test): each output asked is made once the
// ground is read, with the ground in its pixels, or said as not made; each
// close asked for closes, and what waited at the close is made after it. A
// read that moves on is waited for past the bound; one that stands still
// gives up at it (on a clock the test moves).
#include "window_fixtures.h"

#include "cards/banner.h"
#include "cards/banner_views.h"
#include "core/app_settings.h"
#include "editor/canvas/canvas_controller.h"
#include "editor/compositor/ground_images.h"
#include "editor/window/asked_outputs.h"
#include "editor/window/drag_out_button.h"
#include "editor/window/editor_status_bar.h"
#include "editor/window/ground_wait.h"
#include "editor/window/editor_output.h"
#include "editor/window/left_outputs.h"
#include "system/defaults.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QMouseEvent>
#include <QPointer>
#include <QWindow>
#include <condition_variable>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>

namespace tw::test {
namespace {

constexpr int kBound = 200;  // on the test's clock

// Where the read stands: it takes a piece of its file, then waits here
// until the test lets it take another, or lets it go. Runs on the reads' pool.
class MiddleHold {
public:
    void step() {
        std::unique_lock<std::mutex> hold(lock_);
        ++taken_;
        changed_.notify_all();
        changed_.wait(hold, [this] { return free_ || taken_ <= allowed_; });
    }
    void allowOne() {
        std::lock_guard<std::mutex> hold(lock_);
        ++allowed_;
        changed_.notify_all();
    }
    void letGo() {
        std::lock_guard<std::mutex> hold(lock_);
        free_ = true;
        changed_.notify_all();
    }
    int taken() const {
        std::lock_guard<std::mutex> hold(lock_);
        return taken_;
    }

private:
    mutable std::mutex lock_;
    std::condition_variable changed_;
    int taken_ = 0;
    int allowed_ = 0;
    bool free_ = false;
};

bool sameColour(const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) <= 3 && std::abs(a.green() - b.green()) <= 3 &&
           std::abs(a.blue() - b.blue()) <= 3 && a.alpha() == b.alpha();
}

// The finished picture holds the ground (an opaque red corner) around the
// picture (its middle pixel as the grab has it).
::testing::AssertionResult holdsTheGround(const QImage& finished) {
    if (finished.isNull()) return ::testing::AssertionFailure() << "no picture";
    const QColor corner = at(finished, 0, 0);
    if (!sameColour(corner, QColor(255, 0, 0)))
        return ::testing::AssertionFailure() << "the corner is " << corner.name(QColor::HexArgb).toStdString();
    const QColor middle = at(finished, finished.width() / 2, finished.height() / 2);
    const QColor want = at(desk(300, 200), 150, 100);
    if (!sameColour(middle, want))
        return ::testing::AssertionFailure() << "the middle is " << middle.name(QColor::HexArgb).toStdString()
                                             << ", not " << want.name(QColor::HexArgb).toStdString();
    return ::testing::AssertionSuccess();
}

// An editor of a 300 x 200 grab whose red image ground is being read, the
// read held in its middle.
struct HeldEditor {
    std::shared_ptr<MiddleHold> hold = std::make_shared<MiddleHold>();
    std::unique_ptr<EditorWindowController> e;
    QPointer<GroundWait> wait;
    std::shared_ptr<EditorCompositor::GroundRead> read;
    qint64 now = 0;
    int copies = 0;
    QImage copied;

    explicit HeldEditor(const QString& groundFile, std::optional<int64_t> row = std::nullopt)
        : e(std::make_unique<EditorWindowController>(desk(300, 200), row, std::nullopt, false, 1,
                                                     Rect(0, 0, 1920, 1080))) {
        takeCopies(*e, [this](const QImage& p) {
            ++copies;
            copied = p;
        });
        e->memory().setEscapeCopies(true);
        wait = e->groundWait();
        wait->setClock(kBound, [this] { return now; });
        std::shared_ptr<MiddleHold> held = hold;
        e->canvas()->setGroundReader([held](const std::shared_ptr<EditorCompositor::GroundRead>& r,
                                            const picture_file::Room& room, QSize cover) {
            EditorCompositor::readGround(r, room, cover, [held] { held->step(); });
        });
        Backdrop b;
        b.enabled = true;
        b.style = BackdropStyle::image;
        b.imagePath = groundFile;
        b.shadow = false;
        b.padding = 0.2;
        e->backdropEdited(b);
        e->window()->show();
        read = e->canvas()->pendingGroundRead();
    }
    ~HeldEditor() {
        // The read ends before the next row: nothing of it outlives the test.
        hold->letGo();
        if (read) waitFor([this] { return read->answered(); }, 20000);
        Backdrop().persist(Defaults::standard());
    }
    // The read moves on by one piece of its file.
    bool moveOn() {
        const qint64 before = read->progress();
        hold->allowOne();
        return waitFor([&] { return read->progress() > before; }, 10000);
    }
    // A mark in a corner, away from the middle the checks read.
    void addMark() {
        e->canvas()->commitChange({}, {rectMark(AnnotationTool::rect, Rect(10, 10, 40, 30), 4, 1)}, QStringLiteral("rect"));
    }
};

QStringList filesIn(const QString& folder) { return QDir(folder).entryList(QDir::Files, QDir::Name); }

TEST(EditorGroundOutputs, EveryOutputAskedWhileTheGroundIsReadIsMadeOnceOrSaid) {
    const QString saves = freshDir(QStringLiteral("ground-output-saves"));
    Defaults::standard().set(QString(settings_key::saveFolder), PlistValue(saves));
    enum class Read { answers, movesOnPastTheBound, standsStill };
    struct Row {
        const char* name;
        std::function<void(HeldEditor&, const QString& chosen)> ask;
        Read read;
        int copies;
        int saved;         // files in the save folder
        bool savedAs;      // the Save As file
        bool closes;       // the window closes
        bool goes;         // the editor is let go once its window closed, as the registry does
        QString notMade;   // said: in the status bar while open, else a banner
    };
    const auto press = [](EditorKeys::Action a) { return [a](HeldEditor& h, const QString&) { h.e->dispatch(a); }; };
    using A = EditorKeys::Action;
    const Row rows[] = {
        {"Ctrl+S then Save As",
         [](HeldEditor& h, const QString& chosen) {
             h.e->dispatch(A::save);
             h.e->finishSaveAs(chosen);
         },
         Read::answers, 0, 1, true, false, false, {}},
        {"Escape after an edit, then Ctrl+C",
         [](HeldEditor& h, const QString&) {
             h.addMark();
             h.e->dispatch(A::escape);
             h.e->dispatch(A::copy);
         },
         Read::answers, 1, 0, false, true, false, {}},
        {"Ctrl+W after an edit, then Ctrl+C",
         [](HeldEditor& h, const QString&) {
             h.addMark();
             h.e->dispatch(A::close);
             h.e->dispatch(A::copy);
         },
         Read::answers, 1, 0, false, true, true, {}},
        {"Ctrl+S then closing the window",
         [](HeldEditor& h, const QString&) {
             h.e->dispatch(A::save);
             h.e->window()->close();
         },
         Read::answers, 0, 1, false, true, true, {}},
        {"Escape after an edit, when the bound runs out",
         [](HeldEditor& h, const QString&) {
             h.addMark();
             h.e->dispatch(A::escape);
         },
         Read::standsStill, 0, 0, false, true, true, QStringLiteral("not copied")},
        {"Ctrl+C while the read moves on slowly past the bound", press(A::copy), Read::movesOnPastTheBound, 1, 0,
         false, false, false, {}},
        {"Ctrl+C and Ctrl+S while the read stands still",
         [](HeldEditor& h, const QString&) {
             h.e->dispatch(A::copy);
             h.e->dispatch(A::save);
         },
         Read::standsStill, 0, 0, false, false, false, QStringLiteral("not copied, saved")},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ++n;
        // A file of its own: a picture another editor read of it is never shared.
        const QString file = testFile(QStringLiteral("ground-outputs"), QStringLiteral("red-%1.png").arg(n));
        ASSERT_TRUE(flat(64, 64, QColor(255, 0, 0)).save(file, "PNG"));
        const QString chosen = testFile(QStringLiteral("ground-outputs"), QStringLiteral("chosen-%1.png").arg(n));
        QFile::remove(chosen);
        const QStringList before = filesIn(saves);
        if (auto b = Banner::current()) b->close(false);

        HeldEditor h(file);
        ASSERT_TRUE(h.read) << "the ground is being read";
        ASSERT_TRUE(waitFor([&] { return h.hold->taken() >= 1; }, 10000)) << "the read took its first piece";
        EXPECT_FALSE(h.read->answered()) << "held in its middle";
        QPointer<EditorWindowController> editor(h.e.get());
        QPointer<QWidget> window(h.e->window());

        row.ask(h, chosen);
        // Nothing is made before the ground comes; a close closes at once.
        EXPECT_EQ(h.copies, 0);
        EXPECT_EQ(filesIn(saves), before);
        EXPECT_FALSE(QFile::exists(chosen));
        EXPECT_EQ(h.e->isClosed(), row.closes);
        if (row.goes) h.e.reset();

        switch (row.read) {
        case Read::answers: h.hold->letGo(); break;
        case Read::movesOnPastTheBound:
            // Five pieces, each within the bound of the last, the whole far past it.
            for (int i = 0; i < 5; ++i) {
                ASSERT_TRUE(h.moveOn());
                h.now += kBound * 3 / 4;
                ASSERT_TRUE(h.wait) << "the wait is there while outputs wait";
                h.wait->look();
            }
            EXPECT_EQ(h.copies, 0) << "made before the ground came";
            h.hold->letGo();
            break;
        case Read::standsStill:
            h.now += kBound - 1;
            h.wait->look();
            EXPECT_TRUE(h.wait->waiting()) << "gave up before the bound";
            h.now += 1;
            h.wait->look();
            break;
        }
        if (row.read != Read::standsStill) {
            ASSERT_TRUE(waitFor([&] { return h.read->answered(); }, 20000));
        }
        // What was made (on a pool, once the ground came), once each, with its ground.
        const auto newFiles = [&] {
            QStringList saved = filesIn(saves);
            for (const QString& name : before) saved.removeAll(name);
            return saved;
        };
        EXPECT_TRUE(waitFor([&] {
            return h.copies >= row.copies && newFiles().size() >= row.saved && QFile::exists(chosen) == row.savedAs;
        }, 20000));
        EditorSessionStore::waitForWrites();
        EXPECT_TRUE(waitFor([] { return QDir(sessionFolder()).entryList({QStringLiteral("asked-*")}, QDir::Files).isEmpty(); },
                            10000))
            << "an output made or said is still kept for a next start";
        EXPECT_EQ(h.copies, row.copies);
        if (row.copies > 0) {
            EXPECT_TRUE(holdsTheGround(h.copied)) << "the copy";
        }
        const QStringList saved = newFiles();
        ASSERT_EQ(saved.size(), row.saved);
        for (const QString& name : saved) EXPECT_TRUE(holdsTheGround(QImage(QDir(saves).filePath(name)))) << "saved";
        EXPECT_EQ(QFile::exists(chosen), row.savedAs);
        if (row.savedAs) {
            EXPECT_TRUE(holdsTheGround(QImage(chosen))) << "saved as";
        }

        // The windows left.
        EXPECT_EQ(window.isNull() || !window->isVisible(), row.closes);
        if (!row.closes) {
            EXPECT_FALSE(editor->isClosed());
        }

        // What was said.
        if (row.notMade.isEmpty()) {
            if (editor && editor->statusBar()) {
            EXPECT_FALSE(editor->statusBar()->noticeShown());
        }
        } else if (row.closes) {
            ASSERT_TRUE(Banner::current());
            EXPECT_TRUE(Banner::current()->content().body.contains(row.notMade)) << Banner::current()->content().body.toStdString();
        } else {
            ASSERT_TRUE(editor->statusBar()->noticeShown());
            EXPECT_TRUE(editor->statusBar()->shown().contains(row.notMade)) << editor->statusBar()->shown().toStdString();
            // It stays until the user's next action.
            QMouseEvent click(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton,
                              Qt::NoModifier);
            QCoreApplication::sendEvent(editor->window()->windowHandle(), &click);
            QMouseEvent up(QEvent::MouseButtonRelease, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::NoButton,
                           Qt::NoModifier);
            QCoreApplication::sendEvent(editor->window()->windowHandle(), &up);
            EXPECT_FALSE(editor->statusBar()->noticeShown()) << "kept past the next action";
            // The ground comes later: what gave up stays unmade.
            h.hold->letGo();
            ASSERT_TRUE(waitFor([&] { return h.read->answered(); }, 20000));
            drainPostedEvents();
            EXPECT_EQ(h.copies, 0);
            EXPECT_EQ(filesIn(saves), before);
        }
        if (auto b = Banner::current()) b->close(false);
    }
    Defaults::standard().remove(QString(settings_key::saveFolder));
}


// A drag out needs the press held until the picture can be made: let go
// before the ground came, it is said as not made, and is no click either.
TEST(EditorGroundOutputs, ADragOutLetGoBeforeTheGroundCameIsSaidNotMade) {
    const QString file = testFile(QStringLiteral("ground-outputs"), QStringLiteral("red-drag.png"));
    ASSERT_TRUE(flat(64, 64, QColor(255, 0, 0)).save(file, "PNG"));
    HeldEditor h(file);
    ASSERT_TRUE(h.read);
    EditorDragOutButton* button = h.e->dragOutButton();
    ASSERT_TRUE(button);
    QString dragged;
    button->runDrag = [&](const QString& path, const QImage&, const QPoint&) { dragged = path; };
    bool clicked = false;
    QObject::connect(button, &QAbstractButton::clicked, [&] { clicked = true; });
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(button, &press);
    button->dragMoved(press.scenePosition() + QPointF(20, 0));
    QMouseEvent up(QEvent::MouseButtonRelease, QPointF(25, 5), QPointF(25, 5), Qt::LeftButton, Qt::NoButton,
                   Qt::NoModifier);
    QCoreApplication::sendEvent(button, &up);
    EXPECT_TRUE(dragged.isEmpty());
    EXPECT_FALSE(clicked) << "a drag that waited became a click";
    ASSERT_TRUE(h.e->statusBar()->noticeShown());
    EXPECT_TRUE(h.e->statusBar()->shown().contains(QStringLiteral("not dragged out")));
    h.hold->letGo();
    ASSERT_TRUE(waitFor([&] { return h.read->answered(); }, 20000));
    button->dragMoved(QPointF(40, 5));
    EXPECT_TRUE(dragged.isEmpty()) << "dragged once the press was let go";
}

// The program quits while outputs wait for the ground: each is kept with the
// editor's session, and the next start makes the saves of the grab (from the
// History's picture, with the marks and the ground as asked, to the folder or
// the Save As name) and says what it cannot make: a copy, or a save whose
// grab the History no longer holds. Nothing is left for the start after.
TEST(EditorGroundOutputs, AQuitWhileTheGroundIsReadLeavesItsOutputsToTheNextStart) {
    const QString saves = freshDir(QStringLiteral("ground-quit-saves"));
    Defaults::standard().set(QString(settings_key::saveFolder), PlistValue(saves));
    const QString grab = testFile(QStringLiteral("ground-outputs"), QStringLiteral("grab.png"));
    ASSERT_TRUE(desk(300, 200).save(grab, "PNG"));
    constexpr int64_t kRow = 41;
    struct Row {
        const char* name;
        bool rowKept;          // the History still holds the grab at the next start
        QStringList files;     // made at the next start: in the save folder, and the Save As name
        QStringList notMade;   // said there
    };
    const Row rows[] = {
        {"the grab still in the History", true, {QStringLiteral("Shot.png"), QStringLiteral("chosen.png")},
         {QStringLiteral("copied")}},
        {"the grab gone from the History", false, {}, {QStringLiteral("saved"), QStringLiteral("copied")}},
    };
    Defaults::standard().set(QString(settings_key::fileNamePattern), PlistValue(QStringLiteral("Shot")));
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ++n;
        clearSessions();
        for (const QString& name : filesIn(saves)) QFile::remove(QDir(saves).filePath(name));
        const QString chosen = QDir(saves).filePath(QStringLiteral("chosen.png"));
        const QString file = testFile(QStringLiteral("ground-outputs"), QStringLiteral("red-quit-%1.png").arg(n));
        ASSERT_TRUE(flat(64, 64, QColor(255, 0, 0)).save(file, "PNG"));
        {
            HeldEditor h(file, kRow);
            ASSERT_TRUE(h.read);
            ASSERT_TRUE(waitFor([&] { return h.hold->taken() >= 1; }, 10000));
            h.addMark();
            h.e->dispatch(EditorKeys::Action::save);
            h.e->finishSaveAs(chosen);
            h.e->dispatch(EditorKeys::Action::copy);
            // The quit: the waiting outputs end unmade with the program,
            // after its flush of the session writes.
            delete h.wait.data();
            h.e.reset();
            EditorSessionStore::waitForWrites();
            EXPECT_EQ(h.copies, 0);
            EXPECT_TRUE(filesIn(saves).isEmpty());
            EXPECT_EQ(QDir(sessionFolder()).entryList({QStringLiteral("asked-*")}, QDir::Files).size(), 3)
                << "each output asked is kept";
        }

        // The next start.
        std::optional<std::pair<QStringList, QStringList>> said;
        LeftOutputs::Env env;
        env.picturePath = [&row, grab](int64_t id) -> std::optional<QString> {
            if (id == kRow && row.rowKept) return grab;
            return std::nullopt;
        };
        env.said = [&said](const QStringList& saved, const QStringList& notMade) { said = std::make_pair(saved, notMade); };
        LeftOutputs::finish(env, nullptr);
        ASSERT_TRUE(waitFor([&] { return said.has_value(); }, 20000)) << "nothing said at the next start";
        QStringList savedNames;
        for (const QString& path : said->first) savedNames << QFileInfo(path).fileName();
        EXPECT_EQ(savedNames, row.files);
        EXPECT_EQ(said->second, row.notMade);
        QStringList made = filesIn(saves);
        made.sort();
        QStringList want = row.files;
        want.sort();
        EXPECT_EQ(made, want);
        for (const QString& name : made) {
            const QImage out(QDir(saves).filePath(name));
            EXPECT_TRUE(holdsTheGround(out)) << name.toStdString();
            // The mark asked with, on the picture centred in its ground.
            const int x = (out.width() - 300) / 2, y = (out.height() - 200) / 2;
            EXPECT_NE(at(out, x + 10, y + 20), at(desk(300, 200), 10, 20)) << name.toStdString();
        }
        EXPECT_TRUE(QDir(sessionFolder()).entryList({QStringLiteral("asked-*")}, QDir::Files).isEmpty())
            << "left for the start after";
        // The start after finds nothing left, and says nothing.
        said.reset();
        LeftOutputs::finish(env, nullptr);
        drainPostedEvents();
        EXPECT_FALSE(said.has_value());
    }
    Defaults::standard().remove(QString(settings_key::fileNamePattern));
}

// A kill after a save's file was written and before its record went: the
// record names the file it took, so the next start makes it no second time;
// a file of that name that is not the save's (another took the name since)
// leaves the save to be made.
TEST(EditorGroundOutputs, ASaveWrittenBeforeAKillIsNotMadeAgainAtTheNextStart) {
    const QString saves = freshDir(QStringLiteral("kill-after-save"));
    const QString grab = testFile(QStringLiteral("ground-outputs"), QStringLiteral("grab-kill.png"));
    ASSERT_TRUE(desk(300, 200).save(grab, "PNG"));
    constexpr int64_t kRow = 42;
    struct Row {
        const char* name;
        bool nameTakenSince;  // the file is removed and another takes its name
        QStringList files;    // in the save folder after the next start
    };
    const Row rows[] = {
        {"the save's own file", false, {QStringLiteral("Shot.png")}},
        {"another file under its name", true, {QStringLiteral("Shot 2.png"), QStringLiteral("Shot.png")}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        clearSessions();
        for (const QString& name : filesIn(saves)) QFile::remove(QDir(saves).filePath(name));
        AskedOutput asked;
        asked.word = QStringLiteral("saved");
        asked.asked = QDateTime::currentDateTime();
        asked.save = AskedOutput::Save{};
        asked.save->row = kRow;
        asked.save->picture = QSize(300, 200);
        asked.save->folder = saves;
        asked.save->stem = QStringLiteral("Shot");
        asked.save->format = SaveFormat::Png;
        const AskedOutputs::KeptHandle kept = AskedOutputs::keep(asked);
        // The save as the editor makes it; the program ends before the
        // record is dropped.
        const Result<QString> written = EditorSaveAs::saveInFolder(
            desk(300, 200), saves, QStringLiteral("Shot"), SaveFormat::Png, [kept] { kept->waitKept(); }, kept->naming());
        ASSERT_TRUE(written) << written.error().describe().toStdString();
        EditorSessionStore::waitForWrites();
        if (row.nameTakenSince) {
            ASSERT_TRUE(QFile::remove(*written));
            ASSERT_TRUE(flat(10, 10, QColor(0, 0, 255)).save(*written, "PNG"));
        }

        std::optional<QStringList> saved;
        LeftOutputs::Env env;
        env.picturePath = [grab](int64_t id) -> std::optional<QString> {
            return id == kRow ? std::optional<QString>(grab) : std::nullopt;
        };
        env.said = [&saved](const QStringList& s, const QStringList&) { saved = s; };
        LeftOutputs::finish(env, nullptr);
        ASSERT_TRUE(waitFor([&] {
            return QDir(sessionFolder()).entryList({QStringLiteral("asked-*")}, QDir::Files).isEmpty();
        }, 20000)) << "the record was left";
        drainPostedEvents();
        QStringList made = filesIn(saves);
        made.sort();
        EXPECT_EQ(made, row.files);
        EXPECT_EQ(saved.has_value(), row.nameTakenSince);
    }
}

} // namespace
} // namespace tw::test
