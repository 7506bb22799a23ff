// The real program's scripted UI checks: each keeps its window up and its
// trace file fresh until the test (the outside checker) ends it; the trace
// is always a whole, compact, key-sorted document; a snap request beside it
// comes back as a picture of the window; a picture that cannot be read ends
// the check at once with status 1.
#include "e2e/checks/check_process.h"

#include <QDir>
#include <QFileInfo>
#include <QClipboard>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QPainter>

namespace {

using tw::test::CheckProcess;
using tw::test::readTrace;
using tw::test::Trace;
using tw::test::traceWhen;
using tw::test::waitFor;
using tw::test::writeFile;

// A white picture with two large words on one line.
QString textPicture(const QString& dir) {
    // A new QImage holds undefined pixels, so the fill has to come before any drawing. The 900 x
    // 300 size is relied on later: the editor test expects these pixel numbers in the trace, a 3
    // to 1 shape on screen and a copy of the same size.
    QImage picture(900, 300, QImage::Format_RGB32);
    picture.fill(Qt::white);
    QPainter p(&picture);
    QFont font(QStringLiteral("DejaVu Sans"));
    // A size in pixels keeps the words equally large whatever the display's dots per inch, so they
    // fit the picture and stay readable.
    font.setPixelSize(72);
    p.setFont(font);
    p.setPen(Qt::black);
    // Centring two words of five letters puts the gap between them near the middle of the picture.
    // The editor test depends on that when it expects one word in the left half and the other in
    // the right.
    p.drawText(QRect(0, 0, 900, 300), Qt::AlignCenter, QStringLiteral("HELLO WORLD"));
    // The painter is ended before the save so that it no longer holds the image and its drawing is
    // complete.
    p.end();
    const QString path = dir + QStringLiteral("/words.png");
    picture.save(path);
    return path;
}

// QJsonObject keeps its keys sorted, so writing the parsed document again gives the one compact,
// sorted form, and equal bytes prove that the file had it. A file holding {"b":1,"a":2} comes back
// as {"a":2,"b":1} and fails, as does one with a stray space or a newline at its end. A trace that
// was not read is false before any comparison.
bool sortedCompact(const Trace& t) {
    return t.ok && QJsonDocument(t.doc).toJson(QJsonDocument::Compact) == t.bytes;
}

// The file exists and has a picture's name, so it is its content that has to cause the exit. The
// trace is looked for after the process has ended, when the check can no longer write it.
TEST(EditorCheckE2E, AnUnreadablePictureEndsTheCheckWithStatusOneAndNoTrace) {
    const QString dir = tw::test::freshDir(QStringLiteral("bad"));
    writeFile(dir + QStringLiteral("/not.png"), "not a picture");
    CheckProcess app({QStringLiteral("--editor-check"), dir + QStringLiteral("/not.png"), dir + QStringLiteral("/trace.json")});
    EXPECT_EQ(app.waitExit(20000), 1);
    EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral("/trace.json")));
}

