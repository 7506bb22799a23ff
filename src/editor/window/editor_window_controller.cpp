// The editor window's construction, geometry, closing and session file.
// The state hub is in editor_state_hub.cpp, the strips in editor_strips.cpp.
#include "editor/window/editor_window_controller.h"

#include "cards/banner.h"
#include "cards/banner_views.h"
#include "cards/global_space.h"
#include "core/clipboard.h"
#include "core/image_writer.h"
#include "core/stamp_renderer.h"
#include "editor/canvas/canvas_controller.h"
#include "editor/canvas/view/annotation_overlay_view.h"
#include "editor/compositor/editor_compositor.h"
#include "editor/model/pikora_settings_import.h"
#include "editor/window/editor_geometry.h"
#include "editor/window/editor_registry.h"
#include "editor/window/editor_text_reading.h"
#include "editor/window/editor_status_bar.h"
#include "editor/window/editor_upload.h"
#include "editor/window/ground_wait.h"
#include "editor/window/palette_icon_button.h"
#include "media/picture_file.h"
#include "media/raster.h"
#include "platform/appearance.h"
#include "platform/appearance_widgets.h"
#include "platform/screens.h"
#include "system/async.h"
#include "system/defaults.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QCursor>
#include <QFuture>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QTimer>
#include <QUndoStack>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cmath>

namespace tw {

// The window itself: it hands its size changes, activation and closing to
// its controller. Closing only hides it; the registry lets the controller go.
class EditorWindow : public QWidget {
public:
    explicit EditorWindow(EditorWindowController& owner) : QWidget(nullptr, Qt::Window), owner_(owner) {}

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        owner_.layoutChrome();
    }
    void changeEvent(QEvent* event) override {
        QWidget::changeEvent(event);
        if (event->type() == QEvent::ActivationChange && isActiveWindow()) owner_.windowDidBecomeKey();
    }
    void closeEvent(QCloseEvent* event) override {
        owner_.windowWillClose();
        event->accept();
    }
    // Escape that nothing on the canvas took (no gesture, region or
    // selection to step back from) closes the editor, as the canvas's own
    // Escape does.
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
            owner_.closeEditor();
            return;
        }
        QWidget::keyPressEvent(event);
    }

private:
    EditorWindowController& owner_;
};

namespace {

// The row the properties bar fills; until it is there the row stays empty.
class PropertiesRow : public QWidget {
public:
    explicit PropertiesRow(QWidget* parent) : QWidget(parent) { setObjectName(QStringLiteral("propertiesRow")); }
};

QString notMadeSentence(const QStringList& words) {
    return QStringLiteral("The backdrop picture is still being read: not %1.").arg(words.join(QStringLiteral(", ")));
}

// Outputs of an editor that has closed, not made: a banner says which.
void noteNotMade(const QStringList& words) {
    Banner::note(QStringLiteral("Editor output not made"), notMadeSentence(words), 6);
}

std::optional<Rect> mainVisibleFrame() {
    const auto list = screens::list();
    if (list.empty()) return std::nullopt;
    return list.front().visibleFrame;
}

} // namespace

