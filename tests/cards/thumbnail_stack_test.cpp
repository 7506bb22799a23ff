// The card stack's columns and the cards' buttons on the offscreen platform:
// at most three cards over all displays, newest at the corner; what does
// not fit closes oldest first; a saved card's place kept for its banner;
// Show on a card whose save is under way; Pin, Edit and Copy Text through
// the flows the application installs; and the drag-out file.
#include "card_fixture.h"
#include "cards/global_space.h"
#include "core/app_settings.h"
#include "core/image_writer.h"
#include "platform/appearance.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>
#include <sys/stat.h>

using namespace tw;
using tw::test::shotOf;
using tw::test::spin;
using tw::test::waitFor;

namespace {

const Rect kTall(0, 0, 1440, 900);
const Rect kSecond(1440, 0, 1000, 700);

class StackTest : public tw::test::CardFixture {
protected:
    void SetUp() override {
        CardFixture::SetUp();
        set("thumbnailSeconds", PlistValue(int64_t(0)));  // no card fades while a column settles
    }
    // A grab of W x H on a display, with the PNG bytes the clipboard has.
    static CapturedShot grab(int w, int h, const Rect& visible = kTall, uint32_t display = 1,
                             QColor colour = QColor(40, 120, 200)) {
        CapturedShot s = shotOf(w, h, visible, colour, CaptureMethod::Area, display);
        s.png = PngData::ready(ImageWriter::pngData(s.image).value_or(QByteArray()));
        return s;
    }
    ThumbnailController* cardOf(const CapturedShot& shot) {
        for (ThumbnailController* c : stack_->cards())
            if (c->shot() && c->shot()->id == shot.id)
                return c;
        return nullptr;
    }
    static double heightOf(const CapturedShot& shot) {
        return ThumbnailController::cardSize(QStringLiteral("Area copied to the clipboard"), shot.image.width(),
                                             shot.image.height())
            .height;
    }
    void settle() {
        waitFor([&] {
            for (ThumbnailController* c : stack_->cards())
                if (c->panel() && c->panel()->isAnimating())
                    return false;
            return true;
        }, 3000);
    }
    void expectAt(const CapturedShot& shot, double x, double y) {
        ThumbnailController* c = cardOf(shot);
        ASSERT_TRUE(c) << "no card for the grab";
        EXPECT_EQ(c->restingFrame()->origin, Point(x, y));
        EXPECT_EQ(c->panel()->geometry(), GlobalSpace::toQt(*c->restingFrame()));
    }
};

} // namespace

// ---------------------------------------------------------------- columns

TEST(StackColumns, FramesFromTheCornerWithInsetAndGap) {
    const std::vector<Size> sizes{Size(260, 180), Size(260, 200)};
    using P = ThumbnailPlacement;
    struct Case {
        P where;
        Rect first, second;
    };
    const Case cases[] = {
        {P::BottomRight, Rect(1164, 16, 260, 180), Rect(1164, 204, 260, 200)},
        {P::TopRight, Rect(1164, 704, 260, 180), Rect(1164, 496, 260, 200)},
        {P::BottomCenter, Rect(590, 16, 260, 180), Rect(590, 204, 260, 200)},
        {P::TopCenter, Rect(590, 704, 260, 180), Rect(590, 496, 260, 200)},
        {P::BottomLeft, Rect(16, 16, 260, 180), Rect(16, 204, 260, 200)},
        {P::TopLeft, Rect(16, 704, 260, 180), Rect(16, 496, 260, 200)},
    };
    for (const Case& c : cases) {
        const auto frames = ThumbnailStack::stackedFrames(sizes, kTall, c.where);
        ASSERT_EQ(frames.size(), 2u);
        EXPECT_EQ(frames[0], c.first) << rawValue(c.where).toStdString();
        EXPECT_EQ(frames[1], c.second) << rawValue(c.where).toStdString();
    }
    EXPECT_TRUE(ThumbnailStack::stackedFrames({}, kTall, P::BottomRight).empty());
    // A centred column on an odd width rounds halves away from zero.
    EXPECT_EQ(ThumbnailStack::stackedFrames({Size(260, 100)}, Rect(0, 0, 1441, 900), P::TopCenter)[0].minX(), 591);
}

