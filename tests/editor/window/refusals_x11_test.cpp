// What the canvas will not take, said where the user looks. On a real X
// server with a window manager, another program (xclip) holds the clipboard:
// a damaged picture, a JPEG cut short, an empty picture, a copied empty
// file, a copied text file named as a picture, a copied mark out of range,
// with too large a picture or lying far outside. Ctrl+V typed on the keyboard
// (xdotool) pastes nothing, and the editor's status bar, or quick edit's
// header on a card, says why in words that fit.
#include "cards/card_fixture.h"
#include "window_fixtures.h"

#include "editor/canvas/canvas_controller.h"
#include "editor/canvas/view/annotation_overlay_view.h"
#include "editor/model/annotation_json.h"
#include "editor/window/editor_registry.h"
#include "editor/window/editor_status_bar.h"
#include "editor/window/quick_canvas_view.h"
#include "platform/clipboard.h"
#include "platform/screens.h"
#include "support/picture_bytes.h"

#include <QApplication>
#include <QClipboard>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMimeData>
#include <QUrl>
#include <gtest/gtest.h>

namespace tw::test {
namespace {

// A picture of noise in `format`, cut to its first half.
QByteArray cutPicture(const char* format) {
    const QByteArray whole = noisePicture(format, QSize(160, 100), 4321);
    return whole.left(whole.size() / 2);
}

// A copied arrow with one field changed.
QByteArray markWith(const char* key, const QJsonValue& value) {
    QJsonObject o = *markToJson(arrowMark(Point(20, 20), Point(120, 60), 6, 3));
    o.insert(QLatin1String(key), value);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

struct Offer {
    const char* what;
    QString type;
    QByteArray bytes;
    QString says;
};

// A file copied in a file manager: its address.
QByteArray copiedFile(const QString& name, const QByteArray& bytes) {
    const QString path = testFile(QStringLiteral("refusals"), name);
    writeAll(path, bytes);
    return QUrl::fromLocalFile(path).toEncoded() + "\r\n";
}

// Neighbours say different things, so each paste's words are its own.
std::vector<Offer> offers() {
    const QString mark = QString::fromLatin1(clipboard::kMarkType);
    const QString files = QStringLiteral("text/uri-list");
    QJsonObject overlay = *markToJson(arrowMark(Point(20, 20), Point(120, 60), 6, 4));
    overlay.insert(QStringLiteral("tool"), QStringLiteral("overlay"));
    overlay.insert(QStringLiteral("rect"), QJsonArray{QJsonArray{0, 0}, QJsonArray{50, 50}});
    overlay.insert(QStringLiteral("imagePNG"), QString::fromLatin1(claimedPng(40000, 40000).toBase64()));
    return {
        {"a damaged PNG", QStringLiteral("image/png"), cutPicture("PNG"),
         QStringLiteral("The picture on the clipboard is damaged.")},
        {"a mark out of range", mark, markWith("strokeWidth", 1e6),
         QStringLiteral("The copied mark holds a value out of range (\"strokeWidth\").")},
        {"an empty picture", QStringLiteral("image/png"), QByteArray(),
         QStringLiteral("The picture on the clipboard is empty.")},
        {"a copied empty file", files, copiedFile(QStringLiteral("empty.png"), QByteArray()),
         QStringLiteral("empty.png is empty.")},
        {"a JPEG cut short", QStringLiteral("image/jpeg"), cutPicture("JPG"),
         QStringLiteral("The picture on the clipboard is damaged.")},
        {"a copied text file named as a picture", files, copiedFile(QStringLiteral("note.png"), "a note\n"),
         QStringLiteral("note.png is not a picture.")},
        {"a mark whose picture is too large", mark, QJsonDocument(overlay).toJson(QJsonDocument::Compact),
         QStringLiteral("The copied mark's picture is too large (40000 \u00D7 40000 pixels).")},
        {"a mark far outside", mark, markWith("points", QJsonArray{QJsonArray{60000, 60000}, QJsonArray{1, 1}}),
         QStringLiteral("The pasted mark lies too far outside the picture.")},
    };
}

// Another program takes the clipboard with these bytes as its one type.
void offer(const Offer& o) {
    const QString file = testFile(QStringLiteral("refusals"), QStringLiteral("offer.bin"));
    writeAll(file, o.bytes);
    ASSERT_EQ(run(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                            QStringLiteral("-t"), o.type, QStringLiteral("-i"), file}),
              0);
    ASSERT_TRUE(waitFor([&] {
        const QMimeData* d = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
        return d && d->formats().contains(o.type) && d->data(o.type) == o.bytes;
    }, 10000)) << "the clipboard never offered " << o.type.toStdString();
}

void typeCtrlV() { run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+v")}); }

TEST(EditorRefusalsX11, APasteTheCanvasRefusesSaysWhyInTheStatusBar) {
    clearSessions();
    const auto list = screens::list();
    ASSERT_FALSE(list.empty());
    EditorRegistry registry;
    EditorOpenRequest r;
    r.picture = desk(900, 600);
    r.visibleFrame = list.front().visibleFrame;
    r.pointScale = 1;
    EditorWindowController* e = registry.open(r);
    ASSERT_TRUE(waitFor([&] { return activeWindowId() == hexWindowId(e->window()); }, 10000));
    ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() == e->overlay(); }, 10000));
    QLabel* hint = e->statusBar()->hintLabel();

