/*
 * Turns a printf-style format and its typed arguments into one line of text and delivers that
 * line. Log::write renders through Log::format first, so the sink, the journal and stderr get the
 * same text with private values already replaced. The sink sees the line before the debug filter,
 * then journalSend tries the journal socket, and stderr takes what the journal did not. The sink
 * is shared between threads under a mutex, while the choice of journal and its socket are made
 * once and kept for the process.
 */
#include "system/log.h"

#include "system/result.h"

#include <QByteArray>
#include <QFile>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace tw {

// Defined here because the header only forward-declares Error.
LogArg::LogArg(const Error& e) : v(e.describe()) {}

namespace {

std::mutex gSinkMu;
Log::Sink gSink;

QString renderArg(const LogArg& a, char conv, const QByteArray& spec) {
    return std::visit(
        [&](const auto& x) -> QString {
            using T = std::decay_t<decltype(x)>;
            // Text ignores the conversion letter and the spec; format has already decided whether
            // it may be shown.
            if constexpr (std::is_same_v<T, QString>) {
                return x;
            } else if constexpr (std::is_same_v<T, bool>) {
                if (conv == 's' || conv == '@') return x ? QStringLiteral("true") : QStringLiteral("false");
                return QString::number(x ? 1 : 0);
            } else if constexpr (std::is_same_v<T, double>) {
                // A double under an integer conversion drops its fraction: 2.9 with "%d" gives
                // "2".
                if (conv == 'd' || conv == 'i') return QString::number(static_cast<long long>(x));
                char buf[64];
                std::snprintf(buf, sizeof buf, ("%" + spec + "f").constData(), x);
                return QString::fromLatin1(buf);
            } else {
                // An integer under a floating conversion is widened so that the spec applies: 3
                // with "%.1f" gives "3.0".
                if (conv == 'f' || conv == 'g' || conv == 'e') {
                    char buf[64];
                    std::snprintf(buf, sizeof buf, ("%" + spec + conv).constData(), static_cast<double>(x));
                    return QString::fromLatin1(buf);
                }
                if (conv == 'x' || conv == 'X')
                    return QString::number(static_cast<unsigned long long>(x), 16);
                return QString::number(x);
            }
        },
        a.v);
}

bool useJournal() {
    // Decided at the first call; setting or clearing TW_LOG_STDERR later changes nothing.
    static const bool use = [] {
        if (qEnvironmentVariableIsSet("TW_LOG_STDERR")) return false;
        return QFile::exists(QStringLiteral("/run/systemd/journal/socket"));
    }();
    return use;
}

bool journalSend(LogLevel level, const QString& line) {
    if (!useJournal()) return false;
    // One unconnected socket serves every line, so each send names the address. SOCK_CLOEXEC keeps
    // it out of programs this one starts.
    static int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "/run/systemd/journal/socket");
    // The syslog priorities, where a lower number is more severe.
    const int prio = level == LogLevel::Error     ? 3
                     : level == LogLevel::Warning ? 4
                     : level == LogLevel::Default ? 5
                     : level == LogLevel::Info    ? 6
                                                  : 7;
    QByteArray msg = line.toUtf8();
    // A newline ends a field in the journal's protocol, so one inside the message would make the
    // rest read as another field.
    msg.replace('\n', ' ');
    const QByteArray payload = "MESSAGE=" + msg + "\nPRIORITY=" + QByteArray::number(prio) +
                               "\nSYSLOG_IDENTIFIER=tarnwick\nTW_SUBSYSTEM=" + Log::kSubsystem +
                               "\nTW_CATEGORY=" + Log::kCategory + "\n";
    return ::sendto(fd, payload.constData(), static_cast<size_t>(payload.size()), MSG_NOSIGNAL,
                    reinterpret_cast<sockaddr*>(&addr), sizeof addr) >= 0;
}

} // namespace

QString Log::format(const char* fmt, std::initializer_list<LogArg> args) {
    QString out;
    auto it = args.begin();
    for (const char* p = fmt; *p; ++p) {
        if (*p != '%') {
            // Collect a run of plain UTF-8 bytes.
            const char* q = p;
            while (*q && *q != '%') ++q;
            out += QString::fromUtf8(p, q - p);
            // Steps back one byte because the loop's own increment moves on to the '%' or the end.
            p = q - 1;
            continue;
        }
        ++p;
        if (*p == '%') {
            out += QLatin1Char('%');
            continue;
        }
        bool isPublic = false, isPrivate = false, isBool = false;
        if (*p == '{') {
            const char* close = p;
            while (*close && *close != '}') ++close;
            // The modifiers are split at commas and trimmed: "%{public, bool}d" sets both flags.
            const QByteArray mods(p + 1, close - p - 1);
            for (const QByteArray& m : mods.split(',')) {
                const QByteArray t = m.trimmed();
                if (t == "public") isPublic = true;
                if (t == "private") isPrivate = true;
                if (t == "bool" || t == "BOOL") isBool = true;
            }
            p = *close ? close + 1 : close;
        }
        // The flags, width and precision are kept for renderArg. Length letters are skipped, since
        // LogArg already carries the type: "%5.2lf" leaves spec "5.2" and conversion 'f'.
        QByteArray spec;
        while (*p && std::strchr("-+ #0123456789.", *p)) spec += *p++;
        while (*p && std::strchr("hlqzjt", *p)) ++p;
        const char conv = *p;
        // The format ended inside a placeholder; going on would step past its terminator.
        if (!conv) break;
        if (it == args.end()) {
            out += QStringLiteral("<missing>");
            continue;
        }
        const LogArg& arg = *it++;
        const bool isText = conv == 's' || conv == '@';
        // "private" wins over "public". A bool shows even under a bare "%s", as it holds no user
        // text.
        const bool hidden = isPrivate || (isText && !isPublic && !std::holds_alternative<bool>(arg.v));
        if (hidden) {
            out += QStringLiteral("<private>");
        } else if (isBool) {
            const bool b = std::visit([](const auto& x) -> bool {
                using T = std::decay_t<decltype(x)>;
                if constexpr (std::is_same_v<T, QString>) return !x.isEmpty();
                else return x != 0;
            }, arg.v);
            out += b ? QStringLiteral("true") : QStringLiteral("false");
        } else {
            out += renderArg(arg, conv, spec);
        }
    }
    return out;
}

void Log::write(LogLevel level, const char* fmt, std::initializer_list<LogArg> args) {
    const QString line = format(fmt, args);
    {
        // The lock is held while the sink runs and is not recursive, so a sink must neither log
        // nor call setSink.
        std::lock_guard lock(gSinkMu);
        if (gSink) gSink(level, line);
    }
    if (level == LogLevel::Debug && !qEnvironmentVariableIsSet("TW_LOG_DEBUG")) return;
    if (journalSend(level, line)) return;
    const char* tag = level == LogLevel::Error     ? "error"
                      : level == LogLevel::Warning ? "warning"
                      : level == LogLevel::Default ? "notice"
                      : level == LogLevel::Info    ? "info"
                                                   : "debug";
    const QByteArray bytes = "tarnwick[" + QByteArray(tag) + "] " + line.toUtf8() + "\n";
    ::write(2, bytes.constData(), static_cast<size_t>(bytes.size()));
}

// Gives the standing choice; a single line whose journal send fails still goes to stderr.
bool Log::toStderr() { return !useJournal(); }

void Log::setSink(Sink sink) {
    std::lock_guard lock(gSinkMu);
    gSink = std::move(sink);
}

} // namespace tw