TEST(StackColumns, FittingCountsLeadingFramesInsideTheHeight) {
    const Rect v(0, 0, 1440, 900);
    struct Case {
        const char* what;
        std::vector<Rect> frames;
        int fitting;
    };
    const Case cases[] = {
        {"nothing", {}, 0},
        {"a lone frame that does not fit still counts", {Rect(0, 800, 260, 400)}, 1},
        {"all inside", {Rect(0, 16, 260, 180), Rect(0, 204, 260, 200)}, 2},
        {"the top edge with half a point to spare", {Rect(0, 16, 260, 180), Rect(0, 400.5, 260, 500)}, 2},
        {"past the half point", {Rect(0, 16, 260, 180), Rect(0, 400.6, 260, 500)}, 1},
        {"the bottom edge with half a point to spare", {Rect(0, 704, 260, 180), Rect(0, -0.5, 260, 200)}, 2},
        {"stops at the first that does not fit", {Rect(0, 16, 260, 180), Rect(0, 800, 260, 200), Rect(0, 20, 260, 10)}, 1},
        {"sideways is not tested", {Rect(0, 16, 260, 180), Rect(5000, 204, 260, 200)}, 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ThumbnailStack::fittingCount(c.frames, v), c.fitting) << c.what;
}

TEST_F(StackTest, ThreeCardsOverAllDisplaysNewestAtTheCorner) {
    ThumbnailStack& s = stack();
    // Three heights: preview bands of 132, 120 and 72 points.
    const CapturedShot a = grab(1000, 1000), b = grab(1000, 500), c = grab(1000, 300);
    s.show(a, false);
    s.show(b, false);
    s.show(c, false);
    settle();
    ASSERT_EQ(s.cards().size(), 3u);
    const double x = 1440 - 260 - 16;
    expectAt(c, x, 16);
    expectAt(b, x, 16 + heightOf(c) + 8);
    expectAt(a, x, 16 + heightOf(c) + 8 + heightOf(b) + 8);

    // The cap counts every display: a grab on another display closes the oldest.
    const CapturedShot d = grab(1000, 500, kSecond, 2);
    s.show(d, false);
    settle();
    ASSERT_EQ(s.cards().size(), 3u);
    EXPECT_FALSE(cardOf(a));
    ASSERT_TRUE(s.lastClosed());
    EXPECT_EQ(s.lastClosed()->id, a.id);
    expectAt(c, x, 16);
    expectAt(b, x, 16 + heightOf(c) + 8);
    expectAt(d, 1440 + 1000 - 260 - 16, 16);
    EXPECT_EQ(s.escapeCard(), cardOf(d));

    // At the top left the newest sits at the top and the column runs down.
    set("thumbnailPlacement", PlistValue(QStringLiteral("topLeft")));
    const CapturedShot e = grab(1000, 1000);
    s.show(e, false);
    settle();
    EXPECT_FALSE(cardOf(b));
    expectAt(e, 16, 900 - 16 - heightOf(e));
    expectAt(c, 16, 900 - 16 - heightOf(e) - 8 - heightOf(c));
    expectAt(d, 1440 + 16, 700 - 16 - heightOf(d));
}

TEST_F(StackTest, AColumnKeepsTheVisibleFrameOfItsFirstGrab) {
    ThumbnailStack& s = stack();
    const CapturedShot a = grab(1000, 500, kTall);
    // The display was made smaller before the second grab.
    const CapturedShot b = grab(1000, 500, Rect(0, 0, 1000, 800));
    s.show(a, false);
    s.show(b, false);
    settle();
    expectAt(b, 1440 - 260 - 16, 16);
    expectAt(a, 1440 - 260 - 16, 16 + heightOf(b) + 8);
}

TEST_F(StackTest, WhatDoesNotFitClosesOldestFirstButTheNewestStays) {
    ThumbnailStack& s = stack();
    const Rect shortScreen(0, 0, 800, 400);
    const CapturedShot a = grab(1000, 1000, shortScreen), b = grab(1000, 1000, shortScreen);
    s.show(a, false);
    s.show(b, false);
    ASSERT_EQ(s.cards().size(), 1u);
    EXPECT_TRUE(cardOf(b));
    EXPECT_EQ(s.lastClosed()->id, a.id);

    // Alone and still too tall: it stays.
    const CapturedShot tiny = grab(1000, 1000, Rect(0, 0, 800, 100));
    s.dismiss();
    s.show(tiny, false);
    ASSERT_EQ(s.cards().size(), 1u);
    EXPECT_TRUE(cardOf(tiny)->panel());
}

// ---------------------------------------------------------------- kept places

TEST_F(StackTest, ASavedCardsPlaceIsKeptForItsBannerAndGivenBack) {
    ThumbnailStack& s = stack();
    std::shared_ptr<SlotHold> hold;
    bool shownWhileSaving = false;
    s.setOnSave([&](const CapturedShot& shot) {
        shownWhileSaving = cardOf(shot) && cardOf(shot)->panel();
        hold = s.holdSavingSlot();
    });
    const CapturedShot a = grab(1000, 500), b = grab(1000, 300), c = grab(1000, 1000);
    s.show(a, false);
    s.show(b, false);
    s.show(c, false);
    settle();
    const Rect aBefore = *cardOf(a)->restingFrame(), bFrame = *cardOf(b)->restingFrame(),
               cBefore = *cardOf(c)->restingFrame();
    std::vector<Rect> moves;

    cardOf(b)->saveAction();  // the middle card
    EXPECT_TRUE(shownWhileSaving) << "the save runs before the card closes";
    ASSERT_TRUE(hold);
    hold->onMove = [&](const Rect& r) { moves.push_back(r); };
    EXPECT_FALSE(cardOf(b));
    ASSERT_EQ(s.holds().size(), 1u);
    EXPECT_EQ(hold->frame(), bFrame);
    EXPECT_EQ(hold->displayID(), 1u);
    settle();
    EXPECT_EQ(*cardOf(a)->restingFrame(), aBefore) << "the cards around it stay";
    EXPECT_EQ(*cardOf(c)->restingFrame(), cBefore);
    EXPECT_TRUE(moves.empty()) << "an unchanged place runs nothing";

    // The banner's place is given back: the column closes the gap.
    s.releaseHold(hold);
    EXPECT_TRUE(s.holds().empty());
    settle();
    EXPECT_EQ(cardOf(a)->restingFrame()->minY(), cBefore.maxY() + 8);
    s.releaseHold(hold);  // a second time does nothing

    // A kept place moves with the column, and closing all cards leaves it.
    cardOf(a)->saveAction();
    ASSERT_TRUE(hold);
    hold->onMove = [&](const Rect& r) { moves.push_back(r); };
    cardOf(c)->closeAction();
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0].minY(), 16);
    EXPECT_EQ(hold->frame(), moves[0]);
    s.dismiss();
    EXPECT_EQ(s.holds().size(), 1u);

    // Saving the only card keeps no place.
    s.show(grab(1000, 500), false);
    card()->saveAction();
    EXPECT_FALSE(hold);
}

