// The layout kit: rows, cards with their hairlines, hiding rows, the page
// column's spacing and measures, and the colours of both looks.
#include "platform/appearance.h"
#include "settings/settings_kit.h"
#include "settings_test_util.h"

#include <QBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QWindow>
#include <gtest/gtest.h>

using namespace tw;

namespace {

// Builds rows, cards and pages straight from the kit and reads back their widgets, size hints,
// palettes and drawn pixels. Rows pair a text column with a control, cards stack rows with
// hairlines between them, and pages stack headers, cards and notes with their own spacing. Most
// checks work on widgets that are never shown; those that depend on a real layout or on the
// screen's pixel ratio show one and let events run. The look override is shared by the whole
// process, so it is cleared after each test.
class KitTest : public ::testing::Test {
protected:
    void SetUp() override { tw::test::pinFont(); }
    void TearDown() override { Appearance::setOverride(std::nullopt); }
};

// The views of a card's column, in order.
QList<QWidget*> columnOf(QWidget* card) {
    QList<QWidget*> out;
    QLayout* l = card->layout();
    // Positions in the list match those in the layout. An item without a widget, such as a spacer,
    // would come out as null.
    for (int i = 0; i < l->count(); ++i) out << l->itemAt(i)->widget();
    return out;
}

// The view comes back without a parent. The card it is put into takes it over, so the tests only
// hold the card.
QWidget* plainRow(const QString& title) {
    return SettingsKit::row(title, std::nullopt, nullptr, new QPushButton(QStringLiteral("Go")), 80).view;
}

int countHairlines(QWidget* card) {
    int n = 0;
    // The cast gives null for a row, and for a null entry too, so neither is counted.
    for (QWidget* w : columnOf(card)) n += qobject_cast<Hairline*>(w) ? 1 : 0;
    return n;
}

} // namespace

TEST_F(KitTest, ARowHasItsTitleAndAHintOnlyWhenOneIsGiven) {
    struct Case {
        std::optional<QString> hintText;
        bool readyLabel;
        bool expectHint;
        QString expectText;
    };
    // No text and an empty text are different values of the optional, but both must give no hint
    // label at all.
    const Case cases[] = {
        {std::nullopt, false, false, {}},
        {QString(), false, false, {}},
        {QStringLiteral("From the text."), false, true, QStringLiteral("From the text.")},
        // A ready label wins over the text.
        {QStringLiteral("Ignored."), true, true, QStringLiteral("Ready made.")},
    };
    for (const Case& c : cases) {
        // The ready label starts with a wrap width of 10, so the check for 360 below can only pass
        // if the row sets the width itself.
        SettingsLabel* ready = c.readyLabel ? SettingsKit::hintField(QStringLiteral("Ready made."), 10) : nullptr;
        auto* control = new QPushButton(QStringLiteral("Go"));
        const SettingsKit::Row r = SettingsKit::row(QStringLiteral("Title"), c.hintText, ready, control, 120);
        // The row is not placed in a card here, so this pointer owns the view and, through it, the
        // labels and the control.
        std::unique_ptr<QWidget> keep(r.view);
        ASSERT_NE(r.title, nullptr);
        EXPECT_EQ(r.title->text(), QStringLiteral("Title"));
        EXPECT_EQ(r.title->objectName(), QString(SettingsKit::rowTitleID));
        EXPECT_EQ(r.hint != nullptr, c.expectHint);
        if (r.hint) {
            EXPECT_EQ(r.hint->text(), c.expectText);
            EXPECT_EQ(r.hint->wrapWidth(), 480 - 120); // a ready label is held to the text column too
            // A label handed in keeps its own object name, empty here. Only a label the row makes
            // itself gets the hint's name.
            EXPECT_EQ(r.hint->objectName(), c.readyLabel ? QString() : QString(SettingsKit::rowHintID));
        }
        // The text column holds the title and the hint, nothing else.
        QWidget* column = r.title->parentWidget();
        EXPECT_EQ(column->layout()->count(), c.expectHint ? 2 : 1);
        // Least and greatest width are equal, so the layout can neither stretch nor squeeze the
        // control.
        EXPECT_EQ(control->minimumWidth(), 120);
        EXPECT_EQ(control->maximumWidth(), 120);
        // The button itself only says "Go", so assistive tools need the row's title to tell what
        // it acts on.
        EXPECT_EQ(control->accessibleName(), QStringLiteral("Title"));
    }
}

