// Quick edit on a card, drawn on the editor's own canvas: the tool it opens
// with, its size and place, Done (the edited picture onto the clipboard and
// the card), Escape (the marks kept for the next opening, which edits the
// unedited grab again), All Tools (the unedited grab and the marks to the
// editor, every card closed), and a render of it to look at.
#include "cards/card_fixture.h"

#include "editor/canvas/canvas_controller.h"
#include "editor/compositor/compositor_fixtures.h"
#include "editor/model/annotation_json.h"
#include "editor/window/quick_canvas_view.h"
#include "cards/thumbnail_views.h"
#include "platform/appearance.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QKeyEvent>
#include <QTest>
#include <QUndoStack>
#include <cstdlib>

namespace tw::test {
namespace {

const Rect kVisible(0, 0, 1440, 900);

// An arrow in picture pixels of a 600 x 400 grab.
Annotation arrowAcross(int seed) { return arrowMark(Point(100, 100), Point(500, 300), 12, seed); }

class QuickEdit : public CardFixture {
protected:
    void SetUp() override {
        CardFixture::SetUp();
        // The card stays until closed: at the fixture's pace it would fade
        // after 60 ms, before a loaded machine gets to open its quick edit.
        set("thumbnailSeconds", PlistValue(int64_t(0)));
        CardEnv e = env();
        e.makeQuickCanvas = [this](const QuickCanvasSetup& setup) {
            setups.push_back(setup);
            auto canvas = std::make_unique<EditorQuickCanvas>(setup);
            last = canvas.get();
            return canvas;
        };
        stack_ = std::make_unique<ThumbnailStack>(e);
        stack_->setOnEdit([this](const CapturedShot& shot, const CardMarks& marks) { edits.push_back({shot, marks}); });
        stack_->setWriteClipboard([this](const QByteArray& png) { clipboard.push_back(png); });
    }
    ThumbnailController* open(const CapturedShot& shot) {
        stack_->show(shot, false);
        EXPECT_TRUE(waitFor([this] { return settled(); }, 10000));
        if (!card()) return nullptr;
        card()->editAction();
        EXPECT_TRUE(card()->inQuickEdit());
        return card();
    }
    void draw(const Annotation& mark) {
        CanvasController& c = last->overlay()->controller();
        std::vector<Annotation> marks = c.annotations();
        const std::vector<Annotation> old = marks;
        marks.push_back(mark);
        c.commitChange(old, marks, QStringLiteral("arrow"));
    }

