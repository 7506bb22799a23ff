// The Stamp and Text tabs: every control writes its setting and shows it
// again, the stamp's presets and typed templates with their example, the
// dimming while stamping is off, and the recognition languages.
#include "core/app_settings.h"
#include "core/naming.h"
#include "core/stamp.h"
#include "settings/settings_controls.h"
#include "settings/settings_kit.h"
#include "settings_test_util.h"
#include "text/ocr_engine.h"
#include "text/text_indexer.h"

#include <QComboBox>
#include <QDateTime>
#include <QLineEdit>
#include <QTest>
#include <QTimeZone>
#include <gtest/gtest.h>

using namespace tw;
using tw::test::choose;
using tw::test::emptyField;
using tw::test::items;
using tw::test::values;

namespace {

// These tests work the Stamp tab (3) and the Text tab (4) through their real widgets over a
// settings store held in memory. A test opens the window, picks, types or clicks, and reads the
// key from the standard Defaults. It then often disturbs the control or the key and calls
// refresh(), so that what shows next can only come from the store. AppSettings, OCREngine and
// TextIndexer are asked as well, since the program reads the same keys through them. The store
// must be in place before a window is made, and the window must go before the store does.
class StampTextTest : public ::testing::Test {
protected:
    // The store starts without a key, so what a test sees before its first change is the default
    // for an absent key.
    void SetUp() override {
        tw::test::pinFont();
        Defaults::setStandard(Defaults::inMemory());
    }
    // The window is destroyed first, while the store it works on is still the standard one.
    void TearDown() override {
        settings.reset();
        Defaults::setStandard(nullptr);
    }
    // The tests call this themselves rather than SetUp, so that keys can be stored before the
    // window exists, as the template test does with "stampEnabled".
    void open(int tab) {
        settings = tw::test::makeSettings();
        settings->showAndFocus(tab);
    }
    static Defaults& d() { return Defaults::standard(); }
    std::unique_ptr<SettingsWindow> settings;
};





// Tells an absent key (nullopt) from an empty list, which matters because the default choice
// removes the key. An item that is no string becomes "?", so it spoils a comparison instead of
// dropping out unseen. When the key is present it has to hold an array.
std::optional<QStringList> storedLanguages() {
    const auto v = Defaults::standard().value(QStringLiteral("ocrLanguages"));
    if (!v) return std::nullopt;
    QStringList out;
    for (const PlistValue& item : *v->array()) out << item.toString().value_or(QStringLiteral("?"));
    return out;
}

} // namespace

TEST_F(StampTextTest, TheStampPageHasItsRowsAndChoices) {
    open(3);
    // The pages are counted like the tabs, so this is the index given to open().
    QWidget* page = settings->pages()[3];
    const QStringList headers = tw::test::labelTexts(page, SettingsKit::headerID);
    const QStringList titles = tw::test::labelTexts(page, SettingsKit::rowTitleID);
    EXPECT_EQ(headers, (QStringList{QStringLiteral("Format"), QStringLiteral("Look")}));
    EXPECT_EQ(titles, (QStringList{QStringLiteral("Stamp each grab"), QStringLiteral("Position"),
                                   QStringLiteral("Style"), QStringLiteral("Size"), QStringLiteral("Color"),
                                   QStringLiteral("Padding")}));
    QStringList presets;
    // The titles come from Naming, so renaming a preset does not break this check. The template
    // test does rely on the count and order: ten presets at 0 to 9, and "Custom" after them at 10.
    for (const auto& p : Naming::stampPresets()) presets << p.title;
    EXPECT_EQ(items(settings->stampPresetPopup()), presets + QStringList{QStringLiteral("Custom")});
    EXPECT_EQ(items(settings->stampPositionPopup()),
              (QStringList{QStringLiteral("Bottom Right"), QStringLiteral("Bottom Left"), QStringLiteral("Top Right"),
                           QStringLiteral("Top Left"), QStringLiteral("Bottom Center"), QStringLiteral("Top Center"),
                           QStringLiteral("Middle Left"), QStringLiteral("Middle Right"),
                           QStringLiteral("Caption Strip Below"), QStringLiteral("Caption Strip Above")}));
    EXPECT_EQ(items(settings->stampStylePopup()),
              (QStringList{QStringLiteral("Dark"), QStringLiteral("Light"), QStringLiteral("White, No Ground"),
                           QStringLiteral("Black, No Ground")}));
    EXPECT_EQ(items(settings->stampInkPopup()),
              (QStringList{QStringLiteral("Match Style"), QStringLiteral("Red"), QStringLiteral("Orange"),
                           QStringLiteral("Yellow"), QStringLiteral("Green"), QStringLiteral("Blue")}));
    EXPECT_EQ(settings->stampTokensNote()->text(), QStringLiteral("Tokens: {yyyy} {MM} {dd} {HH} {mm} {ss}, and more."));
    EXPECT_EQ(settings->stampPatternField()->toolTip(), Naming::tokenCatalog());
    for (QComboBox* p : {settings->stampPositionPopup(), settings->stampStylePopup(), settings->stampSizePopup(),
                         settings->stampInkPopup(), settings->stampPaddingPopup()})
        EXPECT_EQ(p->width(), 190);
    // The page has six row titles but this list has five: it holds the ones that dim while
    // stamping is off.
    EXPECT_EQ(settings->stampRowTitles().size(), 5);
}

