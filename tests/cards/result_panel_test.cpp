// The Copy Text result panel on the offscreen platform: where it opens
// beside the grabbed area, its size for short, empty and long texts, which
// buttons it offers and what they do, the two monitors that close it
// (Escape anywhere in the program is swallowed, other keys pass), and the
// panel drawn in both looks for a person to look at.
#include "cards/pin_manager.h"
#include "cards_test_util.h"
#include "platform/appearance.h"
#include "support/test_env.h"
#include "text/ui/editor_hand_off.h"
#include "text/ui/result_panel.h"

#include <QAbstractButton>
#include <QDir>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QScrollBar>
#include <QTextEdit>
#include <gtest/gtest.h>

using namespace tw;
using tw::test::spin;
using tw::test::waitFor;

namespace {

// Coordinates here are y-up, so a rect's y is its bottom edge. The screen is 900 high and this
// visible frame 875, which leaves 25 points at the top that a panel must stay out of.
const Rect kDesk(0, 0, 1440, 875);

// A press monitor the test fires by hand.
class FakePresses {
public:
    // The returned function captures this, so the object must outlive every popover that uses it.
    // Each call stores the newest handler and hands back a watch whose lifetime stands for the
    // monitoring.
    std::function<std::unique_ptr<InputWatch>(std::function<void()>)> monitor() {
        return [this](std::function<void()> onPress) -> std::unique_ptr<InputWatch> {
            handler_ = std::move(onPress);
            return std::make_unique<Watch>(this);
        };
    }
    void pressElsewhere() {
        if (handler_) {
            // Runs a copy, because the handler closes the popover, which destroys the watch, which
            // clears handler_. Calling handler_ directly would destroy the function while it is
            // still running.
            auto run = handler_;
            run();
        }
    }
    // Number of watches alive: 1 while a panel is open, 0 once it is closed. A higher count would
    // mean a replaced panel left its monitor behind.
    int live = 0;

private:
    class Watch : public InputWatch {
    public:
        explicit Watch(FakePresses* f) : f_(f) { ++f_->live; }
        ~Watch() override {
            --f_->live;
            // Clears the handler whichever watch set it, so an old watch has to go before a new
            // one starts. After this, pressElsewhere does nothing.
            f_->handler_ = nullptr;
        }

    private:
        FakePresses* f_;
    };
    std::function<void()> handler_;
};

QImage picture(int w, int h) {
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(QColor(30, 140, 90));
    return img;
}

class ResultPanelTest : public ::testing::Test {
protected:
    // The pin manager is built first because the popover's environment takes a raw pointer to it.
    // Scale 2 and the fixed frame make pin sizes and positions exact, and reduced motion avoids
    // waiting for animations.
    void SetUp() override {
        tw::test::pinFont();
        PinEnv pinEnv;
        pinEnv.mainVisibleFrame = [] { return std::optional<Rect>(kDesk); };
        pinEnv.visibleFrames = [] { return std::vector<Rect>{kDesk}; };
        pinEnv.mainScale = [] { return std::optional<double>(2); };
        pinEnv.timing.reduceMotion = [] { return true; };
        pins_ = std::make_unique<PinManager>(pinEnv);
        ResultEnv env;
        env.pins = pins_.get();
        env.screens = [] { return std::vector<ResultScreen>{{Rect(0, 0, 1440, 900), kDesk}}; };
        env.monitorPresses = presses_.monitor();
        popover_ = std::make_unique<ResultPopover>(env);
    }
    void TearDown() override {
        // The popover goes before the pin manager it points to. The members are declared in the
        // order presses, pins, popover, so default destruction would keep the same order.
        popover_.reset();
        pins_.reset();
        spin(20);
    }

    // The picture is 600 x 200 pixels at scale 2, so 300 x 100 points, the same size as the area
    // in near. The callbacks are left unset: a test that wants Edit or Copy JSON has to add them,
    // since the json text alone brings no button.
    ResultRequest request(QString text = QStringLiteral("Invoice 2024-0117\nTotal due: 1,204.50")) {
        ResultRequest r;
        r.ocrText = std::move(text);
        r.image = picture(600, 200);
        r.near = Rect(300, 400, 300, 100);
        r.scale = 2;
        r.json = QStringLiteral("{}");
        return r;
    }

    FakePresses presses_;
    std::unique_ptr<PinManager> pins_;
    std::unique_ptr<ResultPopover> popover_;
};

} // namespace