TEST_F(StackTest, AKeptPlaceThatNoLongerFitsIsDropped) {
    ThumbnailStack& s = stack();
    std::shared_ptr<SlotHold> hold;
    s.setOnSave([&](const CapturedShot&) { hold = s.holdSavingSlot(); });
    const Rect screen(0, 0, 800, 560);
    s.show(grab(1000, 500, screen), false);
    s.show(grab(1000, 500, screen), false);
    s.cards().front()->saveAction();
    ASSERT_TRUE(hold);
    ASSERT_EQ(s.holds().size(), 1u);
    // Two more cards push the place out of the column.
    s.show(grab(1000, 1000, screen), false);
    EXPECT_TRUE(s.holds().empty());
    s.releaseHold(hold);  // does nothing now
    EXPECT_EQ(s.cards().size(), 2u);
}

// ---------------------------------------------------------------- buttons

TEST_F(StackTest, ShowWhileTheSaveIsUnderWayRevealsTheFileOnceWritten) {
    ThumbnailStack& s = stack();
    int saves = 0;
    s.setOnSave([&](const CapturedShot&) { ++saves; });
    CapturedShot pending = grab(800, 600);
    pending.savePending = true;
    s.show(pending, false);
    ASSERT_TRUE(card()->actionButton(QStringLiteral("Show")));
    card()->actionButton(QStringLiteral("Show"))->click();
    EXPECT_TRUE(s.cards().empty()) << "the card closes at once";
    EXPECT_EQ(saves, 0);
    EXPECT_EQ(s.revealWhenSaved(), std::optional<uint64_t>(pending.id));
    s.attach(pending.id, 3, QStringLiteral("/saved/grab.png"), std::nullopt);
    EXPECT_EQ(revealed_, QStringList{QStringLiteral("/saved/grab.png")});
    EXPECT_FALSE(s.revealWhenSaved());
    EXPECT_EQ(s.lastClosed()->savedPath, std::optional<QString>(QStringLiteral("/saved/grab.png")));

    // A save that fails shows nothing.
    CapturedShot failing = grab(800, 600);
    failing.savePending = true;
    s.show(failing, false);
    card()->saveAction();
    s.attach(failing.id, 4, std::nullopt, std::nullopt);
    EXPECT_EQ(revealed_.size(), 1);

    // A card that was saved already runs the save flow (which shows the file).
    CapturedShot saved = grab(800, 600);
    saved.savedPath = QStringLiteral("/saved/other.png");
    s.show(saved, false);
    card()->saveAction();
    EXPECT_EQ(saves, 1);
    EXPECT_TRUE(s.cards().empty());

    // A card on its own remembers the grab itself.
    ThumbnailController alone(env());
    alone.show(pending, false);  // shown again with its save still pending
    alone.saveAction();
    EXPECT_FALSE(alone.panel());
    alone.attach(pending.id, 3, QStringLiteral("/saved/grab.png"), std::nullopt);
    EXPECT_EQ(revealed_.size(), 2);
}

