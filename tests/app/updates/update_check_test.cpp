// The update check against a real HTTPS server on 127.0.0.1 whose
// certificate a test CA signed (the CA is trusted in this process only):
// a newer version, the same one, broken and oversized documents, a server
// that never answers or answers a byte at a time, redirects, and a
// self-signed server, which must be refused. Plus the version reading and
// the banner words on their own.
#include "app/app_delegate.h"
#include "app/update_check.h"
#include "cards/banner.h"
#include "cards/banner_views.h"
#include "core/app_settings.h"
#include "support/test_env.h"
#include "system/defaults.h"
#include "system/log.h"

#include <QFile>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTimer>
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <memory>

namespace {

using tw::HttpRequest;
using tw::UpdateCheck;
using tw::UpdateCheckResult;

// Checks UpdateCheck from the network up to the banner, with the HTTPS server living in the same
// process and thread as the client. The suite makes its certificates once with the openssl tool
// and adds the CA to the process-wide TLS defaults; each test then gets its own server and stores
// its origin in the defaults, where the check looks it up. A test fills in the server's answer,
// runs a check with the event loop turning, and compares the result with the requests the server
// recorded. Since both ends share one thread, a wait that blocked the loop would keep the server
// from answering. The last test needs no server and covers version parsing, comparison and banner
// texts.
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// True when openssl exits with 0. Its output goes into a local buffer that is dropped.
bool openssl(const QStringList& args) {
    QByteArray quiet;
    return tw::test::run(QStringLiteral("openssl"), args, &quiet) == 0;
}

// A CA, a server certificate for 127.0.0.1 it signed, and a self-signed one.
struct Certificates {
    QSslCertificate ca, server, selfSigned;
    QSslKey serverKey, selfSignedKey;

