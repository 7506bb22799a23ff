// The General tab: every control writes its setting and shows it again, the
// rules of its texts, the login item's failures, the takeover row and the
// sample card shown while a placement is chosen.
#include "cards/thumbnail_views.h"
#include "core/captured_shot.h"
#include "platform/appearance.h"
#include "settings/settings_controls.h"
#include "settings/settings_kit.h"
#include "settings/settings_tabs.h"
#include "settings_test_util.h"
#include "system/log.h"

#include <QColorDialog>
#include <QComboBox>
#include <QElapsedTimer>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <gtest/gtest.h>

using namespace tw;
using tw::test::choose;
using tw::test::items;
using tw::test::spin;
using tw::test::waitFor;

namespace {

// Fixture for the tests below. They look at a setting from both ends: act on a control and read
// the store through d(), or write the store through d(), call refresh() and read the control. Both
// ends must therefore use the same standard store, which is replaced before each test so that keys
// written by one test do not reach the next.
class GeneralTest : public ::testing::Test {
protected:
    // Runs before the test body, so the font is pinned and the store replaced before
    // makeSettings() builds a window. Several tests compare heights and widths, which depend on
    // the font.
    void SetUp() override {
        tw::test::pinFont();
        Defaults::setStandard(Defaults::inMemory());
    }
    void TearDown() override {
        Defaults::setStandard(nullptr);
        // The login test installs a sink that appends to a list local to that test. Left in place,
        // it would write to a list that no longer exists.
        Log::setSink(nullptr);
    }
    // Looks the store up on each call instead of keeping a reference, because SetUp and TearDown
    // exchange it.
    static Defaults& d() { return Defaults::standard(); }
};



// A sample card that counts what it is asked to do.
struct SampleLog {
    // The counts live in the test and not in the card, because the window takes ownership of the
    // card and the test keeps no pointer to it.
    int made = 0, shown = 0, dismissed = 0;
    // Both timers start again at each call, so they count from the latest show and the latest
    // dismissal. Their difference is the time between the two, however late the test reads them:
    // 1700 ms minus 100 ms means the card was open for 1600 ms.
    QElapsedTimer sinceShow, sinceDismiss;
};
// Stands in for the real card when a test cares about the number and timing of calls. It puts
// nothing on screen and ignores the shot it is given.
class FakeSample : public SettingsSampleCard {
public:
    explicit FakeSample(SampleLog* log) : log_(log) {}
    void show(const CapturedShot&) override {
        ++log_->shown;
        log_->sinceShow.start();
    }
    void dismiss() override {
        ++log_->dismissed;
        log_->sinceDismiss.start();
    }

private:
    // Not owned. The log has to outlive the card, so the test declares it before the settings
    // window that holds the card; locals are destroyed in reverse order.
    SampleLog* log_;
};

// The after-grab cards on screen.
QList<ThumbnailPanel*> shownCards() {
    QList<ThumbnailPanel*> out;
    // Searches the application's top-level widgets instead of asking the settings window, so a
    // second card left behind by mistake is found too. Hidden panels are skipped, as a closed card
    // may still exist as an object.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* p = qobject_cast<ThumbnailPanel*>(w); p && p->isVisible()) out << p;
    return out;
}

} // namespace

