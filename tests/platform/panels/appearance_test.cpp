// The looks: parsing "--look", the override and its one notice per change,
// the ink colours; and the reduce-motion answer's parsing and override.
#include "platform/appearance.h"
#include "system/motion.h"

#include <cmath>
#include <gtest/gtest.h>

using namespace tw;

TEST(Appearance, ParsesLookNames) {
    struct Case {
        const char16_t* text;
        std::optional<Look> look;
    } cases[] = {{u"light", Look::Light}, {u"DARK", Look::Dark}, {u"Dark", Look::Dark},
                 {u"", std::nullopt},     {u"dim", std::nullopt}, {u"dark ", std::nullopt}};
    // Case is ignored but nothing is trimmed: "DARK" gives Look::Dark, while "dark " with its
    // trailing space gives no look, as the empty text does.
    for (const Case& c : cases)
        EXPECT_EQ(Appearance::parseLook(QStringView(c.text)), c.look) << QString::fromUtf16(c.text).toStdString();
}

TEST(Appearance, OverrideWinsAndFollowersHearOncePerChange) {
    const Look system = Appearance::systemLook();
    // The opposite of whatever the desktop has, so that the override is a real change on either: a
    // dark desktop is tested with Light, a light one with Dark.
    const Look other = system == Look::Dark ? Look::Light : Look::Dark;
    int notices = 0;
    Look heard = system;
    auto conn = QObject::connect(&Appearance::instance(), &Appearance::changed, [&](Look l) {
        ++notices;
        heard = l;
    });
    Appearance::setOverride(system);  // same look: nothing to tell
    EXPECT_EQ(notices, 0);
    Appearance::setOverride(other);
    // The repeat must be silent: the count stays at 1 after two calls.
    Appearance::setOverride(other);
    EXPECT_EQ(notices, 1);
    EXPECT_EQ(heard, other);
    EXPECT_EQ(Appearance::current(), other);
    // Dropping the override changes the look back from other to system, hence the second notice;
    // it also keeps the override from leaking into later tests in this process.
    Appearance::setOverride(std::nullopt);
    EXPECT_EQ(notices, 2);
    EXPECT_EQ(Appearance::current(), system);
    // The lambda holds references to this test's locals, and the shared instance outlives them.
    QObject::disconnect(conn);
}

TEST(Appearance, InkAndRolesDifferByLook) {
    EXPECT_EQ(Appearance::ink(0.6, Look::Dark), QColor::fromRgbF(1, 1, 1, 0.6f));
    EXPECT_EQ(Appearance::ink(0.6, Look::Light), QColor::fromRgbF(0, 0, 0, 0.6f));
    for (ColorRole r : {ColorRole::Label, ColorRole::Separator, ColorRole::PanelBackground, ColorRole::WindowBackground})
        EXPECT_NE(Appearance::color(r, Look::Light), Appearance::color(r, Look::Dark));
    // Text reads on its own background in both looks.
    for (Look l : {Look::Light, Look::Dark}) {
        const QColor text = Appearance::color(ColorRole::Label, l);
        const QColor bg = Appearance::color(ColorRole::PanelBackground, l);
        // Lightness runs from 0 to 1 and leaves alpha out: white text on a 0.2 grey differs by 0.8
        // and passes.
        EXPECT_GT(std::abs(text.lightnessF() - bg.lightnessF()), 0.5);
        EXPECT_EQ(Appearance::palette(l).color(QPalette::Window), Appearance::color(ColorRole::WindowBackground, l));
    }
}

TEST(Motion, ReadsTheDesktopAnswerAndHonoursTheOverride) {
    EXPECT_EQ(Motion::parseBoolean("true\n"), std::optional<bool>(true));
    EXPECT_EQ(Motion::parseBoolean("false"), std::optional<bool>(false));
    // Text that is neither answer gives no value, which is distinct from false.
    EXPECT_EQ(Motion::parseBoolean("No such schema"), std::nullopt);
    EXPECT_EQ(Motion::parseBoolean(""), std::nullopt);

    const bool desktop = Motion::reduce();
    int notices = 0;
    auto conn = QObject::connect(&Motion::instance(), &Motion::changed, [&](bool) { ++notices; });
    // Negating the current answer makes this a change whatever the desktop says, so exactly one
    // notice is due.
    Motion::setOverride(!desktop);
    EXPECT_EQ(Motion::reduce(), !desktop);
    EXPECT_EQ(notices, 1);
    Motion::setOverride(!desktop);
    EXPECT_EQ(notices, 1);
    Motion::setOverride(std::nullopt);
    QObject::disconnect(conn);
}
