/*
 * Drives two scripted checks, an editor opened on a picture file and a card shown for it as if it
 * were a fresh grab, and rebuilds the trace of the running one on a 50 ms timer. Copies are caught
 * by callbacks that count them in copies_; those of the first editor and of the card are also
 * written to the copy path when one was given. Both entry points set the trace and copy paths
 * before they start the timer, because the ticks read them. The editor is held by a QPointer, so a
 * tick can tell when it is gone.
 */
#include "diagnostics/checks/editor_check.h"

#include "diagnostics/checks/check_trace.h"
#include "diagnostics/checks/editor_trace.h"
#include "diagnostics/checks/thumbnail_trace.h"
#include "cards/pin_manager.h"
#include "cards/thumbnail_stack.h"
#include "core/captured_shot.h"
#include "editor/model/annotation_json.h"
#include "editor/window/quick_canvas_view.h"
#include "platform/screens.h"
#include "editor/window/editor_registry.h"
#include "editor/window/editor_window_controller.h"
#include "editor/model/editor_memory.h"
#include "media/images.h"
#include "media/picture_file.h"
#include "system/defaults.h"

#include <QFileInfo>
#include <QFutureWatcher>
#include <QApplication>
#include <QFile>

namespace tw {

namespace {

void writeBytes(const QByteArray& png, const QString& path) {
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(png);
}

// Runs `made` with a copy's PNG once it is made on its pool (not for one
// that could not be made), while `context` lives.
void whenMade(const QFuture<QByteArray>& png, QObject* context, std::function<void(const QByteArray&)> made) {
    // The watcher is a child of the context, so when the context is destroyed the watcher, its
    // connection and the stored callback go with it and nothing runs late.
    auto* watcher = new QFutureWatcher<QByteArray>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [watcher, made = std::move(made)] {
        watcher->deleteLater();
        // A cancelled future also finishes but may hold no result, so the count is checked before
        // result() is asked for one.
        const QByteArray bytes = watcher->future().resultCount() > 0 ? watcher->result() : QByteArray();
        if (!bytes.isEmpty()) made(bytes);
    });
    // Set only after the connection is made, so the finish of a future that is already done is not
    // missed.
    watcher->setFuture(png);
}

} // namespace

EditorCheck::EditorCheck()
    : writer_(std::make_unique<checks::TraceWriter>()), editorTrace_(std::make_unique<checks::EditorTrace>()) {}

// Defined here, where the trace types are complete; the header only declares them, and unique_ptr
// needs the full type to delete one.
EditorCheck::~EditorCheck() = default;

bool EditorCheck::run(const QString& image, const QString& trace, const std::optional<QString>& copyTo,
                      const std::optional<QString>& look) {
    const Result<QImage> picture = picture_file::read(QFileInfo(image).absoluteFilePath());
    // A null image is refused like an unreadable file, before the check has started or a window
    // has opened.
    if (!picture || picture->isNull()) return false;
    checks::startCheck(look);
    trace_ = trace;
    copyTo_ = copyTo;

    // Opened the one way every entry opens an editor (use receipt, cascade,
    // in front with the keyboard on the canvas); its copies come here.
    EditorOpenRequest request;
    request.picture = *picture;
    EditorWindowController* editor = EditorRegistry::shared().open(request);
    if (!editor) return false;
    editor->onPin = nullptr;
    QPointer<EditorCheck> self(this);
    // The copy is counted when its PNG arrives, not when it is asked for, so one that could not be
    // made leaves copies_ alone. The inner callback uses self unchecked because its watcher is a
    // child of the check.
    editor->onCopy = [self](QFuture<QByteArray> png) {
        if (!self) return;
        whenMade(png, self, [self](const QByteArray& bytes) {
            ++self->copies_;
            if (self->copyTo_) writeBytes(bytes, *self->copyTo_);
        });
    };
    editor_ = editor;

    // The gap meter keeps firing while a menu tracks the pointer, so its
    // longest interval is how long the GUI thread was kept from its loop.
    gapClock_.start();
    // A precise timer keeps to the millisecond, so a long gap points to a busy loop and not to
    // timer rounding.
    gapTimer_.setTimerType(Qt::PreciseTimer);
    connect(&gapTimer_, &QTimer::timeout, this, &EditorCheck::gapTick);
    gapTimer_.start(5);
    connect(&timer_, &QTimer::timeout, this, &EditorCheck::write);
    timer_.start(50);
    return true;
}

void EditorCheck::gapTick() {
    const double now = double(gapClock_.nsecsElapsed()) / 1e6;
    // The first tick has no earlier one to measure from, so it records a gap of 0. Ticks at 5, 10
    // and 42 ms then give gaps of 0, 5 and 32, and the maximum is 32.
    if (gapLastMs_ < 0) gapLastMs_ = now;
    longestGapMs_ = std::max(longestGapMs_, now - gapLastMs_);
    gapLastMs_ = now;
}

