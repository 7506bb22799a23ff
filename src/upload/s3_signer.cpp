/*
 * Computes the signature that S3 checks on a request. The sign() method brings path, query and
 * headers into one canonical text, hashes it, and signs that hash with a key derived from the
 * secret through a chain of HMACs. The encoding helpers are also what the upload code builds its
 * addresses with, so the sent and the signed form follow the same rules. A caller must send the
 * same host, date and header values it passed in, or the server arrives at another signature.
 */
#include "upload/s3_signer.h"

#include "system/crypto.h"

#include <QStringDecoder>
#include <QStringList>
#include <QTimeZone>
#include <QUrl>
#include <algorithm>

namespace tw {

namespace {

bool unreserved(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// Works on bytes, not characters: "é" is C3 A9 in UTF-8 and becomes "%C3%A9". A slash is escaped
// too, so paths must be split before they come here.
QString encodeBytes(const QByteArray& bytes) {
    static const char hex[] = "0123456789ABCDEF";
    QString out;
    out.reserve(bytes.size() * 3);
    for (const char c : bytes) {
        if (unreserved(c)) {
            out += QLatin1Char(c);
        } else {
            // Plain char may be signed; without the cast a byte such as 0xC3 could give a negative
            // index into the digits.
            const auto b = static_cast<unsigned char>(c);
            out += QLatin1Char('%');
            out += QLatin1Char(hex[b >> 4]);
            out += QLatin1Char(hex[b & 0xF]);
        }
    }
    return out;
}

int hexValue(QChar c) {
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9') return u - '0';
    if (u >= 'a' && u <= 'f') return u - 'a' + 10;
    if (u >= 'A' && u <= 'F') return u - 'A' + 10;
    return -1;
}

// Percent-decodes one piece; nothing when an escape is malformed or the
// result is not UTF-8 text.
std::optional<QByteArray> percentDecode(const QString& piece) {
    QByteArray out;
    const QByteArray utf8 = piece.toUtf8();
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        if (utf8[i] != '%') {
            out += utf8[i];
            continue;
        }
        // An escape needs two more bytes: in "a%4" the sign is at 1 and the size is 3, so 1 + 2 >=
        // 3 refuses it.
        if (i + 2 >= utf8.size()) return std::nullopt;
        const int hi = hexValue(QLatin1Char(utf8[i + 1])), lo = hexValue(QLatin1Char(utf8[i + 2]));
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    // Stateless makes a UTF-8 sequence cut off at the end an error instead of a remainder kept for
    // a next call.
    QStringDecoder check(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = check.decode(out);  // decoding happens on conversion
    Q_UNUSED(text);
    if (check.hasError()) return std::nullopt;
    return out;
}

QString hex(const QByteArray& bytes) { return QString::fromLatin1(bytes.toHex()); }

} // namespace

QString S3Signer::encode(const QString& text) { return encodeBytes(text.toUtf8()); }

QString S3Signer::hash(const QByteArray& data) { return QString::fromLatin1(crypto::sha256Hex(data)); }

QByteArray S3Signer::mac(const QString& message, const QByteArray& key) {
    return crypto::hmacSha256(key, message.toUtf8());
}

QString S3Signer::timestamp(const QDateTime& date) {
    return date.toTimeZone(QTimeZone::utc()).toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
}

QString S3Signer::host(const QUrl& address) {
    QString h = address.host(QUrl::FullyEncoded);
    if (h.contains(QLatin1Char(':'))) h = QLatin1Char('[') + h + QLatin1Char(']');  // an IPv6 literal
    if (address.port() >= 0) h += QLatin1Char(':') + QString::number(address.port());
    return h;
}

// Decoding before encoding makes "a b" and "a%20b" both come out as "a%20b", so an encoded path is
// not escaped twice. Splitting comes first, so an escaped slash stays "%2F" inside its piece. A
// piece that cannot be decoded, such as "100%", is taken literally and gives "100%25".
QString S3Signer::path(const QString& path) {
    if (path.isEmpty()) return {};
    QStringList pieces = path.split(QLatin1Char('/'));
    for (QString& piece : pieces) {
        const auto decoded = percentDecode(piece);
        piece = decoded ? encodeBytes(*decoded) : encode(piece);
    }
    return pieces.join(QLatin1Char('/'));
}

// Sorts after encoding, by name and then value, because the canonical order is that of the encoded
// text. An item without a value still gets its equals sign: b and a=1 give "a=1&b=".
QString S3Signer::query(const QList<S3QueryItem>& items) {
    QList<std::pair<QString, QString>> pairs;
    pairs.reserve(items.size());
    for (const auto& item : items) pairs.append({encode(item.name), encode(item.value.value_or(QString()))});
    std::stable_sort(pairs.begin(), pairs.end());
    QStringList out;
    for (const auto& [name, value] : pairs) out.append(name + QLatin1Char('=') + value);
    return out.join(QLatin1Char('&'));
}

S3Signer::SignedRequest S3Signer::sign(const QString& method, const QString& host, const QString& canonicalPath,
                                       const QList<S3QueryItem>& queryItems, const QMap<QString, QString>& headers,
                                       const QString& payloadHash, const QDateTime& date, const QString& accessKey,
                                       const QString& secret, const QString& region) {
    const QString stamp = timestamp(date);
    const QString day = stamp.left(8);
    const QString scope = day + QLatin1Char('/') + region + QStringLiteral("/s3/aws4_request");

    // QMap keeps names sorted in plain character order.
    QMap<QString, QString> canonical;
    for (auto it = headers.cbegin(); it != headers.cend(); ++it)
        canonical.insert(it.key().toLower(), it.value().simplified());  // trims, collapses inner runs
    // Inserted last, so the host argument replaces any host among the headers.
    canonical.insert(QStringLiteral("host"), host);

    // Each header line ends in a newline and the join below adds another, which yields the blank
    // line the canonical form has before the signed names.
    QString headerBlock;
    for (auto it = canonical.cbegin(); it != canonical.cend(); ++it)
        headerBlock += it.key() + QLatin1Char(':') + it.value() + QLatin1Char('\n');
    const QString signedHeaders = QStringList(canonical.keys()).join(QLatin1Char(';'));

    SignedRequest out;
    out.canonicalRequest = QStringList{method, path(canonicalPath), query(queryItems), headerBlock, signedHeaders,
                                       payloadHash}
                               .join(QLatin1Char('\n'));
    out.stringToSign = QStringList{QStringLiteral("AWS4-HMAC-SHA256"), stamp, scope, hash(out.canonicalRequest.toUtf8())}
                           .join(QLatin1Char('\n'));
    // Each raw HMAC result is the key of the next step, which ties the signing key to one day,
    // region and service. Turning a step into hex would change the signature.
    const QByteArray kDate = mac(day, QByteArrayLiteral("AWS4") + secret.toUtf8());
    const QByteArray kRegion = mac(region, kDate);
    const QByteArray kService = mac(QStringLiteral("s3"), kRegion);
    const QByteArray kSigning = mac(QStringLiteral("aws4_request"), kService);
    out.signature = hex(mac(out.stringToSign, kSigning));
    out.authorization = QStringLiteral("AWS4-HMAC-SHA256 Credential=") + accessKey + QLatin1Char('/') + scope +
                        QStringLiteral(", SignedHeaders=") + signedHeaders + QStringLiteral(", Signature=") +
                        out.signature;
    return out;
}

} // namespace tw
