// The keyring store on a private Secret Service: a D-Bus session of its own
// with gnome-keyring unlocked by a throw-away password, and no display, so
// nothing can ever prompt or reach the user's real keyring.
#include "private_keyring.h"
#include "support/test_env.h"
#include "system/secrets.h"
#include "upload/s3_settings.h"

#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>
#include <memory>
#include <qcoro/qcorotask.h>

using namespace tw;

namespace {

class Keychain : public ::testing::Test {
protected:
    static void SetUpTestSuite() { keyring.start(); }
    static void TearDownTestSuite() { keyring.stop(); }
    void SetUp() override { ASSERT_TRUE(keyring.ready()) << "no private Secret Service"; }

    std::optional<QString> read(const QString& accessKey) {
        const auto got = QCoro::waitFor(store.read(accessKey));
        EXPECT_TRUE(got) << (got ? "" : got.error().description.toStdString());
        return got.value_or(std::nullopt);
    }
    void write(const QString& secret, const QString& accessKey, std::optional<QString> replacing = std::nullopt) {
        const auto done = QCoro::waitFor(store.write(secret, accessKey, replacing));
        EXPECT_TRUE(done) << (done ? "" : done.error().description.toStdString());
    }

    static inline tw::test::PrivateKeyring keyring;
    KeychainS3SecretStore store;
};

} // namespace

TEST_F(Keychain, WritesReadsAndRemoves) {
    EXPECT_EQ(read(QStringLiteral("AK-1")), std::nullopt);
    write(QStringLiteral("wJal/K7+é"), QStringLiteral("AK-1"));
    EXPECT_EQ(read(QStringLiteral("AK-1")), QStringLiteral("wJal/K7+é"));
    write(QStringLiteral("second"), QStringLiteral("AK-1"));
    EXPECT_EQ(read(QStringLiteral("AK-1")), QStringLiteral("second"));

    KeychainS3SecretStore other(QStringLiteral("com.brassfinches.screenshot.s3.other"));
    EXPECT_EQ(QCoro::waitFor(other.read(QStringLiteral("AK-1")))->value_or(QStringLiteral("none")), QStringLiteral("none"));

    EXPECT_TRUE(QCoro::waitFor(store.remove(QStringLiteral("AK-1"))));
    EXPECT_EQ(read(QStringLiteral("AK-1")), std::nullopt);
    EXPECT_TRUE(QCoro::waitFor(store.remove(QStringLiteral("AK-1"))));  // nothing there is fine
    EXPECT_EQ(QCoro::waitFor(store.write(QStringLiteral("s"), QString(), std::nullopt)).error().description,
              QStringLiteral("Enter an access key first."));
}

TEST_F(Keychain, WriteMovesTheReplacedItem) {
    write(QStringLiteral("one"), QStringLiteral("NEW-1"), QStringLiteral("NOBODY"));
    EXPECT_EQ(read(QStringLiteral("NEW-1")), QStringLiteral("one"));

    write(QStringLiteral("old"), QStringLiteral("OLD-2"));
    write(QStringLiteral("two"), QStringLiteral("NEW-2"), QStringLiteral("OLD-2"));
    EXPECT_EQ(read(QStringLiteral("NEW-2")), QStringLiteral("two"));
    EXPECT_EQ(read(QStringLiteral("OLD-2")), std::nullopt);
}

TEST_F(Keychain, AMoveOntoAKeyWithItsOwnSecretChangesNothing) {
    write(QStringLiteral("old"), QStringLiteral("OLD-3"));
    write(QStringLiteral("theirs"), QStringLiteral("TAKEN-3"));
    const auto moved = QCoro::waitFor(store.write(QStringLiteral("new"), QStringLiteral("TAKEN-3"), QStringLiteral("OLD-3")));
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().description,
              QStringLiteral("Could not save the upload key: the new access key already has a secret of its own."));
    EXPECT_EQ(read(QStringLiteral("TAKEN-3")), QStringLiteral("theirs"));
    EXPECT_EQ(read(QStringLiteral("OLD-3")), QStringLiteral("old"));
}