    std::vector<QuickCanvasSetup> setups;
    EditorQuickCanvas* last = nullptr;
    std::vector<std::pair<CapturedShot, CardMarks>> edits;
    std::vector<QByteArray> clipboard;
};

TEST(QuickEditGeometry, SizeAndPlaceFollowThePictureAndTheSetting) {
    pinFont();
    const QString title = ThumbnailController::quickTitle(QStringLiteral("crop"));
    const double header = ThumbnailController::headerHeight(title);
    // Centred on a 1440 x 900 frame: 558 high at most (62 %), 893 wide; a
    // 3024 x 1964 grab is limited by the height.
    Rect f = ThumbnailController::quickFrame(QuickEditPlacement::Center, ThumbnailPlacement::BottomRight, kVisible,
                                             header, 3024, 1964);
    EXPECT_EQ(f.height(), 558 + header + 60);
    EXPECT_EQ(f.width(), std::round(558.0 / 1964 * 3024) + 20);
    EXPECT_NEAR(f.midX(), 720, 0.5);
    // At the thumbnail: a 100 x 100 grab is enlarged to 340 x 340, the panel
    // 460 wide, grown from the card's corner.
    f = ThumbnailController::quickFrame(QuickEditPlacement::AtThumbnail, ThumbnailPlacement::BottomRight, kVisible,
                                        header, 100, 100);
    EXPECT_EQ(f, Rect(1440 - 16 - 460, 16, 460, 340 + header + 60));
    const Rect canvas = ThumbnailController::quickCanvasFrame(f.size, header, 100, 100);
    EXPECT_EQ(canvas, Rect(60, 60, 340, 340));
    // No picture size: the canvas takes its whole width.
    f = ThumbnailController::quickFrame(QuickEditPlacement::AtThumbnail, ThumbnailPlacement::TopLeft, kVisible, header,
                                        0, 0);
    EXPECT_EQ(f.width(), 540);
}

TEST_F(QuickEdit, OpensWithItsOwnToolsOnly) {
    set("editor.lastTool", PlistValue(QStringLiteral("pen")));
    EXPECT_EQ(ThumbnailController::quickOpeningTool(*store_), QStringLiteral("crop"));
    set("editor.lastTool", PlistValue(QStringLiteral("blur")));
    ThumbnailController* c = open(shotOf(600, 400, kVisible));
    ASSERT_NE(c, nullptr) << "the card went before it opened";
    EXPECT_EQ(c->quickCanvas()->currentTool(), QStringLiteral("blur"));
    EXPECT_EQ(c->headerTitleField()->text(), QStringLiteral("Drag over what to blur"));
    EXPECT_TRUE(c->quickToolButton(QStringLiteral("blur"))->isOn());
    EXPECT_EQ(c->panel()->accessibleName(), QStringLiteral("Quick edit"));
    EXPECT_FALSE(c->quickUndoButton()->isEnabled());
    ASSERT_EQ(setups.size(), 1u);
    EXPECT_EQ(setups[0].base.size(), QSize(600, 400));

    // A click on Arrow is remembered; the switch to the arrow after a crop is not.
    c->quickToolButton(QStringLiteral("arrow"))->click();
    EXPECT_EQ(store_->stringValue(QStringLiteral("editor.lastTool")), std::optional<QString>(QStringLiteral("arrow")));
    EXPECT_EQ(c->headerTitleField()->text(), QStringLiteral("Drag to draw an arrow"));
    set("editor.lastTool", PlistValue(QStringLiteral("crop")));
    c->setQuickTool(QStringLiteral("crop"), false);
    Annotation crop;
    crop.tool = AnnotationTool::crop;
    crop.id = QUuid::createUuid();
    crop.rect = Rect(50, 50, 300, 200);
    draw(crop);
    EXPECT_EQ(c->quickCanvas()->currentTool(), QStringLiteral("arrow"));
    EXPECT_EQ(store_->stringValue(QStringLiteral("editor.lastTool")), std::optional<QString>(QStringLiteral("crop")));
    spin(10);
    EXPECT_TRUE(c->quickUndoButton()->isEnabled());
    c->quickUndoButton()->click();
    EXPECT_TRUE(last->overlay()->controller().annotations().empty());
    EXPECT_FALSE(c->quickUndoButton()->isEnabled());
}

TEST_F(QuickEdit, DoneCopiesTheEditAndTheCardShowsIt) {
    ThumbnailController* c = open(shotOf(600, 400, kVisible));
    ASSERT_NE(c, nullptr) << "the card went before it opened";
    // Without marks Done changes and copies nothing.
    c->quickDoneAction();
    EXPECT_FALSE(c->inQuickEdit());
    EXPECT_TRUE(clipboard.empty());
    EXPECT_EQ(c->shot()->method, CaptureMethod::Area);

    c->editAction();
    draw(arrowAcross(1));
    c->quickDoneAction();
    // The card goes back at once; the edit is made on a pool.
    EXPECT_FALSE(c->inQuickEdit());
    ASSERT_TRUE(waitFor([&] { return !clipboard.empty(); }, 10000));
    ASSERT_EQ(clipboard.size(), 1u);
    const QImage copied = QImage::fromData(clipboard[0], "PNG");
    EXPECT_EQ(copied.size(), QSize(600, 400));
    EXPECT_NE(copied.pixelColor(300, 400 - 200), QColor(40, 120, 200)) << "the arrow is in the copy";
    EXPECT_EQ(c->shot()->method, CaptureMethod::Edited);
    EXPECT_FALSE(c->shot()->savedPath);
    EXPECT_TRUE(c->showsEdit());
    EXPECT_EQ(c->previewImage()->image().cacheKey(), c->shot()->image.cacheKey());
    EXPECT_EQ(c->panel()->accessibleName(), QStringLiteral("Edited image copied to the clipboard"));
    EXPECT_TRUE(announced_.contains(QStringLiteral("Tarnwick. Edited image copied to the clipboard. 600 by 400.")))
        << announced_.join(QLatin1Char('|')).toStdString();
    // A saved file arriving now belongs to the unedited grab, not the edit.
    stack_->attach(c->shot()->id, 44, QStringLiteral("/saved/grab.png"), std::nullopt);
    EXPECT_FALSE(c->shot()->savedPath);
    EXPECT_EQ(c->quickSource()->historyID, std::optional<int64_t>(44));

    // Opening again edits the unedited grab, with the marks.
    c->editAction();
    EXPECT_EQ(setups.back().base.pixelColor(300, 200), QColor(40, 120, 200));
    EXPECT_EQ(last->overlay()->controller().annotations(), std::vector<Annotation>{arrowAcross(1)});
}

// Return goes to Done, its shortcut: the canvas keeps only the keys it
// uses, and with no region Return is not one of them.
TEST_F(QuickEdit, ReturnIsDone) {
    ThumbnailController* c = open(shotOf(600, 400, kVisible));
    ASSERT_NE(c, nullptr) << "the card went before it opened";
    draw(arrowAcross(1));
    c->panel()->activateWindow();
    ASSERT_TRUE(waitFor([&] { return QApplication::activeWindow() == c->panel(); }, 10000));
    last->focus();
    ASSERT_EQ(QApplication::focusWidget(), last->overlay());
    QTest::keyClick(last->overlay(), Qt::Key_Return);
    // A button's shortcut clicks it the way a click looks: a moment later.
    ASSERT_TRUE(waitFor([&] { return !clipboard.empty(); }, 10000)) << "Return did not reach Done";
    ASSERT_TRUE(waitFor([&] { return c->showsEdit(); }, 10000));
    ASSERT_EQ(clipboard.size(), 1u);
    const QImage copied = QImage::fromData(clipboard[0], "PNG");
    EXPECT_EQ(copied.size(), QSize(600, 400));
    EXPECT_NE(copied.pixelColor(300, 400 - 200), QColor(40, 120, 200)) << "the arrow is in the copy";
    EXPECT_FALSE(c->inQuickEdit());
    EXPECT_TRUE(c->showsEdit());
    EXPECT_EQ(c->previewImage()->image().cacheKey(), c->shot()->image.cacheKey());
}

// Either Return key is Done with any modifier the canvas gives no meaning
// (it keeps Ctrl+Return for the marker's ends), and Escape with any
// modifier leaves quick edit, from the canvas and from a button alike.
TEST_F(QuickEdit, EveryReturnIsDoneAndEveryEscapeLeaves) {
    struct Case {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool onButton;  // the keyboard on a tool button (reached with Tab)
        bool done;      // Done, else leaving
    };
    const Case cases[] = {
        {"keypad Enter", Qt::Key_Enter, Qt::KeypadModifier, false, true},
        {"Shift+Return", Qt::Key_Return, Qt::ShiftModifier, false, true},
        {"Alt+keypad Enter", Qt::Key_Enter, Qt::AltModifier | Qt::KeypadModifier, false, true},
        {"Shift+Return on a button", Qt::Key_Return, Qt::ShiftModifier, true, true},
        {"Shift+Escape", Qt::Key_Escape, Qt::ShiftModifier, false, false},
        {"Ctrl+Escape on a button", Qt::Key_Escape, Qt::ControlModifier, true, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        clipboard.clear();
        ThumbnailController* c = open(shotOf(600, 400, kVisible));
        ASSERT_NE(c, nullptr) << "the card went before it opened";
        draw(arrowAcross(1));
        c->panel()->activateWindow();
        ASSERT_TRUE(waitFor([&] { return QApplication::activeWindow() == c->panel(); }, 10000));
        last->focus();
        QWidget* target = last->overlay();
        if (k.onButton) {
            QTest::keyClick(target, Qt::Key_Tab);
            target = QApplication::focusWidget();
            ASSERT_EQ(target, c->quickToolButton(QStringLiteral("crop")));
        }
        QTest::keyClick(target, k.key, k.modifiers);
        if (k.done) {
            ASSERT_TRUE(waitFor([&] { return !clipboard.empty() && c->showsEdit(); }, 10000)) << "not Done";
        } else {
            EXPECT_TRUE(clipboard.empty());
            EXPECT_FALSE(c->showsEdit());
        }
        EXPECT_FALSE(c->inQuickEdit());
        stack_->dismiss();
        ASSERT_TRUE(waitFor([&] { return stack_->cards().empty(); }, 10000));
    }
}

// Tab goes from the canvas along the panel's buttons (the canvas has no
// use for it here), with a ring that shows where the keyboard is; Space
// on a tool picks it and gives the keyboard back to the canvas; Escape
// on a button leaves quick edit as it does on the canvas.
TEST_F(QuickEdit, TabMovesAlongThePanel) {
    ThumbnailController* c = open(shotOf(600, 400, kVisible));
    ASSERT_NE(c, nullptr) << "the card went before it opened";
    draw(arrowAcross(1));
    c->panel()->activateWindow();
    ASSERT_TRUE(waitFor([&] { return QApplication::activeWindow() == c->panel(); }, 10000));
    last->focus();
    ASSERT_EQ(QApplication::focusWidget(), last->overlay());
    ThumbnailActionButton* crop = c->quickToolButton(QStringLiteral("crop"));
    ThumbnailActionButton* arrow = c->quickToolButton(QStringLiteral("arrow"));
    const QImage unfocused = crop->grab().toImage();

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), crop) << "Tab stayed on the canvas";
    // The ring: accent ink down the button's left edge, not there without focus.
    const QImage focused = crop->grab().toImage();
    const QColor accent = Appearance::color(ColorRole::ControlAccent, Appearance::effectiveLook(crop));
    const QPoint onRing(int(2 * focused.devicePixelRatio()), focused.height() / 2);
    const QColor seen = focused.pixelColor(onRing);
    EXPECT_LT(std::abs(seen.red() - accent.red()) + std::abs(seen.green() - accent.green()) +
                  std::abs(seen.blue() - accent.blue()),
              40)
        << "no focus ring";
    EXPECT_GT(seen.alpha(), 200);
    EXPECT_NE(unfocused.pixelColor(onRing).rgba(), seen.rgba());

