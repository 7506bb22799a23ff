// Taking Pikora's keys over and giving them back, against a stand-in Pikora:
// its clashing entries switched off inside its own file (kept in its format,
// every other value untouched, our backup stored first), Pikora asked to quit
// and waited for, our keys registered; given back, its entries restored, our
// clashing keys moved to Ctrl+Alt and Pikora started again.
#include "takeover_fixture.h"

#include <QElapsedTimer>
#include <qcoro/qcorotask.h>

using namespace tw;
using namespace tw::test;
using Action = HotkeyCenter::Action;
using State = PikoraTakeover::State;

namespace {

const QString kArea = QStringLiteral("KeyboardShortcuts_area");
const QString kOcr = QStringLiteral("KeyboardShortcuts_ocr");
const QString kFullscreen = QStringLiteral("KeyboardShortcuts_fullscreen");

// Runs the coroutine to its end in a nested event loop, so the quit request and the wait for
// Pikora are over when this returns. The result names the entries switched off in Pikora's file.
QStringList takeOver(Defaults& d, const PikoraHost& host, HotkeyCenter& keys) {
    return QCoro::waitFor(PikoraTakeover::takeOver(d, host, keys));
}

} // namespace

using Takeover = TakeoverFixture;

// The match is exact and case counts: "Done" reads as pending, just like an empty or absent value.
// An unknown word therefore leaves the takeover still to be done.
TEST(TakeoverState, OnlyTheExactWordsCount) {
    const auto d = Defaults::inMemory();
    struct Case {
        std::optional<QString> stored;
        State state;
    } cases[] = {
        {std::nullopt, State::pending},          {QStringLiteral("done"), State::done},
        {QStringLiteral("givenBack"), State::givenBack}, {QStringLiteral("Done"), State::pending},
        {QStringLiteral("pending"), State::pending},     {QStringLiteral(""), State::pending},
    };
    for (const Case& c : cases) {
        // The cases share one store, so an absent value has to be removed, or the word of the case
        // before would remain.
        if (c.stored)
            d->set(QStringLiteral("pikoraTakeover.state"), *c.stored);
        else
            d->remove(QStringLiteral("pikoraTakeover.state"));
        EXPECT_EQ(PikoraTakeover::state(*d), c.state) << c.stored.value_or(QStringLiteral("<none>")).toStdString();
    }
    // A number is no state either.
    d->set(QStringLiteral("pikoraTakeover.state"), PlistValue(1));
    EXPECT_EQ(PikoraTakeover::state(*d), State::pending);
}

// The second argument names the entries switched off and the third says that they could not be.
// With neither, nothing was taken from Pikora and the toast merely says which keys work; either
// one changes the title.
TEST(TakeoverToast, TheThreeCases) {
    const QStringList two{QStringLiteral("Ctrl+Shift+2"), QStringLiteral("Ctrl+Shift+1")};
    auto t = PikoraTakeover::takeoverToast(two, {}, false);
    EXPECT_EQ(t.title, QStringLiteral("Tarnwick Is Ready"));
    EXPECT_EQ(t.body, QStringLiteral("Ctrl+Shift+2, Ctrl+Shift+1 grab with Tarnwick."));
    t = PikoraTakeover::takeoverToast(two, {kArea}, false);
    EXPECT_EQ(t.title, QStringLiteral("Tarnwick Has Your Keys"));
    EXPECT_EQ(t.body, QStringLiteral("Ctrl+Shift+2, Ctrl+Shift+1 now grab with Tarnwick. Pikora is closed; Return "
                                     "Pikora's Keys in Settings undoes it."));
    t = PikoraTakeover::takeoverToast(two, {}, true);
    EXPECT_EQ(t.title, QStringLiteral("Tarnwick Has Your Keys"));
    EXPECT_TRUE(t.body.endsWith(QStringLiteral("turn them off there before you open it again.")));
}

