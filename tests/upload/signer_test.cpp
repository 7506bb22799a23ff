// The request signer against AWS's published S3 examples and against
// botocore's own Signature Version 4 code on random requests.
#include "support/test_env.h"
#include "upload/s3_signer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>
#include <QUrl>
#include <gtest/gtest.h>
#include <random>

using namespace tw;

namespace {

const QString kAK = QStringLiteral("AKIAIOSFODNN7EXAMPLE");
const QString kSK = QStringLiteral("wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY");
const QString kEmptyHash = QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

QDateTime utc(const char* text) { return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate).toUTC(); }

} // namespace

TEST(S3Signer, EncodesOnlyTheUnreservedSetLiterally) {
    EXPECT_EQ(S3Signer::encode(QStringLiteral("a b/c%é")), QStringLiteral("a%20b%2Fc%25%C3%A9"));
    EXPECT_EQ(S3Signer::encode(QStringLiteral("AZaz09-._~")), QStringLiteral("AZaz09-._~"));
    EXPECT_EQ(S3Signer::encode(QStringLiteral("!'()*+")), QStringLiteral("%21%27%28%29%2A%2B"));
}

TEST(S3Signer, CanonicalPathEncodesEachSegmentOnce) {
    const std::pair<const char*, const char*> cases[] = {
        {"/bucket/My File.png", "/bucket/My%20File.png"},
        {"/bucket/My%20File.png", "/bucket/My%20File.png"},
        {"/a/%7Eb", "/a/~b"},
        {"/a/b%", "/a/b%25"},
        {"/a/%zz", "/a/%25zz"},
        {"/a//b/", "/a//b/"},
        {"/a/%FF", "/a/%25FF"},  // decodes to no text: encoded as it stands
        {"", ""},
        {"/", "/"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(S3Signer::path(QString::fromUtf8(in)), QString::fromUtf8(want)) << in;
}

TEST(S3Signer, CanonicalQuerySortsByEncodedNameThenValue) {
    EXPECT_EQ(S3Signer::query({{"b", QStringLiteral("2")}, {"a", std::nullopt}, {"a", QStringLiteral("1")}}),
              QStringLiteral("a=&a=1&b=2"));
    EXPECT_EQ(S3Signer::query({{"X-Amz-SignedHeaders", QStringLiteral("host")}, {"X-Amz-Signature", QStringLiteral("s")},
                               {"X-Amz-Credential", QStringLiteral("AK/20240101/us-east-1/s3/aws4_request")}}),
              QStringLiteral("X-Amz-Credential=AK%2F20240101%2Fus-east-1%2Fs3%2Faws4_request&X-Amz-Signature=s&"
                             "X-Amz-SignedHeaders=host"));
    EXPECT_EQ(S3Signer::query({}), QString());
}

TEST(S3Signer, TimestampIsUtcWhateverTheZone) {
    const QDateTime t(QDate(2024, 1, 31), QTime(23, 59, 59), QTimeZone::utc());
    EXPECT_EQ(S3Signer::timestamp(t), QStringLiteral("20240131T235959Z"));
    EXPECT_EQ(S3Signer::timestamp(t.toTimeZone(QTimeZone("Asia/Tokyo"))), QStringLiteral("20240131T235959Z"));
}

TEST(S3Signer, HostKeepsANamedPort) {
    EXPECT_EQ(S3Signer::host(QUrl(QStringLiteral("https://s3.example.com/x"))), QStringLiteral("s3.example.com"));
    EXPECT_EQ(S3Signer::host(QUrl(QStringLiteral("http://127.0.0.1:9000/x"))), QStringLiteral("127.0.0.1:9000"));
    EXPECT_EQ(S3Signer::host(QUrl(QStringLiteral("https://h.example:443/"))), QStringLiteral("h.example:443"));
    EXPECT_EQ(S3Signer::host(QUrl(QStringLiteral("https://[::1]:9000/"))), QStringLiteral("[::1]:9000"));
}

// AWS's published S3 Signature Version 4 examples (examplebucket, 24 May 2013).
TEST(S3Signer, PublishedExamples) {
    const QDateTime date = utc("2013-05-24T00:00:00Z");
    const QString host = QStringLiteral("examplebucket.s3.amazonaws.com");

    const auto get = S3Signer::sign(QStringLiteral("GET"), host, QStringLiteral("/test.txt"), {},
                                    {{QStringLiteral("Range"), QStringLiteral("bytes=0-9")},
                                     {QStringLiteral("x-amz-content-sha256"), kEmptyHash},
                                     {QStringLiteral("x-amz-date"), QStringLiteral("20130524T000000Z")}},
                                    kEmptyHash, date, kAK, kSK, QStringLiteral("us-east-1"));
    EXPECT_EQ(get.signature, QStringLiteral("f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41"));
    EXPECT_EQ(get.authorization,
              QStringLiteral("AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request, "
                             "SignedHeaders=host;range;x-amz-content-sha256;x-amz-date, "
                             "Signature=f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41"));

    const QString putHash = S3Signer::hash(QByteArrayLiteral("Welcome to Amazon S3."));
    EXPECT_EQ(putHash, QStringLiteral("44ce7dd67c959e0d3524ffac1771dfbba87d2b6b4b4e99e42034a8b803f8b072"));
    const auto put = S3Signer::sign(QStringLiteral("PUT"), host, QStringLiteral("/test$file.text"), {},
                                    {{QStringLiteral("Date"), QStringLiteral("Fri, 24 May 2013 00:00:00 GMT")},
                                     {QStringLiteral("x-amz-storage-class"), QStringLiteral("REDUCED_REDUNDANCY")},
                                     {QStringLiteral("x-amz-content-sha256"), putHash},
                                     {QStringLiteral("x-amz-date"), QStringLiteral("20130524T000000Z")}},
                                    putHash, date, kAK, kSK, QStringLiteral("us-east-1"));
    EXPECT_TRUE(put.canonicalRequest.startsWith(QStringLiteral("PUT\n/test%24file.text\n\n")));
    EXPECT_EQ(put.signature, QStringLiteral("98ad721746da40c64f1a55b78f14c238d841ea1380cd77a1b5971af0ece108bd"));

    const auto presigned = S3Signer::sign(
        QStringLiteral("GET"), host, QStringLiteral("/test.txt"),
        {{QStringLiteral("X-Amz-Algorithm"), QStringLiteral("AWS4-HMAC-SHA256")},
         {QStringLiteral("X-Amz-Credential"), kAK + QStringLiteral("/20130524/us-east-1/s3/aws4_request")},
         {QStringLiteral("X-Amz-Date"), QStringLiteral("20130524T000000Z")},
         {QStringLiteral("X-Amz-Expires"), QStringLiteral("86400")},
         {QStringLiteral("X-Amz-SignedHeaders"), QStringLiteral("host")}},
        {}, QStringLiteral("UNSIGNED-PAYLOAD"), date, kAK, kSK, QStringLiteral("us-east-1"));
    EXPECT_EQ(presigned.signature, QStringLiteral("aeeed9bbccd4d02ee5c0109b86d86835f995330da4c265957d157751f604d404"));
}

TEST(S3Signer, HeadersAreCanonicalisedAndHostAlwaysSigned) {
    const QDateTime date = utc("2024-01-31T23:59:59Z");
    const auto s = S3Signer::sign(QStringLiteral("PUT"), QStringLiteral("h:1"), QStringLiteral("/b/k"), {},
                                  {{QStringLiteral("X-Amz-Meta"), QStringLiteral("  one \t two  ")},
                                   {QStringLiteral("Host"), QStringLiteral("elsewhere")}},
                                  kEmptyHash, date, QStringLiteral("AK"), QStringLiteral("SK"), QStringLiteral("r"));
    EXPECT_EQ(s.canonicalRequest, QStringLiteral("PUT\n/b/k\n\nhost:h:1\nx-amz-meta:one two\n\nhost;x-amz-meta\n") + kEmptyHash);
    const auto bare = S3Signer::sign(QStringLiteral("GET"), QStringLiteral("h"), QStringLiteral("/"), {}, {}, kEmptyHash,
                                     date, QStringLiteral("AK"), QStringLiteral("SK"), QStringLiteral("r"));
    EXPECT_EQ(bare.canonicalRequest, QStringLiteral("GET\n/\n\nhost:h\n\nhost\n") + kEmptyHash);

    // One second later: a new timestamp and signature, the same scope.
    const auto later = S3Signer::sign(QStringLiteral("GET"), QStringLiteral("h"), QStringLiteral("/"), {}, {}, kEmptyHash,
                                      date.addSecs(1), QStringLiteral("AK"), QStringLiteral("SK"), QStringLiteral("r"));
    EXPECT_NE(later.signature, bare.signature);
    EXPECT_TRUE(bare.stringToSign.contains(QStringLiteral("\n20240131/r/s3/aws4_request\n")));
    EXPECT_TRUE(later.stringToSign.contains(QStringLiteral("\n20240201/r/s3/aws4_request\n")));
}

// Random requests, signed here and by botocore; every part must agree.
TEST(S3Signer, AgreesWithBotocore) {
    std::mt19937 rng(20240131);
    const QStringList pieces = {QStringLiteral("a"), QStringLiteral("Z9"), QStringLiteral(" "), QStringLiteral("!'()*+~"),
                                QStringLiteral("é"), QStringLiteral("日本"), QStringLiteral("%"), QStringLiteral("%41"),
                                QStringLiteral("$&,;=:@"), QStringLiteral("-._"), QStringLiteral("/"), QStringLiteral("?#")};
    const QStringList methods = {QStringLiteral("GET"), QStringLiteral("PUT"), QStringLiteral("DELETE"),
                                 QStringLiteral("HEAD"), QStringLiteral("POST")};
    auto pick = [&](const QStringList& from) { return from[std::uniform_int_distribution<int>(0, from.size() - 1)(rng)]; };
    auto word = [&](int maxParts) {
        QString w;
        const int n = std::uniform_int_distribution<int>(1, maxParts)(rng);
        for (int i = 0; i < n; ++i) w += pick(pieces);
        return w;
    };

    struct Case {
        QString method, host, path, payload, secret, region;
        QStringList segments;
        QList<S3QueryItem> query;
        QMap<QString, QString> headers;
        QDateTime date;
    };
    QList<Case> cases;
    QJsonArray input;
    for (int i = 0; i < 60; ++i) {
        Case c;
        c.method = pick(methods);
        c.host = i % 2 ? QStringLiteral("127.0.0.1:%1").arg(1024 + i) : QStringLiteral("bucket.s3.eu-west-1.amazonaws.com");
        const int segs = std::uniform_int_distribution<int>(1, 4)(rng);
        for (int s = 0; s < segs; ++s) c.segments << word(3);
        QStringList encoded;
        for (const QString& s : c.segments) encoded << S3Signer::encode(s);
        c.path = QLatin1Char('/') + encoded.join(QLatin1Char('/'));
        const int q = std::uniform_int_distribution<int>(0, 3)(rng);
        QJsonArray jq;
        for (int k = 0; k < q; ++k) {
            S3QueryItem item{word(2), i % 3 ? std::optional<QString>(word(2)) : std::nullopt};
            c.query << item;
            jq.append(QJsonArray{item.name, item.value ? QJsonValue(*item.value) : QJsonValue()});
        }
        const int h = std::uniform_int_distribution<int>(0, 3)(rng);
        QJsonObject jh;
        for (int k = 0; k < h; ++k) {
            const QString name = QStringLiteral("X-T-%1").arg(k) + (k % 2 ? QStringLiteral("-Meta") : QString());
            const QString value = QStringLiteral(" \t") + word(2) + QStringLiteral("  \t ") + word(2) + QStringLiteral(" ");
            c.headers.insert(name, value);
            jh.insert(name, value);
        }
        c.payload = i % 4 ? S3Signer::hash(word(3).toUtf8()) : QStringLiteral("UNSIGNED-PAYLOAD");
        c.secret = word(4);
        c.region = i % 2 ? QStringLiteral("us-east-1") : QStringLiteral("eu-west-1");
        c.date = utc("2024-02-29T12:00:00Z").addSecs(i * 7919);
        input.append(QJsonObject{{QStringLiteral("method"), c.method},
                                 {QStringLiteral("host"), c.host},
                                 {QStringLiteral("segments"), QJsonArray::fromStringList(c.segments)},
                                 {QStringLiteral("query"), jq},
                                 {QStringLiteral("headers"), jh},
                                 {QStringLiteral("payload_hash"), c.payload},
                                 {QStringLiteral("timestamp"), S3Signer::timestamp(c.date)},
                                 {QStringLiteral("access_key"), QStringLiteral("AKID")},
                                 {QStringLiteral("secret"), c.secret},
                                 {QStringLiteral("region"), c.region}});
        cases << c;
    }

    QByteArray out;
    const int rc = tw::test::run(QStringLiteral("python3"),
                                 {tw::test::sourceDir() + QStringLiteral("/tests/upload/sigv4_reference.py")}, &out, 60000,
                                 QJsonDocument(input).toJson(QJsonDocument::Compact));
    ASSERT_EQ(rc, 0);
    const QJsonArray want = QJsonDocument::fromJson(out).array();
    ASSERT_EQ(want.size(), cases.size());
    for (int i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const auto got = S3Signer::sign(c.method, c.host, c.path, c.query, c.headers, c.payload, c.date,
                                        QStringLiteral("AKID"), c.secret, c.region);
        const QJsonObject w = want[i].toObject();
        EXPECT_EQ(got.canonicalRequest, w[QStringLiteral("canonical_request")].toString()) << "case " << i;
        EXPECT_EQ(got.stringToSign, w[QStringLiteral("string_to_sign")].toString()) << "case " << i;
        EXPECT_EQ(got.signature, w[QStringLiteral("signature")].toString()) << "case " << i;
    }
}
