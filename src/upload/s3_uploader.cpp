/*
 * Puts a file into an S3 bucket and returns a link to it, and tries out settings with a small test
 * file. The upload runs from settings to address, signed PUT and link, and stops at the first step
 * that fails. The check goes through that same upload, then reads the link without credentials and
 * removes the file whatever the reading found. Addresses are escaped piece by piece and compared
 * after QUrl has taken them, because the signature holds only for the exact path and query that
 * are sent.
 */
#include "upload/s3_uploader.h"

#include "system/async.h"
#include "system/failure_reason.h"
#include "system/http.h"
#include "upload/s3_signer.h"

#include <QStringList>
#include <QXmlStreamReader>
#include <qcoro/qcorofuture.h>

namespace tw {

namespace {

const QString kKeysMissing = QStringLiteral("Enter upload keys in Settings.");
const QString kBucketRegion = QStringLiteral("Enter a bucket and region in Upload settings.");
const QString kAwsNames = QStringLiteral("Enter a valid AWS bucket and region.");
const QString kBadAddress = QStringLiteral("Enter a valid storage address without a query or login.");
const QString kHttpsOnly = QStringLiteral("Use HTTPS for storage. HTTP is allowed only for localhost or 127.0.0.1.");
const QString kInvalidUpload = QStringLiteral("The upload address is invalid.");
const QString kInvalidResponse = QStringLiteral("Storage returned an invalid response.");
// Amazon's regional endpoints: <bucket>.s3.<region>.amazonaws.com
const QString kAwsDomain = QStringLiteral("amazonaws.com");

// Leaves the reason empty; upload() fills it in when it turns the sentence into its own error.
tl::unexpected<S3UploadError> fail(const QString& text) { return tl::make_unexpected(S3UploadError{text}); }

// The range test must come before the cast, which keeps only the low byte: U+0161 would otherwise
// pass as "a" (0x61). Empty text passes, so address() tests for that itself.
bool onlyFrom(const QString& text, QLatin1String allowed) {
    for (const QChar c : text)
        if (c.unicode() > 0x7f || !QLatin1String(allowed).contains(QLatin1Char(static_cast<char>(c.unicode()))))
            return false;
    return true;
}

bool is2xx(int status) { return status >= 200 && status <= 299; }

} // namespace

// ---- error bodies

std::optional<S3ErrorXML> S3ErrorXML::parse(const QByteArray& body) {
    // The field is the element opened last and is cleared at any closing tag, so the blanks
    // between elements are not collected. Text is appended rather than assigned because the reader
    // may deliver one run in several pieces.
    S3ErrorXML out;
    QXmlStreamReader xml(body);  // never fetches external entities
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::StartElement:
            out.field = xml.qualifiedName().toString();
            break;
        case QXmlStreamReader::EndElement:
            out.field.clear();
            break;
        case QXmlStreamReader::Characters:
            if (out.field == QLatin1String("Code"))
                out.code += xml.text();
            else if (out.field == QLatin1String("Message"))
                out.message += xml.text();
            break;
        default:
            break;
        }
    }
    // A body that is not well-formed XML, or is empty, gives nothing at all, even if a code had
    // already been read from it.
    if (xml.hasError()) return std::nullopt;
    return out;
}

// Avoids saying the same thing twice: code "AccessDenied" with message "Access Denied" squeezes to
// equal text and gives only the message. Otherwise the two are joined as "code: message", or the
// one present stands alone. With neither the result is empty, which upload() takes as a cue to
// show the HTTP status.
QString S3ErrorXML::detail() const {
    QString squeezed;
    for (const QChar c : message.toLower())
        if (!c.isSpace()) squeezed += c;
    if (!code.isEmpty() && code.toLower() == squeezed) return message;
    QStringList parts;
    if (!code.isEmpty()) parts << code;
    if (!message.isEmpty()) parts << message;
    return parts.join(QStringLiteral(": "));
}

// ---- check summary

