// Uploads and checks against the S3 stand-in, which verifies every signature
// with botocore from the request exactly as it arrived.
#include "standin.h"
#include "support/test_env.h"
#include "system/http.h"
#include "system/log.h"
#include "upload/s3_uploader.h"

#include <QJsonDocument>
#include <QRandomGenerator>
#include <QUrlQuery>
#include <gtest/gtest.h>
#include <mutex>
#include <qcoro/qcorotask.h>

using namespace tw;
using tw::test::S3StandIn;

namespace {

// The log sink, SetUp and TearDown all touch gLogLines, and each holds this lock while doing so.
std::mutex gLogMu;
QStringList gLogLines;

class UploadPeer : public ::testing::Test {
protected:
    // One stand-in for the suite (starting Python with botocore takes a second).
    static void SetUpTestSuite() { shared = new S3StandIn(); }
    static void TearDownTestSuite() {
        delete shared;
        shared = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(peer.running());
        // The server outlives the test, so requests from the previous one must go first: tests
        // read log()[0] as their own first request and compare total counts.
        peer.reset();
        {
            std::lock_guard lock(gLogMu);
            gLogLines.clear();
        }
        Log::setSink([](LogLevel, const QString& line) {
            std::lock_guard lock(gLogMu);
            gLogLines << line;
        });
        settings.bucket = QStringLiteral("shots");
        settings.endpoint = peer.base();
        settings.region = QStringLiteral("us-east-1");
        settings.accessKey = QStringLiteral("AKIDSTANDIN");
    }
    void TearDown() override {
        // The sink is taken out before gLogMu is locked, so setSink never runs while this thread
        // holds the lock.
        Log::setSink(nullptr);
        std::lock_guard lock(gLogMu);
        for (const QString& line : gLogLines) {
            // Uses the secret as the test left it. A test that sets it to "wrong" therefore fails
            // if a log line contains that word for another reason.
            EXPECT_FALSE(line.contains(secret)) << line.toStdString();
            // The prefix alone also finds a shortened or percent-encoded secret, since encoding
            // leaves letters and digits as they are.
            EXPECT_FALSE(line.contains(QStringLiteral("s3cr3t"))) << line.toStdString();
        }
    }

    // Waits for the coroutine to finish, so tests can be written as plain sequential code. Each
    // failure text passes through ExpectClean, which gives every error test the leak and length
    // checks without asking for them.
    S3Uploader::Result<QUrl> upload(const QByteArray& data, const QString& fileName = QStringLiteral("a.png")) {
        auto result = QCoro::waitFor(
            S3Uploader::upload(data, QStringLiteral("image/png"), fileName, settings, secret, session));
        if (!result) ExpectClean(result.error().description);
        return result;
    }
    S3Uploader::Result<S3Check> check() {
        auto result = QCoro::waitFor(S3Uploader::check(settings, secret, session));
        if (!result) ExpectClean(result.error().description);
        return result;
    }
    HttpResponse get(const QUrl& url) {
        HttpRequest req;
        req.url = url;
        const auto answer = QCoro::waitFor(session.send(req));
        // EXPECT, not ASSERT, because ASSERT returns without a value and so works only in void
        // functions. The default response lets the caller go on to its own checks.
        EXPECT_TRUE(answer.has_value());
        return answer.value_or(HttpResponse{});
    }
    // Looks for the start of the secret and for its percent-encoded middle, "/K7+" as "%2FK7%2B",
    // so a leak is found even when only one of the two parts got through.
    void ExpectClean(const QString& message) {
        EXPECT_FALSE(message.contains(QStringLiteral("s3cr3t"))) << message.toStdString();
        EXPECT_FALSE(message.contains(QStringLiteral("%2FK7%2B"))) << message.toStdString();
        EXPECT_LE(message.size(), 2048);
    }
    int countOf(const char* method) {
        int n = 0;
        for (const auto& e : peer.log()) n += e.toObject()[QStringLiteral("method")].toString() == QLatin1String(method);
        return n;
    }