    for (const Offer& o : offers()) {
        SCOPED_TRACE(o.what);
        offer(o);
        typeCtrlV();
        EXPECT_TRUE(waitFor([&] { return hint->text() == o.says; }, 10000)) << hint->text().toStdString();
        EXPECT_TRUE(e->canvas()->annotations().empty()) << "nothing came in";
        // The whole sentence has room in the bar.
        EXPECT_TRUE(hint->isVisible());
        EXPECT_LE(hint->fontMetrics().horizontalAdvance(o.says), hint->width());
    }
    // For a person to look at: the window with the last refusal in its bar.
    e->window()->grab().save(testFile(QStringLiteral("refusals"), QStringLiteral("editor.png")));
    // The message gives way to the hint again.
    EXPECT_TRUE(waitFor([&] { return hint->text() == e->statusBar()->hint(); }, EditorStatusBar::kFlashMs + 3000));
    e->close();
}

class QuickEditRefusalsX11 : public CardFixture {};

TEST_F(QuickEditRefusalsX11, APasteTheCanvasRefusesSaysWhyInTheHeader) {
    set("thumbnailSeconds", PlistValue(int64_t(0)));
    CardEnv env = this->env(1);
    EditorQuickCanvas* canvas = nullptr;
    env.makeQuickCanvas = [&canvas](const QuickCanvasSetup& setup) {
        auto made = std::make_unique<EditorQuickCanvas>(setup);
        canvas = made.get();
        return made;
    };
    stack_ = std::make_unique<ThumbnailStack>(env);
    const auto list = screens::list();
    ASSERT_FALSE(list.empty());
    stack_->show(shotOf(600, 400, list.front().visibleFrame), false);
    ASSERT_TRUE(waitFor([this] { return settled(); }, 10000));
    ThumbnailController* c = card();
    c->editAction();
    ASSERT_TRUE(c->inQuickEdit());
    ASSERT_TRUE(canvas);
    ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() == canvas->overlay(); }, 10000))
        << "quick edit never took the keyboard";
    const QString toolWords = c->headerTitleField()->text();

    for (const Offer& o : offers()) {
        SCOPED_TRACE(o.what);
        offer(o);
        typeCtrlV();
        EXPECT_TRUE(waitFor([&] { return c->headerTitleField()->text() == o.says; }, 10000))
            << c->headerTitleField()->text().toStdString();
        // One line in the header's room, the whole sentence.
        EXPECT_EQ(c->headerTitleField()->shownLines(), QStringList{o.says});
        EXPECT_TRUE(canvas->marks().isEmpty()) << "nothing came in";
    }
    EXPECT_TRUE(announced_.contains(offers().back().says));
    c->panel()->grab().save(testFile(QStringLiteral("refusals"), QStringLiteral("quick-edit.png")));
    // Then the tool's words come back.
    EXPECT_TRUE(waitFor([&] { return c->headerTitleField()->text() == toolWords; },
                        ThumbnailController::kQuickRefusalMs + 3000));
    EXPECT_EQ(c->headerTitleField()->font(), BannerView::titleFont());
}

} // namespace
} // namespace tw::test
