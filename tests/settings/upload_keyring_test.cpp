// The Upload tab as the program runs it: the secret in a private
// gnome-keyring (never in the settings file, a log line or a field), and
// "Test Upload" against the S3 stand-in on loopback, which checks every
// signature with botocore.
#include "private_keyring.h"
#include "settings/settings_kit.h"
#include "settings/settings_upload.h"
#include "settings_test_util.h"
#include "upload_driving.h"
#include "standin.h"
#include "system/log.h"
#include "system/secrets.h"

#include <QFile>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>
#include <mutex>

using namespace tw;
using tw::test::S3StandIn;
using tw::test::waitFor;

namespace {

const QString kSecret = QStringLiteral("s3eb5c/D6+CFMYU=f"); // the stand-in's own

// The sink, SetUp() and TearDown() take this lock before they touch gLogLines.
std::mutex gLogMu;
QStringList gLogLines;

class UploadKeyring : public ::testing::Test {
protected:
    // Nothing is asserted here; SetUp() checks both helpers before each test, so a failed start is
    // reported there.
    static void SetUpTestSuite() {
        keyring.start();
        peer = new S3StandIn();
    }
    static void TearDownTestSuite() {
        delete peer;
        peer = nullptr;
        keyring.stop();
    }
    void SetUp() override {
        ASSERT_TRUE(keyring.ready()) << "no private Secret Service";
        ASSERT_TRUE(peer->running());
        peer->reset();
        tw::test::pinFont();
        // A real file instead of a store in memory, because a test searches its bytes for the
        // secret.
        settingsFile = tw::test::freshDir(QStringLiteral("settings")) + QStringLiteral("/tarnwick.plist");
        Defaults::setStandard(std::make_shared<Defaults>(settingsFile));
        {
            std::lock_guard lock(gLogMu);
            gLogLines.clear();
        }
        // Set before open(), so that lines logged while the window is being made are searched too.
        Log::setSink([](LogLevel, const QString& line) {
            std::lock_guard lock(gLogMu);
            gLogLines << line;
        });
        open();
    }
    // May be called again within a test to replace the window. The tab belongs to the window, so
    // the pointer has to be taken anew each time.
    void open() {
        s = tw::test::makeUploadSettings(std::make_shared<KeychainS3SecretStore>(), &alerts, &session);
        tab = s->uploadTab();
    }
    // The window goes before the sink, so lines logged on its way out are searched as well. Both
    // secrets used here contain "s3cr3t", and percent-encoding leaves letters and digits alone, so
    // this also finds an encoded secret.
    void TearDown() override {
        s.reset();
        Log::setSink(nullptr);
        Defaults::setStandard(nullptr);
        std::lock_guard lock(gLogMu);
        for (const QString& line : gLogLines) EXPECT_FALSE(line.contains(QStringLiteral("s3cr3t"))) << line.toStdString();
    }
    // A failed ASSERT ends only this helper; the test is marked as failed but runs on.
    void type(QLineEdit* field, const QString& text) { ASSERT_TRUE(tw::test::typeAndCommit(tab, field, text)); }
    QLineEdit* field(const char* key) const { return tab->field(QString::fromLatin1(key)); }
    // An empty bucket leaves that field untouched. The secret is left to the caller, who types it
    // after the access key, since without one it would only wait in its field.
    void enterStorage(const QString& bucket = QStringLiteral("shots")) {
        if (!bucket.isEmpty()) type(field("bucket"), bucket);
        type(field("endpoint"), peer->base());
        type(field("accessKey"), QStringLiteral("AKIDSTANDIN"));
    }
    // A test that goes out keeps its button off until it is back.
    void runTest(bool goesOut = true) {
        tab->testButton()->click();
        // Read before any waiting, so it sees the button as the click left it: off for a test that
        // goes out, still on for one that is refused at once.
        EXPECT_EQ(tab->testButton()->isEnabled(), !goesOut);
        ASSERT_TRUE(waitFor([&] { return !tab->busy(); }, 60000));
        EXPECT_TRUE(tab->testButton()->isEnabled());
    }
    QByteArray settingsBytes() const {
        QFile f(settingsFile);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    int countOf(const char* method) {
        int n = 0;
        for (const auto& e : peer->log()) n += e.toObject()[QStringLiteral("method")].toString() == QLatin1String(method);
        return n;
    }

    static inline tw::test::PrivateKeyring keyring;
    static inline S3StandIn* peer = nullptr;
    HttpSession session;
    QString settingsFile;
    std::unique_ptr<SettingsWindow> s;
    UploadTab* tab = nullptr;
    QStringList alerts;
};

} // namespace

TEST_F(UploadKeyring, TheSecretLivesOnlyInTheKeyringAndTheTestUploadWorks) {
    enterStorage();
    type(tab->secretField(), kSecret);
    EXPECT_TRUE(alerts.isEmpty()) << alerts.join(QLatin1Char('\n')).toStdString();

    // In the keyring under the access key, as typed.
    const auto stored = QCoro::waitFor(secrets::read(QString::fromLatin1(KeychainS3SecretStore::kService),
                                                     QStringLiteral("AKIDSTANDIN")));
    ASSERT_TRUE(stored) << stored.error().text.toStdString();
    EXPECT_EQ(*stored, kSecret.toUtf8());
    // Nowhere else: not in the settings file, not back in the field.
    const QByteArray file = settingsBytes();
    // settingsBytes() gives nothing for a file it cannot open, and then the secret would be
    // missing for the wrong reason. Finding the access key shows that the file was written and
    // read.
    EXPECT_TRUE(file.contains("AKIDSTANDIN"));
    EXPECT_FALSE(file.contains("s3cr3t"));
    EXPECT_FALSE(file.contains(QUrl::toPercentEncoding(kSecret)));
    EXPECT_TRUE(tab->secretField()->text().isEmpty());
    // The bullets may come a little after the commit, so they are waited for.
    ASSERT_TRUE(waitFor([&] { return tab->secretField()->placeholderText() == UploadTab::bullets(); }, 10000));

    runTest();
    EXPECT_EQ(tab->testMessage(), QStringLiteral("Upload works and its link opens. The test file is removed."));
    // The test does not fix the look, so the green of either one will do.
    EXPECT_TRUE(tab->testHint()->text().contains(SettingsKit::green(Look::Light).name()) ||
                tab->testHint()->text().contains(SettingsKit::green(Look::Dark).name()));
    // A good test makes one round: it puts an object, fetches it by its link and deletes it. The
    // empty object list then shows that the deletion took effect.
    EXPECT_EQ(countOf("PUT"), 1);
    EXPECT_EQ(countOf("GET"), 1);
    EXPECT_EQ(countOf("DELETE"), 1);
    EXPECT_TRUE(peer->objects().isEmpty());

    // A window made afresh shows the bullets, never the secret.
    open();
    ASSERT_TRUE(waitFor([&] { return tab->secretField()->placeholderText() == UploadTab::bullets(); }, 10000));
    EXPECT_TRUE(tab->secretField()->text().isEmpty());
}

TEST_F(UploadKeyring, AWrongSecretGivesTheStoragesSentenceWithoutTheSecret) {
    enterStorage();
    const QString wrong = QStringLiteral("wrong/s3cr3t+guess");
    type(tab->secretField(), wrong);
    runTest();
    // Only the start is compared, as the rest of the sentence is the storage's own.
    EXPECT_TRUE(tab->testMessage().startsWith(QStringLiteral("Upload failed. SignatureDoesNotMatch")))
        << tab->testMessage().toStdString();
    EXPECT_FALSE(tab->testMessage().contains(QStringLiteral("s3cr3t")));
    EXPECT_FALSE(tab->testHint()->toolTip().contains(QStringLiteral("s3cr3t")));
    EXPECT_TRUE(tab->testHint()->text().contains(SettingsKit::orange(Look::Light).name()) ||
                tab->testHint()->text().contains(SettingsKit::orange(Look::Dark).name()));
    EXPECT_EQ(countOf("PUT"), 1); // nothing fetched or removed after a refused upload
    EXPECT_EQ(countOf("DELETE"), 0);
}

TEST_F(UploadKeyring, WithoutABucketNothingIsSent) {
    enterStorage(QString());
    type(tab->secretField(), kSecret);
    // The refusal comes without a request, so the button is expected to stay on.
    runTest(false);
    EXPECT_EQ(tab->testMessage(), QStringLiteral("Enter a bucket and both keys first."));
    EXPECT_TRUE(peer->log().isEmpty());
}

TEST_F(UploadKeyring, AResultForSettingsChangedMeanwhileIsDropped) {
    enterStorage();
    type(tab->secretField(), kSecret);
    // The slow GET keeps the test under way long enough for an edit to fall into it.
    peer->rule({{"method", "GET"}, {"delay", 1.0}, {"count", 1}});
    // runTest() would wait for the end of the test, so the button is clicked directly.
    tab->testButton()->click();
    ASSERT_TRUE(waitFor([&] { return tab->testMessage() == QStringLiteral("Testing\u2026"); }, 10000));
    // Editing goes on while the test runs.
    type(field("prefix"), QStringLiteral("grabs/"));
    EXPECT_EQ(Defaults::standard().stringValue(QStringLiteral("upload.s3.prefix")), QStringLiteral("grabs/"));
    ASSERT_TRUE(waitFor([&] { return !tab->busy(); }, 60000));
    // The upload itself may well have worked, but it was for the old prefix, so neither its
    // message nor its result is kept.
    EXPECT_EQ(tab->testMessage(), UploadTab::defaultHint());
    EXPECT_FALSE(tab->tested().has_value());
    EXPECT_TRUE(tab->testButton()->isEnabled());
}