// The page is built but not shown. The expected titles include Screen Recording and Pikora, whose
// rows are hidden on this desktop, so the list covers the rows that exist and not just the visible
// ones.
TEST_F(GeneralTest, ThePageHasItsSectionsRowsAndIdentifiers) {
    auto s = tw::test::makeSettings();
    s->build();
    QWidget* page = s->pages()[0];
    const QStringList headers = tw::test::labelTexts(page, SettingsKit::headerID);
    const QStringList titles = tw::test::labelTexts(page, SettingsKit::rowTitleID);
    EXPECT_EQ(headers, (QStringList{QStringLiteral("Setup"), QStringLiteral("After a grab"),
                                    QStringLiteral("Grabs and recordings"), QStringLiteral("Window grabs")}));
    EXPECT_EQ(titles, (QStringList{QStringLiteral("Screen Recording"), QStringLiteral("Pikora"),
                                   QStringLiteral("Open at login"), QStringLiteral("Show a thumbnail"),
                                   QStringLiteral("Stays"), QStringLiteral("Position"), QStringLiteral("Edit opens"),
                                   QStringLiteral("Swipe to close"), QStringLiteral("Hide desktop icons"),
                                   QStringLiteral("Shadow"), QStringLiteral("Ground color")}));
    EXPECT_EQ(page->findChildren<SettingsCardView*>().size(), 4);
    EXPECT_EQ(items(s->thumbnailSecondsPopup()),
              (QStringList{QStringLiteral("3 Seconds"), QStringLiteral("6 Seconds"), QStringLiteral("12 Seconds"),
                           QStringLiteral("Until I Close It")}));
    // The order matters as much as the words, because the other tests choose by index: 1 is Top
    // Left, 5 is Bottom Right.
    EXPECT_EQ(
        items(s->thumbnailPlacementPopup()),
        (QStringList{QStringLiteral("Top Center"), QStringLiteral("Top Left"), QStringLiteral("Top Right"),
                     QStringLiteral("Bottom Left"), QStringLiteral("Bottom Center"), QStringLiteral("Bottom Right")}));
    EXPECT_EQ(items(s->quickEditPopup()),
              (QStringList{QStringLiteral("Center of Screen"), QStringLiteral("At the Thumbnail")}));
    EXPECT_EQ(items(s->windowLookPopup()),
              (QStringList{QStringLiteral("No Shadow"), QStringLiteral("Shadow on Clear"),
                           QStringLiteral("Shadow on Color"), QStringLiteral("Shadow on Wallpaper")}));
    // Controls carry their field names and, for assistive technology, their titles.
    EXPECT_EQ(page->findChild<SettingsSwitch*>(QStringLiteral("loginBox")), s->loginBox());
    EXPECT_EQ(s->loginBox()->accessibleName(), QStringLiteral("Open at login"));
    EXPECT_EQ(s->thumbnailPlacementPopup()->accessibleName(), QStringLiteral("Position"));
    EXPECT_EQ(s->windowGroundWell()->accessibleName(), QStringLiteral("Ground color"));
    // These are the titles of the rows that depend on the thumbnail switch; they are dimmed
    // together when it is off.
    EXPECT_EQ(s->thumbnailRowTitles().size(), 4);
    // Fixed widths: pop-ups 190, the well 44, the Screen Recording group 150.
    EXPECT_EQ(s->windowLookPopup()->width(), 190);
    EXPECT_EQ(s->windowGroundWell()->width(), 44);
    EXPECT_EQ(s->grantButton()->parentWidget()->maximumWidth(), 150);
    EXPECT_EQ(s->grantHintField()->wrapWidth(), 330);
    EXPECT_EQ(s->grantHintField()->objectName(), QString(SettingsKit::rowHintID));
}