TEST_F(StackTest, PinAndEditOnlyWithTheirFlows) {
    ThumbnailStack& s = stack();
    s.show(grab(800, 600), false);
    std::vector<ThumbnailActionButton*> buttons = card()->actionButtons();
    ASSERT_EQ(buttons.size(), 2u);
    EXPECT_EQ(buttons[0]->title(), QStringLiteral("Save"));
    EXPECT_EQ(buttons[1]->title(), QStringLiteral("Copy Text"));
    EXPECT_EQ(frameInViewSpace(buttons[0]), QRectF(10, 6, 120, 46));
    EXPECT_EQ(frameInViewSpace(buttons[1]), QRectF(130, 6, 120, 46));
    s.dismiss();

    std::vector<uint64_t> pinned;
    std::vector<std::pair<uint64_t, int>> edited;
    s.setOnPin([&](const CapturedShot& shot) { pinned.push_back(shot.id); });
    s.setOnEdit([&](const CapturedShot& shot, const CardMarks& marks) { edited.emplace_back(shot.id, int(marks.size())); });
    const CapturedShot a = grab(800, 600), b = grab(800, 600), c = grab(800, 600);
    s.show(a, false);
    s.show(b, false);
    EXPECT_EQ(card()->actionButtons().size(), 4u);
    cardOf(a)->actionButton(QStringLiteral("Pin"))->click();
    EXPECT_EQ(pinned, std::vector<uint64_t>{a.id});
    EXPECT_FALSE(cardOf(a)) << "a pinned card closes";
    ASSERT_TRUE(cardOf(b));

    // Edit hands the grab, with no marks yet, to the editor and closes every card.
    s.show(c, false);
    cardOf(b)->actionButton(QStringLiteral("Edit"))->click();
    ASSERT_EQ(edited.size(), 1u);
    EXPECT_EQ(edited[0], std::make_pair(b.id, 0));
    EXPECT_TRUE(s.cards().empty());
}

