// Banner view layout with the pinned font and the countdown bar; renders a banner in both looks for a person to look at.
#include "cards/banner_views.h"
#include "cards_test_util.h"
#include "platform/appearance.h"
#include "support/test_env.h"

#include <QDir>
#include <QEnterEvent>
#include <QFile>
#include <QFontMetricsF>
#include <cmath>
#include <gtest/gtest.h>

using namespace tw;
using Clock = BannerCountdownBar::Clock;

namespace {

// Lays out banner views on their own, without the queue or a panel, and compares the resulting
// frames with sizes worked out from the pinned font. Each layout test builds a content with
// make(), passes it to apply(), which sets and returns the view's size, and then reads the parts
// through frameInViewSpace, where y grows upwards. Line heights are measured at run time by lh(),
// so the expected values follow the font instead of fixed numbers. Later tests send events to the
// view, run the countdown bar against chosen points in time, and write pictures. The look is a
// shared override, so tests that set it put it back at the end.
class BannerViewTest : public ::testing::Test {
protected:
    void SetUp() override { tw::test::pinFont(); }
};

// Without further arguments this gives a title-only banner with no button, no app name and room
// for two body lines. An absent button title means no button, which is why it is optional rather
// than an empty string.
BannerContent make(QString title, QString body = {}, std::optional<QString> button = {}, int lines = 2,
                   bool name = false) {
    BannerContent c;
    c.title = std::move(title);
    c.body = std::move(body);
    c.buttonTitle = std::move(button);
    c.maxBodyLines = lines;
    c.showsAppName = name;
    return c;
}

// Long enough to overflow four lines of the 300-wide text column, so tests that expect a cut can
// rely on one.
const QString kLongBody = QStringLiteral(
    "Tarnwick could not take over the shortcut because another program holds it. Choose a different "
    "shortcut in Settings, or quit the other program and try again. The old shortcut keeps working "
    "until you change it, and nothing else was changed in the meantime at all.");

// Rounds a line up to whole units, leading included: 12.3 + 3.1 + 0.4 = 15.8 becomes 16. The
// layout must round the same way, or the expected frames would be off by one.
int lh(const QFont& f) {
    const QFontMetricsF fm(f);
    return int(std::ceil(fm.ascent() + fm.descent() + fm.leading()));
}

} // namespace

TEST_F(BannerViewTest, TitleOnlyBannersAreSixtyFourHigh) {
    BannerView v;
    EXPECT_EQ(v.apply(make(QStringLiteral("Area copied")), false), QSize(380, 64));
    EXPECT_EQ(v.size(), QSize(380, 64));
    EXPECT_FALSE(v.bodyField()->isVisibleTo(&v));
    EXPECT_FALSE(v.nameField()->isVisibleTo(&v));
    const int t = lh(BannerView::titleFont());
    // The text block is centred: top = H - (H - E) / 2 - n with E = t, n = 0.
    const QRectF title = v.frameInViewSpace(v.titleField());
    // The text starts at 66 = 14 margin + 40 icon + 12 gap and gets 380 - 66 - 14 = 300. The
    // conversion to int cuts the fraction: with t = 17 the position is 64 - 23.5 - 17 = 23.5,
    // which becomes 23.
    EXPECT_EQ(title, QRectF(66, int(64 - (64 - t) / 2.0 - t), 300, t));
    EXPECT_EQ(v.frameInViewSpace(v.iconView()), QRectF(14, 12, 40, 40));
    EXPECT_EQ(v.frameInViewSpace(v.closeButton()), QRectF(6, 42, 16, 16));
    // The bar lies 1 above the bottom edge, with 14 left free on both sides: 380 - 28 = 352.
    EXPECT_EQ(v.frameInViewSpace(v.countdownBar()), QRectF(14, 1, 352, 2));
}