    static inline S3StandIn* shared = nullptr;
    // Bound when the fixture object is built, which GoogleTest does after SetUpTestSuite, so
    // shared is already set.
    S3StandIn& peer = *shared;
    HttpSession session;
    S3Settings settings;
    // Has to equal the default secret in S3StandIn::Options, or each signed request is refused.
    // Tests overwrite it to get that refusal.
    QString secret = QStringLiteral("s3eb5c/D6+CFMYU=f");
};

QByteArray randomBytes(int n) {
    QByteArray b(n, Qt::Uninitialized);
    // The upper bound is exclusive, so values run from 0 to 255 and the data includes zero bytes
    // and bytes that are not valid text.
    for (int i = 0; i < n; ++i) b[i] = static_cast<char>(QRandomGenerator::global()->bounded(256));
    return b;
}

} // namespace

TEST_F(UploadPeer, PresignedLinkFetchesTheSameBytes) {
    // The space and the double slash are deliberate: the path expected below has
    // "my%20shots/2024/", with the space encoded and the two slashes merged into one.
    settings.prefix = QStringLiteral("my shots//2024/");
    const QByteArray body = randomBytes(300 * 1024);
    // Every awkward character goes through QUrl and the signature unchanged.
    const auto link = upload(body, QStringLiteral("Shot é!'()*+~%$&,;=@[].png"));
    ASSERT_TRUE(link) << link.error().description.toStdString();
    const HttpResponse got = get(*link);
    EXPECT_EQ(got.status, 200);
    EXPECT_TRUE(got.body == body);

    // Entry 0 is the PUT made by upload() and entry 1 the GET made by get(), in the order they
    // were sent.
    const QJsonObject put = peer.log()[0].toObject();
    EXPECT_EQ(put[QStringLiteral("method")].toString(), QStringLiteral("PUT"));
    EXPECT_TRUE(put[QStringLiteral("verified")].toBool());
    // Bucket, prefix and file name in turn. "é" becomes its two UTF-8 bytes, %C3%A9, "~" stays as
    // it is, and "%" becomes %25 once; a second round of encoding would show up as %2525.
    EXPECT_EQ(put[QStringLiteral("path")].toString(),
              QStringLiteral("/shots/my%20shots/2024/Shot%20%C3%A9%21%27%28%29%2A%2B~%25%24%26%2C%3B%3D%40%5B%5D.png"));
    const QJsonObject headers = put[QStringLiteral("headers")].toObject();
    EXPECT_EQ(headers[QStringLiteral("host")].toString(), QStringLiteral("127.0.0.1:%1").arg(peer.port()));
    EXPECT_EQ(headers[QStringLiteral("content-type")].toString(), QStringLiteral("image/png"));
    // The headers object holds one value per name and cannot show a repeated header, so duplicates
    // are counted in the separate list of names.
    const QJsonArray names = put[QStringLiteral("header_names")].toArray();
    for (const char* once : {"host", "content-length", "content-type", "authorization"})
        EXPECT_EQ(std::count(names.begin(), names.end(), QJsonValue(QLatin1String(once))), 1) << once;
    EXPECT_TRUE(peer.log()[1].toObject()[QStringLiteral("verified")].toBool());  // the presigned GET
}

TEST_F(UploadPeer, PublicLinkAndEmptyBody) {
    settings.linkMode = S3Settings::LinkMode::PublicURL;
    // The trailing slash must not be doubled when the file name is added: the link is expected to
    // end in "/shots/empty.png".
    settings.publicURL = peer.base() + QStringLiteral("/shots/");
    // A null QByteArray is the extreme case of no data. It still has to be stored as an object,
    // which the GET below proves with status 200 and an empty body.
    const auto link = upload(QByteArray(), QStringLiteral("empty.png"));
    ASSERT_TRUE(link) << link.error().description.toStdString();
    EXPECT_EQ(link->toString(), peer.base() + QStringLiteral("/shots/empty.png"));
    const HttpResponse got = get(*link);
    EXPECT_EQ(got.status, 200);
    EXPECT_TRUE(got.body.isEmpty());
}

