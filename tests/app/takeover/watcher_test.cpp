// When the takeover runs: the watcher that waits for a working test grab,
// the Pikora watch that follows a stand-in Pikora, the settings button, the
// probe line; and the program's own "--prefs-import-plan" report on
// preference files made here.
#include "app/takeover_watcher.h"
#include "takeover_fixture.h"

#include <QProcessEnvironment>
#include <qcoro/qcorotask.h>

using namespace tw;
using namespace tw::test;
using Action = HotkeyCenter::Action;
using State = PikoraTakeover::State;

namespace {

// Runs the takeover's watchers, its button and its probe against a TakeoverEnv whose callbacks are
// lambdas over the fixture's own fields. A test sets a field to choose how the grab or the grant
// turns out, then reads the effect back from counters, collected banners and the defaults.
// Progress is kept in the defaults under pikoraTakeover keys, which is how a second watcher or
// button press learns what an earlier one left. The callbacks read the fields when called, so a
// change made after env() still counts at the next attempt. The last part starts the program named
// by TW_APP as a child process in a fresh home and checks what it prints.
QCoro::Task<TakeoverEnv::Grab> grabResult(bool ok, QString detail, bool lasting) {
    TakeoverEnv::Grab g;
    g.ok = ok;
    g.detail = detail;
    g.lasting = lasting;
    co_return g;
}

const QString kLastWait = QStringLiteral("pikoraTakeover.lastWait");

class Watchers : public TakeoverFixture {
protected:
    // Two calls give two environments over the same defaults, keys and counters, so two watchers
    // in one test act like two launches on the same settings. The pointers are borrowed from the
    // fixture.
    TakeoverEnv env() {
        TakeoverEnv e;
        e.host = host;
        e.defaults = defaults.get();
        e.keys = keys->center.get();
        e.selfTestGrab = [this] {
            ++grabCalls;
            // The coroutine takes its strings by value, so its frame owns them. It never suspends,
            // so the result is ready when the call returns and tests can check the counters
            // straight after start() or attempt().
            return grabResult(grabOK, grabDetail, grabLasting);
        };
        e.granted = [this] { return granted; };
        e.requestGrant = [this] { ++requests; };
        e.showGrantNeeded = [this] { ++grantBanners; };
        e.showBanner = [this](const BannerContent& c, double seconds) {
            banners << c;
            bannerSeconds = seconds;
        };
        return e;
    }

    // The starting values describe a watcher that has to wait: the grant is there, the grab fails,
    // and the failure is not a lasting one.
    bool granted = true;
    bool grabOK = false;
    bool grabLasting = false;
    QString grabDetail = QStringLiteral("no picture");
    int grabCalls = 0, requests = 0, grantBanners = 0;
    QList<BannerContent> banners;
    // Holds the time of the latest banner only, while banners keeps them all.
    double bannerSeconds = 0;
};

} // namespace

TEST_F(Watchers, SettledStatesWatchNothing) {
    for (const char* state : {"done", "givenBack"}) {
        defaults->set(QStringLiteral("pikoraTakeover.state"), QString::fromLatin1(state));
        // With the grant missing, a watcher that overlooked the settled state would ask for it or
        // show the banner, and the sum below would not be zero.
        granted = false;
        TakeoverWatcher w(env());
        w.start();
        EXPECT_FALSE(w.watching()) << state;
        EXPECT_EQ(grabCalls + requests + grantBanners, 0) << state;
        EXPECT_FALSE(defaults->contains(QStringLiteral("screenRecordingSystemPromptShown")));
    }
}

TEST_F(Watchers, WithoutTheGrantTheFirstLaunchAsksAndLaterOnesShowTheBanner) {
    granted = false;
    {
        // The inner block ends this watcher before the next one is made, so the two do not
        // overlap. What the second knows of the first comes from the defaults.
        TakeoverWatcher w(env());
        w.start();
        EXPECT_EQ(requests, 1);
        EXPECT_EQ(grantBanners, 0);
        EXPECT_EQ(defaults->boolValue(QStringLiteral("screenRecordingSystemPromptShown")), true);
        // The first attempt found no grant yet, and said so over the launch note.
        EXPECT_EQ(defaults->stringValue(kLastWait), QStringLiteral("no screen recording grant yet"));
        EXPECT_TRUE(w.watching());
        EXPECT_EQ(grabCalls, 0);
    }
    // The prompt flag left by the first launch sends this one down the other path: requests stays
    // at 1 and the grant banner is shown once.
    TakeoverWatcher again(env());
    again.start();
    EXPECT_EQ(requests, 1);
    EXPECT_EQ(grantBanners, 1);
    EXPECT_TRUE(defaults->contains(QStringLiteral("pikoraTakeover.bannerShownAt")));
}