TEST_F(BannerViewTest, AButtonNarrowsTheTextColumn) {
    BannerView v;
    const QSize s = v.apply(make(QStringLiteral("Update available"), QStringLiteral("Version 2"),
                                 QStringLiteral("Open")),
                            false);
    EXPECT_TRUE(v.hasButton());
    const QRectF button = v.frameInViewSpace(v.button());
    EXPECT_EQ(button.width(), 84) << "short titles still get 84 pt";
    // The button ends at 380 - 14 = 366, and its height of 32 is centred in the banner.
    EXPECT_EQ(button, QRectF(366 - 84, int((s.height() - 32) / 2.0), 84, 32));
    // The button's 84 and a gap of 12 come off the column: 300 - 96 = 204, for title and body
    // alike.
    EXPECT_EQ(v.frameInViewSpace(v.titleField()).width(), 300 - (84 + 12));
    EXPECT_EQ(v.frameInViewSpace(v.bodyField()).width(), 204);

    const QString wide = QStringLiteral("Show in Files");
    // The same view is laid out again, so this also shows that nothing of the first content's
    // sizes remains.
    v.apply(make(QStringLiteral("Screen Recording is off"), {}, wide), false);
    // The label gets 28 of padding: a title 70.4 wide gives 71 + 28 = 99, above the minimum of 84.
    // The next check makes sure this label really is past the minimum.
    const double b = std::max(std::ceil(v.button()->titleWidth()) + 28, 84.0);
    EXPECT_GT(b, 84);
    EXPECT_EQ(v.frameInViewSpace(v.button()).width(), b);
    // The column keeps its 300 - (b + 12) unless the title needs more: then
    // the banner widens by what the title lacks.
    const double column = std::max(300 - (b + 12), std::ceil(v.titleTextWidth()));
    EXPECT_EQ(v.frameInViewSpace(v.titleField()).width(), column);
    EXPECT_EQ(v.width(), int(380 + column - (300 - (b + 12))));
    EXPECT_EQ(v.button()->accessibleName(), wide);
}

TEST_F(BannerViewTest, FourLineBodyEndsWithAnEllipsisAndSetsTheHeight) {
    BannerView v;
    const QSize s = v.apply(make(QStringLiteral("Shortcut taken over"), kLongBody, {}, 4), false);
    const QStringList lines = v.bodyField()->shownLines();
    ASSERT_EQ(lines.size(), 4);
    EXPECT_TRUE(lines.last().endsWith(QChar(0x2026))) << lines.last().toStdString();
    // Just the last line stands for the text that was left out; the lines above it are ordinary
    // wrapped lines.
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(lines[i].endsWith(QChar(0x2026)));
    const int t = lh(BannerView::titleFont());
    const int h = lh(BannerBodyLabel::bodyFont()) * 4;
    EXPECT_EQ(v.frameInViewSpace(v.bodyField()).height(), h);
    // The 2 is the gap between title and body, and the 28 is the padding above and below together.
    // With t = 17 and h = 60 that is 107, while 64 stays the least height.
    EXPECT_EQ(s.height(), std::max(t + h + 2 + 28, 64));
}

TEST_F(BannerViewTest, ShortBodyTakesItsOwnHeightAndEmptyBodyNoGap) {
    BannerView v;
    const int t = lh(BannerView::titleFont());
    const int n = lh(BannerView::nameFont());
    const QSize s = v.apply(make(QStringLiteral("Saved"), QStringLiteral("one line"), {}, 4, true), false);
    // Four lines are allowed but the text needs one, so the height must come from the lines in use
    // and not from the limit.
    const double h = std::ceil(v.bodyField()->lineHeight());
    const double E = t + n + h + 2;
    EXPECT_EQ(s.height(), int(std::max(std::ceil(E) + 28, 64.0)));
    // The name is the top line of a centred block. With t = 17, n = 13 and h = 15, E is 47 and the
    // height 75, so its lower edge lies at 75 - 14 - 13 = 48.
    const double top = s.height() - (s.height() - E) / 2 - n;
    EXPECT_EQ(v.frameInViewSpace(v.nameField()), QRectF(66, int(top), 300, n));
    EXPECT_EQ(v.bodyField()->shownLines(), QStringList{QStringLiteral("one line")});

    v.apply(make(QStringLiteral("Saved"), QString(), {}, 4, true), false);
    EXPECT_FALSE(v.bodyField()->isVisibleTo(&v));
    // An empty body takes its gap of 2 away with it: 17 + 13 + 28 = 58, which the least height
    // lifts to 64.
    EXPECT_EQ(v.height(), std::max(t + n + 28, 64));
}

TEST_F(BannerViewTest, OneLineBodiesTruncateInTheMiddleOrAtTheEnd) {
    BannerView v;
    const QString file = QStringLiteral(
        "tarnwick 2024-05-17 at 09.41.22-07 area Firefox very long window title that goes on and on.png");
    // With a limit of one line the cut falls in the middle, so both the start of a file name and
    // its ending stay readable.
    v.apply(make(QStringLiteral("Saved to Desktop"), file, QStringLiteral("Show in Files"), 1), false);
    QStringList lines = v.bodyField()->shownLines();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].contains(QChar(0x2026)));
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("tarnwick 20"))) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("on.png"))) << lines[0].toStdString();
    EXPECT_EQ(v.frameInViewSpace(v.bodyField()).height(), lh(BannerBodyLabel::bodyFont()));

    // Limits below one still show a line instead of hiding the body, and there the cut comes at
    // the end of the text.
    for (int limit : {0, -3}) {
        v.apply(make(QStringLiteral("Note"), kLongBody, {}, limit), false);
        lines = v.bodyField()->shownLines();
        ASSERT_EQ(lines.size(), 1) << limit;
        EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Tarnwick could")));
        EXPECT_TRUE(lines[0].endsWith(QChar(0x2026)));
    }
}