TEST(TakeoverHeld, SwitchedOffEntriesAreNeitherHeldNorClashes) {
    const PlistDict pikora{{kArea, PlistValue(false)}, {kOcr, pikoraJSON(21, 768)}};
    // The fallback 19:768 is left out because Pikora has a shortcut stored of its own, 21:768. The
    // area entry is false and adds nothing.
    const std::set<Shortcut> held = PikoraTakeover::pikoraHeldShortcuts(pikora, {Shortcut(19, 768)});
    EXPECT_EQ(held, (std::set<Shortcut>{Shortcut(21, 768)}));
    // Nothing stored of its own: it holds the fallback.
    const QList<Shortcut> fallback{Shortcut(19, 768), Shortcut(18, 768)};
    EXPECT_EQ(PikoraTakeover::pikoraHeldShortcuts({{QStringLiteral("saveFormat"), QStringLiteral("png")}}, fallback),
              (std::set<Shortcut>{Shortcut(19, 768), Shortcut(18, 768)}));
    // Both of our keys are offered, yet the area entry is not named: it is already off, so there
    // is nothing to switch off.
    EXPECT_EQ(PikoraTakeover::clashingKeys(pikora, {Shortcut(19, 768), Shortcut(21, 768)}), QStringList{kOcr});

    // Copy Area stays ours because 19:768 is not among the held keys; OCR on 21:768 is. The same
    // held set is then tried with each state, and with the flag off.
    const std::map<Action, Shortcut> ours{{Action::copyArea, Shortcut(19, 768)}, {Action::ocr, Shortcut(21, 768)}};
    EXPECT_EQ(PikoraTakeover::actionsLeftToPikora(State::pending, true, held, ours), std::set<Action>{Action::ocr});
    EXPECT_EQ(PikoraTakeover::actionsLeftToPikora(State::givenBack, true, held, ours), std::set<Action>{Action::ocr});
    EXPECT_TRUE(PikoraTakeover::actionsLeftToPikora(State::done, true, held, ours).empty());
    // With the flag false nothing is left to Pikora, even while the state is pending and a key
    // matches.
    EXPECT_TRUE(PikoraTakeover::actionsLeftToPikora(State::pending, false, held, ours).empty());
}

TEST_F(Takeover, TheFirstLaunchImportOnlyFillsWhatWeHaveNot) {
    const QString folder = freshDir(QStringLiteral("PikoraShots"));
    // Each entry meets a different rule: a key we have not set is copied, one switched off is
    // skipped, one we have set ourselves is ignored, and the folder and format fill empty
    // settings.
    writePikora({{kArea, pikoraJSON(21, 768)},
                 {kFullscreen, PlistValue(false)},
                 {kOcr, pikoraJSON(37, 2304)},
                 {QStringLiteral("defaultFolder"), folder},
                 {QStringLiteral("saveFormat"), QStringLiteral("PNG")}});
    defaults->set(QStringLiteral("shortcut.3"), QStringLiteral("37:768"));  // our own Copy Text key
    PikoraTakeover::importOnce(*defaults, host);
    // Pikora's JSON becomes our "code:modifiers" text: code 21 with modifiers 768 is stored as
    // 21:768, which the log line below words as Ctrl+Shift+4.
    EXPECT_EQ(defaults->stringValue(QStringLiteral("shortcut.1")), QStringLiteral("21:768"));
    EXPECT_FALSE(defaults->contains(QStringLiteral("shortcut.2")));  // off in Pikora
    EXPECT_EQ(defaults->stringValue(QStringLiteral("shortcut.3")), QStringLiteral("37:768"));
    EXPECT_EQ(defaults->stringValue(QStringLiteral("saveFolder")), folder);
    // Pikora's "PNG" is stored in lower case.
    EXPECT_EQ(defaults->stringValue(QStringLiteral("saveFormat")), QStringLiteral("png"));
    EXPECT_EQ(defaults->boolValue(QStringLiteral("pikoraTakeover.imported")), true);
    // The line names what was taken and nothing else, so the skipped screen and text keys are
    // missing from it.
    EXPECT_TRUE(logged(QStringLiteral("pikora import: area=Ctrl+Shift+4 folder format=png")))
        << logLines.join(u'\n').toStdString();

    // Once in the life of the settings.
    defaults->remove(QStringLiteral("saveFormat"));
    // Pikora's file still says PNG and our setting is empty again, so the stored "imported" flag
    // is what stops a second fill.
    PikoraTakeover::importOnce(*defaults, host);
    EXPECT_FALSE(defaults->contains(QStringLiteral("saveFormat")));

    // What is ours stays; a folder that is not there and a format we do not save never come.
    const auto other = Defaults::inMemory();
    other->set(QStringLiteral("saveFolder"), QStringLiteral("/mine"));
    // importSettings works on a given dictionary and does not look at the flag. An empty list
    // means nothing was taken.
    EXPECT_EQ(PikoraTakeover::importSettings({{QStringLiteral("defaultFolder"), folder}}, *other), QStringList());
    EXPECT_EQ(other->stringValue(QStringLiteral("saveFolder")), QStringLiteral("/mine"));
    const auto fresh = Defaults::inMemory();
    EXPECT_EQ(PikoraTakeover::importSettings({{QStringLiteral("defaultFolder"), folder + QStringLiteral("/gone")},
                                              {QStringLiteral("saveFormat"), QStringLiteral("tiff")}},
                                             *fresh),
              QStringList());
    // No keys at all: a refused value leaves no trace, and the flag is not written at this level.
    EXPECT_TRUE(fresh->keys().isEmpty());
}