// One process goes through all the steps, and each builds on the state left by the one before.
// Positions from the first trace serve for the later clicks, so the window must stay where it was.
// The copy count starts at 0 and reaches 1 at Ctrl+C, so another copy added before that step would
// break its wait.
TEST(EditorCheckE2E, TracesTheEditorAndAnswersSnapGapResetAndCopies) {
    const QString dir = tw::test::freshDir(QStringLiteral("editor"));
    const QString trace = dir + QStringLiteral("/trace.json"), copy = dir + QStringLiteral("/copy.png");
    CheckProcess app({QStringLiteral("--editor-check"), textPicture(dir), trace, copy});

    // The first document: the window in front with the keyboard on the
    // canvas, once the picture's words are read (a reading of its own, which
    // a busy machine finishes later).
    Trace t = traceWhen(trace, [](const QJsonObject& d) {
        return d[QStringLiteral("key")].toBool() && !d[QStringLiteral("words")].toArray().isEmpty();
    });
    // Everything below indexes into this document, so the test stops here when there is none. A
    // missing key would otherwise read as 0 or an empty array and give misleading failures further
    // down.
    ASSERT_TRUE(t.ok) << "no trace of a key editor window";
    EXPECT_TRUE(sortedCompact(t)) << t.bytes.left(200).toStdString();
    // This is a reference into t, not a copy: once t is assigned again below, d shows the newer
    // document. The arrays taken from it here are values of their own and keep the first trace's
    // numbers.
    const QJsonObject& d = t.doc;
    EXPECT_EQ(d[QStringLiteral("copies")].toInt(), 0);
    EXPECT_EQ(d[QStringLiteral("responder")].toString(), QStringLiteral("AnnotationOverlayView"));
    EXPECT_TRUE(d[QStringLiteral("visibleWindow")].toBool());
    // The test needs a display 1080 high. The same number is written out below wherever a
    // bottom-up position is turned into a top-down one.
    EXPECT_EQ(d[QStringLiteral("screenHeight")].toDouble(), 1080);
    EXPECT_EQ(d[QStringLiteral("marks")].toArray().size(), 0);
    // With no region and nothing selected, these keys are expected to be absent altogether, not
    // present with an empty value.
    EXPECT_FALSE(d.contains(QStringLiteral("region")));
    EXPECT_FALSE(d.contains(QStringLiteral("selected")));
    EXPECT_TRUE(d[QStringLiteral("buttons")].toObject().contains(QStringLiteral("copy")));

    // The frame in y-up points: its top edge is the screen height less its top in X.
    const QJsonArray frame = d[QStringLiteral("frame")].toArray();
    ASSERT_EQ(frame.size(), 4);
    // The frame is x, y, width, height, with y measured from the bottom of the screen to the
    // window's lower edge. For y 100 and height 700 the top edge is 1080 - 100 - 700 = 280 from
    // the top of the screen.
    const double frameTop = 1080 - frame[1].toDouble() - frame[3].toDouble();
    EXPECT_GE(frameTop, 0);

    // The picture in window points, 900 x 300 pixels, shown with its own
    // shape; the words lie on it, on one line, left to right.
    const QJsonArray pic = d[QStringLiteral("picture")].toArray();
    ASSERT_EQ(pic.size(), 6);
    // The first four numbers are edges, not a corner and a size, and run top-down from the
    // window's top-left corner. The last two are the picture's size in its own pixels.
    const double left = pic[0].toDouble(), top = pic[1].toDouble(), right = pic[2].toDouble(), bottom = pic[3].toDouble();
    EXPECT_EQ(pic[4].toDouble(), 900);
    EXPECT_EQ(pic[5].toDouble(), 300);
    // 900 / 300 is 3. The tolerance leaves room for rounding to whole points: at 600 points wide,
    // a height from about 199 to 201 passes.
    EXPECT_NEAR((right - left) / (bottom - top), 3.0, 0.02);
    EXPECT_GT(left, 0);
    EXPECT_LT(right, frame[2].toDouble());
    EXPECT_GT(top, 0);
    const QJsonArray words = d[QStringLiteral("words")].toArray();
    // The words are grouped by line: the outer array has one entry for each line of text, and that
    // entry holds one point for each word. Two words on one line therefore give sizes 1 and 2.
    ASSERT_EQ(words.size(), 1) << t.bytes.toStdString();
    const QJsonArray line = words[0].toArray();
    ASSERT_EQ(line.size(), 2);
    const double midY = (top + bottom) / 2;
    for (const QJsonValue& w : line) {
        const QJsonArray at = w.toArray();
        EXPECT_GT(at[0].toDouble(), left);
        EXPECT_LT(at[0].toDouble(), right);
        // The allowance grows with the shown size. A picture shown 300 points high lets a word lie
        // up to 45 points above or below the middle.
        EXPECT_NEAR(at[1].toDouble(), midY, (bottom - top) * 0.15);
    }
    EXPECT_LT(line[0].toArray()[0].toDouble(), (left + right) / 2);
    EXPECT_GT(line[1].toArray()[0].toDouble(), (left + right) / 2);

    // A snap request: the window's picture beside the trace, the request gone.
    writeFile(dir + QStringLiteral("/snap-request"), "shot\n");
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(dir + QStringLiteral("/shot.png")); }, 10000));
    // There is no wait here, so the request has to be gone by the time the picture can be seen.
    EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral("/snap-request")));
    QImage shot;
    // A file can be seen before it is completely written, so the load is tried again until it
    // decodes.
    ASSERT_TRUE(waitFor([&] { return shot.load(dir + QStringLiteral("/shot.png")); }, 10000));
    EXPECT_NEAR(shot.width(), frame[2].toDouble(), 4);
    // Inside the picture's place the snap shows the picture's white.
    const QColor inside = shot.pixelColor(int(left + 5), int(top + 5) - int(frame[3].toDouble() - shot.height()));
    EXPECT_GT(inside.lightness(), 240);

    // Reading the words stalled the loop; a reset file starts a new window.
    writeFile(dir + QStringLiteral("/gap-reset"), "");
    ASSERT_TRUE(waitFor([&] { return !QFileInfo::exists(dir + QStringLiteral("/gap-reset")); }, 10000));
    t = traceWhen(trace, [](const QJsonObject& d) { return d[QStringLiteral("longestGapMs")].toDouble() < 100; });
    // The wait's condition is tested again on the document it returned, so a wait that ran out
    // shows up as a failure with the value found. The other steps do the same.
    EXPECT_LT(t.doc[QStringLiteral("longestGapMs")].toDouble(), 100);

    // Ctrl+C copies the finished picture to the check, not the clipboard.
    tw::test::output(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+c")});
    t = traceWhen(trace, [](const QJsonObject& d) { return d[QStringLiteral("copies")].toInt() == 1; });
    EXPECT_EQ(t.doc[QStringLiteral("copies")].toInt(), 1);
    EXPECT_EQ(t.doc[QStringLiteral("clipboard")].toString(), QString());
    QImage copied;
    ASSERT_TRUE(waitFor([&] { return copied.load(copy); }, 10000));
    // The copy has the picture's full pixel size, not the size at which the window shows it.
    EXPECT_EQ(copied.size(), QSize(900, 300));

    // The controls are where the trace says: the Text tool's button shows
    // the text-look pickers, and a click on a look's place picks it.
    const double frameLeft = frame[0].toDouble();
    // Control positions are relative to the window's top-left corner, so the frame's corner is
    // added to get a place on the screen. With a frame at 300, 280 a button at 50, 20 is clicked
    // at 350, 300.
    const auto click = [&](const QJsonArray& at) {
        tw::test::clickAt(int(frameLeft + at[0].toDouble()), int(frameTop + at[1].toDouble()));
    };
    click(t.doc[QStringLiteral("buttons")].toObject()[QStringLiteral("text")].toArray());
    t = traceWhen(trace, [](const QJsonObject& d) { return d.contains(QStringLiteral("textLookChildren")); });
    EXPECT_EQ(t.doc[QStringLiteral("tool")].toString(), QStringLiteral("text"));
    EXPECT_EQ(t.doc[QStringLiteral("textLookPicked")].toArray(), QJsonArray{QStringLiteral("Plain")});
    EXPECT_EQ(t.doc[QStringLiteral("textLookChildren")].toInt(), 7);
    EXPECT_TRUE(t.doc.contains(QStringLiteral("well")));
    EXPECT_EQ(t.doc[QStringLiteral("wellColor")].toArray().size(), 3);
    const QJsonArray outline = t.doc[QStringLiteral("textLookButtons")].toObject()[QStringLiteral("Outline")].toArray();
    // A look missing from the trace would give an empty array, whose entries read as 0, and the
    // click would land on the window's corner. The assertion stops the test before that.
    ASSERT_EQ(outline.size(), 2) << t.bytes.toStdString();
    click(outline);
    t = traceWhen(trace, [](const QJsonObject& d) {
        return d[QStringLiteral("textLookPicked")].toArray() == QJsonArray{QStringLiteral("Outline")};
    });
    EXPECT_EQ(t.doc[QStringLiteral("textLookPicked")].toArray(), QJsonArray{QStringLiteral("Outline")});
    EXPECT_TRUE(app.running()) << "the check ended by itself";
}

} // namespace