TEST_F(KitTest, ARowTitleIsCutAtTheTailBeyondItsColumn) {
    const QString longTitle = QStringLiteral("A title that is far too long to fit beside a wide control in one line");
    const SettingsKit::Row r = SettingsKit::row(longTitle, std::nullopt, nullptr, new QPushButton, 200);
    std::unique_ptr<QWidget> keep(r.view);
    // The text column is what the control leaves of 480: 480 - 200 = 280 here, as 480 - 120 = 360
    // for the hint above.
    EXPECT_EQ(r.title->maximumTextWidth(), 280);
    EXPECT_LE(r.title->sizeHint().width(), 280);
    // The shortened text depends on the width the title really gets, so the row is sized and shown
    // before it is read.
    r.view->setFixedWidth(SettingsKit::kContentWidth);
    r.view->resize(r.view->sizeHint());
    r.view->show();
    tw::test::spin(20);
    // The cut is marked by the single ellipsis character, not by three full stops.
    EXPECT_TRUE(r.title->shownText().endsWith(QChar(0x2026))) << r.title->shownText().toStdString();
    EXPECT_LE(r.title->width(), 280);
    // The row keeps its insets and its least height.
    EXPECT_EQ(r.view->layout()->contentsMargins(), QMargins(14, 9, 14, 9));
    EXPECT_GE(r.view->height(), 38);
}

TEST_F(KitTest, ACardPutsAHairlineAboveEveryRowButTheFirst) {
    std::unique_ptr<QWidget> one(SettingsKit::card({plainRow(QStringLiteral("A"))}));
    EXPECT_EQ(countHairlines(one.get()), 0);
    EXPECT_EQ(one->minimumWidth(), 520);

    std::unique_ptr<QWidget> three(SettingsKit::card(
        {plainRow(QStringLiteral("A")), plainRow(QStringLiteral("B")), plainRow(QStringLiteral("C"))}));
    const QList<QWidget*> views = columnOf(three.get());
    // Three rows and two lines make five views. It has to be an ASSERT, as the checks below index
    // the list up to 3.
    ASSERT_EQ(views.size(), 5);
    EXPECT_EQ(countHairlines(three.get()), 2);
    EXPECT_TRUE(qobject_cast<Hairline*>(views[1]));
    EXPECT_TRUE(qobject_cast<Hairline*>(views[3]));
    for (QWidget* v : views) EXPECT_EQ(v->maximumWidth(), 520);
    EXPECT_TRUE(qobject_cast<SettingsCardView*>(three.get()));
}

TEST_F(KitTest, HidingARowTakesTheHairlineAboveItAlong) {
    // These raw pointers stay good as long as the card lives, since the card owns the rows.
    QWidget* a = plainRow(QStringLiteral("A"));
    QWidget* b = plainRow(QStringLiteral("B"));
    QWidget* c = plainRow(QStringLiteral("C"));
    std::unique_ptr<QWidget> card(SettingsKit::card({a, b, c}));
    // Taken once and used throughout, because hiding does not take a view out of the layout. The
    // order is A at 0, a line at 1, B at 2, a line at 3 and C at 4.
    const QList<QWidget*> v = columnOf(card.get());
    const int full = card->sizeHint().height();

    SettingsKit::setRow(c, true);
    // The card is never shown, so isVisible() would be false for everything in it. isHidden()
    // tells whether a view itself was hidden.
    EXPECT_TRUE(c->isHidden());
    EXPECT_TRUE(v[3]->isHidden());
    EXPECT_FALSE(v[1]->isHidden());
    EXPECT_LT(card->sizeHint().height(), full);
    SettingsKit::setRow(c, false);
    EXPECT_FALSE(c->isHidden());
    EXPECT_FALSE(v[3]->isHidden());
    EXPECT_EQ(card->sizeHint().height(), full);

    // A hidden first row: the card does not start with a line either.
    SettingsKit::setRow(a, true);
    EXPECT_TRUE(a->isHidden());
    // B is visible, yet the line above it goes, because no visible row is left over it. A line
    // needs a visible row below it and another somewhere above.
    EXPECT_TRUE(v[1]->isHidden());
    EXPECT_FALSE(v[3]->isHidden());
    SettingsKit::setRow(b, true);
    EXPECT_TRUE(v[3]->isHidden()); // C is the only row left: no line anywhere
    // C itself is not touched here, but its line has to come back now that A is visible above it.
    // Showing or hiding one row therefore has to settle the other lines of the column too.
    SettingsKit::setRow(a, false);
    EXPECT_TRUE(v[1]->isHidden());  // above hidden B
    EXPECT_FALSE(v[3]->isHidden()); // between A and C
    SettingsKit::setRow(b, false);
    EXPECT_FALSE(v[1]->isHidden());
}

