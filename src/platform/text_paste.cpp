#include "platform/text_paste.h"

#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDoubleSpinBox>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSpinBox>
#include <QStyleHints>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QToolTip>
#include <functional>

namespace tw::paste {

namespace {

// The text field a widget is or holds: a line edit, a text or plain-text
// edit (its drawing surface included), a spin box's or an editable combo
// box's line edit; none for anything else.
QWidget* fieldOf(QWidget* w) {
    if (!w) return nullptr;
    if (qobject_cast<QLineEdit*>(w) || qobject_cast<QPlainTextEdit*>(w) || qobject_cast<QTextEdit*>(w)) return w;
    if (auto* spin = qobject_cast<QAbstractSpinBox*>(w)) return spin->findChild<QLineEdit*>(QString(), Qt::FindDirectChildrenOnly);
    if (auto* combo = qobject_cast<QComboBox*>(w)) return combo->lineEdit();
    if (auto* area = qobject_cast<QAbstractScrollArea*>(w->parentWidget()); area && area->viewport() == w)
        return fieldOf(area);
    return nullptr;
}

// Whether a text field is one the user may write in (Qt's own handling
// would paste into it), shown or not.
bool writable(QWidget* field) {
    if (auto* line = qobject_cast<QLineEdit*>(field)) return !line->isReadOnly();
    if (auto* plain = qobject_cast<QPlainTextEdit*>(field)) return !plain->isReadOnly();
    if (auto* rich = qobject_cast<QTextEdit*>(field)) return !rich->isReadOnly();
    return false;
}

// Whether it takes text now.
bool editable(QWidget* field) { return field && field->isVisible() && field->isEnabled() && writable(field); }

// The widget that holds the keyboard for a field: a spin box's line edit
// hands it to its box.
QWidget* keyHolder(QWidget* field) {
    QWidget* w = field;
    while (w->focusProxy()) w = w->focusProxy();
    return w;
}

// The text view of a text field, which its cursor is placed in.
QWidget* surface(QWidget* field) {
    if (auto* area = qobject_cast<QAbstractScrollArea*>(field)) return area->viewport();
    return field;
}

// Where the field's cursor is, on the screen.
QPoint cursorPoint(QWidget* field) {
    if (auto* line = qobject_cast<QLineEdit*>(field))
        return line->mapToGlobal(line->inputMethodQuery(Qt::ImCursorRectangle).toRect().bottomLeft());
    if (auto* plain = qobject_cast<QPlainTextEdit*>(field))
        return plain->viewport()->mapToGlobal(plain->cursorRect().bottomLeft());
    if (auto* rich = qobject_cast<QTextEdit*>(field)) return rich->viewport()->mapToGlobal(rich->cursorRect().bottomLeft());
    return field->mapToGlobal(QPoint());
}

// Puts the cursor where a middle click was made, with nothing selected.
void placeCursor(QWidget* field, QPoint global) {
    if (auto* line = qobject_cast<QLineEdit*>(field)) {
        line->deselect();
        line->setCursorPosition(line->cursorPositionAt(line->mapFromGlobal(global)));
    } else if (auto* plain = qobject_cast<QPlainTextEdit*>(field)) {
        plain->setTextCursor(plain->cursorForPosition(plain->viewport()->mapFromGlobal(global)));
    } else if (auto* rich = qobject_cast<QTextEdit*>(field)) {
        rich->setTextCursor(rich->cursorForPosition(rich->viewport()->mapFromGlobal(global)));
    }
}

// Puts the text in at the cursor, in place of what is selected.
void insert(QWidget* field, const QString& text) {
    if (auto* line = qobject_cast<QLineEdit*>(field)) {
        line->insert(text);
    } else if (auto* plain = qobject_cast<QPlainTextEdit*>(field)) {
        plain->insertPlainText(text);
        plain->ensureCursorVisible();
    } else if (auto* rich = qobject_cast<QTextEdit*>(field)) {
        rich->insertPlainText(text);
        rich->ensureCursorVisible();
    }
}

// A paste on its way into a field: it lives as long as the field does and
// goes when the keyboard leaves the field for good (a click or Tab
// elsewhere, the field closed), so the text never lands where the user no
// longer is.
class PendingPaste final : public QObject {
public:
    explicit PendingPaste(QWidget* field) : QObject(field), holder_(keyHolder(field)) {
        holder_->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == holder_ && event->type() == QEvent::FocusOut) {
            const Qt::FocusReason why = static_cast<QFocusEvent*>(event)->reason();
            if (why != Qt::ActiveWindowFocusReason && why != Qt::PopupFocusReason) deleteLater();
        }
        return false;
    }

private:
    QPointer<QWidget> holder_;
};

void start(QWidget* field, clipboard::Board board) {
    auto* pending = new PendingPaste(field);
    QPointer<QWidget> into(field);
    QPointer<PendingPaste> alive(pending);
    clipboard::readInBackground(
        [](const QStringList& offered) { return clipboard::pickText(offered); }, pending,
        [into, alive](const Result<clipboard::Contents>& read) {
            if (alive) alive->deleteLater();
            if (!into) return;
            if (!read) {
                QToolTip::showText(cursorPoint(into), read.error().text, into);
                return;
            }
            // A field that stopped taking text meanwhile (read-only, hidden) takes none.
            const QString text = read->data ? read->data->text() : QString();
            if (!text.isEmpty() && editable(into)) insert(into, text);
        },
        board, kTextPasteBound);
}

QString withKey(const QString& words, QKeySequence::StandardKey key) {
    if (!QGuiApplication::styleHints()->showShortcutsInContextMenus()) return words;
    return words + QLatin1Char('\t') + QKeySequence(key).toString(QKeySequence::NativeText);
}

QAction* add(QMenu* menu, const QString& words, const char* name, bool enabled, std::function<void()> act) {
    QAction* a = menu->addAction(words);
    a->setObjectName(QString::fromLatin1(name));
    a->setEnabled(enabled);
    QObject::connect(a, &QAction::triggered, menu, std::move(act));
    return a;
}

// A spin box's steps: whether up and down go anywhere.
std::pair<bool, bool> steps(QAbstractSpinBox* box) {
    if (box->isReadOnly()) return {false, false};
    if (box->wrapping()) return {true, true};
    if (auto* spin = qobject_cast<QSpinBox*>(box)) return {spin->value() < spin->maximum(), spin->value() > spin->minimum()};
    if (auto* spin = qobject_cast<QDoubleSpinBox*>(box))
        return {spin->value() < spin->maximum(), spin->value() > spin->minimum()};
    return {true, true};
}

// Takes the paste keys, the middle click and the menu of every editable
// text field, before Qt's own handling would read the clipboard.
class PasteFilter final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::KeyPress: return key(watched, static_cast<QKeyEvent*>(event));
        case QEvent::MouseButtonRelease: return middleClick(watched, static_cast<QMouseEvent*>(event));
        case QEvent::ContextMenu: return menu(watched, static_cast<QContextMenuEvent*>(event));
        default: return false;
        }
    }