namespace {

// A plain 400 x 300 picture; its path, empty when it could not be written.
QString bluePicture(const QString& dir) {
    QImage picture(400, 300, QImage::Format_RGB32);
    // The quick edit test compares pixels with this exact colour to find the drawn arrow, so the
    // two must change together. PNG is lossless, so unmarked pixels come back unchanged.
    picture.fill(QColor(30, 120, 200));
    const QString path = dir + QStringLiteral("/pic.png");
    return picture.save(path) ? path : QString();
}

// A title that is absent gives a null point, which callers use to tell that the button is not
// there. A null QPoint is (0, 0), so a button at exactly that place would count as absent too.
// Fractions are cut off, which moves the click by less than a point.
QPoint buttonAt(const QJsonObject& doc, const QString& title) {
    const QJsonArray at = doc[QStringLiteral("buttons")].toObject()[title].toArray();
    return at.size() == 2 ? QPoint(int(at[0].toDouble()), int(at[1].toDouble())) : QPoint();
}

// The quick edit step comes last because it changes what the card shows: the frame and the Edit
// position used before it belong to the plain card.
TEST(ThumbnailCheckE2E, TracesTheCardItsPinAndItsQuickEdit) {
    const QString dir = tw::test::freshDir(QStringLiteral("thumb"));
    const QString path = bluePicture(dir);
    ASSERT_FALSE(path.isEmpty());
    const QString trace = dir + QStringLiteral("/trace.json");
    CheckProcess app({QStringLiteral("--thumbnail-check"), path, trace});

    Trace t = traceWhen(trace, [](const QJsonObject& d) { return d[QStringLiteral("thumbnail")].toBool(); });
    ASSERT_TRUE(t.ok) << "no card in the trace";
    EXPECT_TRUE(sortedCompact(t));
    EXPECT_EQ(t.doc[QStringLiteral("copies")].toInt(), 0);
    EXPECT_FALSE(t.doc[QStringLiteral("quickEditing")].toBool());
    EXPECT_EQ(t.doc[QStringLiteral("pins")].toArray().size(), 0);
    EXPECT_EQ(t.doc[QStringLiteral("notificationCenterLayers")].toArray().size(), 0);
    EXPECT_FALSE(t.doc.contains(QStringLiteral("editor")));
    // The card's frame (top-left points) holds its buttons.
    const QJsonArray frame = t.doc[QStringLiteral("frame")].toArray();
    ASSERT_EQ(frame.size(), 4);
    // This frame already counts from the top-left of the screen, as do the button positions, so
    // they go to the click without the flip the editor's frame needs.
    const QRectF card(frame[0].toDouble(), frame[1].toDouble(), frame[2].toDouble(), frame[3].toDouble());
    const QPoint edit = buttonAt(t.doc, QStringLiteral("Edit"));
    ASSERT_TRUE(card.contains(buttonAt(t.doc, QStringLiteral("Pin")))) << t.bytes.toStdString();
    // This also guards the click below: a missing button would be the point (0, 0), which lies
    // outside a card that is not at the screen's corner.
    ASSERT_TRUE(card.contains(edit));

    // A snap request photographs the card.
    writeFile(dir + QStringLiteral("/snap-request"), "card");
    QImage shot;
    ASSERT_TRUE(waitFor([&] { return shot.load(dir + QStringLiteral("/card.png")); }, 10000));
    EXPECT_NEAR(shot.width(), card.width(), 2);

    // Edit turns the card into quick edit.
    tw::test::clickAt(edit.x(), edit.y());
    t = traceWhen(trace, [](const QJsonObject& d) { return d[QStringLiteral("quickEditing")].toBool(); });
    EXPECT_TRUE(t.doc[QStringLiteral("quickEditing")].toBool()) << t.bytes.toStdString();
    EXPECT_TRUE(t.doc.contains(QStringLiteral("quickTool")));
    EXPECT_EQ(t.doc[QStringLiteral("quickMarks")].toArray().size(), 0);
    EXPECT_FALSE(t.doc[QStringLiteral("quickRegion")].toBool());
    EXPECT_TRUE(app.running());
}

TEST(ThumbnailCheckE2E, TheCardsPinFloatsThePictureOverTheGrabsPlace) {
    const QString dir = tw::test::freshDir(QStringLiteral("pin"));
    const QString path = bluePicture(dir);
    ASSERT_FALSE(path.isEmpty());
    const QString trace2 = dir + QStringLiteral("/trace.json");
    Trace t;
    // Pin: a pin of the picture over the grab's place, (200, 200) up from
    // the bottom-left, its content less the bands at its left and top.
    CheckProcess again({QStringLiteral("--thumbnail-check"), path, trace2});
    t = traceWhen(trace2, [](const QJsonObject& d) { return d[QStringLiteral("thumbnail")].toBool(); });
    const QPoint pin = buttonAt(t.doc, QStringLiteral("Pin"));
    tw::test::clickAt(pin.x(), pin.y());
    t = traceWhen(trace2, [](const QJsonObject& d) { return d[QStringLiteral("pins")].toArray().size() == 1; });
    const QJsonArray pinned = t.doc[QStringLiteral("pins")].toArray();
    ASSERT_EQ(pinned.size(), 1) << t.bytes.toStdString();
    const QJsonArray p = pinned[0].toArray();
    ASSERT_EQ(p.size(), 6);
    EXPECT_EQ(p[0].toDouble(), 200);
    // The place is given from the bottom, and the trace counts from the top: 1080 less 200 below
    // the picture less its height of 300 puts the top edge at 580.
    EXPECT_EQ(p[1].toDouble(), 1080 - 200 - 300);
    EXPECT_EQ(p[2].toDouble(), 400);
    EXPECT_EQ(p[3].toDouble(), 300);
    EXPECT_GT(p[4].toDouble(), 0);  // shown
    // The pinned card has gone; the check keeps running.
    EXPECT_FALSE(t.doc[QStringLiteral("thumbnail")].toBool());
    EXPECT_TRUE(again.running());

}

} // namespace

