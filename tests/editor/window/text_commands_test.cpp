// The editor's text commands on rendered text with the real recognizer:
// Copy Text puts a sentence on the clipboard (only the region's text when
// there is a region), a picture without text says so and a failed reading
// says that instead; Copy This Part copies the region's pixels; Redact
// Sensitive Text covers each whole match with a dark box, one undo for all.
#include "editor/canvas/canvas_controller.h"
#include "editor/window/editor_status_bar.h"
#include "text_pictures.h"
#include "window_fixtures.h"
#include "support/made_clipboard.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QMimeData>
#include <QUndoStack>
#include <gtest/gtest.h>

namespace tw::test {
namespace {

struct TextEditor {
    EditorWindowController e;
    explicit TextEditor(const QImage& picture) : e(picture, std::nullopt, std::nullopt, true, 1, Rect(0, 0, 1920, 1080)) {}
    CanvasController& c() { return *e.canvas(); }
    QString shown() const { return e.statusBar()->hintLabel()->text(); }
    // Waits for the status bar to show something other than the command's
    // own first message (a quick reading may already have replaced it), nor
    // what it showed `before` the command (one that reads the whole
    // picture starts once it is made on a pool).
    QString outcome(const QString& started, const QString& before = {}) {
        waitFor([&] { return shown() != started && (before.isEmpty() || shown() != before); }, 60000);
        return shown();
    }
};

QString clipboardText() { return QGuiApplication::clipboard()->text(); }
void setClipboardText(const QString& text) { QGuiApplication::clipboard()->setText(text); }

QImage blank() {
    QImage white(360, 140, QImage::Format_RGB32);
    white.fill(Qt::white);
    return white;
}

class EditorTextCommands : public ::testing::Test {
protected:
    void TearDown() override { qunsetenv("TESSDATA_PREFIX"); }
};

TEST_F(EditorTextCommands, CopyTextPutsTheSentenceOnTheClipboardAndARegionReadsOnlyItself) {
    const TextPicture pic = drawLines({QStringLiteral("The quick brown fox jumps"), QStringLiteral("over the lazy dog")}, 26);
    TextEditor t(pic.image);
    setClipboardText(QStringLiteral("before"));
    QString before = t.shown();
    t.e.copyText();
    EXPECT_EQ(t.outcome(QStringLiteral("Reading text"), before), QStringLiteral("Copied the text"));
    EXPECT_EQ(clipboardText(), QStringLiteral("The quick brown fox jumps\nover the lazy dog"));

    // A region around the second line only.
    const Rect lower = pic.lines[1].ink;
    t.c().setRegionSelection(Rect(lower.minX() - 8, lower.minY() - 8, lower.width() + 16, lower.height() + 16));
    t.c().regionActionChosen(RegionAction::copyText);  // the region bar's button
    EXPECT_EQ(t.outcome(QStringLiteral("Reading text")), QStringLiteral("Copied the text"));
    EXPECT_EQ(clipboardText(), QStringLiteral("over the lazy dog"));

    // The region as a picture: its pixels, one point a pixel.
    QGuiApplication::clipboard()->clear();
    t.c().regionActionChosen(RegionAction::copy);
    // Said once the part's PNG is made.
    EXPECT_TRUE(waitFor([&] { return t.shown() == QStringLiteral("Copied this part"); }, 10000)) << t.shown().toStdString();
    EXPECT_EQ(t.e.memory().hintUses(QStringLiteral("cmd-c")), 1);
    const QMimeData* data = madeClipboard();
    ASSERT_TRUE(data && data->hasFormat(QStringLiteral("image/png")));
    const QImage copied = QImage::fromData(data->data(QStringLiteral("image/png")), "PNG");
    EXPECT_EQ(copied.size(), QSize(int(lower.width() + 16), int(lower.height() + 16)));
}

TEST_F(EditorTextCommands, NoTextIsSaidSoAndAFailedReadingIsNeverNothingFound) {
    // A picture without text: nothing copied, nothing covered.
    TextEditor empty(blank());
    setClipboardText(QStringLiteral("kept"));
    QString before = empty.shown();
    empty.e.copyText();
    EXPECT_EQ(empty.outcome(QStringLiteral("Reading text"), before), QStringLiteral("No text here"));
    EXPECT_EQ(clipboardText(), QStringLiteral("kept"));
    empty.e.redactSensitive();
    EXPECT_EQ(empty.outcome(QStringLiteral("Looking for sensitive text")), QStringLiteral("Nothing sensitive found"));
    EXPECT_TRUE(empty.c().annotations().empty());

    // No recognition model installed: the reading fails, for text and for
    // sensitive text alike, with a log line; the clipboard keeps its text.
    qputenv("TESSDATA_PREFIX", QFile::encodeName(freshDir(QStringLiteral("no-models"))));
    const TextPicture pic = drawLines({QStringLiteral("Card 4111 1111 1111 1111 expires")}, 24);
    TextEditor broken(pic.image);
    CaughtLog log;
    before = broken.shown();
    broken.e.copyText();
    EXPECT_EQ(broken.outcome(QStringLiteral("Reading text"), before), QStringLiteral("Text recognition failed"));
    EXPECT_EQ(clipboardText(), QStringLiteral("kept"));
    EXPECT_TRUE(log.has(QStringLiteral("editor ocr failed")));
    broken.e.redactSensitive();
    EXPECT_EQ(broken.outcome(QStringLiteral("Looking for sensitive text")), QStringLiteral("Text recognition failed"));
    EXPECT_TRUE(broken.c().annotations().empty());
    EXPECT_EQ(broken.c().annotationUndoManager().count(), 0);
}

TEST_F(EditorTextCommands, RedactionCoversEveryWholeMatchAsOneUndoStep) {
    const TextPicture pic = drawLines({QStringLiteral("Mail bob@example.com please"),
                                       QStringLiteral("Card 4111 1111 1111 1111 expires"),
                                       QStringLiteral("Nothing secret on this line")},
                                      22);
    TextEditor t(pic.image);
    t.c().setAnnotations({arrowOf(1)});
    t.e.redactSensitive();
    EXPECT_EQ(t.outcome(QStringLiteral("Looking for sensitive text")),
              QStringLiteral("Covered 2 items. Ctrl-Z brings them back"));
    const std::vector<Annotation> marks = t.c().annotations();
    ASSERT_EQ(marks.size(), 3u);
    EXPECT_EQ(marks[0], arrowOf(1)) << "added after the marks already there";
    for (size_t i = 1; i < 3; ++i) {
        const Annotation& m = marks[i];
        EXPECT_EQ(m.tool, AnnotationTool::rect);
        EXPECT_TRUE(m.fill);
        EXPECT_FALSE(m.fillColor.has_value());
        EXPECT_FALSE(m.fillOpacity.has_value());
        EXPECT_EQ(m.strokeColor, (AnnotationRGBA{0.07, 0.07, 0.07, 1.0}));
        EXPECT_DOUBLE_EQ(m.strokeWidth, 1);
    }

    // In the finished picture no ink of the address or of any group of the
    // card number shows: every pixel there is the dark box.
    const QImage flat = t.e.flatten();
    const auto covered = [&flat](const Rect& ink) {
        for (int y = int(flat.height() - ink.maxY()); y < int(flat.height() - ink.minY()); ++y)
            for (int x = int(ink.minX()); x < int(ink.maxX()); ++x) {
                const QColor p = flat.pixelColor(x, y);
                if (p.red() > 40 || p.green() > 40 || p.blue() > 40) return false;
            }
        return true;
    };
    EXPECT_TRUE(covered(pic.lines[0].words[1])) << "the address";
    for (size_t w = 1; w <= 4; ++w) EXPECT_TRUE(covered(pic.lines[1].words[w])) << "card group " << w;
    EXPECT_FALSE(covered(pic.lines[1].words[0])) << "the word before the number shows";
    EXPECT_FALSE(covered(pic.lines[2].words[0]));

    // One undo takes both boxes away.
    t.c().annotationUndoManager().undo();
    EXPECT_EQ(t.c().annotations(), std::vector<Annotation>{arrowOf(1)});
    EXPECT_EQ(t.c().annotationUndoManager().undoText(), QString());
}

// After Rasterize has baked a backdrop into the picture, the text sits
// further in: redaction reads the picture as it is now and its boxes land
// on the text, not where the text lay in the grab.
TEST_F(EditorTextCommands, RedactionAfterRasterizeCoversTheTextWhereItNowLies) {
    const TextPicture pic = drawLines({QStringLiteral("Mail bob@example.com please"),
                                       QStringLiteral("Server 192.168.20.117 is up")},
                                      22);
    TextEditor t(pic.image);
    Backdrop framed = t.e.backdrop();
    framed.enabled = true;
    framed.padding = 0.2;
    t.e.backdropEdited(framed);
    t.e.doRasterize();
    ASSERT_FALSE(t.e.backdrop().enabled);
    const QImage baked = t.e.currentPicture();
    ASSERT_GT(baked.width(), pic.image.width());
    // The picture sits centred on its frame.
    const double dx = (baked.width() - pic.image.width()) / 2.0, dy = (baked.height() - pic.image.height()) / 2.0;
    ASSERT_GT(dx, 10);

    t.e.redactSensitive();
    EXPECT_EQ(t.outcome(QStringLiteral("Looking for sensitive text")),
              QStringLiteral("Covered 2 items. Ctrl-Z brings them back"));

    // The finished picture, read back: the address and the IP are dark
    // boxes where their ink now lies; the words beside them still show.
    const QImage flat = t.e.flatten();
    ASSERT_EQ(flat.size(), baked.size());
    const auto dark = [&](const Rect& ink) {
        const Rect at = ink.offsetBy(dx, dy);
        int light = 0;
        for (int y = int(flat.height() - at.maxY()); y < int(flat.height() - at.minY()); ++y)
            for (int x = int(at.minX()); x < int(at.maxX()); ++x) {
                const QColor p = flat.pixelColor(x, y);
                if (p.alpha() != 255 || p.red() > 40 || p.green() > 40 || p.blue() > 40) ++light;
            }
        return light == 0;
    };
    EXPECT_TRUE(dark(pic.lines[0].words[1])) << "the address";
    EXPECT_TRUE(dark(pic.lines[1].words[1])) << "the IP";
    EXPECT_FALSE(dark(pic.lines[0].words[0]));
    EXPECT_FALSE(dark(pic.lines[1].words[2]));
}

// Switching the marker's snapping on in the properties bar snaps the
// selected stroke to the words under it, read by the real recognizer.
TEST_F(EditorTextCommands, SnappingSwitchedOnSnapsTheSelectedMarker) {
    const TextPicture pic = drawLines({QStringLiteral("Snap this line of words")}, 26);
    TextEditor t(pic.image);
    const DrawnLine& line = pic.lines[0];
    Annotation marker = markOf(AnnotationTool::highlighter, 8, 1);
    marker.points = {Point(line.words[1].midX(), line.ink.midY()), Point(line.words[3].midX(), line.ink.midY())};
    marker.regions.reset();
    t.c().commitChange({}, {marker}, QStringLiteral("marker"));
    t.c().previewSetSelected(marker.id);
    t.e.propertiesTextOnlyChanged();
    const Annotation snapped = t.c().annotations()[0];
    ASSERT_TRUE(snapped.regions);
    ASSERT_EQ(snapped.regions->size(), 1u);
    EXPECT_LT(snapped.regions->front().minX(), line.words[1].minX() + 0.5);
    EXPECT_GT(snapped.regions->front().maxX(), line.words[3].maxX() - 0.5);
    EXPECT_NE(t.shown(), QStringLiteral("No text under this mark"));
}

} // namespace
} // namespace tw::test
