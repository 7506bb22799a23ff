// The Upload tab over a secret store in memory: every field and pop-up
// writes its key and shows it again, the secret goes only to the store and
// never back into a field, an alert or the settings, moving and removing it
// with its access key, store failures, the test row's refusals and its stale
// results. The real keyring and the S3 stand-in are in upload_keyring_test.
#include "settings/settings_kit.h"
#include "settings/settings_tabs.h"
#include "settings/settings_upload.h"
#include "settings_test_util.h"
#include "upload_driving.h"

#include "system/log.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>
#include <gtest/gtest.h>

using namespace tw;
using tw::test::choose;
using tw::test::waitFor;

namespace {

// These tests drive the Upload tab over stores in memory, where the failures can be chosen. Typed
// text is committed with Return; the tab then saves plain settings to Defaults and hands the
// secret to the S3SecretStore under its access key. The tests look at both places, at the
// collected alerts and at the fields, often through a second window over the same stores. Commits
// and upload tests finish later, so each check has to wait until the tab is no longer busy.
constexpr int kUploadTab = 6;

// A store that keeps secrets in memory but refuses writes, naming what it
// was given, as a careless keyring error might.
class RefusingStore final : public S3SecretStore {
public:
    // Answers that there is no secret, which is not an error, so that the write is the only step
    // that fails.
    QCoro::Task<Read> read(QString) override {
        const std::optional<QString> none;
        co_return none;
    }
    // The sentence repeats the secret twice, plain and percent-encoded: "s3cr3t/K7+x" also appears
    // as "s3cr3t%2FK7%2Bx". Taking out only the plain form would leave the other one in the alert.
    QCoro::Task<Done> write(QString secret, QString accessKey, std::optional<QString>) override {
        co_return tl::make_unexpected(S3UploadError{QStringLiteral("The keyring refused ") + secret + QStringLiteral(" (") +
                                                    QString::fromLatin1(QUrl::toPercentEncoding(secret)) +
                                                    QStringLiteral(") for ") + accessKey + QStringLiteral(".")});
    }
    QCoro::Task<Done> remove(QString) override { co_return Done{}; }
};

// The window belongs to the test and not to the fixture. It is destroyed when the test's body
// ends, before TearDown() takes the standard store away.
class UploadTest : public ::testing::Test {
protected:
    void SetUp() override {
        tw::test::pinFont();
        Defaults::setStandard(Defaults::inMemory());
    }
    void TearDown() override { Defaults::setStandard(nullptr); }

    // Without an argument the window gets a new, empty store; passing `store` opens another window
    // over the same secrets. `tab` points into the window made last and is valid only as long as
    // that window lives, so the caller must keep what is returned.
    std::unique_ptr<SettingsWindow> open(std::shared_ptr<S3SecretStore> secrets = nullptr) {
        store = secrets ? secrets : std::make_shared<InMemoryS3SecretStore>();
        auto s = tw::test::makeUploadSettings(store, &alerts);
        tab = s->uploadTab();
        return s;
    }
    static Defaults& d() { return Defaults::standard(); }

    // A failed ASSERT ends only this helper, and the test goes on after it.
    void type(QLineEdit* field, const QString& text) { ASSERT_TRUE(tw::test::typeAndCommit(tab, field, text)); }
    QLineEdit* field(const char* key) const { return tab->field(QString::fromLatin1(key)); }
    // Two questions are answered here: whether the read worked, and whether there is a secret. A
    // failed read is reported as a test failure and then looks like a missing secret.
    std::optional<QString> secretOf(const QString& accessKey) {
        const auto got = QCoro::waitFor(store->read(accessKey));
        EXPECT_TRUE(got);
        return got.value_or(std::nullopt);
    }
    // Every value of the settings store, as text.
    QString everythingStored() const {
        // One "key=value" line for each entry. A value that has no text leaves its line empty
        // after the equals sign.
        QString all;
        const PlistDict snapshot = d().snapshot();
        for (auto it = snapshot.cbegin(); it != snapshot.cend(); ++it)
            all += it.key() + QLatin1Char('=') + it.value().toString().value_or(QString()) + QLatin1Char('\n');
        return all;
    }

