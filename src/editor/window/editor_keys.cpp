// The editor window's keys: the shortcut table, the window's key filter
// that takes those keys before any view, what each of them does, and the
// canvas's colour and help keys.
#include "editor/window/editor_keys.h"

#include "core/clipboard.h"
#include "editor/canvas/canvas_controller.h"
#include "editor/canvas/view/annotation_overlay_view.h"
#include "editor/model/color_format.h"
#include "editor/model/content_selection.h"
#include "editor/window/editor_registry.h"
#include "editor/window/editor_status_bar.h"
#include "editor/window/editor_window_controller.h"
#include "platform/keys.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextEdit>
#include <QWidget>
#include <QWindow>

namespace tw {

namespace EditorKeys {

namespace {

constexpr uint32_t kCommand = Shortcut::command;
constexpr uint32_t kShiftCommand = Shortcut::command | Shortcut::shift;
constexpr uint32_t kCountedModifiers = Shortcut::command | Shortcut::shift | Shortcut::option | Shortcut::control;

// Key codes of the US layout positions.
constexpr uint32_t kEscape = 53, kW = 13, kC = 8, kS = 1, kU = 32, kO = 31, kP = 35, kV = 9, kComma = 43;

} // namespace

const std::array<Binding, 11>& table() {
    static const std::array<Binding, 11> rows = {{
        {Action::escape, Shortcut(kEscape, 0), "Step back, then close"},
        {Action::close, Shortcut(kW, kCommand), "Close"},
        {Action::copy, Shortcut(kC, kCommand), "Copy"},
        {Action::save, Shortcut(kS, kCommand), "Save"},
        {Action::saveAs, Shortcut(kS, kShiftCommand), "Save As\u2026"},
        {Action::upload, Shortcut(kU, kCommand), "Upload"},
        {Action::copyText, Shortcut(kO, kCommand), "Copy Text"},
        {Action::print, Shortcut(kP, kShiftCommand), "Print\u2026"},
        {Action::openImage, Shortcut(kO, kShiftCommand), "Open Image\u2026"},
        {Action::openClipboard, Shortcut(kV, kShiftCommand), "Open the Clipboard's Image"},
        {Action::openSettings, Shortcut(kComma, kCommand), "Settings\u2026"},
    }};
    return rows;
}

std::optional<Action> action(uint16_t keyCode, uint32_t flags) {
    const uint32_t mask = flags & kCountedModifiers;
    for (const Binding& b : table())
        if (b.key.keyCode == keyCode && b.key.modifiers == mask) return b.action;
    return std::nullopt;
}

QString keyText(Action action) {
    for (const Binding& b : table()) {
        if (b.action != action) continue;
        if (b.key.keyCode == kEscape && b.key.modifiers == 0) return QStringLiteral("Esc");
        return b.key.display();
    }
    return {};
}

} // namespace EditorKeys

namespace {

// The key code of a press: the physical key, or on a platform that gives
// none (synthetic events) the US key that types the same.
std::optional<uint32_t> keyCodeOf(const QKeyEvent& event) {
    if (event.nativeScanCode() != 0) return keys::carbonForXKeycode(event.nativeScanCode());
    if (event.key() == Qt::Key_Escape) return 53;
    const QString text = QKeySequence(event.key()).toString(QKeySequence::PortableText);
    for (const auto& [code, character] : Shortcut::keyCharacters())
        if (character.compare(text, Qt::CaseInsensitive) == 0) return code;
    return std::nullopt;
}

bool isTextView(const QWidget* w) {
    return qobject_cast<const QLineEdit*>(w) || qobject_cast<const QTextEdit*>(w) ||
           qobject_cast<const QPlainTextEdit*>(w) || qobject_cast<const QAbstractSpinBox*>(w);
}

// The window's key filter; one per open editor, each passing on the keys
// of the other windows.
class EditorKeyMonitor final : public QObject {
public:
    explicit EditorKeyMonitor(EditorWindowController* owner) : QObject(owner), owner_(owner) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!owner_) return false;
        // A click in the window is the user's next action.
        if (event->type() == QEvent::MouseButtonPress) {
            // Every press in the window passes its platform window first, once.
            const QWidget* w = owner_->window();
            if (w && watched == w->windowHandle()) owner_->userActed();
            return false;
        }
        if (event->type() != QEvent::KeyPress) return false;
        auto* receiver = qobject_cast<QWidget*>(watched);
        if (!receiver) return false;
        // Once per press, at the widget the press is for (not again for
        // every parent it propagates to).
        QWidget* focus = QApplication::focusWidget();
        if (focus ? receiver != focus : receiver != receiver->window()) return false;
        return owner_->keyPressed(*static_cast<QKeyEvent*>(event), receiver);
    }

private:
    QPointer<EditorWindowController> owner_;
};

} // namespace

void EditorWindowController::installKeyMonitor() {
    if (keyMonitor_ || !qApp) return;
    keyMonitor_ = new EditorKeyMonitor(this);
    qApp->installEventFilter(keyMonitor_);
}

void EditorWindowController::removeKeyMonitor() {
    delete keyMonitor_;
    keyMonitor_ = nullptr;
}