TEST_F(UploadPeer, PresignedLinkLifeStartsWhenThePutFinished) {
    // The signing date counts whole seconds, so a delay of just over one second makes sure it
    // moves on. A PUT signed at 05.1 and answered at 06.3 has dates ending in 05 and 06; a link
    // dated before the PUT would fail.
    peer.rule({{"method", "PUT"}, {"delay", 1.2}, {"count", 1}});
    const auto link = upload(QByteArrayLiteral("x"));
    ASSERT_TRUE(link);
    const QString linkDate = QUrlQuery(*link).queryItemValue(QStringLiteral("X-Amz-Date"));
    const QString putDate = peer.log()[0].toObject()[QStringLiteral("headers")].toObject()[QStringLiteral("x-amz-date")].toString();
    // Both dates have the same fixed-width form, year first, so comparing them as text compares
    // them in time.
    EXPECT_GT(linkDate, putDate);
}

TEST_F(UploadPeer, StorageErrorsBecomeOneSentence) {
    struct Case {
        int status;
        QString body;
        QString want;
    };
    // AccessDenied is expected as its message alone, while NoSuchBucket keeps the code in front. A
    // body that is HTML or empty falls back to the status number, and 3xx answers are errors like
    // the others.
    const Case cases[] = {
        {403, "<Error><Code>AccessDenied</Code><Message>Access Denied</Message></Error>", "Access Denied"},
        {404, "<Error><Code>NoSuchBucket</Code><Message>The specified bucket does not exist</Message></Error>",
         "NoSuchBucket: The specified bucket does not exist"},
        {403, "<html><body><h1>Forbidden</h1></body>", "Storage returned HTTP 403."},
        {403, "", "Storage returned HTTP 403."},
        {301, "", "Storage returned HTTP 301."},
        {307, "", "Storage returned HTTP 307."},
        {300, "", "Storage returned HTTP 300."},
    };
    for (const Case& c : cases) {
        // The first matching rule wins, so count 1 is needed: a rule that stayed would answer the
        // PUT of the next case too. Location is sent each time to give a redirect somewhere to go.
        peer.rule({{"method", "PUT"}, {"status", c.status}, {"body", c.body}, {"count", 1},
                   {"headers", QJsonObject{{"Location", peer.base() + QStringLiteral("/elsewhere/a.png")}}}});
        const auto result = upload(QByteArrayLiteral("x"));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().description, c.want);
    }
    // Redirects were reported, never followed.
    EXPECT_EQ(countOf("PUT"), static_cast<int>(std::size(cases)));

    // Success is not tied to status 200: an answer of 204 without content must also yield a link.
    peer.rule({{"method", "PUT"}, {"status", 204}, {"count", 1}});
    EXPECT_TRUE(upload(QByteArrayLiteral("x")));
}

TEST_F(UploadPeer, WrongSecretGivesTheStorageSentence) {
    secret = QStringLiteral("s3cr3t-but-wrong");
    const auto result = upload(QByteArrayLiteral("x"));
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().description.startsWith(QStringLiteral("SignatureDoesNotMatch: The request signature")))
        << result.error().description.toStdString();
}

TEST_F(UploadPeer, LongErrorsAreCutAndTheSecretRedacted) {
    // Puts the secret in the answer twice, plain and percent-encoded, followed by enough filler to
    // pass the length limit.
    const QString message = secret + QStringLiteral(" or ") + QString::fromLatin1(QUrl::toPercentEncoding(secret)) +
                            QLatin1Char(' ') + QString(5000, QLatin1Char('x'));
    peer.rule({{"method", "PUT"}, {"status", 400}, {"count", 1},
               {"body", QStringLiteral("<Error><Code>Bad</Code><Message>%1</Message></Error>").arg(message)}});
    const auto result = upload(QByteArrayLiteral("x"));
    ASSERT_FALSE(result);
    // An exact size shows that redaction comes before the cut. The two forms have 17 and 23
    // characters and shrink to 10 each, so cutting the sentence to 2048 first would leave 2028.
    EXPECT_EQ(result.error().description.size(), 2048);
    EXPECT_TRUE(result.error().description.startsWith(QStringLiteral("Bad: [redacted] or [redacted] xxx")))
        << result.error().description.left(80).toStdString();
}