namespace {

TEST(MenuBarCheckE2E, ChoosingCopyFromTheItemsMenuCopiesAndFlashesTheCheckmark) {
    const QString dir = tw::test::freshDir(QStringLiteral("menubar"));
    const QString trace = dir + QStringLiteral("/trace.json");
    CheckProcess app({QStringLiteral("--menubar-check"), QStringLiteral("-"), trace});

    // A window number above 0 means that the item has a real window in the tray, so its frame can
    // be used for a click.
    Trace t = traceWhen(trace, [](const QJsonObject& d) { return d[QStringLiteral("buttonWindow")].toInteger() > 0; });
    ASSERT_TRUE(t.ok) << "no tray item";
    EXPECT_TRUE(sortedCompact(t));
    EXPECT_EQ(t.doc[QStringLiteral("shows")].toString(), QStringLiteral("wick"));
    EXPECT_EQ(t.doc[QStringLiteral("changes")].toArray().size(), 0);
    EXPECT_EQ(t.doc[QStringLiteral("menuOpens")].toInt(), 0);
    EXPECT_FALSE(t.doc[QStringLiteral("menuOpen")].toBool());
    const QJsonArray f = t.doc[QStringLiteral("frame")].toArray();
    ASSERT_EQ(f.size(), 4);
    // The click below aims at the middle of the item, which means nothing until the item has a
    // width.
    ASSERT_GT(f[2].toDouble(), 0);

    // A click on the item opens its menu; resting on "Copy" highlights it.
    tw::test::clickAt(int(f[0].toDouble() + f[2].toDouble() / 2), int(f[1].toDouble() + f[3].toDouble() / 2));
    t = traceWhen(trace, [](const QJsonObject& d) { return d[QStringLiteral("menuOpen")].toBool(); });
    EXPECT_EQ(t.doc[QStringLiteral("menuOpens")].toInt(), 1);
    // The menu hangs below the item, kept on the screen.
    const int itemX = std::min(int(f[0].toDouble()) + 40, 1920 - 60), itemY = int(f[1].toDouble() + f[3].toDouble()) + 10;
    tw::test::output(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(itemX), QString::number(itemY)});
    // Waiting for the highlight proves that the guessed point really lies on "Copy" before the
    // click is made there.
    t = traceWhen(trace, [](const QJsonObject& d) { return d[QStringLiteral("menuHighlighted")].toString() == QStringLiteral("Copy"); });
    ASSERT_EQ(t.doc[QStringLiteral("menuHighlighted")].toString(), QStringLiteral("Copy")) << t.bytes.toStdString();

