#include "editor/window/editor_registry.h"

#include "cards/pin_manager.h"
#include "core/clipboard.h"
#include "diagnostics/use_receipts.h"
#include "editor/canvas/canvas_controller.h"
#include "editor/canvas/view/annotation_overlay_view.h"
#include "editor/compositor/editor_compositor.h"
#include "editor/window/editor_geometry.h"
#include "editor/window/editor_window_controller.h"
#include "media/png_encoder.h"
#include "system/async.h"
#include "system/log.h"
#include "system/memory.h"
#include "system/scratch_file.h"

#include <QBuffer>
#include <QColorSpace>
#include <QList>
#include <QCoreApplication>
#include <QFuture>
#include <QImageReader>
#include <QWidget>
#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

namespace tw {

namespace {

void bringToFront(EditorWindowController& editor) {
    QWidget* w = editor.window();
    if (w->isMinimized()) w->showNormal();
    w->show();
    w->raise();
    w->activateWindow();
    if (editor.overlay()) editor.overlay()->setFocus(Qt::ActiveWindowFocusReason);
}

} // namespace

namespace {

// The kept picture is compressed a band of rows at a time: the compressor
// holds about as much again as the rows it is given until it is done, so a
// long page compressed whole would need its own size a second time, at
// the moment its editor closes.
constexpr qsizetype kBandBytes = 8 * 1024 * 1024;

int bandRows(const QImage& picture) {
    return int(std::clamp<qsizetype>(kBandBytes / std::max<qsizetype>(1, picture.bytesPerLine()), 1, picture.height()));
}

// Formats whose PNG comes back as the same pixels once converted to the
// format again. Every other one (palettes, one bit, 16 bits a channel, 565,
// 30-bit...) keeps its own bytes, deflated, so that it returns exactly.
bool pngKeeps(QImage::Format f) {
    switch (f) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
    case QImage::Format_Grayscale8:
    case QImage::Format_RGB888:
    case QImage::Format_RGBX8888:
    case QImage::Format_RGBA8888:
    case QImage::Format_RGBA8888_Premultiplied: return true;
    default: return false;
    }
}

qsizetype rowBytes(const QImage& picture) { return (qsizetype(picture.width()) * picture.depth() + 7) / 8; }

} // namespace

// A band of the kept picture's rows, compressed: in the scratch file, or
// in memory where the file could not take it.
struct KeptBand {
    std::optional<files::ScratchFile::Span> span;
    QByteArray bytes;
};

struct KeptPicture::State {
    mutable std::mutex lock;
    QImage picture;  // until it is compressed
    std::vector<KeptBand> bands;  // its rows (PNG, or raw rows deflated), top band first
    std::optional<files::ScratchFile> file;
    int rowsPerBand = 0;
    bool png = true;
    // What the pixels were, so that they come back as they were.
    QImage::Format format = QImage::Format_ARGB32;
    QList<QRgb> colours;
    QColorSpace space;
    int dotsX = 0, dotsY = 0;
    qreal ratio = 1;
    QFuture<void> compressing;
};

KeptPicture::KeptPicture(const QImage& picture) : size_(picture.size()), state_(std::make_shared<State>()) {
    state_->picture = picture;
    if (picture.isNull()) return;
    state_->format = picture.format();
    state_->colours = picture.colorTable();
    state_->space = picture.colorSpace();
    state_->dotsX = picture.dotsPerMeterX();
    state_->dotsY = picture.dotsPerMeterY();
    state_->ratio = picture.devicePixelRatio();
    state_->png = pngKeeps(picture.format());
    // Held weakly: once no one keeps the picture (a later editor closed,
    // the program quits), the compression stops at its next band.
    std::weak_ptr<State> kept = state_;
    const bool asPng = state_->png;
    state_->compressing = runOn(Priority::Background, [kept, asPng, source = picture]() mutable {
        images::PngOptions fast;
        fast.level = 1;
        const int rows = bandRows(source);
        const qsizetype used = rowBytes(source);
        // Kept long and read back seldom: on disk, not in the heap.
        Result<files::ScratchFile> opened = files::ScratchFile::open();
        std::optional<files::ScratchFile> file;
        if (opened)
            file = std::move(*opened);
        else
            twLog.error("kept picture stays in memory: %{public}s", opened.error().describe());
        bool toFile = file.has_value();
        std::vector<KeptBand> bands;
        for (int y = 0; y < source.height(); y += rows) {
            if (kept.expired()) return;
            const int n = std::min(rows, source.height() - y);
            QByteArray packed;
            if (asPng) {
                // The band's rows in place, not copied.
                const QImage band(source.constScanLine(y), source.width(), n, source.bytesPerLine(), source.format());
                Result<QByteArray> png = images::encodePngStrips(band, fast);
                if (!png) return;  // kept as it is
                packed = std::move(*png);
            } else {
                QByteArray raw(used * n, Qt::Uninitialized);
                for (int r = 0; r < n; ++r)
                    std::memcpy(raw.data() + r * used, source.constScanLine(y + r), size_t(used));
                packed = qCompress(raw, 1);
                if (packed.isEmpty()) return;  // kept as it is
            }
            KeptBand& band = bands.emplace_back();
            if (toFile) {
                Result<files::ScratchFile::Span> span = file->append(packed);
                if (span) {
                    band.span = *span;
                    continue;
                }
                // The bands already there stay; the rest in memory.
                twLog.error("kept picture stays in memory: %{public}s", span.error().describe());
                toFile = false;
            }
            band.bytes = std::move(packed);
        }
        if (const std::shared_ptr<State> state = kept.lock()) {
            std::lock_guard<std::mutex> hold(state->lock);
            state->bands = std::move(bands);
            state->file = std::move(file);
            state->rowsPerBand = rows;
            state->picture = QImage();
        }
        // The pixels and what the compressor left in the heaps go back once
        // the program is quiet.
        source = QImage();
        memory::QuietRelease::shared().workEnded();
    });
}