    QTest::keyClick(crop, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), arrow);
    QTest::keyClick(arrow, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), crop);
    QTest::keyClick(crop, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), last->overlay()) << "Shift-Tab does not come back to the canvas";
    EXPECT_TRUE(c->inQuickEdit());
    EXPECT_EQ(last->overlay()->controller().annotations().size(), 1u) << "Tab changed the marks";

    // Space on a tool picks it; the canvas has the keyboard again.
    QTest::keyClick(last->overlay(), Qt::Key_Tab);
    QTest::keyClick(crop, Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), arrow);
    QTest::keyClick(arrow, Qt::Key_Space);
    EXPECT_TRUE(waitFor([&] { return c->quickCanvas()->currentTool() == QStringLiteral("arrow"); }, 10000));
    EXPECT_TRUE(arrow->isOn());
    EXPECT_EQ(QApplication::focusWidget(), last->overlay());

    // Escape on a button leaves quick edit with the marks kept.
    QTest::keyClick(last->overlay(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), crop);
    QTest::keyClick(crop, Qt::Key_Escape);
    EXPECT_FALSE(c->inQuickEdit()) << "Escape on a button did not leave quick edit";
    EXPECT_TRUE(clipboard.empty());
    EXPECT_EQ(c->quickMarks().size(), 1);
}

