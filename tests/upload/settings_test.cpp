// Upload settings, the secret stores, object addresses and links, error
// bodies and the wording of errors and check results.
#include "system/defaults.h"
#include "upload/s3_settings.h"
#include "upload/s3_uploader.h"

#include <QUrlQuery>
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

using namespace tw;

namespace {

// A store whose keyring refuses every read.
class RefusingStore : public S3SecretStore {
public:
    QCoro::Task<Read> read(QString) override { co_return tl::make_unexpected(S3UploadError{QStringLiteral("no")}); }
    QCoro::Task<Done> write(QString, QString, std::optional<QString>) override { co_return Done{}; }
    QCoro::Task<Done> remove(QString) override { co_return Done{}; }
};

S3Settings pathStyle(const QString& endpoint = QStringLiteral("http://127.0.0.1:9000")) {
    S3Settings s;
    s.bucket = QStringLiteral("shots");
    s.endpoint = endpoint;
    s.accessKey = QStringLiteral("AK");
    return s;
}

QString addressOf(const S3Settings& s, const QString& key) {
    const auto a = S3Uploader::address(s, key);
    return a ? a->toString(QUrl::FullyEncoded) : QStringLiteral("error: ") + a.error().description;
}

const QString kBadAddress = QStringLiteral("error: Enter a valid storage address without a query or login.");
const QString kHttps = QStringLiteral("error: Use HTTPS for storage. HTTP is allowed only for localhost or 127.0.0.1.");
const QString kBucketRegion = QStringLiteral("error: Enter a bucket and region in Upload settings.");
const QString kAwsNames = QStringLiteral("error: Enter a valid AWS bucket and region.");
const QString kInvalid = QStringLiteral("error: The upload address is invalid.");

} // namespace

TEST(S3Settings, LoadsDefaultsAndClampsTheExpiry) {
    auto d = Defaults::inMemory();
    const S3Settings empty(*d);
    EXPECT_EQ(empty, S3Settings());
    EXPECT_EQ(empty.region, QStringLiteral("us-east-1"));
    EXPECT_EQ(empty.linkMode, S3Settings::LinkMode::Presigned);
    EXPECT_EQ(empty.presignExpirySeconds, 604800);

    const std::pair<PlistValue, int> expiries[] = {
        {PlistValue(0), 1},          {PlistValue(-5), 1},   {PlistValue(1000000), 604800},
        {PlistValue(3600), 3600},    {PlistValue("abc"), 1}, {PlistValue("3600"), 3600},
    };
    for (const auto& [stored, want] : expiries) {
        d->set(QStringLiteral("upload.s3.presignExpiry"), stored);
        EXPECT_EQ(S3Settings(*d).presignExpirySeconds, want);
    }
    for (const char* mode : {"PublicURL", "publicurl", "other", ""}) {
        d->set(QStringLiteral("upload.s3.linkMode"), mode);
        EXPECT_EQ(S3Settings(*d).linkMode, S3Settings::LinkMode::Presigned) << mode;
    }
    d->set(QStringLiteral("upload.s3.linkMode"), "publicURL");
    EXPECT_EQ(S3Settings(*d).linkMode, S3Settings::LinkMode::PublicURL);
}

TEST(S3Settings, SavesEveryFieldUnderItsKey) {
    auto d = Defaults::inMemory();
    S3Settings s;
    s.bucket = QStringLiteral(" b ");
    s.endpoint = QStringLiteral("http://localhost:9000");
    s.region = QStringLiteral("eu-west-1");
    s.prefix = QStringLiteral("Shots/");
    s.publicURL = QStringLiteral("https://cdn.example.com");
    s.linkMode = S3Settings::LinkMode::PublicURL;
    s.presignExpirySeconds = 0;
    s.accessKey = QStringLiteral("AK");
    s.save(*d);
    EXPECT_EQ(d->intValue(QStringLiteral("upload.s3.presignExpiry")), 1);
    EXPECT_EQ(d->stringValue(QStringLiteral("upload.s3.linkMode")), QStringLiteral("publicURL"));
    EXPECT_EQ(d->stringValue(QStringLiteral("upload.s3.bucket")), QStringLiteral(" b "));  // never trimmed
    s.presignExpirySeconds = 3600;
    s.save(*d);
    EXPECT_EQ(S3Settings(*d), s);
    S3Settings other = s;
    other.prefix = QStringLiteral("shots/");
    EXPECT_FALSE(other == s);
}