    tw::test::clickAt(itemX, itemY);
    t = traceWhen(trace, [](const QJsonObject& d) { return d[QStringLiteral("menuFired")].toInt() == 1; });
    // The document that counts the chosen entry must already show the menu closed, since there is
    // no further wait.
    EXPECT_FALSE(t.doc[QStringLiteral("menuOpen")].toBool());
    EXPECT_EQ(t.doc[QStringLiteral("menuCloses")].toInt(), 1);
    EXPECT_EQ(t.doc[QStringLiteral("clipboard")].toString(), QStringLiteral("Copied from the menu bar check"));
    // The checkmark, then about 0.9 s later the icon again.
    t = traceWhen(trace, [](const QJsonObject& d) { return d[QStringLiteral("changes")].toArray().size() == 2; }, 5000);
    const QJsonArray changes = t.doc[QStringLiteral("changes")].toArray();
    // Each change is a pair, the name of what the item shows and a time in seconds. Two entries
    // are needed before the indexing below.
    ASSERT_EQ(changes.size(), 2) << t.bytes.toStdString();
    EXPECT_EQ(changes[0].toArray()[0].toString(), QStringLiteral("check"));
    EXPECT_EQ(changes[1].toArray()[0].toString(), QStringLiteral("wick"));
    // The checkmark may stay from 0.6 to 1.2 seconds, which leaves room for a late timer on a busy
    // machine.
    EXPECT_NEAR(changes[1].toArray()[1].toDouble() - changes[0].toArray()[1].toDouble(), 0.9, 0.3);
    EXPECT_EQ(t.doc[QStringLiteral("shows")].toString(), QStringLiteral("wick"));
}

} // namespace

