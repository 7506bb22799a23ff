// Light and dark followers, widget looks and rounded masks.
#include "platform/appearance_widgets.h"

#include <QBitmap>
#include <QRegion>
#include <QWidget>
#include <gtest/gtest.h>

using namespace tw;

namespace {

// Checks that a widget's paint routine runs again when the look in force for it changes, be it
// through the process-wide override, its parent's own look or a move to another parent, and that
// rounded masks keep their corners as they grow. The override is state the tests share, so the
// fixture pins it to Light before each test and clears it afterwards. A routine also runs once
// when it is handed over, so counts and recorded looks begin with that Light run.
class AppearanceTest : public ::testing::Test {
protected:
    void SetUp() override { Appearance::setOverride(Look::Light); }
    void TearDown() override { Appearance::setOverride(std::nullopt); }
};

} // namespace

TEST_F(AppearanceTest, ASecondRoutineReplacesTheFirstOnOneFollower) {
    QWidget view;
    int first = 0, second = 0;
    paintsWithAppearance(&view, [&](QWidget*) { ++first; });
    EXPECT_EQ(first, 1) << "runs at once";
    paintsWithAppearance(&view, [&](QWidget*) { ++second; });
    EXPECT_EQ(second, 1);
    EXPECT_EQ(view.findChildren<AppearanceFollower*>(Qt::FindDirectChildrenOnly).size(), 1);
    EXPECT_TRUE(view.children().size() == 1) << "the follower is the only child: no widget, no click target";

    Appearance::setOverride(Look::Dark);
    EXPECT_EQ(first, 1);
    // One run at the handover and one for the turn to dark, while the replaced routine stays at
    // its single run.
    EXPECT_EQ(second, 2);
}

TEST_F(AppearanceTest, EachChangeOfTheEffectiveLookRepaintsOnceUnderThatLook) {
    QWidget view;
    std::vector<Look> seen;
    std::vector<QColor> labels;
    paintsWithAppearance(&view, [&](QWidget*) {
        seen.push_back(Appearance::current());
        labels.push_back(Appearance::color(ColorRole::Label));
    });
    Appearance::setOverride(Look::Dark);
    Appearance::setOverride(Look::Dark);  // no change, no repaint
    Appearance::setOverride(Look::Light);
    ASSERT_EQ(seen, (std::vector<Look>{Look::Light, Look::Dark, Look::Light}));
    // A colour asked for inside the routine without naming a look must equal the one asked for by
    // name; entry 0 is the handover run.
    EXPECT_EQ(labels[1], Appearance::color(ColorRole::Label, Look::Dark));
    EXPECT_EQ(labels[2], Appearance::color(ColorRole::Label, Look::Light));
    EXPECT_EQ(Appearance::current(), Look::Light) << "the drawing look ends with the routine";
}

TEST_F(AppearanceTest, AWidgetsOwnLookPassesToItsChildren) {
    QWidget parent;
    auto* child = new QWidget(&parent);
    std::vector<Look> seen;
    paintsWithAppearance(child, [&](QWidget*) { seen.push_back(Appearance::current()); });

    Appearance::setLook(&parent, Look::Dark);
    EXPECT_EQ(Appearance::effectiveLook(child), Look::Dark);
    // The process turning dark changes nothing for a subtree already dark.
    Appearance::setOverride(Look::Dark);
    // The process is dark by now, so the child falls from its parent's Dark to the process's Dark
    // and does not repaint. Only the return to Light below adds the third entry.
    Appearance::setLook(&parent, std::nullopt);
    Appearance::setOverride(Look::Light);
    EXPECT_EQ(seen, (std::vector<Look>{Look::Light, Look::Dark, Look::Light}));

    // Moving under a dark parent repaints too.
    QWidget dark;
    Appearance::setLook(&dark, Look::Dark);
    child->setParent(&dark);
    EXPECT_EQ(seen.back(), Look::Dark);
    EXPECT_EQ(seen.size(), 4u);
}

TEST_F(AppearanceTest, RoundedMasksStretchOnlyTheirCentre) {
    const QImage m = cornerMaskImage(12);
    // Two corners of 12 and one centre pixel make 25.
    EXPECT_EQ(m.size(), QSize(25, 25));
    EXPECT_EQ(qAlpha(m.pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(m.pixel(12, 12)), 255);

    const QImage big = stretchedMask(m, 12, QSize(300, 80));
    ASSERT_EQ(big.size(), QSize(300, 80));
    // (2, 2) is inside the corner's square but beyond its arc: about 14 pixels from (12, 12), more
    // than the radius.
    for (QPoint corner : {QPoint(0, 0), QPoint(299, 0), QPoint(0, 79), QPoint(299, 79), QPoint(2, 2)})
        EXPECT_EQ(qAlpha(big.pixel(corner)), 0) << corner.x() << "," << corner.y();
    for (QPoint inside : {QPoint(150, 0), QPoint(0, 40), QPoint(150, 40), QPoint(299, 40), QPoint(150, 79)})
        EXPECT_EQ(qAlpha(big.pixel(inside)), 255) << inside.x() << "," << inside.y();
    // The corners keep radius 12 at any size: the same arc as the small mask.
    for (int i = 0; i < 12; ++i) EXPECT_EQ(qAlpha(big.pixel(i, i)), qAlpha(m.pixel(i, i)));

    QWidget view;
    maskCorners(&view, 12);
    view.resize(200, 60);
    view.show();
    EXPECT_FALSE(view.mask().contains(QPoint(0, 0)));
    EXPECT_TRUE(view.mask().contains(QPoint(100, 30)));
    EXPECT_TRUE(view.mask().contains(QPoint(100, 0)));
    view.resize(400, 100);
    EXPECT_FALSE(view.mask().contains(QPoint(399, 99)));
    // Column 398 lies outside a mask still 200 wide, so this shows the mask grew with the widget;
    // the corner check above would pass with the old mask too.
    EXPECT_TRUE(view.mask().contains(QPoint(398, 50)));
}