TEST(S3Settings, CompleteNeedsBucketAccessKeyAndStoredSecret) {
    InMemoryS3SecretStore store;
    ASSERT_TRUE(QCoro::waitFor(store.write(QStringLiteral("SK"), QStringLiteral("AK"), std::nullopt)));
    ASSERT_TRUE(QCoro::waitFor(store.write(QString(), QStringLiteral("EMPTY"), std::nullopt)));
    S3Settings s = pathStyle();
    s.region.clear();  // the region is the uploader's business
    EXPECT_TRUE(QCoro::waitFor(s.isComplete(store)));

    S3Settings blank = s;
    blank.bucket = QStringLiteral("  \n");
    EXPECT_FALSE(QCoro::waitFor(blank.isComplete(store)));
    S3Settings noKey = s;
    noKey.accessKey.clear();
    EXPECT_FALSE(QCoro::waitFor(noKey.isComplete(store)));
    S3Settings unknown = s;
    unknown.accessKey = QStringLiteral("OTHER");
    EXPECT_FALSE(QCoro::waitFor(unknown.isComplete(store)));
    S3Settings emptySecret = s;
    emptySecret.accessKey = QStringLiteral("EMPTY");
    EXPECT_FALSE(QCoro::waitFor(emptySecret.isComplete(store)));
    RefusingStore refusing;
    EXPECT_FALSE(QCoro::waitFor(s.isComplete(refusing)));
}

TEST(S3SecretStore, InMemoryWriteMovesTheReplacedItem) {
    InMemoryS3SecretStore store;
    ASSERT_TRUE(QCoro::waitFor(store.write(QStringLiteral("one"), QStringLiteral("A"), QStringLiteral("nobody"))));
    EXPECT_EQ(store.count(), 1);
    ASSERT_TRUE(QCoro::waitFor(store.write(QStringLiteral("two"), QStringLiteral("B"), QStringLiteral("A"))));
    EXPECT_EQ(store.count(), 1);
    EXPECT_EQ(QCoro::waitFor(store.read(QStringLiteral("B")))->value_or(QString()), QStringLiteral("two"));
    EXPECT_EQ(QCoro::waitFor(store.write(QStringLiteral("x"), QString(), std::nullopt)).error().description,
              QStringLiteral("Enter an access key first."));
}

TEST(S3SecretStore, AMoveOntoAKeyWithItsOwnSecretChangesNothing) {
    InMemoryS3SecretStore store;
    ASSERT_TRUE(QCoro::waitFor(store.write(QStringLiteral("old secret"), QStringLiteral("OLD"), std::nullopt)));
    ASSERT_TRUE(QCoro::waitFor(store.write(QStringLiteral("their secret"), QStringLiteral("TAKEN"), std::nullopt)));
    const auto moved = QCoro::waitFor(store.write(QStringLiteral("new secret"), QStringLiteral("TAKEN"), QStringLiteral("OLD")));
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().description,
              QStringLiteral("Could not save the upload key: the new access key already has a secret of its own."));
    EXPECT_EQ(QCoro::waitFor(store.read(QStringLiteral("TAKEN")))->value_or(QString()), QStringLiteral("their secret"));
    EXPECT_EQ(QCoro::waitFor(store.read(QStringLiteral("OLD")))->value_or(QString()), QStringLiteral("old secret"));
    // Writing a key's own secret again is no move: it simply replaces it.
    ASSERT_TRUE(QCoro::waitFor(store.write(QStringLiteral("fresh"), QStringLiteral("TAKEN"), QStringLiteral("TAKEN"))));
    EXPECT_EQ(QCoro::waitFor(store.read(QStringLiteral("TAKEN")))->value_or(QString()), QStringLiteral("fresh"));
}

