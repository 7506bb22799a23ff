#pragma once
// Hashes and message authentication for request signing: SHA-256 and
// HMAC-SHA256 over Qt's own implementations.
#include <QByteArray>

namespace tw::crypto {

QByteArray sha256(const QByteArray& data);                          // 32 raw bytes
QByteArray sha256Hex(const QByteArray& data);                       // 64 lower-case hex digits
QByteArray hmacSha256(const QByteArray& key, const QByteArray& message);  // 32 raw bytes

} // namespace tw::crypto