TEST_F(UploadPeer, RefusedBeforeAnyRequest) {
    // The second address is also loopback, yet it is refused: the exception for HTTP goes by the
    // exact host, not by the 127.x range.
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("http://example.com:%1").arg(peer.port()),
         QStringLiteral("Use HTTPS for storage. HTTP is allowed only for localhost or 127.0.0.1.")},
        {QStringLiteral("http://127.0.0.2:%1").arg(peer.port()),
         QStringLiteral("Use HTTPS for storage. HTTP is allowed only for localhost or 127.0.0.1.")},
    };
    for (const auto& [endpoint, want] : cases) {
        settings.endpoint = endpoint;
        const auto result = upload(QByteArrayLiteral("x"));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().description, want);
    }
    // The endpoint is valid again, so the error that follows can come only from the query in
    // publicURL.
    settings.endpoint = peer.base();
    settings.linkMode = S3Settings::LinkMode::PublicURL;
    settings.publicURL = peer.base() + QStringLiteral("/?list");
    EXPECT_EQ(upload(QByteArrayLiteral("x")).error().description,
              QStringLiteral("Enter a valid storage address without a query or login."));
    // publicURL is still invalid here, but the message about keys is expected, so missing keys are
    // reported ahead of a bad link address.
    settings.accessKey.clear();
    EXPECT_EQ(upload(QByteArrayLiteral("x")).error().description, QStringLiteral("Enter upload keys in Settings."));
    EXPECT_EQ(check().error().description, QStringLiteral("Enter upload keys in Settings."));
    EXPECT_EQ(peer.log().size(), 0);
}

TEST_F(UploadPeer, SelfSignedCertificateIsRefused) {
    QString cert, key;
    ASSERT_TRUE(tw::test::makeSelfSignedCertificate(tw::test::freshDir(QStringLiteral("tls")), &cert, &key));
    S3StandIn::Options o;
    o.certFile = cert;
    o.keyFile = key;
    // A second server just for this test, because the shared one speaks plain HTTP. Its destructor
    // stops it when the test ends.
    S3StandIn tlsPeer(o);
    ASSERT_TRUE(tlsPeer.running());
    // With certFile set, base() returns an https address, so the upload has to get through the TLS
    // handshake first.
    settings.endpoint = tlsPeer.base();
    const auto result = upload(QByteArrayLiteral("x"));
    ASSERT_FALSE(result);
    // Matches a single word in any case, so the test does not hang on the exact wording of the TLS
    // error.
    EXPECT_TRUE(result.error().description.contains(QStringLiteral("certificate"), Qt::CaseInsensitive))
        << result.error().description.toStdString();
}

TEST_F(UploadPeer, ClosedPortGivesThePlatformSentence) {
    // The port was free a moment ago, so connecting should fail at once with a refusal instead of
    // running into a timeout.
    settings.endpoint = QStringLiteral("http://127.0.0.1:%1").arg(tw::test::closedPort());
    const auto result = upload(QByteArrayLiteral("x"));
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().description.contains(QStringLiteral("refused"), Qt::CaseInsensitive))
        << result.error().description.toStdString();
}

// ---- the upload check

TEST_F(UploadPeer, CheckWorksAndRemovesTheTestFile) {
    // The prefix has the same name as the bucket, which is why the path expected below holds
    // "shots" twice: first the bucket, then the prefix.
    settings.prefix = QStringLiteral("shots/");
    const auto result = check();
    ASSERT_TRUE(result) << result.error().description.toStdString();
    EXPECT_EQ(result->summary(), QStringLiteral("Upload works and its link opens. The test file is removed."));
    // Asks the storage itself, so the claim in the summary that the file is gone does not stand on
    // its own.
    EXPECT_TRUE(peer.objects().isEmpty());
    const QJsonArray log = peer.log();
    // One request each to store the file, open its link and delete it. A retry or an extra probe
    // would change the count.
    ASSERT_EQ(log.size(), 3);
    EXPECT_EQ(log[0].toObject()[QStringLiteral("path")].toString(), QStringLiteral("/shots/shots/tarnwick-upload-test.txt"));
    EXPECT_EQ(log[2].toObject()[QStringLiteral("method")].toString(), QStringLiteral("DELETE"));
    EXPECT_TRUE(log[2].toObject()[QStringLiteral("verified")].toBool());
}

