// The editor's text queries on rendered pictures: lines, all text, boxes in a
// rectangle and the boxes over sensitive text.
#include "text/editor_vision.h"
#include "text_pictures.h"

#include <QPainter>
#include <gtest/gtest.h>

namespace tw {
namespace {

// The slack of 1e-9 lets edges that should coincide still pass after floating-point arithmetic,
// while an overhang of even a hundredth of a pixel fails. Touching edges count as inside.
bool inside(const Rect& inner, const Rect& outer) {
    return inner.minX() >= outer.minX() - 1e-9 && inner.maxX() <= outer.maxX() + 1e-9 &&
           inner.minY() >= outer.minY() - 1e-9 && inner.maxY() <= outer.maxY() + 1e-9;
}

// The code is painted at x 360 to 600 and y 30 to 270, within the 640 by 300 page and beside the
// text. Its payload must come last in the joined text, after both lines, although it stands next
// to them.
TEST(EditorVision, LinesAndAllTextTopToBottomThenCodes) {
    QImage page(640, 300, QImage::Format_RGB32);
    page.fill(Qt::white);
    const auto text = test::drawLines({QStringLiteral("Upper line"), QStringLiteral("Lower line")}, 22);
    {
        // The inner block destroys the painter, which ends the painting before page is read.
        QPainter p(&page);
        p.drawImage(0, 0, text.image);
        p.drawImage(360, 30, test::drawCode(QStringLiteral("QRCode"), QStringLiteral("code payload"), 240, 240));
    }
    const auto lines = test::offGuiThread([&] { return EditorVision::lines(page); });
    // Exactly two, so the code's squares must not turn up as a third line. It is an ASSERT because
    // the next checks index into the list.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, QStringLiteral("Upper line"));
    EXPECT_EQ(lines[0].rect, lines[0].observation.box);
    // Rects count y upwards from the bottom of the picture, so the upper line has the larger y.
    // QPainter and QImage count downwards.
    EXPECT_GT(lines[0].rect.minY(), lines[1].rect.maxY());
    EXPECT_EQ(test::offGuiThread([&] { return EditorVision::allText(page); }),
              QStringLiteral("Upper line\nLower line\ncode payload"));
}

// The editor's Copy Text reads as the grab's Copy Text does: a terminal's
// numbers stay with their words, and a code gives its payload, not the
// marks its squares leave.
TEST(EditorVision, AllTextKeepsVisualLinesAndLeavesCodesSquaresOut) {
    // listing is what gets drawn and listingRead what must come back. They differ only in the
    // width of the gaps between words.
    QStringList listing, listingRead;
    for (const QString& line : test::terminalListing()) {
        listing << line;
        // replace works in place, hence the copy of the const line. It makes one pass over pairs,
        // so two spaces become one, but four would become two.
        listingRead << QString(line).replace(QStringLiteral("  "), QStringLiteral(" "));
    }
    const QString link = QStringLiteral("https://tarnwick.test/menu?table=12");
    struct Case {
        const char* name;
        QImage picture;
        QString expected;
    };
    // The same listing is drawn dark on light and light on dark and must give the same text, so
    // the result may not depend on which of the two is brighter.
    const Case cases[] = {
        {"terminal", test::drawLines(listing, 16, QStringLiteral("DejaVu Sans Mono")).image,
         listingRead.join(QLatin1Char('\n'))},
        {"terminal, light on dark",
         test::drawLines(listing, 16, QStringLiteral("DejaVu Sans Mono"), QColor(220, 220, 220), QColor(30, 30, 36)).image,
         listingRead.join(QLatin1Char('\n'))},
        {"QR code", test::drawCode(QStringLiteral("QRCode"), link, 240, 240), link},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = test::offGuiThread([&] { return EditorVision::readAllText(c.picture); });
        // A failed case ends the whole test here, since read may not be dereferenced without a
        // value. The trace names the case.
        ASSERT_TRUE(read) << read.error().description.toStdString();
        // Compared as std::string so that a mismatch prints as readable text.
        EXPECT_EQ(read->toStdString(), c.expected.toStdString());
    }
}

TEST(EditorVision, TextBoxesArePaddedAndStayInTheirRectangle) {
    const auto pic = test::drawLines({QStringLiteral("Boxed words here"), QStringLiteral("and a second line")}, 20);
    const double H = pic.image.height(), W = pic.image.width();
    // Around the first line only, 100 pixels high: padding 2.
    const Rect line = pic.lines[0].ink;
    // The rectangle leaves 10 pixels on each side of the ink, more than the padding of 2, so the
    // left and right edges checked below show the padding itself and not the clipping.
    const Rect r(line.minX() - 10, line.midY() - 50, line.width() + 20, 100);
    auto boxes = test::offGuiThread([&] { return EditorVision::readTextBoxes(r, pic.image); });
    ASSERT_TRUE(boxes);
    // Only a lower bound, because a rectangle reaching 50 pixels above and below the middle of the
    // first line may take in part of the second.
    ASSERT_GE(boxes->size(), 1u);
    const Rect& b = (*boxes)[0];
    EXPECT_TRUE(inside(b, r));
    EXPECT_NEAR(b.minX(), line.minX() - 2, 2.5);
    EXPECT_NEAR(b.maxX(), line.maxX() + 2, 2.5);

    // The whole picture and more: 1000 pixels high pads by 4, clipped to r.
    const Rect big(-20, -500, W + 40, 1000);
    // The same picture under a taller rectangle gives wider padding, so the padding follows the
    // rectangle's height and not the size of the text.
    auto all = test::offGuiThread([&] { return EditorVision::readTextBoxes(big, pic.image); });
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 2u);
    for (const Rect& x : *all) EXPECT_TRUE(inside(x, big));
    EXPECT_NEAR((*all)[0].minX(), pic.lines[0].ink.minX() - 4, 2.5);
    EXPECT_NEAR((*all)[0].maxY(), pic.lines[0].ink.maxY() + 4, 2.5);
    // A rectangle given backwards is the same rectangle.
    EXPECT_EQ(test::offGuiThread([&] {
                  // The origin is the far corner and both sizes are negative: from x W + 20 back
                  // to -20, and from y 500 back to -500.
                  return EditorVision::textBoxes(Rect(big.maxX(), big.maxY(), -big.width(), -big.height()), pic.image);
              }).size(),
              2u);
    // Off the picture: nothing.
    EXPECT_TRUE(
        test::offGuiThread([&] { return EditorVision::textBoxes(Rect(W + 10, H + 10, 50, 50), pic.image); }).empty());
}

TEST(EditorVision, SensitiveBoxesCoverWholeMatches) {
    const auto pic = test::drawLines(
        {QStringLiteral("Mail bob@example.com please"), QStringLiteral("Card 4111 1111 1111 1111 expires"),
         QStringLiteral("Nothing secret on this line")},
        20);
    auto boxes = test::offGuiThread([&] { return EditorVision::readSensitiveBoxes(pic.image); });
    ASSERT_TRUE(boxes);
    // The third line holds nothing sensitive and must add no box. The boxes come in the order of
    // the lines, top first, which the indexes below rely on.
    ASSERT_EQ(boxes->size(), 2u);
    // The address, grown by 3.
    const Rect mail = pic.lines[0].words[1];
    EXPECT_NEAR((*boxes)[0].minX(), mail.minX() - 3, 2);
    EXPECT_NEAR((*boxes)[0].maxX(), mail.maxX() + 3, 2);
    // Vertically only a margin of at least 1 beyond the ink is asked for, not the exact growth
    // checked at the sides.
    EXPECT_LE((*boxes)[0].minY(), mail.minY() - 1);
    EXPECT_GE((*boxes)[0].maxY(), mail.maxY() + 1);
    // The whole card number: from its first group to its last, in one box.
    const Rect first = pic.lines[1].words[1], last = pic.lines[1].words[4];
    // The words are counted from 0, so word 0 is "Card", words 1 to 4 are the four groups and word
    // 5 is "expires". The right edge must therefore stop before "expires".
    EXPECT_NEAR((*boxes)[1].minX(), first.minX() - 3, 2);
    EXPECT_NEAR((*boxes)[1].maxX(), last.maxX() + 3, 2);
}

TEST(EditorVision, SensitiveBoxesAreClippedToThePicture) {
    // An address drawn right at the left and bottom edges.
    const auto pic = test::drawLines({QStringLiteral("x@example.org")}, 22);
    const Rect ink = pic.lines[0].ink;
    // The cut leaves about one pixel left of the ink and one below it. ink.minY() is measured from
    // the bottom, so image height minus ink.minY() is the ink's lower edge counted from the top,
    // as copy needs it.
    const QImage edge = pic.image.copy(int(ink.minX()) - 1, 0, pic.image.width() - int(ink.minX()) + 1,
                                       pic.image.height() - int(ink.minY()) + 1);
    auto boxes = test::offGuiThread([&] { return EditorVision::readSensitiveBoxes(edge); });
    ASSERT_TRUE(boxes);
    ASSERT_EQ(boxes->size(), 1u);
    // With the ink starting at about 1, growing by 3 would reach about -2, so an edge of exactly 0
    // can only come from clipping.
    EXPECT_EQ((*boxes)[0].minX(), 0);
    EXPECT_EQ((*boxes)[0].minY(), 0);
    EXPECT_TRUE(inside((*boxes)[0], Rect(0, 0, edge.width(), edge.height())));
}

TEST(EditorVision, APictureWithoutTextGivesNothing) {
    QImage blank(300, 200, QImage::Format_RGB32);
    blank.fill(QColor(240, 240, 240));
    EXPECT_TRUE(test::offGuiThread([&] { return EditorVision::lines(blank); }).empty());
    EXPECT_TRUE(test::offGuiThread([&] { return EditorVision::textBoxes(Rect(0, 0, 300, 200), blank); }).empty());
    // The read functions return either a value or an error, so they can tell an empty picture from
    // a failed reading. The plain ones above return just a list.
    auto boxes = test::offGuiThread([&] { return EditorVision::readSensitiveBoxes(blank); });
    ASSERT_TRUE(boxes);  // nothing found is no failure
    EXPECT_TRUE(boxes->empty());
    auto all = test::offGuiThread([&] { return EditorVision::readAllText(blank); });
    ASSERT_TRUE(all);
    EXPECT_TRUE(all->isEmpty());
}

TEST(EditorVision, WordLinesHoldEveryWordFittedToItsInk) {
    const auto pic = test::drawLines({QStringLiteral("Marker snaps to words"), QStringLiteral("on two lines here")}, 24);
    const auto lines = test::offGuiThread([&] { return EditorVision::wordLines(pic.image); });
    ASSERT_EQ(lines.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        const test::DrawnLine& drawn = pic.lines[i];
        // The counts must agree before the loop below indexes both lists with the same w.
        ASSERT_EQ(lines[i].words.size(), drawn.words.size()) << i;
        for (size_t w = 0; w < drawn.words.size(); ++w) {
            // Fitted onto the ink columns: the word's own left and right edges.
            EXPECT_NEAR(lines[i].words[w].minX(), drawn.words[w].minX(), 2) << i << "/" << w;
            EXPECT_NEAR(lines[i].words[w].maxX(), drawn.words[w].maxX(), 2) << i << "/" << w;
        }
    }
    QImage blank(300, 120, QImage::Format_RGB32);
    blank.fill(Qt::white);
    EXPECT_TRUE(test::offGuiThread([&] { return EditorVision::wordLines(blank); }).empty());
}

TEST(EditorVision, InkIsWhatDiffersFromTheMedianByMoreThan48) {
    QImage grey(100, 20, QImage::Format_RGB32);
    grey.fill(QColor(128, 128, 128));
    // The widening adds 10 on each side of 30...70, so column 90 stays out of reach.
    const Rect line(30, 0, 40, 20);  // widened to 20...80
    EXPECT_TRUE(EditorVision::inkRuns(line, grey).empty()) << "all one grey";
    // The two grey pixels sit on either side of the limit: 177 - 128 = 49 is ink, 176 - 128 = 48
    // is not. So few changed pixels leave the median at 128.
    grey.setPixelColor(40, 5, QColor(128 + 49, 128 + 49, 128 + 49));
    grey.setPixelColor(50, 5, QColor(128 + 48, 128 + 48, 128 + 48));
    grey.setPixelColor(90, 5, QColor(0, 0, 0));  // outside the widened box
    const auto runs = EditorVision::inkRuns(line, grey);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_DOUBLE_EQ(runs[0].lo, 40);
    // A run is half open: hi is the column after the last inked one, so a single column at 40 is
    // 40 to 41.
    EXPECT_DOUBLE_EQ(runs[0].hi, 41);
}

} // namespace
} // namespace tw
