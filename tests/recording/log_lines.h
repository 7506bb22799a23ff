#pragma once
// Catches the program's log lines while alive, for checks of what a take
// logged.
#include "system/log.h"

#include <QStringList>
#include <mutex>

namespace tw::test {

class LogLines {
public:
    LogLines() {
        Log::setSink([this](LogLevel, const QString& l) {
            std::lock_guard lock(mu_);
            lines_ << l;
        });
    }
    ~LogLines() { Log::setSink(nullptr); }
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;

    // How many lines begin with the prefix.
    int count(const QString& prefix) {
        std::lock_guard lock(mu_);
        int n = 0;
        for (const QString& l : lines_) n += l.startsWith(prefix);
        return n;
    }
    bool has(const QString& prefix) { return count(prefix) > 0; }

private:
    std::mutex mu_;
    QStringList lines_;
};

} // namespace tw::test
