// The canvas's widget as the keyboard, the clipboard and drag-and-drop reach
// it: keys the canvas does not take go on to the window, marks travel on the
// real clipboard from one canvas to another, anything malformed, non-finite
// or too large is refused with the mark list unchanged, and dropped pictures
// become image marks. Also the cursor the widget shows.
#include "canvas_fixtures.h"

#include "editor/canvas/view/annotation_overlay_view.h"
#include "editor/canvas/view/region_action_bar.h"
#include "editor/compositor/editor_compositor.h"
#include "editor/model/annotation_json.h"
#include "platform/clipboard.h"
#include "support/picture_bytes.h"
#include "support/test_env.h"

#include <QBuffer>
#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QUndoStack>
#include <QUrl>
#include <cmath>
#include <gtest/gtest.h>
#include <memory>

namespace tw::test {
namespace {

// The window around the canvas: it records the keys that reach it.
class Window : public QWidget {
public:
    std::vector<int> keys;

protected:
    void keyPressEvent(QKeyEvent* e) override { keys.push_back(e->key()); }
};

struct Editor {
    Window window;
    AnnotationOverlayView* view = new AnnotationOverlayView(&window);
    CanvasController& c = view->controller();
    std::vector<QString> flashes;
    explicit Editor(QImage picture = placePicture(200, 100)) {
        window.resize(500, 500);
        view->resize(500, 500);
        c.setBaseImage(picture);
        c.setZoomScale(1);
        c.onFlash = [this](const QString& s) { flashes.push_back(s); };
        window.show();
    }
    QUndoStack& undo() { return c.annotationUndoManager(); }
    QPointF widgetAt(double x, double y) const { return view->widgetPoint(c.toViewPoint(Point(x, y))); }
    bool key(int code, const QString& text = {}, Qt::KeyboardModifiers mods = Qt::NoModifier,
             QEvent::Type type = QEvent::KeyPress) {
        QKeyEvent e(type, code, mods, text);
        QCoreApplication::sendEvent(view, &e);
        return e.isAccepted();
    }
    void move(double x, double y, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        const QPointF at = widgetAt(x, y);
        QMouseEvent e(QEvent::MouseMove, at, view->mapToGlobal(at), Qt::NoButton, Qt::NoButton, mods);
        QCoreApplication::sendEvent(view, &e);
    }
    // A drag entering the canvas and dropped at a picture point; whether
    // the drop was taken.
    bool entered(const QMimeData& data) {
        QDragEnterEvent e(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view, &e);
        return e.isAccepted();
    }
    bool drop(const QMimeData& data, double x, double y) {
        QDropEvent e(widgetAt(x, y), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view, &e);
        return e.isAccepted();
    }
};

QByteArray png(const QImage& image) {
    QByteArray out;
    QBuffer b(&out);
    b.open(QIODevice::WriteOnly);
    image.save(&b, "PNG");
    return out;
}

void setClipboard(QMimeData* data) {
    QGuiApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
}

QMimeData* markData(const QByteArray& json, std::optional<QByteArray> picture = std::nullopt) {
    auto* data = new QMimeData;
    data->setData(QString::fromLatin1(clipboard::kMarkType), json);
    if (picture) data->setData(QString::fromLatin1(clipboard::kPngType), *picture);
    return data;
}

TEST(CanvasInput, KeysTheCanvasDoesNotTakeReachTheWindow) {
    Editor e;
    e.c.setTool(AnnotationTool::crop);
    e.c.setRegionSelection(Rect(40, 20, 60, 40));
    EXPECT_TRUE(e.key(Qt::Key_B, QStringLiteral("b")));
    ASSERT_EQ(e.c.annotations().size(), 1u);
    EXPECT_EQ(e.c.annotations()[0].tool, AnnotationTool::blur);
    EXPECT_TRUE(e.window.keys.empty());

    e.key(Qt::Key_X, QStringLiteral("x"));
    e.key(Qt::Key_5, QStringLiteral("5"), Qt::ControlModifier);
    EXPECT_EQ(e.window.keys, (std::vector<int>{Qt::Key_X, Qt::Key_5}));

    // Shift-] arrives as "}" and grows by ten.
    e.c.setTool(AnnotationTool::pen);
    e.key(Qt::Key_BraceRight, QStringLiteral("}"), Qt::ShiftModifier);
    EXPECT_EQ(e.c.memory().style(AnnotationTool::pen).width, ToolStyle::defaults(AnnotationTool::pen).width + 10);
    // Shift-Tab arrives as Backtab and holds the text colour.
    std::vector<EditorCommand> commands;
    e.c.onCommand = [&](EditorCommand c) { commands.push_back(c); };
    e.key(Qt::Key_Backtab, {}, Qt::ShiftModifier);
    EXPECT_EQ(commands, std::vector<EditorCommand>{EditorCommand::holdTextColor});

    // The window's shortcuts leave the canvas's own keys to it.
    QKeyEvent undo(QEvent::ShortcutOverride, Qt::Key_Z, Qt::ControlModifier, QStringLiteral("\x1a"));
    QCoreApplication::sendEvent(e.view, &undo);
    EXPECT_TRUE(undo.isAccepted());
    QKeyEvent save(QEvent::ShortcutOverride, Qt::Key_S, Qt::ControlModifier, QStringLiteral("\x13"));
    save.ignore();
    QCoreApplication::sendEvent(e.view, &save);
    EXPECT_FALSE(save.isAccepted());
}

TEST(CanvasInput, TheCursorFollowsTheToolAndTheHeldKeys) {
    Editor e;
    e.c.setTool(AnnotationTool::text);
    int reports = 0;
    e.c.onHover = [&](std::optional<RGB8>, std::optional<Point>) { ++reports; };
    // Only the active window's canvas follows the pointer.
    e.move(50, 50);
    EXPECT_EQ(reports, 0);
    EXPECT_FALSE(e.c.hoverView());
    e.window.activateWindow();
    ASSERT_TRUE(waitFor([&] { return e.window.isActiveWindow(); }, 10000));
    e.move(50, 50);
    EXPECT_EQ(reports, 1);
    EXPECT_EQ(e.view->cursor().shape(), Qt::IBeamCursor);
    e.key(Qt::Key_Space, QStringLiteral(" "));
    EXPECT_EQ(e.view->cursor().shape(), Qt::OpenHandCursor);
    e.key(Qt::Key_Space, QStringLiteral(" "), Qt::NoModifier, QEvent::KeyRelease);
    EXPECT_EQ(e.view->cursor().shape(), Qt::IBeamCursor);

    // Space released while another window had the keyboard.
    e.key(Qt::Key_Space, QStringLiteral(" "));
    QFocusEvent out(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
    QCoreApplication::sendEvent(e.view, &out);
    EXPECT_FALSE(e.c.spaceHeld());
    EXPECT_EQ(e.view->cursor().shape(), Qt::IBeamCursor);

    e.c.setTool(AnnotationTool::crop);
    e.c.setRegionSelection(Rect(40, 20, 60, 40));
    e.move(70, 60);
    EXPECT_EQ(e.view->cursor().shape(), Qt::SizeVerCursor);
    e.move(100, 40);
    EXPECT_EQ(e.view->cursor().shape(), Qt::SizeHorCursor);
    EXPECT_EQ(e.view->regionBar().cursor().shape(), Qt::ArrowCursor);
}

TEST(CanvasInput, AMarkTravelsOnTheClipboardToAnotherCanvas) {
    Editor from;
    Editor to;
    const Annotation a = arrow(Point(40, 50), Point(120, 70), 1, 6);
    from.c.setAnnotations({a});
    from.c.previewSetSelected(a.id);
    // The window's copy: the flattened picture first, then the mark beside it.
    clipboard::setPng(png(EditorCompositor::flatten(from.c.baseImage(), from.c.annotations())));
    ASSERT_TRUE(from.c.addSelectedMark());
    const QMimeData* board = QGuiApplication::clipboard()->mimeData();
    ASSERT_TRUE(board->hasFormat(QString::fromLatin1(clipboard::kPngType)));
    ASSERT_TRUE(board->hasFormat(QString::fromLatin1(clipboard::kMarkType)));

    // 0.5 view points per picture pixel (100 % on a 2x screen): 32 pixels
    // right of and below the copied mark; the mark wins over the picture.
    to.c.setZoomScale(0.5);
    EXPECT_TRUE(to.key(Qt::Key_V, QStringLiteral("\x16"), Qt::ControlModifier));
    // Read in the background, it comes in a moment later.
    ASSERT_TRUE(waitFor([&] { return to.c.annotations().size() == 1u; }, 10000));
    const Annotation pasted = to.c.annotations()[0];
    EXPECT_EQ(pasted.tool, AnnotationTool::arrow);
    EXPECT_EQ(pasted.points, (std::vector<Point>{Point(72, 18), Point(152, 38)}));
    EXPECT_NE(pasted.id, a.id);
    EXPECT_EQ(to.c.selectedID(), pasted.id);
    EXPECT_EQ(to.undo().text(0), QStringLiteral("paste"));

    // Pasting again puts the second copy at the same place.
    to.c.pasteFromPasteboard();
    ASSERT_TRUE(waitFor([&] { return to.c.annotations().size() == 2u; }, 10000));
    EXPECT_EQ(to.c.annotations()[1].points, pasted.points);

    // What the user sees: the arrow drawn where it landed.
    to.c.setZoomScale(1);
    to.c.setAnnotations({pasted});
    const QImage shot = to.view->grab().toImage();
    const QPointF mid = to.widgetAt(112, 28);
    const QColor ink = shot.pixelColor(mid.toPoint());
    EXPECT_GT(ink.red(), 200);
    EXPECT_LT(ink.green(), 100);

    // Without a selected mark nothing is written.
    from.c.previewSetSelected(QUuid::createUuid());
    clipboard::setText(QStringLiteral("kept"));
    EXPECT_FALSE(from.c.addSelectedMark());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("kept"));
}

TEST(CanvasInput, AMalformedHugeOrNonFiniteMarkIsRefusedAndChangesNothing) {
    const Annotation good = arrow(Point(40, 50), Point(120, 70), 1, 6);
    const QJsonObject base = *markToJson(good);
    auto with = [&base](const char* key, const QJsonValue& v) {
        QJsonObject o = base;
        o.insert(QLatin1String(key), v);
        return QJsonDocument(o).toJson(QJsonDocument::Compact);
    };
    QJsonArray many;
    for (int i = 0; i < 250000; ++i) many.append(QJsonArray{i % 200, 10});
    QJsonObject overlay = base;
    overlay.insert(QStringLiteral("tool"), QStringLiteral("overlay"));
    overlay.insert(QStringLiteral("rect"), QJsonArray{QJsonArray{0, 0}, QJsonArray{50, 50}});
    overlay.insert(QStringLiteral("imagePNG"), QString::fromLatin1(claimedPng(40000, 40000).toBase64()));
    // Sides whose size in bytes is past what a 64-bit sum holds.
    QJsonObject wrapping = overlay;
    wrapping.insert(QStringLiteral("imagePNG"), QString::fromLatin1(claimedSvg(2000000000).toBase64()));
    const QByteArray nonFinite =
        QJsonDocument(base).toJson(QJsonDocument::Compact).replace("\"strokeWidth\":6", "\"strokeWidth\":1e999");
    ASSERT_TRUE(nonFinite.contains("1e999"));

    const std::vector<std::pair<const char*, QByteArray>> payloads = {
        {"not JSON", QByteArray("{\"id\": ")},
        {"not a mark", QByteArray("[1, 2, 3]")},
        {"an unknown tool", with("tool", QStringLiteral("laser"))},
        {"a number too large to hold", nonFinite},
        {"a stroke a million pixels wide", with("strokeWidth", 1e6)},
        {"a colour past one", with("strokeColor", QJsonObject{{"r", 3}, {"g", 0}, {"b", 0}, {"a", 1}})},
        {"points far away", with("points", QJsonArray{QJsonArray{5e8, 0}, QJsonArray{1, 1}})},
        {"a quarter of a million points", with("points", many)},
        {"a canvas the renderer cannot hold", with("points", QJsonArray{QJsonArray{60000, 60000}, QJsonArray{1, 1}})},
        {"a picture too large to decode", QJsonDocument(overlay).toJson(QJsonDocument::Compact)},
        {"a picture whose size wraps round", QJsonDocument(wrapping).toJson(QJsonDocument::Compact)},
    };
    for (const auto& [name, json] : payloads) {
        SCOPED_TRACE(name);
        Editor e;
        const Annotation kept = box(AnnotationTool::rect, Rect(10, 10, 20, 20), 9);
        e.c.setAnnotations({kept});
        // A picture beside the refused mark is not pasted in its place.
        setClipboard(markData(json, png(placePicture(30, 20))));
        e.c.pasteFromPasteboard();
        ASSERT_TRUE(waitFor([&] { return !e.flashes.empty(); }, 10000));
        spin(50);
        EXPECT_EQ(e.c.annotations(), std::vector<Annotation>{kept});
        EXPECT_EQ(e.undo().count(), 0);
        ASSERT_EQ(e.flashes.size(), 1u);
        EXPECT_FALSE(e.flashes[0].isEmpty());
    }

    // The same mark within bounds comes in.
    Editor e;
    setClipboard(markData(with("strokeWidth", 12)));
    e.c.pasteFromPasteboard();
    ASSERT_TRUE(waitFor([&] { return e.c.annotations().size() == 1u; }, 10000));
    EXPECT_EQ(e.c.annotations()[0].strokeWidth, 12);
    EXPECT_TRUE(e.flashes.empty());
}

TEST(CanvasInput, APastedPictureBecomesAnImageMarkInTheVisiblePicture) {
    Editor e;
    e.c.setAnnotations({box(AnnotationTool::crop, Rect(100, 0, 100, 100), 1)});
    e.c.setTool(AnnotationTool::pen);
    clipboard::setPng(png(placePicture(30, 20)));
    e.c.pasteFromPasteboard();
    // Decoded in the background, it comes in a moment later.
    ASSERT_TRUE(waitFor([&] { return e.c.annotations().size() == 2u; }, 10000));
    const Annotation& m = e.c.annotations()[1];
    EXPECT_EQ(m.tool, AnnotationTool::overlay);
    EXPECT_EQ(*m.rect, Rect(135, 40, 30, 20)); // centred in the crop
    ASSERT_TRUE(m.imagePNG);
    const QImage inside = QImage::fromData(*m.imagePNG);
    EXPECT_EQ(inside.size(), QSize(30, 20));
    EXPECT_EQ(e.c.selectedID(), m.id);
    EXPECT_EQ(e.c.currentTool(), AnnotationTool::select);
    EXPECT_EQ(e.undo().text(0), QStringLiteral("image"));
    e.c.performUndo();
    EXPECT_EQ(e.c.annotations().size(), 1u);

    // Text alone on the clipboard pastes nothing and says nothing.
    clipboard::setText(QStringLiteral("words"));
    e.c.pasteFromPasteboard();
    EXPECT_EQ(e.c.annotations().size(), 1u);
    EXPECT_TRUE(e.flashes.empty());
}

TEST(CanvasInput, ADroppedPictureBecomesAnImageMarkAndAnOversizedOneIsRefused) {
    Editor e;
    QMimeData picture;
    picture.setData(QStringLiteral("image/png"), png(placePicture(40, 30)));
    EXPECT_TRUE(e.entered(picture));
    // Dropped near the edge: centred on the drop point held to the picture,
    // once decoded in the background.
    EXPECT_TRUE(e.drop(picture, 195, 50));
    ASSERT_TRUE(waitFor([&] { return e.c.annotations().size() == 1u; }, 10000));
    EXPECT_EQ(e.c.annotations()[0].tool, AnnotationTool::overlay);
    EXPECT_EQ(*e.c.annotations()[0].rect, Rect(175, 35, 40, 30));

    // What the user sees: the dropped picture's own pixels on the canvas.
    const QImage shot = e.view->grab().toImage();
    const QPointF where = e.widgetAt(180.5, 40.5);
    const QColor seen = shot.pixelColor(int(std::floor(where.x())), int(std::floor(where.y())));
    EXPECT_EQ(seen, QColor(5, 5, 77)); // its pixel (5, 5), counted from its bottom-left

    QMimeData words;
    words.setText(QStringLiteral("not a picture"));
    EXPECT_FALSE(e.entered(words));

    // Offered as a PNG, so the drag is let in; refused when dropped.
    QMimeData huge;
    huge.setData(QStringLiteral("image/png"), claimedPng(30000, 30000));
    EXPECT_TRUE(e.entered(huge));
    // Read in the background like any other; refused once its header is read.
    EXPECT_TRUE(e.drop(huge, 50, 50));
    ASSERT_TRUE(waitFor([&] { return !e.flashes.empty(); }, 10000));
    EXPECT_EQ(e.c.annotations().size(), 1u);
    ASSERT_EQ(e.flashes.size(), 1u);
    EXPECT_EQ(e.flashes[0], QStringLiteral("The dropped picture is too large to open (30000 × 30000 pixels)."));

    // An image file dragged from a file manager.
    const QString path = qEnvironmentVariable("TW_TEST_TMP", QDir::tempPath()) + QStringLiteral("/dropped.png");
    ASSERT_TRUE(placePicture(12, 8).save(path));
    QMimeData file;
    file.setUrls({QUrl::fromLocalFile(path)});
    EXPECT_TRUE(e.entered(file));
    EXPECT_TRUE(e.drop(file, 50, 50));
    ASSERT_TRUE(waitFor([&] { return e.c.annotations().size() == 2u; }, 10000));
    EXPECT_EQ(*e.c.annotations()[1].rect, Rect(44, 46, 12, 8));
    QFile::remove(path);
}

TEST(CanvasInput, ACaptureAddedBelowGrowsTheCanvasAndIsOneStep) {
    Editor e(placePicture(1000, 600));
    e.c.setPointScale(2);
    e.c.setZoomScale(2);
    e.c.appendBelow(placePicture(800, 300));
    ASSERT_EQ(e.c.annotations().size(), 1u);
    EXPECT_EQ(*e.c.annotations()[0].rect, Rect(0, -324, 800, 300));
    EXPECT_EQ(e.c.visibleImageBounds(), Rect(0, -324, 1000, 924));
    EXPECT_FALSE(e.c.zoomScale());
    EXPECT_EQ(e.c.selectedID(), e.c.annotations()[0].id);
    EXPECT_EQ(e.undo().text(0), QStringLiteral("add capture"));
    e.c.performUndo();
    EXPECT_TRUE(e.c.annotations().empty());
}

} // namespace
} // namespace tw::test
