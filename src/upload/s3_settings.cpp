/*
 * Loads and saves the upload settings in the defaults, and keeps the secret that belongs to an
 * access key in a separate store, so the settings never carry it. The keyring store and the
 * in-memory store share one write procedure, storeSecret(), which works on an abstract set of
 * items and so applies the same order and refusals to both. Failures come back as S3UploadError
 * values holding a sentence for the user and, where there is one, the bare reason. A secret that
 * is not there is an empty optional, not an error.
 */
#include "upload/s3_settings.h"

#include "system/defaults.h"
#include "system/secrets.h"
#include "upload/s3_signer.h"

#include <QStringDecoder>
#include <algorithm>

namespace tw {

namespace {

// These strings are the stored format: after a change to one, a value already saved under the old
// key is no longer found and its fallback applies.
const QString kBucket = QStringLiteral("upload.s3.bucket");
const QString kEndpoint = QStringLiteral("upload.s3.endpoint");
const QString kRegion = QStringLiteral("upload.s3.region");
const QString kPrefix = QStringLiteral("upload.s3.prefix");
const QString kPublicURL = QStringLiteral("upload.s3.publicURL");
const QString kLinkMode = QStringLiteral("upload.s3.linkMode");
const QString kExpiry = QStringLiteral("upload.s3.presignExpiry");
const QString kAccessKey = QStringLiteral("upload.s3.accessKey");

// The fallback applies only when the defaults give no string; a stored empty string stays empty.
QString text(const Defaults& d, const QString& key, const QString& fallback = {}) {
    return d.stringValue(key).value_or(fallback);
}

// "Could not save the upload key: no keyring is running.", with the reason
// alone kept for the log.
S3UploadError keyFailed(const QString& doing, const QString& reason) {
    // Both values go into one arg() call, so a "%1" inside the reason is left as it is and not
    // filled in.
    return S3UploadError{QStringLiteral("Could not %1 the upload key: %2.").arg(doing, reason), reason};
}
// The store's reason in words.
QString why(const Error& e) {
    // The error's own detail wins; only without one is a reason made from the native status and
    // the text.
    return e.detail.isEmpty() ? secrets::reason(e.native, e.text) : e.detail;
}
tl::unexpected<S3UploadError> saveFailed(const QString& reason) {
    return tl::make_unexpected(keyFailed(QStringLiteral("save"), reason));
}

// The items of one store, one per account, as the write below needs them.
class SecretItems {
public:
    // The account is the access key. get() tells a missing item (empty optional) from a failed
    // read (error), and storeSecret() depends on that difference.
    virtual ~SecretItems() = default;
    virtual QCoro::Task<Result<std::optional<QByteArray>>> get(QString account) = 0;
    virtual QCoro::Task<Result<void>> put(QString account, QByteArray data) = 0;
    virtual QCoro::Task<Result<void>> drop(QString account) = 0;
};

// Stores the secret under the access key, moving the item of `replacing`.
// The desktop's secret stores have no rename: the new item is written first
// and the old one dropped after, so a failure never leaves the secret stored
// nowhere; a move onto an access key that has its own secret is refused
// before anything changes, so that secret is never lost.
QCoro::Task<S3SecretStore::Done> storeSecret(SecretItems& items, QString secret, QString accessKey,
                                             std::optional<QString> replacing) {
    if (accessKey.isEmpty()) co_return tl::make_unexpected(S3UploadError{QStringLiteral("Enter an access key first.")});
    // Replacing "A" with "B" is a move: look at B, write B, drop A. With no old key, an empty one
    // or the same one, the secret is simply written, over whatever is stored under that key.
    const bool moving = replacing && !replacing->isEmpty() && *replacing != accessKey;
    if (moving) {
        auto reading = items.get(accessKey);
        const Result<std::optional<QByteArray>> there = co_await reading;
        // A failed look refuses the move too, since it leaves open whether the new key is taken.
        if (!there) co_return saveFailed(why(there.error()));
        // Tests that an item exists, not what it holds, so even an empty item blocks the move.
        if (*there) co_return saveFailed(QStringLiteral("the new access key already has a secret of its own"));
    }
    const QByteArray data = secret.toUtf8();
    auto storing = items.put(accessKey, data);
    const Result<void> stored = co_await storing;
    if (!stored) co_return saveFailed(why(stored.error()));
    if (moving) {
        auto dropping = items.drop(*replacing);
        const Result<void> dropped = co_await dropping;
        // By now the secret is stored under the new key, so this error has its own sentence
        // instead of "Could not save": the caller gets a failure although the write took effect.
        if (!dropped) {
            const QString reason = why(dropped.error());
            co_return tl::make_unexpected(S3UploadError{
                QStringLiteral("The upload key was saved for the new access key, but the old one could not be removed "
                               "(%1): both are now stored.")
                    .arg(reason),
                reason});
        }
    }
    co_return S3SecretStore::Done{};
}

// Passes each call on to the keyring under one service name; the returned task is awaited in
// storeSecret().
class KeyringItems final : public SecretItems {
public:
    explicit KeyringItems(QString service) : service_(std::move(service)) {}
    QCoro::Task<Result<std::optional<QByteArray>>> get(QString account) override {
        return secrets::read(service_, account);
    }
    QCoro::Task<Result<void>> put(QString account, QByteArray data) override {
        return secrets::write(service_, account, data);
    }
    QCoro::Task<Result<void>> drop(QString account) override { return secrets::remove(service_, account); }

private:
    QString service_;
};

// Works directly on the store's map through a reference, so it must not outlive that store;
// write() keeps it as a local for the length of one call. A removal status other than 0 makes
// drop() fail and leave the item in place, which brings about the "both are now stored" outcome.
class MapItems final : public SecretItems {
public:
    MapItems(QMap<QString, QString>& items, int removalStatus) : items_(items), removalStatus_(removalStatus) {}
    QCoro::Task<Result<std::optional<QByteArray>>> get(QString account) override {
        std::optional<QByteArray> out;
        if (items_.contains(account)) out = items_.value(account).toUtf8();
        co_return out;
    }
    QCoro::Task<Result<void>> put(QString account, QByteArray data) override {
        items_.insert(account, QString::fromUtf8(data));
        co_return Result<void>();
    }
    QCoro::Task<Result<void>> drop(QString account) override {
        if (removalStatus_ != 0)
            co_return fail(Error(Error::Code::failed, QStringLiteral("the item could not be removed"),
                                 secrets::reason(removalStatus_), removalStatus_));
        items_.remove(account);
        co_return Result<void>();
    }

private:
    QMap<QString, QString>& items_;
    int removalStatus_;
};

} // namespace

S3UploadError S3UploadError::safe(const QString& description, const QString& secret) {
    QString text = description;
    // Replacing an empty string would put the marker around every character, so an empty secret is
    // skipped.
    if (!secret.isEmpty()) {
        text.replace(secret, QStringLiteral("[redacted]"));
        // The secret can also appear in the form S3Signer::encode() gives it, which the plain
        // replacement does not match when the two differ.
        text.replace(S3Signer::encode(secret), QStringLiteral("[redacted]"));
    }
    // Shortened only after the replacements: cutting first could leave the front part of a secret
    // at the end, where neither replacement would recognise it.
    if (text.size() > kMaxLength) {
        qsizetype cut = kMaxLength;
        // A high surrogate as the last kept unit has its other half just past the cut, so one unit
        // less is kept.
        if (text.at(cut - 1).isHighSurrogate()) --cut;  // never split a character in two
        text.truncate(cut);
    }
    return S3UploadError{text};
}

int S3Settings::clampExpiry(long long seconds) {
    // 0 and -5 both become 1, and anything above kMaxExpiry becomes kMaxExpiry. Clamping in the
    // wide type comes first, so the narrowing to int cannot change the value.
    return static_cast<int>(std::clamp<long long>(seconds, 1, kMaxExpiry));
}

QString S3Settings::rawValue(LinkMode mode) {
    return mode == LinkMode::PublicURL ? QStringLiteral("publicURL") : QStringLiteral("presigned");
}

S3Settings::S3Settings(const Defaults& d) {
    bucket = text(d, kBucket);
    endpoint = text(d, kEndpoint);
    // The default region stands in only for a missing value; an empty region that was saved loads
    // as empty.
    region = text(d, kRegion, QStringLiteral("us-east-1"));
    prefix = text(d, kPrefix);
    publicURL = text(d, kPublicURL);
    // Only the exact string that rawValue() gives for public links selects them; a missing or
    // unknown value means presigned.
    linkMode = text(d, kLinkMode) == QLatin1String("publicURL") ? LinkMode::PublicURL : LinkMode::Presigned;
    // A stored value that is not a number reads as 0 and so as the shortest life.
    presignExpirySeconds = d.contains(kExpiry) ? clampExpiry(d.integer(kExpiry)) : kMaxExpiry;
    accessKey = text(d, kAccessKey);
}

void S3Settings::save(Defaults& d) const {
    d.set(kBucket, bucket);
    d.set(kEndpoint, endpoint);
    d.set(kRegion, region);
    d.set(kPrefix, prefix);
    d.set(kPublicURL, publicURL);
    d.set(kLinkMode, rawValue(linkMode));
    d.set(kAccessKey, accessKey);
    // Clamped again on the way out, so a value put in the field since loading is still stored
    // within the range.
    d.set(kExpiry, static_cast<int64_t>(clampExpiry(presignExpirySeconds)));
}

QCoro::Task<bool> S3Settings::isComplete(S3SecretStore& secretStore) const {
    // The checks that need no store come first, so a blank bucket or a missing access key never
    // causes a keyring read. A bucket of spaces counts as blank.
    if (bucket.trimmed().isEmpty() || accessKey.isEmpty()) co_return false;
    const auto secret = co_await secretStore.read(accessKey);
    // A failed read, a missing secret and an empty one all count as incomplete; the caller cannot
    // tell them apart.
    co_return secret && secret->has_value() && !(*secret)->isEmpty();
}

// ---- keychain store

std::optional<S3UploadError> KeychainS3SecretStore::requireApp() {
    // Test programs (run with TW_TEST_TMP) never reach the user's keyring; only
    // a test that made its own keyring bus and named it may use one.
    if (qEnvironmentVariableIsEmpty("TW_TEST_TMP")) return std::nullopt;
    // Both variables must be set and equal, so naming a private bus has no effect unless the
    // process is really using it as its session bus.
    const QByteArray privateBus = qgetenv("TW_KEYCHAIN_TEST_BUS");
    if (!privateBus.isEmpty() && privateBus == qgetenv("DBUS_SESSION_BUS_ADDRESS")) return std::nullopt;
    return S3UploadError{QStringLiteral("Keychain access is unavailable in tests.")};
}

QCoro::Task<S3SecretStore::Read> KeychainS3SecretStore::read(QString accessKey) {
    // Answered before requireApp(), so an empty access key reads as "no secret" even where the
    // keyring is refused.
    if (accessKey.isEmpty()) co_return std::optional<QString>{};
    if (auto refused = requireApp()) co_return tl::make_unexpected(*refused);
    auto reading = secrets::read(service_, accessKey);
    const Result<std::optional<QByteArray>> got = co_await reading;
    if (!got) co_return tl::make_unexpected(keyFailed(QStringLiteral("read"), why(got.error())));
    if (!*got) co_return std::optional<QString>{};
    // Stateless decoding treats a sequence cut off at the end as an error rather than waiting for
    // more bytes. Data that is not valid UTF-8 then reads as no secret, not as a failure.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString secret = utf8.decode(**got);
    if (utf8.hasError()) co_return std::optional<QString>{};
    co_return std::optional<QString>{secret};
}

QCoro::Task<S3SecretStore::Done> KeychainS3SecretStore::write(QString secret, QString accessKey,
                                                               std::optional<QString> replacing) {
    // Refused before storeSecret() runs, so in a test without its own bus even an empty access key
    // gets this error and not the request to enter one.
    if (auto refused = requireApp()) co_return tl::make_unexpected(*refused);
    KeyringItems items(service_);
    const Done done = co_await storeSecret(items, secret, accessKey, replacing);
    co_return done;
}

QCoro::Task<S3SecretStore::Done> KeychainS3SecretStore::remove(QString accessKey) {
    // Nothing can be stored under an empty key, since storeSecret() refuses it, so removing it
    // succeeds at once.
    if (accessKey.isEmpty()) co_return Done{};
    if (auto refused = requireApp()) co_return tl::make_unexpected(*refused);
    auto removing = secrets::remove(service_, accessKey);
    const Result<void> done = co_await removing;
    if (!done) co_return tl::make_unexpected(keyFailed(QStringLiteral("remove"), why(done.error())));
    co_return Done{};
}

// ---- in-memory store

QCoro::Task<S3SecretStore::Read> InMemoryS3SecretStore::read(QString accessKey) {
    const auto it = items_.constFind(accessKey);
    // The end test guards the dereference below.
    if (accessKey.isEmpty() || it == items_.cend()) co_return std::optional<QString>{};
    co_return std::optional<QString>{*it};
}

QCoro::Task<S3SecretStore::Done> InMemoryS3SecretStore::write(QString secret, QString accessKey,
                                                              std::optional<QString> replacing) {
    // Going through storeSecret() gives this store the keyring's rules for moves, including the
    // refusal to overwrite another key's secret.
    MapItems items(items_, removalStatus_);
    const Done done = co_await storeSecret(items, secret, accessKey, replacing);
    co_return done;
}

QCoro::Task<S3SecretStore::Done> InMemoryS3SecretStore::remove(QString accessKey) {
    // The status is checked before the key, so removal fails even for a key that is not stored;
    // with status 0, removing an absent key succeeds.
    if (removalStatus_ != 0)
        co_return tl::make_unexpected(keyFailed(QStringLiteral("remove"), secrets::reason(removalStatus_)));
    items_.remove(accessKey);
    co_return Done{};
}

int InMemoryS3SecretStore::count() const { return static_cast<int>(items_.size()); }

} // namespace tw