TEST_F(Takeover, TakingOverSwitchesOffOnlyTheClashesAndQuitsPikora) {
    install();
    const PlistDict before{{kArea, pikoraJSON(19, 768)},       // our Copy Area key
                           {kOcr, pikoraJSON(21, 768)},        // none of ours
                           {QStringLiteral("KeyboardShortcuts_x"), pikoraJSON(18, 768)},  // our Copy Screen key
                           {QStringLiteral("defaultFolder"), QStringLiteral("/somewhere")},
                           {QStringLiteral("launches"), PlistValue(int64_t(12))}};
    // The whole takeover runs once for each file format, as the rewritten file must keep the one
    // it had.
    for (PlistFormat format : {PlistFormat::Xml, PlistFormat::Binary}) {
        SCOPED_TRACE(format == PlistFormat::Xml ? "xml" : "binary");
        // A stored backup outlives later takeovers, as the end of this test shows, so it is
        // cleared for this pass to store its own.
        defaults->remove(QStringLiteral("pikoraTakeover.backup"));
        writePikora(before, format);
        keys->install();
        // Start as at a launch where Pikora holds the key: our grab is released, and the takeover
        // has to bring it back.
        keys->center->setLeftToPikora({Action::copyArea}, true);
        EXPECT_FALSE(keys->center->isRegistered(Action::copyArea));
        startPikora();
        // An old wait reason, planted to see the takeover clear it.
        defaults->set(QStringLiteral("pikoraTakeover.lastWait"), QStringLiteral("no screen recording grant yet"));

        const QStringList off = takeOver(*defaults, host, *keys->center);
        EXPECT_EQ(off, (QStringList{kArea, QStringLiteral("KeyboardShortcuts_x")}));
        EXPECT_TRUE(host.running().isEmpty());
        const PlistDocument now = readPikoraFile();
        EXPECT_EQ(now.format, format);
        // Compared as a whole dictionary, so a lost folder, a changed launch count or a touched
        // OCR entry would fail too.
        PlistDict expected = before;
        expected.insert(kArea, PlistValue(false));
        expected.insert(QStringLiteral("KeyboardShortcuts_x"), PlistValue(false));
        ASSERT_TRUE(now.value.dict());
        EXPECT_EQ(*now.value.dict(), expected);
        // The backup holds the old values of the two switched-off entries, not a copy of the file.
        // This is what giving back writes into Pikora again.
        EXPECT_EQ(*defaults->value(QStringLiteral("pikoraTakeover.backup")),
                  PlistValue(PlistDict{{kArea, pikoraJSON(19, 768)}, {QStringLiteral("KeyboardShortcuts_x"), pikoraJSON(18, 768)}}));
        EXPECT_EQ(PikoraTakeover::state(*defaults), State::done);
        EXPECT_EQ(defaults->boolValue(QStringLiteral("pikoraTakeover.sealed")), false);
        EXPECT_TRUE(defaults->contains(QStringLiteral("pikoraTakeover.takenAt")));
        EXPECT_FALSE(defaults->contains(QStringLiteral("pikoraTakeover.lastWait")));
        EXPECT_TRUE(keys->center->leftToPikora().empty());
        EXPECT_TRUE(keys->center->isRegistered(Action::copyArea));
        EXPECT_TRUE(logged(QStringLiteral("pikora takeover: off=KeyboardShortcuts_area,KeyboardShortcuts_x failed=0")));
    }
    // A second takeover keeps what Pikora had before the first.
    takeOver(*defaults, host, *keys->center);
    // Pikora's entry reads false by now. Storing that would lose the shortcut, so the backup must
    // still say 19:768.
    EXPECT_EQ(defaults->value(QStringLiteral("pikoraTakeover.backup"))->dict()->value(kArea), PlistValue(pikoraJSON(19, 768)));
}