EditorWindowController::EditorWindowController(const QImage& image, std::optional<int64_t> historyID,
                                               std::optional<EditorStampState> stamp, bool offscreen,
                                               std::optional<double> pointScale, std::optional<Rect> visible,
                                               std::shared_ptr<EditorMemory> memory)
    : historyID_(historyID), stampState_(std::move(stamp)), offscreen_(offscreen) {
    // The stored backdrop, the point scale and the preferences.
    backdrop_ = Backdrop::load(Defaults::standard());
    if (pointScale) {
        pointScale_ = *pointScale;
    } else if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        pointScale_ = screen->devicePixelRatio();
    } else {
        pointScale_ = 2;
    }
    if (memory) {
        memory_ = std::move(memory);
    } else if (offscreen_) {
        memory_ = EditorMemory::ephemeral();
    } else {
        memory_ = std::make_shared<EditorMemory>(Defaults::standard());
    }
    // Renders and checks start from the default backdrop. The user's first
    // editor carries Pikora's editor habits over, once.
    if (offscreen_) {
        backdrop_ = Backdrop();
    } else {
        Defaults& target = Defaults::standard();
        std::shared_ptr<Defaults> source;
        const auto& pikora = EditorRegistry::shared().hooks().pikoraDomain;
        if (!target.boolean(QString::fromLatin1(PikoraSettingsImport::kDoneKey)) && pikora)
            source = PikoraSettingsImport::sourceOf(pikora());
        PikoraSettingsImport::run(*memory_, source.get(), target);
        backdrop_ = Backdrop::load(target);
    }

    // The picture, and the rows its caption stamp adds.
    baseImage_ = image;
    Size pixels(image.width(), image.height());
    if (stampState_ && stampState_->on) {
        const StampRows rows = StampRenderer::added(stampState_->spec, int(roundHalfAway(pixels.height)));
        pixels.height += rows.top + rows.bottom;
    }

    // Sized for the screen area, held within it and centred on it.
    visibleFrame_ = visible ? *visible : mainVisibleFrame().value_or(EditorGeometry::kFallbackVisible);
    window_ = std::make_unique<EditorWindow>(*this);
    window_->setWindowTitle(QString::fromLatin1(kTitle));
    window_->setObjectName(QStringLiteral("editorWindow"));
    const Size content = EditorGeometry::contentSize(pixels, pointScale_, visibleFrame_.size);
    const Rect frame = EditorGeometry::placed(content, visibleFrame_);
    // The smallest size gives way to a smaller screen area.
    window_->setMinimumSize(int(std::min(EditorGeometry::kMinWidth, frame.width())),
                            int(std::min(EditorGeometry::kMinHeight, frame.height())));
    window_->setGeometry(GlobalSpace::toQt(frame));
    window_->setAutoFillBackground(true);
    paintsWithAppearance(window_.get(), [](QWidget* w) {
        QPalette pal = w->palette();
        pal.setColor(QPalette::Window, Appearance::color(ColorRole::WindowBackground, Appearance::effectiveLook(w)));
        w->setPalette(pal);
    });

    uploadFlow_ = std::make_shared<EditorUploadFlow>();
    setupContent();
    wireCommands();
    layoutChrome();

    // The tool to start with: the last one used, or Select in renders and checks.
    AnnotationTool tool = AnnotationTool::select;
    if (!offscreen_) {
        installKeyMonitor();
        if (memory_->defaults().boolean(QString::fromLatin1(EditorKeys::alwaysOnTop)))
            window_->setWindowFlag(Qt::WindowStaysOnTopHint, true);
        refreshUploadReadiness();
        tool = memory_->lastTool();
    }
    canvas()->setTool(tool);
    drawToolSelection();
}

EditorWindowController::~EditorWindowController() {
    // The canvas goes with the window; nothing may call back into a half-gone controller.
    if (overlay_) {
        CanvasController& c = overlay_->controller();
        c.onEscape = nullptr;
        c.onStateChange = nullptr;
        c.onHover = nullptr;
        c.onSelectionAction = nullptr;
        c.onCommand = nullptr;
        c.onFlash = nullptr;
        c.pictureRoom = nullptr;
        c.noRoom = nullptr;
        c.onGroundPendingChanged = nullptr;
    }
    // A huge picture's memory is given back on a pool thread.
    raster::releaseAway(std::move(baseImage_));
}

QWidget* EditorWindowController::window() const { return window_.get(); }

CanvasController* EditorWindowController::canvas() const { return overlay_ ? &overlay_->controller() : nullptr; }