QString S3Check::summary() const {
    // The link and the removal are reported independently, so a working link can still be followed
    // by the notice that the test file stays behind.
    QString first;
    switch (link.kind) {
    case Link::Kind::Works: first = QStringLiteral("Upload works and its link opens."); break;
    case Link::Kind::OtherContent:
        first = QStringLiteral("The file went up, but its link opens something else. Check the Public URL.");
        break;
    case Link::Kind::Unreachable: first = QStringLiteral("The file went up, but its link can't be reached."); break;
    case Link::Kind::Status:
        first = QStringLiteral("The file went up, but its link answers HTTP %1, so a link you share won't open.")
                    .arg(link.code);
        break;
    }
    const QString second = removed ? QStringLiteral(" The test file is removed.")
                                   : QStringLiteral(" It could not be removed, so %1 stays in the bucket.")
                                         .arg(QLatin1String(S3Uploader::kTestFileName));
    return first + second;
}

// ---- addresses

QString S3Uploader::key(const QString& prefix, const QString& fileName) {
    // Skipping empty parts makes stray slashes harmless: prefix "/shots//2024/" and file "a.png"
    // give "shots/2024/a.png", and an empty prefix gives just "a.png".
    QStringList pieces = prefix.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    pieces.append(fileName);
    return pieces.join(QLatin1Char('/'));
}

S3Uploader::Result<QUrl> S3Uploader::base(const QString& text) {
    // Without a scheme HTTPS is assumed, even for "localhost:9000"; plain HTTP has to be written
    // out.
    const QString full = text.contains(QLatin1String("://")) ? text : QStringLiteral("https://") + text;
    const QUrl url(full, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment())
        return fail(kBadAddress);
    if (url.scheme() == QLatin1String("https")) return url;
    // The whole host name is compared, so a name that merely begins with "localhost" does not get
    // the HTTP exception.
    const QString host = url.host().toLower();
    if (url.scheme() == QLatin1String("http") && (host == QLatin1String("127.0.0.1") || host == QLatin1String("localhost")))
        return url;
    return fail(kHttpsOnly);
}

S3Uploader::Result<QUrl> S3Uploader::append(const QString& keyPath, const QUrl& base) {
    // The key arrives unescaped. Splitting first keeps its slashes as separators, while a percent
    // sign in a file name becomes "%25" and cannot be taken for an escape.
    QStringList pieces = keyPath.split(QLatin1Char('/'));
    for (QString& piece : pieces) {
        // A server would resolve "." and "..", storing the object somewhere
        // other than the signed path says.
        if (piece == QLatin1String(".") || piece == QLatin1String("..")) return fail(kInvalidUpload);
        piece = S3Signer::encode(piece);
    }
    QString basePath = base.path(QUrl::FullyEncoded);
    while (basePath.startsWith(QLatin1Char('/'))) basePath.remove(0, 1);
    while (basePath.endsWith(QLatin1Char('/'))) basePath.chop(1);
    const QString path = QLatin1Char('/') + (basePath.isEmpty() ? QString() : basePath + QLatin1Char('/')) +
                         pieces.join(QLatin1Char('/'));
    QUrl url = base;
    url.setPath(path, QUrl::StrictMode);
    // The path goes out exactly as it is signed, or not at all.
    if (!url.isValid() || url.path(QUrl::FullyEncoded) != path) return fail(kInvalidUpload);
    return url;
}

S3Uploader::Result<QUrl> S3Uploader::address(const S3Settings& settings, const QString& key) {
    // A slash in the bucket would move part of its name into the key: "a/b" on a custom endpoint
    // would address bucket "a".
    if (settings.bucket.isEmpty() || settings.bucket.contains(QLatin1Char('/')) || settings.region.isEmpty())
        return fail(kBucketRegion);
    // A custom endpoint carries the bucket as the first part of the path, where append() escapes
    // it. An endpoint of only blanks counts as none.
    if (!settings.endpoint.trimmed().isEmpty()) {
        const auto b = base(settings.endpoint);
        if (!b) return tl::make_unexpected(b.error());
        return append(settings.bucket + QLatin1Char('/') + key, *b);
    }
    // Here bucket and region become part of the host name, where a character such as "@" or ":"
    // would change which host is meant. Bucket "shots" in "eu-west-1" gives
    // shots.s3.eu-west-1.amazonaws.com.
    if (!onlyFrom(settings.bucket, QLatin1String("abcdefghijklmnopqrstuvwxyz0123456789.-")) ||
        !onlyFrom(settings.region, QLatin1String("abcdefghijklmnopqrstuvwxyz0123456789-")))
        return fail(kAwsNames);
    const auto b = base(QStringLiteral("https://") + settings.bucket + QStringLiteral(".s3.") + settings.region +
                        QLatin1Char('.') + kAwsDomain);
    if (!b) return tl::make_unexpected(b.error());
    return append(key, *b);
}

