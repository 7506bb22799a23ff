// Crafted files through every road a picture comes in by: Open Image, a
// file handed over as an argument, an open link, Edit and Pin Clipboard
// Image with a copied file, a paste or a drop into the editor and into a
// card's quick edit, an editor's image ground; and crafted bytes on the
// clipboard, dragged in, or inside a copied mark. Each road tells the user
// the same sentence for the same file, opens what opens, and never holds
// the GUI thread: every call returns at once (a FIFO named as a picture,
// or named by a drawing, has no writer: a road that opened it blocking
// would wait for ever). And a read that runs out of memory is a refusal
// like any other.
#include "app/app_delegate.h"
#include "app/app_links.h"
#include "app/picture_opener.h"
#include "app/user_msg.h"
#include "cards/pin_manager.h"
#include "cards/pin_views.h"
#include "editor/canvas/canvas_controller.h"
#include "editor/compositor/ground_images.h"
#include "editor/model/annotation_json.h"
#include "editor/window/editor_registry.h"
#include "editor/window/editor_status_bar.h"
#include "editor/window/editor_window_controller.h"
#include "editor/window/quick_canvas_view.h"
#include "platform/clipboard.h"
#include "support/crafted_pictures.h"
#include "support/fifo_watch.h"
#include "support/picture_bytes.h"
#include "support/test_env.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QMimeData>
#include <QThreadPool>
#include <QUrl>
#include <atomic>
#include <cstdio>
#include <gtest/gtest.h>
#include <memory>
#include <new>