TEST_F(Keychain, BytesThatAreNotTextReadAsNone) {
    ASSERT_TRUE(QCoro::waitFor(secrets::write(store.service(), QStringLiteral("AK-BIN"), QByteArray("\xff\xfe\x00x", 4))).has_value());
    EXPECT_EQ(read(QStringLiteral("AK-BIN")), std::nullopt);
    S3Settings s;
    s.bucket = QStringLiteral("b");
    s.accessKey = QStringLiteral("AK-BIN");
    EXPECT_FALSE(QCoro::waitFor(s.isComplete(store)));
    write(QStringLiteral("text"), QStringLiteral("AK-BIN"));
    EXPECT_TRUE(QCoro::waitFor(s.isComplete(store)));
}

namespace {

// A session bus of its own that starts no service on demand, so only what
// a case starts on it answers.
const char* kBusConfig = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

// Waits for the keyring to own the Secret Service name.
const char* kWaitForKeyring = R"(i=0
until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q true; do
  i=$((i + 1)); [ $i -gt 200 ] && exit 3; sleep 0.05
done
)";

} // namespace

// A key the desktop's store cannot save is said with the reason in words,
// never a bare library number. Each case is a private session bus without a
// display: nothing can prompt or reach the user's real keyring.
TEST(KeychainReasons, AKeyThatCannotBeSavedSaysWhyInWords) {
    const QString dir = tw::test::freshDir(QStringLiteral("reasons"));
    const QString config = dir + QStringLiteral("/bus.conf");
    {
        QFile f(config);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(kBusConfig);
    }
    const QString waitFor = QString::fromLatin1(kWaitForKeyring);
    // A login keyring made with a password, then the keyring started again
    // without it: locked, as after a login that did not unlock it.
    const QString locked = QStringLiteral(
                               "printf %s throwaway | gnome-keyring-daemon --foreground --unlock --components=secrets "
                               ">/dev/null 2>&1 & k=$!\n") +
                           waitFor +
                           QStringLiteral(
                               "printf s | secret-tool store --label=first user u server s || exit 4\n"
                               "kill $k; wait $k\n"
                               "gnome-keyring-daemon --foreground --components=secrets >/dev/null 2>&1 &\n") +
                           waitFor;
    // A keyring never used: its first use asks for a password to make the
    // login keyring, and with no display the prompt cannot show, as when the
    // user cancels it.
    const QString unmade =
        QStringLiteral("gnome-keyring-daemon --foreground --components=secrets >/dev/null 2>&1 &\n") + waitFor;
    const struct {
        const char* name;
        bool bus;      // a session bus at all
        QString setup; // run on the bus before the store is asked
        QString reason;
    } cases[] = {
        {"a session bus without a keyring", true, QString(), QStringLiteral("no keyring is running")},
        {"no session bus", false, QString(), QStringLiteral("no keyring is running")},
        {"a locked keyring", true, locked, QStringLiteral("the keyring is locked")},
        {"a first-use prompt not answered", true, unmade,
         QStringLiteral("no keyring was set up: its first-use prompt was cancelled or could not be shown")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString home = tw::test::freshDir(QStringLiteral("home"));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("DISPLAY"));
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home);
        QProcess p;
        p.setProcessChannelMode(QProcess::SeparateChannels);
        if (c.bus) {
            p.setProcessEnvironment(env);
            p.start(QStringLiteral("dbus-run-session"),
                    {QStringLiteral("--config-file=") + config, QStringLiteral("--"), QStringLiteral("sh"),
                     QStringLiteral("-c"), c.setup + QStringLiteral("exec \"$TW_SECRET_WRITER\"\n")});
        } else {
            env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                       QStringLiteral("unix:path=") + home + QStringLiteral("/no-bus"));
            p.setProcessEnvironment(env);
            p.start(qEnvironmentVariable("TW_SECRET_WRITER"), {});
        }
        ASSERT_TRUE(p.waitForFinished(60000 * tw::test::timeScale())) << p.readAllStandardError().toStdString();
        const QStringList said =
            QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        ASSERT_EQ(said.size(), 2) << said.join(QLatin1Char('|')).toStdString()
                                  << p.readAllStandardError().toStdString();
        EXPECT_EQ(said[0].toStdString(), (QStringLiteral("Could not save the upload key: ") + c.reason + QLatin1Char('.')).toStdString());
        EXPECT_EQ(said[1].toStdString(), c.reason.toStdString());
        EXPECT_EQ(p.exitCode(), 1);
    }
}
