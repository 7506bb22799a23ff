// The outputs of a 14000 x 10000 picture with the pools they are made on
// held (every thread of the user-initiated and encoding pools kept busy):
// each output, asked through the event loop by its key, its button or its
// dialog, answers at once, the hold meter seeing the GUI thread held by
// nothing, and makes nothing while the pools are held; once they are free it
// is made right, of the picture as it was asked (a mark drawn after the ask
// is not in it): the clipboard's PNG, the saved file, the Save As file, the
// pin, the uploaded object, the file dragged out, the card's quick edit and
// its preview dragged out. A drag let go before its file is made is said,
// and drags nothing.
#include "window_fixtures.h"

#include "cards/banner.h"
#include "cards/card_fixture.h"
#include "cards/pin_manager.h"
#include "cards/pin_views.h"
#include "cards/thumbnail_views.h"
#include "core/app_settings.h"
#include "editor/canvas/canvas_controller.h"
#include "editor/canvas/view/annotation_overlay_view.h"
#include "editor/window/drag_out_button.h"
#include "editor/window/editor_registry.h"
#include "editor/window/editor_status_bar.h"
#include "editor/window/quick_canvas_view.h"
#include "platform/clipboard.h"
#include "standin.h"
#include "support/hold_watch.h"
#include "support/pool_hold.h"
#include "system/defaults.h"
#include "system/http.h"
#include "system/work_threads.h"
#include "upload/s3_settings.h"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPromise>
#include <QTimer>
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