void EditorWindowController::setupContent() {
    QWidget* content = window_.get();

    // The canvas.
    overlay_ = new AnnotationOverlayView(content);
    overlay_->setObjectName(QStringLiteral("canvas"));
    CanvasController& c = overlay_->controller();
    groundWait_ = new GroundWait(this);
    c.setBaseImage(baseImage_);
    c.setMemory(memory_);
    c.setPointScale(pointScale_);
    c.setFitCap(1 / std::max(pointScale_, 1.0));  // fitting never shows a pixel larger than a screen pixel
    c.setCanvasInset(EditorGeometry::kCanvasInset);
    c.setShowsPictureShadow(!offscreen_);
    c.setBackdrop(backdrop_);
    c.setStamp(stampState_ && stampState_->on ? std::optional<StampSpec>(stampState_->spec) : std::nullopt);
    giveTextReaders(c);
    c.dropPreviewCache();
    overlay_->update();

    // Its callbacks; each lets go of a controller that is gone.
    QPointer<EditorWindowController> self(this);
    c.onEscape = [self] {
        if (self) self->closeEditor();
    };
    c.onStateChange = [self] {
        if (self) self->stateChanged();
    };
    c.onHover = [self](std::optional<RGB8> colour, std::optional<Point> point) {
        if (self) self->hoverChanged(colour, point);
    };
    c.onSelectionAction = [self](RegionAction action) {
        if (self) self->selectionAction(action);
    };
    // What the canvas refused (a paste, a drop, an added capture) and why.
    c.onFlash = [self](const QString& message) {
        if (self && self->statusBar_) self->statusBar_->flash(message);
    };
    // Outputs wait for an image ground still being read.
    groundWait_->onGaveUp = [self](const QStringList& notMade) {
        if (self) self->sayNotMade(notMade);
    };
    c.onGroundPendingChanged = [self] {
        if (self) self->groundPendingChanged();
    };
    // A picture on top counts in the bound the open editors share.
    c.pictureRoom = [] {
        const EditorHooks& hooks = EditorRegistry::shared().hooks();
        return hooks.pictureRoom ? hooks.pictureRoom() : picture_file::Room{};
    };
    c.noRoom = [self](const Error& why) {
        const EditorHooks& hooks = EditorRegistry::shared().hooks();
        if (hooks.noRoom)
            hooks.noRoom(why);
        else if (self && self->statusBar_)
            self->statusBar_->flash(why.text);
    };

    // The strips of the title row.
    paletteBar_ = buildToolStrip();
    paletteBar_->setParent(content);
    paletteBar_->setObjectName(QStringLiteral("toolStrip"));
    outputBar_ = buildOutputStrip();
    outputBar_->setParent(content);
    outputBar_->setObjectName(QStringLiteral("outputStrip"));

    // The properties bar's row.
    propertiesRow_ = new PropertiesRow(content);

    // The status bar.
    statusBar_ = new EditorStatusBar(content);
    statusBar_->setObjectName(QStringLiteral("statusBar"));
    statusBar_->onZoom = [self] {
        if (self && self->canvas()) self->canvas()->fit();
    };
    statusBar_->onZoomActual = [self] {
        if (self && self->canvas()) self->canvas()->actualPixels();
    };
    statusBar_->onColor = [self] {
        if (self) self->cycleColorFormat();
    };

    // The properties bar, the backdrop inspector, the drag-out button and
    // the output-size popover.
    attachControls();
    // A ground asked for before the status bar was there.
    groundPendingChanged();

    // The keyboard starts on the canvas.
    content->setFocusProxy(overlay_);
    overlay_->setFocus(Qt::OtherFocusReason);
}

void EditorWindowController::layoutChrome() {
    if (!window_ || !overlay_) return;
    const QSize tool = paletteBar_ ? paletteBar_->sizeHint() : QSize();
    const QSize out = outputBar_ ? outputBar_->sizeHint() : QSize();
    const bool inspectorShown = inspector_ && !inspector_->isHidden();
    const auto chrome = EditorGeometry::chrome(window_->size(), tool, out, inspectorShown);
    if (paletteBar_) paletteBar_->setGeometry(chrome.toolStrip);
    if (outputBar_) outputBar_->setGeometry(chrome.outputStrip);
    if (propertiesRow_) propertiesRow_->setGeometry(chrome.propertiesBar);
    if (statusBar_) statusBar_->setGeometry(chrome.statusBar);
    overlay_->setGeometry(chrome.canvas);
    if (inspector_) inspector_->setGeometry(chrome.inspector);
}

