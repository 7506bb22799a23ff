// What the open editors may hold together: a picture from outside that
// would take their pictures past the bound is refused before it is decoded,
// with a banner whose every word is shown; one that fits opens; a pin is no
// editor and pins whatever the editors hold.
#include "app/app_delegate.h"
#include "app/app_links.h"
#include "app/picture_opener.h"
#include "app/user_msg.h"
#include "cards/banner.h"
#include "cards/banner_views.h"
#include "cards/pin_manager.h"
#include "history/history_store.h"
#include "editor/window/editor_registry.h"
#include "editor/canvas/canvas_controller.h"
#include "editor/window/editor_window_controller.h"
#include "media/picture_file.h"
#include "support/test_env.h"

#include <QBuffer>
#include <QClipboard>
#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>
#include <gtest/gtest.h>

namespace tw {
namespace {

// 67,108,864 bytes. The MB figures in the refusals below are these binary megabytes, rounded to
// the nearest whole one, while the cases here only come out right when the room is compared in
// bytes.
constexpr qint64 kBound = qint64(64) * 1024 * 1024;  // "64 MB"

// RGB32 takes 4 bytes a pixel, which fixes every sum in these tests: a side of 3000 makes
// 36,000,000 bytes (34.3 MB) and a side of 2000 makes 16,000,000 (15.3 MB).
QImage picture(int side, QColor colour) {
    QImage img(side, side, QImage::Format_RGB32);
    img.fill(colour);
    return img;
}

// One flat colour compresses to a tiny fraction of its decoded size, so a refusal here has to come
// from the picture's dimensions and not from the length of the encoded data.
QByteArray png(int side) {
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    picture(side, Qt::darkCyan).save(&buffer, "PNG");
    return out;
}

// Editors, pins, the banner and the clipboard are shared by the whole process, so each test has to
// hand them back empty. The delegate is a member, built anew for each test with the small bound
// before SetUp runs.
class PictureRoom : public ::testing::Test {
protected:
    void SetUp() override {
        // What the program does with a notice: a banner.
        UserMsg::setNoticeHandler([](const QString& title, const QString& text) { Banner::note(title, text, 60); });
        delegate.wireEditorEntries();
        dir = test::freshDir(QStringLiteral("room"));
        pinsBefore = PinManager::shared().pins().size();
    }
    void TearDown() override {
        for (EditorWindowController* e : EditorRegistry::shared().openEditors()) e->close();
        PinManager::shared().closeAll();
        if (auto b = Banner::current()) b->close(false);
        // Objects given to deleteLater go only when their event is delivered, and no event loop
        // runs between tests, so the deletion is forced here.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        UserMsg::setNoticeHandler(nullptr);
        QGuiApplication::clipboard()->clear();
    }
    static size_t editors() { return EditorRegistry::shared().openEditors().size(); }
    // An editor opened the way a card's Edit opens one, past any bound.
    static void hold(int side) {
        EditorOpenRequest open;
        open.picture = picture(side, Qt::gray);
        EditorRegistry::shared().open(open);
    }
    // Writes a PNG of that side, replacing an earlier file of the same name. The QFile closes as
    // the function returns, so the caller gets a path whose bytes are all written. EXPECT is used
    // because ASSERT cannot return from a function with a value.
    QString file(const QString& name, int side) const {
        const QString path = dir + QLatin1Char('/') + name;
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(png(side));
        return path;
    }
    // Waits until the delegate's opener has nothing pending, then lets events run a little longer
    // so that an editor or a banner can appear. A failed ASSERT leaves only this helper, and the
    // calling test goes on.
    void settle() {
        ASSERT_TRUE(test::waitFor([this] { return delegate.pictureOpener().pending() == 0; }));
        test::spin(50);
    }