    // The steps are joined by && and stop at the first failure, in which case every member stays
    // null and ok() reports it. Their order matters: signing reads the CA's files, the server's
    // request and the extension file made before it.
    static Certificates make() {
        const QString d = tw::test::freshDir(QStringLiteral("tls"));
        // Shared by the three calls that create a key. -nodes leaves the private keys unencrypted,
        // so QSslKey can read them without a passphrase.
        const QStringList ec{QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                             QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
        Certificates c;
        const bool made =
            openssl(QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ec +
                    QStringList{QStringLiteral("-keyout"), d + QStringLiteral("/ca.key"), QStringLiteral("-out"),
                                d + QStringLiteral("/ca.pem"), QStringLiteral("-days"), QStringLiteral("2"),
                                QStringLiteral("-subj"), QStringLiteral("/CN=Tarnwick Test CA"), QStringLiteral("-addext"),
                                QStringLiteral("basicConstraints=critical,CA:TRUE"), QStringLiteral("-addext"),
                                QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")}) &&
            openssl(QStringList{QStringLiteral("req")} + ec +
                    QStringList{QStringLiteral("-keyout"), d + QStringLiteral("/server.key"), QStringLiteral("-out"),
                                d + QStringLiteral("/server.csr"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1")}) &&
            [&] {
                // The QFile lives only inside this lambda, so it is closed and written out before
                // the next openssl call reads it. The extensions are given at signing because the
                // request carries none, and a client that connects by IP address looks for it in
                // subjectAltName.
                QFile ext(d + QStringLiteral("/ext.cnf"));
                return ext.open(QIODevice::WriteOnly) &&
                       ext.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n") > 0;
            }() &&
            openssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), d + QStringLiteral("/server.csr"),
                     QStringLiteral("-CA"), d + QStringLiteral("/ca.pem"), QStringLiteral("-CAkey"), d + QStringLiteral("/ca.key"),
                     QStringLiteral("-CAcreateserial"), QStringLiteral("-out"), d + QStringLiteral("/server.pem"),
                     QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-extfile"), d + QStringLiteral("/ext.cnf")}) &&
            openssl(QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ec +
                    QStringList{QStringLiteral("-keyout"), d + QStringLiteral("/self.key"), QStringLiteral("-out"),
                                d + QStringLiteral("/self.pem"), QStringLiteral("-days"), QStringLiteral("2"),
                                QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                                QStringLiteral("subjectAltName=IP:127.0.0.1")});
        if (!made) return c;
        c.ca = QSslCertificate(readFile(d + QStringLiteral("/ca.pem")));
        c.server = QSslCertificate(readFile(d + QStringLiteral("/server.pem")));
        // The algorithm has to match the one the key was made with; otherwise the key comes out
        // null.
        c.serverKey = QSslKey(readFile(d + QStringLiteral("/server.key")), QSsl::Ec);
        c.selfSigned = QSslCertificate(readFile(d + QStringLiteral("/self.pem")));
        c.selfSignedKey = QSslKey(readFile(d + QStringLiteral("/self.key")), QSsl::Ec);
        return c;
    }
    // Qt gives a null certificate or key for empty or unreadable data, so a failed read in make()
    // shows up here and not as an exception.
    bool ok() const { return !ca.isNull() && !server.isNull() && !serverKey.isNull() && !selfSigned.isNull(); }
};

// An HTTPS server in this process that answers every request alike.
class UpdatePeer : public QObject {
public:
    // The fields are read when a request arrives, so a test can change them between two runs
    // against the same server. silent is looked at first and wins over trickle.
    struct Answer {
        int status = 200;
        QByteArray body;
        QByteArray headers;    // extra header lines, each ending in "\r\n"
        bool silent = false;   // reads the request and never answers
        bool trickle = false;  // promises a long body and sends a byte every 100 ms
    };

    UpdatePeer(const QSslCertificate& cert, const QSslKey& key) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificate(cert);
        tls.setPrivateKey(key);
        // This is the server's side: it asks the client for no certificate. The client's own check
        // of the server is not affected by it.
        tls.setPeerVerifyMode(QSslSocket::VerifyNone);
        server_.setSslConfiguration(tls);
        server_.setHandshakeTimeout(5000);
        // A socket is handed over once its TLS handshake is complete, so serve() deals in plain
        // HTTP. The loop empties the queue, since several connections may be waiting at one
        // signal.
        connect(&server_, &QTcpServer::pendingConnectionAvailable, this, [this] {
            while (QTcpSocket* s = server_.nextPendingConnection()) serve(s);
        });
        // Port 0 lets the system choose a free port, which port() reports afterwards. If listening
        // fails, port() stays 0, and SetUp checks for that.
        server_.listen(QHostAddress::LocalHost, 0);
    }
    int port() const { return server_.serverPort(); }
    QString origin() const { return QStringLiteral("https://127.0.0.1:%1").arg(port()); }

    Answer answer;
    QList<QByteArray> requests;  // each request's head, as received

private:
    void serve(QTcpSocket* s) {
        // The request may arrive in several pieces. The lambda's copy of the pointer keeps the
        // buffer alive for as long as the connection exists.
        auto buffer = std::make_shared<QByteArray>();
        // The sockets belong to the server and would otherwise stay until it is destroyed.
        connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        connect(s, &QTcpSocket::readyRead, s, [this, s, buffer] {
            *buffer += s->readAll();
            // The blank line ends the head. The requests sent here are GETs without a body, so
            // nothing after it is waited for.
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0) return;
            // The cut falls before the final line break, so the last header line is stored without
            // its "\r\n". Searches for a header should rely on the break in front of it.
            requests << buffer->left(end);
            buffer->clear();
            respond(s);
        });
    }
    void respond(QTcpSocket* s) {
        if (answer.silent) return;
        QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.status) + " Answer\r\n" + answer.headers +
                          "Content-Type: application/json\r\nConnection: close\r\n";
        // At one byte every 100 ms the promised 100000 bytes would take nearly three hours, yet
        // the connection is never idle for long. A limit on idle time alone would not end it.
        if (answer.trickle) {
            s->write(head + "Content-Length: 100000\r\n\r\n{\"version\": \"");
            // The timer is a child of the socket, so the writing stops when the socket is deleted
            // after the client hangs up.
            auto* timer = new QTimer(s);
            connect(timer, &QTimer::timeout, s, [s] { s->write("9"); });
            timer->start(100);
            return;
        }
        s->write(head + "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n\r\n" + answer.body);
        // Closes only after the bytes already queued have been sent, so the body still arrives
        // whole.
        s->disconnectFromHost();
    }

    QSslServer server_;
};

// Runs a check to its end with the event loop turning.
std::optional<UpdateCheckResult> runCheck(UpdateCheck& check) {
    // The optional is empty when the run was turned away because another was in flight. A failed
    // check does carry a value, failed().
    return QCoro::waitFor(check.run());
}

class UpdateCheckPeer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        certs = std::make_unique<Certificates>(Certificates::make());
        ASSERT_TRUE(certs->ok()) << "openssl could not make the test certificates";
        // The test CA is trusted by this test process alone.
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        // Connections take the default configuration as it is when they are set up, so this has to
        // happen before the first check.
        tls.addCaCertificate(certs->ca);
        QSslConfiguration::setDefaultConfiguration(tls);
    }
    static void TearDownTestSuite() { certs.reset(); }

