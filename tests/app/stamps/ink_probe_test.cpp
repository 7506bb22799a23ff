// The "--ink-probe" report, in process and from the program.
#include "app/appearance_ink.h"
#include "platform/appearance.h"
#include "support/test_env.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace tw;

// Checks the report's text in process, then the same report as the program prints it. The 26 lines
// are two header lines and three for each of eight colours: the plain colour, then its faded form
// made under aqua and under dark. Patterns check the shape of the lines, and the label's values
// are compared exactly.
TEST(InkProbe, TwentySixLinesInTheirFormats) {
    const QStringList lines = AppearanceInk::probeLines();
    ASSERT_EQ(lines.size(), 26);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Linux ")));
    EXPECT_TRUE(lines[1] == QStringLiteral("system appearance: light") ||
                lines[1] == QStringLiteral("system appearance: dark"));
    // Three components with three decimals and an alpha with two, or a lone question mark. The
    // outer group captures, but it comes after the first group of both patterns below, so
    // captured(1) stays the name and \1 stays the look.
    const QString c = QStringLiteral(R"((\d\.\d{3} \d\.\d{3} \d\.\d{3} a\d\.\d{2}|\?))");
    const QRegularExpression plain(QStringLiteral("^(\\w+): plain aqua\\[%1\\] dark\\[%1\\]$").arg(c));
    const QRegularExpression faded(
        QStringLiteral("^  alpha made under (aqua|dark): aqua\\[%1\\] dark\\[%1\\]; cgColor made under \\1: \\[%1\\]$")
            .arg(c));
    const QStringList names{"label", "secondaryLabel", "separator", "windowBackground",
                            "selectedContentBackground", "controlAccent", "systemBlue", "systemRed"};
    for (int i = 0; i < 8; ++i) {
        const auto m = plain.match(lines[2 + 3 * i]);
        ASSERT_TRUE(m.hasMatch()) << lines[2 + 3 * i].toStdString();
        EXPECT_EQ(m.captured(1), names[i]);
        EXPECT_TRUE(faded.match(lines[3 + 3 * i]).hasMatch()) << lines[3 + 3 * i].toStdString();
        EXPECT_TRUE(lines[3 + 3 * i].contains(QStringLiteral("made under aqua")));
        EXPECT_TRUE(lines[4 + 3 * i].contains(QStringLiteral("made under dark")));
    }
    // The label differs between the looks; the colour fixed under dark is
    // the dark one faded.
    EXPECT_EQ(lines[2], QStringLiteral("label: plain aqua[0.000 0.000 0.000 a0.85] dark[1.000 1.000 1.000 a0.85]"));
    // The fade replaces the alpha and does not multiply it: 0.85 becomes 0.65, not 0.55.
    EXPECT_EQ(lines[4], QStringLiteral("  alpha made under dark: aqua[0.000 0.000 0.000 a0.65] dark[1.000 1.000 1.000 "
                                       "a0.65]; cgColor made under dark: [1.000 1.000 1.000 a0.65]"));
    EXPECT_EQ(AppearanceInk::components(QColor()), QStringLiteral("?"));
}

// Counting 26 newlines also requires the last line to end with one. The flag needs a display, so
// this test does too.
TEST(InkProbe, TheProgramPrintsItAndExitsZero) {
    QByteArray out;
    ASSERT_EQ(test::run(qEnvironmentVariable("TW_APP"), {QStringLiteral("--ink-probe")}, &out), 0);
    EXPECT_EQ(out.count('\n'), 26);
    EXPECT_TRUE(out.contains("systemRed: plain aqua["));
}
