/*
 * Pins down what Log::format makes of printf-style placeholders and what a sink receives from
 * twLog. The first test compares finished strings from a table: an unmarked string or error comes
 * out as <private>, while unmarked numbers are shown. The second test collects lines through a
 * sink, which is shared logger state, so it has to be put back before the test ends.
 */
#include "system/log.h"
#include "system/result.h"

#include <gtest/gtest.h>
#include <cerrno>
#include <mutex>

using tw::Log;

TEST(Log, PrivacyMarkersAndPlaceholders) {
    // Each got is computed while the table is built, so every format call has run before the first
    // comparison.
    struct Case { QString got; const char* want; } cases[] = {
        {Log::format("capture failed: %s", {QStringLiteral("secret")}), "capture failed: <private>"},
        {Log::format("launched version=%{public}s", {QStringLiteral("1.2")}), "launched version=1.2"},
        {Log::format("overlay presented in %{public}ld ms, app active %{bool,public}d", {42L, true}),
         "overlay presented in 42 ms, app active true"},
        {Log::format("count=%ld size=%d", {7L, -3}), "count=7 size=-3"},
        {Log::format("ratio=%.2f", {0.256}), "ratio=0.26"},
        {Log::format("id=%{private}ld", {5L}), "id=<private>"},
        {Log::format("100%% done", {}), "100% done"},
        {Log::format("a=%{public}@", {QStringLiteral("x")}), "a=x"},
        {Log::format("missing %ld", {}), "missing <missing>"},
        // A failure logs its sentence and what lay behind it, once, and is
        // private unless marked.
        {Log::format("save failed: %{public}s", {tw::Error::fromErrno(ENOSPC, QStringLiteral("cannot write x"))}),
         "save failed: cannot write x (No space left on device)"},
        {Log::format("save failed: %{public}s",
                     {tw::Error::fromErrno(ENOSPC, QStringLiteral("cannot write x: No space left on device"))}),
         "save failed: cannot write x: No space left on device"},
        {Log::format("save failed: %s", {tw::Error(QStringLiteral("cannot write /home/me/x"))}),
         "save failed: <private>"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, QString::fromUtf8(c.want));
}

TEST(Log, SinkSeesEveryLevel) {
    std::vector<std::pair<tw::LogLevel, QString>> lines;
    // The lambda holds lines by reference, so the sink must not outlive this test body.
    Log::setSink([&](tw::LogLevel l, const QString& s) { lines.emplace_back(l, s); });
    tw::twLog.info("one %ld", 1L);
    tw::twLog.error("two");
    tw::twLog.notice("three");
    // Cleared before the ASSERT below, which returns from the test when it fails and would leave
    // the sink pointing at a dead vector.
    Log::setSink(nullptr);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].second, QStringLiteral("one 1"));
    EXPECT_EQ(lines[1].first, tw::LogLevel::Error);
    EXPECT_EQ(lines[2].first, tw::LogLevel::Default);
}