TEST_F(StackTest, CopyTextSaysWhatItFoundOnItsButton) {
    ThumbnailStack& s = stack(1.0);  // the real fade time: the card must not go meanwhile
    set("thumbnailSeconds", PlistValue(int64_t(6)));  // real seconds: the card must not go meanwhile
    std::vector<std::function<void(const QString&)>> pending;
    s.setOnCopyText([&](const CapturedShot&, std::function<void(const QString&)> done) { pending.push_back(done); });
    const CapturedShot a = grab(800, 600), b = grab(800, 600);
    s.show(a, false);
    s.show(b, false);

    struct Case {
        const CapturedShot* shot;
        QString word, symbol;
        bool green;
    };
    const Case cases[] = {{&a, QStringLiteral("Copied"), QStringLiteral("checkmark.circle.fill"), true},
                          {&b, QStringLiteral("No Text"), QStringLiteral("exclamationmark.circle"), false}};
    for (const Case& c : cases) {
        ThumbnailController* k = cardOf(*c.shot);
        ThumbnailActionButton* button = k->copyTextButton();
        ASSERT_TRUE(button);
        button->click();
        EXPECT_EQ(button->title(), QStringLiteral("Reading\u2026"));
        EXPECT_FALSE(button->isEnabled());
        EXPECT_FALSE(k->hasFadeTimer()) << "the card stays while it reads";
        k->hoverChanged(true);
        k->hoverChanged(false);
        EXPECT_FALSE(k->hasFadeTimer()) << "even when the pointer passes";
        ASSERT_FALSE(pending.empty());
        pending.back()(c.word);
        EXPECT_EQ(button->title(), c.word);
        EXPECT_EQ(button->symbol(), c.symbol);
        EXPECT_EQ(button->tintOverride().has_value(), c.green);
        if (c.green) {
            EXPECT_EQ(*button->tintOverride(),
                      Appearance::color(ColorRole::SystemGreen, Appearance::effectiveLook(button)));
        }
        EXPECT_TRUE(button->isEnabled());
        EXPECT_TRUE(k->hasFadeTimer()) << "then it fades as usual";
    }

    // An answer that comes after the card closed (the close done, as the
    // program's event loop finishes it before any answer comes) changes
    // nothing: the cards left, their Copy Text buttons and their fades are
    // as they were, and the closed card stays closed, with no fade of its own.
    s.show(grab(800, 600), false);
    QPointer<ThumbnailController> closed = card();
    closed->copyTextButton()->click();
    auto late = pending.back();
    closed->closeAction();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const auto state = [&] {
        QStringList out;
        for (ThumbnailController* k : s.cards()) {
            const ThumbnailActionButton* b = k->copyTextButton();
            out << QStringLiteral("%1 %2 %3 %4 %5 %6")
                       .arg(k->shot() ? k->shot()->id : 0)
                       .arg(b ? b->title() : QStringLiteral("-"), b ? b->symbol() : QStringLiteral("-"))
                       .arg(b && b->isEnabled())
                       .arg(b && b->tintOverride().has_value())
                       .arg(k->hasFadeTimer());
        }
        return out;
    };
    const QStringList before = state();
    ASSERT_FALSE(closed && closed->panel());
    late(QStringLiteral("Failed"));
    tw::test::drainPostedEvents();
    EXPECT_EQ(state(), before);
    EXPECT_FALSE(closed && closed->panel()) << "the closed card came back";
    EXPECT_FALSE(closed && closed->hasFadeTimer()) << "the closed card started a fade";
}

TEST_F(StackTest, QuickEditKeepsOneCardAndTakesEscape) {
    ThumbnailStack& s = stack();
    const CapturedShot a = grab(800, 600), b = grab(800, 600), c = grab(800, 600);
    s.show(a, false);
    s.show(b, false);
    s.show(c, false);
    ASSERT_TRUE(fake_.escapeHeld());
    const Rect frame = *cardOf(b)->restingFrame();
    s.cardWillQuickEdit(cardOf(b));
    ASSERT_EQ(s.cards().size(), 1u);
    EXPECT_TRUE(cardOf(b));
    EXPECT_FALSE(fake_.escapeHeld());
    EXPECT_FALSE(s.escapeCard());
    EXPECT_EQ(*cardOf(b)->restingFrame(), frame) << "no layout moves it";
}

