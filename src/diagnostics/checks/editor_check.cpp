#include "diagnostics/checks/editor_check.h"

#include "app/edit_keys.h"
#include "diagnostics/checks/check_trace.h"
#include "diagnostics/checks/editor_trace.h"
#include "editor/window/editor_registry.h"
#include "editor/window/editor_window_controller.h"
#include "platform/appearance.h"
#include "platform/images.h"

#include <QApplication>
#include <QFile>

namespace tw {

namespace {

void writePicture(const QImage& picture, const QString& path) {
    const Result<QByteArray> png = images::encodePng(picture);
    if (!png) return;
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(*png);
}

} // namespace

EditorCheck::EditorCheck()
    : writer_(std::make_unique<checks::TraceWriter>()), editorTrace_(std::make_unique<checks::EditorTrace>()) {}

EditorCheck::~EditorCheck() = default;

void EditorCheck::commonStart(const std::optional<QString>& look, bool editKeys) {
    QApplication::setQuitOnLastWindowClosed(false);
    if (editKeys) EditKeys::install();
    if (look) Appearance::setOverride(*look == QLatin1String("dark") ? Look::Dark : Look::Light);
}

bool EditorCheck::run(const QString& image, const QString& trace, const std::optional<QString>& copyTo,
                      const std::optional<QString>& look) {
    const Result<QImage> picture = images::readFile(image);
    if (!picture || picture->isNull()) return false;
    commonStart(look, true);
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
    editor->onCopy = [self](const QImage& copy) {
        if (!self) return;
        ++self->copies_;
        if (self->copyTo_) writePicture(copy, *self->copyTo_);
    };
    editor_ = editor;

    // The gap meter keeps firing while a menu tracks the pointer, so its
    // longest interval is how long the GUI thread was kept from its loop.
    gapClock_.start();
    gapTimer_.setTimerType(Qt::PreciseTimer);
    connect(&gapTimer_, &QTimer::timeout, this, &EditorCheck::gapTick);
    gapTimer_.start(5);
    connect(&timer_, &QTimer::timeout, this, &EditorCheck::write);
    timer_.start(50);
    return true;
}

void EditorCheck::gapTick() {
    const double now = double(gapClock_.nsecsElapsed()) / 1e6;
    if (gapLastMs_ < 0) gapLastMs_ = now;
    longestGapMs_ = std::max(longestGapMs_, now - gapLastMs_);
    gapLastMs_ = now;
}

void EditorCheck::write() {
    if (!editor_) return;
    const auto doc = editorTrace_->build(*editor_, trace_, copies_, longestGapMs_);
    if (!doc) return;
    if (const auto bytes = checks::traceBytes(*doc)) writer_->write(*bytes, trace_);
}

void EditorCheck::drainWrites() { writer_->drain(); }

} // namespace tw