// Checks both directions for the switches, the pop-ups and the colour well: using the control must
// write the key, and writing the key must change the control after refresh().
TEST_F(GeneralTest, EveryControlWritesItsSettingAndShowsItAgain) {
    auto s = tw::test::makeSettings();
    s->showAndFocus(std::nullopt);

    // Switches: a click stores the key; a stored value shows after a reload.
    struct SwitchCase {
        SettingsSwitch* box;
        QString key;
        // What the switch shows while its key is absent. The other expected values follow from it:
        // for hideDesktopIcons it is false, so the first click must store true and the second
        // false.
        bool absentShows;
    };
    const SwitchCase switches[] = {
        {s->thumbnailBox(), QStringLiteral("showThumbnail"), true},
        {s->swipeBox(), QStringLiteral("thumbnailSwipeToClose"), true},
        {s->desktopIconsBox(), QStringLiteral("hideDesktopIcons"), false},
    };
    for (const SwitchCase& c : switches) {
        SCOPED_TRACE(c.key.toStdString());
        EXPECT_EQ(c.box->isChecked(), c.absentShows);
        c.box->click();
        EXPECT_EQ(d().value(c.key), std::optional<PlistValue>(PlistValue(!c.absentShows)));
        // Back at its default, the switch must store that value explicitly. Removing the key would
        // fail here, since value() is compared with a filled optional.
        c.box->click();
        EXPECT_EQ(d().value(c.key), std::optional<PlistValue>(PlistValue(c.absentShows)));
        // Written past the control, so it is refresh() that has to bring the switch in line with
        // the store.
        d().set(c.key, !c.absentShows);
        s->refresh();
        EXPECT_EQ(c.box->isChecked(), !c.absentShows);
        d().remove(c.key);
        s->refresh();
        EXPECT_EQ(c.box->isChecked(), c.absentShows);
    }

    // Pop-ups: each item stores its value, and each stored value selects its item.
    struct PopupCase {
        QComboBox* popup;
        QString key;
        // Position i holds the value that item i stands for, so this list has to keep the order of
        // the pop-up's items. absentShows is an index into it.
        QList<PlistValue> values;
        int absentShows;
    };
    // For the seconds, 0 is the stored form of "Until I Close It", and an absent key selects index
    // 1, which is 6 seconds.
    const PopupCase popups[] = {
        {s->thumbnailSecondsPopup(), QStringLiteral("thumbnailSeconds"), {3, 6, 12, 0}, 1},
        {s->thumbnailPlacementPopup(),
         QStringLiteral("thumbnailPlacement"),
         {QStringLiteral("topCenter"), QStringLiteral("topLeft"), QStringLiteral("topRight"),
          QStringLiteral("bottomLeft"), QStringLiteral("bottomCenter"), QStringLiteral("bottomRight")},
         5},
        {s->quickEditPopup(),
         QStringLiteral("quickEditPlacement"),
         {QStringLiteral("center"), QStringLiteral("atThumbnail")},
         0},
        {s->windowLookPopup(),
         QStringLiteral("windowCapture.mode"),
         {QStringLiteral("noShadow"), QStringLiteral("shadowClear"), QStringLiteral("shadowColor"),
          QStringLiteral("shadowWallpaper")},
         0},
    };
    for (const PopupCase& c : popups) {
        SCOPED_TRACE(c.key.toStdString());
        d().remove(c.key);
        s->refresh();
        EXPECT_EQ(c.popup->currentIndex(), c.absentShows);
        // For the last two pop-ups item 0 is already selected here, because the key was just
        // removed. Choosing it must still store its value, although the index does not change.
        for (int i = 0; i < c.values.size(); ++i) {
            choose(c.popup, i);
            EXPECT_EQ(d().value(c.key), std::optional<PlistValue>(c.values[i])) << i;
        }
        // The loop above left the last item selected, so each value written here differs from what
        // is shown and a refresh() that did nothing would be noticed.
        for (int i = 0; i < c.values.size(); ++i) {
            d().set(c.key, c.values[i]);
            s->refresh();
            EXPECT_EQ(c.popup->currentIndex(), i);
        }
    }

    // The colour well stores what is picked, and shows what is stored.
    s->windowGroundWell()->click();
    // Fatal, because the next lines use the panel, which has to be there once the well was
    // clicked.
    ASSERT_NE(s->windowGroundWell()->panel(), nullptr);
    s->windowGroundWell()->panel()->setCurrentColor(QColor(0x40, 0x44, 0x48));
    s->windowGroundWell()->panel()->setCurrentColor(QColor(0x12, 0xAB, 0xEF));
    EXPECT_EQ(d().stringValue(QStringLiteral("windowCapture.ground")),
              std::optional<QString>(QStringLiteral("#12ABEF")));
    // This is also the colour the well falls back to at the end of this test. Picking it must
    // write it like any other colour.
    s->windowGroundWell()->panel()->setCurrentColor(QColor(0x40, 0x44, 0x48));
    EXPECT_EQ(d().stringValue(QStringLiteral("windowCapture.ground")),
              std::optional<QString>(QStringLiteral("#404448")));
    d().set(QStringLiteral("windowCapture.ground"), QStringLiteral("#FF8000"));
    s->refresh();
    EXPECT_EQ(s->windowGroundWell()->color(), QColor(255, 128, 0));
    // A colour that cannot be written keeps the stored one.
    s->windowGroundChanged(QColor());
    EXPECT_EQ(d().stringValue(QStringLiteral("windowCapture.ground")),
              std::optional<QString>(QStringLiteral("#FF8000")));
    // Text that is not a colour makes the well show its fallback instead of keeping the orange of
    // the previous refresh.
    d().set(QStringLiteral("windowCapture.ground"), QStringLiteral("not a colour"));
    s->refresh();
    EXPECT_EQ(s->windowGroundWell()->color(), QColor(0x40, 0x44, 0x48));
}

