// The registry of open editors: opening puts marks back (the card's as
// undoable steps, else the row's saved session, also after a restart), a
// row opened twice keeps one editor, editors cascade, and the last closed
// editor can be reopened, except once the program quits.
#include "window_fixtures.h"

#include "editor/canvas/canvas_controller.h"
#include "editor/compositor/editor_compositor.h"
#include "editor/model/annotation_json.h"
#include "editor/window/editor_registry.h"
#include "editor/window/editor_status_bar.h"
#include "system/defaults.h"

#include <QCoreApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRandomGenerator>
#include <QTimer>
#include <cstring>
#include <deque>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUndoStack>
#include <QWidget>
#include <gtest/gtest.h>

namespace tw::test {
namespace {

class Registry : public ::testing::Test {
protected:
    void SetUp() override {
        clearSessions();
        registry = std::make_unique<EditorRegistry>();
    }
    void TearDown() override {
        for (EditorWindowController* e : registry->openEditors()) e->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        registry.reset();
    }
    static EditorOpenRequest grab(std::optional<int64_t> row) {
        EditorOpenRequest r;
        r.picture = desk(400, 300);
        r.historyID = row;
        r.visibleFrame = Rect(0, 0, 1920, 1080);
        r.pointScale = 1;
        return r;
    }
    // Reopens the last closed editor as Reopen Last Editor does, its kept
    // picture read back here (the program reads it on a pool); false when
    // there is none.
    bool reopenLast() {
        std::optional<EditorOpenRequest> r = registry->reopenRequest();
        if (!r) return false;
        r->picture = registry->lastClosed()->image.image();
        if (r->picture.isNull()) return false;
        registry->open(*r);
        return true;
    }
    // Opens and waits for the session file to be read.
    EditorWindowController* openRead(const EditorOpenRequest& r) {
        EditorWindowController* e = registry->open(r);
        EXPECT_TRUE(waitFor([e] { return !e->sessionLoading(); }));
        return e;
    }
    std::unique_ptr<EditorRegistry> registry;
};

TEST_F(Registry, ARowsSavedMarksComeBackAfterARestartWithoutAnUndoStep) {
    // One run of the program: the user marks row 12 and closes.
    EditorWindowController* first = registry->open(grab(12));
    first->canvas()->commitChange({}, {arrowOf(1), arrowOf(2)}, QStringLiteral("arrow"));
    first->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // The next run: a new registry reads the file.
    registry = std::make_unique<EditorRegistry>();
    EditorWindowController* again = openRead(grab(12));
    EXPECT_EQ(again->canvas()->annotations(), (std::vector<Annotation>{arrowOf(1), arrowOf(2)}));
    EXPECT_FALSE(again->canvas()->annotationUndoManager().canUndo());
    EXPECT_FALSE(again->canvas()->zoomScale()) << "fitted";
    EXPECT_TRUE(again->window()->isVisible());
    ASSERT_TRUE(again->use());
    EXPECT_EQ(again->use()->handedMarks, 0);
}

TEST_F(Registry, TheCardsMarksWinOverTheSavedSessionOneStepEach) {
    EditorSessionStore::save({arrowOf(9)}, 13, sessionFolder());
    EditorOpenRequest r = grab(13);
    r.marks = {arrowOf(1), arrowOf(2)};
    EditorWindowController* e = registry->open(r);
    EXPECT_EQ(e->canvas()->annotations(), r.marks);
    EXPECT_EQ(e->canvas()->annotationUndoManager().count(), 2);
    EXPECT_EQ(e->use()->handedMarks, 2);
}

TEST_F(Registry, ADamagedSessionOpensEmptyAndAMarkThatDoesNotReadIsLeftOut) {
    writeAll(sessionFile(14), R"({"annotations":[)");
    EditorWindowController* damaged = openRead(grab(14));
    EXPECT_TRUE(damaged->canvas()->annotations().empty());
    // The first save sets the damaged file aside.
    damaged->canvas()->commitChange({}, {arrowOf(1)}, QStringLiteral("arrow"));
    damaged->flushSessionSave();
    EXPECT_EQ(readAll(sessionFile(14) + QStringLiteral(".bad")), QByteArray(R"({"annotations":[)"));

    QJsonArray marks;
    marks.append(*markToJson(arrowOf(1)));
    marks.append(QJsonObject{{QStringLiteral("tool"), QStringLiteral("arrow")}});  // no id, no points
    marks.append(*markToJson(arrowOf(2)));
    writeAll(sessionFile(15), QJsonDocument(QJsonObject{{QStringLiteral("annotations"), marks}}).toJson());
    CaughtLog log;
    EditorWindowController* partial = openRead(grab(15));
    EXPECT_EQ(partial->canvas()->annotations(), (std::vector<Annotation>{arrowOf(1), arrowOf(2)}));
    EXPECT_TRUE(log.has(QStringLiteral("skipped")));
}

// The session file is read off the GUI thread: the editor is there, its
// picture shown, before its marks are; they join it when read.
TEST_F(Registry, TheWindowShowsThePictureAtOnceAndTheMarksWhenRead) {
    std::vector<Annotation> saved;
    for (int i = 0; i < 2000; ++i) saved.push_back(arrowOf(i % 90 + 1));
    for (size_t i = 0; i < saved.size(); ++i) saved[i].id = QUuid::createUuid();
    EditorSessionStore::save(saved, 21, sessionFolder());

    EditorWindowController* e = registry->open(grab(21));
    EXPECT_TRUE(e->window()->isVisible());
    EXPECT_TRUE(e->sessionLoading()) << "the file is read in the background";
    EXPECT_TRUE(e->canvas()->annotations().empty());
    ASSERT_TRUE(waitFor([e] { return !e->sessionLoading(); }));
    EXPECT_EQ(e->canvas()->annotations(), saved);
    EXPECT_FALSE(e->canvas()->annotationUndoManager().canUndo());

    // A mark drawn before the file is read stays, above the saved ones, and
    // the file written afterwards holds both.
    EditorSessionStore::save(saved, 22, sessionFolder());
    EditorWindowController* drawnOn = registry->open(grab(22));
    ASSERT_TRUE(drawnOn->sessionLoading());
    drawnOn->canvas()->commitChange({}, {arrowOf(99)}, QStringLiteral("arrow"));
    drawnOn->flushSessionSave();  // no write while the file is read
    EXPECT_EQ(EditorSessionStore::load(22, sessionFolder())->annotations, saved);
    ASSERT_TRUE(waitFor([drawnOn] { return !drawnOn->sessionLoading(); }));
    std::vector<Annotation> both = saved;
    both.push_back(arrowOf(99));
    EXPECT_EQ(drawnOn->canvas()->annotations(), both);
    drawnOn->flushSessionSave();
    EXPECT_EQ(EditorSessionStore::load(22, sessionFolder())->annotations, both);

    // Closed while the file is still read: nothing of either is lost.
    EditorSessionStore::save(saved, 23, sessionFolder());
    EditorWindowController* quick = registry->open(grab(23));
    ASSERT_TRUE(quick->sessionLoading());
    quick->canvas()->commitChange({}, {arrowOf(98)}, QStringLiteral("arrow"));
    quick->close();
    std::vector<Annotation> kept = saved;
    kept.push_back(arrowOf(98));
    EXPECT_EQ(EditorSessionStore::load(23, sessionFolder())->annotations, kept);
}

// A mark holding absurd but finite numbers is skipped with one log line,
// the rest load and the editor works; marks that do not read or were
// skipped are written back as they stood.
TEST_F(Registry, AMarkOutOfRangeIsSkippedAndKeptForTheNextSave) {
    Annotation absurd = markOf(AnnotationTool::pen, 4, 5);
    absurd.points = {Point(-1e308, -1e308), Point(1e308, 1e308)};
    QJsonObject absurdJson = *markToJson(absurd);
    const QJsonObject unreadable{{QStringLiteral("tool"), QStringLiteral("lasso")}, {QStringLiteral("later"), 7}};
    Annotation far = arrowOf(3);  // within the numbers' range, far outside any picture that can be drawn
    far.points = {Point(20, 20), Point(9e6, 9e6)};
    const QJsonObject farJson = *markToJson(far);
    QJsonArray marks;
    marks.append(*markToJson(arrowOf(1)));
    marks.append(absurdJson);
    marks.append(unreadable);
    marks.append(farJson);
    marks.append(*markToJson(arrowOf(2)));
    writeAll(sessionFile(31), QJsonDocument(QJsonObject{{QStringLiteral("annotations"), marks}}).toJson());

    CaughtLog log;
    EditorWindowController* e = openRead(grab(31));
    EXPECT_EQ(e->canvas()->annotations(), (std::vector<Annotation>{arrowOf(1), arrowOf(2)}));
    const auto lines = [&](const QString& part) {
        int n = 0;
        for (const QString& l : log.lines()) n += l.contains(part);
        return n;
    };
    EXPECT_EQ(lines(QStringLiteral("editor session mark 2 of 5 skipped")), 1) << log.lines().join(u'\n').toStdString();
    EXPECT_EQ(lines(QStringLiteral("editor session mark 3 of 5 skipped")), 1);
    EXPECT_EQ(lines(QStringLiteral("editor session mark 4 of 5 skipped")), 1);
    EXPECT_EQ(lines(QStringLiteral("skipped")), 3);

    // The editor works: the picture's size, a finished picture to copy.
    e->stateChanged();
    EXPECT_EQ(e->statusBar()->sizeText(), QStringLiteral("400 \u00D7 300"));
    const QImage flat = e->flatten();
    EXPECT_EQ(flat.size(), QSize(400, 300));

    // Written back: the marks on the canvas, then the three kept as they stood.
    e->canvas()->commitChange(e->canvas()->annotations(), {arrowOf(1)}, QStringLiteral("delete"));
    e->flushSessionSave();
    const QJsonArray written = QJsonDocument::fromJson(readAll(sessionFile(31))).object().value(QStringLiteral("annotations")).toArray();
    ASSERT_EQ(written.size(), 4);
    EXPECT_EQ(written[0].toObject(), *markToJson(arrowOf(1)));
    EXPECT_EQ(written[1].toObject(), absurdJson);
    EXPECT_EQ(written[2].toObject(), unreadable);
    EXPECT_EQ(written[3].toObject(), farJson);
    // Even with every mark of the canvas gone, the kept ones stay on disk.
    e->canvas()->commitChange(e->canvas()->annotations(), {}, QStringLiteral("delete"));
    e->close();
    EXPECT_EQ(QJsonDocument::fromJson(readAll(sessionFile(31))).object().value(QStringLiteral("annotations")).toArray().size(), 3);
}

// A long page pasted on top makes a session of tens of megabytes, seconds
// to write: it is written in the background while the window goes on, the
// writes of one row in the order asked; what reads the file waits for
// them. Small sessions of other rows are written at once meanwhile.
TEST_F(Registry, ASessionHoldingALargePastedPictureIsWrittenInTheBackground) {
    std::deque<std::function<void()>> held;
    EditorSessionStore::setWriteRunner([&held](std::function<void()> write) { held.push_back(std::move(write)); });
    Annotation page = arrowOf(1);
    page.tool = AnnotationTool::overlay;
    page.points.clear();
    page.rect = Rect(0, -2000, 300, 2000);
    // Noise does not compress: a picture of 700 x 700 makes a PNG past 1 MB.
    QImage noise(700, 700, QImage::Format_RGB32);
    QRandomGenerator rng(5);
    for (int y = 0; y < noise.height(); ++y)
        rng.fillRange(reinterpret_cast<quint32*>(noise.scanLine(y)), noise.width());
    QByteArray bytes;
    QBuffer out(&bytes);
    out.open(QIODevice::WriteOnly);
    ASSERT_TRUE(noise.save(&out, "PNG", 100));
    ASSERT_GT(bytes.size(), 1 << 20);
    page.imagePNG = bytes;

    EditorWindowController* e = openRead(grab(41));
    e->canvas()->commitChange({}, {page}, QStringLiteral("image"));
    e->close();
    ASSERT_EQ(held.size(), 1u) << "written on the GUI thread";
    EXPECT_FALSE(QFileInfo::exists(sessionFile(41)));

    // Another row's small session is written at once meanwhile.
    EditorWindowController* small = openRead(grab(42));
    small->canvas()->commitChange({}, {arrowOf(2)}, QStringLiteral("arrow"));
    small->close();
    EXPECT_EQ(held.size(), 1u);
    EXPECT_TRUE(QFileInfo::exists(sessionFile(42)));

    // A row whose large session is still to be written: its next, small
    // one waits its turn behind it, so the older never replaces the newer.
    EditorWindowController* row = openRead(grab(43));
    row->canvas()->commitChange({}, {page}, QStringLiteral("image"));
    ASSERT_TRUE(waitFor([&] { return held.size() == 2u; }, 10000)) << "its save, a second after the change";
    row->canvas()->commitChange({page}, {arrowOf(3)}, QStringLiteral("delete"));
    ASSERT_TRUE(waitFor([&] { return held.size() == 3u; }, 10000)) << "the small one waits its turn";
    EditorSessionStore::setWriteRunner(nullptr);
    while (!held.empty()) {
        held.front()();
        held.pop_front();
    }
    const std::optional<EditorSession> large = EditorSessionStore::load(41, sessionFolder());
    ASSERT_TRUE(large);
    ASSERT_EQ(large->annotations.size(), 1u);
    EXPECT_EQ(large->annotations[0].imagePNG, page.imagePNG);
    EXPECT_EQ(EditorSessionStore::load(42, sessionFolder())->annotations, std::vector<Annotation>{arrowOf(2)});
    EXPECT_EQ(EditorSessionStore::load(43, sessionFolder())->annotations, std::vector<Annotation>{arrowOf(3)});
}

// Closing an editor gives its picture back (Reopen keeps it compressed, on
// disk) and, with the last editor gone, what the renderer kept for reuse.
TEST_F(Registry, AClosedEditorGivesItsPictureAndCachesBack) {
    QImage picture = desk(3000, 2000);
    EditorOpenRequest r = grab(std::nullopt);
    r.picture = picture;
    EditorWindowController* e = registry->open(r);
    r.picture = QImage();
    e->canvas()->commitChange({}, {arrowOf(1)}, QStringLiteral("arrow"));
    EXPECT_FALSE(e->flatten().isNull());
    // A framed picture leaves its shadow mask in the renderer's cache.
    Backdrop framed;
    framed.enabled = true;
    const QImage small = desk(300, 200);
    EditorCompositor::framed(small, framed, true);
    const int builds = EditorCompositor::ShadowCache::shared().builds();
    EditorCompositor::framed(small, framed, true);
    ASSERT_EQ(EditorCompositor::ShadowCache::shared().builds(), builds) << "reused while an editor is open";

    e->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(waitFor([&] { return picture.isDetached(); })) << "nothing holds the closed editor's picture";
    ASSERT_TRUE(registry->lastClosed());
    EXPECT_TRUE(registry->lastClosed()->image.compressed());
    EXPECT_EQ(registry->lastClosed()->image.bytesInMemory(), 0) << "kept on disk, not in the heap";
    EXPECT_EQ(registry->lastClosed()->image.size(), QSize(3000, 2000));
    EditorCompositor::framed(small, framed, true);
    EXPECT_EQ(EditorCompositor::ShadowCache::shared().builds(), builds + 1) << "the mask was given back";

    // Reopened: the same pixels and marks.
    ASSERT_TRUE(reopenLast());
    EditorWindowController* again = registry->openEditors().back();
    EXPECT_EQ(again->baseImage().convertToFormat(QImage::Format_RGB32), picture.convertToFormat(QImage::Format_RGB32));
    EXPECT_EQ(again->canvas()->annotations(), std::vector<Annotation>{arrowOf(1)});
}

// A long picture is kept a band of rows at a time and comes back pixel for
// pixel: the band with see-through pixels and the opaque bands around it,
// the last band shorter than the others.
TEST(KeptPictures, ALongPictureComesBackPixelForPixel) {
    QImage picture(257, 30001, QImage::Format_ARGB32);
    for (int y = 0; y < picture.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < picture.width(); ++x)
            row[x] = qRgba((x * 7 + y) % 256, (y / 3) % 256, (x ^ y) % 256, y >= 15000 && y < 15100 && x < 50 ? 90 : 255);
    }
    const KeptPicture kept(picture);
    EXPECT_EQ(kept.size(), picture.size());
    ASSERT_TRUE(waitFor([&] { return kept.compressed(); }));
    const QImage back = kept.image();
    ASSERT_EQ(back.size(), picture.size());
    EXPECT_EQ(back.convertToFormat(QImage::Format_ARGB32), picture);
}

// The kept picture's compressed rows go to a scratch file with no name in
// the cache folder; where none can be made there they stay in memory, and
// either way the picture comes back pixel for pixel.
TEST(KeptPictures, KeptOnDiskOrElseInMemoryAndBackEitherWay) {
    QImage picture(1500, 1000, QImage::Format_RGB32);
    QRandomGenerator random(11);
    for (int y = 0; y < picture.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < picture.width(); ++x) row[x] = random.generate() | 0xff000000u;  // as a photo compresses: hardly
    }
    const QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
    for (const bool diskRefused : {false, true}) {
        SCOPED_TRACE(diskRefused ? "no scratch file can be made" : "a scratch file in the cache folder");
        const QString folder = freshDir(QStringLiteral("kept-cache"));
        if (diskRefused) {
            QFile blocker(folder + QStringLiteral("/tarnwick"));  // a file where the folder would be
            ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        }
        qputenv("XDG_CACHE_HOME", QFile::encodeName(folder));
        const KeptPicture kept(picture);
        ASSERT_TRUE(waitFor([&] { return kept.compressed(); }));
        qputenv("XDG_CACHE_HOME", QFile::encodeName(cache));
        if (diskRefused) {
            EXPECT_GT(kept.bytesInMemory(), qint64(picture.sizeInBytes()) / 2);
        } else {
            EXPECT_EQ(kept.bytesInMemory(), 0);
            EXPECT_TRUE(QDir(folder + QStringLiteral("/tarnwick")).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
                << "the scratch file has no name";
        }
        const QImage back = kept.image();
        ASSERT_EQ(back.size(), picture.size());
        EXPECT_EQ(back.convertToFormat(QImage::Format_RGB32), picture);
    }
}

// Every format an editor can hold comes back as it was: its format, its
// colour table (with and without a see-through entry), and every byte of
// every row, at odd sizes and a screen's.
TEST(KeptPictures, EveryFormatAndSizeComesBackByteForByte) {
    const QImage::Format formats[] = {
        QImage::Format_Indexed8,  QImage::Format_Mono,         QImage::Format_MonoLSB,
        QImage::Format_Grayscale8, QImage::Format_Grayscale16, QImage::Format_RGB888,
        QImage::Format_RGB32,      QImage::Format_ARGB32,      QImage::Format_ARGB32_Premultiplied,
        QImage::Format_RGBA8888,   QImage::Format_RGBA8888_Premultiplied, QImage::Format_RGBA64,
        QImage::Format_RGBA64_Premultiplied, QImage::Format_RGB16, QImage::Format_BGR30,
    };
    const QSize sizes[] = {{1, 1},   {2, 3},   {3, 2},   {15, 17},  {16, 16},  {17, 15},
                           {31, 33}, {33, 31}, {297, 2}, {298, 301}, {301, 298}, {1920, 1080}};
    QRandomGenerator random(83);
    for (const QImage::Format format : formats)
        for (const QSize size : sizes) {
            if (size.width() * size.height() > 100000 && format != QImage::Format_Indexed8 &&
                format != QImage::Format_ARGB32_Premultiplied && format != QImage::Format_RGB32)
                continue;  // a screen's size for the common formats only
            for (const bool seeThrough : {false, true}) {
                const bool indexed = format == QImage::Format_Indexed8 || format == QImage::Format_Mono ||
                                     format == QImage::Format_MonoLSB;
                if (seeThrough && !indexed) continue;
                QImage picture(size, format);
                if (indexed) {
                    QList<QRgb> table;
                    const int colours = format == QImage::Format_Indexed8 ? 201 : 2;
                    for (int i = 0; i < colours; ++i) table << (random.generate() | 0xff000000u);
                    if (seeThrough) table[1] = qRgba(0, 0, 0, 0);
                    picture.setColorTable(table);
                }
                // Every byte drawn at random; premultiplied pixels made valid.
                for (int y = 0; y < picture.height(); ++y) {
                    uchar* row = picture.scanLine(y);
                    for (qsizetype b = 0; b < picture.bytesPerLine(); ++b) row[b] = uchar(random.bounded(256));
                    if (format == QImage::Format_Indexed8)
                        for (int x = 0; x < picture.width(); ++x) row[x] = uchar(row[x] % 201);
                    if (format == QImage::Format_RGB32)  // its fourth byte is 0xff by definition
                        for (int x = 0; x < picture.width(); ++x) reinterpret_cast<QRgb*>(row)[x] |= 0xff000000u;
                }
                if (format == QImage::Format_ARGB32_Premultiplied || format == QImage::Format_RGBA8888_Premultiplied ||
                    format == QImage::Format_RGBA64_Premultiplied) {
                    QImage straight = picture;
                    straight.reinterpretAsFormat(format == QImage::Format_ARGB32_Premultiplied ? QImage::Format_ARGB32
                                                 : format == QImage::Format_RGBA64_Premultiplied ? QImage::Format_RGBA64
                                                                                                 : QImage::Format_RGBA8888);
                    picture = straight.convertToFormat(format);
                }
                picture.setDotsPerMeterX(5669);
                picture.setDotsPerMeterY(3780);
                const QString what = QStringLiteral("format %1, %2 x %3%4")
                                         .arg(int(format))
                                         .arg(size.width())
                                         .arg(size.height())
                                         .arg(seeThrough ? QStringLiteral(", see-through entry") : QString());
                const KeptPicture kept(picture);
                ASSERT_TRUE(waitFor([&] { return kept.compressed(); })) << qPrintable(what);
                const QImage back = kept.image();
                ASSERT_EQ(back.size(), picture.size()) << qPrintable(what);
                ASSERT_EQ(back.format(), picture.format()) << qPrintable(what);
                EXPECT_EQ(back.colorTable(), picture.colorTable()) << qPrintable(what);
                EXPECT_EQ(back.dotsPerMeterX(), 5669) << qPrintable(what);
                const qsizetype used = (qsizetype(picture.width()) * picture.depth() + 7) / 8;
                int differing = 0;
                for (int y = 0; y < picture.height(); ++y)
                    if (std::memcmp(back.constScanLine(y), picture.constScanLine(y), size_t(used)) != 0) ++differing;
                EXPECT_EQ(differing, 0) << qPrintable(what) << ": rows that differ";
            }
        }
}

TEST_F(Registry, ARowOpenedTwiceKeepsOneEditor) {
    EditorWindowController* first = registry->open(grab(16));
    first->canvas()->commitChange({}, {arrowOf(1)}, QStringLiteral("arrow"));
    EditorWindowController* other = registry->open(grab(17));
    ASSERT_NE(first, other);

    EditorOpenRequest again = grab(16);
    again.marks = {arrowOf(2)};  // made on the card meanwhile
    EXPECT_EQ(registry->open(again), first);
    EXPECT_EQ(registry->openEditors().size(), 2u);
    EXPECT_EQ(first->canvas()->annotations(), (std::vector<Annotation>{arrowOf(1), arrowOf(2)}));
    // Grabs without a row always get their own editor.
    EXPECT_NE(registry->open(grab(std::nullopt)), registry->open(grab(std::nullopt)));
    EXPECT_EQ(registry->openEditors().size(), 4u);
}

TEST_F(Registry, EditorsCascadeAndTheLastClosedCanBeReopened) {
    EXPECT_FALSE(reopenLast()) << "nothing closed yet";
    std::vector<QRect> frames;
    for (int i = 0; i < 3; ++i) frames.push_back(registry->open(grab(std::nullopt))->window()->geometry());
    EXPECT_EQ(frames[1].topLeft() - frames[0].topLeft(), QPoint(28, 28));
    EXPECT_EQ(frames[2].topLeft() - frames[0].topLeft(), QPoint(56, 56));
    EXPECT_EQ(frames[2].size(), frames[0].size());

    EditorWindowController* last = registry->openEditors().back();
    StampSpec spec;
    spec.text = QStringLiteral("stamp");
    EditorOpenRequest stamped = grab(std::nullopt);
    stamped.stamp = EditorStampState{spec, true};
    last = registry->open(stamped);
    last->canvas()->commitChange({}, {arrowOf(4)}, QStringLiteral("arrow"));
    last->close();
    ASSERT_TRUE(registry->lastClosed());
    const size_t before = registry->openEditors().size();
    ASSERT_TRUE(reopenLast());
    ASSERT_TRUE(reopenLast()) << "twice: two editors";
    ASSERT_EQ(registry->openEditors().size(), before + 2);
    EditorWindowController* reopened = registry->openEditors().back();
    EXPECT_EQ(reopened->canvas()->annotations(), std::vector<Annotation>{arrowOf(4)});
    EXPECT_FALSE(reopened->historyID());
    EXPECT_EQ(reopened->stampState(), stamped.stamp);
    EXPECT_EQ(reopened->baseImage().size(), QSize(400, 300));
}

// As the program quits, the editors it closes keep nothing for Reopen Last
// Editor (gone with the program, and a large picture's compression held the
// quit for seconds), and the one kept before goes; a grab's marks are still
// written to its session.
TEST_F(Registry, AQuitKeepsNothingForReopenAndStillWritesTheMarks) {
    registry->open(grab(std::nullopt))->close();
    ASSERT_TRUE(registry->lastClosed()) << "kept while the program runs";
    EditorWindowController* e = openRead(grab(int64_t(77)));
    e->canvas()->commitChange({}, {arrowOf(7)}, QStringLiteral("arrow"));

    registry->quitBegun();
    EXPECT_FALSE(registry->lastClosed()) << "the picture kept before the quit";
    e->close();
    EXPECT_FALSE(registry->lastClosed()) << "the picture of an editor the quit closed";
    EXPECT_FALSE(reopenLast());
    registry->flushSessions();
    const auto saved = EditorSessionStore::load(77, sessionFolder());
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->annotations, std::vector<Annotation>{arrowOf(7)});
}

} // namespace
} // namespace tw::test
