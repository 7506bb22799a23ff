#pragma once
// Puts one file into an S3-compatible bucket with a signed PUT and hands back
// the link to share (public or presigned); also the end-to-end upload check.
// Await upload() and check() on the HTTP session's thread.
#include "upload/s3_settings.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QUrl>
#include <qcoro/qcorotask.h>
#include <tl/expected.hpp>

namespace tw {

class HttpSession;

// The code and message of a storage's XML error body.
struct S3ErrorXML {
    QString code;
    QString message;
    QString field;  // the element now open while parsing

    // Reads the body; nothing when it is not well-formed XML.
    static std::optional<S3ErrorXML> parse(const QByteArray& body);
    // The two texts condensed into one sentence ("Access Denied", "NoSuchBucket: ...").
    QString detail() const;
};

// What the upload check found.
struct S3Check {
    struct Link {
        enum class Kind { Works, OtherContent, Unreachable, Status };
        Kind kind = Kind::Unreachable;
        int code = 0;  // the HTTP status for Kind::Status
        friend bool operator==(const Link&, const Link&) = default;
    };
    Link link;
    bool removed = false;

    QString summary() const;
    friend bool operator==(const S3Check&, const S3Check&) = default;
};

struct S3Uploader {
    template <typename T> using Result = tl::expected<T, S3UploadError>;

    static constexpr int kUploadTimeoutSeconds = 60;
    static constexpr int kCheckTimeoutSeconds = 30;
    static constexpr qint64 kMaxErrorBody = 65536;
    static constexpr const char* kTestFileName = "tarnwick-upload-test.txt";
    static QByteArray testBody();  // "Tarnwick upload test\n"

    static QCoro::Task<Result<QUrl>> upload(QByteArray data, QString contentType, QString fileName,
                                            S3Settings settings, QString secret, HttpSession& session);
    static QCoro::Task<Result<S3Check>> check(S3Settings settings, QString secret, HttpSession& session);

    static Result<QUrl> link(const S3Settings& settings, const QString& key, const QUrl& address,
                             const QDateTime& date, const QString& secret);
    static Result<QUrl> address(const S3Settings& settings, const QString& key);
    static QString key(const QString& prefix, const QString& fileName);

private:
    static Result<QUrl> base(const QString& text);
    static Result<QUrl> append(const QString& keyPath, const QUrl& base);
    static QCoro::Task<S3Check::Link> read(QUrl link, QByteArray expected, HttpSession& session);
    static QCoro::Task<bool> remove(QString fileName, S3Settings settings, QString secret, HttpSession& session);
};

} // namespace tw