private:
    // A field the user may write in is never left to Qt's paste, which
    // would read the clipboard here; one that takes no text now (hidden as
    // it closes, disabled) takes none.
    static bool key(QObject* watched, QKeyEvent* key) {
        QWidget* focus = QApplication::focusWidget();
        // Once, at the widget that has the keyboard.
        if (!focus || watched != focus || !key->matches(QKeySequence::Paste) || !writable(fieldOf(focus))) return false;
        // Ctrl+Shift+Insert pastes the selected text, as Qt's fields do on X.
        const bool selection = key->key() == Qt::Key_Insert &&
                               key->modifiers() == (Qt::ControlModifier | Qt::ShiftModifier) &&
                               QGuiApplication::clipboard()->supportsSelection();
        pasteInto(focus, selection ? clipboard::Board::selection : clipboard::Board::clipboard);
        return true;
    }

    static bool middleClick(QObject* watched, QMouseEvent* click) {
        if (click->button() != Qt::MiddleButton || !QGuiApplication::clipboard()->supportsSelection()) return false;
        auto* w = qobject_cast<QWidget*>(watched);
        QWidget* field = fieldOf(w);
        // On the field itself or its text view, not on a box around it.
        if (!writable(field) || (w != field && w != surface(field))) return false;
        if (editable(field)) {
            placeCursor(field, click->globalPosition().toPoint());
            pasteInto(field, clipboard::Board::selection);
        }
        return true;
    }

    static bool menu(QObject* watched, QContextMenuEvent* asked) {
        auto* w = qobject_cast<QWidget*>(watched);
        QWidget* field = fieldOf(w);
        if (!writable(field)) return false;
        if (!editable(field)) return true;
        // The widget whose menu it is: the text edit for its text view, the
        // spin box for its line edit (which leaves its menu to the box).
        QWidget* owner = w;
        if (auto* area = qobject_cast<QAbstractScrollArea*>(w->parentWidget()); area && area->viewport() == w) owner = area;
        if (owner->contextMenuPolicy() != Qt::DefaultContextMenu) return false;
        QMenu* shown = editMenu(owner);
        if (!shown) return false;
        shown->setAttribute(Qt::WA_DeleteOnClose);
        shown->popup(asked->globalPos());
        asked->accept();
        return true;
    }
};

} // namespace