TEST_F(Takeover, APikoraThatIgnoresTheRequestIsWaitedForThenLeft) {
    install(QStringLiteral("ignore"));
    writePikora({{kArea, pikoraJSON(19, 768)}});
    startPikora();
    QElapsedTimer clock;
    clock.start();
    // Waited for by its looks (their sleeps at least), then left: the wait
    // is done when the takeover returns.
    takeOver(*defaults, host, *keys->center);
    EXPECT_GE(clock.elapsed(), 3500);
    EXPECT_TRUE(logged(QStringLiteral("pikora takeover: Pikora did not quit")));
    EXPECT_FALSE(host.running().isEmpty());
    // Done all the same.
    EXPECT_EQ(PikoraTakeover::state(*defaults), State::done);
    // The entry is switched off even though Pikora still runs, so a refused quit does not hold
    // back the change to the file.
    EXPECT_EQ(readPikoraFile().value.dict()->value(kArea), PlistValue(false));
}

TEST_F(Takeover, APikoraWhosePreferencesReadEmptyIsSealed) {
    install();
    // Pikora is installed but no preference file was written, so no clash can be found. The
    // takeover still counts as done, stores the sealed mark and must not create a file.
    EXPECT_TRUE(takeOver(*defaults, host, *keys->center).isEmpty());
    EXPECT_EQ(defaults->boolValue(QStringLiteral("pikoraTakeover.sealed")), true);
    EXPECT_EQ(PikoraTakeover::state(*defaults), State::done);
    EXPECT_FALSE(QFileInfo::exists(*host.domains().path(QString::fromLatin1(PikoraHost::kBundleID))));
    // A damaged file is never written over.
    const QString path = *host.domains().path(QString::fromLatin1(PikoraHost::kBundleID));
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // It opens with the signature of a binary property list but has no valid body, so it is
    // recognised and then fails to parse.
    f.write("bplist00 damaged");
    // Closed first, so the bytes are on disk before host.write reads the file.
    f.close();
    prefs::Changes off;
    off.insert(kArea, PlistValue(false));
    // The write has to report failure and leave the bytes alone; starting from an empty dictionary
    // would wipe the user's other settings.
    EXPECT_FALSE(host.write(off).has_value());
    QFile g(path);
    ASSERT_TRUE(g.open(QIODevice::ReadOnly));
    EXPECT_EQ(g.readAll(), QByteArray("bplist00 damaged"));
}

