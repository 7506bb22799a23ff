// The editor's picture and window commands: the More menu and what it
// reaches (fit and reset the crop, Rasterize, pictures on top or below, the
// open commands, the Escape and always-on-top switches), the stamp toggle,
// and the wiring of the strips' command buttons.
#include "editor/canvas/canvas_controller.h"
#include "editor/canvas/view/annotation_overlay_view.h"
#include "editor/compositor/editor_compositor.h"
#include "editor/window/backdrop_inspector.h"
#include "editor/window/editor_registry.h"
#include "editor/window/editor_strips.h"
#include "editor/window/editor_upload.h"
#include "editor/window/editor_window_controller.h"
#include "editor/window/ground_wait.h"
#include "editor/window/palette_icon_button.h"
#include "media/picture_file.h"
#include "system/defaults.h"
#include "upload/s3_settings.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QMenu>
#include <QPointer>
#include <QUndoStack>
#include <QWindow>

namespace tw {

namespace {

const EditorHooks& hooks() { return EditorRegistry::shared().hooks(); }

QString onTopKey() { return QString::fromLatin1(EditorKeys::alwaysOnTop); }

// The file dialog's filter of the picture files Qt and libheif read.
QString pictureFilter() {
    // The formats the reader of outside pictures takes (no drawings).
    QStringList patterns;
    for (const QString& suffix : picture_file::readSuffixes()) patterns << QStringLiteral("*.") + suffix;
    return QStringLiteral("Pictures (%1)").arg(patterns.join(QLatin1Char(' ')));
}

} // namespace

void EditorWindowController::wireCommands() {
    QPointer<EditorWindowController> self(this);
    if (overlay_) {
        overlay_->controller().onCommand = [self](EditorCommand command) {
            if (self) self->run(command);
        };
    }
    // The text commands the keys and the More menu ask for.
    connect(this, &EditorWindowController::textCommandAsked, this, [this](EditorTextCommand command) {
        switch (command) {
        case EditorTextCommand::copyText: copyText(); return;
        case EditorTextCommand::copySelection: copySelection(); return;
        case EditorTextCommand::redactSensitive: redactSensitive(); return;
        }
    });
    auto button = [](QWidget* strip, const char* id) {
        return strip ? strip->findChild<QAbstractButton*>(QString::fromLatin1(id)) : nullptr;
    };
    auto wire = [this](QAbstractButton* b, void (EditorWindowController::*command)()) {
        if (!b) return;
        b->setEnabled(true);
        QPointer<EditorWindowController> owner(this);
        connect(b, &QAbstractButton::clicked, this, [owner, command] {
            if (owner) (owner.data()->*command)();
        });
    };
    using K = EditorKeys::Action;
    wire(button(outputBar_, "pin"), &EditorWindowController::doPinFlattened);
    wire(button(outputBar_, "save"), &EditorWindowController::doSaveOrAsk);
    wire(button(outputBar_, "copy"), &EditorWindowController::doCopyFlattened);
    if (QAbstractButton* save = button(outputBar_, "save"))
        save->setToolTip(QStringLiteral("Save (Alt-Click or %1 to Choose Where)").arg(EditorKeys::keyText(K::saveAs)));
    if (QAbstractButton* copy = button(outputBar_, "copy"))
        copy->setToolTip(QStringLiteral("Copy (%1)").arg(EditorKeys::keyText(K::copy)));

    if (QAbstractButton* more = button(paletteBar_, "more")) {
        more->setEnabled(true);
        QPointer<QAbstractButton> anchor(more);
        connect(more, &QAbstractButton::clicked, this, [self, anchor] {
            if (self && anchor) self->showMore(anchor);
        });
    }
    if (stampButton_) {
        stampButton_->setEnabled(true);
        QPointer<PaletteIconButton> stamp(stampButton_);
        connect(stampButton_, &QAbstractButton::clicked, this, [self, stamp] {
            if (self && stamp) self->stampToggled(stamp);
        });
    }
}

// --- The More menu ---

void EditorWindowController::showMore(QWidget* button) {
    if (!button) return;
    QMenu* menu = makeMoreMenu(S3Settings(Defaults::standard()));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(button->mapToGlobal(QPoint(0, button->height() + 4)));
    // The next menu knows about a secret stored since.
    refreshUploadReadiness();
}

QMenu* EditorWindowController::makeMoreMenu(const S3Settings& upload) {
    auto* menu = new QMenu(window());
    menu->setObjectName(QStringLiteral("moreMenu"));
    QPointer<EditorWindowController> self(this);
    // Keys are shown in the menu's key column only: the window's key filter
    // and the canvas carry them out, so no menu item registers a shortcut.
    auto add = [&](const QString& title, const QString& key, void (EditorWindowController::*command)(),
                   bool enabled) {
        QAction* a = menu->addAction(key.isEmpty() ? title : title + QLatin1Char('\t') + key);
        a->setEnabled(enabled);
        connect(a, &QAction::triggered, this, [self, command] {
            if (self) (self.data()->*command)();
        });
        return a;
    };
    using K = EditorKeys::Action;
    CanvasController* c = canvas();
    const bool canFit = c && c->hasPicture() &&
                        Annotation::fitCrop(c->annotations(), Size(c->baseImage().width(), c->baseImage().height()))
                            .has_value();
    add(QStringLiteral("Fit to Marks"), {}, &EditorWindowController::doFitToMarks, canFit);
    add(QStringLiteral("Reset Crop"), {}, &EditorWindowController::doResetCrop, c && c->canResetCrop());
    add(QStringLiteral("Rasterize"), {}, &EditorWindowController::doRasterize, true);
    menu->addSeparator();
    QAction* redact = menu->addAction(QStringLiteral("Redact Sensitive Text"));
    connect(redact, &QAction::triggered, this, [self] {
        if (self) Q_EMIT self->textCommandAsked(EditorTextCommand::redactSensitive);
    });
    add(QStringLiteral("Copy Text"), EditorKeys::keyText(K::copyText), &EditorWindowController::doCopyText, true);
    add(QStringLiteral("Add Capture"), {}, &EditorWindowController::doAddCapture, bool(hooks().captureForEditor));
    add(QStringLiteral("Paste Image on Top"), QStringLiteral("Ctrl+V"), &EditorWindowController::doPasteOverlay, true);
    add(QStringLiteral("Choose Image on Top\u2026"), {}, &EditorWindowController::doChooseOverlay, true);
    menu->addSeparator();
    add(QStringLiteral("Open Image\u2026"), EditorKeys::keyText(K::openImage), &EditorWindowController::doOpenImage,
        true);
    add(QStringLiteral("Open the Clipboard's Image"), EditorKeys::keyText(K::openClipboard),
        &EditorWindowController::doOpenClipboard, true);
    add(QStringLiteral("Save As\u2026"), EditorKeys::keyText(K::saveAs), &EditorWindowController::doSaveAs, true);
    add(QStringLiteral("Upload"), EditorKeys::keyText(K::upload), &EditorWindowController::doUpload,
        uploadFlow_->ready(upload));
    add(QStringLiteral("Before and After GIF\u2026"), QString(), &EditorWindowController::doBeforeAfterGIF, true);
    add(QStringLiteral("Print\u2026"), EditorKeys::keyText(K::print), &EditorWindowController::doPrint, true);
    menu->addSeparator();
    QAction* esc = add(QStringLiteral("Esc Copies and Closes"), {}, &EditorWindowController::toggleEscape, true);
    esc->setCheckable(true);
    esc->setChecked(memory_->escapeCopies());
    QAction* top = add(QStringLiteral("Always on Top"), {}, &EditorWindowController::toggleOnTop, true);
    top->setCheckable(true);
    top->setChecked(onTop());
    add(QStringLiteral("Keyboard Shortcuts"), QStringLiteral("?"), &EditorWindowController::doShowKeys, true);
    menu->addSeparator();
    add(QStringLiteral("Tarnwick Settings\u2026"), EditorKeys::keyText(K::openSettings),
        &EditorWindowController::doOpenSettings, bool(hooks().openSettings));
    return menu;
}

// --- The crop, the undo history and pictures on top ---

void EditorWindowController::doFitToMarks() {
    CanvasController* c = canvas();
    if (!c || !c->fitCropToMarks()) QApplication::beep();
}

void EditorWindowController::doResetCrop() {
    if (CanvasController* c = canvas()) c->resetCrop();
}

void EditorWindowController::doPasteOverlay() {
    if (CanvasController* c = canvas()) c->pasteFromPasteboard();
}

void EditorWindowController::doChooseOverlay() {
    if (!window()) return;
    auto* dialog = new QFileDialog(window(), QStringLiteral("Choose Image on Top"));
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilter(pictureFilter());
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<EditorWindowController> self(this);
    connect(dialog, &QFileDialog::fileSelected, this, [self](const QString& path) {
        // Read in the background; a file that does not read as a picture says why.
        if (!self || !self->canvas()) return;
        picture_file::Offer offer;
        offer.file = path;
        self->canvas()->addPicture(offer, std::nullopt, QString());
    });
    dialog->open();
}

void EditorWindowController::doAddCapture() {
    if (!hooks().captureForEditor) return;
    QPointer<EditorWindowController> self(this);
    hooks().captureForEditor([self](const QImage& grab) {
        if (!self || self->isClosed()) return;
        if (CanvasController* c = self->canvas()) c->appendBelow(grab);
        if (QWidget* w = self->window()) {
            w->raise();
            w->activateWindow();
        }
    });
}

void EditorWindowController::doRasterize() {
    CanvasController* c = canvas();
    if (!c) return;
    // Baked with the ground it shows: made once it is read, from the canvas as it is then.
    if (groundPending() || (groundWait_ && groundWait_->waiting())) {
        afterGround(QStringLiteral("rasterized"), [this] { doRasterize(); });
        return;
    }
    c->commitTextEditor(true);
    const QImage base = currentPicture();
    if (base.isNull()) return;
    // The marks and the backdrop become pixels. The stamp stays a switch
    // (it would be drawn twice otherwise) and the output size stays a
    // setting applied to the next outputs (it would apply twice).
    const QImage baked =
        EditorCompositor::flatten(base, marks(), backdrop_, std::nullopt, std::nullopt, std::nullopt, c->ground());
    if (baked.isNull()) return;
    // The grab's session keeps the marks made so far; from here on the
    // picture is no longer the grab's and its session file is left alone.
    flushSessionSave();
    c->setBaseImage(baked);
    c->setAnnotations({});
    c->dropPreviewCache();
    c->annotationUndoManager().clear();
    if (backdrop_.enabled) {
        // Only this window's backdrop goes off; the stored one stays for
        // the next editor.
        backdrop_.enabled = false;
        c->setBackdrop(backdrop_);
        // The inspector shows it off too (unless it is reporting a change).
        if (BackdropInspector* panel = backdropInspector()) panel->setBackdrop(backdrop_);
        if (backdropButton_) {
            backdropButton_->setChecked(false);
            EditorStrips::drawToggleState(backdropButton_);
        }
    }
    c->fit();
}

// --- The application's hooks ---

void EditorWindowController::doOpenImage() {
    if (hooks().openImage) hooks().openImage();
}

void EditorWindowController::doOpenClipboard() {
    if (hooks().openClipboard) hooks().openClipboard();
}

void EditorWindowController::doOpenSettings() {
    if (hooks().openSettings) hooks().openSettings();
}

void EditorWindowController::doCopyText() { Q_EMIT textCommandAsked(EditorTextCommand::copyText); }

void EditorWindowController::doShowKeys() { Q_EMIT cheatSheetAsked(); }

// --- Switches ---

void EditorWindowController::toggleEscape() { memory_->setEscapeCopies(!memory_->escapeCopies()); }

bool EditorWindowController::onTop() const { return memory_->defaults().boolean(onTopKey()); }

void EditorWindowController::toggleOnTop() {
    const bool on = !onTop();
    memory_->defaults().set(onTopKey(), PlistValue(on));
    if (!window()) return;
    const Qt::WindowFlags flags = window()->windowFlags().setFlag(Qt::WindowStaysOnTopHint, on);
    if (QWindow* handle = window()->windowHandle()) {
        // The shown window changes its state in place (no unmap and map).
        window()->overrideWindowFlags(flags);
        handle->setFlags(flags);
    } else {
        window()->setWindowFlags(flags);
    }
}

void EditorWindowController::stampToggled(QAbstractButton* button) {
    if (CanvasController* c = canvas()) {
        c->commitTextEditor(true);
        c->cancelActiveGesture();
    }
    if (!button) return;
    setStamp(button->isChecked());
    if (auto* b = qobject_cast<PaletteIconButton*>(button)) EditorStrips::drawToggleState(b);
}

void EditorWindowController::setStamp(bool on) {
    if (stampState_) stampState_->on = on;
    CanvasController* c = canvas();
    if (!c) return;
    c->setStamp(stampState_ && stampState_->on ? std::optional<StampSpec>(stampState_->spec) : std::nullopt);
    c->dropPreviewCache();
    if (overlay_) overlay_->update();
}

} // namespace tw