namespace {

// The banner is driven by words written to the request file, and each step waits for the trace to
// show the result before the next word is written. The press count runs on through the test, so
// the second press is awaited as 2.
TEST(BannerCheckE2E, ShowsTheAskedBannersAndPressesTheirButton) {
    const QString dir = tw::test::freshDir(QStringLiteral("banner"));
    const QString trace = dir + QStringLiteral("/trace.json"), request = dir + QStringLiteral("/banner-request");
    CheckProcess app({QStringLiteral("--banner-check"), QStringLiteral("-"), trace});
    // With no banner the key is absent and this gives an empty string, which matches none of the
    // titles waited for.
    const auto title = [](const QJsonObject& d) { return d[QStringLiteral("title")].toString(); };

    // The first trace that can be read will do, because no banner has been asked for and there is
    // no state to wait for.
    Trace t = traceWhen(trace, [](const QJsonObject&) { return true; });
    ASSERT_TRUE(t.ok);
    EXPECT_TRUE(sortedCompact(t));
    EXPECT_EQ(t.doc[QStringLiteral("asked")].toString(), QStringLiteral("none"));
    EXPECT_EQ(t.doc[QStringLiteral("presses")].toInt(), 0);
    for (const char* key : {"title", "frame", "alpha", "button", "close"}) EXPECT_FALSE(t.doc.contains(QLatin1String(key)));

    writeFile(request, "note\n");
    t = traceWhen(trace, [&](const QJsonObject& d) { return title(d) == QStringLiteral("No text found"); });
    EXPECT_EQ(t.doc[QStringLiteral("asked")].toString(), QStringLiteral("note"));
    EXPECT_FALSE(t.doc.contains(QStringLiteral("button")));
    EXPECT_FALSE(QFileInfo::exists(request));

    // The action button swaps the text between one line and its own lines.
    writeFile(request, "button");
    t = traceWhen(trace, [&](const QJsonObject& d) {
        // Waiting for full alpha as well as the title means that the frame and the button are read
        // from a banner that has finished appearing.
        return title(d) == QStringLiteral("Text copied to the clipboard") && d[QStringLiteral("alpha")].toDouble() == 1;
    });
    const QJsonArray frame = t.doc[QStringLiteral("frame")].toArray();
    ASSERT_EQ(frame.size(), 4) << t.bytes.toStdString();
    const QRectF panel(frame[0].toDouble(), frame[1].toDouble(), frame[2].toDouble(), frame[3].toDouble());
    const QJsonArray b = t.doc[QStringLiteral("button")].toArray();
    ASSERT_EQ(b.size(), 2);
    const QPoint button(int(b[0].toDouble()), int(b[1].toDouble()));
    ASSERT_TRUE(panel.contains(button));
    tw::test::clickAt(button.x(), button.y());
    t = traceWhen(trace, [](const QJsonObject& d) { return d[QStringLiteral("presses")].toInt() == 1; });
    EXPECT_EQ(title(t.doc), QStringLiteral("Text copied on one line"));
    // The pointer rests on the banner: its close mark shows, inside it.
    const QJsonArray c = t.doc[QStringLiteral("close")].toArray();
    ASSERT_EQ(c.size(), 2) << t.bytes.toStdString();
    // The margin of 12 accepts a mark whose point lies slightly past the panel's edge, as a mark
    // sitting on a corner does.
    EXPECT_TRUE(panel.adjusted(-12, -12, 12, 12).contains(QPointF(c[0].toDouble(), c[1].toDouble())));
    // The button's place is read again because the press changed the banner's text, and the button
    // may have moved with it.
    const QJsonArray b2 = t.doc[QStringLiteral("button")].toArray();
    tw::test::clickAt(int(b2[0].toDouble()), int(b2[1].toDouble()));
    t = traceWhen(trace, [](const QJsonObject& d) { return d[QStringLiteral("presses")].toInt() == 2; });
    EXPECT_EQ(title(t.doc), QStringLiteral("Text copied to the clipboard"));

    // A word that is no kind closes the banner; the word stays asked.
    writeFile(request, "Note");
    t = traceWhen(trace, [](const QJsonObject& d) { return !d.contains(QStringLiteral("title")); });
    EXPECT_FALSE(t.doc.contains(QStringLiteral("title")));
    EXPECT_EQ(t.doc[QStringLiteral("asked")].toString(), QStringLiteral("Note"));
    EXPECT_TRUE(app.running());
}

} // namespace