// Walks through all choices of the five pop-ups in the same way: pick, read the key, spoil the
// selection, refresh, and expect the pick back. An unknown stored value must show the default
// choice.
TEST_F(StampTextTest, EveryLookChoiceWritesItsRawValueAndShowsItAgain) {
    open(3);
    // The raws stand in the order of the pop-up's items, so one index serves for both. byDefault
    // is the index expected for an absent key and for an unknown value alike.
    struct LookCase {
        QComboBox* popup;
        const char* key;
        QStringList raws;
        int byDefault;
    };
    const LookCase looks[] = {
        {settings->stampPositionPopup(), "stampPosition",
         {"bottomRight", "bottomLeft", "topRight", "topLeft", "bottomCenter", "topCenter", "middleLeft",
          "middleRight", "captionBelow", "captionAbove"},
         0},
        {settings->stampStylePopup(), "stampStyle", {"dark", "light", "plainWhite", "plainBlack"}, 0},
        {settings->stampSizePopup(), "stampSize", {"small", "medium", "large"}, 1},
        {settings->stampInkPopup(), "stampInk", {"auto", "red", "orange", "yellow", "green", "blue"}, 0},
        {settings->stampPaddingPopup(), "stampPadding", {"tight", "normal", "roomy"}, 1},
    };
    for (const LookCase& l : looks) {
        SCOPED_TRACE(l.key);
        const QString key = QString::fromLatin1(l.key);
        // A missing or misplaced item would make the loop below pair an index with the wrong raw
        // value, so the whole list is compared first.
        EXPECT_EQ(values(l.popup), l.raws);
        EXPECT_EQ(l.popup->currentIndex(), l.byDefault);
        for (int i = 0; i < l.raws.size(); ++i) {
            choose(l.popup, i);
            EXPECT_EQ(d().stringValue(key), l.raws[i]);
            // Without this the pop-up would still stand at i from the pick, and the check after
            // refresh() would pass even if refresh() did nothing. For the size at i = 2, "large"
            // is stored, the pop-up goes to -1, and refresh() must bring back 2.
            l.popup->setCurrentIndex(-1);
            settings->refresh();
            EXPECT_EQ(l.popup->currentIndex(), i);
        }
        // No pop-up has this value. The size, for example, stands at 2 from the last pick and must
        // fall back to 1, "medium".
        d().set(key, QStringLiteral("sideways"));
        settings->refresh();
        EXPECT_EQ(l.popup->currentIndex(), l.byDefault);
    }
    // The stamp the grabs get reads the same keys.
    EXPECT_EQ(AppSettings::stampPosition(d()), StampPosition::BottomRight);
    // The position key still holds "sideways" from the loop, so the BottomRight above is the
    // reader's own fallback. Index 9 is the last raw value, "captionAbove".
    choose(settings->stampPositionPopup(), 9);
    EXPECT_EQ(AppSettings::stampPosition(d()), StampPosition::CaptionAbove);
}

