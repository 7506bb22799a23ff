/*
 * Gives the focused Qt text field its undo, redo, cut, copy, paste and select-all keys. A filter
 * on the application object sees each key press, reduces it to a character, a key code and a
 * modifier mask, and lets EditKeys::action decide from those alone. Paste goes to the background
 * reader, while the other actions call the field's own slot by name. Installing needs an existing
 * QApplication.
 */
#include "app/edit_keys.h"

#include "core/shortcut.h"
#include "platform/keys.h"
#include "platform/text_paste.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextEdit>

namespace tw {
namespace {

// The Latin letter of a few keys on the US layout, for layouts whose
// letter keys type other scripts.
std::optional<QChar> fallbackLetter(uint32_t keyCode) {
    switch (keyCode) {
    case 0: return QLatin1Char('a');
    case 6: return QLatin1Char('z');
    case 7: return QLatin1Char('x');
    case 8: return QLatin1Char('c');
    case 9: return QLatin1Char('v');
    default: return std::nullopt;
    }
}

class EditKeyFilter final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress)
            return false;
        // An application filter sees the same key press for other receivers too, such as the
        // window before the field, so anything but the focus widget is passed over.
        QWidget* focus = QApplication::focusWidget();
        if (!focus || watched != focus)
            return false;  // only once, at the field itself
        auto* line = qobject_cast<QLineEdit*>(focus);
        if (!line && !qobject_cast<QTextEdit*>(focus) && !qobject_cast<QPlainTextEdit*>(focus))
            return false;
        // Any echo mode other than Normal counts as secret; only line edits have one.
        const bool secure = line && line->echoMode() != QLineEdit::Normal;
        auto* key = static_cast<QKeyEvent*>(event);
        std::optional<QString> characters;
        // Qt key values below 0x01000000 are Unicode code points, with letters in upper case; from
        // there on come keys without a character, such as Escape, which leave `characters` empty.
        if (key->key() > 0 && key->key() < 0x01000000)
        {
            const char32_t c = static_cast<char32_t>(key->key());
            characters = QString::fromUcs4(&c, 1).toLower();
        }
        // 0xffff stands for a key without a known code and matches no fallback letter.
        const uint32_t keyCode = keys::carbonForXKeycode(key->nativeScanCode()).value_or(0xffff);
        const auto act = EditKeys::action(characters, keyCode, Shortcut::maskFromQt(key->modifiers()), secure);
        if (!act)
            return false;
        // Read in the background: Qt's own paste would wait on this thread
        // for a clipboard owner that may never answer.
        if (*act == EditKeys::Action::paste) {
            paste::pasteInto(focus);
            return true;
        }
        // True consumes the key, so the field does not act on it a second time; if the slot cannot
        // be invoked, the key goes on to the field.
        return QMetaObject::invokeMethod(focus, EditKeys::slotName(*act));
    }
};

// The application owns the filter. The QPointer becomes null when the filter is destroyed, so
// install() can then run again for a new application.
QPointer<EditKeyFilter>& installed() {
    static QPointer<EditKeyFilter> filter;
    return filter;
}

} // namespace

void EditKeys::install() {
    if (installed() || !qApp)
        return;
    installed() = new EditKeyFilter(qApp);
    qApp->installEventFilter(installed());
    // The other pastes of every field too: Shift+Insert, the middle click, the field's menu.
    paste::takeTextPastes(installed());
}

bool EditKeys::isInstalled() {
    return !installed().isNull();
}

const char* EditKeys::slotName(Action action) {
    switch (action) {
    case Action::undo: return "undo";
    case Action::redo: return "redo";
    case Action::cut: return "cut";
    case Action::copy: return "copy";
    case Action::paste: return "paste";
    case Action::selectAll: return "selectAll";
    }
    return "";
}

std::optional<EditKeys::Action> EditKeys::action(const std::optional<QString>& characters, uint32_t keyCode,
                                                 uint32_t modifiers, bool secure) {
    constexpr uint32_t held = Shortcut::command | Shortcut::option | Shortcut::control;
    // Command must be held without option or control. Shift is left out of the mask because it is
    // judged below.
    if ((modifiers & held) != Shortcut::command)
        return std::nullopt;
    std::optional<QChar> c;
    if (characters && !characters->isEmpty())
        c = characters->at(0).toLower();
    // Only characters outside ASCII fall back to the key's position: a Cyrillic "я" on key code 6
    // becomes "z" and means undo. A Latin layout keeps the letter it types, wherever its key sits.
    if (c && c->unicode() > 127)
        c = fallbackLetter(keyCode);
    if (!c)
        return std::nullopt;
    const char ch = static_cast<char>(c->unicode());
    // With shift, redo is the only action; command+shift+V, for one, gives none.
    if (modifiers & Shortcut::shift)
        return ch == 'z' ? std::optional(Action::redo) : std::nullopt;
    switch (ch) {
    case 'z': return Action::undo;
    case 'x': return secure ? std::nullopt : std::optional(Action::cut);
    case 'c': return secure ? std::nullopt : std::optional(Action::copy);
    case 'v': return Action::paste;
    case 'a': return Action::selectAll;
    default: return std::nullopt;
    }
}

} // namespace tw
