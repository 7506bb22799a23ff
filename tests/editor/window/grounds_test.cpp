// Image grounds, two editors at once: what each canvas shows and what each
// of its outputs holds (copy, pin, drag-out, save, save as, rasterize) is
// its own ground, also after its ground file changed on disk.
#include "window_fixtures.h"

#include "core/app_settings.h"
#include "editor/canvas/canvas_controller.h"
#include "editor/canvas/view/annotation_overlay_view.h"
#include "editor/compositor/ground_images.h"
#include "editor/window/drag_out_button.h"
#include "platform/defaults.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <gtest/gtest.h>
#include <memory>

namespace tw::test {
namespace {

constexpr QRgb kFallBack = 0x6F898B;

// The colour class of a pixel: one of the grounds, or none of them.
std::string named(const QColor& c) {
    const auto is = [&](QRgb want) {
        return std::abs(c.red() - qRed(want)) <= 3 && std::abs(c.green() - qGreen(want)) <= 3 &&
               std::abs(c.blue() - qBlue(want)) <= 3;
    };
    if (is(0xFF0000)) return "red";
    if (is(0x0000FF)) return "blue";
    if (is(0x00FF00)) return "green";
    if (is(kFallBack)) return "fall-back";
    return c.name(QColor::HexArgb).toStdString();
}

Backdrop imageGround(const QString& path) {
    Backdrop b;
    b.enabled = true;
    b.style = BackdropStyle::image;
    b.imagePath = path;
    b.shadow = false;
    return b;
}

// An editor of a 300 x 200 picture on its window, with what its outputs hand over.
struct Editor {
    std::unique_ptr<EditorWindowController> e;
    QImage copied, pinned;

    explicit Editor(const QString& groundFile)
        : e(std::make_unique<EditorWindowController>(desk(300, 200), std::nullopt, std::nullopt, true, 1,
                                                     Rect(0, 0, 1920, 1080))) {
        e->onCopy = [this](const QImage& p) { copied = p; };
        e->onPin = [this](const QImage& p) { pinned = p; };
        e->backdropEdited(imageGround(groundFile));
        e->window()->show();
    }

    // What the canvas shows on its ground now: a pixel of the margin left
    // of and below the picture, read from the window's own paint.
    std::string canvasShows() const {
        const QImage shot = e->overlay()->grab().toImage();
        const Point view = e->canvas()->toViewPoint(Point(-6, -6));
        const double dpr = shot.devicePixelRatio();
        return named(shot.pixelColor(int(view.x * dpr), int((e->overlay()->height() - view.y) * dpr)));
    }
    // Its picture read.
    bool hasGround() const { return e->canvas()->ground() != nullptr; }
    // The canvas settled: its output flattened with what it holds now.
    bool settled() const {
        (void)canvasShows();  // a redraw, which asks for the settle
        return e->canvas()->previewCache().has_value() && !e->canvas()->settleInFlight();
    }

    // Every output's ground, by output.
    std::vector<std::pair<std::string, std::string>> outputs() {
        std::vector<std::pair<std::string, std::string>> out;
        copied = pinned = QImage();
        e->doCopyFlattened();
        out.emplace_back("copy", named(at(copied, 0, 0)));
        e->doPinFlattened();
        out.emplace_back("pin", named(at(pinned, 0, 0)));
        out.emplace_back("drag out", named(at(e->dragOutButton()->provider(), 0, 0)));

        const QString folder = AppSettings::saveFolder(Defaults::standard());
        QDir().mkpath(folder);
        const QStringList listed = QDir(folder).entryList(QDir::Files);
        const QSet<QString> before(listed.begin(), listed.end());
        e->doSave();
        QString saved;
        for (const QString& name : QDir(folder).entryList(QDir::Files))
            if (!before.contains(name)) saved = QDir(folder).filePath(name);
        out.emplace_back("save", saved.isEmpty() ? std::string("no file") : named(at(QImage(saved), 0, 0)));

        const QString chosen = testFile(QStringLiteral("grounds"), QStringLiteral("chosen.png"));
        QFile::remove(chosen);
        e->finishSaveAs(chosen);
        out.emplace_back("save as", named(at(QImage(chosen), 0, 0)));
        // The canvas's own output, which the window draws.
        out.emplace_back("canvas output", named(at(*e->canvas()->previewCache(), 0, 0)));
        return out;
    }

    // Canvas and every output show `want`; the canvas's output is the copy, pixel for pixel.
    void expectAll(const std::string& want, const char* when) {
        SCOPED_TRACE(when);
        EXPECT_EQ(canvasShows(), want) << "the canvas";
        for (const auto& [output, shows] : outputs()) EXPECT_EQ(shows, want) << output;
        ASSERT_TRUE(e->canvas()->previewCache());
        EXPECT_EQ(e->canvas()->previewCache()->convertToFormat(QImage::Format_ARGB32_Premultiplied),
                  copied.convertToFormat(QImage::Format_ARGB32_Premultiplied))
            << "the canvas shows the copy";
    }
};

QString groundFile(const QString& name, const QColor& colour, int size) {
    const QString path = testFile(QStringLiteral("grounds"), name);
    EXPECT_TRUE(flat(size, size, colour).save(path, "PNG"));
    return path;
}

TEST(EditorGrounds, TwoEditorsEachShowAndHandOutTheirOwnGround) {
    Defaults::standard().set(QString(settings_key::saveFolder), PlistValue(freshDir(QStringLiteral("ground-saves"))));
    const QString redFile = groundFile(QStringLiteral("red.png"), QColor(255, 0, 0), 12);
    const QString blueFile = groundFile(QStringLiteral("blue.png"), QColor(0, 0, 255), 12);
    Editor first(redFile);
    ASSERT_TRUE(waitFor([&] { return first.hasGround() && first.settled(); }, 10000));
    Editor second(blueFile);
    ASSERT_TRUE(waitFor([&] { return second.hasGround() && second.settled(); }, 10000));
    first.expectAll("red", "the first editor, after the second opened on another ground");
    second.expectAll("blue", "the second editor");

    // A third on the first one's file shares its picture and shows it at once.
    Editor third(redFile);
    EXPECT_EQ(third.e->canvas()->ground(), first.e->canvas()->ground());
    ASSERT_TRUE(waitFor([&] { return third.hasGround() && third.settled(); }, 10000));
    third.expectAll("red", "a third editor on the first one's ground");
    third.e.reset();

    // The first one's file changes on disk: until the change is read, the
    // canvas and the outputs still agree; then both show the new picture,
    // and the second editor keeps its own.
    ASSERT_TRUE(flat(14, 14, QColor(0, 255, 0)).save(redFile, "PNG"));
    first.expectAll("red", "the change not yet read");
    const EditorCompositor::Ground old = first.e->canvas()->ground();
    ASSERT_TRUE(waitFor([&] { return first.e->canvas()->ground() != old && first.settled(); }, 10000));
    first.expectAll("green", "the changed file read");
    second.expectAll("blue", "the second editor, after the first one's file changed");

    // A file that can no longer be read: the fall-back, on the canvas and in every output.
    ASSERT_TRUE(QFile::remove(redFile));
    ASSERT_TRUE(waitFor([&] { return !first.e->canvas()->ground() && first.settled(); }, 10000));
    first.expectAll("fall-back", "the ground file gone");

    // Rasterize bakes the canvas's own ground into the picture.
    second.e->doRasterize();
    EXPECT_EQ(named(at(second.e->canvas()->baseImage(), 0, 0)), "blue");
    Defaults::standard().remove(QString(settings_key::saveFolder));
}

} // namespace
} // namespace tw::test