TEST_F(Watchers, AFailingGrabIsNotedAndRetriedThenASuccessTakesOver) {
    install();
    writePikora({{QStringLiteral("KeyboardShortcuts_area"), pikoraJSON(19, 768)}});
    keys->install();
    defaults->set(QStringLiteral("shortcut.2"), QStringLiteral("off"));
    TakeoverWatcher w(env());
    w.start();
    EXPECT_EQ(grabCalls, 1);
    EXPECT_EQ(defaults->stringValue(kLastWait), QStringLiteral("self-test grab: no picture"));
    EXPECT_TRUE(logged(QStringLiteral("takeover waits: self-test grab no picture")));
    EXPECT_TRUE(w.watching());
    EXPECT_FALSE(w.running());
    // Calling attempt() stands in for a tick of the retry timer, so the test does not depend on
    // how long the watcher waits between tries.
    w.attempt();
    EXPECT_EQ(grabCalls, 2);

    grabOK = true;
    w.attempt();
    // The takeover goes on after the grab and ends with the banner, so the banner marks its end.
    // This has to be an ASSERT because banners[0] is read below.
    ASSERT_TRUE(waitFor([&] { return !banners.isEmpty(); }, 10000));
    EXPECT_FALSE(w.watching());
    EXPECT_EQ(PikoraTakeover::state(*defaults), State::done);
    // Copy Screen is off: two keys are named.
    EXPECT_EQ(banners[0].title, QStringLiteral("Tarnwick Has Your Keys"));
    EXPECT_TRUE(banners[0].body.startsWith(QStringLiteral("Ctrl+Shift+2, Ctrl+Alt+3 now grab with Tarnwick.")))
        << banners[0].body.toStdString();
    EXPECT_EQ(banners[0].maxBodyLines, 4);
    EXPECT_TRUE(banners[0].showsAppName);
    EXPECT_EQ(bannerSeconds, 7.0);
    // Settled: later ticks do nothing.
    w.attempt();
    // The start, one failed retry and the success make three grabs. The attempt after settling
    // adds none.
    EXPECT_EQ(grabCalls, 3);
}

TEST_F(Watchers, AGrabThatCanNeverWorkHereEndsTheRetries) {
    // The lasting flag alone separates this from a failure that is retried. The state stays
    // pending, because nothing was taken over.
    grabLasting = true;
    grabDetail = QStringLiteral("sck error Log in to an X11 session to use Tarnwick");
    TakeoverWatcher w(env());
    w.start();
    EXPECT_EQ(grabCalls, 1);
    EXPECT_FALSE(w.watching());
    EXPECT_EQ(defaults->stringValue(kLastWait),
              QStringLiteral("self-test grab: sck error Log in to an X11 session to use Tarnwick"));
    EXPECT_EQ(PikoraTakeover::state(*defaults), State::pending);
    // Turns the event loop for 200 ms, so a retry timer due within that time would show up as a
    // second grab.
    test::spin(200);
    EXPECT_EQ(grabCalls, 1);
}

TEST_F(Watchers, ThePikoraWatchLeavesHeldKeysToARunningPikora) {
    install();
    writePikora({{QStringLiteral("KeyboardShortcuts_area"), pikoraJSON(19, 768)}});
    startPikora();
    // As at launch: the watch first, then the keys are registered.
    PikoraWatch watch(env(), 100);
    watch.start();
    keys->install();
    // Pikora's file claims a key for its area shortcut, so only the matching action is held back.
    // Copy Screen has no rival there and is registered as usual.
    EXPECT_EQ(keys->center->leftToPikora(), std::set<Action>{Action::copyArea});
    EXPECT_FALSE(keys->center->isRegistered(Action::copyArea));
    EXPECT_TRUE(keys->center->isRegistered(Action::copyScreen));

    // Pikora ends: the key comes back to us.
    for (qint64 pid : host.running()) workspace::askToQuit(pid, host.executable());
    // Waits for the key center, not for the process to end: the watch has to notice the exit
    // before it hands the key back.
    ASSERT_TRUE(waitFor([&] { return keys->center->leftToPikora().empty(); }, 10000));
    EXPECT_TRUE(keys->center->isRegistered(Action::copyArea));
}