bool KeptPicture::compressed() const {
    std::lock_guard<std::mutex> hold(state_->lock);
    return state_->picture.isNull() && !state_->bands.empty();
}

qint64 KeptPicture::bytesInMemory() const {
    std::lock_guard<std::mutex> hold(state_->lock);
    qint64 sum = state_->picture.sizeInBytes();
    for (const KeptBand& band : state_->bands) sum += band.bytes.size();
    return sum;
}

QImage KeptPicture::image() const {
    state_->compressing.waitForFinished();
    std::vector<KeptBand> bands;
    const files::ScratchFile* file = nullptr;  // set once, with the bands
    int rows = 0;
    {
        std::lock_guard<std::mutex> hold(state_->lock);
        if (!state_->picture.isNull()) return state_->picture;
        bands = state_->bands;
        if (state_->file) file = &*state_->file;
        rows = state_->rowsPerBand;
    }
    QImage picture(size_, state_->format);
    if (picture.isNull() || bands.empty()) return QImage();
    picture.setColorTable(state_->colours);
    const qsizetype used = rowBytes(picture);
    for (size_t i = 0; i < bands.size(); ++i) {
        const int y0 = int(i) * rows;
        const int n = std::min(rows, picture.height() - y0);
        QByteArray packed = bands[i].bytes;
        if (bands[i].span) {
            Result<QByteArray> read =
                file ? file->read(*bands[i].span) : Result<QByteArray>(fail(Error(QStringLiteral("no scratch file"))));
            if (!read) {
                twLog.error("kept picture unreadable: %{public}s", read.error().describe());
                return QImage();
            }
            packed = std::move(*read);
        }
        if (!state_->png) {
            const QByteArray raw = qUncompress(packed);
            if (raw.size() != used * n) {
                twLog.error("kept picture unreadable: band %{public}d", int(i));
                return QImage();
            }
            for (int y = 0; y < n; ++y) std::memcpy(picture.scanLine(y0 + y), raw.constData() + y * used, size_t(used));
            continue;
        }
        QBuffer buffer(&packed);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, "png");
        reader.setAllocationLimit(0);  // our own picture, of the size it had
        QImage band;
        if (!reader.read(&band)) {
            twLog.error("kept picture unreadable: %{public}s", reader.errorString());
            return QImage();
        }
        if (band.format() != picture.format()) band.convertTo(picture.format());
        for (int y = 0; y < band.height() && y < n; ++y)
            std::memcpy(picture.scanLine(y0 + y), band.constScanLine(y), size_t(used));
    }
    picture.setColorSpace(state_->space);
    picture.setDotsPerMeterX(state_->dotsX);
    picture.setDotsPerMeterY(state_->dotsY);
    picture.setDevicePixelRatio(state_->ratio);
    return picture;
}

void EditorHooks::showAlert(const QString& title, const QString& text) const {
    if (alert)
        alert(title, text);
    else
        twLog.error("%{public}s: %s", title, text);
}

EditorRegistry::EditorRegistry(QObject* parent) : QObject(parent) {
    // Marks changed in the last second before quitting are written out:
    // quitting does not close the windows.
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &EditorRegistry::flushSessions);
}