TEST(S3SecretStore, AnOldItemThatCannotGoIsReportedWithBothKept) {
    InMemoryS3SecretStore store(/*removalStatus=*/4);
    ASSERT_TRUE(QCoro::waitFor(store.write(QStringLiteral("secret"), QStringLiteral("OLD"), std::nullopt)));
    const auto moved = QCoro::waitFor(store.write(QStringLiteral("secret"), QStringLiteral("NEW"), QStringLiteral("OLD")));
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().description, QStringLiteral("The upload key was saved for the new access key, but the old "
                                                        "one could not be removed (the keyring is locked): "
                                                        "both are now stored."));
    EXPECT_EQ(store.count(), 2);
    EXPECT_EQ(QCoro::waitFor(store.read(QStringLiteral("NEW")))->value_or(QString()), QStringLiteral("secret"));
}

TEST(S3SecretStore, KeychainIsRefusedInsideTests) {
    // ctest marks test programs with TW_TEST_TMP; make sure it is set when run by hand.
    if (qEnvironmentVariableIsEmpty("TW_TEST_TMP")) qputenv("TW_TEST_TMP", "1");
    KeychainS3SecretStore store;
    EXPECT_EQ(store.service(), QStringLiteral("com.brassfinches.screenshot.s3"));
    const auto none = QCoro::waitFor(store.read(QString()));
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());
    const QString refused = QStringLiteral("Keychain access is unavailable in tests.");
    EXPECT_EQ(QCoro::waitFor(store.read(QStringLiteral("AK"))).error().description, refused);
    EXPECT_EQ(QCoro::waitFor(store.write(QStringLiteral("s"), QStringLiteral("AK"), std::nullopt)).error().description,
              refused);
    EXPECT_EQ(QCoro::waitFor(store.remove(QStringLiteral("AK"))).error().description, refused);
    EXPECT_TRUE(QCoro::waitFor(store.remove(QString())));
}

TEST(S3Uploader, KeysDropEmptyPrefixPieces) {
    EXPECT_EQ(S3Uploader::key(QStringLiteral("shots//2024/"), QStringLiteral("a.png")), QStringLiteral("shots/2024/a.png"));
    EXPECT_EQ(S3Uploader::key(QString(), QStringLiteral("a.png")), QStringLiteral("a.png"));
    EXPECT_EQ(S3Uploader::key(QStringLiteral("///"), QStringLiteral("a.png")), QStringLiteral("a.png"));
    EXPECT_EQ(S3Uploader::key(QStringLiteral(" my shots "), QStringLiteral("a b.png")), QStringLiteral(" my shots /a b.png"));
}