// A stored value that matches no item is shown like an absent key, so the expected indexes are the
// absentShows values of the test above: 1, 5, 0 and 0. The number 5 is not a choice of its own and
// ends at 6 seconds.
TEST_F(GeneralTest, StoredValuesOutsideTheChoicesShowTheirFallbacks) {
    auto s = tw::test::makeSettings();
    s->build();
    d().set(QStringLiteral("thumbnailSeconds"), 5);
    d().set(QStringLiteral("thumbnailPlacement"), QStringLiteral("middle"));
    d().set(QStringLiteral("quickEditPlacement"), QStringLiteral("elsewhere"));
    d().set(QStringLiteral("windowCapture.mode"), QStringLiteral("glow"));
    s->refresh();
    EXPECT_EQ(s->thumbnailSecondsPopup()->currentIndex(), 1);   // 6 seconds
    EXPECT_EQ(s->thumbnailPlacementPopup()->currentIndex(), 5); // bottom right
    EXPECT_EQ(s->quickEditPopup()->currentIndex(), 0);
    EXPECT_EQ(s->windowLookPopup()->currentIndex(), 0); // No Shadow
    // The ground colour belongs to Shadow on Color, so the fallback to No Shadow has to hide its
    // row as well.
    EXPECT_TRUE(s->windowGroundRow()->isHidden());
    // An index past the choices counts as the last one.
    s->thumbnailSecondsChanged(9);
    EXPECT_EQ(d().intValue(QStringLiteral("thumbnailSeconds")), std::optional<int64_t>(0));
    // Below the range the index counts as the first one: -1 becomes 0 and stores 3 seconds, while
    // 9 above became 3 and stored 0. The handlers are called directly, since the pop-up has no
    // item at such an index.
    s->thumbnailSecondsChanged(-1);
    EXPECT_EQ(d().intValue(QStringLiteral("thumbnailSeconds")), std::optional<int64_t>(3));
    s->windowLookChanged(17);
    EXPECT_EQ(d().stringValue(QStringLiteral("windowCapture.mode")),
              std::optional<QString>(QStringLiteral("shadowWallpaper")));
}

TEST_F(GeneralTest, TurningThumbnailsOffDimsAndDisablesTheirRowsButKeepsTheirValues) {
    auto s = tw::test::makeSettings();
    s->showAndFocus(std::nullopt);
    // 12 is not the default, so index 2 after the switch is turned off proves that the choice was
    // kept and not reset to index 1.
    d().set(QStringLiteral("thumbnailSeconds"), 12);
    s->refresh();
    QList<QWidget*> dependents{s->thumbnailSecondsPopup(), s->thumbnailPlacementPopup(), s->quickEditPopup(),
                               s->swipeBox()};
    for (QWidget* w : dependents) EXPECT_TRUE(w->isEnabled());
    for (SettingsLabel* t : s->thumbnailRowTitles()) EXPECT_EQ(t->role(), SettingsTextRole::Label);

    s->thumbnailBox()->click();
    EXPECT_EQ(d().boolValue(QStringLiteral("showThumbnail")), std::optional<bool>(false));
    for (QWidget* w : dependents) EXPECT_FALSE(w->isEnabled());
    for (SettingsLabel* t : s->thumbnailRowTitles()) EXPECT_EQ(t->role(), SettingsTextRole::Tertiary);
    EXPECT_EQ(s->thumbnailSecondsPopup()->currentIndex(), 2);
    EXPECT_EQ(d().intValue(QStringLiteral("thumbnailSeconds")), std::optional<int64_t>(12));

    // Something else than a Boolean counts as on.
    d().set(QStringLiteral("showThumbnail"), QStringLiteral("maybe"));
    s->refresh();
    for (QWidget* w : dependents) EXPECT_TRUE(w->isEnabled());
    for (SettingsLabel* t : s->thumbnailRowTitles()) EXPECT_EQ(t->role(), SettingsTextRole::Label);
}

