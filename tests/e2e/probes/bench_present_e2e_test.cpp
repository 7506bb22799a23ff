// The presentation bench runs as the real program: over the synthetic
// picture both ways, its lines in their form and its file the same.
#include "probes_e2e.h"

#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace tw::test::probes;

namespace {

TEST(Benches, PresentBenchTimesTheSyntheticPictureBothWaysAndWritesItsLines) {
    const QString out = tw::test::freshDir() + QStringLiteral("/present.txt");
    const ToolRun r = tool({QStringLiteral("--present-bench"), QStringLiteral("--out"), out}, 120000);
    EXPECT_EQ(r.status, 0) << joined(r).toStdString();
    // tool() splits stdout at newlines and drops blank lines, so three means one build line
    // followed by one line for each of the two kinds. Stopping here on any other count keeps the
    // fixed indexes below in range.
    ASSERT_EQ(r.lines.size(), 3) << joined(r).toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^present-bench build runs=8 window=\\d+\\.\\d view=\\d+\\.\\d "
                                                  "attach=\\d+\\.\\d window_max=\\d+\\.\\d$"))
                    .match(r.lines[0])
                    .hasMatch())
        << r.lines[0].toStdString();
    // The order is part of the check: kinds[i] has to be on line i + 1, so cgimage comes second
    // and iosurface third.
    const char* kinds[] = {"cgimage", "iosurface"};
    for (int i = 0; i < 2; ++i)
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^present-bench offscreen synthetic %1 runs=8 turn_med=\\d+\\.\\d "
                                                      "build=\\S+ set=\\S+ pointer=\\S+ order=\\S+ commit=\\S+ turn_max=\\d+\\.\\d$")
                                           .arg(QLatin1String(kinds[i])))
                        .match(r.lines[i + 1])
                        .hasMatch())
            << r.lines[i + 1].toStdString();
    QFile f(out);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // tool() took the newlines off, so they are put back here, one after the last line too. The
    // file has to match byte for byte, and a blank line in it would fail.
    EXPECT_EQ(QString::fromUtf8(f.readAll()), r.lines.join(QLatin1Char('\n')) + QLatin1Char('\n'));
}

} // namespace
