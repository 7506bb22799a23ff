// Image grounds, two editors at once: what each canvas shows and what each
// of its outputs holds (copy, pin, drag-out, save, save as, rasterize) is
// its own ground, also after its ground file changed on disk. Outputs asked
// for while the ground is still read wait for it and hold it, never the
// flat fall-back colour; the canvas shows the editor as not ready meanwhile.
#include "window_fixtures.h"

#include "core/app_settings.h"
#include "editor/canvas/canvas_controller.h"
#include "editor/canvas/view/annotation_overlay_view.h"
#include "editor/compositor/ground_images.h"
#include "editor/window/drag_out_button.h"
#include "editor/window/editor_status_bar.h"
#include "editor/window/ground_wait.h"
#include "system/defaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMouseEvent>
#include <QPointer>
#include <QSet>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <utility>

namespace tw::test {
namespace {

constexpr QRgb kFallBack = 0x6F898B;

// The colour class of a pixel: one of the grounds, or none of them.
std::string named(const QColor& c) {
    const auto is = [&](QRgb want) {
        return std::abs(c.red() - qRed(want)) <= 3 && std::abs(c.green() - qGreen(want)) <= 3 &&
               std::abs(c.blue() - qBlue(want)) <= 3;
    };
    if (is(0xFF0000)) return "red";
    if (is(0x0000FF)) return "blue";
    if (is(0x00FF00)) return "green";
    if (is(kFallBack)) return "fall-back";
    return c.name(QColor::HexArgb).toStdString();
}

Backdrop imageGround(const QString& path) {
    Backdrop b;
    b.enabled = true;
    b.style = BackdropStyle::image;
    b.imagePath = path;
    b.shadow = false;
    return b;
}

// An editor of a 300 x 200 picture on its window, with what its outputs hand over.
struct Editor {
    std::unique_ptr<EditorWindowController> e;
    QImage copied, pinned;

    explicit Editor(const QString& groundFile, CanvasController::GroundReader reader = {}, double padding = -1)
        : e(std::make_unique<EditorWindowController>(desk(300, 200), std::nullopt, std::nullopt, true, 1,
                                                     Rect(0, 0, 1920, 1080))) {
        takeCopies(*e, [this](const QImage& p) { copied = p; });
        e->onPin = [this](const QImage& p) { pinned = p; };
        if (reader) e->canvas()->setGroundReader(std::move(reader));
        Backdrop b = imageGround(groundFile);
        if (padding >= 0) b.padding = padding;
        e->backdropEdited(b);
        e->window()->show();
    }

    // What the canvas shows on its ground now: a pixel of the margin left
    // of and below the picture, read from the window's own paint.
    std::string canvasShows() const {
        const QImage shot = e->overlay()->grab().toImage();
        const Point view = e->canvas()->toViewPoint(Point(-6, -6));
        const double dpr = shot.devicePixelRatio();
        return named(shot.pixelColor(int(view.x * dpr), int((e->overlay()->height() - view.y) * dpr)));
    }
    // Its picture read.
    bool hasGround() const { return e->canvas()->ground() != nullptr; }
    // The canvas settled: its output flattened with what it holds now.
    bool settled() const {
        (void)canvasShows();  // a redraw, which asks for the settle
        return e->canvas()->previewCache().has_value() && !e->canvas()->settleInFlight();
    }