TEST(S3Uploader, ObjectAddresses) {
    const QString k = QStringLiteral("x y/z.png");
    struct Case {
        QString endpoint, bucket, region, want;
    };
    const Case cases[] = {
        {"http://127.0.0.1:9000", "shots", "us-east-1", "http://127.0.0.1:9000/shots/x%20y/z.png"},
        {"http://LOCALHOST:80", "shots", "us-east-1", "http://localhost:80/shots/x%20y/z.png"},
        {"s3.example.com:8443", "my bucket", "r", "https://s3.example.com:8443/my%20bucket/x%20y/z.png"},
        {"https://s3.example.com/base/", "shots", "r", "https://s3.example.com/base/shots/x%20y/z.png"},
        {"http://example.com", "shots", "r", kHttps},
        {"ftp://127.0.0.1", "shots", "r", kHttps},
        {"https://user:pw@s3.example.com", "shots", "r", kBadAddress},
        {"https://s3.example.com?x=1", "shots", "r", kBadAddress},
        {"https://s3.example.com#top", "shots", "r", kBadAddress},
        {" https://s3.example.com ", "shots", "r", kBadAddress},
        {"https://", "shots", "r", kBadAddress},
        {"https://s3.example.com", "a/b", "r", kBucketRegion},
        {"https://s3.example.com", "shots", "", kBucketRegion},
        {"", "a/b", "us-east-1", kBucketRegion},
        {"", "", "us-east-1", kBucketRegion},
        {"   ", "my.bucket-1", "eu-west-1", "https://my.bucket-1.s3.eu-west-1.amazonaws.com/x%20y/z.png"},
        {"", "My", "us-east-1", kAwsNames},
        {"", "a_b", "us-east-1", kAwsNames},
        {"", "shots", "US-EAST-1", kAwsNames},
    };
    for (const Case& c : cases) {
        S3Settings s;
        s.endpoint = c.endpoint;
        s.bucket = c.bucket;
        s.region = c.region;
        EXPECT_EQ(addressOf(s, k), c.want) << c.endpoint.toStdString() << " " << c.bucket.toStdString();
    }
}

TEST(S3Uploader, DotSegmentsInKeysAreRefused) {
    const S3Settings s = pathStyle();
    EXPECT_EQ(addressOf(s, S3Uploader::key(QStringLiteral("a/../b"), QStringLiteral("c.png"))), kInvalid);
    EXPECT_EQ(addressOf(s, QStringLiteral(".")), kInvalid);
    EXPECT_EQ(addressOf(s, QStringLiteral("a/.hidden/..png")), QStringLiteral("http://127.0.0.1:9000/shots/a/.hidden/..png"));
    S3Settings pub = s;
    pub.linkMode = S3Settings::LinkMode::PublicURL;
    pub.publicURL = QStringLiteral("https://cdn.example.com");
    const auto l = S3Uploader::link(pub, QStringLiteral("../x.png"), QUrl(QStringLiteral("http://127.0.0.1:9000/x")),
                                    QDateTime::currentDateTimeUtc(), QStringLiteral("SK"));
    EXPECT_EQ(l.error().description, QStringLiteral("The upload address is invalid."));
}

TEST(S3Uploader, PublicLinks) {
    S3Settings s = pathStyle();
    s.linkMode = S3Settings::LinkMode::PublicURL;
    const QString key = QStringLiteral("shots/a b.png");
    const QUrl address = *S3Uploader::address(s, key);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    s.publicURL = QStringLiteral("cdn.example.com/base/");
    EXPECT_EQ(S3Uploader::link(s, key, address, now, QStringLiteral("SK"))->toString(QUrl::FullyEncoded),
              QStringLiteral("https://cdn.example.com/base/shots/a%20b.png"));
    s.publicURL = QStringLiteral("https://cdn.example.com/?v=1");
    EXPECT_EQ(S3Uploader::link(s, key, address, now, QStringLiteral("SK")).error().description,
              QStringLiteral("Enter a valid storage address without a query or login."));
    s.publicURL.clear();  // falls back to a presigned link
    EXPECT_TRUE(S3Uploader::link(s, key, address, now, QStringLiteral("SK"))->query().contains(QStringLiteral("X-Amz-Signature")));
}