EditorRegistry::~EditorRegistry() = default;

EditorRegistry& EditorRegistry::shared() {
    static EditorRegistry* registry = new EditorRegistry();  // lives as long as the process
    return *registry;
}

std::vector<EditorWindowController*> EditorRegistry::openEditors() const {
    std::vector<EditorWindowController*> out;
    for (const auto& e : open_) out.push_back(e.get());
    return out;
}

qint64 EditorRegistry::pictureBytes() const {
    qint64 sum = 0;
    for (const auto& e : open_) {
        // The canvas's picture and the grab it began with are one picture
        // until a command replaces it.
        const QImage now = e->currentPicture();
        sum += now.sizeInBytes();
        if (now.cacheKey() != e->baseImage().cacheKey()) sum += e->baseImage().sizeInBytes();
        if (const CanvasController* c = e->canvas()) sum += c->pictureBytesOfMarks();
    }
    return sum;
}

EditorWindowController* EditorRegistry::editorFor(int64_t historyID) const {
    for (const auto& e : open_)
        if (e->historyID() == historyID) return e.get();
    return nullptr;
}

void EditorRegistry::add(std::unique_ptr<EditorWindowController> editor) {
    if (!editor) return;
    editor->setRegistry(this);
    open_.push_back(std::move(editor));
    Q_EMIT editorsChanged();
}

void EditorRegistry::editorClosing(EditorWindowController* editor, std::optional<LastClosed> last) {
    if (last && !quitting_) lastClosed_ = std::move(last);
    const auto it = std::find_if(open_.begin(), open_.end(), [&](const auto& e) { return e.get() == editor; });
    if (it == open_.end()) return;
    // The window is still inside its close: the controller goes once the
    // event loop has it back.
    (*it).release()->deleteLater();
    open_.erase(it);
    // With the last editor gone, what the renderer keeps for reuse goes too;
    // the heaps give back what the editor left once the program is quiet.
    if (open_.empty()) EditorCompositor::releaseCaches();
    memory::QuietRelease::shared().workEnded();
    Q_EMIT editorsChanged();
}

void EditorRegistry::quitBegun() {
    quitting_ = true;
    lastClosed_.reset();
}

void EditorRegistry::flushSessions() {
    for (const auto& e : open_) e->flushSessionSave();
    // Those of editors closed just before are written too.
    EditorSessionStore::waitForWrites();
}

EditorWindowController* EditorRegistry::open(const EditorOpenRequest& request) {
    // One editor per row: a second would write the same session file.
    if (request.historyID) {
        if (EditorWindowController* open = editorFor(*request.historyID)) {
            if (!request.marks.empty() && open->canvas()) open->canvas()->restoreMarks(request.marks);
            bringToFront(*open);
            return open;
        }
    }

    const double openedAt = EditorWindowController::steadyNow();
    const std::optional<Rect> visible =
        request.visibleFrame ? request.visibleFrame : EditorWindowController::displayUnderPointer();
    auto editor = std::make_unique<EditorWindowController>(request.picture, request.historyID, request.stamp, false,
                                                           request.pointScale, visible);

    EditorUseRecord use;
    use.at = UseReceipts::nowSince1970();
    use.build = UseReceipts::build();
    use.handedMarks = int64_t(request.marks.size());
    editor->setUse(use);
    editor->setOpenedAt(openedAt);
    // Pinned editor pictures take the pin panels' next cascade place.
    editor->onPin = [](const QImage& picture) { PinManager::shared().pin(picture, 1); };
    editor->onCopy = [](QFuture<QByteArray> png) { Clipboard::writePNG(std::move(png)); };

    if (request.session) {
        editor->restore(*request.session);
    } else if (!request.marks.empty()) {
        if (CanvasController* c = editor->canvas()) c->restoreMarks(request.marks);
    } else if (request.historyID) {
        // Read in the background: the window shows the picture at once.
        editor->loadSession();
    }

    EditorWindowController* raw = editor.get();
    add(std::move(editor));
    const int n = int(open_.size()) - 1;
    QWidget* w = raw->window();
    const int step = int(EditorGeometry::kCascade) * n;
    w->setGeometry(w->geometry().translated(step, step));
    bringToFront(*raw);
    return raw;
}

std::optional<EditorOpenRequest> EditorRegistry::reopenRequest() const {
    if (!lastClosed_) return std::nullopt;
    EditorOpenRequest r;
    r.stamp = lastClosed_->stamp;
    r.session = lastClosed_->session;
    return r;
}

} // namespace tw
