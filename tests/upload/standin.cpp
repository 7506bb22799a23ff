/*
 * Runs a Python S3 server as a child process and steers it over loopback HTTP. The constructor
 * starts the script and reads one line of its output for the port; base() turns that port into the
 * address that control() puts before each path. reset(), rule(), log() and objects() are thin JSON
 * wrappers around control(), which blocks until the answer is in. Two free functions prepare a
 * throwaway certificate and an unused port for failure tests.
 */
#include "standin.h"

#include "support/test_env.h"
#include "system/http.h"

#include <QJsonDocument>
#include <QTcpServer>
#include <qcoro/qcorotask.h>

namespace tw::test {

S3StandIn::S3StandIn(Options options) : options_(std::move(options)), process_(std::make_unique<QProcess>()) {
    QStringList args{sourceDir() + QStringLiteral("/tests/upload/s3_standin.py"), QStringLiteral("--access-key"),
                     options_.accessKey, QStringLiteral("--secret"), options_.secret, QStringLiteral("--region"),
                     options_.region};
    if (!options_.certFile.isEmpty())
        args << QStringLiteral("--cert") << options_.certFile << QStringLiteral("--key") << options_.keyFile;
    process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_->start(QStringLiteral("python3"), args);
    if (!process_->waitForStarted(10000)) return;
    // Output may arrive in pieces, so this waits for a whole line. waitForReadyRead gives false
    // after 15 seconds without data or when the process ends, which also ends the loop.
    while (!process_->canReadLine() && process_->waitForReadyRead(15000)) {
    }
    const QByteArray line = process_->readLine().trimmed();
    // "PORT 43121" gives 43121. Any other line, or none, leaves port_ at 0, so running() is false.
    if (line.startsWith("PORT ")) port_ = line.mid(5).toInt();
}

S3StandIn::~S3StandIn() {
    if (process_->state() == QProcess::NotRunning) return;
    process_->closeWriteChannel();  // the stand-in ends when its input closes
    if (!process_->waitForFinished(5000)) {
        process_->kill();
        process_->waitForFinished();
    }
}

QString S3StandIn::base() const {
    return (options_.certFile.isEmpty() ? QStringLiteral("http://127.0.0.1:") : QStringLiteral("https://127.0.0.1:")) +
           QString::number(port_);
}

QByteArray S3StandIn::control(const QString& path, const QByteArray& body) {
    // Control requests always go over plain HTTP to a plain stand-in.
    HttpRequest req;
    // Tests for null, not empty: the default argument means GET, while reset() passes "{}" to get
    // a POST.
    req.method = body.isNull() ? "GET" : "POST";
    req.url = QUrl(base() + path);
    req.body = body;
    static HttpSession session;
    const auto answer = QCoro::waitFor(session.send(req));
    // A failed request gives an empty array, which log() and objects() parse into empty
    // containers.
    return answer ? answer->body : QByteArray();
}

void S3StandIn::reset() { control(QStringLiteral("/_control/reset"), QByteArrayLiteral("{}")); }

void S3StandIn::rule(const QJsonObject& rule) {
    control(QStringLiteral("/_control/rule"), QJsonDocument(rule).toJson(QJsonDocument::Compact));
}

QJsonArray S3StandIn::log() { return QJsonDocument::fromJson(control(QStringLiteral("/_control/log"))).array(); }

QJsonObject S3StandIn::objects() {
    return QJsonDocument::fromJson(control(QStringLiteral("/_control/objects"))).object();
}

bool makeSelfSignedCertificate(const QString& dir, QString* certFile, QString* keyFile) {
    *certFile = dir + QStringLiteral("/cert.pem");
    *keyFile = dir + QStringLiteral("/key.pem");
    QByteArray quiet;
    return run(QStringLiteral("openssl"),
               {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                QStringLiteral("-keyout"), *keyFile, QStringLiteral("-out"), *certFile, QStringLiteral("-days"),
                QStringLiteral("1"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                QStringLiteral("subjectAltName=IP:127.0.0.1")},
               &quiet) == 0;
}

int closedPort() {
    QTcpServer server;
    // Port 0 lets the system pick a free port. It must be read before close(), after which
    // serverPort() returns 0.
    server.listen(QHostAddress::LocalHost, 0);
    const int port = server.serverPort();
    server.close();
    return port;
}

} // namespace tw::test
