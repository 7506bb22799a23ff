// The editor's Upload against the S3 stand-in on loopback (it checks every
// signature with botocore): the link lands on the clipboard and fetches the
// picture; one upload at a time; incomplete settings, a refusing storage and
// a window closed mid-upload; the secret in no log line or alert.
#include "../window/window_fixtures.h"

#include "cards/banner.h"
#include "cards/banner_views.h"
#include "core/app_settings.h"
#include "editor/window/editor_registry.h"
#include "editor/window/editor_status_bar.h"
#include "editor/window/editor_upload.h"
#include "standin.h"
#include "system/defaults.h"
#include "system/http.h"
#include "upload/s3_settings.h"

#include <QApplication>
#include <QClipboard>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

namespace tw::test {
namespace {

// The plus sign matters: percent-encoded it turns into %2B, so the leak check in TearDown can look
// for the secret both as typed and as it would stand in a URL.
const QString kSecret = QStringLiteral("s3eb5c/D6+CFMYU=f");

// Runs every test against one shared storage process, with complete settings, a secret store in
// memory and alerts caught in a list. A test then spoils just the part it is about.
class EditorUpload : public ::testing::Test {
protected:
    static void SetUpTestSuite() { shared = new S3StandIn(); }
    static void TearDownTestSuite() {
        delete shared;
        shared = nullptr;
    }
    void SetUp() override {
        // A failed assertion here skips the test body, but TearDown still runs.
        ASSERT_TRUE(peer.running());
        peer.reset();
        Defaults& d = Defaults::standard();
        d.set(QString(settings_key::fileNamePattern), PlistValue(QStringLiteral("Shot")));
        d.set(QString(settings_key::saveFormat), PlistValue(QStringLiteral("png")));
        settings.bucket = QStringLiteral("shots");
        settings.endpoint = peer.base();
        settings.accessKey = QStringLiteral("AKIDSTANDIN");
        settings.save(d);
        EditorHooks& hooks = EditorRegistry::shared().hooks();
        // Starts from empty hooks, so nothing set elsewhere in the process takes part. The alert
        // hook below captures this fixture, which is why TearDown must clear the hooks again
        // before the fixture is destroyed.
        hooks = EditorHooks();
        hooks.uploadSecrets = secrets;
        hooks.alert = [this](const QString& title, const QString& text) {
            alerts << title + QStringLiteral(": ") + text;
        };
        // The secret is filed under the access key, so a test that removes it has to name the same
        // key.
        ASSERT_TRUE(QCoro::waitFor(secrets->write(kSecret, settings.accessKey, std::nullopt)));
        // A known text that is no link: it shows whether an upload touched the clipboard.
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    }
    void TearDown() override {
        // Runs after each test, so every path, failures included, is searched for the secret, in
        // its plain and its percent-encoded form.
        for (const QString& line : log.lines() + alerts) {
            EXPECT_FALSE(line.contains(QStringLiteral("s3cr3t"))) << line.toStdString();
            EXPECT_FALSE(line.contains(QStringLiteral("K7%2B"))) << line.toStdString();
        }
        // The current banner outlives a test; left open, it could satisfy the next test's check
        // for one.
        if (auto b = Banner::current()) b->close(false);
        EditorRegistry::shared().hooks() = EditorHooks();
    }

    std::unique_ptr<EditorWindowController> editor() {
        auto e = std::make_unique<EditorWindowController>(desk(320, 200), std::nullopt, std::nullopt, false, 1,
                                                          Rect(0, 0, 1920, 1080));
        e->window()->show();
        return e;
    }
    int puts() {
        int n = 0;
        // The comparison adds 1 or 0. Filtering by method keeps the fetch of the link, which is
        // logged too, out of the count.
        for (const auto& entry : peer.log()) n += entry.toObject()[QStringLiteral("method")].toString() == QLatin1String("PUT");
        return n;
    }
    QString clipboardText() const { return QGuiApplication::clipboard()->text(); }
    bool linkCopied() const { return clipboardText().startsWith(peer.base()); }