TEST_F(GeneralTest, ShadowOnColorShowsTheGroundRowAndTheWindowFollows) {
    auto s = tw::test::makeSettings();
    s->showAndFocus(std::nullopt);
    QWidget* w = s->window();
    EXPECT_TRUE(s->windowGroundRow()->isHidden());
    // Height with the ground row hidden. The test returns to it twice, so growing and shrinking
    // must cancel out exactly.
    const int small = w->height();

    choose(s->windowLookPopup(), 2);
    EXPECT_FALSE(s->windowGroundRow()->isHidden());
    const int large = w->height();
    EXPECT_GE(large - small, 38 + 1); // the row and the hairline above it
    // The window has no spare height: it is the tab bar plus the measured size of the General
    // page, which is tab 0.
    EXPECT_EQ(large, s->tabs()->barHeight() + s->tabSize(0).height());

    choose(s->windowLookPopup(), 3);
    EXPECT_TRUE(s->windowGroundRow()->isHidden());
    EXPECT_EQ(w->height(), small);

    // On another tab the General page is measured again, the window stays.
    choose(s->windowLookPopup(), 2);
    s->showAndFocus(4);
    const int other = w->height();
    // Changes the General page while tab 4 is in front. Its size shrinks, but the window must keep
    // the height of the tab being shown.
    choose(s->windowLookPopup(), 0);
    EXPECT_EQ(w->height(), other);
    s->showAndFocus(0);
    // The page was left with the ground row open and comes back without it, so a size remembered
    // from before the change would be too tall here.
    EXPECT_EQ(w->height(), small);
}

TEST_F(GeneralTest, TheScreenRecordingRowShowsTheStateAndItsHint) {
    bool granted = true;
    SettingsEnv env;
    // Without this the row stays hidden, as the next test shows. The state itself is read through
    // a reference to the local flag, so the test flips the flag and calls refresh().
    env.accessAsksUser = [] { return true; };
    env.screenCaptureGranted = [&] { return granted; };
    auto s = tw::test::makeSettings(env);
    s->showAndFocus(std::nullopt);
    EXPECT_FALSE(s->grantRow()->isHidden());
    // The state is marked-up text. Looking for the word between two tags avoids a match inside the
    // markup.
    EXPECT_TRUE(s->grantState()->text().contains(QStringLiteral(">On<")));
    // The light and the dark green are both accepted, because the test does not fix the look.
    EXPECT_TRUE(s->grantState()->text().contains(SettingsKit::green(Look::Light).name()) ||
                s->grantState()->text().contains(SettingsKit::green(Look::Dark).name()));
    EXPECT_EQ(s->grantHintField()->text(), QStringLiteral("Needed to grab anything."));
    EXPECT_TRUE(s->grantButton()->isHidden());

    granted = false;
    s->refresh();
    EXPECT_TRUE(s->grantState()->text().contains(QStringLiteral(">Off<")));
    EXPECT_EQ(s->grantHintField()->text(), QStringLiteral("The desktop asks once more after you turn it on."));
    EXPECT_FALSE(s->grantButton()->isHidden());
    // A finished takeover changes the hint although access is still off: the desktop's question is
    // then announced for the first grab and not for the moment after turning it on.
    d().set(QStringLiteral("pikoraTakeover.state"), QStringLiteral("done"));
    s->refresh();
    EXPECT_EQ(s->grantHintField()->text(), QStringLiteral("The desktop asks once more on your first grab."));

    // The renderers' chosen state wins over the real one.
    granted = true;
    s->setPreviewGrantOverride(false);
    s->refresh();
    EXPECT_TRUE(s->grantState()->text().contains(QStringLiteral(">Off<")));
    EXPECT_FALSE(s->grantButton()->isHidden());
}

TEST_F(GeneralTest, OnThisDesktopNobodyAsksForAccessSoTheRowStaysHidden) {
    auto s = tw::test::makeSettings();
    s->showAndFocus(std::nullopt);
    EXPECT_TRUE(s->grantRow()->isHidden());
    EXPECT_TRUE(s->pikoraRow()->isHidden()); // Pikora is not installed
    // The card shows "Open at login" alone, without a line above it.
    for (auto* line : s->grantRow()->parentWidget()->findChildren<Hairline*>()) EXPECT_TRUE(line->isHidden());
}

TEST_F(GeneralTest, TheStoreBuildHasNoTakeoverRowAndNeverSaysItAsksAtLaunch) {
    SettingsEnv env;
    env.distribution = Distribution::Store;
    env.accessAsksUser = [] { return true; };
    env.screenCaptureGranted = [] { return false; };
    auto s = tw::test::makeSettings(env);
    s->showAndFocus(std::nullopt);
    // In this build the row and its button are not created, so both getters return null. Code that
    // uses them has to check for that and cannot rely on a hidden row.
    EXPECT_EQ(s->pikoraRow(), nullptr);
    EXPECT_EQ(s->pikoraButton(), nullptr);
    // No takeover state is stored here, yet the hint is the one that the ordinary build showed
    // above once the state was "done".
    EXPECT_EQ(s->grantHintField()->text(), QStringLiteral("The desktop asks once more on your first grab."));
    EXPECT_FALSE(s->askAtLaunchDefault());
}