// The rightmost column of the title's ink, drawn in the rendered banner:
// the title's band, from the text column's left edge to the button.
static int titleInkRight(const BannerView& v, const QImage& img) {
    // Widget coordinates are used directly as image pixels here, which holds as long as the grab
    // has a device pixel ratio of 1.
    const QRect band = v.titleField()->geometry();
    const int stop = v.hasButton() ? v.button()->geometry().left() : v.width();
    // Sampled 4 pixels left of the text column, in the gap after the icon, so it is plain
    // background whatever the title says.
    const QColor ground = img.pixelColor(band.left() - 4, band.center().y());
    // Stays -1 if no pixel stands out, which makes the drawn width negative and fails the caller's
    // comparison.
    int right = -1;
    for (int y = band.top(); y <= band.bottom(); ++y)
        for (int x = band.left(); x < stop; ++x) {
            const QColor c = img.pixelColor(x, y);
            // The absolute difference works for dark text on light and light text on dark. The
            // threshold of 60 out of 255 passes over faint edge pixels and mild shading.
            if (std::abs(c.lightness() - ground.lightness()) > 60) right = std::max(right, x);
        }
    return right;
}

TEST_F(BannerViewTest, TitlesBesideAButtonWidenTheBannerInsteadOfBeingCut) {
    struct Case {
        const char* title;
        const char* button;
        const char* body;
    };
    const Case cases[] = {
        {"Text copied to the clipboard", "Cut Breaks", "Ferry times 09:10 10:40 12:15 and the last one at 23:50"},
        {"Text copied on one line", "Keep Breaks", "Ferry times 09:10 10:40 12:15"},
        {"Screen Recording is off", "Open Settings", "Turn Tarnwick on in Privacy & Security."},
        {"Screen Recording is on", "Open Settings", ""},
        {"Saved to a folder with a rather long name", "Show in Files", "tarnwick 2024-05-17 area.png"},
    };
    // Both looks are run because the ink is found by its contrast with the ground, which turns
    // round between them.
    for (Look look : {Look::Light, Look::Dark}) {
        Appearance::setOverride(look);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.title);
            BannerView v;
            const QSize size = v.apply(make(QString::fromUtf8(c.title), QString::fromUtf8(c.body),
                                             QString::fromUtf8(c.button), 2, true),
                                       false);
            EXPECT_GE(size.width(), 380);
            EXPECT_LE(size.width(), BannerView::kMaxWidth);
            // Compares the text actually shown, so a shortened title fails here even if its frame
            // is wide enough.
            EXPECT_EQ(v.titleField()->shownText(), QString::fromUtf8(c.title)) << "the title is never cut";
            const QImage img = v.grab().toImage();
            // The loop variable refers into the array, so comparing addresses picks out the first
            // case; the picture is written once, in the light look.
            if (look == Look::Light && &c == &cases[0]) {
                const QString out = qEnvironmentVariable("TW_BINARY_DIR", QDir::tempPath()) + QStringLiteral("/banner-look");
                QDir().mkpath(out);
                img.save(out + QStringLiteral("/title-beside-button.png"));
            }
            // The last inked column is an index, so 1 is added to make a width: ink up to 240 from
            // a left edge of 66 is 175 wide.
            const double drawn = titleInkRight(v, img) + 1 - v.titleField()->geometry().left();
            // The text's own width, in the face the label draws with.
            const double text = QFontMetricsF(v.titleField()->font()).horizontalAdvance(QString::fromUtf8(c.title));
            // Ink and advance width differ slightly, since glyphs have space at their sides and
            // soft edges; 3 pixels allow for that but not for a lost letter.
            EXPECT_NEAR(drawn, text, 3.0) << "drawn " << drawn << " of " << text;
            // QRect::right() is left + width - 1, so equal gaps still pass: a column from 66 with
            // width 189 ends at 254, and a button at 267 allows up to 255.
            EXPECT_LE(v.titleField()->geometry().right(), v.button()->geometry().left() - 12);
            EXPECT_LE(v.button()->geometry().right(), size.width() - 14);
        }
    }
    // The override is shared by the whole process and would otherwise carry over into later tests.
    Appearance::setOverride(std::nullopt);
}