namespace tw {
namespace {

using namespace std::chrono_literals;

constexpr const char* kOpens = "(opens)";
// What a road's call may take on the GUI thread: a hand-over or a hot key
// made right after it is answered within this.
constexpr qint64 kAnswerMs = 1000;
constexpr const char* kHeld = "(held the GUI thread)";
// Pin Clipboard Image pins the clipboard's text when its picture is refused
// (a copied file's text is its address).
constexpr const char* kPinnedText = "(pinned the text)";

// Runs a road's call; false, after a failure, when it held the GUI thread.
template <typename Act>
bool answered(Act act) {
    QElapsedTimer clock;
    clock.start();
    act();
    const qint64 ms = clock.elapsed();
    EXPECT_LT(ms, kAnswerMs) << "a road held the GUI thread";
    return ms < kAnswerMs;
}

void writeFile(const QString& path, const QByteArray& bytes, qint64 sparseTo = 0) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    // A tail of zeros that takes no room on the disk.
    if (sparseTo > 0) {
        ASSERT_TRUE(f.resize(sparseTo));
    }
}

QByteArray noiseJpeg() { return test::noisePicture("JPG", QSize(200, 120), 777, 90); }

// The canvas's background work, counted, so a test knows when a paste or a
// drop has been read and its answer is back on the GUI thread.
class CountedJobs {
public:
    explicit CountedJobs(CanvasController& c) {
        c.setJobRunner([n = running_](std::function<void()> job) {
            ++*n;
            QThreadPool::globalInstance()->start([n, job = std::move(job)] {
                job();
                --*n;
            });
        });
    }
    void settle() const {
        ASSERT_TRUE(test::waitFor([this] { return *running_ == 0; }));
        // The answer was posted before the count went down.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }

private:
    std::shared_ptr<std::atomic<int>> running_ = std::make_shared<std::atomic<int>>(0);
};

// A drawing whose one element shows the picture file at `path`.
QByteArray drawingOf(const QString& path) {
    return QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
                      "width=\"30\" height=\"20\"><image xlink:href=\"") +
           QFile::encodeName(path) + "\" width=\"30\" height=\"20\"/></svg>";
}

class CraftedFiles : public ::testing::Test {
protected:
    void SetUp() override {
        dir = test::freshDir(QStringLiteral("crafted"));
        const QByteArray jpeg = noiseJpeg();
        // A small JPEG followed by more than a gigabyte.
        writeFile(dir + QStringLiteral("/tail.jpg"), jpeg, qint64(1536) * 1024 * 1024);
        writeFile(dir + QStringLiteral("/sides.png"), test::claimedPng(0x7FFFFFFF, 0x7FFFFFFF));
        writeFile(dir + QStringLiteral("/sides.svg"), test::claimedSvg(2000000000));
        // A drawing that shows a picture of the user's, under either name.
        writeFile(dir + QStringLiteral("/copy.svg"), drawingOf(dir + QStringLiteral("/good.png")));
        writeFile(dir + QStringLiteral("/copy.png"), drawingOf(dir + QStringLiteral("/good.png")));
        writeFile(dir + QStringLiteral("/lying.png"), test::lyingPng());
        writeFile(dir + QStringLiteral("/noend.jpg"), jpeg.chopped(2));
        writeFile(dir + QStringLiteral("/empty.png"), QByteArray());
        writeFile(dir + QStringLiteral("/text.png"), "a note, not a picture\n");
        writeFile(dir + QStringLiteral("/bomb.png"), test::svgzBomb());
        writeFile(dir + QStringLiteral("/icon.ico"), test::iconHolding(test::blankPng(16385, 16384)));
        writeFile(dir + QStringLiteral("/short.bmp"), test::shortBmp());
        const QByteArray gif = test::greyGif(QSize(64, 48), test::greyNoise(64 * 48, 3));
        writeFile(dir + QStringLiteral("/half.gif"), gif.left(gif.size() / 2));
        writeFile(dir + QStringLiteral("/whole.gif"), gif);
        const QByteArray bmp = test::noisePicture("BMP", QSize(64, 48), 4);
        writeFile(dir + QStringLiteral("/half.bmp"), bmp.left(bmp.size() / 2));
        writeFile(dir + QStringLiteral("/frame.jpg"),
                  test::jpegClaiming(test::noisePicture("JPG", QSize(640, 400), 8, 90), QSize(16000, 16000)));
        QImage photo(40, 30, QImage::Format_ARGB32);
        photo.fill(QColor(20, 120, 220));
        writeFile(dir + QStringLiteral("/scan.tif"), test::written(photo, "tiff"));
        writeFile(dir + QStringLiteral("/photo.webp"), test::written(photo, "webp", 100));
        QImage good(30, 20, QImage::Format_RGB32);
        good.fill(Qt::red);
        ASSERT_TRUE(good.save(dir + QStringLiteral("/good.png")));

        UserMsg::setNoticeHandler([this](const QString& title, const QString& text) { notices << title + QLatin1Char('/') + text; });
        delegate.wireEditorEntries();
        // The editor pasted and dropped into.
        delegate.openImageFile(dir + QStringLiteral("/good.png"));
        settleOpener();
        ASSERT_EQ(EditorRegistry::shared().openEditors().size(), 1u);
        editor = EditorRegistry::shared().openEditors().front();
        editorJobs = std::make_unique<CountedJobs>(*editor->canvas());

        QuickCanvasSetup setup;
        setup.base = good;
        setup.size = Size(240, 160);
        setup.tool = QStringLiteral("arrow");
        quick = std::make_unique<EditorQuickCanvas>(setup);
        quick->onRefused = [this](const QString& why) { quickSaid = why; };
        quickJobs = std::make_unique<CountedJobs>(quick->overlay()->controller());
    }
    void TearDown() override {
        quick.reset();
        for (EditorWindowController* e : EditorRegistry::shared().openEditors()) e->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        UserMsg::setNoticeHandler(nullptr);
        QGuiApplication::clipboard()->clear();
    }

