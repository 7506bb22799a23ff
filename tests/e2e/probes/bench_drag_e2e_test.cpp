// The editor's drag bench and the scroll grab bench run as the real
// program: every line they print, in its order and form.
#include "probes_e2e.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace tw::test::probes;

namespace {

TEST(Benches, EditorDragBenchPrintsTwelveCombinationsInOrder) {
    const ToolRun r = tool({QStringLiteral("--editor-drag-bench")}, 120000);
    EXPECT_EQ(r.status, 0) << joined(r).toStdString();
    ASSERT_EQ(r.lines.size(), 12) << joined(r).toStdString();
    const QRegularExpression form(QStringLiteral(
        "^editor-drag-bench (\\S+) avg_ms=\\d+\\.\\d\\d p95_ms=(\\d+\\.\\d\\d) max_ms=(\\d+\\.\\d\\d) "
        "redrawn_share=(\\d+\\.\\d{3}) press_ms=\\d+\\.\\d release_ms=\\d+\\.\\d$"));
    int i = 0;
    for (const char* surface : {"plain", "stamped", "backdrop"})
        for (const char* gesture : {"arrow", "pen", "move", "spotlight"}) {
            const auto m = form.match(r.lines[i++]);
            ASSERT_TRUE(m.hasMatch()) << r.lines[i - 1].toStdString();
            EXPECT_EQ(m.captured(1), QStringLiteral("%1-%2").arg(QLatin1String(surface), QLatin1String(gesture)));
            EXPECT_LE(m.captured(2).toDouble(), m.captured(3).toDouble());
            // Every drag step changes the canvas, and the canvas redraws whole.
            EXPECT_EQ(m.captured(4), QStringLiteral("1.000"));
        }
}

} // namespace

namespace {

TEST(ScrollGrabBench, PrintsTheAreaAndOneLinePerWayWithOrderedGaps) {
    const ToolRun r = tool({QStringLiteral("--scroll-grab-bench")}, 120000);
    EXPECT_EQ(r.status, 0) << joined(r).toStdString();
    ASSERT_EQ(r.lines.size(), 4) << joined(r).toStdString();
    // 900 x 620 points in the middle of the first screen (scale 1 here).
    EXPECT_TRUE(r.lines[0].startsWith(QStringLiteral("scroll-grab-bench: area 900x620 px, scale 1.0, "))) << r.lines[0].toStdString();

    const QRegularExpression line(QStringLiteral(
        R"(^  (.+): (\d+) reads, gap median (\d+) ms, 95th (\d+) ms, worst (\d+) ms(, (\d+) complete, (\d+) idle, convert to a picture ([0-9.]+|-) ms)?$)"));
    const char* names[] = {"capture as shipped", "screenshot, one filter kept", "stream"};
    for (int i = 0; i < 3; ++i) {
        const QString text = r.lines[i + 1];
        const QRegularExpressionMatch m = line.match(text);
        ASSERT_TRUE(m.hasMatch()) << text.toStdString();
        EXPECT_EQ(m.captured(1), QLatin1String(names[i]));
        const int reads = m.captured(2).toInt();
        const int median = m.captured(3).toInt(), p95 = m.captured(4).toInt(), worst = m.captured(5).toInt();
        // Reads go on for the whole 4-s phase; the gaps are sorted statistics.
        EXPECT_GT(reads, 4) << text.toStdString();
        EXPECT_LE(median, p95) << text.toStdString();
        EXPECT_LE(p95, worst) << text.toStdString();
        EXPECT_LE(qint64(median) * reads / 2, 4000 + worst) << "half the reads took at least the median";
        // Only the stream says what it counted: one gap fewer than its
        // complete frames, which the flickering panel keeps coming.
        EXPECT_EQ(m.captured(6).isEmpty(), i < 2) << text.toStdString();
        if (i == 2) {
            EXPECT_EQ(m.captured(7).toInt(), reads + 1) << text.toStdString();
            EXPECT_NE(m.captured(9), QStringLiteral("-"));
        }
    }
}

} // namespace
