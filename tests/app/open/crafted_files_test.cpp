// Crafted files through every road a picture comes in by: Open Image and a
// file handed over, an open link, Edit Clipboard Image with a copied file,
// and a paste or a drop into the editor and into a card's quick edit. Each
// road tells the user the same sentence for the same file, opens what
// opens, and never holds the GUI thread (a FIFO named as a picture has no
// writer: a road that opened it blocking would wait for ever). And a read
// that runs out of memory is a refusal like any other.
#include "app/app_delegate.h"
#include "app/picture_opener.h"
#include "app/user_msg.h"
#include "editor/canvas/canvas_controller.h"
#include "editor/window/editor_registry.h"
#include "editor/window/editor_status_bar.h"
#include "editor/window/editor_window_controller.h"
#include "editor/window/quick_canvas_view.h"
#include "support/fifo_watch.h"
#include "support/picture_bytes.h"
#include "support/test_env.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QMimeData>
#include <QThreadPool>
#include <QUrl>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <new>

namespace tw {
namespace {

using namespace std::chrono_literals;

constexpr const char* kOpens = "(opens)";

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
        entry();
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
        act();
        jobs.settle();
        if (c.annotations().size() > before) {
            c.performUndo();
            return QString::fromLatin1(kOpens);
        }
        return said();
    }
    QString editorSaid() const { return editor->statusBar()->hintLabel()->text(); }

    // Every road, in order, with what each told for `path` or for the
    // clipboard's or the drag's `data` made anew for each.
    QStringList throughEveryRoad(const QString& path) {
        QStringList told;
        told << fromEntry([&] { delegate.openImageFile(path); });
        told << fromEntry([&] {
            delegate.openLink(QUrl(QStringLiteral("tarnwick://open?path=") +
                                   QString::fromLatin1(QUrl::toPercentEncoding(path))));
        });
        QGuiApplication::clipboard()->setMimeData(files(path));
        told << fromEntry([&] { delegate.openClipboardAction(); });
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

QStringList roads(const QString& says) {
    const bool opens = says == QLatin1String(kOpens);
    const QString entry = opens ? says : QStringLiteral("Could not open that image/") + says;
    return {entry, entry, entry, says, says, says, says};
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
        {"a WebP", QStringLiteral("image/webp"), QByteArray("RIFF\x10\0\0\0WEBPVP8 ", 16),
         QStringLiteral(" is a WebP picture, which Tarnwick does not read.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const bool opens = c.says == QLatin1String(kOpens);
        const QString board = opens ? c.says : QStringLiteral("The picture on the clipboard") + c.says;
        const QString dropped = opens ? c.says : QStringLiteral("The dropped picture") + c.says;
        QStringList told;
        QGuiApplication::clipboard()->setMimeData(picture(c.type, c.bytes));
        told << fromEntry([&] { delegate.openClipboardAction(); });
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
        EXPECT_EQ(joined(told), joined({entry, board, board, dropped}));
    }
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