TEST_F(StackTest, TheQuickEditResultGoesToTheClipboard) {
    ThumbnailStack& s = stack();
    s.show(grab(80, 60), false);
    const QByteArray png = *ImageWriter::pngData(shotOf(40, 30, kTall, Qt::magenta).image);
    ASSERT_TRUE(card()->actions().writeClipboard);
    card()->actions().writeClipboard(png);
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_TRUE(data);
    EXPECT_EQ(data->data(QStringLiteral("image/png")), png);
}

// ---------------------------------------------------------------- dragging out

TEST_F(StackTest, TheDragFileIsWrittenWholeInAPrivateFolder) {
    ThumbnailStack& s = stack(1.0);
    set("fileNamePattern", PlistValue(QStringLiteral("drag test")));    set("thumbnailSeconds", PlistValue(int64_t(6)));  // real seconds: the card must not go meanwhile

    const QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/Tarnwick-Drag");
    const QString file = folder + QStringLiteral("/drag test.png");

    // Two grabs with the same name: the later picture is the one left.
    for (QColor colour : {QColor(Qt::red), QColor(Qt::darkGreen)}) {
        const CapturedShot shot = grab(120, 90, kTall, 1, colour);
        s.show(shot, false);
        ThumbnailController* k = cardOf(shot);
        k->beginDrag(k->previewImage(), nullptr);
        // Made off the GUI thread; the press is not held, so nothing is dragged.
        ASSERT_TRUE(waitFor([&] { return !k->dragMaking(); }, 10000));
        // The card stays and fades as usual.
        EXPECT_TRUE(k->panel());
        EXPECT_TRUE(k->hasFadeTimer());
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), shot.png.bytes());
    }
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 1) << "no temporaries left";
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(folder).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::lstat(QFile::encodeName(file).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(StackTest, ADragFolderThatIsNotPrivatelyOursIsNotUsed) {
    ThumbnailStack& s = stack(1.0);
    set("fileNamePattern", PlistValue(QStringLiteral("refused")));
    set("thumbnailSeconds", PlistValue(int64_t(6)));  // real seconds: the card must not go meanwhile
    const QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/Tarnwick-Drag");
    const QString elsewhere = tw::test::freshDir(QStringLiteral("elsewhere"));
    struct Case {
        const char* what;
        std::function<void()> make;
    };
    const Case cases[] = {
        {"a link to another folder", [&] { ASSERT_TRUE(QFile::link(elsewhere, folder)); }},
        {"a folder others may enter", [&] {
             ASSERT_TRUE(QDir().mkpath(folder));
             ::chmod(QFile::encodeName(folder).constData(), 0755);
         }},
        {"a file", [&] {
             QFile f(folder);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
         }},
    };
    for (const Case& c : cases) {
        QFile::remove(folder);
        QDir(folder).removeRecursively();
        c.make();
        s.show(grab(120, 90), false);
        card()->beginDrag(card()->previewImage(), nullptr);
        ASSERT_TRUE(waitFor([&] { return !card()->dragMaking(); }, 10000)) << c.what;
        EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/refused.png"))) << c.what;
        EXPECT_TRUE(QDir(elsewhere).entryList(QDir::Files | QDir::Hidden).isEmpty()) << c.what;
        EXPECT_TRUE(card()->hasFadeTimer()) << "the card is as it was: " << c.what;
    }
    QFile::remove(folder);
    QDir(folder).removeRecursively();

    // Without a runtime folder the user's cache folder holds it.
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    qunsetenv("XDG_RUNTIME_DIR");
    s.show(grab(120, 90), false);
    card()->beginDrag(card()->previewImage(), nullptr);
    ASSERT_TRUE(waitFor([&] { return !card()->dragMaking(); }, 10000));
    qputenv("XDG_RUNTIME_DIR", runtime);
    EXPECT_TRUE(QFileInfo::exists(qEnvironmentVariable("XDG_CACHE_HOME") + QStringLiteral("/Tarnwick-Drag/refused.png")));
}