namespace tw::test {
namespace {

constexpr int kW = 14000, kH = 10000;
const QColor kGrey(128, 128, 128);
// Making and encoding so large a picture takes seconds of a core: what must
// come is waited for this long, and comes as soon as it is there.
constexpr int kMadeMs = 180000;

// The picture every row edits, made once: one flat colour, so its PNG is
// quick to make and to read back.
const QImage& bigPicture() {
    static const QImage picture = flat(kW, kH, kGrey);
    return picture;
}
// A thick red frame drawn before the output is asked, and another drawn
// after: the output holds the first and not the second.
Annotation askedMark() { return rectMark(AnnotationTool::rect, Rect(1000, 1000, 4000, 4000), 800, 1); }
Annotation laterMark() { return rectMark(AnnotationTool::rect, Rect(8000, 1000, 4000, 4000), 800, 2); }

bool isRed(const QColor& c) { return c.red() > 200 && c.green() < 80 && c.blue() < 80; }
bool isGrey(const QColor& c) { return std::abs(c.red() - 128) < 12 && std::abs(c.green() - 128) < 12 && std::abs(c.blue() - 128) < 12; }

// The output is the picture as asked, at `scale` of its pixels: the first
// frame's left side in it, the second's not.
::testing::AssertionResult asAsked(const QImage& out) {
    if (out.isNull()) return ::testing::AssertionFailure() << "no picture";
    const double s = double(out.width()) / kW;
    if (std::abs(out.height() - kH * s) > 2)
        return ::testing::AssertionFailure() << "sized " << out.width() << " x " << out.height();
    const QColor first = at(out, int(1000 * s), int(3000 * s));
    const QColor second = at(out, int(8000 * s), int(3000 * s));
    const QColor plain = at(out, int(6500 * s), int(7000 * s));
    if (!isRed(first)) return ::testing::AssertionFailure() << "the mark asked with is not there: " << first.name().toStdString();
    if (!isGrey(second)) return ::testing::AssertionFailure() << "a mark drawn after the ask is in it: " << second.name().toStdString();
    if (!isGrey(plain)) return ::testing::AssertionFailure() << "the picture is not there: " << plain.name().toStdString();
    return ::testing::AssertionSuccess();
}

QStringList asked() { return QDir(sessionFolder()).entryList({QStringLiteral("asked-*")}, QDir::Files); }

// A key pressed on the canvas, as the window system delivers it: through
// the event loop.
void postKey(QWidget* to, Qt::Key key, Qt::KeyboardModifiers mods) {
    QCoreApplication::postEvent(to, new QKeyEvent(QEvent::KeyPress, key, mods));
    QCoreApplication::postEvent(to, new QKeyEvent(QEvent::KeyRelease, key, mods));
}
// One after another, each handled before the next is posted.
void postMouse(QWidget* to, QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
    QCoreApplication::postEvent(to, new QMouseEvent(type, at, to->mapTo(to->window(), at.toPoint()),
                                                    to->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier));
    drainPostedEvents();
}
// A call made from the event loop, as a click's would be.
void later(QObject* context, std::function<void()> fn) { QTimer::singleShot(0, context, std::move(fn)); }

// The pools the outputs are made on, held until opened.
struct HeldPools {
    PoolHold user{work::pool(work::Pool::userInitiated), std::chrono::seconds(600)};
    PoolHold encodes{work::pool(work::Pool::encodes), std::chrono::seconds(600)};
    void open() {
        encodes.open();
        user.open();
    }
};

class HeldOutputs : public ::testing::Test {
public:
    static void SetUpTestSuite() {
        standIn = new S3StandIn();
        QImageReader::setAllocationLimit(2048);  // the outputs read back are 560 MB
    }
    static void TearDownTestSuite() {
        delete standIn;
        standIn = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(standIn->running());
        standIn->reset();
        clearSessions();
        folder = freshDir(QStringLiteral("held-saves"));
        Defaults& d = Defaults::standard();
        d.set(QString(settings_key::saveFolder), PlistValue(folder));
        d.set(QString(settings_key::fileNamePattern), PlistValue(QStringLiteral("Shot")));
        d.set(QString(settings_key::saveFormat), PlistValue(QStringLiteral("png")));
        S3Settings s3;
        s3.bucket = QStringLiteral("shots");
        s3.endpoint = standIn->base();
        s3.accessKey = QStringLiteral("AKIDSTANDIN");
        s3.save(d);
        EditorHooks& hooks = EditorRegistry::shared().hooks();
        hooks = EditorHooks();
        auto secrets = std::make_shared<InMemoryS3SecretStore>();
        ASSERT_TRUE(QCoro::waitFor(secrets->write(QStringLiteral("s3cr3t/K7+MDENG=x"), s3.accessKey, std::nullopt)));
        hooks.uploadSecrets = secrets;
        hooks.alert = [this](const QString& title, const QString& text) { alerts << title + QStringLiteral(": ") + text; };
        PinEnv env;
        env.mainVisibleFrame = [] { return std::optional<Rect>(Rect(0, 0, 1920, 1080)); };
        env.visibleFrames = [] { return std::vector<Rect>{Rect(0, 0, 1920, 1080)}; };
        env.mainScale = [] { return std::optional<double>(1); };
        env.timing.timeScale = 0.01;
        pins = std::make_unique<PinManager>(env);

        e = std::make_unique<EditorWindowController>(bigPicture(), std::nullopt, std::nullopt, false, 1,
                                                     Rect(0, 0, 1920, 1080));
        e->onPin = [this](const QImage& picture) { pins->pin(picture, 1); };
        e->dragOutButton()->runDrag = [this](const QString& path, const QImage&, const QPoint&) { dragged << path; };
        e->window()->show();
        QApplication::setActiveWindow(e->window());
        e->overlay()->setFocus();
        e->canvas()->commitChange({}, {askedMark()}, QStringLiteral("rect"));
        drainPostedEvents();
    }
    void TearDown() override {
        if (e) e->window()->close();
        e.reset();
        pins.reset();
        if (auto b = Banner::current()) b->close(false);
        EditorRegistry::shared().hooks() = EditorHooks();
        for (const char* key : {"saveFolder", "fileNamePattern", "saveFormat"}) Defaults::standard().remove(QString::fromLatin1(key));
        drainPostedEvents();
    }

    QStringList saved() const { return QDir(folder).entryList(QDir::Files); }

