// The application's ways into the editor: its hooks are installed; a card
// hands over the clean grab, its stamp and its marks; a History row opens
// its picture with its row (a second open brings the same editor back); the
// text result panel's Edit reaches the same opener; Reopen Last Editor says
// when there is nothing to reopen, and otherwise opens the last closed one.
#include "app/app_delegate.h"
#include "app/picture_opener.h"
#include "app/thumbnail_wiring.h"
#include "app/user_msg.h"
#include "editor/canvas/canvas_controller.h"
#include "editor/model/annotation_json.h"
#include "editor/window/editor_registry.h"
#include "editor/window/editor_window_controller.h"
#include "history/history_store.h"
#include "support/hold_watch.h"
#include "support/test_env.h"
#include "system/defaults.h"
#include "system/prefs.h"
#include "text/ui/editor_hand_off.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QRandomGenerator>
#include <gtest/gtest.h>

namespace tw {
namespace {

QImage picture(int w, int h, QColor c) {
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(c);
    return img;
}

class EditorEntries : public ::testing::Test {
protected:
    void SetUp() override {
        UserMsg::setNoticeHandler([this](const QString& title, const QString& text) { notices << title + QLatin1Char('/') + text; });
        delegate.wireEditorEntries();
    }
    void TearDown() override {
        for (EditorWindowController* e : EditorRegistry::shared().openEditors()) e->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        UserMsg::setNoticeHandler(nullptr);
    }
    static std::vector<EditorWindowController*> open() { return EditorRegistry::shared().openEditors(); }
    // Pictures from files and the kept last one are read off the GUI
    // thread: waits until each is in its editor or refused.
    void settle() {
        ASSERT_TRUE(test::waitFor([this] { return delegate.pictureOpener().pending() == 0; }));
        test::spin(20);
    }