    // Every output's ground, by output.
    std::vector<std::pair<std::string, std::string>> outputs() {
        std::vector<std::pair<std::string, std::string>> out;
        // Each made on a pool: waited for by what it hands over.
        copied = pinned = QImage();
        e->doCopyFlattened();
        EXPECT_TRUE(waitFor([&] { return !copied.isNull(); }, 10000)) << "no copy";
        out.emplace_back("copy", named(at(copied, 0, 0)));
        e->doPinFlattened();
        EXPECT_TRUE(waitFor([&] { return !pinned.isNull(); }, 10000)) << "no pin";
        out.emplace_back("pin", named(at(pinned, 0, 0)));
        std::optional<std::optional<EditorDragOutButton::DragFile>> dragged;
        e->dragOutButton()->maker([&](std::optional<EditorDragOutButton::DragFile> file) { dragged = file; });
        EXPECT_TRUE(waitFor([&] { return dragged.has_value(); }, 10000)) << "no drag file";
        out.emplace_back("drag out", dragged && *dragged ? named(at(QImage((*dragged)->path), 0, 0)) : "no file");

        const QString folder = AppSettings::saveFolder(Defaults::standard());
        QDir().mkpath(folder);
        const QStringList listed = QDir(folder).entryList(QDir::Files);
        const QSet<QString> before(listed.begin(), listed.end());
        e->doSave();
        QString saved;
        waitFor([&] {
            for (const QString& name : QDir(folder).entryList(QDir::Files))
                if (!before.contains(name)) saved = QDir(folder).filePath(name);
            return !saved.isEmpty();
        }, 10000);
        out.emplace_back("save", saved.isEmpty() ? std::string("no file") : named(at(QImage(saved), 0, 0)));

        const QString chosen = testFile(QStringLiteral("grounds"), QStringLiteral("chosen.png"));
        QFile::remove(chosen);
        e->finishSaveAs(chosen);
        EXPECT_TRUE(waitFor([&] { return QFile::exists(chosen); }, 10000)) << "no Save As file";
        out.emplace_back("save as", named(at(QImage(chosen), 0, 0)));
        // The canvas's own output, which the window draws.
        out.emplace_back("canvas output", named(at(*e->canvas()->previewCache(), 0, 0)));
        return out;
    }