TEST(ResultPanelWords, CodesFollowTheTextEachAsQR) {
    EXPECT_EQ(ResultPopover::displayText(QStringLiteral("hello"), {}), QStringLiteral("hello"));
    // The line break before a code stays even when there is no text ahead of it.
    EXPECT_EQ(ResultPopover::displayText(QString(), {QStringLiteral("https://example.org")}),
              QStringLiteral("\nQR: https://example.org"));
    EXPECT_EQ(ResultPopover::displayText(QStringLiteral("a"), {QStringLiteral("4006381333931"), QStringLiteral("x")}),
              QStringLiteral("a\nQR: 4006381333931\nQR: x"));
}

TEST(ResultPanelPlaces, BelowTheAreaAboveWhenThereIsNoRoomAndInsideTheScreen) {
    const std::vector<ResultScreen> one{{Rect(0, 0, 1440, 900), kDesk}};
    const Size panel(400, 150);
    struct Case {
        const char* what;
        Rect near;
        std::vector<ResultScreen> screens;
        // The lower left corner of the panel, since y grows upwards.
        Point want;
    };
    // The panel is 400 x 150 with a gap of 8. Below the first area: 400 - 8 - 150 = 242. For the
    // second that gives -58, off the screen, so it goes above: 100 + 100 + 8 = 208. In the third,
    // above would start at 828 and end at 978, past 875, so it is held at 875 - 8 - 150 = 717. The
    // right edge gives 1440 - 8 - 400 = 1032, and the 1280 wide fallback desk 872.
    const Case cases[] = {
        {"8 points below", Rect(300, 400, 300, 100), one, {300, 242}},
        {"near the bottom: 8 points above", Rect(300, 100, 300, 100), one, {300, 208}},
        {"above, but under the top", Rect(300, 20, 300, 800), one, {300, 717}},
        {"near the right edge: ends 8 inside", Rect(1300, 400, 100, 100), one, {1032, 242}},
        {"left of the visible frame: starts 8 inside", Rect(-200, 400, 100, 100), one, {8, 242}},
        {"no screens: a 1280 x 800 desk", Rect(1200, 400, 50, 50), {}, {872, 242}},
        {"the screen holding the corner", Rect(1500, 400, 100, 100),
         {{Rect(0, 0, 1440, 900), kDesk}, {Rect(1440, 0, 1920, 1080), Rect(1440, 0, 1920, 1050)}}, {1500, 242}},
        {"no screen holds it: the main one", Rect(-900, 400, 100, 100),
         {{Rect(0, 0, 1440, 900), kDesk}, {Rect(1440, 0, 1920, 1080), Rect(1440, 0, 1920, 1050)}}, {8, 242}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ResultPopover::origin(panel, c.near, c.screens), c.want) << c.what;
}

TEST_F(ResultPanelTest, ThePanelFitsItsTextUpToTwoHundredTwenty) {
    const int line = int(std::ceil(QFontMetricsF(ResultPanel::bodyFont()).height()));
    // Empty text still gives a panel with its buttons.
    EXPECT_GE(ResultPanel::textAreaHeight(QString()), line);
    popover_->show(request(QString()));
    ResultPanel* p = popover_->panel();
    ASSERT_TRUE(p);
    // The 88 points around the text are 40 above it and 48 below; the long text further down shows
    // the same split.
    EXPECT_EQ(p->height(), ResultPanel::textAreaHeight(QString()) + 88);
    EXPECT_EQ(p->width(), 400);
    EXPECT_EQ(p->actionTitles(), (QStringList{QStringLiteral("Pin Image"), QStringLiteral("Pin Text")}));

    // Two lines.
    const int two = ResultPanel::textAreaHeight(QStringLiteral("one\ntwo"));
    // Loose bounds rather than an exact height, because the line height comes from the font in
    // use.
    EXPECT_GT(two, line + 4);
    EXPECT_LT(two, 3 * line + 4);
    EXPECT_FALSE(ResultPanel::needsScroller(QStringLiteral("one\ntwo")));

    // A long text: 220 points and a scroller; the panel is 308 high.
    QString longText;
    for (int i = 0; i < 40; ++i)
        longText += QStringLiteral("Line %1 of the recognised page\n").arg(i);
    EXPECT_EQ(ResultPanel::textAreaHeight(longText), 220);
    EXPECT_TRUE(ResultPanel::needsScroller(longText));
    popover_->show(request(longText));
    // Each show makes a new panel, so the pointer has to be fetched again.
    p = popover_->panel();
    EXPECT_EQ(p->height(), 308);
    EXPECT_EQ(p->textView()->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    // Across: 14 + 372 + 14 = 400. Down: 40 + 220 + 48 = 308.
    EXPECT_EQ(p->textView()->geometry(), QRect(14, 40, 372, 220));
    EXPECT_EQ(p->textView()->toPlainText(), longText);
}

TEST_F(ResultPanelTest, ButtonsAreThoseWithSomethingToDoAndNoneOfThemCloses) {
    // Without picture, edit and JSON: Pin Text alone.
    ResultRequest bare = request();
    bare.image = QImage();
    popover_->show(bare);
    EXPECT_EQ(popover_->panel()->actionTitles(), QStringList{QStringLiteral("Pin Text")});
    EXPECT_FALSE(popover_->panel()->canPinImage());

    int edits = 0, copies = 0;
    ResultRequest full = request();
    full.codes = {QStringLiteral("https://example.org/a")};
    full.onEdit = [&] { ++edits; };
    full.onCopyJSON = [&] { ++copies; };
    popover_->show(full);
    ResultPanel* p = popover_->panel();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->actionTitles(), (QStringList{QStringLiteral("Pin Image"), QStringLiteral("Pin Text"),
                                              QStringLiteral("Edit"), QStringLiteral("Copy JSON")}));
    const QList<QAbstractButton*> buttons = p->actionButtons();
    ASSERT_EQ(buttons.size(), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(buttons[i]->text(), p->actionTitles()[i]);
    EXPECT_EQ(p->textView()->toPlainText(), full.ocrText + QStringLiteral("\nQR: https://example.org/a"));

    buttons[0]->click();  // Pin Image: over the grabbed area
    ASSERT_EQ(pins_->pins().size(), 1u);
    EXPECT_EQ(pins_->pins()[0]->naturalSize(), Size(300, 100));
    // The pin's frame is 11 points larger than the picture on the left and at the top only: 289 +
    // 311 = 600 is still the area's right edge, and the bottom stays at 400. The picture therefore
    // lies exactly over the grabbed area.
    EXPECT_EQ(pins_->pins()[0]->frame(), Rect(289, 400, 311, 111));
    buttons[1]->click();  // Pin Text: the text as copied, at the cascade
    ASSERT_EQ(pins_->pins().size(), 2u);
    // The pin takes the recognised text alone, without the QR line that the panel shows.
    EXPECT_EQ(pins_->pins()[1]->pinContent()->pinnedText(), std::optional<QString>(full.ocrText));
    buttons[2]->click();
    buttons[3]->click();
    EXPECT_EQ(edits, 1);
    EXPECT_EQ(copies, 1);
    EXPECT_EQ(popover_->panel(), p) << "an action closed the panel";
    // One monitor for presses elsewhere and one for Escape.
    EXPECT_EQ(popover_->monitorCount(), 2);

    // The close button closes.
    QPointer<ResultPanel> open(p);
    p->closeButton()->click();
    // The popover forgets the panel at once, but the widget dies later: the click comes from a
    // button inside it, which must survive its own signal.
    EXPECT_FALSE(popover_->panel());
    EXPECT_EQ(popover_->monitorCount(), 0);
    EXPECT_TRUE(waitFor([&] {
        // Qt holds deferred deletes back until a suitable event loop runs, so they are sent by
        // hand here. The QPointer turns null once the panel is really gone.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return open.isNull();
    }, 10000));
}

TEST_F(ResultPanelTest, EscapeAnywhereClosesAndIsSwallowedOtherKeysPass) {
    QLineEdit other;  // another window of the program, with the keys
    other.show();
    popover_->show(request());
    ASSERT_TRUE(popover_->panel());

    QKeyEvent a(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    // sendEvent delivers straight to the line edit, so the test does not depend on which window
    // has the focus.
    QCoreApplication::sendEvent(&other, &a);
    EXPECT_EQ(other.text(), QStringLiteral("a"));
    EXPECT_TRUE(popover_->panel());

    // Counts Escape presses that get as far as the line edit. Qt runs filters on the application
    // before those on the receiver, so a count of zero means the key was taken earlier. Returning
    // false lets every event go on.
    class Counter : public QObject {
    public:
        int escapes = 0;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape)
                ++escapes;
            return false;
        }
    } counter;
    other.installEventFilter(&counter);
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(&other, &esc);
    EXPECT_FALSE(popover_->panel());
    EXPECT_EQ(popover_->monitorCount(), 0);
    EXPECT_EQ(counter.escapes, 0) << "Escape reached the other window";

    // Closed: Escape goes where it was going again.
    QKeyEvent esc2(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(&other, &esc2);
    EXPECT_EQ(counter.escapes, 1);

    // A panel's own keys: Escape runs its close callback, other keys go on.
    ResultPanel panel;
    int closes = 0;
    panel.onClose = [&] { ++closes; };
    panel.setText(QStringLiteral("words"));
    QKeyEvent b(QEvent::KeyPress, Qt::Key_B, Qt::NoModifier, QStringLiteral("b"));
    QCoreApplication::sendEvent(&panel, &b);
    // A key event starts out accepted, so this shows that the key was explicitly ignored and left
    // for others.
    EXPECT_FALSE(b.isAccepted());
    EXPECT_EQ(closes, 0);
    QKeyEvent esc3(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(&panel, &esc3);
    EXPECT_EQ(closes, 1);
}

TEST_F(ResultPanelTest, APressInAnotherApplicationCloses) {
    popover_->show(request());
    EXPECT_EQ(presses_.live, 1);
    presses_.pressElsewhere();
    EXPECT_FALSE(popover_->panel());
    EXPECT_EQ(presses_.live, 0);
    // Closing destroyed the watch and with it the handler, so this second press finds nothing to
    // call.
    presses_.pressElsewhere();  // nothing left to close
}

TEST_F(ResultPanelTest, ASecondResultReplacesTheFirst) {
    popover_->show(request(QStringLiteral("first")));
    QPointer<ResultPanel> first = popover_->panel();
    popover_->show(request(QStringLiteral("second")));
    ASSERT_TRUE(popover_->panel());
    // Holds whether the first panel is still waiting for deletion or already gone, when the
    // QPointer gives null.
    EXPECT_NE(popover_->panel(), first.data());
    // Still two, not four: the first panel's monitors ended when it was replaced.
    EXPECT_EQ(popover_->monitorCount(), 2);
    EXPECT_EQ(presses_.live, 1);
    EXPECT_EQ(popover_->panel()->textView()->toPlainText(), QStringLiteral("second"));
    EXPECT_TRUE(waitFor([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return first.isNull();
    }, 10000));
    popover_->close();
    popover_->close();  // harmless
    EXPECT_EQ(popover_->monitorCount(), 0);
}

TEST(EditorHandOffTest, NoEditorNoEditAction) {
    EditorHandOff handOff;
    EXPECT_FALSE(handOff.available());
    // Without an opener the returned function is empty, which is what lets a caller leave the Edit
    // button out.
    EXPECT_FALSE(handOff.editAction({picture(10, 10), 7}));
    EXPECT_FALSE(handOff.open({picture(10, 10), 7}));
    std::optional<EditorRequest> opened;
    handOff.setOpener([&](const EditorRequest& r) { opened = r; });
    auto edit = handOff.editAction({picture(10, 10), 7});
    // Stops the test here if the function is empty, as calling an empty std::function throws.
    ASSERT_TRUE(edit);
    edit();
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->historyID, std::optional<int64_t>(7));
    EXPECT_EQ(opened->picture.size(), QSize(10, 10));
}

TEST_F(ResultPanelTest, ThePanelInBothLooks) {
    const QString out = qEnvironmentVariable("TW_BINARY_DIR", QDir::tempPath()) + QStringLiteral("/result-panel-look");
    QDir().mkpath(out);
    for (Look look : {Look::Light, Look::Dark}) {
        // The override is global state, so it is reset after the loop to keep later tests from
        // inheriting the dark look.
        Appearance::setOverride(look);
        ResultRequest r = request(QStringLiteral("Invoice 2024-0117\nAcme Supplies Ltd., 14 Harbour Road\n"
                                                 "Total due: 1,204.50 by 30 June"));
        r.codes = {QStringLiteral("https://pay.example.org/i/2024-0117")};
        // Empty callbacks are enough to make the Edit and Copy JSON buttons appear in the picture.
        r.onEdit = [] {};
        r.onCopyJSON = [] {};
        popover_->show(r);
        ResultPanel* p = popover_->panel();
        const QColor desk = look == Look::Dark ? QColor(30, 30, 34) : QColor(222, 226, 232);
        QImage img(p->size() + QSize(40, 40), QImage::Format_ARGB32_Premultiplied);
        img.fill(desk);
        // Drawn 20 points in, leaving a border of desk colour all round. With DrawChildren alone
        // the window background is not painted, so the desk can show through at the corners.
        p->contentView()->render(&img, QPoint(20, 20), QRegion(), QWidget::DrawChildren);
        EXPECT_TRUE(img.save(out + QStringLiteral("/") + Appearance::name(look) + QStringLiteral(".png")));
        // Rounded corners show the desk; the body is the panel's ground.
        EXPECT_EQ(QColor(img.pixel(21, 21)), desk);
        // Halfway across the 400 wide panel and 34 down, 6 points above the text view, so the
        // sample hits no recognised text.
        const QColor ground = QColor(img.pixel(20 + 200, 20 + 34));
        EXPECT_EQ(ground.lightness() > 128, look == Look::Light);
        popover_->close();
    }
    Appearance::setOverride(std::nullopt);
}
