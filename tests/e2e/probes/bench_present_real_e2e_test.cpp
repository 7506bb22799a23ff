// The presentation bench on screen and over real grabs, run as the real
// program: every kind of presentation it times, in order.
#include "probes_e2e.h"

#include <gtest/gtest.h>

using namespace tw::test::probes;

namespace {

TEST(Benches, PresentBenchOnscreenAndRealAddTheirKeysInOrder) {
    brightRoot();
    // --out stands last with no path after it, and the run must still end with status 0.
    const ToolRun r =
        tool({QStringLiteral("--present-bench"), QStringLiteral("--real"), QStringLiteral("--onscreen"), QStringLiteral("--out")},
             180000);
    EXPECT_EQ(r.status, 0) << joined(r).toStdString();
    QStringList keys;
    // mid(1) passes over the first line. Of each other line only the part before " runs=" is kept,
    // less its first 14 characters, "present-bench ": "present-bench offscreen synthetic cgimage
    // runs=8" gives "offscreen synthetic cgimage". The timings behind it vary from run to run and
    // are not compared.
    for (const QString& l : r.lines.mid(1)) keys << l.section(QStringLiteral(" runs="), 0, 0).mid(14);
    EXPECT_EQ(keys, QStringList({QStringLiteral("offscreen sck 1920x1080 cgimage"),
                                 QStringLiteral("offscreen sck 1920x1080 iosurface"),
                                 QStringLiteral("offscreen synthetic cgimage"), QStringLiteral("offscreen synthetic iosurface"),
                                 QStringLiteral("onscreen sck 1920x1080 cgimage"),
                                 QStringLiteral("onscreen sck 1920x1080 iosurface"),
                                 QStringLiteral("onscreen synthetic cgimage"), QStringLiteral("onscreen synthetic iosurface")}))
        << joined(r).toStdString();
}

} // namespace