    static inline S3StandIn* standIn = nullptr;
    QString folder;
    QStringList alerts;
    QStringList dragged;
    std::unique_ptr<PinManager> pins;
    std::unique_ptr<EditorWindowController> e;
};

// What each row asks, how the test knows the ask was taken, and what it made.
struct Row {
    const char* name;
    std::function<void(HeldOutputs&)> ask;
    std::function<bool(HeldOutputs&)> taken;
    // Cheap: whether the output is there yet.
    std::function<bool(HeldOutputs&)> made;
    // The output, read back (once the meter's verdict is taken).
    std::function<QImage(HeldOutputs&)> readBack;
};

class HeldOutputsRows : public HeldOutputs {
public:
    EditorDragOutButton* button() { return e->dragOutButton(); }
    QString chosen() const { return QDir(folder).filePath(QStringLiteral("Chosen.png")); }
    QString linkOnClipboard() const {
        const QString text = QGuiApplication::clipboard()->text();
        return text.startsWith(standIn->base()) ? text : QString();
    }
};

TEST_F(HeldOutputsRows, EachOutputAnswersAtOnceAndIsMadeAsAskedOnceThePoolsAreFree) {
    const Row rows[] = {
        {"Ctrl+C",
         [](HeldOutputs& t) { postKey(t.e->overlay(), Qt::Key_C, Qt::ControlModifier); },
         [](HeldOutputs&) { return clipboard::inMaking(clipboard::contents()); },
         [](HeldOutputs& t) {
             return !clipboard::inMaking(clipboard::contents()) &&
                    t.e->statusBar()->hintLabel()->text() == QStringLiteral("Copied");
         },
         [](HeldOutputs&) {
             return QImage::fromData(clipboard::contents()->data(QString::fromLatin1(clipboard::kPngType)), "PNG");
         }},
        {"Ctrl+S",
         [](HeldOutputs& t) { postKey(t.e->overlay(), Qt::Key_S, Qt::ControlModifier); },
         [](HeldOutputs&) { return !asked().isEmpty(); },
         [](HeldOutputs& t) { return t.saved().size() == 1 && Banner::current(); },
         [](HeldOutputs& t) { return QImage(QDir(t.folder).filePath(t.saved().value(0))); }},
        {"Save As",
         [](HeldOutputs& t) {
             later(t.e.get(), [&t] { t.e->doSaveAs(); });
             later(t.e.get(), [&t] {
                 auto* dialog = t.e->window()->findChild<QFileDialog*>(QStringLiteral("saveAsDialog"));
                 ASSERT_TRUE(dialog);
                 dialog->selectFile(QDir(t.folder).filePath(QStringLiteral("Chosen.png")));
                 QMetaObject::invokeMethod(dialog, "accept");
             });
         },
         [](HeldOutputs&) { return !asked().isEmpty(); },
         [](HeldOutputs& t) { return QFile::exists(QDir(t.folder).filePath(QStringLiteral("Chosen.png"))); },
         [](HeldOutputs& t) { return QImage(QDir(t.folder).filePath(QStringLiteral("Chosen.png"))); }},
        {"Pin",
         [](HeldOutputs& t) {
             auto* pin = t.e->outputBar()->findChild<QAbstractButton*>(QStringLiteral("pin"));
             ASSERT_TRUE(pin);
             later(pin, [pin] { pin->click(); });
         },
         [](HeldOutputs&) { return !asked().isEmpty(); },
         // Faded in (its ground no longer veils it), and the picture drawn on it.
         [](HeldOutputs& t) {
             if (t.pins->pins().size() != 1 || t.pins->pins()[0]->alphaValue() < 1) return false;
             const QImage shown = t.pins->pins()[0]->pinContent()->grab().toImage();
             return isGrey(shown.pixelColor(shown.width() / 2, shown.height() / 2));
         },
         [](HeldOutputs& t) {
             return t.pins->pins()[0]->pinContent()->grab().toImage();
         }},
        {"Upload",
         [](HeldOutputs& t) { postKey(t.e->overlay(), Qt::Key_U, Qt::ControlModifier); },
         [](HeldOutputs&) { return !asked().isEmpty(); },
         [](HeldOutputs& t) { return !static_cast<HeldOutputsRows&>(t).linkOnClipboard().isEmpty(); },
         [](HeldOutputs& t) {
             HttpRequest get;
             get.url = QUrl(static_cast<HeldOutputsRows&>(t).linkOnClipboard());
             const auto answer = QCoro::waitFor(HttpSession::shared().send(get));
             return answer && answer->status == 200 ? QImage::fromData(answer->body, "PNG") : QImage();
         }},
        {"Drag Out",
         [](HeldOutputs& t) {
             QWidget* b = t.e->dragOutButton();
             postMouse(b, QEvent::MouseButtonPress, QPointF(5, 5), Qt::LeftButton);
             postMouse(b, QEvent::MouseMove, QPointF(25, 5), Qt::LeftButton);
         },
         [](HeldOutputs& t) { return t.e->dragOutButton()->making(); },
         [](HeldOutputs& t) { return !t.dragged.isEmpty(); },
         [](HeldOutputs& t) { return QImage(t.dragged.value(0)); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        {
            HeldPools held;
            drainPostedEvents();  // the setting up ends before the watch begins
            HoldWatch watch;
            row.ask(*this);
            ASSERT_TRUE(waitFor([&] { return row.taken(*this); }, 10000)) << "the ask was not taken";
            // Drawn after the ask: not in the output.
            e->canvas()->commitChange({askedMark()}, {askedMark(), laterMark()}, QStringLiteral("rect"));
            drainPostedEvents();
            EXPECT_FALSE(row.made(*this)) << "made while its pools were held";
            EXPECT_TRUE(watch.holds().empty()) << watch.describe().toStdString();
            held.open();
            EXPECT_FALSE(held.user.timedOut());
        }
        ASSERT_TRUE(waitFor([&] { return row.made(*this); }, kMadeMs)) << alerts.join(u'\n').toStdString();
        drainPostedEvents();
        EXPECT_TRUE(alerts.isEmpty()) << alerts.join(u'\n').toStdString();
        EXPECT_TRUE(asAsked(row.readBack(*this)));
        // Made, and no longer kept for a next start.
        EditorSessionStore::waitForWrites();
        EXPECT_TRUE(waitFor([] { return asked().isEmpty(); }, 10000)) << asked().join(u',').toStdString();
    }
}

// A drag let go before its file is made drags nothing, and says so at once.
TEST_F(HeldOutputs, ADragOutLetGoBeforeItsFileIsMadeIsSaidAndDragsNothing) {
    bool clicked = false;
    QObject::connect(e->dragOutButton(), &QAbstractButton::clicked, [&] { clicked = true; });
    {
        HeldPools held;
        drainPostedEvents();
        HoldWatch watch;
        QWidget* b = e->dragOutButton();
        postMouse(b, QEvent::MouseButtonPress, QPointF(5, 5), Qt::LeftButton);
        postMouse(b, QEvent::MouseMove, QPointF(25, 5), Qt::LeftButton);
        postMouse(b, QEvent::MouseButtonRelease, QPointF(25, 5), Qt::NoButton);
        ASSERT_TRUE(waitFor([&] { return e->statusBar()->noticeShown().has_value(); }, 10000));
        EXPECT_TRUE(e->statusBar()->shown().contains(QStringLiteral("not dragged out")))
            << e->statusBar()->shown().toStdString();
        EXPECT_FALSE(e->dragOutButton()->making());
        EXPECT_TRUE(watch.holds().empty()) << watch.describe().toStdString();
        held.open();
    }
    // The file is made all the same; no drag starts from it, and the press was no click.
    const QString file = qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/Tarnwick-Drag/Shot.png");
    QFile::remove(file);
    ASSERT_TRUE(waitFor([&] { return QFile::exists(file); }, kMadeMs));
    drainPostedEvents();
    EXPECT_TRUE(dragged.isEmpty());
    EXPECT_FALSE(clicked);
}

// The card's outputs of a 14000 x 10000 grab: quick edit's Done, and the
// preview dragged out while its PNG is still being made.
class HeldCard : public CardFixture {
protected:
    void SetUp() override {
        CardFixture::SetUp();
        QImageReader::setAllocationLimit(2048);  // the edit read back is 560 MB
        set("thumbnailSeconds", PlistValue(int64_t(0)));  // the card stays until closed
        CardEnv env = this->env();
        env.makeQuickCanvas = [this](const QuickCanvasSetup& setup) {
            auto canvas = std::make_unique<EditorQuickCanvas>(setup);
            quick = canvas.get();
            return canvas;
        };
        stack_ = std::make_unique<ThumbnailStack>(env);
        stack_->setWriteClipboard([this](const QByteArray& png) { clipboard.push_back(png); });
    }
    CapturedShot bigShot() {
        CapturedShot shot = shotOf(1, 1, Rect(0, 0, 1920, 1080));
        shot.image = bigPicture();
        shot.target.pixelWidth = kW;
        shot.target.pixelHeight = kH;
        return shot;
    }
    ThumbnailController* show(const CapturedShot& shot) {
        stack_->show(shot, false);
        EXPECT_TRUE(waitFor([this] { return settled(); }, 10000));
        drainPostedEvents();
        return card();
    }
    EditorQuickCanvas* quick = nullptr;
    std::vector<QByteArray> clipboard;
};

TEST_F(HeldCard, DoneAndThePreviewsDragAnswerAtOnceAndAreMadeOnceThePoolsAreFree) {
    // Quick edit's Done: the card goes back at once; the edit is copied and
    // shown once made, as it was when Done was pressed.
    ThumbnailController* c = show(bigShot());
    ASSERT_TRUE(c);
    c->editAction();
    ASSERT_TRUE(c->inQuickEdit());
    quick->overlay()->controller().commitChange({}, {askedMark()}, QStringLiteral("rect"));
    drainPostedEvents();
    {
        HeldPools held;
        drainPostedEvents();
        HoldWatch watch;
        later(c, [c] { c->quickDoneAction(); });
        ASSERT_TRUE(waitFor([&] { return !c->inQuickEdit(); }, 10000));
        drainPostedEvents();
        EXPECT_TRUE(clipboard.empty()) << "copied while its pools were held";
        EXPECT_FALSE(c->showsEdit());
        EXPECT_TRUE(watch.holds().empty()) << watch.describe().toStdString();
        held.open();
    }
    ASSERT_TRUE(waitFor([&] { return !clipboard.empty() && c->showsEdit(); }, kMadeMs));
    drainPostedEvents();
    ASSERT_EQ(clipboard.size(), 1u);
    const QImage copied = QImage::fromData(clipboard[0], "PNG");
    ASSERT_EQ(copied.size(), QSize(kW, kH));
    EXPECT_TRUE(isRed(at(copied, 1000, 3000)));
    EXPECT_TRUE(isGrey(at(copied, 8000, 3000)));
    EXPECT_EQ(c->previewImage()->image().cacheKey(), c->shot()->image.cacheKey());
    stack_->dismiss();
    ASSERT_TRUE(waitFor([&] { return stack_->cards().empty(); }, 10000));

    // The preview dragged while its PNG is still being made: the press is
    // held, the file made once the PNG is there, then the drag starts.
    for (const bool letGo : {false, true}) {
        SCOPED_TRACE(letGo ? "let go before the file was made" : "held until the file was made");
        QPromise<QByteArray> png;
        png.start();
        CapturedShot shot = bigShot();
        shot.png = PngData::of(png.future());
        c = show(shot);
        ASSERT_TRUE(c);
        QStringList drags;
        c->setFileDrag([&](const QString& path, const QPixmap&, const QPoint&) {
            drags << path;
            return false;
        });
        ThumbnailImageView* view = c->previewImage();
        {
            HeldPools held;
            drainPostedEvents();
            HoldWatch watch;
            postMouse(view, QEvent::MouseButtonPress, QPointF(5, 5), Qt::LeftButton);
            postMouse(view, QEvent::MouseMove, QPointF(25, 5), Qt::LeftButton);
            if (letGo) postMouse(view, QEvent::MouseButtonRelease, QPointF(25, 5), Qt::NoButton);
            ASSERT_TRUE(waitFor([&] { return c->dragMaking() && view->held() != letGo; }, 10000));
            drainPostedEvents();
            EXPECT_TRUE(drags.isEmpty());
            EXPECT_TRUE(watch.holds().empty()) << watch.describe().toStdString();
            // The PNG comes (as the grab's encoding would), then the pools.
            png.addResult(QByteArray("the grab's PNG"));
            png.finish();
            held.open();
        }
        ASSERT_TRUE(waitFor([&] { return !c->dragMaking(); }, kMadeMs));
        if (letGo) {
            EXPECT_TRUE(drags.isEmpty()) << "dragged after the press was let go";
        } else {
            ASSERT_EQ(drags.size(), 1);
            EXPECT_EQ(readAll(drags[0]), QByteArray("the grab's PNG"));
            postMouse(view, QEvent::MouseButtonRelease, QPointF(25, 5), Qt::NoButton);
        }
        stack_->dismiss();
        ASSERT_TRUE(waitFor([&] { return stack_->cards().empty(); }, 10000));
    }
}

} // namespace
} // namespace tw::test
