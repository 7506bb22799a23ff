// The editor window's own controls around the canvas: the properties bar in
// its row, the backdrop inspector at the right, the drag-out button of the
// output strip and the status bar's output-size popover.
#include "editor/canvas/canvas_controller.h"
#include "editor/canvas/view/annotation_overlay_view.h"
#include "editor/window/backdrop_inspector.h"
#include "editor/window/drag_out_button.h"
#include "editor/window/editor_status_bar.h"
#include "editor/window/editor_strips.h"
#include "editor/window/editor_window_controller.h"
#include "editor/window/output_size_popover.h"
#include "editor/window/properties_bar.h"

#include "core/app_settings.h"
#include "editor/compositor/editor_compositor.h"
#include "editor/window/before_after_gif.h"
#include "editor/window/editor_geometry.h"
#include "editor/window/editor_output.h"
#include "editor/window/editor_registry.h"
#include "editor/window/shortcut_sheet.h"
#include "platform/appearance_widgets.h"
#include "system/defaults.h"
#include "system/files.h"
#include "system/log.h"

#include <QDir>
#include <QFileDialog>
#include <QFrame>
#include <QLayout>
#include <QPointer>
#include <QVBoxLayout>

namespace tw {

// Fills the places the window has already built, so propertiesRow_ and statusBar_ must exist by
// now, while the backdrop button and the output strip may be missing. The callbacks hold the
// controller through a QPointer and test it, so one that fires after the controller is gone does
// nothing.
void EditorWindowController::attachControls() {
    QPointer<EditorWindowController> self(this);
    QWidget* content = window();

    // The properties bar fills its row.
    propertiesBar_ = new EditorPropertiesBar(memory_);
    propertiesBar_->setDelegate(this);
    auto* row = new QVBoxLayout(propertiesRow_);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(propertiesBar_);

    // The inspector starts hidden, editing the editor's backdrop.
    auto* inspector = new BackdropInspector(backdrop_, content);
    inspector->hide();
    inspector->onChange = [self](const Backdrop& b) {
        if (self) self->backdropEdited(b);
    };
    inspector_ = inspector;
    if (backdropButton_) {
        backdropButton_->setEnabled(true);
        connect(backdropButton_, &QAbstractButton::clicked, this, [self] {
            if (self) self->backdropToggled();
        });
    }

    // The output strip's first button drags the finished picture out.
    if (outputBar_ && outputBar_->layout()) {
        QLayout* strip = outputBar_->layout();
        // Looks for the placeholder by its object name and puts the real button in its place in
        // the strip. The new button takes over the name, so a search by name finds it afterwards.
        for (int i = 0; i < strip->count(); ++i) {
            QWidget* old = strip->itemAt(i)->widget();
            if (!old || old->objectName() != QLatin1String("dragOut")) continue;
            auto* b = new EditorDragOutButton;
            b->setObjectName(old->objectName());
            b->setSymbolName(QStringLiteral("square.and.arrow.up.on.square"));
            EditorStrips::styleIconButton(b, QStringLiteral("Drag Out"), QStringLiteral("Drag Out as a File"));
            // Made on the pools while the press is held (once the ground is
            // read, when it is); the drag starts once the file is there.
            QPointer<EditorDragOutButton> button(b);
            // Each path has to end in a call of made, because the button counts its file as being
            // made until it is answered or the press is let go. With no picture the answer is
            // given at once, and no drag starts.
            b->maker = [self, button](std::function<void(std::optional<EditorDragOutButton::DragFile>)> made) {
                if (!self || !button || self->currentPicture().isNull()) return made(std::nullopt);
                OutputAsk ask;
                ask.word = QStringLiteral("dragged out");
                ask.kept = false;  // a drag cannot be made later
                // The pixel ratio is read here and copied, so the work on the pool never has to
                // touch the button.
                ask.start = [made, dpr = button->devicePixelRatioF()](Making making) {
                    makeOnPool(std::move(making), [made, dpr](const QImage& picture) -> std::function<void()> {
                        // The file is written while this capture is being initialised, that is,
                        // within the pool's work. The returned function only hands over the
                        // result.
                        return [made, file = EditorDragOutButton::makeDragFile(picture, dpr)] { made(file); };
                    });
                };
                // An output that comes to nothing still answers the button, which then stops
                // waiting and starts no drag.
                ask.notMade = [made] { made(std::nullopt); };
                self->output(std::move(ask));
            };
            // Covers the other way to end without a file: the user lets go of the button while the
            // file is still being made.
            b->notMade = [self] {
                if (self) self->sayNotMade({QStringLiteral("dragged out")});
            };
            connect(b, &QAbstractButton::clicked, this, [self] {
                if (self) self->doSaveAs();
            });
            // replaceWidget() hands back the old layout item, which the caller must delete. The
            // old widget is not deleted with it and goes separately on the next line.
            delete strip->replaceWidget(old, b);
            old->deleteLater();
            dragOutButton_ = b;
            // The strip has just changed under the loop, and only one button is to be replaced.
            break;
        }
    }

    statusBar_->onSize = [self](QWidget* anchor) {
        if (self) self->showResize(anchor);
    };
    connect(this, &EditorWindowController::cheatSheetAsked, this, &EditorWindowController::showCheatSheet);
}

void EditorWindowController::showCheatSheet() {
    QWidget* content = window();
    if (!content) return;
    // A popover that closes at a click elsewhere (or Escape), hanging from
    // the middle of the title row's lower edge.
    auto* pop = new QFrame(content, Qt::Popup);
    pop->setObjectName(QStringLiteral("shortcutPopover"));
    pop->setAttribute(Qt::WA_DeleteOnClose, true);
    pop->setFrameShape(QFrame::StyledPanel);
    paintsWithAppearance(pop, [](QWidget* w) {
        QPalette pal = Appearance::palette(Appearance::effectiveLook(w));
        pal.setColor(QPalette::Window, Appearance::color(ColorRole::PanelBackground, Appearance::effectiveLook(w)));
        w->setPalette(pal);
    });
    pop->setAutoFillBackground(true);
    auto* box = new QVBoxLayout(pop);
    box->setContentsMargins(0, 0, 0, 0);
    box->addWidget(EditorCheatSheet::makeView(pop));
    // The size has to be settled before the move, which centres by the popover's width: in a
    // window 1000 wide, a popover of 400 starts 300 from the left edge.
    pop->adjustSize();
    const QPoint anchor = content->mapToGlobal(QPoint(content->width() / 2, int(EditorGeometry::kTitleRow)));
    pop->move(anchor.x() - pop->width() / 2, anchor.y());
    pop->show();
}

// Only asks for the file name. The dialog is opened without blocking, and finishBeforeAfterGIF()
// goes on from the chosen path; a cancelled dialog emits no choice, so nothing is written. The
// folder is made first so that the dialog can open in it, and a failure there does not stop the
// dialog.
void EditorWindowController::doBeforeAfterGIF() {
    if (currentPicture().isNull() || !window()) return;
    Defaults& d = Defaults::standard();
    (void)files::makeDirs(AppSettings::saveFolder(d));
    auto* dialog = new QFileDialog(window(), QStringLiteral("Before and After GIF"),
                                   QDir(AppSettings::saveFolder(d)).filePath(EditorSaveAs::editedStem() +
                                                                             QStringLiteral(".gif")),
                                   QStringLiteral("GIF (*.gif)"));
    dialog->setObjectName(QStringLiteral("gifDialog"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setDefaultSuffix(QStringLiteral("gif"));
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<EditorWindowController> self(this);
    connect(dialog, &QFileDialog::fileSelected, this, [self](const QString& chosen) {
        if (self && !chosen.isEmpty()) self->finishBeforeAfterGIF(chosen);
    });
    dialog->open();
}

// Gathers what both frames need on the calling thread, then leaves the drawing and writing to the
// pool. The open text editor is committed before the output is asked for, so that text still being
// typed counts as a mark.
void EditorWindowController::finishBeforeAfterGIF(const QString& path) {
    if (overlay_) overlay_->controller().commitTextEditor(true);
    // Before: the same part of the picture, with only the crop applied, at
    // the output scale the result has, so both frames show it at one size.
    std::vector<Annotation> crops;
    for (const Annotation& m : marks())
        if (m.tool == AnnotationTool::crop) crops.push_back(m);
    OutputAsk ask;
    ask.word = QStringLiteral("written as a GIF");
    // Everything is captured by value: the job then works on the picture, crops and scale of this
    // moment, whatever happens to the window or its marks in the meantime.
    ask.start = [path, picture = currentPicture(), crops, scale = outputScale_](Making making) {
        makeOnPool(std::move(making), [path, picture, crops, scale](const QImage& after) -> std::function<void()> {
            // An empty function means there is nothing left to do after the pool's work; a
            // successful write returns the same.
            if (after.isNull()) return {};
            QImage before = EditorCompositor::flatten(picture, crops, Backdrop(), std::nullopt, std::nullopt, scale);
            // If the cropped frame cannot be drawn, the whole picture stands in for it. The two
            // frames may then differ in size, which the GIF's shared canvas allows for by centring
            // each.
            if (before.isNull()) before = picture;
            const Result<void> written = BeforeAfterGIF::write(before, after, path, kBeforeAfterSeconds);
            if (written) return {};
            // The error is copied into the returned function, so the log line and the alert come
            // after the pool's work and not from within it.
            return [error = written.error()] {
                twLog.error("before/after GIF failed: %s", error.describe());
                EditorRegistry::shared().hooks().showAlert(QStringLiteral("GIF failed"), error.text);
            };
        });
    };
    output(std::move(ask));
}

// The cast relies on attachControls() having stored a BackdropInspector in inspector_. A null
// pointer stays null, so callers test the result.
BackdropInspector* EditorWindowController::backdropInspector() const {
    return static_cast<BackdropInspector*>(inspector_);
}

// Brings the bar into line with the canvas: its tool, selected mark and region, and whether each
// crop button has something to do. Fitting is offered only when there is a picture and fitCrop()
// finds a crop for the present marks.
void EditorWindowController::refreshPropertiesBar() {
    CanvasController* c = canvas();
    if (!c || !propertiesBar_) return;
    const Size size(c->baseImage().width(), c->baseImage().height());
    const bool canFit = c->hasPicture() && Annotation::fitCrop(c->annotations(), size).has_value();
    propertiesBar_->show(c->currentTool(), c->selectedMark(), c->regionSelection().has_value(), memory_->color(),
                         canFit, c->canResetCrop());
}

void EditorWindowController::showResize(QWidget* anchor) {
    CanvasController* c = canvas();
    if (!c || !anchor) return;
    QPointer<EditorWindowController> self(this);
    showOutputSizePopover(anchor, c->outputPixelSize(), outputScale_.value_or(1), [self](double scale) {
        if (!self) return;
        self->outputScale_ = scale == 1 ? std::nullopt : std::optional<double>(scale);
        self->stateChanged();
    });
}

// Shows or hides the inspector. Text being typed is kept and a gesture in progress is dropped
// first, because the layout and the fit at the end change the canvas under them.
void EditorWindowController::backdropToggled() {
    if (CanvasController* c = canvas()) {
        c->commitTextEditor(true);
        c->cancelActiveGesture();
    }
    if (!inspector_) return;
    if (inspector_->isHidden()) {
        inspector_->show();
        // Opening the panel asks for a frame: a click that only showed the
        // panel would leave the picture looking unchanged.
        if (!backdrop_.enabled) {
            // The change is made on a copy and sent through backdropEdited(), the same way an edit
            // in the panel takes.
            Backdrop on = backdrop_;
            on.enabled = true;
            backdropEdited(on);
        }
        // The panel may still hold the backdrop from when it was built or last shown, so it is
        // given the current one, unless it is in the middle of syncing.
        if (BackdropInspector* panel = backdropInspector(); panel && !panel->syncing()) panel->setBackdrop(backdrop_);
    } else {
        // Hiding the panel leaves the frame as it is.
        inspector_->hide();
    }
    // The button's state is whether the frame is on, not whether the panel shows.
    if (backdropButton_) {
        // A checkable button flips itself on a click, so its state is put right here: hiding the
        // panel while the frame is on would otherwise leave the button unchecked.
        backdropButton_->setChecked(backdrop_.enabled);
        EditorStrips::drawToggleState(backdropButton_);
    }
    // The chrome is laid out before the canvas fits its picture, so that the fit uses the room
    // left after the panel came or went.
    layoutChrome();
    if (CanvasController* c = canvas()) c->fit();
}

// --- The properties bar's colour and crop buttons ---

void EditorWindowController::propertiesPickedColor(const AnnotationRGBA& colour, bool finished) {
    // The colour is remembered whether or not a mark is selected, and refreshPropertiesBar() later
    // reads it back from memory_. A drag in a colour panel arrives here as a run of unfinished
    // calls closed by a finished one, and the flag is passed on so that editSelected() can tell
    // them apart. Only the stroke colour of the mark is changed.
    CanvasController* c = canvas();
    if (!c) return;
    memory_->setColor(colour);
    c->editSelected(finished, [colour](Annotation& a) { a.strokeColor = colour; });
    if (propertiesBar_) propertiesBar_->showColor(colour);
}

// False when there is no canvas as well as when the canvas reports that it made no fit.
bool EditorWindowController::propertiesFitCropToMarks() {
    CanvasController* c = canvas();
    return c && c->fitCropToMarks();
}

void EditorWindowController::propertiesResetCrop() {
    if (CanvasController* c = canvas()) c->resetCrop();
}

void EditorWindowController::propertiesSelectWholePicture() {
    if (CanvasController* c = canvas()) c->selectWholePicture();
}

} // namespace tw
