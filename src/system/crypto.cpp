/*
 * Wraps Qt's one-shot hash and HMAC calls, with the hex form built on the raw digest.
 */
#include "system/crypto.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>

namespace tw::crypto {

QByteArray sha256(const QByteArray& data) { return QCryptographicHash::hash(data, QCryptographicHash::Sha256); }

QByteArray sha256Hex(const QByteArray& data) { return sha256(data).toHex(); }

QByteArray hmacSha256(const QByteArray& key, const QByteArray& message) {
    // Qt takes the message first, then the key.
    return QMessageAuthenticationCode::hash(message, key, QCryptographicHash::Sha256);
}

} // namespace tw::crypto