std::optional<QByteArray> EditorWindowController::renderForStore(const std::vector<Annotation>& marks,
                                                                  AnnotationTool tool, double scale) {
    if (!window_ || !overlay_ || !(scale > 0)) return std::nullopt;
    CanvasController& c = overlay_->controller();
    c.setTool(tool);
    drawToolSelection();
    c.setAnnotations(marks);
    c.dropPreviewCache();
    overlay_->update();
    layoutChrome();
    const QSize size = window_->size();
    if (size.isEmpty()) return std::nullopt;
    QImage image(QSize(int(std::ceil(size.width() * scale)), int(std::ceil(size.height() * scale))),
                 QImage::Format_RGB32);
    if (image.isNull()) return std::nullopt;
    image.setDevicePixelRatio(scale);
    image.fill(Appearance::color(ColorRole::WindowBackground, Appearance::effectiveLook(window_.get())));
    window_->render(&image);
    return ImageWriter::pngData(image);
}

std::vector<QWidget*> EditorWindowController::stripViews() const {
    std::vector<QWidget*> out;
    for (QWidget* strip : {paletteBar_, outputBar_}) {
        if (!strip || !strip->layout()) continue;
        for (int i = 0; i < strip->layout()->count(); ++i)
            if (QWidget* w = strip->layout()->itemAt(i)->widget()) out.push_back(w);
    }
    return out;
}

std::vector<Annotation> EditorWindowController::marks() const {
    return overlay_ ? overlay_->controller().annotations() : std::vector<Annotation>();
}

QImage EditorWindowController::currentPicture() const {
    return overlay_ ? overlay_->controller().baseImage() : baseImage_;
}

bool EditorWindowController::editsTheGrab() const { return currentPicture().cacheKey() == baseImage_.cacheKey(); }

struct EditorWindowController::SessionLoad {
    QFuture<std::optional<EditorSessionStore::Decoded>> reading;
};

void EditorWindowController::loadSession() {
    if (!historyID_ || offscreen_ || sessionLoading_ || closed_) return;
    sessionLoading_ = true;
    const int64_t id = *historyID_;
    const QString folder = sessionFolder();
    const Size size(baseImage_.width(), baseImage_.height());
    auto read = [id, folder, size] { return EditorSessionStore::loadDecoded(id, folder, size); };
    sessionLoad_ = std::make_shared<SessionLoad>();
    sessionLoad_->reading = runOn(Priority::UserInitiated, std::move(read));
    // A watcher, not QFuture::then: Qt 6.4's continuation can deadlock on its
    // own lock when the reading ends as the continuation is attached.
    auto* watcher = new QFutureWatcher<std::optional<EditorSessionStore::Decoded>>(this);
    QPointer<EditorWindowController> self(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [self, watcher] {
        watcher->deleteLater();
        if (self && !self->closed_) self->sessionRead(watcher->result());
    });
    watcher->setFuture(sessionLoad_->reading);
}

void EditorWindowController::finishSessionLoad() {
    if (!sessionLoading_ || !sessionLoad_) return;
    sessionLoad_->reading.waitForFinished();
    sessionRead(sessionLoad_->reading.result());
}

void EditorWindowController::sessionRead(std::optional<EditorSessionStore::Decoded> decoded) {
    if (!sessionLoading_) return;
    sessionLoading_ = false;
    sessionLoad_.reset();
    if (!decoded || !overlay_) return;
    keptSessionMarks_ = std::move(decoded->kept);
    CanvasController& c = overlay_->controller();
    const std::vector<Annotation> drawn = c.annotations();
    if (drawn.empty() && !c.textEditorOpen()) {
        if (!decoded->session.annotations.empty()) restore(decoded->session);
        return;
    }
    // The user drew while the file was read: the saved marks go under the
    // new ones. The steps drawn meanwhile would undo to lists without the
    // saved marks, so the history starts here.
    c.commitTextEditor(true);
    c.cancelActiveGesture();
    std::vector<Annotation> all = std::move(decoded->session.annotations);
    const std::vector<Annotation> now = c.annotations();
    all.insert(all.end(), now.begin(), now.end());
    c.setAnnotations(std::move(all));
    c.dropPreviewCache();
    c.annotationUndoManager().clear();
    overlay_->update();
    stateChanged();
}