TEST_F(BannerViewTest, TheBodyIsCutFirstAndTheTitleOnlyAtTheWidest) {
    BannerView v;
    const QString title = QStringLiteral("Text copied to the clipboard");
    // A long body never widens the banner; it wraps and is cut, while the title beside the button
    // is given the room it needs.
    v.apply(make(title, kLongBody, QStringLiteral("Cut Breaks"), 2), false);
    EXPECT_EQ(v.titleField()->shownText(), title);
    EXPECT_TRUE(v.bodyField()->shownLines().last().endsWith(QChar(0x2026))) << "the long body is cut";

    const QString endless = QStringLiteral("A title far too long for any banner to show it whole on a single line");
    const QSize s = v.apply(make(endless, {}, QStringLiteral("Open Settings"), 2), false);
    // Growth stops at the widest size, and only then is the title itself shortened. The countdown
    // bar follows the new width, again with 14 free on each side.
    EXPECT_EQ(s.width(), int(BannerView::kMaxWidth));
    EXPECT_TRUE(v.titleField()->shownText().endsWith(QChar(0x2026)));
    EXPECT_EQ(v.frameInViewSpace(v.countdownBar()).width(), BannerView::kMaxWidth - 28);
}

TEST_F(BannerViewTest, ViewReportsHoverClicksAndTheCloseMark) {
    BannerView v;
    // The second argument says whether the banner is clickable, which decides if a press reports a
    // click or a close.
    v.apply(make(QStringLiteral("t")), true);
    int clicks = 0, closes = 0, buttons = 0;
    QList<bool> hovers;
    v.onClick = [&] { ++clicks; };
    v.onClose = [&] { ++closes; };
    v.onButton = [&] { ++buttons; };
    v.onHover = [&](bool in) { hovers << in; };
    // Sent first because the close mark is hidden until the pointer is inside.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(&v, &enter);
    EXPECT_TRUE(v.closeButton()->isVisibleTo(&v));
    v.closeButton()->click();
    QMouseEvent down(QEvent::MouseButtonPress, QPointF(100, 30), QPointF(100, 30), Qt::LeftButton, Qt::LeftButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(&v, &down);
    // This content has no button title, yet the button's own signal is still connected and reports
    // separately from a click on the banner.
    v.button()->click();
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&v, &leave);
    EXPECT_FALSE(v.closeButton()->isVisibleTo(&v));
    // Each count is exactly 1, so using the close mark or the button does not also count as a
    // click on the banner behind it.
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(buttons, 1);
    EXPECT_EQ(hovers, (QList<bool>{true, false}));

    v.apply(make(QStringLiteral("t")), false);  // not clickable: a click closes
    // The same press now takes the other path: the clicks stay at 1 and the closes go from 1 to 2.
    QCoreApplication::sendEvent(&v, &down);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(closes, 2);
}

