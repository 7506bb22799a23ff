// The registry of open editors: opening puts marks back (the card's as
// undoable steps, else the row's saved session, also after a restart), a
// row opened twice keeps one editor, editors cascade, and the last closed
// editor can be reopened.
#include "window_fixtures.h"

#include "editor/canvas/canvas_controller.h"
#include "editor/model/annotation_json.h"
#include "editor/window/editor_registry.h"
#include "platform/defaults.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUndoStack>
#include <QWidget>
#include <gtest/gtest.h>

namespace tw::test {
namespace {

class Registry : public ::testing::Test {
protected:
    void SetUp() override {
        clearSessions();
        registry = std::make_unique<EditorRegistry>();
    }
    void TearDown() override {
        for (EditorWindowController* e : registry->openEditors()) e->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        registry.reset();
    }
    static EditorOpenRequest grab(std::optional<int64_t> row) {
        EditorOpenRequest r;
        r.picture = desk(400, 300);
        r.historyID = row;
        r.visibleFrame = Rect(0, 0, 1920, 1080);
        r.pointScale = 1;
        return r;
    }
    std::unique_ptr<EditorRegistry> registry;
};

TEST_F(Registry, ARowsSavedMarksComeBackAfterARestartWithoutAnUndoStep) {
    // One run of the program: the user marks row 12 and closes.
    EditorWindowController* first = registry->open(grab(12));
    first->canvas()->commitChange({}, {arrowOf(1), arrowOf(2)}, QStringLiteral("arrow"));
    first->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // The next run: a new registry reads the file.
    registry = std::make_unique<EditorRegistry>();
    EditorWindowController* again = registry->open(grab(12));
    EXPECT_EQ(again->canvas()->annotations(), (std::vector<Annotation>{arrowOf(1), arrowOf(2)}));
    EXPECT_FALSE(again->canvas()->annotationUndoManager().canUndo());
    EXPECT_FALSE(again->canvas()->zoomScale()) << "fitted";
    EXPECT_TRUE(again->window()->isVisible());
    ASSERT_TRUE(again->use());
    EXPECT_EQ(again->use()->handedMarks, 0);
}

TEST_F(Registry, TheCardsMarksWinOverTheSavedSessionOneStepEach) {
    EditorSessionStore::save({arrowOf(9)}, 13, sessionFolder());
    EditorOpenRequest r = grab(13);
    r.marks = {arrowOf(1), arrowOf(2)};
    EditorWindowController* e = registry->open(r);
    EXPECT_EQ(e->canvas()->annotations(), r.marks);
    EXPECT_EQ(e->canvas()->annotationUndoManager().count(), 2);
    EXPECT_EQ(e->use()->handedMarks, 2);
}

TEST_F(Registry, ADamagedSessionOpensEmptyAndAMarkThatDoesNotReadIsLeftOut) {
    writeAll(sessionFile(14), R"({"annotations":[)");
    EditorWindowController* damaged = registry->open(grab(14));
    EXPECT_TRUE(damaged->canvas()->annotations().empty());
    // The first save sets the damaged file aside.
    damaged->canvas()->commitChange({}, {arrowOf(1)}, QStringLiteral("arrow"));
    damaged->flushSessionSave();
    EXPECT_EQ(readAll(sessionFile(14) + QStringLiteral(".bad")), QByteArray(R"({"annotations":[)"));

    QJsonArray marks;
    marks.append(*markToJson(arrowOf(1)));
    marks.append(QJsonObject{{QStringLiteral("tool"), QStringLiteral("arrow")}});  // no id, no points
    marks.append(*markToJson(arrowOf(2)));
    writeAll(sessionFile(15), QJsonDocument(QJsonObject{{QStringLiteral("annotations"), marks}}).toJson());
    CaughtLog log;
    EditorWindowController* partial = registry->open(grab(15));
    EXPECT_EQ(partial->canvas()->annotations(), (std::vector<Annotation>{arrowOf(1), arrowOf(2)}));
    EXPECT_TRUE(log.has(QStringLiteral("skipped")));
}

TEST_F(Registry, ARowOpenedTwiceKeepsOneEditor) {
    EditorWindowController* first = registry->open(grab(16));
    first->canvas()->commitChange({}, {arrowOf(1)}, QStringLiteral("arrow"));
    EditorWindowController* other = registry->open(grab(17));
    ASSERT_NE(first, other);

    EditorOpenRequest again = grab(16);
    again.marks = {arrowOf(2)};  // made on the card meanwhile
    EXPECT_EQ(registry->open(again), first);
    EXPECT_EQ(registry->openEditors().size(), 2u);
    EXPECT_EQ(first->canvas()->annotations(), (std::vector<Annotation>{arrowOf(1), arrowOf(2)}));
    // Grabs without a row always get their own editor.
    EXPECT_NE(registry->open(grab(std::nullopt)), registry->open(grab(std::nullopt)));
    EXPECT_EQ(registry->openEditors().size(), 4u);
}

TEST_F(Registry, EditorsCascadeAndTheLastClosedCanBeReopened) {
    EXPECT_FALSE(registry->reopenLast()) << "nothing closed yet";
    std::vector<QRect> frames;
    for (int i = 0; i < 3; ++i) frames.push_back(registry->open(grab(std::nullopt))->window()->geometry());
    EXPECT_EQ(frames[1].topLeft() - frames[0].topLeft(), QPoint(28, 28));
    EXPECT_EQ(frames[2].topLeft() - frames[0].topLeft(), QPoint(56, 56));
    EXPECT_EQ(frames[2].size(), frames[0].size());

    EditorWindowController* last = registry->openEditors().back();
    StampSpec spec;
    spec.text = QStringLiteral("stamp");
    EditorOpenRequest stamped = grab(std::nullopt);
    stamped.stamp = EditorStampState{spec, true};
    last = registry->open(stamped);
    last->canvas()->commitChange({}, {arrowOf(4)}, QStringLiteral("arrow"));
    last->close();
    ASSERT_TRUE(registry->lastClosed());
    const size_t before = registry->openEditors().size();
    ASSERT_TRUE(registry->reopenLast());
    ASSERT_TRUE(registry->reopenLast()) << "twice: two editors";
    ASSERT_EQ(registry->openEditors().size(), before + 2);
    EditorWindowController* reopened = registry->openEditors().back();
    EXPECT_EQ(reopened->canvas()->annotations(), std::vector<Annotation>{arrowOf(4)});
    EXPECT_FALSE(reopened->historyID());
    EXPECT_EQ(reopened->stampState(), stamped.stamp);
    EXPECT_EQ(reopened->baseImage().size(), QSize(400, 300));
}

} // namespace
} // namespace tw::test
