/*
 * Turns a button into a recorder for one action's key combination. A click enters the recording
 * state, which suspends the global keys and puts an event filter on the whole application; each
 * key press is then judged in press(). Recordings finish through end(), which undoes that state,
 * stores if asked and puts the label back. Painting is separate: it shrinks, then shortens,
 * whatever text the button holds.
 */
#include "settings/shortcut_recorder.h"

#include "platform/keys.h"
#include "settings/settings_hotkeys.h"

#include <QApplication>
#include <QKeyEvent>
#include <QStyleOptionButton>
#include <QStylePainter>

namespace tw {

namespace {

// These three are compared with the result of keys::carbonForXKeycode, not with Qt key values.
constexpr uint32_t kDeleteKey = 51;
constexpr uint32_t kForwardDeleteKey = 117;
constexpr uint32_t kEscapeKey = 53;

// A modifier pressed on its own is part of a combination being typed, not one.
bool isModifierKey(int key) {
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_ScrollLock:
    case Qt::Key_Mode_switch: return true;
    default: return false;
    }
}

} // namespace

ShortcutRecorder::ShortcutRecorder(uint32_t action, std::shared_ptr<SettingsHotkeys> keys, std::function<void()> beep,
                                   QWidget* parent)
    : QPushButton(parent),
      action_(action),
      keys_(std::move(keys)),
      beep_(std::move(beep)) {
    setFixedWidth(kWidth);
    setToolTip(QStringLiteral("Delete turns it off. Esc keeps the old one."));
    setObjectName(QStringLiteral("shortcutRecorder-") + QString::number(action_));
    connect(this, &QPushButton::clicked, this, &ShortcutRecorder::begin);
    showStored();
}

ShortcutRecorder::~ShortcutRecorder() {
    // Gone while recording: the global keys come back; nobody is told.
    onChange_ = nullptr;
    // The stored shortcut is left alone, and the filter comes off the application before this
    // object goes.
    if (recording_) end(false, std::nullopt);
}

void ShortcutRecorder::begin() {
    if (recording_) {
        stopRecording();
        return;
    }
    setText(QStringLiteral("Type Keys"));
    if (!keys_->suspended()) keys_->suspend();
    recording_ = true;
    qApp->installEventFilter(this);
}

void ShortcutRecorder::stopRecording() {
    end(false, std::nullopt);
}

void ShortcutRecorder::stopRecording(const std::optional<Shortcut>& save) {
    end(true, save);
}

// Without a running recording this can still store and refresh the label, but it neither resumes
// the keys nor calls onChange_.
void ShortcutRecorder::end(bool store, const std::optional<Shortcut>& save) {
    const bool wasRecording = recording_;
    if (recording_) {
        qApp->removeEventFilter(this);
        recording_ = false;
    }
    // Stored while the keys are still suspended; they resume only after the change.
    if (store) keys_->setShortcut(save, action_);
    if (wasRecording && keys_->suspended()) keys_->resume();
    showStored();
    if (wasRecording && onChange_) onChange_();
}

void ShortcutRecorder::showStored() {
    const auto s = keys_->shortcut(action_);
    setText(s ? s->display() : QStringLiteral("Record Shortcut"));
}

bool ShortcutRecorder::eventFilter(QObject* watched, QEvent* event) {
    if (!recording_) return QPushButton::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::ShortcutOverride:
        // No menu or window shortcut of the program may take the press.
        event->accept();
        // Accepting makes Qt deliver the combination as an ordinary KeyPress, which the next case
        // takes.
        return true;
    case QEvent::KeyPress:
        press(*static_cast<QKeyEvent*>(event));
        return true;
    // Mouse events pass through, so a second click still reaches the button and ends the
    // recording.
    default: return QPushButton::eventFilter(watched, event);
    }
}

void ShortcutRecorder::press(const QKeyEvent& event) {
    if (isModifierKey(event.key())) return;
    const auto code = keys::carbonForXKeycode(event.nativeScanCode());
    // A translated code decides alone; the Qt key counts only when there is none. Modifiers are
    // not looked at, so Ctrl+Delete erases too.
    const bool erase = code ? (*code == kDeleteKey || *code == kForwardDeleteKey)
                            : (event.key() == Qt::Key_Backspace || event.key() == Qt::Key_Delete);
    const bool escape = code ? *code == kEscapeKey : event.key() == Qt::Key_Escape;
    if (erase) {
        // Passing nullopt picks the overload that stores, which clears the shortcut; the call
        // without arguments below keeps it.
        stopRecording(std::nullopt);
        return;
    }
    if (escape) {
        stopRecording();
        return;
    }
    const auto shortcut = Shortcut::fromEvent(event);
    // A refused press leaves the recording on, so the user can try another combination at once.
    if (!shortcut) {
        if (beep_) beep_();
        return;
    }
    if (const auto other = keys_->holder(*shortcut, action_)) {
        if (beep_) beep_();
        setText(QStringLiteral("Used by ") + keys_->title(*other));
        return;
    }
    stopRecording(shortcut);
}

int ShortcutRecorder::textRoom() const {
    QStyleOptionButton opt;
    initStyleOption(&opt);
    const QRect contents = style()->subElementRect(QStyle::SE_PushButtonContents, &opt, this);
    // Contents 120 wide leave 114 for text; 4 wide gives 0, not -2.
    return std::max(0, contents.width() - 6);
}

QFont ShortcutRecorder::titleFont() const {
    // A long title ("Used by Copy Area") takes a smaller size before it is cut.
    QFont f = font();
    if (fontMetrics().horizontalAdvance(text()) > textRoom()) f.setPixelSize(kSmallTitlePixels);
    return f;
}

QString ShortcutRecorder::shownText() const {
    // Measured in the font titleFont() chose, so a title that fits at the small size stays whole.
    return QFontMetrics(titleFont()).elidedText(text(), Qt::ElideRight, textRoom());
}

void ShortcutRecorder::paintEvent(QPaintEvent*) {
    // Cut at the tail, not clipped.
    QStylePainter p(this);
    QStyleOptionButton opt;
    initStyleOption(&opt);
    const QFont f = titleFont();
    p.setFont(f);
    // The option's metrics must match the painter's font, or the style would lay the text out for
    // the larger one.
    opt.fontMetrics = QFontMetrics(f);
    opt.text = shownText();
    p.drawControl(QStyle::CE_PushButton, opt);
}

} // namespace tw