namespace {

// The tab positions and the frame come from the first trace and serve for both later tab clicks.
// Tabs may differ in height, but the window's top-left corner must not move when the shown tab
// changes.
TEST(SettingsCheckE2E, LocatesTheTabsAndTheControlsOfTheShownTabInTheAskedLook) {
    const QString dir = tw::test::freshDir(QStringLiteral("settings"));
    const QString trace = dir + QStringLiteral("/trace.json");
    CheckProcess app({QStringLiteral("--settings-check"), QStringLiteral("-"), trace, QStringLiteral("--look"),
                      QStringLiteral("dark")});

    Trace t = traceWhen(trace, [](const QJsonObject& d) { return d[QStringLiteral("key")].toBool(); });
    ASSERT_TRUE(t.ok) << "no key settings window";
    EXPECT_TRUE(sortedCompact(t));
    EXPECT_TRUE(t.doc[QStringLiteral("dark")].toBool());
    EXPECT_EQ(t.doc[QStringLiteral("windowLook")].toString(), QString());
    EXPECT_EQ(t.doc[QStringLiteral("windowGround")].toString(), QString());
    // The window's content has to be exactly as high as the tab it shows. This is repeated after
    // both tab changes to prove that the window follows.
    EXPECT_EQ(t.doc[QStringLiteral("contentHeight")].toDouble(), t.doc[QStringLiteral("tabHeight")].toDouble());
    EXPECT_TRUE(t.doc[QStringLiteral("rows")].toArray().contains(QStringLiteral("Open at login")));
    EXPECT_TRUE(t.doc[QStringLiteral("fields")].toObject().isEmpty());
    const QJsonArray tabs = t.doc[QStringLiteral("tabs")].toArray();
    // The program's seven tabs, its Shortcuts tab among them.
    ASSERT_EQ(tabs.size(), 7);
    // Strictly growing x positions show that the array runs from left to right, so index 1 is the
    // second tab and index 6 the last of the seven.
    for (qsizetype i = 1; i < tabs.size(); ++i)
        EXPECT_LT(tabs[i - 1].toArray()[0].toDouble(), tabs[i].toArray()[0].toDouble());

    // Tabs are clicked where the trace puts them (window points from the
    // frame's top-left corner).
    const QJsonArray frame = t.doc[QStringLiteral("frame")].toArray();
    const double left = frame[0].toDouble(), top = 1080 - frame[1].toDouble() - frame[3].toDouble();
    const auto clickTab = [&](qsizetype i) {
        const QJsonArray at = tabs[i].toArray();
        tw::test::clickAt(int(left + at[0].toDouble()), int(top + at[1].toDouble()));
    };

    // The second tab sets the program's hot keys and holds the import row.
    clickTab(1);
    // A button found on this tab is the sign that the change has happened; reading the rows sooner
    // could give those of the first tab.
    t = traceWhen(trace, [](const QJsonObject& d) {
        return d[QStringLiteral("buttons")].toObject().contains(QStringLiteral("Restore Defaults"));
    });
    const QJsonObject buttons = t.doc[QStringLiteral("buttons")].toObject();
    EXPECT_TRUE(buttons.contains(QStringLiteral("Restore Defaults"))) << t.bytes.toStdString();
    // The title ends in the single ellipsis character, not three dots, and would not be found if
    // typed with dots.
    EXPECT_TRUE(buttons.contains(QStringLiteral("Import\u2026"))) << t.bytes.toStdString();
    const QJsonArray rows = t.doc[QStringLiteral("rows")].toArray();
    for (const char* action : {"Copy Area", "Copy Screen", "Copy Text", "Scroll Capture"})
        EXPECT_TRUE(rows.contains(QString::fromLatin1(action))) << action << " " << t.bytes.toStdString();
    EXPECT_EQ(t.doc[QStringLiteral("contentHeight")].toDouble(), t.doc[QStringLiteral("tabHeight")].toDouble());

    // The last tab shows the upload fields; the secret's field never
    // reports its text.
    clickTab(6);
    t = traceWhen(trace, [](const QJsonObject& d) { return !d[QStringLiteral("fields")].toObject().isEmpty(); });
    const QJsonObject fields = t.doc[QStringLiteral("fields")].toObject();
    ASSERT_FALSE(fields.isEmpty()) << t.bytes.toStdString();
    // This records that a secure field was met at all. Without it the loop would pass when no
    // field is marked secure, and the rule about its text would go untested.
    bool secure = false;
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        const QJsonObject f = it.value().toObject();
        if (!f[QStringLiteral("secure")].toBool()) continue;
        secure = true;
        EXPECT_EQ(f[QStringLiteral("value")].toString(), QString());
    }
    EXPECT_TRUE(secure) << t.bytes.toStdString();
    // The rows are those of the shown tab, so one from the first tab must be gone.
    EXPECT_FALSE(t.doc[QStringLiteral("rows")].toArray().contains(QStringLiteral("Open at login")));
    EXPECT_EQ(t.doc[QStringLiteral("contentHeight")].toDouble(), t.doc[QStringLiteral("tabHeight")].toDouble());
}

} // namespace