bool pasteInto(QWidget* widget, clipboard::Board board) {
    QWidget* field = fieldOf(widget);
    if (!editable(field)) return false;
    start(field, board);
    return true;
}

QMenu* editMenu(QWidget* widget) {
    QWidget* field = fieldOf(widget);
    if (!editable(field)) return nullptr;
    QPointer<QWidget> f(field);
    auto* menu = new QMenu(widget);
    menu->setObjectName(QStringLiteral("qt_edit_menu"));
    bool undo = false, redo = false, selected = false, secret = false, empty = true, all = false;
    std::function<void()> erase;
    if (auto* line = qobject_cast<QLineEdit*>(field)) {
        undo = line->isUndoAvailable();
        redo = line->isRedoAvailable();
        selected = line->hasSelectedText();
        secret = line->echoMode() != QLineEdit::Normal;
        empty = line->text().isEmpty();
        all = !empty && line->selectedText().size() == line->text().size();
        erase = [f] {
            if (auto* l = qobject_cast<QLineEdit*>(f.data()); l && l->hasSelectedText()) l->del();
        };
    } else {
        QTextDocument* doc = nullptr;
        QTextCursor cursor;
        if (auto* plain = qobject_cast<QPlainTextEdit*>(field)) {
            doc = plain->document();
            cursor = plain->textCursor();
        } else if (auto* rich = qobject_cast<QTextEdit*>(field)) {
            doc = rich->document();
            cursor = rich->textCursor();
        }
        if (!doc) return nullptr;
        undo = doc->isUndoRedoEnabled() && doc->isUndoAvailable();
        redo = doc->isUndoRedoEnabled() && doc->isRedoAvailable();
        selected = cursor.hasSelection();
        empty = doc->isEmpty();
        erase = [f] {
            QTextCursor c;
            if (auto* plain = qobject_cast<QPlainTextEdit*>(f.data())) c = plain->textCursor();
            else if (auto* rich = qobject_cast<QTextEdit*>(f.data())) c = rich->textCursor();
            if (c.hasSelection()) c.removeSelectedText();
        };
    }
    // Each runs the field's own slot, while it is there.
    const auto slot = [f](const char* name) {
        return [f, name] {
            if (f) QMetaObject::invokeMethod(f.data(), name);
        };
    };
    add(menu, withKey(QStringLiteral("&Undo"), QKeySequence::Undo), "edit-undo", undo, slot("undo"));
    add(menu, withKey(QStringLiteral("&Redo"), QKeySequence::Redo), "edit-redo", redo, slot("redo"));
    menu->addSeparator();
    add(menu, withKey(QStringLiteral("Cu&t"), QKeySequence::Cut), "edit-cut", selected && !secret, slot("cut"));
    add(menu, withKey(QStringLiteral("&Copy"), QKeySequence::Copy), "edit-copy", selected && !secret, slot("copy"));
    // Offered whatever the clipboard holds: asking it would wait for its owner.
    add(menu, withKey(QStringLiteral("&Paste"), QKeySequence::Paste), "edit-paste", true, [f] {
        if (f) pasteInto(f);
    });
    add(menu, QStringLiteral("Delete"), "edit-delete", selected, std::move(erase));
    menu->addSeparator();
    auto* box = qobject_cast<QAbstractSpinBox*>(widget);
    QPointer<QAbstractSpinBox> spin(box);
    add(menu, withKey(QStringLiteral("Select All"), QKeySequence::SelectAll), "select-all", !empty && !all,
        box ? std::function<void()>([spin] {
            if (spin) spin->selectAll();
        })
            : std::function<void()>(slot("selectAll")));
    if (box) {
        const auto [up, down] = steps(box);
        menu->addSeparator();
        add(menu, QStringLiteral("&Step up"), "step-up", up, [spin] {
            if (spin) spin->stepUp();
        });
        add(menu, QStringLiteral("Step &down"), "step-down", down, [spin] {
            if (spin) spin->stepDown();
        });
    }
    return menu;
}

void takeTextPastes(const QObject* owner) {
    if (!qApp || !owner) return;
    auto* filter = new PasteFilter(qApp);
    QObject::connect(owner, &QObject::destroyed, filter, &QObject::deleteLater);
    qApp->installEventFilter(filter);
}

} // namespace tw::paste