void EditorWindowController::restore(const EditorSession& session) {
    if (!overlay_) return;
    CanvasController& c = overlay_->controller();
    c.setAnnotations(session.annotations);
    c.dropPreviewCache();
    // Fitted, redrawn, the region bar re-placed and the state reported.
    c.fit();
}

QImage EditorWindowController::flatten() {
    if (overlay_) overlay_->controller().commitTextEditor(true);
    // The canvas's own ground: every output shows what the canvas shows.
    return asAsked().flatten(canvas() ? canvas()->ground() : nullptr);
}

EditorWindowController::AsAsked EditorWindowController::asAsked() {
    if (overlay_) overlay_->controller().commitTextEditor(true);
    AsAsked now;
    now.picture = currentPicture();
    now.marks = marks();
    now.backdrop = backdrop_;
    if (stampState_ && stampState_->on) now.stamp = stampState_->spec;
    now.outputScale = outputScale_;
    return now;
}

QImage EditorWindowController::AsAsked::flatten(const EditorCompositor::Ground& ground) const {
    if (picture.isNull()) return {};
    return EditorCompositor::flatten(picture, marks, backdrop, stamp, std::nullopt, outputScale, ground);
}

bool EditorWindowController::groundPending() const { return overlay_ && overlay_->controller().groundPending(); }

void EditorWindowController::afterGround(const QString& what, std::function<void()> run) {
    if (closed_ || !run) return;
    QPointer<EditorWindowController> self(this);
    auto again = [self, run = std::move(run)](const EditorCompositor::Ground&) {
        if (self && !self->closed_) run();
    };
    if (!groundWait_) return again(nullptr);
    groundWait_->add({what, canvas() ? canvas()->pendingGroundRead() : nullptr, nullptr, std::move(again), {}});
}

void EditorWindowController::sayNotMade(const QStringList& words) {
    if (!closed_ && statusBar_ && window_ && window_->isVisible()) {
        statusBar_->notice(notMadeSentence(words));
        return;
    }
    noteNotMade(words);
}

void EditorWindowController::userActed() {
    if (statusBar_) statusBar_->clearNotice();
}

void EditorWindowController::groundPendingChanged() {
    const bool pending = groundPending();
    // The canvas shows the editor as not ready; the bar says why.
    const QString reading = QStringLiteral("Reading the backdrop picture\u2026");
    if (statusBar_ && pending)
        statusBar_->setActivity(reading);
    else if (statusBar_ && statusBar_->activity() == reading)
        statusBar_->setActivity(std::nullopt);
}

void EditorWindowController::closeEditor() {
    if (closed_) return;
    if (overlay_) overlay_->controller().commitTextEditor(true);
    // The picture itself counts too: Rasterize leaves no marks, only a new picture.
    const bool edited = !marks().empty() || backdrop_.enabled || outputScale_.has_value() || !editsTheGrab();
    if (!offscreen_ && memory_->escapeCopies() && edited) {
        // Made with its ground: at once, or once the ground is read when
        // the window has closed.
        copyFlattened({});
    }
    if (window_) window_->close();
}

void EditorWindowController::close() {
    if (overlay_) overlay_->controller().commitTextEditor(true);
    if (window_) window_->close();
}

void EditorWindowController::windowDidBecomeKey() {
    if (use_ && !use_->openMs) use_->openMs = UseReceipts::msBetween(openedAt_, steadyNow());
    // Back from the settings, say: the More menu's Upload follows the secret.
    if (!offscreen_) refreshUploadReadiness();
}