void EditorCheck::write() {
    if (!editor_) return;
    // The gap maximum is passed by reference, and build() sets it back to 0 when a reset was asked
    // for.
    const auto doc = editorTrace_->build(*editor_, trace_, copies_, longestGapMs_);
    if (!doc) return;
    if (const auto bytes = checks::traceBytes(*doc)) writer_->write(*bytes, trace_);
}

bool EditorCheck::runThumbnail(const QString& image, const QString& trace, const std::optional<QString>& copyTo) {
    const Result<QImage> picture = picture_file::read(QFileInfo(image).absoluteFilePath());
    if (!picture || picture->isNull()) return false;
    const Result<QByteArray> png = images::encodePng(*picture);
    const std::vector<SystemScreen> screens = screens::list();
    if (!png || screens.empty()) return false;
    checks::startCheck(std::nullopt);
    trace_ = trace;
    copyTo_ = copyTo;

    // The grab as if the picture had just been taken at (200, 200), a point a pixel.
    CapturedShot shot;
    shot.id = CapturedShot::nextID();
    shot.image = *picture;
    shot.png = PngData::ready(*png);
    shot.date = QDateTime::currentDateTime();
    shot.target.displayID = 1;
    // An 800 by 600 picture gets the rectangle (200, 200, 800, 600) and the same pixel size, which
    // agrees with the scale of 1 set below.
    shot.target.globalRect = Rect(200, 200, picture->width(), picture->height());
    shot.target.localRect = shot.target.globalRect;
    shot.target.pixelWidth = picture->width();
    shot.target.pixelHeight = picture->height();
    shot.target.scale = 1;
    // The list was checked for being empty above, so front() is valid here.
    shot.target.screenFrame = screens.front().frame;
    shot.target.visibleFrame = screens.front().visibleFrame;
    shot.method = CaptureMethod::Area;

    // Has to exist before the timer starts, since writeThumbnail() dereferences it on each tick.
    cardMemory_ = std::make_unique<EditorMemory>(Defaults::standard());
    ThumbnailStack& stack = ThumbnailStack::shared();
    stack.setMakeQuickCanvas(&EditorQuickCanvas::make);
    QPointer<EditorCheck> self(this);
    // The card hands over finished bytes, so the copy is counted at once, with or without a file
    // to write it to.
    stack.setWriteClipboard([self](const QByteArray& bytes) {
        if (!self) return;
        ++self->copies_;
        if (!self->copyTo_) return;
        QFile f(*self->copyTo_);
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(bytes);
    });
    stack.setOnEdit([self](const CapturedShot& grab, const QJsonArray& marks) {
        if (self) self->openFromCard(grab, marks);
    });
    stack.setOnPin([](const CapturedShot& grab) {
        PinManager::shared().pin(grab.image, grab.target.scale, grab.target.globalRect);
    });
    // Shown only after the handlers are in place, so the first click on the card already finds
    // them.
    stack.show(shot, false);

    connect(&timer_, &QTimer::timeout, this, &EditorCheck::writeThumbnail);
    timer_.start(50);
    return true;
}

void EditorCheck::openFromCard(const CapturedShot& shot, const QJsonArray& marks) {
    EditorOpenRequest request;
    request.picture = shot.image;
    request.pointScale = shot.target.scale;
    request.visibleFrame = shot.target.visibleFrame;
    // A mark that cannot be parsed is left out, and the editor still opens with the others.
    for (const QJsonValue& v : marks)
        if (auto mark = markFromJson(v)) request.marks.push_back(std::move(*mark));
    EditorWindowController* editor = EditorRegistry::shared().open(request);
    if (!editor) return;
    editor->onPin = nullptr;
    // An editor's copy only counts: nothing reaches a file or the clipboard.
    QPointer<EditorCheck> self(this);
    editor->onCopy = [self](QFuture<QByteArray> png) {
        if (self) whenMade(png, self, [self](const QByteArray&) { ++self->copies_; });
    };
    // From here on the trace follows the editor opened last, and the card is photographed again
    // once that editor is gone.
    editor_ = editor;
}

void EditorCheck::writeThumbnail() {
    // The editor a card opened is photographed, else the newest card.
    QWidget* window = nullptr;
    if (editor_ && editor_->window())
        window = editor_->window();
    else if (const auto& cards = ThumbnailStack::shared().cards(); !cards.empty())
        window = cards.back()->panel();
    // The window is still null here when there is neither an editor window nor a card. The trace
    // below is built all the same, unlike in write(), which stops without an editor.
    checks::serveSnapRequest(trace_, window);
    if (const auto bytes = checks::traceBytes(checks::thumbnailTrace(copies_, editor_.data(), *cardMemory_)))
        writer_->write(*bytes, trace_);
}

void EditorCheck::drainWrites() { writer_->drain(); }

} // namespace tw