TEST_F(UploadPeer, CheckResults) {
    using K = S3Check::Link::Kind;
    // One run of check() under the given rules. want holds the link outcome with its HTTP status,
    // 0 where none is reported, and then whether the test file was removed.
    struct Case {
        const char* name;
        QString publicURL;   // empty: presigned
        QJsonArray rules;
        S3Check want;
    };
    const QString base = peer.base();
    // The cases change one step at a time. "one byte more" shows that the whole body is compared,
    // not just its start. A redirect is fine for the public link, which still counts as Works, but
    // a redirected DELETE counts as not removed.
    const Case cases[] = {
        {"web page", base + "/site", {QJsonObject{{"method", "GET"}, {"path_prefix", "/site/"}, {"status", 200},
                                                  {"body", "<html>home</html>"}, {"content_type", "text/html"}}},
         {{K::OtherContent, 0}, true}},
        {"one byte more", QString(), {QJsonObject{{"method", "GET"}, {"status", 200}, {"body", "Tarnwick upload test\n!"}}},
         {{K::OtherContent, 0}, true}},
        {"anonymous refused", base + "/shots", {QJsonObject{{"method", "GET"}, {"status", 403}, {"body", "<Error/>"}}},
         {{K::Status, 403}, true}},
        {"unreachable", QStringLiteral("http://127.0.0.1:%1").arg(tw::test::closedPort()), {}, {{K::Unreachable, 0}, true}},
        {"link redirects", base + "/r/shots", {QJsonObject{{"method", "GET"}, {"path_prefix", "/r/"}, {"status", 302},
                                                             {"redirect_strip", "/r"}}},
         {{K::Works, 0}, true}},
        {"delete refused", QString(), {QJsonObject{{"method", "DELETE"}, {"status", 403},
                                                   {"body", "<Error><Code>AccessDenied</Code></Error>"}}},
         {{K::Works, 0}, false}},
        {"delete redirected", QString(), {QJsonObject{{"method", "DELETE"}, {"status", 307},
                                                      {"headers", QJsonObject{{"Location", base + "/x"}}}}},
         {{K::Works, 0}, false}},
    };
    for (const Case& c : cases) {
        S3StandIn& fresh = peer;
        // These rules carry no count, so without a reset they would go on answering in later
        // cases, and the DELETE count below would add up across cases.
        fresh.reset();
        settings.endpoint = fresh.base();
        // An empty publicURL in the table selects presigned links; anything else is used as the
        // public address.
        settings.linkMode = c.publicURL.isEmpty() ? S3Settings::LinkMode::Presigned : S3Settings::LinkMode::PublicURL;
        settings.publicURL = QString(c.publicURL).replace(base, fresh.base());
        for (const auto& r : c.rules) {
            QJsonObject rule = r.toObject();
            if (rule.contains(QStringLiteral("headers")))
                rule[QStringLiteral("headers")] = QJsonDocument::fromJson(QJsonDocument(rule[QStringLiteral("headers")].toObject())
                                                                              .toJson()
                                                                              .replace(base.toUtf8(), fresh.base().toUtf8()))
                                                      .object();
            fresh.rule(rule);
        }
        const auto result = check();
        // A link that fails or a file that stays behind is a finding inside the result, not an
        // error, so check() must succeed in each case.
        ASSERT_TRUE(result) << c.name << ": " << result.error().description.toStdString();
        EXPECT_EQ(*result, c.want) << c.name << ": " << result->summary().toStdString();
        int deletes = 0;
        for (const auto& e : fresh.log()) deletes += e.toObject()[QStringLiteral("method")].toString() == QLatin1String("DELETE");
        // Removal is tried exactly once, even when the link did not work, and is not repeated
        // after a refusal.
        EXPECT_EQ(deletes, 1) << c.name;
    }
}

TEST_F(UploadPeer, CheckWithWrongKeysSendsNothingMore) {
    secret = QStringLiteral("wrong");
    const auto result = check();
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().description.startsWith(QStringLiteral("SignatureDoesNotMatch")));
    // The refused first request is the only one: nothing was stored, so there is no link to open
    // and no file to delete.
    EXPECT_EQ(peer.log().size(), 1);
}