namespace {

// Presses at one point, moves to the other in ten steps and releases there, so the program sees a
// path and not a single jump.
void drag(QPoint from, QPoint to) {
    const auto xdo = [](const QStringList& args) { tw::test::output(QStringLiteral("xdotool"), args); };
    xdo({QStringLiteral("mousemove"), QString::number(from.x()), QString::number(from.y())});
    xdo({QStringLiteral("mousedown"), QStringLiteral("1")});
    for (int i = 1; i <= 10; ++i) {
        // Each point is worked out from the start, so rounding does not add up, and step 10 lands
        // exactly on the end. A drag across 160 by 80 moves 16 by 8 at a time.
        const QPoint p = from + (to - from) * i / 10;
        xdo({QStringLiteral("mousemove"), QString::number(p.x()), QString::number(p.y())});
        tw::test::spin(15);
    }
    xdo({QStringLiteral("mouseup"), QStringLiteral("1")});
}

// One card is taken through quick edit, Done, quick edit again and the full editor. The arrow must
// outlive Done for the editor to receive it, and both copies add to the same count.
TEST(ThumbnailCheckE2E, QuickEditCopiesToTheCheckAndHandsItsMarksToTheEditor) {
    const QString dir = tw::test::freshDir(QStringLiteral("quick"));
    const QString path = bluePicture(dir);
    ASSERT_FALSE(path.isEmpty());
    const QString trace = dir + QStringLiteral("/trace.json"), copy = dir + QStringLiteral("/copy.png");
    CheckProcess app({QStringLiteral("--thumbnail-check"), path, trace, copy});
    // The button is waited for first, since it may appear only after the previous step has taken
    // effect. The assertion inside ends this lambda and not the whole test, so the steps after a
    // failed click still run, and the first failure reported is the one to read.
    const auto clickButton = [&](const QString& title) {
        const Trace now = traceWhen(trace, [&](const QJsonObject& d) { return !buttonAt(d, title).isNull(); });
        const QPoint at = buttonAt(now.doc, title);
        ASSERT_FALSE(at.isNull()) << title.toStdString() << " " << now.bytes.toStdString();
        tw::test::clickAt(at.x(), at.y());
    };

    // An arrow drawn in quick edit.
    clickButton(QStringLiteral("Edit"));
    Trace t = traceWhen(trace, [](const QJsonObject& d) { return d[QStringLiteral("quickEditing")].toBool(); });
    ASSERT_TRUE(t.doc[QStringLiteral("quickEditing")].toBool());
    clickButton(QStringLiteral("Arrow"));
    t = traceWhen(trace, [](const QJsonObject& d) { return d[QStringLiteral("quickTool")].toString() == QStringLiteral("arrow"); });
    const QJsonArray f = t.doc[QStringLiteral("frame")].toArray();
    ASSERT_EQ(f.size(), 4);
    const QPoint mid(int(f[0].toDouble() + f[2].toDouble() / 2), int(f[1].toDouble() + f[3].toDouble() / 2));
    // The drag crosses the middle of the card, from 80 left and 40 above to 80 right and 40 below,
    // to keep it on the picture and away from the card's edges.
    drag(mid - QPoint(80, 40), mid + QPoint(80, 40));
    t = traceWhen(trace, [](const QJsonObject& d) { return d[QStringLiteral("quickMarks")].toArray().size() == 1; });
    ASSERT_EQ(t.doc[QStringLiteral("quickMarks")].toArray(), QJsonArray{QStringLiteral("arrow")}) << t.bytes.toStdString();

    // Done copies the edit: counted, written to the copy path, not the clipboard.
    clickButton(QStringLiteral("Done"));
    t = traceWhen(trace, [](const QJsonObject& d) { return d[QStringLiteral("copies")].toInt() == 1; });
    EXPECT_EQ(t.doc[QStringLiteral("copies")].toInt(), 1);
    QImage copied;
    ASSERT_TRUE(waitFor([&] { return copied.load(copy); }, 10000));
    EXPECT_EQ(copied.size(), QSize(400, 300));
    int arrowPixels = 0;
    // Every second pixel each way is looked at, 200 x 150 = 30000 samples in all, and more than 50
    // must differ from the plain blue. That is enough to prove a drawn mark without fixing its
    // exact shape.
    for (int y = 0; y < copied.height(); y += 2)
        for (int x = 0; x < copied.width(); x += 2)
            if (copied.pixelColor(x, y) != QColor(30, 120, 200)) ++arrowPixels;
    EXPECT_GT(arrowPixels, 50) << "no arrow in the copy";
    EXPECT_TRUE(QGuiApplication::clipboard()->text().isEmpty());
    // Only the raw bytes are used here, as the file is a picture and not a trace. They are
    // compared again after the editor's copy, to show that it left this file alone.
    const QByteArray cardCopy = tw::test::readTrace(copy).bytes;

    // The kept marks go to a real editor, which the trace follows; its copy
    // only counts.
    clickButton(QStringLiteral("Edit"));
    clickButton(QStringLiteral("All Tools"));
    t = traceWhen(trace, [](const QJsonObject& d) {
        // The editor's state is an object nested in the card's trace. While there is no editor,
        // the missing key reads as an empty object and the condition is false.
        return d[QStringLiteral("editor")].toObject()[QStringLiteral("key")].toBool();
    });
    const QJsonObject editor = t.doc[QStringLiteral("editor")].toObject();
    ASSERT_FALSE(editor.isEmpty()) << t.bytes.toStdString();
    EXPECT_EQ(editor[QStringLiteral("marks")].toArray(), QJsonArray{QStringLiteral("arrow")});
    EXPECT_TRUE(editor[QStringLiteral("visibleWindow")].toBool());
    tw::test::output(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+c")});
    // The count carries on from the 1 that Done left, so the editor's copy makes it 2.
    t = traceWhen(trace, [](const QJsonObject& d) { return d[QStringLiteral("copies")].toInt() == 2; });
    EXPECT_EQ(t.doc[QStringLiteral("copies")].toInt(), 2);
    EXPECT_EQ(tw::test::readTrace(copy).bytes, cardCopy);

    // A snap request now photographs the editor.
    writeFile(dir + QStringLiteral("/snap-request"), "editor");
    QImage shot;
    ASSERT_TRUE(waitFor([&] { return shot.load(dir + QStringLiteral("/editor.png")); }, 10000));
    // The width is compared with the editor's frame, so a snap of the card would not pass unless
    // the two were equally wide.
    EXPECT_NEAR(shot.width(), editor[QStringLiteral("frame")].toArray()[2].toDouble(), 4);
}

} // namespace
