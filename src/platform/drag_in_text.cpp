#include "platform/drag_in_text.h"

#include "platform/drag_in.h"

#include <QApplication>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextCursor>
#include <QTextEdit>
#include <QToolTip>
#include <QWidget>
#include <QWindow>
#include <optional>

namespace tw::drag {

namespace {

// The text type to ask for, the richest first.
QString textType(const QStringList& offered) {
    for (const char* t : {"UTF8_STRING", "text/plain;charset=utf-8", "text/plain", "STRING"})
        if (offered.contains(QLatin1String(t))) return QString::fromLatin1(t);
    return {};
}

QString decoded(const QString& type, const QByteArray& bytes) {
    return type == QLatin1String("STRING") ? QString::fromLatin1(bytes) : QString::fromUtf8(bytes);
}

bool takesText(QWidget* field, QWidget* surface, bool readOnly) {
    return field->isVisible() && field->isEnabled() && !readOnly && (field->acceptDrops() || surface->acceptDrops());
}

// Whether `w` is a text field that takes dropped text now; nullopt when it
// is no text field.
std::optional<bool> editable(QWidget* w) {
    if (auto* line = qobject_cast<QLineEdit*>(w)) return takesText(line, line, line->isReadOnly());
    if (auto* plain = qobject_cast<QPlainTextEdit*>(w)) return takesText(plain, plain->viewport(), plain->isReadOnly());
    if (auto* rich = qobject_cast<QTextEdit*>(w)) return takesText(rich, rich->viewport(), rich->isReadOnly());
    return std::nullopt;
}

// The editable text field at a point of a window (the point may be on one
// of its parts: its drawing surface, its clear button); none when the
// point is elsewhere.
QWidget* fieldAt(QWindow* window, QPoint global) {
    QWidget* top = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->windowHandle() == window) top = w;
    if (!top || !top->isVisible()) return nullptr;
    for (QWidget* w = top->childAt(top->mapFromGlobal(global)); w; w = w->isWindow() ? nullptr : w->parentWidget())
        if (const std::optional<bool> takes = editable(w)) return *takes ? w : nullptr;
    return nullptr;
}

// Puts the text in where it was dropped, as the field's own drop would.
void insert(QWidget* field, QPoint global, const QString& text) {
    if (auto* line = qobject_cast<QLineEdit*>(field)) {
        line->setCursorPosition(line->cursorPositionAt(line->mapFromGlobal(global)));
        line->insert(text);
    } else if (auto* plain = qobject_cast<QPlainTextEdit*>(field)) {
        plain->setTextCursor(plain->cursorForPosition(plain->viewport()->mapFromGlobal(global)));
        plain->insertPlainText(text);
    } else if (auto* rich = qobject_cast<QTextEdit*>(field)) {
        rich->setTextCursor(rich->cursorForPosition(rich->viewport()->mapFromGlobal(global)));
        rich->insertPlainText(text);
    } else {
        return;
    }
    field->setFocus(Qt::MouseFocusReason);
}

} // namespace

void takeTextDrops(const QObject* owner) {
    takeOutsideDrops(
        owner,
        [](QWindow* window, const QStringList& offered, QPoint at) {
            return !textType(offered).isEmpty() && fieldAt(window, at);
        },
        [](const OutsideDrop& drop) {
            QWindow* window = droppedOn(drop);
            QWidget* field = window ? fieldAt(window, drop.at) : nullptr;
            const QString type = textType(drop.offered);
            // Where it was dropped in the field, kept as the window may move.
            const QPoint local = field ? field->mapFromGlobal(drop.at) : QPoint();
            QPointer<QWidget> into(field);
            readOutsideDrop(
                drop, [type](const QStringList&) { return QStringList{type}; }, field,
                [into, local, type](const Result<clipboard::Contents>& read) {
                    if (!into) return;
                    const QPoint global = into->mapToGlobal(local);
                    if (!read) {
                        QToolTip::showText(global, read.error().text, into);
                        return;
                    }
                    // A field that stopped taking text meanwhile (read-only, hidden) takes none.
                    const QString text = decoded(type, read->data->data(type));
                    if (!text.isEmpty() && editable(into).value_or(false)) insert(into, global, text);
                },
                kTextDropBound);
        });
}

} // namespace tw::drag