    static inline S3StandIn* shared = nullptr;
    // Bound when the fixture is constructed, which GoogleTest does after SetUpTestSuite, so the
    // pointer is already set.
    S3StandIn& peer = *shared;
    S3Settings settings;
    std::shared_ptr<InMemoryS3SecretStore> secrets = std::make_shared<InMemoryS3SecretStore>();
    QStringList alerts;
    CaughtLog log;
};

TEST_F(EditorUpload, TheLinkLandsOnTheClipboardAndFetchesThePicture) {
    auto e = editor();
    e->doUpload();
    e->doUpload();  // one at a time: the second press does nothing
    ASSERT_TRUE(waitFor([&] { return linkCopied(); }, 20000)) << clipboardText().toStdString();
    EXPECT_FALSE(e->uploadFlow().isUploading());
    EXPECT_EQ(puts(), 1);
    const QJsonObject put = peer.log()[0].toObject();
    EXPECT_TRUE(put[QStringLiteral("verified")].toBool());
    // Bucket, then the file name pattern, then the extension of the save format: shots, Shot and
    // png.
    EXPECT_EQ(put[QStringLiteral("path")].toString(), QStringLiteral("/shots/Shot.png"));
    EXPECT_EQ(put[QStringLiteral("headers")].toObject()[QStringLiteral("content-type")].toString(),
              QStringLiteral("image/png"));

    HttpRequest get;
    get.url = QUrl(clipboardText());
    // The request carries nothing but the URL, so the link must grant access by itself.
    const auto answer = QCoro::waitFor(HttpSession::shared().send(get));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(QImage::fromData(answer->body).size(), QSize(320, 200));

    ASSERT_TRUE(Banner::current());
    EXPECT_EQ(Banner::current()->content().title, QStringLiteral("Uploaded"));
    EXPECT_EQ(Banner::current()->content().body, QStringLiteral("Link copied."));
    // Done: the bar no longer says it is uploading.
    EXPECT_NE(e->statusBar()->hintLabel()->text(), QStringLiteral("Uploading\u2026"));
    EXPECT_FALSE(e->statusBar()->activity());
    EXPECT_TRUE(alerts.isEmpty());

    // The flow is free again; a JPEG setting sends a .jpg as image/jpeg.
    Defaults::standard().set(QString(settings_key::saveFormat), PlistValue(QStringLiteral("jpeg")));
    // The first link is still on the clipboard and would end the next wait at once.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    e->doUpload();
    ASSERT_TRUE(waitFor([&] { return linkCopied(); }, 20000));
    // Entry 0 is the first upload and entry 1 the fetch of its link, so the second upload is entry
    // 2.
    const QJsonObject second = peer.log()[2].toObject();
    EXPECT_EQ(second[QStringLiteral("path")].toString(), QStringLiteral("/shots/Shot.jpg"));
    EXPECT_EQ(second[QStringLiteral("headers")].toObject()[QStringLiteral("content-type")].toString(),
              QStringLiteral("image/jpeg"));
}

TEST_F(EditorUpload, IncompleteSettingsAskForSetUpAndSendNothing) {
    // The case without a secret must stay last: its removal from the store is not undone. The
    // bucket of three spaces shows that a blank name counts as missing.
    const struct {
        const char* what;
        QString bucket;
        QString accessKey;
        bool secret;
    } cases[] = {
        {"no bucket", QStringLiteral("   "), QStringLiteral("AKIDSTANDIN"), true},
        {"no access key", QStringLiteral("shots"), QString(), true},
        {"no secret", QStringLiteral("shots"), QStringLiteral("AKIDSTANDIN"), false},
    };
    // Opened while the settings are still complete, so each press must notice what was saved
    // since.
    auto e = editor();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        S3Settings s = settings;
        s.bucket = c.bucket;
        s.accessKey = c.accessKey;
        s.save(Defaults::standard());
        if (!c.secret) {
            ASSERT_TRUE(QCoro::waitFor(secrets->remove(settings.accessKey)));
        }
        e->doUpload();
        EXPECT_TRUE(waitFor([&] { return e->statusBar()->hintLabel()->text() == QLatin1String("Set up Upload in Settings"); },
                            10000));
        // Clears the hint; otherwise the next case's wait would be met by this case's message.
        e->statusBar()->flash(QString());
    }
    // A request that must not happen can't be waited for, so stray ones get 200 ms to show up.
    spin(200);
    EXPECT_EQ(puts(), 0);
    EXPECT_EQ(clipboardText(), QStringLiteral("before"));
    EXPECT_TRUE(alerts.isEmpty());
}

TEST_F(EditorUpload, ARefusingStorageShowsTheAlertWithoutTheSecret) {
    // The storage's answer repeats the secret in its message, so an alert or log line quoting it
    // unaltered would fail TearDown's search.
    peer.rule({{"method", "PUT"},
               {"status", 403},
               {"count", 1},
               {"body", QStringLiteral("<Error><Code>AccessDenied</Code><Message>no %1</Message></Error>").arg(kSecret)}});
    auto e = editor();
    e->doUpload();
    ASSERT_TRUE(waitFor([&] { return !alerts.isEmpty(); }, 20000));
    // The hook joins title and text with a colon, so this prefix pins the alert's whole title.
    EXPECT_TRUE(alerts[0].startsWith(QStringLiteral("Upload failed: "))) << alerts[0].toStdString();
    EXPECT_EQ(e->statusBar()->hintLabel()->text(), QStringLiteral("Upload failed"));
    EXPECT_EQ(clipboardText(), QStringLiteral("before"));
    EXPECT_FALSE(e->uploadFlow().isUploading());
    // The log says why, in the clear.
    EXPECT_TRUE(log.lines().contains(QStringLiteral("upload failed: HTTP 403 AccessDenied")))
        << log.lines().join(QLatin1Char('|')).toStdString();
}

TEST_F(EditorUpload, ASlowStorageShowsUploadingUntilItAnswers) {
    // Longer than a flash lasts: the bar must still say what is going on.
    peer.rule({{"method", "PUT"}, {"delay", 4.0}, {"count", 1}});
    auto e = editor();
    e->doUpload();
    ASSERT_TRUE(waitFor([&] { return e->uploadFlow().isUploading(); }, 10000));
    // Must end before the 4 second delay does: with the extra 800 ms, kFlashMs has to stay below
    // about 3200. The assertion after it stops the test if the answer came too early.
    spin(EditorStatusBar::kFlashMs + 800);
    ASSERT_TRUE(e->uploadFlow().isUploading());
    EXPECT_EQ(e->statusBar()->hintLabel()->text(), QStringLiteral("Uploading\u2026"));
    ASSERT_TRUE(waitFor([&] { return linkCopied(); }, 20000));
    EXPECT_NE(e->statusBar()->hintLabel()->text(), QStringLiteral("Uploading\u2026"));
}

TEST_F(EditorUpload, ClosingTheWindowDoesNotStopTheUpload) {
    // Half a second keeps the request unanswered while the window is closed and its controller
    // destroyed.
    peer.rule({{"method", "PUT"}, {"delay", 0.5}, {"count", 1}});
    auto e = editor();
    e->doUpload();
    // Closing before the upload is under way would test something else.
    ASSERT_TRUE(waitFor([&] { return e->uploadFlow().isUploading(); }, 10000));
    e->close();
    // The controller is gone from here on, so only the clipboard and the banner can show the
    // outcome.
    e.reset();
    ASSERT_TRUE(waitFor([&] { return linkCopied(); }, 20000));
    ASSERT_TRUE(Banner::current());
    EXPECT_EQ(Banner::current()->content().title, QStringLiteral("Uploaded"));
}

} // namespace
} // namespace tw::test