TEST_F(KitTest, SetRowLeavesAViewThatIsNotInAColumnAlone) {
    QWidget holder;
    auto* child = new QWidget(&holder); // a child, but not one of a layout's views
    // The child is never added to this layout, so the parent has a layout but the child is not
    // among its items.
    new QVBoxLayout(&holder);
    SettingsKit::setRow(child, true);
    EXPECT_FALSE(child->isHidden());
    SettingsKit::setRow(nullptr, true); // harmless
}

TEST_F(KitTest, APageLeavesSixPointsAfterAHeaderAndEighteenAfterTheRest) {
    SettingsLabel* h = SettingsKit::header(QStringLiteral("Setup"));
    QWidget* card = SettingsKit::card({plainRow(QStringLiteral("A"))});
    SettingsLabel* note = SettingsKit::footnote(QStringLiteral("A note under the card."));
    QWidget* lead = SettingsKit::leading(new QPushButton(QStringLiteral("Import\u2026")));
    // The page takes over all four views, and the plain pointers to them are used only while it
    // lives.
    std::unique_ptr<QWidget> page(SettingsKit::page({h, card, note, lead}));
    EXPECT_EQ(h->objectName(), QString(SettingsKit::headerID));
    EXPECT_EQ(SettingsKit::spacingAfter(h), 6);
    EXPECT_EQ(SettingsKit::spacingAfter(card), 18);
    EXPECT_EQ(SettingsKit::spacingAfter(note), 18);
    EXPECT_EQ(SettingsKit::spacingAfter(lead), 18); // the last one too
    EXPECT_EQ(note->wrapWidth(), 520);
    EXPECT_EQ(lead->maximumWidth(), 520);

    // The column's height: margins, the views and the spaces between them.
    const int expected = 16 + h->sizeHint().height() + 6 + card->sizeHint().height() + 18 + note->sizeHint().height() +
                         18 + lead->sizeHint().height() + 16;
    // Margins and gaps add 16 + 6 + 18 + 18 + 16 = 74 to the heights of the views. The 18 recorded
    // for the last view is not counted: the bottom margin follows it directly.
    EXPECT_EQ(page->layout()->sizeHint().height(), expected);
    EXPECT_EQ(page->layout()->sizeHint().width(), 20 + 520 + 20);

    // A hidden view takes its space along.
    note->hide();
    // Makes the layout drop any size it worked out before the note was hidden.
    page->layout()->invalidate();
    // Only one 18 goes along with the note. The one after the card stays and now separates it from
    // the button.
    EXPECT_EQ(page->layout()->sizeHint().height(), expected - 18 - note->sizeHint().height());

    // Laid out: views sit at the left margin, one under another.
    page->resize(560, 800);
    // The page is never shown, so the layout is run by hand to place the views at once.
    page->layout()->activate();
    EXPECT_EQ(h->geometry().topLeft(), QPoint(20, 16));
    EXPECT_EQ(card->geometry().top(), 16 + h->sizeHint().height() + 6);
    // QRect::bottom() is the last row inside the rectangle, hence the + 1. A card at top 100 with
    // height 40 has bottom 139, so the next view starts at 140 + 18 = 158.
    EXPECT_EQ(lead->geometry().top(), card->geometry().bottom() + 1 + 18);
}

TEST_F(KitTest, HeadersHintsAndTitlesUseTheirFontsAndColours) {
    std::unique_ptr<SettingsLabel> h(SettingsKit::header(QStringLiteral("Setup")));
    EXPECT_EQ(h->font().pixelSize(), 12);
    EXPECT_EQ(h->font().weight(), QFont::DemiBold);
    EXPECT_EQ(h->role(), SettingsTextRole::Secondary);
    std::unique_ptr<SettingsLabel> hint(SettingsKit::hintField(QStringLiteral("Hint."), 300));
    EXPECT_EQ(hint->font().pixelSize(), 11);
    EXPECT_TRUE(hint->wordWrap());
    EXPECT_EQ(hint->width(), 300);
    std::unique_ptr<SettingsLabel> t(SettingsKit::rowTitle(QStringLiteral("Title"), 100));
    EXPECT_EQ(t->font().pixelSize(), 13);

    // The labels were made before the look was set. They must take the new colours themselves,
    // without being built again.
    Appearance::setOverride(Look::Light);
    EXPECT_EQ(h->palette().color(QPalette::WindowText), Appearance::color(ColorRole::SecondaryLabel, Look::Light));
    EXPECT_EQ(t->palette().color(QPalette::WindowText), Appearance::color(ColorRole::Label, Look::Light));
    // A change of role shows at once in the current look, and the check after the switch to dark
    // proves that the new role is kept.
    t->setRole(SettingsTextRole::Tertiary);
    EXPECT_EQ(t->palette().color(QPalette::WindowText),
              SettingsKit::textColor(SettingsTextRole::Tertiary, Look::Light));
    Appearance::setOverride(Look::Dark);
    EXPECT_EQ(t->palette().color(QPalette::WindowText), SettingsKit::textColor(SettingsTextRole::Tertiary, Look::Dark));
    EXPECT_EQ(h->palette().color(QPalette::WindowText), Appearance::color(ColorRole::SecondaryLabel, Look::Dark));
}