// Two keys work together here: "stampPattern" holds the text and "stampPreset" the last preset
// picked. The pop-up's index follows from the text in the field. Each step starts from what the
// one before it stored, so their order matters.
TEST_F(StampTextTest, PresetsAndTypedTemplatesWithTheirExample) {
    // Stamping is off by default and that disables the pattern field, which then could take
    // neither the focus nor the typed keys.
    d().set(QStringLiteral("stampEnabled"), true);
    open(3);
    QLineEdit* field = settings->stampPatternField();
    QComboBox* presets = settings->stampPresetPopup();
    // With neither key stored the field shows the default template, which is the preset at index
    // 1.
    EXPECT_EQ(field->text(), QStringLiteral("{stamp}-{ss}"));
    EXPECT_EQ(presets->currentIndex(), 1);

    choose(presets, 8); // "date"
    // One pick writes two keys, the preset's id and its template.
    EXPECT_EQ(d().stringValue(QStringLiteral("stampPreset")), QStringLiteral("date"));
    EXPECT_EQ(d().stringValue(QStringLiteral("stampPattern")), QStringLiteral("{yyyy}-{MM}-{dd}"));
    EXPECT_EQ(field->text(), QStringLiteral("{yyyy}-{MM}-{dd}"));
    // This preset has no time of day, so the example can be compared with a date worked out here.
    // A template with seconds could move on between the two.
    const QString today = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
    EXPECT_EQ(settings->stampPreviewLabel()->text(), QStringLiteral("Now: ") + today);

    // One more character: "Custom", the text stored, the preset left as it was.
    field->setFocus();
    // Puts the cursor at the end with nothing selected, so the next key adds to the template
    // instead of replacing it.
    field->end(false);
    QTest::keyClicks(field, QStringLiteral("!"));
    // The text with "!" equals no preset's template, which leaves index 10, "Custom".
    EXPECT_EQ(presets->currentIndex(), 10);
    EXPECT_EQ(d().stringValue(QStringLiteral("stampPattern")), QStringLiteral("{yyyy}-{MM}-{dd}!"));
    EXPECT_EQ(d().stringValue(QStringLiteral("stampPreset")), QStringLiteral("date"));
    EXPECT_EQ(settings->stampPreviewLabel()->text(), QStringLiteral("Now: ") + today + QStringLiteral("!"));

    // "Custom" changes no key and hands the field the keys.
    settings->stampPositionPopup()->setFocus();
    // "Custom" is already showing, so this pick does not change the index, yet it must still move
    // the focus. The focus was put on another control first, so finding it in the field proves
    // that the pick moved it.
    choose(presets, 10);
    EXPECT_EQ(d().stringValue(QStringLiteral("stampPattern")), QStringLiteral("{yyyy}-{MM}-{dd}!"));
    EXPECT_EQ(settings->window()->focusWidget(), field);

    // Emptied: stored empty; the stamp then follows the last preset, and so does the example.
    emptyField(field);
    EXPECT_EQ(d().stringValue(QStringLiteral("stampPattern")), QString());
    // The empty text is kept in the store but not used: the reader goes on to "stampPreset", still
    // "date", and takes that preset's template.
    EXPECT_EQ(AppSettings::stampPattern(d()), QStringLiteral("{yyyy}-{MM}-{dd}"));
    EXPECT_EQ(settings->stampPreviewLabel()->text(), QStringLiteral("Now: ") + today);
    // The refresh fills the emptied field with the template in force, and the pop-up follows that
    // text from "Custom" back to 8.
    settings->refresh();
    EXPECT_EQ(field->text(), QStringLiteral("{yyyy}-{MM}-{dd}"));
    EXPECT_EQ(presets->currentIndex(), 8);
    // Without a preset it is the owner stamp with seconds.
    d().remove(QStringLiteral("stampPreset"));
    // The refresh above has put text back into the field, so there is something to empty again,
    // this time with no preset to fall back on.
    emptyField(field);
    // A fixed time in UTC gives the same preview on every run and in every time zone. The label
    // uses the real clock, so only the start of its text can be checked.
    const QDateTime now(QDate(2026, 10, 6), QTime(12, 0, 7), QTimeZone::utc());
    EXPECT_EQ(SettingsWindow::stampPreview(QString(), now), SettingsWindow::stampPreview(QStringLiteral("{stamp}-{ss}"), now));
    EXPECT_TRUE(settings->stampPreviewLabel()->text().startsWith(QStringLiteral("Now: 20")));

    EXPECT_EQ(SettingsWindow::stampPresetIndex(QStringLiteral("{HH}:{mm}:{ss}")), 9);
    // The whole text must match: one blank at the end is enough to make it "Custom".
    EXPECT_EQ(SettingsWindow::stampPresetIndex(QStringLiteral("{HH}:{mm}:{ss} ")), 10);
    // There is no grab to describe here, so {method}, {app} and {size} are filled with samples.
    // The slashes between the tokens stay as typed.
    EXPECT_EQ(SettingsWindow::stampPreview(QStringLiteral("{yyyy}/{MM}/{dd} {method} {app} {size}"), now),
              QStringLiteral("Now: 2026/10/06 area Firefox 1280x720"));
}