// Tests the rule first as a static function of its inputs, then once through a real window, to see
// that the window gathers those inputs and uses the result.
TEST_F(GeneralTest, TheTakeoverRowFollowsItsRule) {
    using In = SettingsWindow::TakeoverInputs;
    const QStringList keys{QStringLiteral("Ctrl+Shift+2"), QStringLiteral("Ctrl+Shift+1")};
    struct Case {
        In in;
        bool shown;
        QString label, button;
        bool enabled;
    };
    const QString addon = QStringLiteral(" Turn them off inside Pikora if you open it.");
    // A false first value hides the row. An unknown state reads like "pending". A false third
    // value disables the button while a takeover is still to come, but not for "done" or
    // "givenBack". The last case passes one key, and the label then lists just that one.
    const Case cases[] = {
        {In{false, QStringLiteral("done"), true, false, false, keys}, false, QString(),
         QStringLiteral("Return Pikora's Keys"), true},
        {In{true, QString(), false, false, false, {}}, true,
         QStringLiteral("Takes over Pikora's keys once Screen Recording is on."), QStringLiteral("Take Over Now"),
         false},
        {In{true, QStringLiteral("pending"), true, false, false, {}}, true,
         QStringLiteral("Checks a test grab, then takes over Pikora's keys."), QStringLiteral("Take Over Now"), true},
        {In{true, QStringLiteral("nonsense"), true, true, false, {}}, true,
         QStringLiteral("Checks a test grab, then takes over Pikora's keys.") + addon, QStringLiteral("Take Over Now"),
         true},
        {In{true, QStringLiteral("givenBack"), false, true, true, {}}, true,
         QStringLiteral("Pikora has its keys back; Tarnwick uses the Ctrl+Alt keys."),
         QStringLiteral("Take Over Pikora's Keys"), true},
        {In{true, QStringLiteral("done"), false, false, false, keys}, true,
         QStringLiteral("Tarnwick has Pikora's keys (Ctrl+Shift+2, Ctrl+Shift+1)."),
         QStringLiteral("Return Pikora's Keys"), true},
        {In{true, QStringLiteral("done"), true, false, true, keys.mid(0, 1)}, true,
         QStringLiteral("Tarnwick has Pikora's keys (Ctrl+Shift+2).") + addon, QStringLiteral("Return Pikora's Keys"),
         true},
    };
    for (const Case& c : cases) {
        const auto r = SettingsWindow::takeoverRow(c.in);
        EXPECT_EQ(r.shown, c.shown) << c.in.state.toStdString();
        EXPECT_EQ(r.label, c.label);
        EXPECT_EQ(r.button, c.button);
        EXPECT_EQ(r.enabled, c.enabled);
    }

    // In the window: the row appears once Pikora is there and takes the rule's words.
    bool installed = false;
    SettingsEnv env;
    env.pikoraInstalled = [&] { return installed; };
    env.screenCaptureGranted = [] { return true; };
    // Pikora's settings can be read but are empty, which differs from an empty optional.
    env.readPikora = [] { return std::optional<PlistDict>(PlistDict{}); };
    env.pikoraSharedKeys = [&] { return keys; };
    int pressed = 0;
    env.pikoraAction = [&] { ++pressed; };
    auto s = tw::test::makeSettings(env);
    s->showAndFocus(std::nullopt);
    // Height before the row appears; showing it must make the window grow.
    const int without = s->window()->height();
    EXPECT_TRUE(s->pikoraRow()->isHidden());
    installed = true;
    d().set(QStringLiteral("pikoraTakeover.state"), QStringLiteral("done"));
    d().set(QStringLiteral("pikoraTakeover.sealed"), true);
    s->refresh();
    EXPECT_FALSE(s->pikoraRow()->isHidden());
    EXPECT_GT(s->window()->height(), without);
    EXPECT_EQ(s->pikoraLabel()->text(),
              QStringLiteral("Tarnwick has Pikora's keys (Ctrl+Shift+2, Ctrl+Shift+1).") + addon);
    EXPECT_EQ(s->pikoraButton()->text(), QStringLiteral("Return Pikora's Keys"));
    s->pikoraButton()->click();
    EXPECT_EQ(pressed, 1);
    // The button keeps one width whatever its title.
    const int width = s->pikoraButton()->parentWidget()->width();
    d().set(QStringLiteral("pikoraTakeover.state"), QStringLiteral("givenBack"));
    s->refresh();
    EXPECT_EQ(s->pikoraButton()->parentWidget()->width(), width);
}