    void settleOpener() {
        ASSERT_TRUE(test::waitFor([this] { return delegate.pictureOpener().pending() == 0; }));
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
    static size_t editors() { return EditorRegistry::shared().openEditors().size(); }
    static QMimeData* files(const QString& path) {
        auto* data = new QMimeData;
        data->setUrls({QUrl::fromLocalFile(path)});
        return data;
    }
    static QMimeData* picture(const QString& type, const QByteArray& bytes) {
        auto* data = new QMimeData;
        data->setData(type, bytes);
        return data;
    }

    // What an entry of the program told, or kOpens when it opened an editor.
    template <typename Entry> QString fromEntry(Entry entry) {
        const size_t before = editors();
        notices.clear();
        if (!answered(entry)) return QString::fromLatin1(kHeld);
        settleOpener();
        if (editors() > before) {
            EditorRegistry::shared().openEditors().back()->close();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return QString::fromLatin1(kOpens);
        }
        return notices.join(QLatin1Char('|'));
    }
    // What a canvas told, or kOpens when the picture came in as a mark.
    template <typename Act> QString fromCanvas(CanvasController& c, const CountedJobs& jobs, Act act,
                                               const std::function<QString()>& said) {
        const size_t before = c.annotations().size();
        if (!answered(act)) return QString::fromLatin1(kHeld);
        jobs.settle();
        if (c.annotations().size() > before) {
            c.performUndo();
            return QString::fromLatin1(kOpens);
        }
        return said();
    }
    QString editorSaid() const { return editor->statusBar()->hintLabel()->text(); }
    // What Pin Clipboard Image told, or kOpens when it pinned a picture.
    QString fromPin() {
        const size_t before = PinManager::shared().pins().size();
        notices.clear();
        if (!answered([this] { delegate.pinClipboardAction(); })) return QString::fromLatin1(kHeld);
        // The clipboard is our own: read at once, the picture on the opener.
        QCoreApplication::processEvents();
        settleOpener();
        if (PinManager::shared().pins().size() > before) {
            const bool picture = !PinManager::shared().pins().back()->pinContent()->pinnedImage().isNull();
            PinManager::shared().closeAll();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return QString::fromLatin1(picture ? kOpens : kPinnedText);
        }
        return notices.join(QLatin1Char('|'));
    }
    // What an editor's image ground told of the file, or kOpens when read.
    QString fromGround(const QString& path) {
        std::optional<std::optional<Error>> told;
        if (!answered([&] {
                EditorCompositor::readGround(path, delegate.pictureOpener().room(), [&told](Result<EditorCompositor::Ground> ground) {
                    told = ground ? std::nullopt : std::optional<Error>(ground.error());
                });
            }))
            return QString::fromLatin1(kHeld);
        EXPECT_TRUE(test::waitFor([&] { return told.has_value(); }));
        if (!told) return {};
        return *told ? (*told)->text : QString::fromLatin1(kOpens);
    }

    // Every road, in order, with what each told for `path` or for the
    // clipboard's or the drag's `data` made anew for each.
    QStringList throughEveryRoad(const QString& path) {
        QStringList told;
        told << fromEntry([&] { delegate.openImageFile(path); });
        told << fromEntry([&] { delegate.openArguments({path}); });
        told << fromEntry([&] {
            delegate.openLink(QUrl(QStringLiteral("tarnwick://open?path=") +
                                   QString::fromLatin1(QUrl::toPercentEncoding(path))));
        });
        QGuiApplication::clipboard()->setMimeData(files(path));
        told << fromEntry([&] { delegate.openClipboardAction(); });
        told << fromPin();
        CanvasController& c = *editor->canvas();
        editor->statusBar()->flash(QString());
        told << fromCanvas(c, *editorJobs, [&] { c.pasteFromPasteboard(); }, [this] { return editorSaid(); });
        editor->statusBar()->flash(QString());
        const std::unique_ptr<QMimeData> drag(files(path));
        told << fromCanvas(
            c, *editorJobs,
            [&] {
                EXPECT_TRUE(c.canTakeDrop(drag.get())) << "a file named as a picture is let in";
                c.performDrop(drag.get(), Point(20, 20));
            },
            [this] { return editorSaid(); });
        CanvasController& q = quick->overlay()->controller();
        quickSaid.clear();
        told << fromCanvas(q, *quickJobs, [&] { q.pasteFromPasteboard(); }, [this] { return quickSaid; });
        quickSaid.clear();
        told << fromCanvas(q, *quickJobs, [&] { q.performDrop(drag.get(), Point(20, 20)); }, [this] { return quickSaid; });
        told << fromGround(path);
        return told;
    }

    QString dir;
    AppDelegate delegate;
    QStringList notices;
    EditorWindowController* editor = nullptr;
    std::unique_ptr<CountedJobs> editorJobs;
    std::unique_ptr<EditorQuickCanvas> quick;
    std::unique_ptr<CountedJobs> quickJobs;
    QString quickSaid;
};

// What each road of throughEveryRoad tells: the entries (Open Image, an
// argument, a link, Edit Clipboard Image) in a notice, Pin Clipboard Image
// the picture or else the copied file's text, the canvases
// (editor paste and drop, quick edit paste and drop) and the ground in
// their own words.
QStringList roads(const QString& says) {
    const bool opens = says == QLatin1String(kOpens);
    const QString entry = opens ? says : QStringLiteral("Could not open that image/") + says;
    const QString pin = opens ? says : QString::fromLatin1(kPinnedText);
    return {entry, entry, entry, entry, pin, says, says, says, says, says};
}
std::string joined(const QStringList& l) { return l.join(QLatin1Char('\n')).toStdString(); }

TEST_F(CraftedFiles, EveryRoadTellsTheSameSentenceForEachFileAndOpensWhatOpens) {
    const struct {
        const char* file;
        QString says;
    } cases[] = {
        {"tail.jpg", QStringLiteral("tail.jpg is too large to open.")},
        {"sides.png", QStringLiteral("sides.png is too large to open (2147483647 \u00D7 2147483647 pixels).")},
        // Drawings are not read: the renderer would open the files they name.
        {"sides.svg", QStringLiteral("sides.svg is an SVG drawing, which Tarnwick does not open.")},
        {"copy.svg", QStringLiteral("copy.svg is an SVG drawing, which Tarnwick does not open.")},
        {"copy.png", QStringLiteral("copy.png is an SVG drawing, which Tarnwick does not open.")},
        {"lying.png", QStringLiteral("lying.png is damaged.")},
        {"noend.jpg", QString::fromLatin1(kOpens)},
        {"empty.png", QStringLiteral("empty.png is empty.")},
        {"text.png", QStringLiteral("text.png is not a picture.")},
        {"bomb.png", QStringLiteral("bomb.png is a compressed file (as an SVGZ drawing is), not a picture.")},
        // The icon's directory says 256 x 256; the PNG it holds is larger.
        {"icon.ico", QStringLiteral("icon.ico is too large to open (16385 \u00D7 16384 pixels).")},
        // Data that ends before the rows its header claims.
        {"short.bmp", QStringLiteral("short.bmp is damaged.")},
        {"half.bmp", QStringLiteral("half.bmp is damaged.")},
        {"half.gif", QStringLiteral("half.gif is damaged.")},
        {"frame.jpg", QStringLiteral("frame.jpg is damaged.")},
        {"whole.gif", QString::fromLatin1(kOpens)},
        {"scan.tif", QString::fromLatin1(kOpens)},
        {"photo.webp", QString::fromLatin1(kOpens)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(joined(throughEveryRoad(dir + QLatin1Char('/') + QLatin1String(c.file))), joined(roads(c.says)));
    }
}

TEST_F(CraftedFiles, AFifoNamedAsAPictureIsRefusedOnEveryRoadWithoutHoldingTheProgram) {
    const QString pipe = dir + QStringLiteral("/pipe.png");
    const test::FifoWatch watch(pipe, 10s * test::timeScale());
    ASSERT_TRUE(watch.made());
    const QStringList told = throughEveryRoad(pipe);
    EXPECT_FALSE(watch.freedAReader()) << "a road opened the FIFO and waited for a writer";
    EXPECT_EQ(joined(told), joined(roads(QStringLiteral("pipe.png is a pipe, not a picture."))));
}

TEST_F(CraftedFiles, PictureBytesOnTheClipboardOrDraggedInAreRefusedInTheSameWords) {
    // A drawing that names a FIFO: read by a renderer, it would wait for a writer.
    const QString pipe = dir + QStringLiteral("/drawn.png");
    const test::FifoWatch watch(pipe, 10s * test::timeScale());
    ASSERT_TRUE(watch.made());
    const QByteArray gif = test::greyGif(QSize(64, 48), test::greyNoise(64 * 48, 3));
    const QByteArray bmp = test::noisePicture("BMP", QSize(64, 48), 4);
    QImage photo(40, 30, QImage::Format_ARGB32);
    photo.fill(QColor(20, 120, 220));
    const struct {
        const char* what;
        QString type;
        QByteArray bytes;
        QString says;  // after "The picture on the clipboard" or "The dropped picture"
    } cases[] = {
        {"empty", QStringLiteral("image/png"), QByteArray(), QStringLiteral(" is empty.")},
        {"huge sides", QStringLiteral("image/png"), test::claimedPng(0x7FFFFFFF, 0x7FFFFFFF),
         QStringLiteral(" is too large to open (2147483647 \u00D7 2147483647 pixels).")},
        {"a lying chunk", QStringLiteral("image/png"), test::lyingPng(), QStringLiteral(" is damaged.")},
        {"no end marker", QStringLiteral("image/jpeg"), noiseJpeg().chopped(2), QString::fromLatin1(kOpens)},
        {"no picture", QStringLiteral("image/png"), QByteArray("a note, not a picture\n"),
         QStringLiteral(" holds no picture Tarnwick can read.")},
        // A drawing, offered as one or as a PNG.
        {"a drawing", QStringLiteral("image/svg+xml"), drawingOf(dir + QStringLiteral("/good.png")),
         QStringLiteral(" is an SVG drawing, which Tarnwick does not open.")},
        {"a drawing as a PNG", QStringLiteral("image/png"), drawingOf(dir + QStringLiteral("/good.png")),
         QStringLiteral(" is an SVG drawing, which Tarnwick does not open.")},
        {"a drawing naming a FIFO as a PNG", QStringLiteral("image/png"), drawingOf(pipe),
         QStringLiteral(" is an SVG drawing, which Tarnwick does not open.")},
        {"an SVGZ bomb as a PNG", QStringLiteral("image/png"), test::svgzBomb(),
         QStringLiteral(" is a compressed file (as an SVGZ drawing is), not a picture.")},
        {"an icon holding a larger PNG", QStringLiteral("image/png"), test::iconHolding(test::blankPng(16385, 16384)),
         QStringLiteral(" is too large to open (16385 \u00D7 16384 pixels).")},
        {"a GIF cut in half", QStringLiteral("image/gif"), gif.left(gif.size() / 2), QStringLiteral(" is damaged.")},
        {"a BMP cut in half", QStringLiteral("image/bmp"), bmp.left(bmp.size() / 2), QStringLiteral(" is damaged.")},
        {"a BMP header over 154 bytes", QStringLiteral("image/bmp"), test::shortBmp(), QStringLiteral(" is damaged.")},
        {"a JPEG scan shorter than its header", QStringLiteral("image/jpeg"),
         test::jpegClaiming(noiseJpeg(), QSize(16000, 16000)), QStringLiteral(" is damaged.")},
        {"a GIF", QStringLiteral("image/gif"), gif, QString::fromLatin1(kOpens)},
        {"a TIFF", QStringLiteral("image/tiff"), test::written(photo, "tiff"), QString::fromLatin1(kOpens)},
        {"a WebP", QStringLiteral("image/webp"), test::written(photo, "webp", 100), QString::fromLatin1(kOpens)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const bool opens = c.says == QLatin1String(kOpens);
        const QString board = opens ? c.says : QStringLiteral("The picture on the clipboard") + c.says;
        const QString dropped = opens ? c.says : QStringLiteral("The dropped picture") + c.says;
        QStringList told;
        QGuiApplication::clipboard()->setMimeData(picture(c.type, c.bytes));
        told << fromEntry([&] { delegate.openClipboardAction(); });
        told << fromPin();
        CanvasController& e = *editor->canvas();
        editor->statusBar()->flash(QString());
        told << fromCanvas(e, *editorJobs, [&] { e.pasteFromPasteboard(); }, [this] { return editorSaid(); });
        CanvasController& q = quick->overlay()->controller();
        quickSaid.clear();
        told << fromCanvas(q, *quickJobs, [&] { q.pasteFromPasteboard(); }, [this] { return quickSaid; });
        editor->statusBar()->flash(QString());
        const std::unique_ptr<QMimeData> drag(picture(c.type, c.bytes));
        told << fromCanvas(e, *editorJobs, [&] { e.performDrop(drag.get(), Point(20, 20)); }, [this] { return editorSaid(); });
        const QString entry = opens ? board : QStringLiteral("Could not open that image/") + board;
        EXPECT_EQ(joined(told), joined({entry, entry, board, board, dropped}));
    }
    EXPECT_FALSE(watch.freedAReader()) << "a road rendered the drawing and opened its FIFO";
}

// A copied mark's picture is bytes from outside like any other: no road
// but the one reader sizes or decodes it, off the GUI thread. A mark holds
// a PNG; anything else in its place is refused before it is looked into.
TEST_F(CraftedFiles, ACopiedMarksPictureIsReadByTheOneReader) {
    const QString pipe = dir + QStringLiteral("/marked.png");
    const test::FifoWatch watch(pipe, 10s * test::timeScale());
    ASSERT_TRUE(watch.made());
    QImage good(30, 20, QImage::Format_ARGB32);
    good.fill(QColor(200, 30, 30, 128));
    const QByteArray png = test::written(good, "png");
    const QString unreadable = QStringLiteral("The copied mark's picture cannot be read.");
    const struct {
        const char* what;
        QByteArray bytes;
        QString says;
    } cases[] = {
        {"a PNG", png, QString::fromLatin1(kOpens)},
        {"a drawing naming a FIFO", drawingOf(pipe), unreadable},
        {"an SVGZ bomb", test::svgzBomb(), unreadable},
        {"an icon holding a larger PNG", test::iconHolding(test::blankPng(16385, 16384)), unreadable},
        {"text", QByteArray("a note, not a picture\n"), unreadable},
        {"a PNG cut in half", png.left(png.size() / 2), QStringLiteral("The copied mark's picture is damaged.")},
        {"a lying chunk", test::lyingPng(), QStringLiteral("The copied mark's picture is damaged.")},
        {"a PNG past the readers' limit", test::blankPng(16385, 16384),
         QStringLiteral("The copied mark's picture is too large (16385 \u00D7 16384 pixels).")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Annotation mark;
        mark.tool = AnnotationTool::overlay;
        mark.rect = Rect(10, 10, 30, 20);
        mark.imagePNG = c.bytes;
        const auto json = encodeMark(mark);
        ASSERT_TRUE(json);
        QGuiApplication::clipboard()->setMimeData(picture(QString::fromLatin1(clipboard::kMarkType), *json));
        CanvasController& e = *editor->canvas();
        editor->statusBar()->flash(QString());
        const QString told = fromCanvas(
            e, *editorJobs, [&] { e.pasteFromPasteboard(); }, [this] { return editorSaid(); });
        EXPECT_EQ(told.toStdString(), c.says.toStdString());
    }
    // What the user sees of the pasted PNG: its pixels, alpha and all.
    Annotation mark;
    mark.tool = AnnotationTool::overlay;
    mark.rect = Rect(10, 10, 30, 20);
    mark.imagePNG = png;
    QGuiApplication::clipboard()->setMimeData(picture(QString::fromLatin1(clipboard::kMarkType), *encodeMark(mark)));
    CanvasController& e = *editor->canvas();
    e.pasteFromPasteboard();
    editorJobs->settle();
    ASSERT_EQ(e.annotations().size(), 1u);
    const QImage inside = QImage::fromData(*e.annotations().back().imagePNG);
    EXPECT_EQ(inside.pixelColor(3, 3), QColor(200, 30, 30, 128));
    EXPECT_FALSE(watch.freedAReader()) << "a mark's drawing was rendered and opened its FIFO";
}

// A file whose name is not UTF-8 (from an old archive) opens by every
// road that names it: an argument, a link, copied in a file manager, dropped.
TEST_F(CraftedFiles, ANameThatIsNotUtf8OpensByEveryRoad) {
    const QByteArray native = QFile::encodeName(dir) + "/old\xe9\xff.png";
    {
        QFile from(dir + QStringLiteral("/good.png"));
        ASSERT_TRUE(from.open(QIODevice::ReadOnly));
        const QByteArray bytes = from.readAll();
        FILE* f = std::fopen(native.constData(), "wb");
        ASSERT_TRUE(f);
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), f);
        std::fclose(f);
    }
    const QByteArray spelled = "file://" + native.toPercentEncoding("/");
    const auto uriList = [&] {
        auto* data = new QMimeData;
        data->setData(QStringLiteral("text/uri-list"), spelled + "\r\n");
        return data;
    };
    QStringList told;
    told << fromEntry([&] { delegate.openArguments({OpenedArgument::handOverForm(native, "/")}); });
    told << fromEntry([&] {
        delegate.openLink(
            QUrl(QStringLiteral("tarnwick://open?path=") + QString::fromLatin1(native.toPercentEncoding("/"))));
    });
    QGuiApplication::clipboard()->setMimeData(uriList());
    told << fromEntry([&] { delegate.openClipboardAction(); });
    told << fromPin();
    CanvasController& e = *editor->canvas();
    told << fromCanvas(
        e, *editorJobs, [&] { e.pasteFromPasteboard(); }, [this] { return editorSaid(); });
    const std::unique_ptr<QMimeData> drag(uriList());
    told << fromCanvas(
        e, *editorJobs, [&] { e.performDrop(drag.get(), Point(20, 20)); }, [this] { return editorSaid(); });
    const QString opens = QString::fromLatin1(kOpens);
    EXPECT_EQ(joined(told), joined({opens, opens, opens, opens, opens, opens}));
}

TEST(PictureOpenerAlone, AReadThatRunsOutOfMemoryIsRefusedAndTheNextPictureStillOpens) {
    PictureOpener opener(qint64(2) * 1024 * 1024 * 1024);
    QStringList told;
    opener.open([](const picture_file::Room&) -> Result<QImage> { throw std::bad_alloc(); },
                [&told](const QImage&) { told << QStringLiteral("opened"); },
                [&told](const Error& why) { told << why.text; });
    opener.open([](const picture_file::Room&) -> Result<QImage> { return QImage(4, 3, QImage::Format_RGB32); },
                [&told](const QImage& p) { told << QStringLiteral("opened %1x%2").arg(p.width()).arg(p.height()); },
                [&told](const Error& why) { told << why.text; });
    ASSERT_TRUE(test::waitFor([&] { return opener.pending() == 0; }));
    EXPECT_EQ(joined(told), joined({QStringLiteral("There is not enough memory to open the picture."),
                                    QStringLiteral("opened 4x3")}));
}

} // namespace
} // namespace tw
