/*
 * Turns an error into a short cause for logs: the detail it carries, or, when that is empty, a
 * fixed phrase chosen by its code.
 */
#include "system/failure_reason.h"

namespace tw {

QString failureReason(const Error& error) {
    if (!error.detail.isEmpty()) return error.detail;
    // No default label, so the compiler can warn when a new code has no phrase here.
    switch (error.code) {
    case Error::Code::failed: return QStringLiteral("failed");
    case Error::Code::exists: return QStringLiteral("already exists");
    case Error::Code::notFound: return QStringLiteral("not found");
    case Error::Code::denied: return QStringLiteral("not allowed");
    case Error::Code::invalid: return QStringLiteral("not valid");
    case Error::Code::tooLarge: return QStringLiteral("too large");
    case Error::Code::noSpace: return QStringLiteral("no space left");
    case Error::Code::timedOut: return QStringLiteral("timed out");
    case Error::Code::cancelled: return QStringLiteral("cancelled");
    case Error::Code::unsupported: return QStringLiteral("not supported");
    case Error::Code::network: return QStringLiteral("network failure");
    case Error::Code::tls: return QStringLiteral("secure connection failed");
    }
    // Reached only by a value outside the listed codes.
    return QStringLiteral("failed");
}

} // namespace tw
