#pragma once
// The program's one logger: subsystem "com.brassfinches.screenshot",
// category "tarnwick". Lines use printf-style placeholders with privacy
// markers: "%{public}s" prints its value, a bare "%s" or "%@" prints
// "<private>"; numbers are public unless marked "{private}"; "%{bool}d"
// prints true/false. Lines go to journald when it runs, else to stderr.
// Private is for user data (paths, names, typed text); reasons from the
// system or a library (errno texts, SQLite messages) are logged public,
// since nothing on Linux can reveal a hidden value later.
#include <QString>
#include <functional>
#include <initializer_list>
#include <variant>

namespace tw {

enum class LogLevel { Debug, Info, Default, Warning, Error };
struct Error;

struct LogArg {
    std::variant<long long, unsigned long long, double, QString, bool> v;
    LogArg(int x) : v(static_cast<long long>(x)) {}
    LogArg(long x) : v(static_cast<long long>(x)) {}
    LogArg(long long x) : v(x) {}
    LogArg(unsigned x) : v(static_cast<unsigned long long>(x)) {}
    LogArg(unsigned long x) : v(static_cast<unsigned long long>(x)) {}
    LogArg(unsigned long long x) : v(x) {}
    LogArg(double x) : v(x) {}
    LogArg(float x) : v(static_cast<double>(x)) {}
    LogArg(bool x) : v(x) {}
    LogArg(const QString& x) : v(x) {}
    LogArg(const char* x) : v(QString::fromUtf8(x)) {}
    // A failure logs as its sentence with what lay behind it.
    LogArg(const Error& e);
};

class Log {
public:
    static constexpr const char* kSubsystem = "com.brassfinches.screenshot";
    static constexpr const char* kCategory = "tarnwick";

    // Renders a format with its arguments the way the line is stored.
    static QString format(const char* fmt, std::initializer_list<LogArg> args);
    static void write(LogLevel level, const char* fmt, std::initializer_list<LogArg> args);
    // Whether lines go to stderr (no journal, or TW_LOG_STDERR set).
    static bool toStderr();

    // Tests observe lines through a sink; it sees every rendered line.
    using Sink = std::function<void(LogLevel, const QString&)>;
    static void setSink(Sink sink);
};

struct Logger {
    template <typename... A> void debug(const char* fmt, A&&... a) const {
        Log::write(LogLevel::Debug, fmt, {LogArg(std::forward<A>(a))...});
    }
    template <typename... A> void info(const char* fmt, A&&... a) const {
        Log::write(LogLevel::Info, fmt, {LogArg(std::forward<A>(a))...});
    }
    template <typename... A> void notice(const char* fmt, A&&... a) const {
        Log::write(LogLevel::Default, fmt, {LogArg(std::forward<A>(a))...});
    }
    template <typename... A> void warning(const char* fmt, A&&... a) const {
        Log::write(LogLevel::Warning, fmt, {LogArg(std::forward<A>(a))...});
    }
    template <typename... A> void error(const char* fmt, A&&... a) const {
        Log::write(LogLevel::Error, fmt, {LogArg(std::forward<A>(a))...});
    }
};

// twLog.error("capture failed: %{public}s", reason); twLog.info("saved %s", path);
inline constexpr Logger twLog{};

} // namespace tw