bool EditorWindowController::keyPressed(QKeyEvent& event, QWidget* receiver) {
    if (!window() || !receiver || receiver->window() != window()) return false;
    userActed();
    const uint32_t mask = Shortcut::maskFromQt(event.modifiers()) &
                          (Shortcut::command | Shortcut::shift | Shortcut::option | Shortcut::control);
    const std::optional<uint32_t> code = keyCodeOf(event);
    std::optional<EditorKeys::Action> action;
    if (code) action = EditorKeys::action(uint16_t(*code), mask);
    const bool closes = action.value_or(EditorKeys::Action::escape) == EditorKeys::Action::close;

    const bool typing = isTextView(receiver) || (receiver == overlay_ && canvas() && canvas()->textEditorOpen());
    if (!typing) {
        // Typing after a click in a bar brings the keyboard back to the canvas.
        const bool refocus = overlay_ && receiver != overlay_ && !(mask & Shortcut::command);
        if (refocus) overlay_->setFocus(Qt::OtherFocusReason);
        if (action) {
            dispatch(*action);
            return true;
        }
        if (!refocus) return false;
        QKeyEvent again(event.type(), event.key(), event.modifiers(), event.nativeScanCode(),
                        event.nativeVirtualKey(), event.nativeModifiers(), event.text(), event.isAutoRepeat(),
                        ushort(event.count()));
        QCoreApplication::sendEvent(overlay_, &again);
        return true;
    }
    // While text is typed only Ctrl+Shift keys are the window's (Save As,
    // Print, the open commands); Ctrl+W still closes, keeping the text.
    if (mask == (Shortcut::command | Shortcut::shift) && action) {
        dispatch(*action);
        return true;
    }
    if (closes) {
        closeEditor();
        return true;
    }
    return false;
}

void EditorWindowController::dispatch(EditorKeys::Action action) {
    using A = EditorKeys::Action;
    const EditorHooks& hooks = EditorRegistry::shared().hooks();
    CanvasController* c = canvas();
    switch (action) {
    case A::escape:
        // One step per press: a window hanging from the editor, else the
        // canvas's gesture, region or selection, else the editor itself.
        if (closeAttachedPopover()) return;
        if (!c || !c->stepBackOnEscape()) closeEditor();
        return;
    case A::close: closeEditor(); return;
    case A::copy: {
        if (c && c->regionSelection()) {
            Q_EMIT textCommandAsked(EditorTextCommand::copySelection);
            return;
        }
        // The clipboard holds the picture and the selected mark together: the
        // mark joins the picture once it is there (after the ground is read).
        QPointer<CanvasController> canvas(c);
        copyFlattened([canvas] {
            if (canvas) canvas->addSelectedMark();
        });
        return;
    }
    case A::save: doSave(); return;
    case A::saveAs: doSaveAs(); return;
    case A::upload: doUpload(); return;
    // The text commands' keys.
    case A::copyText: Q_EMIT textCommandAsked(EditorTextCommand::copyText); return;
    case A::print: doPrint(); return;
    case A::openImage:
        if (hooks.openImage) hooks.openImage();
        return;
    case A::openClipboard:
        if (hooks.openClipboard) hooks.openClipboard();
        return;
    case A::openSettings:
        if (hooks.openSettings) hooks.openSettings();
        return;
    }
}

bool EditorWindowController::closeAttachedPopover() {
    if (!window()) return false;
    for (QWidget* child : window()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (child->isWindow() && child->isVisible()) {
            child->close();
            return true;
        }
    }
    return false;
}

void EditorWindowController::run(EditorCommand command) {
    CanvasController* c = canvas();
    if (!c) return;
    const ColorFormat format = memory_->colorFormat();
    switch (command) {
    case EditorCommand::copyPixelColor: {
        if (!hoverColor_) {
            QApplication::beep();
            return;
        }
        const QString text = ColorFormats::text(format, *hoverColor_);
        Clipboard::write(text);
        if (statusBar_) statusBar_->flash(QStringLiteral("Copied ") + text);
        memory_->noteKeyUsed(QStringLiteral("tab"));
        return;
    }
    case EditorCommand::holdTextColor:
        heldTextColor_ = hoverColor_;
        if (hoverColor_ && statusBar_)
            statusBar_->flash(QStringLiteral("Holding ") + ColorFormats::text(format, *hoverColor_) +
                              QStringLiteral(" as the text color"));
        return;
    case EditorCommand::copyAverageColor: {
        const PixelGrid* grid = c->grid();
        std::optional<Rect> rect = c->regionSelection();
        if (!rect)
            if (const std::optional<Annotation> mark = c->selectedMark()) rect = Annotation::bounds(*mark);
        const std::optional<RGB8> average = grid && rect ? ContentSelection::average(*rect, *grid) : std::nullopt;
        if (!average) {
            QApplication::beep();
            return;
        }
        const QString text = ColorFormats::text(format, *average);
        Clipboard::write(text);
        if (statusBar_) statusBar_->flash(QStringLiteral("Copied the average, ") + text);
        return;
    }
    case EditorCommand::showKeys: doShowKeys(); return;
    }
}

} // namespace tw