S3Uploader::Result<QUrl> S3Uploader::link(const S3Settings& settings, const QString& key, const QUrl& address,
                                          const QDateTime& date, const QString& secret) {
    // Public mode without a public address falls through to a presigned link. The public address
    // is joined with the key alone, so it must already lead to the bucket's content.
    if (settings.linkMode == S3Settings::LinkMode::PublicURL && !settings.publicURL.isEmpty()) {
        const auto b = base(settings.publicURL);
        if (!b) return tl::make_unexpected(b.error());
        return append(key, *b);
    }
    if (!address.isValid()) return fail(kInvalidUpload);
    // The stamp and the scope must come from the same date that is handed to sign(), which derives
    // both again for the text it signs.
    const QString stamp = S3Signer::timestamp(date);
    const QString scope = stamp.left(8) + QLatin1Char('/') + settings.region + QStringLiteral("/s3/aws4_request");
    QList<S3QueryItem> items;
    QUrl url = address;
    if (url.hasQuery()) {
        // Addresses never carry a query in practice; keep any, as given.
        for (const QString& pair : url.query(QUrl::FullyDecoded).split(QLatin1Char('&'))) {
            // A name without an equals sign is kept as an item without a value; S3Signer::query()
            // writes it as "name=".
            const qsizetype eq = pair.indexOf(QLatin1Char('='));
            items.append(eq < 0 ? S3QueryItem{pair, std::nullopt} : S3QueryItem{pair.left(eq), pair.mid(eq + 1)});
        }
    }
    // Every parameter but the signature is itself signed, so all of them have to be in the list
    // before sign() runs.
    items.append({QStringLiteral("X-Amz-Algorithm"), QStringLiteral("AWS4-HMAC-SHA256")});
    items.append({QStringLiteral("X-Amz-Credential"), settings.accessKey + QLatin1Char('/') + scope});
    items.append({QStringLiteral("X-Amz-Date"), stamp});
    items.append({QStringLiteral("X-Amz-Expires"), QString::number(S3Settings::clampExpiry(settings.presignExpirySeconds))});
    items.append({QStringLiteral("X-Amz-SignedHeaders"), QStringLiteral("host")});
    // With no headers passed, sign() covers the host alone, which must match the
    // X-Amz-SignedHeaders value above. The payload marker takes the place of a body hash and must
    // stand in the signed text literally.
    const auto signedReq = S3Signer::sign(QStringLiteral("GET"), S3Signer::host(address), address.path(QUrl::FullyEncoded),
                                          items, {}, QStringLiteral("UNSIGNED-PAYLOAD"), date, settings.accessKey,
                                          secret, settings.region);
    items.append({QStringLiteral("X-Amz-Signature"), signedReq.signature});
    // Built by the same function that sign() uses, so the escaping agrees, such as "%2F" for the
    // slashes in the credential. The comparison below refuses the link if QUrl has rewritten any
    // of it.
    const QString query = S3Signer::query(items);
    url.setQuery(query, QUrl::StrictMode);
    if (!url.isValid() || url.query(QUrl::FullyEncoded) != query) return fail(kInvalidUpload);
    return url;
}

// ---- upload

QByteArray S3Uploader::testBody() { return QByteArrayLiteral("Tarnwick upload test\n"); }