// Goes from off to on and back to off, and checks the same controls in each state. No refresh() is
// called, so the click itself has to bring the change.
TEST_F(StampTextTest, StampingOffDimsAndDisablesTheStampControls) {
    open(3);
    // The stamp box is not among these seven: it has to stay usable while stamping is off, or
    // stamping could not be turned on again.
    auto controls = [&] {
        return QList<QWidget*>{settings->stampPresetPopup(), settings->stampPositionPopup(),
                               settings->stampStylePopup(),  settings->stampSizePopup(),
                               settings->stampInkPopup(),    settings->stampPaddingPopup(),
                               settings->stampPatternField()};
    };
    EXPECT_FALSE(settings->stampBox()->isChecked());
    for (QWidget* w : controls()) EXPECT_FALSE(w->isEnabled());
    // The labels show the state by their text role. Turned on, the example and the row titles go
    // to Label, but the tokens note only to Secondary.
    EXPECT_EQ(settings->stampPreviewLabel()->role(), SettingsTextRole::Tertiary);
    EXPECT_EQ(settings->stampTokensNote()->role(), SettingsTextRole::Tertiary);
    for (SettingsLabel* t : settings->stampRowTitles()) EXPECT_EQ(t->role(), SettingsTextRole::Tertiary);

    settings->stampBox()->click();
    EXPECT_EQ(d().boolValue(QStringLiteral("stampEnabled")), true);
    for (QWidget* w : controls()) EXPECT_TRUE(w->isEnabled());
    EXPECT_EQ(settings->stampPreviewLabel()->role(), SettingsTextRole::Label);
    EXPECT_EQ(settings->stampTokensNote()->role(), SettingsTextRole::Secondary);
    for (SettingsLabel* t : settings->stampRowTitles()) EXPECT_EQ(t->role(), SettingsTextRole::Label);

    settings->stampBox()->click();
    // An absent key would not compare equal to false, so turning the box off has to store the
    // value and not just remove the key.
    EXPECT_EQ(d().boolValue(QStringLiteral("stampEnabled")), false);
    for (QWidget* w : controls()) EXPECT_FALSE(w->isEnabled());
}