TEST(S3Uploader, PresignedLinkQuery) {
    S3Settings s = pathStyle();
    s.accessKey = QStringLiteral("AKID");
    const QUrl address = *S3Uploader::address(s, QStringLiteral("a.png"));
    const QDateTime date(QDate(2024, 1, 31), QTime(23, 59, 59), Qt::UTC);
    for (const auto& [expiry, want] : {std::pair{0, "1"}, std::pair{1000000, "604800"}, std::pair{3600, "3600"}}) {
        s.presignExpirySeconds = expiry;
        const QString q = S3Uploader::link(s, QStringLiteral("a.png"), address, date, QStringLiteral("SK"))->query(QUrl::FullyEncoded);
        QStringList names;
        for (const QString& pair : q.split(QLatin1Char('&'))) names << pair.section(QLatin1Char('='), 0, 0);
        EXPECT_EQ(names, (QStringList{"X-Amz-Algorithm", "X-Amz-Credential", "X-Amz-Date", "X-Amz-Expires",
                                      "X-Amz-Signature", "X-Amz-SignedHeaders"}));
        EXPECT_TRUE(q.contains(QStringLiteral("X-Amz-Credential=AKID%2F20240131%2Fus-east-1%2Fs3%2Faws4_request&")));
        EXPECT_TRUE(q.contains(QStringLiteral("X-Amz-Date=20240131T235959Z&")));
        EXPECT_TRUE(q.contains(QStringLiteral("X-Amz-Expires=") + QLatin1String(want) + QLatin1Char('&'))) << q.toStdString();
    }
}

TEST(S3ErrorXML, CondensesCodeAndMessage) {
    struct Case {
        const char* body;
        std::optional<QString> detail;  // nothing: not XML
    };
    const Case cases[] = {
        {"<Error><Code>AccessDenied</Code><Message>Access Denied</Message></Error>", QStringLiteral("Access Denied")},
        {"<?xml version=\"1.0\"?><Error><Code>NoSuchBucket</Code><Message>The bucket is gone</Message></Error>",
         QStringLiteral("NoSuchBucket: The bucket is gone")},
        {"<Error><Message>Only words</Message></Error>", QStringLiteral("Only words")},
        {"<Error><Code>SlowDown</Code></Error>", QStringLiteral("SlowDown")},
        {"<Error><Message>a<b>x</b> tail</Message></Error>", QStringLiteral("a")},
        {"<s3:Error xmlns:s3=\"u\"><s3:Code>X</s3:Code></s3:Error>", QString()},
        {"<html><body>Forbidden</body></html>", QString()},
        {"<html><body>Forbidden</body>", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto xml = S3ErrorXML::parse(QByteArray(c.body));
        ASSERT_EQ(xml.has_value(), c.detail.has_value()) << c.body;
        if (xml) {
            EXPECT_EQ(xml->detail(), *c.detail) << c.body;
        }
    }
}

TEST(S3UploadError, RedactsTheSecretAndCutsLongTexts) {
    const QString secret = QStringLiteral("wJal/K7+MDENG");
    EXPECT_EQ(S3UploadError::safe(QStringLiteral("bad wJal/K7+MDENG and wJal%2FK7%2BMDENG"), secret).description,
              QStringLiteral("bad [redacted] and [redacted]"));
    EXPECT_EQ(S3UploadError::safe(QStringLiteral("plain"), QString()).description, QStringLiteral("plain"));
    EXPECT_EQ(S3UploadError::safe(QString(5000, QLatin1Char('x')), secret).description.size(), 2048);
}

TEST(S3Check, Summaries) {
    using K = S3Check::Link::Kind;
    EXPECT_EQ((S3Check{{K::Works, 0}, true}).summary(),
              QStringLiteral("Upload works and its link opens. The test file is removed."));
    EXPECT_EQ((S3Check{{K::OtherContent, 0}, true}).summary(),
              QStringLiteral("The file went up, but its link opens something else. Check the Public URL. The test file is removed."));
    EXPECT_EQ((S3Check{{K::Unreachable, 0}, false}).summary(),
              QStringLiteral("The file went up, but its link can't be reached. It could not be removed, so "
                             "tarnwick-upload-test.txt stays in the bucket."));
    EXPECT_EQ((S3Check{{K::Status, 403}, true}).summary(),
              QStringLiteral("The file went up, but its link answers HTTP 403, so a link you share won't open. The test file is removed."));
}