    void SetUp() override {
        // Checked again for each test, because the next line dereferences certs.
        ASSERT_TRUE(certs && certs->ok());
        peer = std::make_unique<UpdatePeer>(certs->server, certs->serverKey);
        ASSERT_GT(peer->port(), 0);
        setEndpoint(peer->origin());
    }
    // Without this, the origin of a server that has gone would stay in the defaults for the tests
    // that follow.
    void TearDown() override { tw::Defaults::standard().remove(QString::fromLatin1(UpdateCheck::kEndpointKey)); }

    static void setEndpoint(const QString& origin) {
        tw::Defaults::standard().set(QString::fromLatin1(UpdateCheck::kEndpointKey), origin);
    }
    // The version goes in as raw JSON, so the caller supplies the quotes: document("2.5") holds a
    // number and document("\"2.5\"") a text.
    static QByteArray document(const QByteArray& version) { return "{\"version\": " + version + "}"; }
    // A check of a program of `current` with the default fetch, or one
    // whose limit on the whole exchange is `deadline` and that nothing else
    // cuts off (its wait without progress is an hour).
    static std::unique_ptr<UpdateCheck> check(const QString& current,
                                              std::optional<std::chrono::milliseconds> deadline = std::nullopt) {
        // Left empty unless a deadline is given, which makes UpdateCheck use its default fetch.
        UpdateCheck::Fetch fetch;
        if (deadline)
            fetch = [d = *deadline](HttpRequest r) {
                // Changes the finished request just before it is sent, so everything else in it
                // stays as UpdateCheck built it.
                r.deadline = d;
                r.timeout = std::chrono::hours(1);
                return UpdateCheck::ephemeralFetch(std::move(r));
            };
        return std::make_unique<UpdateCheck>([current] { return current; }, std::move(fetch));
    }

    static inline std::unique_ptr<Certificates> certs;
    std::unique_ptr<UpdatePeer> peer;
};

} // namespace