TEST_F(QuickEdit, EscapeKeepsTheMarksAndAllToolsHandsOverTheUneditedGrab) {
    CapturedShot shot = shotOf(600, 400, kVisible);
    QImage stamped = shot.image.copy();
    stamped.fill(Qt::black);
    shot.unstamped = shot.image;
    shot.image = stamped;
    shot.stamp = StampSpec{};
    shot.stamp->text = QStringLiteral("10:00");
    ThumbnailController* c = open(shot);
    ASSERT_NE(c, nullptr) << "the card went before it opened";
    EXPECT_EQ(setups.back().base.pixelColor(5, 5), QColor(40, 120, 200)) << "marks go under the stamp";
    EXPECT_TRUE(setups.back().stamp);
    draw(arrowAcross(1));

    QKeyEvent escapeKey(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(last->overlay(), &escapeKey);
    EXPECT_FALSE(c->inQuickEdit());
    EXPECT_TRUE(clipboard.empty());
    EXPECT_EQ(c->quickMarks().size(), 1);
    c->editAction();
    EXPECT_EQ(last->overlay()->controller().annotations().size(), 1u);
    draw(arrowAcross(2));

    c->quickAllToolsAction();
    ASSERT_EQ(edits.size(), 1u);
    EXPECT_EQ(edits[0].first.image.cacheKey(), stamped.cacheKey()) << "the grab as it was";
    EXPECT_TRUE(edits[0].first.unstamped);
    EXPECT_EQ(edits[0].second.size(), 2);
    EXPECT_TRUE(stack_->cards().empty() || !stack_->cards().back()->panel()) << "every card closed";
}

TEST_F(QuickEdit, RendersToLookAt) {
    ThumbnailController* c = open(shotOf(600, 400, kVisible, QColor(230, 232, 236)));
    ASSERT_NE(c, nullptr) << "the card went before it opened";
    draw(arrowAcross(1));
    spin(50);
    const QImage shot = c->panel()->grab().toImage();
    const QString dir = qEnvironmentVariable("TW_TEST_TMP", QDir::tempPath()) + QStringLiteral("/editor-window");
    QDir().mkpath(dir);
    ASSERT_TRUE(shot.save(dir + QStringLiteral("/quick-edit.png")));
}

} // namespace
} // namespace tw::test