// The arguments are copies because the coroutine can be suspended after the caller's own values
// are gone. The session is a reference and must outlive the task.
QCoro::Task<S3Uploader::Result<QUrl>> S3Uploader::upload(QByteArray data, QString contentType, QString fileName,
                                                          S3Settings settings, QString secret, HttpSession& session) {
    // The sentences of this function name no bucket, key or file, so they
    // are their own reason, except where another says otherwise.
    const auto failed = [&secret](const QString& text, const QString& reason = {}) {
        // A server's message can repeat what it was sent, so sentence and reason both go through
        // the redaction. It works on a description, which is why the reason is passed as one and
        // read back from there.
        S3UploadError e = S3UploadError::safe(text, secret);
        e.reason = reason.isEmpty() ? e.description : S3UploadError::safe(reason, secret).description;
        return tl::make_unexpected(e);
    };
    if (settings.accessKey.isEmpty() || secret.isEmpty()) co_return failed(kKeysMissing);
    const QString objectKey = key(settings.prefix, fileName);
    const auto addr = address(settings, objectKey);
    if (!addr) co_return failed(addr.error().description);

    // One date serves the early link, the x-amz-date header and the signature; the last two must
    // agree to the second.
    const QDateTime date = QDateTime::currentDateTimeUtc();
    // A picture can be megabytes: hash it off the caller's thread.
    // (A named future: GCC 12 mishandles lambda temporaries inside co_await.)
    auto hashing = runOn(Priority::UserInitiated, [data] { return S3Signer::hash(data); });
    const QString payloadHash = co_await hashing;

    // A link that cannot be formed stops the upload before any byte is sent.
    if (const auto early = link(settings, objectKey, *addr, date, secret); !early)
        co_return failed(early.error().description);

    const QString host = S3Signer::host(*addr);
    QMap<QString, QString> headers{
        {QStringLiteral("host"), host},
        {QStringLiteral("x-amz-content-sha256"), payloadHash},
        {QStringLiteral("x-amz-date"), S3Signer::timestamp(date)},
        {QStringLiteral("Content-Type"), contentType},
        {QStringLiteral("Content-Length"), QString::number(data.size())},
    };
    const auto signedReq = S3Signer::sign(QStringLiteral("PUT"), host, addr->path(QUrl::FullyEncoded), {}, headers,
                                          payloadHash, date, settings.accessKey, secret, settings.region);

    HttpRequest req;
    req.method = "PUT";
    req.url = *addr;
    // Sends the same map that was signed. A header changed or dropped after signing would
    // invalidate the signature; Authorization is added separately because it contains the result.
    for (auto it = headers.cbegin(); it != headers.cend(); ++it) req.headers.append({it.key().toUtf8(), it.value().toUtf8()});
    req.headers.append({QByteArrayLiteral("Authorization"), signedReq.authorization.toUtf8()});
    req.body = data;
    req.timeout = std::chrono::seconds(kUploadTimeoutSeconds);
    req.followRedirects = false;  // the signed request never goes on to another address
    req.maxBodyBytes = kMaxErrorBody;

    const auto answer = co_await session.send(std::move(req));
    if (!answer) {
        if (answer.error().is(Error::Code::invalid)) co_return failed(kInvalidResponse);
        // The transport's sentence may hold the address; its code does not.
        co_return failed(answer.error().text,
                         failureReason(answer.error()) + QStringLiteral(" (network error %1)").arg(answer.error().native));
    }
    if (!is2xx(answer->status)) {
        // A body cut at the size limit is incomplete XML, so it is not parsed and the plain status
        // sentence is used.
        const auto xml = answer->bodyCut ? std::nullopt : S3ErrorXML::parse(answer->body);
        // The user sees the server's words, the log only status and code: a 403 with
        // "AccessDenied" and "Access Denied" shows "Access Denied" and logs "HTTP 403
        // AccessDenied".
        const QString status = QStringLiteral("HTTP %1").arg(answer->status);
        if (xml && !xml->detail().isEmpty())
            co_return failed(xml->detail(), xml->code.isEmpty() ? status : status + u' ' + xml->code);
        co_return failed(QStringLiteral("Storage returned HTTP %1.").arg(answer->status), status);
    }
    // A presigned link's life starts when the upload has finished.
    const auto done = link(settings, objectKey, *addr, QDateTime::currentDateTimeUtc(), secret);
    if (!done) co_return failed(done.error().description);
    co_return *done;
}