TEST_F(Watchers, APikoraBackSoonAfterTheTakeoverIsQuitLaterItIsLeft) {
    install();
    // Pikora's area shortcut is off here, so it claims no key, and leftToPikora is expected to be
    // empty at the end.
    writePikora({{QStringLiteral("KeyboardShortcuts_area"), PlistValue(false)}});
    keys->install();
    defaults->set(QStringLiteral("pikoraTakeover.state"), QStringLiteral("done"));
    startPikora();
    PikoraWatch late(env(), 100);
    // Moves the launch 200 s into the past, beyond the time in which a returning Pikora is quit.
    // The process must still run after the spin, with no lastRequit noted.
    late.setLaunchedAt(QDateTime::currentDateTimeUtc().addSecs(-200));
    late.sync(false);
    test::spin(300);
    EXPECT_FALSE(host.running().isEmpty());
    EXPECT_FALSE(defaults->contains(QStringLiteral("pikoraTakeover.lastRequit")));

    PikoraWatch soon(env(), 100);
    soon.start();
    // The note is already there when start() returns, before the process has gone. The end of the
    // process is waited for separately.
    EXPECT_TRUE(defaults->contains(QStringLiteral("pikoraTakeover.lastRequit")));
    EXPECT_TRUE(waitFor([&] { return host.running().isEmpty(); }, 10000));
    EXPECT_TRUE(keys->center->leftToPikora().empty());
}

TEST_F(Watchers, TheButtonSaysNotYetWhenTheTestGrabFails) {
    QStringList alerts;
    int refreshed = 0;
    QObject owner;
    // The alert callback appends title and text as two entries, so one alert gives a list of two.
    // The refresh callback runs after a failed press as well as a successful one.
    QCoro::waitFor(takeoverButton(env(), &owner, [&] { ++refreshed; },
                                  [&](const QString& title, const QString& text) { alerts << title << text; }));
    EXPECT_EQ(alerts, (QStringList{QStringLiteral("Not yet"),
                                   QStringLiteral("A test grab did not work yet (no picture). Turn on Screen "
                                                  "Recording for Tarnwick first.")}));
    EXPECT_EQ(refreshed, 1);
    EXPECT_EQ(PikoraTakeover::state(*defaults), State::pending);

    // Working: taken over; pressed again: given back; again: taken again.
    install();
    writePikora({{QStringLiteral("KeyboardShortcuts_area"), pikoraJSON(19, 768)}});
    grabOK = true;
    QCoro::waitFor(takeoverButton(env(), &owner, [&] { ++refreshed; }, {}));
    EXPECT_EQ(PikoraTakeover::state(*defaults), State::done);
    // Each press gets a new environment, so its direction comes from the stored state: done leads
    // to givenBack, and givenBack to done. shortcut.1 holds 19:2304 after giving back and 19:768,
    // the numbers in Pikora's file, after taking again.
    QCoro::waitFor(takeoverButton(env(), &owner, [&] { ++refreshed; }, {}));
    EXPECT_EQ(PikoraTakeover::state(*defaults), State::givenBack);
    EXPECT_EQ(defaults->stringValue(QStringLiteral("shortcut.1")), QStringLiteral("19:2304"));
    QCoro::waitFor(takeoverButton(env(), &owner, [&] { ++refreshed; }, {}));
    EXPECT_EQ(PikoraTakeover::state(*defaults), State::done);
    EXPECT_EQ(defaults->stringValue(QStringLiteral("shortcut.1")), QStringLiteral("19:768"));
    EXPECT_EQ(refreshed, 4);
}