TEST_F(Takeover, GivingBackRestoresPikoraMovesOurKeysAndStartsIt) {
    install();
    // Area and screen sit on our own keys and will be switched off. OCR on 21:768 clashes with
    // none of ours, so it is neither backed up nor moved later.
    writePikora({{kArea, pikoraJSON(19, 768)}, {kFullscreen, pikoraJSON(18, 768)}, {kOcr, pikoraJSON(21, 768)}});
    keys->install();
    takeOver(*defaults, host, *keys->center);
    // Copy Screen switched off meanwhile: it stays off.
    defaults->set(QStringLiteral("shortcut.2"), QStringLiteral("off"));

    PikoraTakeover::giveBack(*defaults, host, *keys->center);
    const PlistDocument now = readPikoraFile();
    ASSERT_TRUE(now.value.dict());
    EXPECT_EQ(now.value.dict()->value(kArea), PlistValue(pikoraJSON(19, 768)));
    EXPECT_EQ(now.value.dict()->value(kFullscreen), PlistValue(pikoraJSON(18, 768)));
    // Our key keeps its code and changes its modifiers, 19:768 to 19:2304, so it no longer clashes
    // with the entry just restored.
    EXPECT_EQ(defaults->stringValue(QStringLiteral("shortcut.1")), QStringLiteral("19:2304"));
    EXPECT_EQ(defaults->stringValue(QStringLiteral("shortcut.2")), QStringLiteral("off"));
    EXPECT_FALSE(defaults->contains(QStringLiteral("shortcut.3")));  // Pikora never held ours
    // Used up by the return; the next takeover then records Pikora's values afresh.
    EXPECT_FALSE(defaults->contains(QStringLiteral("pikoraTakeover.backup")));
    EXPECT_EQ(PikoraTakeover::state(*defaults), State::givenBack);
    // The start is not complete when giveBack returns, so it is waited for here.
    EXPECT_TRUE(waitFor([this] { return !host.running().isEmpty(); }, 10000)) << "Pikora starts again";
    EXPECT_TRUE(logged(QStringLiteral("pikora keys given back: KeyboardShortcuts_area,KeyboardShortcuts_fullscreen")));

    // Taken again: the shared actions sit on Pikora's keys once more; one
    // Pikora has none for gets our default, stored.
    writePikora({{kArea, pikoraJSON(19, 768)}, {kOcr, pikoraJSON(21, 768)}});
    const QStringList off = QCoro::waitFor(PikoraTakeover::takeOverAgain(*defaults, host, *keys->center));
    EXPECT_EQ(defaults->stringValue(QStringLiteral("shortcut.1")), QStringLiteral("19:768"));
    // The "off" stored earlier is replaced as well: taking over again sets this action to its
    // default, 18:768.
    EXPECT_EQ(defaults->stringValue(QStringLiteral("shortcut.2")), QStringLiteral("18:768"));
    EXPECT_EQ(defaults->stringValue(QStringLiteral("shortcut.3")), QStringLiteral("21:768"));
    // OCR is switched off this time, unlike in the first takeover: our action has just adopted
    // 21:768, so the two now clash.
    EXPECT_EQ(off, (QStringList{kArea, kOcr}));
    EXPECT_EQ(PikoraTakeover::state(*defaults), State::done);
    EXPECT_TRUE(host.running().isEmpty());
}

TEST(TakeoverKeys, CtrlAltKeysForGivingBack) {
    // Written out by hand, apart from Repeat Area, whose code comes from its default shortcut. A
    // new bindable action needs an entry here, since codes.at throws for one that is missing.
    const std::map<Action, uint32_t> codes{{Action::copyArea, 19},   {Action::copyScreen, 18}, {Action::ocr, 21},
                                           {Action::pinImage, 23},   {Action::stitch, 22},     {Action::captureWindow, 20},
                                           {Action::recordArea, 26}, {Action::recordGIF, 28},
                                           {Action::repeatArea, HotkeyCenter::defaultShortcut(Action::repeatArea)->keyCode}};
    for (Action a : HotkeyCenter::bindable())
        EXPECT_EQ(PikoraTakeover::commandOptionKey(a), Shortcut(codes.at(a), 2304)) << HotkeyCenter::title(a).toStdString();
}