// ---- check

QCoro::Task<S3Uploader::Result<S3Check>> S3Uploader::check(S3Settings settings, QString secret, HttpSession& session) {
    const QString fileName = QString::fromLatin1(kTestFileName);
    // Uses the real upload with the real settings, so the key prefix, the signature and the kind
    // of link are tested as for any other file.
    const auto uploaded = co_await upload(testBody(), QStringLiteral("text/plain"), fileName, settings, secret, session);
    if (!uploaded) co_return tl::make_unexpected(uploaded.error());
    S3Check result;
    // Reading has to come before removing, and its outcome is only recorded, so the test file is
    // removed even when the link does not open.
    result.link = co_await read(*uploaded, testBody(), session);
    result.removed = co_await remove(fileName, settings, secret, session);
    co_return result;
}

QCoro::Task<S3Check::Link> S3Uploader::read(QUrl link, QByteArray expected, HttpSession& session) {
    // No Authorization header is added: the link has to open by itself, as it would for someone it
    // is shared with.
    HttpRequest req;
    req.method = "GET";
    req.url = link;
    req.timeout = std::chrono::seconds(kCheckTimeoutSeconds);
    req.followRedirects = true;  // a public address that redirects to the object still works
    req.maxBodyBytes = expected.size() + 1;  // one byte more is enough to tell "other content"
    const auto answer = co_await session.send(std::move(req));
    if (!answer) co_return S3Check::Link{S3Check::Link::Kind::Unreachable, 0};
    if (!is2xx(answer->status)) co_return S3Check::Link{S3Check::Link::Kind::Status, answer->status};
    // Only a byte-for-byte match counts as working. The test body has 21 bytes and the limit is
    // 22, so a longer page that starts with the same text still differs.
    co_return S3Check::Link{answer->body == expected ? S3Check::Link::Kind::Works : S3Check::Link::Kind::OtherContent, 0};
}

QCoro::Task<bool> S3Uploader::remove(QString fileName, S3Settings settings, QString secret, HttpSession& session) {
    // Rebuilds the address from the same settings and file name that upload() used, so it meets
    // the same object. Every failure here ends as false, without a reason.
    const auto addr = address(settings, key(settings.prefix, fileName));
    if (!addr || !addr->isValid()) co_return false;
    const QDateTime date = QDateTime::currentDateTimeUtc();
    // A DELETE has no body, yet the signature still needs a payload hash: the SHA-256 of zero
    // bytes, not an empty string.
    const QString payloadHash = S3Signer::hash(QByteArray());
    const QString host = S3Signer::host(*addr);
    QMap<QString, QString> headers{
        {QStringLiteral("host"), host},
        {QStringLiteral("x-amz-content-sha256"), payloadHash},
        {QStringLiteral("x-amz-date"), S3Signer::timestamp(date)},
    };
    const auto signedReq = S3Signer::sign(QStringLiteral("DELETE"), host, addr->path(QUrl::FullyEncoded), {}, headers,
                                          payloadHash, date, settings.accessKey, secret, settings.region);
    HttpRequest req;
    req.method = "DELETE";
    req.url = *addr;
    for (auto it = headers.cbegin(); it != headers.cend(); ++it) req.headers.append({it.key().toUtf8(), it.value().toUtf8()});
    req.headers.append({QByteArrayLiteral("Authorization"), signedReq.authorization.toUtf8()});
    req.timeout = std::chrono::seconds(kCheckTimeoutSeconds);
    req.followRedirects = false;
    req.maxBodyBytes = kMaxErrorBody;
    const auto answer = co_await session.send(std::move(req));
    // Any 2xx counts as removed, including the 204 that S3 normally gives for a DELETE; a
    // transport failure counts as not removed.
    co_return answer && is2xx(answer->status);
}

} // namespace tw
