#pragma once
// Starts the S3 stand-in (s3_standin.py) on 127.0.0.1 for one test and steers it.
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <memory>

namespace tw::test {

class S3StandIn {
public:
    struct Options {
        QString accessKey = QStringLiteral("AKIDSTANDIN");
        QString secret = QStringLiteral("s3cr3t/K7+MDENG=x");
        QString region = QStringLiteral("us-east-1");
        QString certFile, keyFile;  // serve HTTPS with this certificate
    };
    explicit S3StandIn(Options options);
    S3StandIn() : S3StandIn(Options{}) {}
    ~S3StandIn();

    bool running() const { return port_ > 0; }
    int port() const { return port_; }
    QString base() const;  // scheme://127.0.0.1:port

    // Forgets objects, rules and the request log.
    void reset();
    // Adds an answer on demand (see s3_standin.py), first match wins.
    void rule(const QJsonObject& rule);
    QJsonArray log();         // every request but the control ones
    QJsonObject objects();    // raw path -> content

private:
    QByteArray control(const QString& path, const QByteArray& body = {});
    Options options_;
    std::unique_ptr<QProcess> process_;
    int port_ = 0;
};

// A self-signed certificate for 127.0.0.1 made with openssl in `dir`.
bool makeSelfSignedCertificate(const QString& dir, QString* certFile, QString* keyFile);
// A loopback port that nothing listens on.
int closedPort();

} // namespace tw::test