TEST_F(GeneralTest, OpenAtLoginShowsTheRealStateAndReportsAFailure) {
    bool on = false;
    std::optional<QString> failure;
    QList<QStringList> alerts;
    SettingsEnv env;
    env.loginIsOn = [&] { return on; };
    env.setLogin = [&](bool want) -> Result<void> {
        // With a failure set, this returns before touching the flag, as a real change that was
        // refused would leave the login state as it was.
        if (failure) return tl::make_unexpected(*failure);
        on = want;
        return {};
    };
    env.alert = [&](const QString& title, const QString& text) { alerts << QStringList{title, text}; };
    QStringList lines;
    Log::setSink([&](LogLevel level, const QString& line) {
        // Keeps errors and drops other levels, so the last line collected is the report of the
        // failed change.
        if (level == LogLevel::Error) lines << line;
    });
    auto s = tw::test::makeSettings(env);
    s->showAndFocus(std::nullopt);
    EXPECT_TRUE(s->loginBox()->isEnabled());
    EXPECT_FALSE(s->loginBox()->isChecked());
    s->loginBox()->click();
    EXPECT_TRUE(on);
    EXPECT_TRUE(s->loginBox()->isChecked());
    EXPECT_TRUE(alerts.isEmpty());

    failure = QStringLiteral("Could not write /x/autostart/com.brassfinches.screenshot.desktop: Permission denied.");
    // The click asks for off and the change is refused. The switch must follow loginIsOn, which
    // still says on, and not the click.
    s->loginBox()->click();
    EXPECT_TRUE(on);                         // unchanged
    EXPECT_TRUE(s->loginBox()->isChecked()); // back to the real state
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts[0][0], QStringLiteral("Open at login did not change"));
    EXPECT_EQ(alerts[0][1], *failure);
    ASSERT_FALSE(lines.isEmpty());
    // The log line holds a placeholder where the alert has the full reason, since that text
    // contains a file path.
    EXPECT_TRUE(lines.last().contains(QStringLiteral("launch at login change failed: <private>")));
}

TEST_F(GeneralTest, OpenAtLoginIsUnavailableOutsideAnInstalledPackage) {
    SettingsEnv env;
    env.loginAvailable = [] { return false; };
    auto s = tw::test::makeSettings(env);
    s->build();
    EXPECT_FALSE(s->loginBox()->isEnabled());
    EXPECT_EQ(s->loginBox()->toolTip(), QStringLiteral("Available when Tarnwick runs from an installed package."));

    // The real login item: this test program runs from the build tree.
    SettingsWindow real(Defaults::standard(), std::make_shared<InMemoryS3SecretStore>(), HttpSession::shared());
    real.showAndFocus(std::nullopt);
    EXPECT_FALSE(real.loginBox()->isEnabled());
    EXPECT_FALSE(real.loginBox()->isChecked());
}

