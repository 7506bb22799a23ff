#pragma once
// The upload settings (everything but the secret key, under "upload.s3."),
// the store of secret keys, and the one error value of the upload code.
#include <QMap>
#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>
#include <tl/expected.hpp>

namespace tw {

class Defaults;

// Every failure of an upload, a check or the secret store: one user-facing
// sentence that never holds the secret.
struct S3UploadError {
    QString description;
    // Why, for the log: no address, bucket, key or file name ("timed out",
    // "HTTP 403 AccessDenied").
    QString reason = {};

    static constexpr int kMaxLength = 2048;
    // The error with every occurrence of the secret, plain or percent-encoded,
    // replaced by "[redacted]", cut to kMaxLength characters.
    static S3UploadError safe(const QString& description, const QString& secret);
    friend bool operator==(const S3UploadError&, const S3UploadError&) = default;
};

class S3SecretStore;

struct S3Settings {
    enum class LinkMode { PublicURL, Presigned };
    static constexpr int kMaxExpiry = 604800;  // seven days, the longest a presigned link may live

    QString bucket;
    QString endpoint;  // empty: Amazon S3 itself
    QString region = QStringLiteral("us-east-1");
    QString prefix;
    QString publicURL;
    LinkMode linkMode = LinkMode::Presigned;
    int presignExpirySeconds = kMaxExpiry;
    QString accessKey;

    S3Settings() = default;
    explicit S3Settings(const Defaults& defaults);
    void save(Defaults& defaults) const;

    // Whether an upload can be tried: a bucket that is not only blanks, an
    // access key, and a non-empty secret stored for it.
    QCoro::Task<bool> isComplete(S3SecretStore& secretStore) const;

    static QString rawValue(LinkMode mode);
    static int clampExpiry(long long seconds);

    friend bool operator==(const S3Settings&, const S3Settings&) = default;
};

// Secret keys, one per access key.
class S3SecretStore {
public:
    using Read = tl::expected<std::optional<QString>, S3UploadError>;
    using Done = tl::expected<void, S3UploadError>;

    virtual ~S3SecretStore() = default;
    // The secret of the access key, or nothing when none is stored.
    virtual QCoro::Task<Read> read(QString accessKey) = 0;
    // Stores the secret under the access key; naming `replacing` moves the
    // item that access key had to the new one. A move onto an access key that
    // already has a secret fails and changes nothing; when the old item cannot
    // be removed after the new one was stored, the error says both are kept.
    virtual QCoro::Task<Done> write(QString secret, QString accessKey, std::optional<QString> replacing) = 0;
    virtual QCoro::Task<Done> remove(QString accessKey) = 0;
};

// The desktop keyring (Secret Service). Test programs are refused unless they
// run on the private keyring bus they set up themselves.
class KeychainS3SecretStore final : public S3SecretStore {
public:
    static constexpr const char* kService = "com.brassfinches.screenshot.s3";
    explicit KeychainS3SecretStore(QString service = QString::fromLatin1(kService)) : service_(std::move(service)) {}
    QString service() const { return service_; }

    QCoro::Task<Read> read(QString accessKey) override;
    QCoro::Task<Done> write(QString secret, QString accessKey, std::optional<QString> replacing) override;
    QCoro::Task<Done> remove(QString accessKey) override;

private:
    static std::optional<S3UploadError> requireApp();
    QString service_;
};

// Secrets held in memory only: for tests and checks. A store made with a
// removal status other than 0 (a keyring's error number) fails every removal
// with it, as a keyring can.
class InMemoryS3SecretStore final : public S3SecretStore {
public:
    explicit InMemoryS3SecretStore(int removalStatus = 0) : removalStatus_(removalStatus) {}
    QCoro::Task<Read> read(QString accessKey) override;
    QCoro::Task<Done> write(QString secret, QString accessKey, std::optional<QString> replacing) override;
    QCoro::Task<Done> remove(QString accessKey) override;
    int count() const;

private:
    QMap<QString, QString> items_;
    int removalStatus_ = 0;
};

} // namespace tw