    AppDelegate delegate;
    QStringList notices;
};

TEST_F(EditorEntries, HooksAreInstalled) {
    const EditorHooks& hooks = EditorRegistry::shared().hooks();
    EXPECT_TRUE(hooks.captureForEditor);
    EXPECT_TRUE(hooks.openSettings);
    EXPECT_TRUE(EditorHandOff::shared().available()) << "the result panel offers Edit";
    // No editor has closed yet in this program (this test runs first).
    ASSERT_FALSE(EditorRegistry::shared().lastClosed());
    delegate.reopenLastEditorAction();
    test::spin(20);
    EXPECT_EQ(notices, QStringList{QStringLiteral("No editor to reopen/Edit a grab first.")});
    EXPECT_TRUE(open().empty());
}

// The first editor reads Pikora's preferences where the settings import
// and the takeover read them (the domain file in the home folder).
TEST_F(EditorEntries, TheFirstEditorTakesPikorasEditorHabitsFromItsPreferences) {
    const QString file = qEnvironmentVariable("HOME") + QStringLiteral("/Library/Preferences/cc.qvaren.pikora.plist");
    QDir().mkpath(QFileInfo(file).path());
    prefs::Changes changes;
    changes.insert(QStringLiteral("defaultColor"), PlistValue(QStringLiteral("#00FF00")));
    changes.insert(QStringLiteral("copyOnEsc"), PlistValue(false));
    ASSERT_TRUE(prefs::updateFile(file, changes));
    Defaults::standard().remove(QStringLiteral("editor.pikoraImportDone"));
    Defaults::standard().remove(QStringLiteral("editor.color"));
    Defaults::standard().remove(QStringLiteral("editor.escapeCopies"));

    EditorOpenRequest request;
    request.picture = picture(200, 120, Qt::gray);
    delegate.openEditor(request);
    ASSERT_EQ(open().size(), 1u);
    EXPECT_EQ(open().front()->memory().color(), (AnnotationRGBA{0, 1, 0, 1}));
    EXPECT_FALSE(open().front()->memory().escapeCopies());
    EXPECT_TRUE(Defaults::standard().boolean(QStringLiteral("editor.pikoraImportDone")));
    QFile::remove(file);
    Defaults::standard().remove(QStringLiteral("editor.color"));
    Defaults::standard().remove(QStringLiteral("editor.escapeCopies"));
}

TEST_F(EditorEntries, ACardHandsOverTheCleanGrabItsStampAndItsMarks) {
    Annotation arrow;
    arrow.id = QUuid::createUuid();
    arrow.tool = AnnotationTool::arrow;
    arrow.points = {Point(10, 10), Point(80, 60)};
    CardEditRequest r;
    r.picture = picture(320, 200, Qt::darkGreen);
    r.historyID = 501;
    r.stamp = StampSpec{};
    r.stamp->text = QStringLiteral("10:00");
    r.stampOn = true;
    r.marks.append(*markToJson(arrow));
    r.marks.append(QJsonObject{{QStringLiteral("tool"), QStringLiteral("lasso")}});  // not a mark: left out
    r.visibleFrame = Rect(0, 0, 1280, 800);
    r.pointScale = 2;
    delegate.openEditorForCard(r);
    ASSERT_EQ(open().size(), 1u);
    EditorWindowController* e = open().front();
    EXPECT_EQ(e->historyID(), std::optional<int64_t>(501));
    EXPECT_EQ(e->baseImage().size(), QSize(320, 200));
    ASSERT_TRUE(e->stampState());
    EXPECT_TRUE(e->stampState()->on);
    EXPECT_EQ(e->pointScale(), 2);
    EXPECT_EQ(e->canvas()->annotations(), std::vector<Annotation>{arrow});
    ASSERT_TRUE(e->use());
    EXPECT_EQ(e->use()->handedMarks, 1);
}

TEST_F(EditorEntries, AHistoryRowOpensItsPictureOnceAndAMissingFileSaysSo) {
    const QString path = test::freshDir() + QStringLiteral("/grab.png");
    ASSERT_TRUE(picture(400, 300, Qt::darkBlue).save(path));
    CaptureRecord row;
    row.id = 502;
    row.kind = QStringLiteral("image");
    row.imagePath = path;
    delegate.openHistoryRowInEditor(row);
    settle();
    delegate.openHistoryRowInEditor(row);
    settle();
    ASSERT_EQ(open().size(), 1u) << "one editor per row";
    EXPECT_EQ(open().front()->historyID(), std::optional<int64_t>(502));
    EXPECT_EQ(open().front()->baseImage().size(), QSize(400, 300));

    row.id = 503;
    row.imagePath = path + QStringLiteral(".gone");
    delegate.openHistoryRowInEditor(row);
    settle();  // notices come on a later turn
    EXPECT_EQ(open().size(), 1u);
    EXPECT_EQ(notices, QStringList{QStringLiteral("Could not open that image/grab.png.gone")});
}

TEST_F(EditorEntries, TheResultPanelsEditAndReopenReachTheSameOpener) {
    EditorRequest request;
    request.picture = picture(200, 120, Qt::gray);
    request.historyID = 504;
    ASSERT_TRUE(EditorHandOff::shared().open(request));
    ASSERT_EQ(open().size(), 1u);
    EditorWindowController* e = open().front();
    EXPECT_EQ(e->historyID(), std::optional<int64_t>(504));
    e->close();
    ASSERT_TRUE(EditorRegistry::shared().lastClosed());
    EXPECT_EQ(EditorRegistry::shared().lastClosed()->image.size(), QSize(200, 120));
    delegate.reopenLastEditorAction();
    settle();
    ASSERT_EQ(open().size(), 1u);
    EXPECT_FALSE(open().front()->historyID()) << "a reopened editor writes no session";
    EXPECT_EQ(open().front()->baseImage().size(), QSize(200, 120));
}

// Reopen Last Editor reads the kept picture back from its scratch file and
// decodes it on the opener's pool: a large picture that takes a good while
// to decode holds the GUI thread at no step until its editor opens.
TEST_F(EditorEntries, ReopeningALargePictureReadsItBackOffTheGuiThread) {
    // Noise, which compresses badly and decodes slowly.
    QImage noise(6000, 4000, QImage::Format_RGB32);
    QRandomGenerator random(7);
    for (int y = 0; y < noise.height(); ++y)
        random.fillRange(reinterpret_cast<quint32*>(noise.scanLine(y)), noise.width());
    EditorRequest request;
    request.picture = noise;
    ASSERT_TRUE(EditorHandOff::shared().open(request));
    ASSERT_EQ(open().size(), 1u);
    open().front()->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(EditorRegistry::shared().lastClosed());
    ASSERT_TRUE(test::waitFor([] { return EditorRegistry::shared().lastClosed()->image.compressed(); }, 60000));
    ASSERT_EQ(EditorRegistry::shared().lastClosed()->image.bytesInMemory(), 0) << "kept on disk";

    test::HoldWatch watch;
    ASSERT_TRUE(test::runAsEvent([this] { delegate.reopenLastEditorAction(); }));
    ASSERT_TRUE(test::waitFor([this] { return open().size() == 1; }, 60000)) << "the editor never reopened";
    // The reading's steps are events of the program's; a stretch of Qt's X
    // plugin outside any event (the new window's own X work) is not one,
    // nor the opened editor's own first paint (a hold of its own).
    for (const HoldMeter::Hold& h : watch.holds())
        EXPECT_TRUE(h.event == QStringLiteral("none") || h.receiver.contains(QStringLiteral("editorWindow")))
            << watch.describe().toStdString();
    EXPECT_EQ(open().front()->baseImage().convertToFormat(QImage::Format_RGB32), noise);
}

} // namespace
} // namespace tw
