#pragma once
// The canvas a card's quick edit will draw on. The editor's canvas sits
// beside the cards, not below them, so the application hands one down
// through CardEnv::makeQuickCanvas, wrapped in this interface; marks cross
// as their JSON, the editor's own stored form, which cards never read.
// GUI thread only.
#include "core/stamp.h"
#include "system/geometry.h"

#include <QImage>
#include <QJsonArray>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace tw {

// The marks of a quick edit, as the editor stores them.
using CardMarks = QJsonArray;

class QuickCanvas {
public:
    virtual ~QuickCanvas() = default;

    // The canvas view, to be placed in the card's content (which owns it).
    virtual QWidget* view() = 0;
    // Tools by their stored names: "crop", "arrow", "rect", "highlighter", "blur".
    virtual void setTool(const QString& tool) = 0;
    virtual QString currentTool() const = 0;
    virtual CardMarks marks() const = 0;
    virtual bool canUndo() const = 0;
    virtual void undo() = 0;
    // An undo or a redo is being carried out (its marks-changed call comes
    // from inside it).
    virtual bool undoRedoInProgress() const = 0;
    // A crop mark exists.
    virtual bool hasCrop() const = 0;
    // Gives the keyboard to the canvas.
    virtual void focus() = 0;
    // Ends typing (keeping the text), a gesture under way, a style edit.
    virtual void commitText() = 0;
    virtual void cancelGesture() = 0;
    virtual void finishStyleEdit() = 0;
    // The making of the base with the marks as they are now and the stamp
    // on top, no backdrop: values only, so it runs on any thread (a pool);
    // it gives a null picture when it cannot be drawn.
    virtual std::function<QImage()> flattening() const = 0;

    std::function<void()> onEscape;
    std::function<void()> onMarksChanged;
    // Something the canvas refused (a paste or a drop), in words that say why.
    std::function<void(const QString& why)> onRefused;
};

// What a quick-edit canvas is made for.
struct QuickCanvasSetup {
    QImage base;                     // the unstamped grab when it was stamped
    std::optional<StampSpec> stamp;  // drawn again over the marks
    double pointScale = 1;
    Size size;                       // the canvas's frame in the card
    QString tool;
    CardMarks marks;
};

} // namespace tw