TEST_F(BannerViewTest, CountdownBarRunsPausesAndStops) {
    bool reduce = false;
    // The bar asks this function about reduced motion, and the flag is captured by reference so
    // the test can change it halfway.
    BannerCountdownBar bar(nullptr, [&] { return reduce; });
    EXPECT_TRUE(bar.isHidden());
    // One fixed moment is used for the fractions below, so they come out exact however slowly the
    // test runs.
    const auto now = Clock::now();
    // A bar needs a positive, finite length to divide by. NaN is listed because it fails every
    // ordering comparison, so a plain test for d <= 0 would let it through.
    for (double d : {0.0, -2.0, double(INFINITY), double(NAN)}) {
        bar.start(d, now + std::chrono::seconds(1));
        EXPECT_TRUE(bar.isHidden()) << d;
        EXPECT_FALSE(bar.isRefreshing());
        EXPECT_EQ(bar.remainingFraction(now), 0.0);
    }

    bar.start(10, now + std::chrono::seconds(10));
    EXPECT_FALSE(bar.isHidden());
    EXPECT_TRUE(bar.isRefreshing());
    // The fraction is the time left over the duration: 5 / 10 = 0.5. One second past the deadline
    // would give -0.1 and is held at 0; 30 seconds before the start would give 40 / 10 = 4 and is
    // held at 1.
    EXPECT_DOUBLE_EQ(bar.remainingFraction(now + std::chrono::seconds(5)), 0.5);
    EXPECT_EQ(bar.remainingFraction(now + std::chrono::seconds(11)), 0.0);
    EXPECT_EQ(bar.remainingFraction(now - std::chrono::seconds(30)), 1.0);
    EXPECT_NEAR(bar.fillColor().alphaF(), 0.35, 0.002);

    bar.pause();
    // Pausing keeps the fraction of that moment, so a later time no longer changes it. It is above
    // 0.9 as long as less than one of the ten seconds has passed.
    const double frozen = bar.remainingFraction(Clock::now());
    EXPECT_GT(frozen, 0.9);
    EXPECT_EQ(bar.remainingFraction(Clock::now() + std::chrono::hours(1)), frozen) << "keeps its fraction";
    EXPECT_FALSE(bar.isRefreshing());
    EXPECT_FALSE(bar.isHidden());

    // Starting again drops the frozen value and counts from the new duration and deadline.
    bar.start(4, Clock::now() + std::chrono::seconds(4));
    EXPECT_GT(bar.remainingFraction(Clock::now()), 0.99) << "full again";

    reduce = true;
    // Changing the flag does not tell the bar anything, so it is made to look again here.
    bar.updateRefreshTimer();
    EXPECT_FALSE(bar.isRefreshing()) << "reduced motion never animates";
    // With reduced motion the bar is drawn full and fainter, 0.18 instead of 0.35, as a still sign
    // that the banner is timed.
    EXPECT_EQ(bar.drawnFraction(), 1.0);
    EXPECT_NEAR(bar.fillColor().alphaF(), 0.18, 0.002);
    bar.start(4, Clock::now() + std::chrono::seconds(4));
    EXPECT_FALSE(bar.isHidden());
    EXPECT_FALSE(bar.isRefreshing());
    // Unlike pausing, stopping hides the bar and leaves no fraction behind.
    bar.stop();
    EXPECT_TRUE(bar.isHidden());
    EXPECT_EQ(bar.remainingFraction(Clock::now()), 0.0);
}

TEST_F(BannerViewTest, ColoursFollowTheLook) {
    Appearance::setOverride(Look::Dark);
    // The colours are worked out at each call, so changing the override is enough and no view has
    // to be rebuilt. The button's title runs against the look: near black in dark, near white in
    // light.
    EXPECT_EQ(BannerButton::titleColor(), QColor::fromRgbF(0.12f, 0.12f, 0.12f));
    EXPECT_EQ(BannerView::closeMarkTint(), QColor::fromRgbF(1, 1, 1, 0.6f));
    Appearance::setOverride(Look::Light);
    EXPECT_EQ(BannerButton::titleColor(), QColor::fromRgbF(0.98f, 0.98f, 0.98f));
    EXPECT_EQ(BannerView::closeMarkTint(), QColor::fromRgbF(0, 0, 0, 0.6f));
    Appearance::setOverride(std::nullopt);
}

// Not a check of pixels: writes the pictures a person looks at.
TEST_F(BannerViewTest, RendersInBothLooks) {
    const QString out = qEnvironmentVariable("TW_BINARY_DIR", QDir::tempPath()) + QStringLiteral("/banner-look");
    QDir().mkpath(out);
    for (Look look : {Look::Light, Look::Dark}) {
        Appearance::setOverride(look);
        BannerView v;
        v.apply(make(QStringLiteral("Saved to Desktop"),
                     QStringLiteral("tarnwick 2024-05-17 at 09.41.22 area Firefox with a long name.png"),
                     QStringLiteral("Show in Files"), 1, true),
                false);
        // Five seconds in length with three left, so the picture shows the bar about 3 / 5 = 0.6
        // full.
        v.countdownBar()->start(5, Clock::now() + std::chrono::milliseconds(3000));
        // Shown by hand, as no pointer enters the view here.
        v.closeButton()->setVisible(true);
        const QImage img = v.grab().toImage();
        // The grab is in device pixels, so it is divided by the ratio first: 760 at a ratio of 2
        // is a width of 380.
        EXPECT_EQ(img.size() / img.devicePixelRatio(), v.size());
        EXPECT_TRUE(img.save(out + (look == Look::Dark ? QStringLiteral("/dark.png") : QStringLiteral("/light.png"))));

        // A second view gives the four-line layout without a button or name its own picture in
        // each look.
        BannerView w;
        w.apply(make(QStringLiteral("Shortcut taken over"), kLongBody, {}, 4, false), false);
        EXPECT_TRUE(w.grab().toImage().save(out + (look == Look::Dark ? QStringLiteral("/dark-long.png")
                                                                       : QStringLiteral("/light-long.png"))));
    }
    Appearance::setOverride(std::nullopt);
}