TEST_F(StampTextTest, TheTextControlsWriteTheirKeysAndShowThemAgain) {
    open(4);
    QWidget* page = settings->pages()[4];
    const QStringList headers = tw::test::labelTexts(page, SettingsKit::headerID);
    const QStringList titles = tw::test::labelTexts(page, SettingsKit::rowTitleID);
    EXPECT_EQ(headers, (QStringList{QStringLiteral("Copy text"), QStringLiteral("History")}));
    EXPECT_EQ(titles, (QStringList{QStringLiteral("Language"), QStringLiteral("Cut line breaks automatically"),
                                   QStringLiteral("Language correction"), QStringLiteral("Search grab text")}));
    // The order within each title counts: the first two choices hold the same languages and differ
    // only in which comes first.
    QComboBox* langs = settings->languagesPopup();
    EXPECT_EQ(items(langs), (QStringList{QStringLiteral("Korean, Then English"), QStringLiteral("English, Then Korean"),
                                         QStringLiteral("Korean Only"), QStringLiteral("English Only")}));
    EXPECT_EQ(langs->currentIndex(), 0);
    EXPECT_FALSE(settings->cutBreaksBox()->isChecked());
    EXPECT_FALSE(settings->correctionBox()->isChecked());
    EXPECT_TRUE(settings->indexBox()->isChecked()); // absent: on

    // Languages: the engine's default is removed, not stored again.
    choose(langs, 1);
    EXPECT_EQ(storedLanguages(), (QStringList{QStringLiteral("en-US"), QStringLiteral("ko-KR")}));
    // An engine made at this moment sees the pick, with no restart and no refresh() in between.
    EXPECT_EQ(OCREngine().preferredLanguages(), (QStringList{QStringLiteral("en-US"), QStringLiteral("ko-KR")}));
    choose(langs, 2);
    EXPECT_EQ(storedLanguages(), QStringList{QStringLiteral("ko-KR")});
    choose(langs, 3);
    EXPECT_EQ(storedLanguages(), QStringList{QStringLiteral("en-US")});
    // Moves the pop-up without a user's pick, so nothing may be written. The store still has
    // "en-US", and the refresh must go back to 3.
    langs->setCurrentIndex(0);
    settings->refresh();
    EXPECT_EQ(langs->currentIndex(), 3);
    choose(langs, 0);
    EXPECT_EQ(storedLanguages(), std::nullopt);
    // A list written some other way shows the first choice and stays as it is.
    d().set(QStringLiteral("ocrLanguages"), PlistArray{PlistValue(QStringLiteral("ja-JP"))});
    settings->refresh();
    EXPECT_EQ(langs->currentIndex(), 0);
    EXPECT_EQ(storedLanguages(), QStringList{QStringLiteral("ja-JP")});
    // A list of a known form is recognised even when the pop-up did not write it.
    d().set(QStringLiteral("ocrLanguages"), PlistArray{PlistValue(QStringLiteral("ko-KR"))});
    settings->refresh();
    EXPECT_EQ(langs->currentIndex(), 2);

    // The three switches.
    struct Switch {
        SettingsSwitch* box;
        const char* key;
    };
    // Works whichever way a switch starts, as two are off and the index is on. For the index: the
    // click stores false, the key is set back to true by hand, and refresh() must check the box
    // again.
    for (const Switch& s : {Switch{settings->cutBreaksBox(), "cutBreaksAutomatically"},
                            Switch{settings->correctionBox(), "ocrLanguageCorrection"},
                            Switch{settings->indexBox(), "indexGrabText"}}) {
        SCOPED_TRACE(s.key);
        const QString key = QString::fromLatin1(s.key);
        const bool before = s.box->isChecked();
        s.box->click();
        EXPECT_EQ(d().boolValue(key), !before);
        d().set(key, before);
        settings->refresh();
        EXPECT_EQ(s.box->isChecked(), before);
    }
    // The loop left this switch on, so one click turns it off.
    settings->indexBox()->click();
    EXPECT_FALSE(TextIndexer::enabled());
    // The loop also left the correction key stored, so value() has something to give.
    EXPECT_TRUE(OCREngine().languageCorrection() == d().boolValue(QStringLiteral("ocrLanguageCorrection")).value());
}