TEST_F(KitTest, CardsAndTheWindowGroundFollowTheLookWithoutARebuild) {
    Appearance::setOverride(Look::Light);
    std::unique_ptr<SettingsCardView> card(SettingsKit::card({plainRow(QStringLiteral("A"))}));
    EXPECT_EQ(card->ground(), QColor(255, 255, 255));
    EXPECT_EQ(card->border(), Appearance::color(ColorRole::Separator, Look::Light));
    Appearance::setOverride(Look::Dark);
    // White at 7 percent. It is built with the same kind of call as a colour in use would be, so
    // that rounding the alpha does not upset the exact comparison.
    QColor dark(255, 255, 255);
    dark.setAlphaF(0.07f);
    EXPECT_EQ(card->ground(), dark);
    EXPECT_EQ(card->border(), Appearance::color(ColorRole::Separator, Look::Dark));

    // 0.95 of 255 is 242.25, which becomes 242.
    EXPECT_EQ(SettingsKit::windowGround(Look::Light), QColor(242, 242, 242)); // grey 0.95
    EXPECT_EQ(SettingsKit::windowGround(Look::Dark), Appearance::color(ColorRole::WindowBackground, Look::Dark));

    // Drawn: the card's middle shows its ground over a black backdrop.
    Appearance::setOverride(Look::Light);
    card->resize(520, 60);
    QImage img(card->size(), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::black);
    // Without DrawWindowBackground Qt does not fill the widget's rectangle first, so whatever the
    // card leaves unpainted still shows the black.
    card->render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
    // Two pixels down is under the border but above the row's inset of 9, so no title or button is
    // in the way.
    EXPECT_EQ(img.pixelColor(260, 2), QColor(255, 255, 255));
    EXPECT_EQ(qAlpha(img.pixel(0, 0)), 255); // the corner is the backdrop
    // A black corner shows that the ground is drawn with rounded corners and does not fill the
    // whole rectangle.
    EXPECT_EQ(img.pixelColor(0, 0), QColor(0, 0, 0));
}

TEST_F(KitTest, AHairlineIsOneDevicePixelAndHalfAPointWithoutAWindow) {
    std::unique_ptr<Hairline> loose(new Hairline);
    EXPECT_DOUBLE_EQ(loose->thickness(), 0.5);
    // Size hints are whole numbers, so the line takes up one point in the layout even when it is
    // drawn thinner.
    EXPECT_EQ(loose->sizeHint().height(), 1);
    QWidget host;
    auto* line = new Hairline(&host);
    line->setGeometry(0, 0, 520, 1);
    host.resize(520, 1);
    host.show();
    tw::test::spin(20);
    // The window handle exists only once the host has been shown. At a pixel ratio of 2 the line
    // is 0.5 points thick, at 1 a full point.
    EXPECT_DOUBLE_EQ(line->thickness(), 1.0 / host.windowHandle()->devicePixelRatio());
    // Drawn inset by 14 points on both sides.
    Appearance::setOverride(Look::Light);
    QImage img(520, 1, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::white);
    // Empty flags leave out the background, so pixels the line does not paint stay white.
    line->render(&img, QPoint(), QRegion(), QWidget::RenderFlags());
    // With 14 points free on both sides the line runs from 14 to 506, so 5 and 515 lie outside it
    // and 260 inside.
    EXPECT_EQ(img.pixelColor(5, 0), QColor(Qt::white));
    EXPECT_NE(img.pixelColor(260, 0), QColor(Qt::white));
    EXPECT_EQ(img.pixelColor(515, 0), QColor(Qt::white));
}

TEST_F(KitTest, GuidanceIsTheFieldsPlaceholderInTheSecondaryColour) {
    Appearance::setOverride(Look::Light);
    QLineEdit field;
    SettingsKit::setGuidance(QStringLiteral("s3.example.com"), &field);
    EXPECT_EQ(field.placeholderText(), QStringLiteral("s3.example.com"));
    EXPECT_EQ(field.palette().color(QPalette::PlaceholderText),
              SettingsKit::textColor(SettingsTextRole::Secondary, Look::Light));
    // The guidance is not set again: the field's palette has to follow the look by itself.
    Appearance::setOverride(Look::Dark);
    EXPECT_EQ(field.palette().color(QPalette::PlaceholderText),
              SettingsKit::textColor(SettingsTextRole::Secondary, Look::Dark));
}