    AppDelegate delegate{nullptr, kBound};
    QString dir;
    size_t pinsBefore = 0;
};

TEST_F(PictureRoom, APicturePastWhatTheEditorsMayHoldIsRefusedWithABannerThatSaysWhy) {
    // 3000 x 3000 pixels take 34 MB; one such editor leaves 30 MB of 64.
    const QString refusedBig = QStringLiteral("big.png needs 34 MB and the open editors have 30 MB left of their 64 MB.");
    // Each row is one way in from outside. With {3000} held, 31,108,864 bytes are left (29.7,
    // shown as 30 MB): a side of 2000 fits, a second 3000 does not. With {2000, 2000} held,
    // 35,108,864 are left (33.5, shown as 33 MB), just short of the 36,000,000 needed.
    const struct {
        const char* entry;
        std::vector<int> held;  // sides of the editors open before
        int side;               // of the picture asked for
        std::function<void(AppDelegate&, const QString& path)> ask;
        QString refusal;        // empty: it opens
    } cases[] = {
        {"a file that fits an empty room", {}, 3000,
         [](AppDelegate& d, const QString& path) { d.openImageFile(path); }, {}},
        {"a smaller file beside an open editor", {3000}, 2000,
         [](AppDelegate& d, const QString& path) { d.openImageFile(path); }, {}},
        {"a file past the room", {3000}, 3000,
         [](AppDelegate& d, const QString& path) { d.openImageFile(path); }, refusedBig},
        {"an open link past the room", {3000}, 3000,
         [](AppDelegate& d, const QString& path) {
             // Percent-encoding keeps the slashes and any special characters of the path inside
             // the link's query value.
             d.openArguments({QStringLiteral("tarnwick://open?path=") +
                                       QString::fromLatin1(QUrl::toPercentEncoding(path))});
         },
         refusedBig},
        {"the clipboard's picture past the room", {2000, 2000}, 3000,
         [](AppDelegate& d, const QString&) {
             // The clipboard takes ownership of this object in setMimeData, so it is not deleted
             // here.
             auto* data = new QMimeData;
             data->setData(QStringLiteral("image/png"), png(3000));
             QGuiApplication::clipboard()->setMimeData(data);
             d.openClipboardAction();
         },
         QStringLiteral("The picture on the clipboard needs 34 MB and the open editors have 33 MB left of their 64 MB.")},
        {"a history row's copy past the room", {3000}, 3000,
         [](AppDelegate& d, const QString& path) {
             CaptureRecord row;
             row.id = 9001;
             row.kind = QStringLiteral("image");
             row.imagePath = path;
             d.openHistoryRowInEditor(row);
         },
         refusedBig},
    };
    // Every row starts from an empty room and no banner; otherwise an earlier row's editors would
    // change the MB left, and its banner could pass for this row's.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        for (EditorWindowController* e : EditorRegistry::shared().openEditors()) e->close();
        if (auto b = Banner::current()) b->close(false);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        for (int side : c.held) hold(side);
        const size_t before = editors();
        // The name stays big.png in every row because the refusals quote it.
        c.ask(delegate, file(QStringLiteral("big.png"), c.side));
        settle();
        if (c.refusal.isEmpty()) {
            // Fatal on purpose: the next line reads the last editor, which must exist.
            ASSERT_EQ(editors(), before + 1);
            EXPECT_EQ(EditorRegistry::shared().openEditors().back()->baseImage().size(), QSize(c.side, c.side));
            continue;
        }
        EXPECT_EQ(editors(), before) << "nothing opens";
        // The banner is up, and the user reads all of it: nothing is cut.
        const auto banner = Banner::current();
        ASSERT_TRUE(banner);
        ASSERT_TRUE(banner->panel() && banner->panel()->isVisible());
        EXPECT_EQ(banner->content().title, QStringLiteral("Close an editor to open that picture"));
        EXPECT_EQ(banner->content().body, c.refusal);
        // The body is the text given to the banner, while shownLines is what the view lays out.
        // Joined with spaces, they match only if no line was dropped or shortened.
        EXPECT_EQ(banner->view()->bodyField()->shownLines().join(QLatin1Char(' ')), c.refusal);
    }
}

TEST_F(PictureRoom, APictureOnTopOfAnEditorsCountsAndOnePastTheRoomIsRefusedWithTheSameBanner) {
    // An editor of 2000 x 2000 (15 MB) takes a pasted 3000 x 3000 picture
    // (34 MB): 14 MB of the 64 are left.
    hold(2000);
    CanvasController* canvas = EditorRegistry::shared().openEditors().back()->canvas();
    ASSERT_TRUE(canvas);
    QMimeData first;
    first.setData(QStringLiteral("image/png"), png(3000));
    canvas->pasteFromPasteboard(&first);
    ASSERT_TRUE(test::waitFor([canvas] { return canvas->annotations().size() == 1u; }));
    // Base image and pasted mark both count: 52,000,000 bytes, still under the bound, hence no
    // banner. The 15,108,864 left (14.4 MB) are too few for another 2000 x 2000 picture.
    EXPECT_EQ(EditorRegistry::shared().pictureBytes(), qint64(2000 * 2000 + 3000 * 3000) * 4);
    EXPECT_FALSE(Banner::current());

    const QString left = QStringLiteral(" needs 15 MB and the open editors have 14 MB left of their 64 MB.");
    const struct {
        const char* entry;
        std::function<void(AppDelegate&, CanvasController&, const QString& path)> ask;
        QString refusal;
    } cases[] = {
        {"another picture pasted on top",
         [](AppDelegate&, CanvasController& c, const QString&) {
             // This object is gone when the lambda returns, before settle() waits, so the paste
             // has to take what it needs from it during the call.
             QMimeData data;
             data.setData(QStringLiteral("image/png"), png(2000));
             c.pasteFromPasteboard(&data);
         },
         QStringLiteral("The picture on the clipboard") + left},
        {"a picture dropped on top",
         [](AppDelegate&, CanvasController& c, const QString&) {
             QMimeData data;
             data.setData(QStringLiteral("image/png"), png(2000));
             c.performDrop(&data, Point(50, 50));
         },
         QStringLiteral("The dropped picture") + left},
        {"a file chosen on top",
         [](AppDelegate&, CanvasController& c, const QString& path) {
             picture_file::Offer offer;
             offer.file = path;
             c.addPicture(offer, std::nullopt, QString());
         },
         QStringLiteral("big.png") + left},
        {"a file opened in an editor of its own",
         [](AppDelegate& d, CanvasController&, const QString& path) { d.openImageFile(path); },
         QStringLiteral("big.png") + left},
    };
    // The room is not reset between rows: each refusal must leave the total untouched for the next
    // row to read 14 MB left.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        if (auto b = Banner::current()) b->close(false);
        c.ask(delegate, *canvas, file(QStringLiteral("big.png"), 2000));
        settle();
        // The checks below are for things that must not happen, so a late editor or mark gets
        // extra time to show itself.
        test::spin(200);
        EXPECT_EQ(editors(), 1u) << "no editor opens";
        EXPECT_EQ(canvas->annotations().size(), 1u) << "nothing comes in";
        const auto banner = Banner::current();
        ASSERT_TRUE(banner);
        ASSERT_TRUE(banner->panel() && banner->panel()->isVisible());
        EXPECT_EQ(banner->content().title, QStringLiteral("Close an editor to open that picture"));
        EXPECT_EQ(banner->content().body, c.refusal);
    }