TEST_F(Watchers, TheProbeLine) {
    QString line;
    grabDetail = QStringLiteral("no display");
    // The return value follows the grab's ok. With no wait noted in the defaults, last_wait is
    // printed as "none".
    EXPECT_FALSE(QCoro::waitFor(takeoverProbe(env(), [&](const QString& l) { line = l; })));
    EXPECT_EQ(line, QStringLiteral("takeover_probe preflight=true ok=false no display state=pending last_wait=\"none\"\n"));
    grabOK = true;
    grabDetail = QStringLiteral("64x8 colors=3");
    defaults->set(kLastWait, QStringLiteral("no screen recording grant yet"));
    // A settled state stops a watcher but not the probe, which still makes its grab and reports
    // the state without changing it.
    defaults->set(QStringLiteral("pikoraTakeover.state"), QStringLiteral("givenBack"));
    EXPECT_TRUE(QCoro::waitFor(takeoverProbe(env(), [&](const QString& l) { line = l; })));
    EXPECT_EQ(line, QStringLiteral("takeover_probe preflight=true ok=true 64x8 colors=3 state=givenBack "
                                   "last_wait=\"no screen recording grant yet\"\n"));
}

namespace {

// The real program's "--prefs-import-plan" output over a Pikora file made
// here (in `format`), with empty settings of its own; those stay unwritten.
QByteArray planOutput(const PlistDict& pikora, PlistFormat format) {
    const QString home = freshDir(QStringLiteral("planhome"));
    const QString config = freshDir(QStringLiteral("planconfig"));
    QDir().mkpath(home + QStringLiteral("/Library/Preferences"));
    QFile pik(home + QStringLiteral("/Library/Preferences/cc.qvaren.pikora.plist"));
    EXPECT_TRUE(pik.open(QIODevice::WriteOnly));
    pik.write(writePlist(PlistValue(pikora), format));
    // Closing writes out the buffered bytes, so the child process finds a complete file.
    pik.close();

    QProcess p;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert(QStringLiteral("HOME"), home);
    e.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
    // Without DISPLAY the child has no X server to connect to, so the report has to work without
    // one.
    e.remove(QStringLiteral("DISPLAY"));
    p.setProcessEnvironment(e);
    p.start(qEnvironmentVariable("TW_APP"), {QStringLiteral("--prefs-import-plan")});
    // These checks are EXPECTs because a gtest ASSERT returns without a value, which a function
    // returning QByteArray does not allow.
    EXPECT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 0);
    // Hidden entries are listed too, so a dot file written by the program would also fail this.
    EXPECT_TRUE(QDir(config).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden).isEmpty())
        << "the report writes no settings";
    return p.readAllStandardOutput();
}

} // namespace

// The real program prints both plans from the files in its home and writes nothing.
TEST(PrefsImportPlanFlag, PrintsBothPlansFromTheFilesInItsHome) {
    // Two settings in the file give changes=2, one line each. This test feeds the binary format
    // and the next one XML, so both are read.
    const QByteArray out = planOutput(PlistDict{{QStringLiteral("KeyboardShortcuts_area"), pikoraJSON(21, 768)},
                                                {QStringLiteral("saveFormat"), QStringLiteral("JPEG")}},
                                      PlistFormat::Binary);
    EXPECT_EQ(QString::fromUtf8(out),
              QStringLiteral("== Pikora found=true changes=2\nChanges:\n"
                             "\u2022 Copy Area: Ctrl+Shift+2 \u2192 Ctrl+Shift+4\n"
                             "\u2022 Format: Auto (PNG or JPEG) \u2192 JPEG\n"
                             "== CleanShot X found=false changes=0\nNo CleanShot X settings on this computer.\n"));
}

// Text holding a NUL is printed whole; the output once ended at it.
TEST(PrefsImportPlanFlag, PrintsTextWithANulWhole) {
    // The length is spelled out because fromLatin1 would otherwise stop at the NUL: 8 characters
    // before it, the NUL itself and 6 after it make 15.
    const QString folder = QString::fromLatin1("/no/such\0folder", 15);
    const QByteArray out = planOutput(PlistDict{{QStringLiteral("defaultFolder"), folder},
                                                {QStringLiteral("saveFormat"), QStringLiteral("JPEG")}},
                                      PlistFormat::Xml);
    EXPECT_TRUE(out.contains(folder.toUtf8())) << out.toStdString();
    // The closing line comes after the folder, so finding it at the end shows that the output went
    // on past the NUL.
    EXPECT_TRUE(out.endsWith("No CleanShot X settings on this computer.\n")) << out.toStdString();
}
