// The keyring store on a private Secret Service: a D-Bus session of its own
// with gnome-keyring unlocked by a throw-away password, and no display, so
// nothing can ever prompt or reach the user's real keyring.
#include "platform/secrets.h"
#include "private_keyring.h"
#include "support/test_env.h"
#include "upload/s3_settings.h"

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
    EXPECT_EQ(moved.error().description, QStringLiteral("Could not save the upload key (%1).").arg(S3SecretStore::kExistsStatus));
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