    // Undone, the pasted picture leaves the room it took.
    canvas->performUndo();
    EXPECT_EQ(EditorRegistry::shared().pictureBytes(), qint64(2000 * 2000) * 4);
}

TEST_F(PictureRoom, TheLastEditorsPictureAndAPinFollowTheirOwnRules) {
    // The last closed editor is kept as a picture to reopen: past the room it
    // waits, with the same banner.
    hold(3000);
    EditorRegistry::shared().openEditors().back()->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // A second editor of the same size takes the room the closed one gave back, leaving too little
    // for the kept picture.
    hold(3000);
    delegate.reopenLastEditorAction();
    settle();
    EXPECT_EQ(editors(), 1u);
    ASSERT_TRUE(Banner::current());
    EXPECT_EQ(Banner::current()->content().body,
              QStringLiteral("The last editor's picture needs 34 MB and the open editors have 30 MB left of their 64 MB."));

    // With that editor closed there is room again.
    EditorRegistry::shared().openEditors().back()->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    delegate.reopenLastEditorAction();
    settle();
    ASSERT_EQ(editors(), 1u);
    EXPECT_EQ(EditorRegistry::shared().openEditors().back()->baseImage().size(), QSize(3000, 3000));

    // A pin is no editor: the clipboard's picture pins whatever they hold.
    hold(2000);
    auto* data = new QMimeData;
    data->setData(QStringLiteral("image/png"), png(3000));
    QGuiApplication::clipboard()->setMimeData(data);
    delegate.pinClipboardAction();
    settle();
    ASSERT_EQ(PinManager::shared().pins().size(), pinsBefore + 1);
    EXPECT_EQ(PinManager::shared().pins().back()->pinContent()->pinnedImage().size(), QSize(3000, 3000));
}

} // namespace
} // namespace tw
