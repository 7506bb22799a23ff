/*
 * Turns errno values into the codes callers decide by, and joins an error's two texts into one log
 * line.
 */
#include "system/result.h"

#include <cerrno>
#include <cstring>

namespace tw {

Error::Code Error::codeOfErrno(int err) {
    switch (err) {
    case EEXIST:
    case ENOTEMPTY: return Code::exists;
    case ENOENT: return Code::notFound;
    case EACCES:
    case EPERM:
    case EROFS: return Code::denied;
    case ENOSPC:
    case EDQUOT: return Code::noSpace;
    case EFBIG:
    case ENAMETOOLONG: return Code::tooLarge;
    case ETIMEDOUT: return Code::timedOut;
    case ECANCELED: return Code::cancelled;
    case EINVAL:
    case ENOTDIR:
    case EISDIR:
    case ELOOP: return Code::invalid;
    case ENOTSUP: return Code::unsupported;
    // An errno not listed keeps its number in `native` when it came through fromErrno(), so the
    // log can still tell it apart.
    default: return Code::failed;
    }
}

Error Error::fromErrno(int err, QString sentence) {
    return Error(codeOfErrno(err), std::move(sentence), QString::fromLocal8Bit(::strerror(err)), err);
}

// Detail already within the sentence is not repeated; otherwise "Not saved." with "Disk full"
// gives "Not saved. (Disk full)".
QString Error::describe() const {
    if (detail.isEmpty() || text.contains(detail)) return text;
    if (text.isEmpty()) return detail;
    return text + QStringLiteral(" (") + detail + QLatin1Char(')');
}

} // namespace tw