TEST_F(UpdateCheckPeer, DocumentsGiveTheirResults) {
    struct Case {
        const char* name;
        QByteArray body;
        QString current;
        UpdateCheckResult expected;
    };
    // The padding alone fills the limit, so the document around it goes over. It is otherwise
    // valid and names a newer version, which leaves its size as the one reason to fail.
    const QByteArray big(UpdateCheck::kMaxDocumentBytes, ' ');
    // Parts are compared as numbers and missing ones count as zero: 2.10 is newer than 2.9 because
    // 10 > 9, and 2.4 equals 2.4.0. A running version that does not parse, such as dev, is older
    // than any readable one, even 0.1. 18446744073709551616 is 2^64, one more than a part can
    // hold.
    const Case cases[] = {
        {"newer, with v and spaces", document("\" v2.5 \""), QStringLiteral("2.4.9"),
         UpdateCheckResult::newer(QStringLiteral("v2.5"), QStringLiteral("2.4.9"))},
        {"the same in other words", document("\"2.4\""), QStringLiteral("2.4.0"),
         UpdateCheckResult::upToDate(QStringLiteral("2.4.0"))},
        {"older than the running one", document("\"2.3.99\""), QStringLiteral("2.4"),
         UpdateCheckResult::upToDate(QStringLiteral("2.4"))},
        {"2.10 after 2.9", document("\"2.10\""), QStringLiteral("2.9"),
         UpdateCheckResult::newer(QStringLiteral("2.10"), QStringLiteral("2.9"))},
        {"a development build", document("\"0.1\""), QStringLiteral("dev"),
         UpdateCheckResult::newer(QStringLiteral("0.1"), QStringLiteral("dev"))},
        {"other members ignored", "{\"url\": \"https://elsewhere.invalid/x\", \"version\": \"3\"}",
         QStringLiteral("2"), UpdateCheckResult::newer(QStringLiteral("3"), QStringLiteral("2"))},
        {"five parts", document("\"2.4.1.0.1\""), QStringLiteral("2.4"), UpdateCheckResult::failed()},
        {"an empty part", document("\"2..4\""), QStringLiteral("2.4"), UpdateCheckResult::failed()},
        {"a number, not a text", document("2.5"), QStringLiteral("2.4"), UpdateCheckResult::failed()},
        {"a sign", document("\"+3\""), QStringLiteral("2.4"), UpdateCheckResult::failed()},
        {"more than 64 bits", document("\"18446744073709551616\""), QStringLiteral("2.4"), UpdateCheckResult::failed()},
        {"no version", "{\"latest\": \"3\"}", QStringLiteral("2.4"), UpdateCheckResult::failed()},
        {"not an object", "[\"3\"]", QStringLiteral("2.4"), UpdateCheckResult::failed()},
        {"not JSON", "<html>3.0</html>", QStringLiteral("2.4"), UpdateCheckResult::failed()},
        {"oversized", "{\"version\": \"3\", \"pad\": \"" + big + "\"}", QStringLiteral("2.4"),
         UpdateCheckResult::failed()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts back status 200 with no extra headers, so no case inherits anything from the one
        // before.
        peer->answer = {};
        peer->answer.body = c.body;
        auto uc = check(c.current);
        const auto result = runCheck(*uc);
        ASSERT_TRUE(result);
        EXPECT_EQ(*result, c.expected) << result->latest.toStdString() << " / " << result->current.toStdString();
    }
    // Every one went to the document's path with our name and version.
    ASSERT_EQ(peer->requests.size(), qsizetype(std::size(cases)));
    // The first case ran as version 2.4.9, which is why that number is expected in the User-Agent.
    const QByteArray first = peer->requests.first();
    EXPECT_TRUE(first.startsWith("GET /tarnwick/latest.json HTTP/1.1\r\n")) << first.constData();
    EXPECT_TRUE(first.contains("\r\nUser-Agent: Tarnwick/2.4.9")) << first.constData();
    EXPECT_TRUE(first.contains("\r\nAccept-Language: en")) << first.constData();
    EXPECT_FALSE(first.contains("Cookie")) << first.constData();
}

TEST_F(UpdateCheckPeer, AFailedCheckLogsWhy) {
    struct Case {
        int status;
        QByteArray body;
        const char* logged;
    } const cases[] = {
        {404, document("\"9\""), "update check failed: HTTP 404"},
        {200, "<html>3.0</html>", "update check failed: the document is not JSON (illegal value)"},
        {200, "[\"3\"]", "update check failed: the document is not a JSON object"},
        {200, "{\"latest\": \"3\"}", "update check failed: the document has no version text"},
        {200, document("\"2..4\""), "update check failed: the document's version does not read as one"},
    };
    QStringList lines;
    // Only error lines are kept. Comparing the whole list below also requires that a failure is
    // logged exactly once.
    tw::Log::setSink([&](tw::LogLevel level, const QString& line) {
        if (level == tw::LogLevel::Error) lines << line;
    });
    for (const Case& c : cases) {
        lines.clear();
        peer->answer = {};
        peer->answer.status = c.status;
        peer->answer.body = c.body;
        auto uc = check(QStringLiteral("2.4"));
        EXPECT_EQ(runCheck(*uc), UpdateCheckResult::failed());
        EXPECT_EQ(lines, QStringList{QString::fromUtf8(c.logged)});
    }
    // The sink refers to the local list, so it must be removed before the test returns.
    tw::Log::setSink(nullptr);
}

TEST_F(UpdateCheckPeer, AnswersOtherThanOKFailAndRedirectsAreNotFollowed) {
    peer->answer.status = 404;
    // The body would count as a newer version, so the status alone makes the check fail. The
    // redirect below keeps the same body.
    peer->answer.body = document("\"9\"");
    auto uc = check(QStringLiteral("1.0"));
    EXPECT_EQ(runCheck(*uc), UpdateCheckResult::failed());

    peer->answer.status = 302;
    peer->answer.headers = "Location: " + peer->origin().toUtf8() + "/elsewhere.json\r\n";
    EXPECT_EQ(runCheck(*uc), UpdateCheckResult::failed());
    // One request for each run. A followed redirect would have added a third, for elsewhere.json.
    ASSERT_EQ(peer->requests.size(), 2);
    EXPECT_FALSE(peer->requests.last().contains("elsewhere"));
}

TEST_F(UpdateCheckPeer, ASilentOrTricklingServerIsCutOffAtTheDeadline) {
    for (const bool trickle : {false, true}) {
        SCOPED_TRACE(trickle ? "trickle" : "silent");
        peer->answer = {};
        peer->answer.silent = !trickle;
        peer->answer.trickle = trickle;
        // Only the deadline can end this check: the server never finishes.
        QStringList lines;
        tw::Log::setSink([&](tw::LogLevel level, const QString& line) {
            if (level == tw::LogLevel::Error) lines << line;
        });
        // Both servers are stopped after 800 ms. The trickling one has sent only a handful of
        // bytes by then, and the logged reason is the same for the two.
        auto uc = check(QStringLiteral("1.0"), std::chrono::milliseconds(800));
        EXPECT_EQ(runCheck(*uc), UpdateCheckResult::failed());
        tw::Log::setSink(nullptr);
        EXPECT_EQ(lines, QStringList{QStringLiteral("update check failed: The request timed out.")});
        // A timed-out run must clear the flag as well, or later runs would be turned away.
        EXPECT_FALSE(uc->inFlight());
    }
    // The real limit is the one in every request.
    const HttpRequest r = UpdateCheck::request(QUrl(QStringLiteral("https://127.0.0.1/tarnwick/latest.json")),
                                               QStringLiteral("1.0"));
    // The loop above replaced both limits, so the request is built here without that change to
    // check the values it normally carries.
    EXPECT_EQ(r.deadline, UpdateCheck::kTimeout);
    EXPECT_EQ(r.timeout, UpdateCheck::kTimeout);
    EXPECT_EQ(r.maxBodyBytes, UpdateCheck::kMaxDocumentBytes);
    EXPECT_FALSE(r.followRedirects);
}

TEST_F(UpdateCheckPeer, ASelfSignedServerIsRefused) {
    UpdatePeer selfSigned(certs->selfSigned, certs->selfSignedKey);
    selfSigned.answer.body = document("\"9\"");
    setEndpoint(selfSigned.origin());
    // The self-signed certificate names the right IP address, so what is left to refuse is its
    // missing link to a known CA.
    auto uc = check(QStringLiteral("1.0"));
    EXPECT_EQ(runCheck(*uc), UpdateCheckResult::failed());
    EXPECT_TRUE(selfSigned.requests.isEmpty()) << "the request went out over an unverified connection";

    // The trusted server, for contrast, answers.
    setEndpoint(peer->origin());
    peer->answer.body = document("\"9\"");
    // The same UpdateCheck object now reaches the other server, which shows that the endpoint is
    // read at each run and not kept from the first.
    EXPECT_EQ(runCheck(*uc), UpdateCheckResult::newer(QStringLiteral("9"), QStringLiteral("1.0")));
}

TEST_F(UpdateCheckPeer, ASecondClickWhileTheFirstRunsSendsNothing) {
    peer->answer.body = document("\"2\"");
    auto uc = check(QStringLiteral("1"));
    // The task starts running when it is called, so the check is in flight before anything waits
    // for it. The second run has to come before the first is awaited.
    QCoro::Task<std::optional<UpdateCheckResult>> first = uc->run();
    EXPECT_TRUE(uc->inFlight());
    const auto second = QCoro::waitFor(uc->run());
    // An empty result differs from failed(): the caller can tell a run that was turned away from
    // one that went wrong, and show nothing for it.
    EXPECT_FALSE(second.has_value());
    const auto firstResult = QCoro::waitFor(std::move(first));
    ASSERT_TRUE(firstResult);
    EXPECT_EQ(firstResult->kind, UpdateCheckResult::Kind::newer);
    EXPECT_EQ(uc->requestsSent(), 1);
    EXPECT_EQ(peer->requests.size(), 1);
    EXPECT_FALSE(uc->inFlight());
}

TEST_F(UpdateCheckPeer, TheTrayRowTwiceSendsOneRequestAndShowsOneBanner) {
    peer->answer.body = document("\"99\"");
    QStringList said;
    tw::Banner::setAnnouncer([&](const QString& text) { said << text; });
    tw::AppDelegate delegate;
    delegate.checkForUpdatesAction();
    delegate.checkForUpdatesAction();
    ASSERT_TRUE(tw::test::waitFor([&] { return !said.isEmpty(); }, 10000));
    // Gives a second banner or request another 300 ms to turn up before the counts are compared.
    tw::test::spin(300);
    // The announcer refers to the local list said, so it is taken off before that goes out of
    // scope.
    tw::Banner::setAnnouncer(nullptr);
    EXPECT_EQ(said, QStringList{QStringLiteral("Tarnwick 99 is out. You have ") + tw::AppSettings::version() +
                                QLatin1Char('.')});
    EXPECT_EQ(peer->requests.size(), 1);
    ASSERT_NE(delegate.updateCheck(), nullptr);
    EXPECT_EQ(delegate.updateCheck()->requestsSent(), 1);
    const auto banner = tw::Banner::current();
    ASSERT_TRUE(banner);
    EXPECT_EQ(banner->content().buttonTitle, QStringLiteral("Download"));
    EXPECT_EQ(banner->seconds(), 15);
    // The banner is reached through Banner::current() and not through the delegate, so it is
    // closed here to leave none for later tests.
    banner->close(false);
}

TEST_F(UpdateCheckPeer, OnlyAnHttpsOriginIsEverAsked) {
    // One fault each: plain http, a path, a query, a user name with password, no host, and text
    // that is no URL at all.
    const QString bad[] = {
        QStringLiteral("http://127.0.0.1:%1").arg(peer->port()),
        peer->origin() + QStringLiteral("/other/path"),
        peer->origin() + QStringLiteral("/?q=1"),
        QStringLiteral("https://user:pw@127.0.0.1:%1").arg(peer->port()),
        QStringLiteral("https://"),
        QStringLiteral("not a url"),
    };
    for (const QString& b : bad) {
        SCOPED_TRACE(b.toStdString());
        setEndpoint(b);
        auto uc = check(QStringLiteral("1"));
        EXPECT_EQ(runCheck(*uc), UpdateCheckResult::failed());
        // The download address goes through the same test of the origin, so a refused endpoint
        // gives the banner's button nothing to open.
        EXPECT_FALSE(UpdateCheck::downloadURL(tw::Defaults::standard()));
    }
    EXPECT_TRUE(peer->requests.isEmpty());

    // The download page lives beside the document, on the address set.
    setEndpoint(peer->origin() + QStringLiteral("/"));
    // A single trailing slash is accepted and not doubled when the path is added.
    EXPECT_EQ(UpdateCheck::downloadURL(tw::Defaults::standard()),
              QUrl(peer->origin() + QStringLiteral("/tarnwick/download")));
    EXPECT_EQ(UpdateCheck::manifestURL(tw::Defaults::standard()),
              QUrl(peer->origin() + QStringLiteral("/tarnwick/latest.json")));
    // Nothing set: the maker's address.
    tw::Defaults::standard().remove(QString::fromLatin1(UpdateCheck::kEndpointKey));
    // Only the address is built here; no request goes to it.
    EXPECT_EQ(UpdateCheck::manifestURL(tw::Defaults::standard()),
              QUrl(QString::fromLatin1(UpdateCheck::kDefaultEndpoint) + QStringLiteral("/tarnwick/latest.json")));
}

TEST(UpdateCheckWords, VersionsAndBanners) {
    using Parts = QList<uint64_t>;
    EXPECT_EQ(UpdateCheck::parts(QStringLiteral("2.4")), Parts({2, 4}));
    EXPECT_EQ(UpdateCheck::parts(QStringLiteral("\t v10.0.0.7 ")), Parts({10, 0, 0, 7}));
    // 2^64 - 1, the largest value a part can have.
    EXPECT_EQ(UpdateCheck::parts(QStringLiteral("18446744073709551615")), Parts({18446744073709551615ull}));
    // Spaces and tabs around the version are dropped, but a newline is not, nor is a space inside.
    // The non-ASCII digit shows that only 0 to 9 count, and a capital V is not taken for the
    // prefix.
    for (const char* bad : {"", "v", "V2", "2.", ".2", "2 .4", "2.4\n", "-1", "+1", "1e3", "\u0662", "2.4.1.0.1", "dev"})
        EXPECT_FALSE(UpdateCheck::parts(QString::fromUtf8(bad))) << bad;
    EXPECT_FALSE(UpdateCheck::isNewer({2, 4}, {2, 4, 0}));
    EXPECT_TRUE(UpdateCheck::isNewer({2, 10}, {2, 9}));
    // The shorter list is filled up with zeros, so a fourth part of 1 beats the missing one. With
    // the sides swapped it is not newer.
    EXPECT_TRUE(UpdateCheck::isNewer({2, 4, 0, 1}, {2, 4}));
    EXPECT_FALSE(UpdateCheck::isNewer({2, 4}, {2, 4, 0, 1}));

    const auto newer = UpdateCheck::content(UpdateCheckResult::newer(QStringLiteral("v2.5"), QStringLiteral("2.4.9")));
    EXPECT_EQ(newer.title, QStringLiteral("Tarnwick v2.5 is out"));
    EXPECT_EQ(newer.body, QStringLiteral("You have 2.4.9."));
    EXPECT_EQ(newer.buttonTitle, QStringLiteral("Download"));
    // The banner with a button stays for 15 s, the plain "up to date" one for 5 s.
    EXPECT_EQ(UpdateCheck::seconds(UpdateCheckResult::newer(QStringLiteral("3"), QStringLiteral("2"))), 15);
    const auto same = UpdateCheck::content(UpdateCheckResult::upToDate(QStringLiteral("2.4.0")));
    EXPECT_EQ(same.title, QStringLiteral("Tarnwick is up to date"));
    EXPECT_EQ(same.body, QStringLiteral("2.4.0 is the newest version."));
    EXPECT_FALSE(same.buttonTitle);
    EXPECT_EQ(UpdateCheck::seconds(UpdateCheckResult::upToDate(QStringLiteral("2"))), 5);
    const auto failed = UpdateCheck::content(UpdateCheckResult::failed());
    EXPECT_EQ(failed.title, QStringLiteral("Could not check for updates"));
    EXPECT_EQ(failed.body, QStringLiteral("Try again in a little while."));
    EXPECT_FALSE(failed.buttonTitle);
    for (const auto& c : {newer, same, failed}) {
        EXPECT_EQ(c.maxBodyLines, 2);
        EXPECT_TRUE(c.showsAppName);
    }
}
