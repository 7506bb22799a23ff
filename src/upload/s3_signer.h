#pragma once
// AWS Signature Version 4 for S3 ("AWS4-HMAC-SHA256", service "s3"): pure
// functions that never fail and keep no state.
#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <optional>

class QUrl;

namespace tw {

struct S3QueryItem {
    QString name;
    std::optional<QString> value;
};

struct S3Signer {
    struct SignedRequest {
        QString canonicalRequest;
        QString stringToSign;
        QString signature;      // 64 lower-case hex digits
        QString authorization;  // the whole Authorization header value
    };

    static SignedRequest sign(const QString& method, const QString& host, const QString& canonicalPath,
                              const QList<S3QueryItem>& queryItems, const QMap<QString, QString>& headers,
                              const QString& payloadHash, const QDateTime& date, const QString& accessKey,
                              const QString& secret, const QString& region);

    static QString timestamp(const QDateTime& date);  // yyyyMMdd'T'HHmmss'Z' in UTC
    static QString host(const QUrl& address);         // host, plus ":port" when the address names one
    static QString path(const QString& path);         // canonical URI
    static QString query(const QList<S3QueryItem>& items);
    static QString encode(const QString& text);       // RFC 3986 unreserved kept, all else %XX
    static QString hash(const QByteArray& data);      // lower-case hex SHA-256
    static QByteArray mac(const QString& message, const QByteArray& key);
};

} // namespace tw