void EditorWindowController::windowWillClose() {
    if (closed_) return;
    closed_ = true;
    // Outputs still waiting for the ground are made without the window, or
    // said in a banner when its read stands still.
    if (groundWait_) {
        groundWait_->outliveOwner([](const QStringList& words) { noteNotMade(words); });
        groundWait_ = nullptr;
    }
    // A text being typed is kept as it stands.
    if (overlay_) overlay_->controller().commitTextEditor(true);
    // The use receipt.
    if (use_) {
        use_->marks = int64_t(marks().size());
        use_->setSeconds(steadyNow() - openedAt_);
        UseReceipts::append(*use_, QStringLiteral("journey.editor"), Defaults::standard());
        use_.reset();
    }
    // What Reopen Last Editor brings back, and the session file: a file
    // still being read is read to the end first, so neither loses its marks.
    finishSessionLoad();
    std::optional<EditorRegistry::LastClosed> last;
    if (!offscreen_) {
        const QImage picture = currentPicture();
        if (!picture.isNull() && (!registry_ || registry_->keepsLastClosed()))
            last = EditorRegistry::LastClosed{KeptPicture(picture), EditorSession{marks()}, stampState_};
        if (historyID_ && editsTheGrab()) writeSession(false);
    }
    removeKeyMonitor();
    // Out of the registry (which lets the controller go later).
    if (registry_) registry_->editorClosing(this, std::move(last));
}

void EditorWindowController::setRegistry(EditorRegistry* registry) { registry_ = registry; }

// --- The session file ---

QString EditorWindowController::sessionFolder() { return EditorSessionStore::defaultFolder(); }

void EditorWindowController::scheduleSessionSave() {
    if (!historyID_ || offscreen_ || sessionSaveQueued_) return;
    sessionSaveQueued_ = true;
    // The first change of a burst arms one write a second later, of the
    // marks as they are then; a later change arms the next.
    QTimer::singleShot(kSessionSaveDelayMs, this, [this] {
        if (!sessionSaveQueued_) return;
        sessionSaveQueued_ = false;
        saveSessionNow();
    });
}

void EditorWindowController::flushSessionSave() {
    if (!sessionSaveQueued_) return;
    sessionSaveQueued_ = false;
    saveSessionNow(true);
}

void EditorWindowController::saveSessionNow(bool wait) {
    // A picture changed by a command is no longer the row's grab: its marks
    // would not fit the grab, so the row's file is left as it is.
    // While the file is read, writing would drop the marks not yet read.
    if (!historyID_ || offscreen_ || !editsTheGrab() || sessionLoading_) return;
    writeSession(wait);
}

void EditorWindowController::writeSession(bool wait) {
    // Marks are small and written at once. Pictures pasted on top travel
    // inside them: a long page makes a file of tens of megabytes, seconds
    // to write, so such a session is written in the background.
    qsizetype pictures = 0;
    const std::vector<Annotation> now = marks();
    for (const Annotation& m : now)
        if (m.imagePNG) pictures += m.imagePNG->size();
    // Behind a write of this file still to be made, it waits its turn there.
    const bool behind = EditorSessionStore::writing(*historyID_, sessionFolder());
    if (wait || (pictures <= kSessionWrittenAtOnceBytes && !behind))
        EditorSessionStore::save(now, *historyID_, sessionFolder(), keptSessionMarks_);
    else
        EditorSessionStore::saveInBackground(now, *historyID_, sessionFolder(), keptSessionMarks_);
}

// --- Class-wide helpers ---

std::optional<Rect> EditorWindowController::displayUnderPointer() {
    const auto list = screens::list();
    if (list.empty()) return std::nullopt;
    const QPoint at = QCursor::pos();  // Qt's global points: the window-list space
    for (const SystemScreen& s : list)
        if (s.bounds.contains(Point(at.x(), at.y()))) return s.visibleFrame;
    return list.front().visibleFrame;
}

double EditorWindowController::steadyNow() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

} // namespace tw
