// The wire form of the argument list a second start hands over.
#include "system/instance.h"

#include <QDataStream>
#include <QIODevice>

namespace tw {

static_assert(Instance::kWireVersion == QDataStream::Qt_6_0);

namespace {

uint32_t readU32(const QByteArray& b, qsizetype at) {
    const auto* p = reinterpret_cast<const uint8_t*>(b.constData()) + at;
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

} // namespace

QByteArray Instance::encodeArguments(const QStringList& args) {
    QByteArray payload;
    QDataStream ds(&payload, QIODevice::WriteOnly);
    ds.setVersion(kWireVersion);
    ds << args;
    return payload;
}

std::optional<QStringList> Instance::decodeArguments(const QByteArray& payload) {
    // A count, then each text as a byte length (0xFFFFFFFF: null) and UTF-16
    // big-endian code units: read by hand so that no count in the bytes can
    // make us reserve memory the bytes do not back.
    qsizetype at = 0;
    if (payload.size() < 4) return std::nullopt;
    const uint32_t count = readU32(payload, 0);
    at = 4;
    if (count > uint64_t(payload.size() - at) / 4) return std::nullopt;
    QStringList out;
    out.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        if (payload.size() - at < 4) return std::nullopt;
        const uint32_t bytes = readU32(payload, at);
        at += 4;
        if (bytes == 0xFFFFFFFFu) {
            out.append(QString());
            continue;
        }
        if (bytes % 2 != 0 || bytes > uint64_t(payload.size() - at)) return std::nullopt;
        QString s(qsizetype(bytes / 2), Qt::Uninitialized);
        const auto* p = reinterpret_cast<const uint8_t*>(payload.constData()) + at;
        for (qsizetype k = 0; k < s.size(); ++k) s[k] = QChar(char16_t((p[2 * k] << 8) | p[2 * k + 1]));
        at += bytes;
        out.append(s);
    }
    if (at != payload.size()) return std::nullopt;
    return out;
}

} // namespace tw