    std::shared_ptr<S3SecretStore> store;
    UploadTab* tab = nullptr;
    QStringList alerts;
};

} // namespace

TEST_F(UploadTest, NothingStoredShowsTheDefaults) {
    auto s = open();
    // The region is not in this list because it is the one text field here that shows a default.
    for (const char* key : {"bucket", "endpoint", "prefix", "accessKey"}) EXPECT_TRUE(field(key)->text().isEmpty());
    EXPECT_EQ(field("region")->text(), QStringLiteral("us-east-1"));
    EXPECT_EQ(field("endpoint")->placeholderText(), QStringLiteral("Leave empty for AWS"));
    EXPECT_EQ(tab->linkPopup()->currentText(), QStringLiteral("Expiring Link"));
    EXPECT_EQ(tab->expiryPopup()->currentText(), QStringLiteral("7 Days"));
    // The kind of link decides which of these two rows is there: an expiring link needs a
    // lifetime, a public one needs an address.
    EXPECT_TRUE(tab->publicRow()->isHidden());
    EXPECT_FALSE(tab->expiryRow()->isHidden());
    EXPECT_TRUE(tab->secretField()->text().isEmpty());
    EXPECT_TRUE(tab->secretField()->placeholderText().isEmpty());
    EXPECT_EQ(tab->secretField()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(tab->secretField()->accessibleName(), QStringLiteral("Secret Key"));
    EXPECT_EQ(field("bucket")->accessibleName(), QStringLiteral("Bucket"));
    EXPECT_EQ(field("bucket")->objectName(), QStringLiteral("upload.bucket"));
    EXPECT_EQ(tab->testMessage(), UploadTab::defaultHint());
    // The defaults are only shown. Opening the tab must not store them.
    EXPECT_TRUE(d().keys().isEmpty());
    // The window is exactly as high as the tab bar and this tab's page together.
    EXPECT_EQ(s->window()->height(), s->tabs()->barHeight() + s->tabSize(kUploadTab).height());
}

TEST_F(UploadTest, EveryControlWritesItsKeyAndShowsItAgain) {
    {
        // The block ends the first window before the second is opened, so what the second one
        // shows can only come from the store.
        auto s = open();
        // Blanks and tabs around the text are cut off, so "shots" is stored. The secret is treated
        // differently and keeps its blanks.
        type(field("bucket"), QStringLiteral("  shots \t"));
        type(field("endpoint"), QStringLiteral("http://127.0.0.1:9000"));
        type(field("region"), QStringLiteral("eu-west-2"));
        type(field("prefix"), QStringLiteral(" grabs/"));
        type(field("accessKey"), QStringLiteral("AKID1"));
        // Choice 0 is the public link. It brings up the row for the public address, which is
        // filled in next, and hides the expiry.
        choose(tab->linkPopup(), 0);
        EXPECT_FALSE(tab->publicRow()->isHidden());
        EXPECT_TRUE(tab->expiryRow()->isHidden());
        type(field("publicURL"), QStringLiteral("https://cdn.example.com/"));
        // Going back to the expiring link must not lose the public address; both it and
        // "presigned" are checked below.
        choose(tab->linkPopup(), 1);
        choose(tab->expiryPopup(), 0);
    }
    const auto text = [](const char* key) { return d().stringValue(QStringLiteral("upload.s3.") + QLatin1String(key)); };
    EXPECT_EQ(text("bucket"), QStringLiteral("shots"));
    EXPECT_EQ(text("endpoint"), QStringLiteral("http://127.0.0.1:9000"));
    EXPECT_EQ(text("region"), QStringLiteral("eu-west-2"));
    EXPECT_EQ(text("prefix"), QStringLiteral("grabs/"));
    EXPECT_EQ(text("accessKey"), QStringLiteral("AKID1"));
    EXPECT_EQ(text("publicURL"), QStringLiteral("https://cdn.example.com/"));
    EXPECT_EQ(text("linkMode"), QStringLiteral("presigned"));
    // The first choice is one hour, stored in seconds.
    EXPECT_EQ(d().integer(QStringLiteral("upload.s3.presignExpiry")), 3600);

    auto s = open();
    EXPECT_EQ(field("bucket")->text(), QStringLiteral("shots"));
    EXPECT_EQ(field("prefix")->text(), QStringLiteral("grabs/"));
    EXPECT_EQ(field("publicURL")->text(), QStringLiteral("https://cdn.example.com/"));
    EXPECT_EQ(tab->linkPopup()->currentIndex(), 1);
    EXPECT_EQ(tab->expiryPopup()->currentText(), QStringLiteral("1 Hour"));
    // The second choice is a day: 24 times 3600 is 86400.
    choose(tab->expiryPopup(), 1);
    EXPECT_EQ(d().integer(QStringLiteral("upload.s3.presignExpiry")), 86400);

    // An emptied region reads as the default one, stored and shown.
    type(field("region"), QString());
    EXPECT_EQ(text("region"), QStringLiteral("us-east-1"));
    EXPECT_EQ(field("region")->text(), QStringLiteral("us-east-1"));
}

TEST_F(UploadTest, AnExpiryOfAnotherLengthShowsSevenDaysAndStaysUntilPicked) {
    // Two hours is none of the offered lengths, which are 3600, 86400 and 604800 seconds.
    d().set(QStringLiteral("upload.s3.presignExpiry"), int64_t(7200));
    auto s = open();
    EXPECT_EQ(tab->expiryPopup()->currentText(), QStringLiteral("7 Days"));
    type(field("bucket"), QStringLiteral("b")); // another edit saves the whole record
    // The pop-up shows 7 Days all this time, so a save that took its value from there would have
    // turned 7200 into 604800.
    EXPECT_EQ(d().integer(QStringLiteral("upload.s3.presignExpiry")), 7200);
    // This entry is already showing, so the pick does not change the index. It must still store
    // its length, 7 times 86400.
    choose(tab->expiryPopup(), 2);
    EXPECT_EQ(d().integer(QStringLiteral("upload.s3.presignExpiry")), 604800);
}

TEST_F(UploadTest, ASecretTypedBeforeItsAccessKeyWaitsInItsField) {
    auto s = open();
    // The blank at each end is part of the secret and has to reach the store.
    const QString secret = QStringLiteral(" wJalrXUtnFEMI/K7MDENG+bPxRfiCY ");
    type(tab->secretField(), secret);
    EXPECT_EQ(tab->secretField()->text(), secret); // waiting, no alert
    EXPECT_TRUE(tab->secretWaiting());
    EXPECT_TRUE(alerts.isEmpty());
    EXPECT_EQ(std::static_pointer_cast<InMemoryS3SecretStore>(store)->count(), 0);

    // Committing the access key also stores the waiting secret, now that there is a key to store
    // it under.
    type(field("accessKey"), QStringLiteral("AKID1"));
    EXPECT_EQ(secretOf(QStringLiteral("AKID1")), secret); // as typed, blanks kept
    EXPECT_TRUE(tab->secretField()->text().isEmpty());
    ASSERT_TRUE(waitFor([&] { return tab->secretField()->placeholderText() == UploadTab::bullets(); }, 10000));
    // Always eight, so the bullets say nothing of the secret's length, which is 32 characters
    // here.
    EXPECT_EQ(UploadTab::bullets(), QString(8, QChar(0x2022)));
    // Never in the settings, never shown back.
    EXPECT_FALSE(everythingStored().contains(QStringLiteral("wJalrXUtnFEMI")));
    // The same store is handed over, so the new window finds the secret there and shows the
    // bullets at once.
    auto again = open(store);
    EXPECT_TRUE(tab->secretField()->text().isEmpty());
    EXPECT_EQ(tab->secretField()->placeholderText(), UploadTab::bullets());
}

// Secrets are filed under their access key. Changing the key therefore takes a write under the new
// name and a removal under the old one, and clearing it takes just the removal.
TEST_F(UploadTest, TheSecretMovesWithItsAccessKeyAndGoesWithIt) {
    // Stored before the window opens, so the secret typed next has a key and does not wait in its
    // field.
    d().set(QStringLiteral("upload.s3.accessKey"), QStringLiteral("AK-A"));
    auto s = open();
    type(tab->secretField(), QStringLiteral("secret-a"));
    EXPECT_EQ(secretOf(QStringLiteral("AK-A")), QStringLiteral("secret-a"));

    type(field("accessKey"), QStringLiteral("AK-B"));
    EXPECT_EQ(secretOf(QStringLiteral("AK-B")), QStringLiteral("secret-a"));
    // A copy left under the old key would be a secret that no setting points to.
    EXPECT_EQ(secretOf(QStringLiteral("AK-A")), std::nullopt);
    EXPECT_EQ(tab->secretField()->placeholderText(), UploadTab::bullets());

    // Leaving the field without typing changes nothing.
    tab->secretField()->setFocus();
    QTest::keyClick(tab->secretField(), Qt::Key_Return);
    EXPECT_EQ(secretOf(QStringLiteral("AK-B")), QStringLiteral("secret-a"));

    // Cleared: the secret goes with it, and an empty access key is stored.
    type(field("accessKey"), QString());
    EXPECT_EQ(secretOf(QStringLiteral("AK-B")), std::nullopt);
    EXPECT_EQ(d().stringValue(QStringLiteral("upload.s3.accessKey")), QString());
    EXPECT_EQ(std::static_pointer_cast<InMemoryS3SecretStore>(store)->count(), 0);
    EXPECT_TRUE(tab->secretField()->placeholderText().isEmpty());
}

// The field is empty before and after, because a stored secret is never shown in it. What counts
// is that something was typed and erased again; Return in an untouched field keeps the secret, as
// the test above checks.
TEST_F(UploadTest, ErasingTheTypedSecretRemovesTheStoredOne) {
    d().set(QStringLiteral("upload.s3.accessKey"), QStringLiteral("AK-A"));
    auto s = open();
    type(tab->secretField(), QStringLiteral("first"));
    tab->secretField()->setFocus();
    QTest::keyClicks(tab->secretField(), QStringLiteral("xy"));
    QTest::keyClick(tab->secretField(), Qt::Key_Backspace);
    QTest::keyClick(tab->secretField(), Qt::Key_Backspace);
    QTest::keyClick(tab->secretField(), Qt::Key_Return);
    // The keys are sent one by one here without typeAndCommit(), so the wait for the commit has to
    // be spelled out.
    ASSERT_TRUE(waitFor([&] { return !tab->busy(); }, 10000));
    EXPECT_EQ(secretOf(QStringLiteral("AK-A")), std::nullopt);
}

TEST_F(UploadTest, AStoreFailureSavesNothingAndItsAlertNeverHoldsTheSecret) {
    // The log says that it failed and keeps the sentence, which may name
    // what the user typed, to itself.
    QStringList logged;
    // Only error lines are kept, as these are the ones that report a failed save.
    Log::setSink([&logged](LogLevel level, const QString& line) {
        if (level == LogLevel::Error) logged << line;
    });
    // The sink writes into a local list, so it must be gone before the list is. The guard is
    // declared after the list and thus runs first, also when an ASSERT leaves the test early.
    const auto unsink = qScopeGuard([] { Log::setSink(nullptr); });
    // A removal the store refuses: the access key stays as it was.
    {
        d().set(QStringLiteral("upload.s3.accessKey"), QStringLiteral("AK-A"));
        auto s = open(std::make_shared<InMemoryS3SecretStore>(5));
        // Emptying the access key asks the store to remove its secret. That fails, so the old key
        // must stay in the settings and come back in the field; otherwise the secret would remain
        // with nothing pointing to it.
        type(field("accessKey"), QString());
        ASSERT_EQ(alerts.size(), 1);
        EXPECT_EQ(alerts[0],
                  QStringLiteral("Upload settings failed: Could not remove the upload key: no keyring is running."));
        EXPECT_EQ(d().stringValue(QStringLiteral("upload.s3.accessKey")), QStringLiteral("AK-A"));
        EXPECT_EQ(field("accessKey")->text(), QStringLiteral("AK-A"));
    }
    // A write refused with words that repeat the secret, plain and encoded.
    alerts.clear();
    // The failed removal left "AK-A" stored, so the secret typed here has its access key and the
    // write is tried at once.
    auto s = open(std::make_shared<RefusingStore>());
    const QString secret = QStringLiteral("s3cr3t/K7+x");
    type(tab->secretField(), secret);
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_FALSE(alerts[0].contains(QStringLiteral("s3cr3t"))) << alerts[0].toStdString();
    // Shows that the store's sentence did reach the alert with the secret replaced, and that the
    // check above did not pass on some other text.
    EXPECT_TRUE(alerts[0].contains(QStringLiteral("[redacted]")));
    EXPECT_TRUE(tab->secretField()->text().isEmpty()); // the failed secret is dropped
    EXPECT_TRUE(tab->secretField()->toolTip().isEmpty());

    // The store's reason in words is in the clear; a store that gave none says only that it failed.
    EXPECT_EQ(logged.filter(QStringLiteral("upload settings failed")),
              QStringList({QStringLiteral("upload settings failed: <private> (no keyring is running)"),
                           QStringLiteral("upload settings failed: <private> (failed)")}));
    // The access key is searched for as well, since the refusing store's sentence names it too.
    for (const QString& line : logged)
        for (const QString& typed : {QStringLiteral("s3cr3t"), QStringLiteral("AK-A")})
            EXPECT_FALSE(line.contains(typed)) << line.toStdString();
}

TEST_F(UploadTest, TestUploadRefusesIncompleteSettingsAndStaleResultsGiveWay) {
    auto s = open();
    tab->testButton()->click();
    ASSERT_TRUE(waitFor([&] { return !tab->busy(); }, 10000));
    EXPECT_EQ(tab->testMessage(), QStringLiteral("Enter a bucket and both keys first."));
    // A refusal counts as a result like any other, with its message in orange, and has to be
    // cleared in the same way.
    EXPECT_TRUE(tab->tested().has_value());
    EXPECT_TRUE(tab->testHint()->text().contains(SettingsKit::orange(Look::Light).name()) ||
                tab->testHint()->text().contains(SettingsKit::orange(Look::Dark).name()));
    EXPECT_TRUE(tab->testButton()->isEnabled());

    // Only the expiry changed: the result stays until the next reload.
    choose(tab->expiryPopup(), 0);
    EXPECT_EQ(tab->testMessage(), QStringLiteral("Enter a bucket and both keys first."));
    s->refresh();
    EXPECT_EQ(tab->testMessage(), UploadTab::defaultHint());
    EXPECT_FALSE(tab->tested().has_value());

    // A change of link kind puts the default hint back at once; so does any edit.
    tab->testButton()->click();
    ASSERT_TRUE(waitFor([&] { return !tab->busy(); }, 10000));
    choose(tab->linkPopup(), 0);
    EXPECT_EQ(tab->testMessage(), UploadTab::defaultHint());
    tab->testButton()->click();
    ASSERT_TRUE(waitFor([&] { return !tab->busy(); }, 10000));
    type(field("bucket"), QStringLiteral("shots"));
    EXPECT_EQ(tab->testMessage(), UploadTab::defaultHint());

    // A bucket but no secret: still refused.
    type(field("accessKey"), QStringLiteral("AK"));
    tab->testButton()->click();
    ASSERT_TRUE(waitFor([&] { return !tab->busy(); }, 10000));
    EXPECT_EQ(tab->testMessage(), QStringLiteral("Enter a bucket and both keys first."));
}

// The result is handed straight to showTest(), so neither a storage nor a request is needed to get
// a text of any length.
TEST_F(UploadTest, ALongResultIsCutAfterFourLinesWithTheWholeTextAsItsTip) {
    auto s = open();
    QString longText;
    // Thirty times 36 characters makes 1080, far more than four lines hold.
    for (int i = 0; i < 30; ++i) longText += QStringLiteral("Storage said something rather long, ");
    tab->showTest(longText, false);
    const QFontMetrics fm(tab->testHint()->font());
    EXPECT_EQ(tab->testHint()->toolTip(), longText);
    // The two bounds together ask for four lines, neither more nor fewer, with two pixels of
    // leeway either way.
    EXPECT_LE(tab->testHint()->sizeHint().height(), 4 * fm.lineSpacing() + 2);
    EXPECT_GE(tab->testHint()->sizeHint().height(), 4 * fm.lineSpacing() - 2);
    // The ellipsis marks the cut; the tip checked above still holds the full text.
    EXPECT_TRUE(tab->testHint()->text().contains(QChar(0x2026)));
    // The page grew to hold it.
    EXPECT_EQ(s->window()->height(), s->tabs()->barHeight() + s->tabSize(kUploadTab).height());
    // A short one is not cut.
    tab->showTest(QStringLiteral("Upload works and its link opens."), true);
    EXPECT_FALSE(tab->testHint()->text().contains(QChar(0x2026)));
    EXPECT_TRUE(tab->testHint()->text().contains(SettingsKit::green(Look::Light).name()) ||
                tab->testHint()->text().contains(SettingsKit::green(Look::Dark).name()));
}

TEST_F(UploadTest, ClosingTheWindowCommitsTheFieldBeingEdited) {
    auto s = open();
    field("bucket")->setFocus();
    QTest::keyClicks(field("bucket"), QStringLiteral("late-edit"));
    // Typing alone stores nothing. This makes sure that the value found later was saved by the
    // closing.
    EXPECT_FALSE(d().contains(QStringLiteral("upload.s3.bucket")));
    s->window()->close();
    // The closed window and its tab still exist, and the commit begun by closing may take a while
    // to finish.
    ASSERT_TRUE(waitFor([&] { return !tab->busy(); }, 10000));
    EXPECT_EQ(d().stringValue(QStringLiteral("upload.s3.bucket")), QStringLiteral("late-edit"));

    // The same for a secret typed under a stored access key.
    d().set(QStringLiteral("upload.s3.accessKey"), QStringLiteral("AK"));
    // The access key was set in the store behind the closed window's back. Showing the window
    // again lets the tab take it up before the secret is typed; without a key the secret would
    // only wait in its field.
    s->showAndFocus(kUploadTab);
    tab->secretField()->setFocus();
    QTest::keyClicks(tab->secretField(), QStringLiteral("last-secret"));
    s->window()->close();
    ASSERT_TRUE(waitFor([&] { return !tab->busy(); }, 10000));
    EXPECT_EQ(secretOf(QStringLiteral("AK")), QStringLiteral("last-secret"));
    // The commit on closing must follow the same rule as Return: the secret goes to the secret
    // store alone.
    EXPECT_FALSE(everythingStored().contains(QStringLiteral("last-secret")));
}