    // Canvas and every output show `want`; the canvas's output is the copy, pixel for pixel.
    void expectAll(const std::string& want, const char* when) {
        SCOPED_TRACE(when);
        EXPECT_EQ(canvasShows(), want) << "the canvas";
        for (const auto& [output, shows] : outputs()) EXPECT_EQ(shows, want) << output;
        ASSERT_TRUE(e->canvas()->previewCache());
        EXPECT_EQ(e->canvas()->previewCache()->convertToFormat(QImage::Format_ARGB32_Premultiplied),
                  copied.convertToFormat(QImage::Format_ARGB32_Premultiplied))
            << "the canvas shows the copy";
    }
};

QString groundFile(const QString& name, const QColor& colour, int size) {
    const QString path = testFile(QStringLiteral("grounds"), name);
    EXPECT_TRUE(flat(size, size, colour).save(path, "PNG"));
    return path;
}

TEST(EditorGrounds, TwoEditorsEachShowAndHandOutTheirOwnGround) {
    Defaults::standard().set(QString(settings_key::saveFolder), PlistValue(freshDir(QStringLiteral("ground-saves"))));
    const QString redFile = groundFile(QStringLiteral("red.png"), QColor(255, 0, 0), 12);
    const QString blueFile = groundFile(QStringLiteral("blue.png"), QColor(0, 0, 255), 12);
    Editor first(redFile);
    ASSERT_TRUE(waitFor([&] { return first.hasGround() && first.settled(); }, 10000));
    Editor second(blueFile);
    ASSERT_TRUE(waitFor([&] { return second.hasGround() && second.settled(); }, 10000));
    first.expectAll("red", "the first editor, after the second opened on another ground");
    second.expectAll("blue", "the second editor");

    // A third on the first one's file shares its picture and shows it at once.
    Editor third(redFile);
    EXPECT_EQ(third.e->canvas()->ground(), first.e->canvas()->ground());
    ASSERT_TRUE(waitFor([&] { return third.hasGround() && third.settled(); }, 10000));
    third.expectAll("red", "a third editor on the first one's ground");
    third.e.reset();

    // The first one's file changes on disk: until the change is read the
    // canvas shows the old picture (an output asked meanwhile waits for the
    // read: its own test); then the canvas and every output show the new
    // one, and the second editor keeps its own.
    const EditorCompositor::Ground old = first.e->canvas()->ground();
    ASSERT_TRUE(flat(14, 14, QColor(0, 255, 0)).save(redFile, "PNG"));
    EXPECT_EQ(first.canvasShows(), "red") << "the change not yet read";
    ASSERT_TRUE(waitFor([&] { return first.e->canvas()->ground() != old && first.settled(); }, 10000));
    first.expectAll("green", "the changed file read");
    second.expectAll("blue", "the second editor, after the first one's file changed");

    // A file that can no longer be read: the fall-back, on the canvas and in every output.
    ASSERT_TRUE(QFile::remove(redFile));
    ASSERT_TRUE(waitFor([&] { return !first.e->canvas()->ground() && first.settled(); }, 10000));
    first.expectAll("fall-back", "the ground file gone");

    // Rasterize bakes the canvas's own ground into the picture.
    second.e->doRasterize();
    EXPECT_EQ(named(at(second.e->canvas()->baseImage(), 0, 0)), "blue");
    Defaults::standard().remove(QString(settings_key::saveFolder));
}

// Reads of ground files held back until the test lets them go: the clock
// held where the ground has not come yet.
struct HeldReads {
    std::vector<std::function<void()>> held;
    CanvasController::GroundReader reader() {
        return [this](const std::shared_ptr<EditorCompositor::GroundRead>& read, const picture_file::Room& room,
                      QSize cover) {
            held.push_back([read, room, cover] { EditorCompositor::readGround(read, room, cover); });
        };
    }
    void release() {
        for (const auto& read : std::exchange(held, {})) read();
    }
};

// Pixels of a copy that are the fall-back colour, and that are the ground's red.
std::pair<int, int> fallBackAndRed(const QImage& copy) {
    int fallBack = 0, red = 0;
    for (int y = 0; y < copy.height(); ++y)
        for (int x = 0; x < copy.width(); ++x) {
            const std::string n = named(copy.pixelColor(x, y));
            fallBack += n == "fall-back";
            red += n == "red";
        }
    return {fallBack, red};
}

TEST(EditorGrounds, OutputsAskedBeforeTheGroundIsReadWaitForItAndHoldIt) {
    Defaults::standard().set(QString(settings_key::saveFolder), PlistValue(freshDir(QStringLiteral("ground-waits"))));
    const QString folder = AppSettings::saveFolder(Defaults::standard());
    struct Row {
        const char* name;
        bool heldBack;  // asked while the read is held, else once it landed
    };
    std::map<bool, QImage> copies;
    for (const Row& row : {Row{"asked after the ground came", false}, Row{"asked before the ground came", true}}) {
        SCOPED_TRACE(row.name);
        // A file of its own for each row: another editor's picture of it is never shared.
        const QString file = groundFile(QString::fromLatin1(row.name) + QStringLiteral(".png"), QColor(255, 0, 0), 12);
        HeldReads reads;
        Editor ed(file, row.heldBack ? reads.reader() : CanvasController::GroundReader{}, 0.2);
        QString dragged;
        ed.e->dragOutButton()->runDrag = [&](const QString& path, const QImage&, const QPoint&) { dragged = path; };
        const auto pressDragOut = [&] {
            QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton,
                              Qt::NoModifier);
            QCoreApplication::sendEvent(ed.e->dragOutButton(), &press);
            ed.e->dragOutButton()->dragMoved(press.scenePosition() + QPointF(20, 0));
        };
        const QStringList before = QDir(folder).entryList(QDir::Files);
        if (!row.heldBack) {
            ASSERT_TRUE(waitFor([&] { return ed.hasGround() && ed.settled(); }, 10000));
        } else {
            ASSERT_EQ(reads.held.size(), 1u);
            EXPECT_TRUE(ed.e->canvas()->groundPending());
            EXPECT_EQ(ed.e->statusBar()->activity(), std::optional<QString>(QStringLiteral("Reading the backdrop picture\u2026")));
        }
        // Copy, pin, save and a drag out, asked now.
        ed.e->doCopyFlattened();
        ed.e->doPinFlattened();
        ed.e->doSave();
        pressDragOut();
        if (row.heldBack) {
            // Nothing handed out yet (the read is held), and nothing the
            // canvas shows is a ground it would not output.
            drainPostedEvents();
            EXPECT_TRUE(ed.copied.isNull()) << "copied before the ground came";
            EXPECT_TRUE(ed.pinned.isNull()) << "pinned before the ground came";
            EXPECT_EQ(QDir(folder).entryList(QDir::Files), before) << "saved before the ground came";
            EXPECT_TRUE(dragged.isEmpty()) << "dragged out before the ground came";
            const std::string shown = ed.canvasShows();
            EXPECT_NE(shown, "fall-back") << "the canvas shows the fall-back as the ground";
            EXPECT_NE(shown, "red");
            EXPECT_FALSE(ed.e->canvas()->previewCache()) << "an output flattened without its ground";
            // The ground comes: what was asked is made, with it; the press still held drags.
            reads.release();
            ASSERT_TRUE(waitFor([&] { return !ed.e->canvas()->groundPending(); }, 10000));
            EXPECT_FALSE(ed.e->statusBar()->activity().has_value());
        }
        // Made on the pools, in the order asked; the press still held drags
        // once its file is made.
        QStringList saved;
        ASSERT_TRUE(waitFor([&] {
            saved = QDir(folder).entryList(QDir::Files);
            for (const QString& name : before) saved.removeAll(name);
            return !ed.copied.isNull() && !ed.pinned.isNull() && saved.size() == 1 && !dragged.isEmpty();
        }, 10000));
        const auto [fallBack, red] = fallBackAndRed(ed.copied);
        EXPECT_EQ(fallBack, 0) << "the copy holds the fall-back";
        EXPECT_GT(red, ed.copied.width() * ed.copied.height() / 4) << "the copy's ground is not the picture";
        const auto same = [](const QImage& a, const QImage& b) {
            return a.convertToFormat(QImage::Format_ARGB32_Premultiplied) == b.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        };
        EXPECT_TRUE(same(ed.pinned, ed.copied)) << "the pin";
        EXPECT_TRUE(same(QImage(QDir(folder).filePath(saved.front())), ed.copied)) << "the saved file";
        EXPECT_TRUE(same(QImage(dragged), ed.copied)) << "the file dragged out";
        // Once its frame, made in the background, came.
        ASSERT_TRUE(waitFor([&] { return ed.settled(); }, 10000));
        EXPECT_EQ(ed.canvasShows(), "red");
        copies[row.heldBack] = ed.copied;
    }
    // Waiting for the ground gives the very output of asking once it came.
    ASSERT_EQ(copies.size(), 2u);
    EXPECT_EQ(copies[true].convertToFormat(QImage::Format_ARGB32_Premultiplied),
              copies[false].convertToFormat(QImage::Format_ARGB32_Premultiplied));
    Defaults::standard().remove(QString(settings_key::saveFolder));
}

// The wait itself, on reads the test answers and moves on by hand, on a
// clock the test moves: what is made, in which order, and what gives up.
TEST(EditorGrounds, OutputsAreMadeInTheOrderAskedAndOnlyAStillReadGivesUp) {
    using EditorCompositor::GroundRead;
    constexpr int kBound = 200;
    qint64 now = 0;
    const auto ground = [](const QString& path) {
        return std::make_shared<const EditorCompositor::GroundPicture>(path, path, flat(4, 4, QColor(255, 0, 0)));
    };
    struct Row {
        const char* name;
        std::vector<int> steps;  // clock moves; a read that moves on before each when `moves`
        bool moves;
        bool madeBeforeAnswer;  // false: given up
    };
    for (const Row& row : {Row{"a read that stands still gives up at the bound", {kBound}, false, false},
                           Row{"a read that moves on slowly is waited for past the bound",
                               {150, 150, 150, 150, 150}, true, true},
                           Row{"a read that stands still just short of the bound", {kBound - 1}, false, true}}) {
        SCOPED_TRACE(row.name);
        now = 0;
        GroundWait wait(nullptr, kBound, [&] { return now; });
        QStringList notMade;
        wait.onGaveUp = [&](const QStringList& words) { notMade += words; };
        auto read = std::make_shared<GroundRead>(QStringLiteral("/grounds/a.png"));
        std::vector<std::string> made;
        const auto output = [&](const char* word, const char* name) {
            return GroundWait::Output{QString::fromLatin1(word), read, nullptr,
                                      [&made, name](const EditorCompositor::Ground& g) {
                                          made.push_back(std::string(name) + (g ? "+ground" : ""));
                                      },
                                      {}};
        };
        // Ctrl+S, Save As, Ctrl+C twice: four outputs, two of one word.
        wait.add(output("saved", "save"));
        wait.add(output("saved", "save as"));
        wait.add(output("copied", "copy"));
        wait.add(output("copied", "copy again"));
        EXPECT_EQ(wait.waitingWords(), (QStringList{QStringLiteral("saved"), QStringLiteral("saved"),
                                                    QStringLiteral("copied"), QStringLiteral("copied")}));
        for (int step : row.steps) {
            if (row.moves) read->advanced();
            now += step;
            wait.look();
        }
        if (!row.madeBeforeAnswer) {
            EXPECT_EQ(notMade, (QStringList{QStringLiteral("saved"), QStringLiteral("copied")})) << "said once a word";
            EXPECT_FALSE(wait.waiting());
            // The read answers later: what gave up stays unmade; a new ask is made at once.
            read->answer(ground(read->path()));
            EXPECT_TRUE(made.empty());
            wait.add(output("copied", "copy after"));
            EXPECT_EQ(made, std::vector<std::string>{"copy after+ground"});
            continue;
        }
        EXPECT_TRUE(notMade.isEmpty());
        EXPECT_TRUE(wait.waiting());
        EXPECT_TRUE(made.empty());
        read->answer(ground(read->path()));
        EXPECT_EQ(made, (std::vector<std::string>{"save+ground", "save as+ground", "copy+ground", "copy again+ground"}));
        EXPECT_FALSE(wait.waiting());
    }
}

TEST(EditorGrounds, AnOutputAskedForAnotherReadOrNoneWaitsBehindThoseAskedBefore) {
    using EditorCompositor::GroundRead;
    qint64 now = 0;
    GroundWait wait(nullptr, 200, [&] { return now; });
    std::vector<std::string> made;
    const auto named = [&made](const char* name) {
        return [&made, name](const EditorCompositor::Ground& g) { made.push_back(std::string(name) + (g ? "+ground" : "")); };
    };
    auto first = std::make_shared<GroundRead>(QStringLiteral("/grounds/first.png"));
    auto second = std::make_shared<GroundRead>(QStringLiteral("/grounds/second.png"));
    const auto held = std::make_shared<const EditorCompositor::GroundPicture>(QStringLiteral("/grounds/held.png"),
                                                                              QStringLiteral("held"), flat(2, 2, Qt::blue));
    wait.add({QStringLiteral("copied"), first, nullptr, named("first"), {}});
    wait.add({QStringLiteral("saved"), second, nullptr, named("second"), {}});
    // Asked once the canvas shows a ground read already: still behind the others.
    wait.add({QStringLiteral("pinned"), nullptr, held, named("held"), {}});
    second->answer(std::make_shared<const EditorCompositor::GroundPicture>(second->path(), second->path(), flat(2, 2, Qt::red)));
    EXPECT_TRUE(made.empty()) << "made ahead of one asked before it";
    // The first file is refused: its output is made with the fall-back ground.
    first->answer(fail(Error(Error::Code::invalid, QStringLiteral("first.png is damaged."))));
    EXPECT_EQ(made, (std::vector<std::string>{"first", "second+ground", "held+ground"}));

    // The editor goes: the wait goes on alone and goes once nothing waits.
    auto* alone = new GroundWait(nullptr, 200, [&] { return now; });
    QPointer<GroundWait> watched(alone);
    auto third = std::make_shared<GroundRead>(QStringLiteral("/grounds/third.png"));
    alone->add({QStringLiteral("saved"), third, nullptr, named("after the editor"), {}});
    QStringList said;
    alone->outliveOwner([&](const QStringList& words) { said = words; });
    EXPECT_EQ(alone->parent(), QCoreApplication::instance());
    third->answer(std::make_shared<const EditorCompositor::GroundPicture>(third->path(), third->path(), flat(2, 2, Qt::red)));
    EXPECT_EQ(made.back(), "after the editor+ground");
    ASSERT_TRUE(waitFor([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return watched.isNull();
    }, 10000));
    EXPECT_TRUE(said.isEmpty());
}

} // namespace
} // namespace tw::test