TEST_F(GeneralTest, ChoosingPlacesQuicklyMovesOneSampleCardThatClosesAfterTheLastChoice) {
    SampleLog log;
    QList<QScreen*> asked;
    SettingsEnv env;
    env.sampleShot = [&](QScreen* screen) -> std::optional<CapturedShot> {
        // Records one entry for each request. Three choices must ask three times, so the sample is
        // taken anew and not reused.
        asked << screen;
        CapturedShot shot;
        shot.id = CapturedShot::nextID();
        return shot;
    };
    env.makeSampleCard = [&]() -> std::unique_ptr<SettingsSampleCard> {
        ++log.made;
        return std::make_unique<FakeSample>(&log);
    };
    auto s = tw::test::makeSettings(env);
    s->showAndFocus(std::nullopt);
    EXPECT_EQ(s->placementPreview(), nullptr);

    choose(s->thumbnailPlacementPopup(), 0);
    // Lets events run between the choices. No dismissal may be counted by the third one, so a
    // choice must not close the card that the previous one opened.
    spin(150);
    choose(s->thumbnailPlacementPopup(), 2);
    spin(150);
    choose(s->thumbnailPlacementPopup(), 3);
    EXPECT_EQ(d().stringValue(QStringLiteral("thumbnailPlacement")),
              std::optional<QString>(QStringLiteral("bottomLeft")));
    EXPECT_EQ(log.made, 1);
    EXPECT_EQ(log.shown, 3);
    EXPECT_EQ(log.dismissed, 0);
    ASSERT_EQ(asked.size(), 3);
    EXPECT_EQ(asked[0], s->window()->screen());
    ASSERT_TRUE(waitFor([&] { return log.dismissed > 0; }));
    // Subtracting removes the delay until the test noticed the closing: 1650 ms since the show and
    // 45 ms since the dismissal give 1605 ms. The bound lies 10 ms under 1.6 s, and without an
    // upper bound a slow machine still passes.
    EXPECT_GE(log.sinceShow.elapsed() - log.sinceDismiss.elapsed(), 1590); // closed 1.6 s after the last choice
    // Waits on, so that a closing left over from one of the earlier choices would show up as a
    // second dismissal.
    spin(300);
    EXPECT_EQ(log.dismissed, 1);

    // The same card serves the next choice.
    choose(s->thumbnailPlacementPopup(), 5);
    EXPECT_EQ(log.made, 1);
    EXPECT_EQ(log.shown, 4);
}

TEST_F(GeneralTest, WithoutASampleNothingIsShownButThePlaceIsStored) {
    int made = 0;
    SettingsEnv env;
    env.sampleShot = [](QScreen*) { return std::optional<CapturedShot>(); };
    env.makeSampleCard = [&]() -> std::unique_ptr<SettingsSampleCard> {
        // Must not be reached: the sample is asked for first, and without one no card is made. The
        // null result is there just to satisfy the signature.
        ++made;
        return nullptr;
    };
    auto s = tw::test::makeSettings(env);
    s->showAndFocus(std::nullopt);
    choose(s->thumbnailPlacementPopup(), 1);
    EXPECT_EQ(d().stringValue(QStringLiteral("thumbnailPlacement")), std::optional<QString>(QStringLiteral("topLeft")));
    EXPECT_EQ(made, 0);
    // With no card on screen there is nothing to close, so the timer must not have been started.
    EXPECT_FALSE(s->placementPreviewClose()->isActive());
}

TEST_F(GeneralTest, ThePlacementSampleIsTheAfterGrabCardAtTheChosenCorner) {
    auto s = tw::test::makeSettings(); // the real card and its sample grab
    s->showAndFocus(std::nullopt);
    // shownCards() looks at the whole application, so a card left by an earlier test would spoil
    // the counts below.
    ASSERT_TRUE(shownCards().isEmpty());
    const QRect avail = s->window()->screen()->availableGeometry();

    choose(s->thumbnailPlacementPopup(), 1); // Top Left
    ASSERT_TRUE(waitFor([&] { return shownCards().size() == 1; }));
    ThumbnailPanel* card = shownCards().first();
    // Waits for the position, since the card may be visible before it has arrived. The margin is
    // 16 pixels from the usable area of the screen, which leaves out desktop panels.
    EXPECT_TRUE(waitFor([&] { return card->geometry().topLeft() == avail.topLeft() + QPoint(16, 16); }))
        << card->geometry().x() << "," << card->geometry().y();

    QElapsedTimer sinceChoice;
    // Started before the choice, so the measured time includes the whole 1.6 s and the last check
    // can use 1600 without a margin.
    sinceChoice.start();
    choose(s->thumbnailPlacementPopup(), 5); // Bottom Right: still one card, now there
    ASSERT_TRUE(waitFor([&] {
        const QList<ThumbnailPanel*> cards = shownCards();
        // QRect's right and bottom are the last pixels inside, on both sides of the comparison. In
        // an area 1000 wide starting at 0, right is 999 and the card must end at 983, which leaves
        // 16 free columns. The size is tested first, because first() needs a list that is not
        // empty.
        return cards.size() == 1 && cards.first()->geometry().bottomRight() == avail.bottomRight() - QPoint(16, 16);
    }));
    // Nothing fades it but the closing 1.6 s after the last choice.
    ASSERT_TRUE(waitFor([&] { return shownCards().isEmpty(); }));
    EXPECT_GE(sinceChoice.elapsed(), 1600);
}
