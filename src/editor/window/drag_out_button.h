#pragma once
// The output strip's drag-out button: dragged, it writes the finished
// picture to a PNG file in a folder of this user's alone and drags that file
// out of the editor (a file manager or a chat window takes a copy); a plain
// click (a press that moves 3 points or less) clicks the button. The file
// stays after the drag: the target may read it later. GUI thread only.
#include "editor/window/palette_icon_button.h"
#include "system/result.h"

#include <QByteArray>
#include <QImage>
#include <QPointF>
#include <QSizeF>
#include <QString>
#include <functional>
#include <optional>

namespace tw {

class EditorDragOutButton : public PaletteIconButton {
    Q_OBJECT
public:
    // The folder the dragged files go to, under the name given.
    static constexpr const char* kFolder = "Tarnwick-Drag";

    explicit EditorDragOutButton(QWidget* parent = nullptr);

    // The picture to drag out; none (or a null picture) starts no drag.
    std::function<QImage()> provider;
    // Whether the picture can be made now; while it cannot (its ground is
    // still read), a press that moves waits, and the first move once it
    // can starts the drag. None: always.
    std::function<bool()> ready;
    // A press that waited for the picture was let go before it could be
    // made: no drag, and no click either.
    std::function<void()> notMade;
    // Runs the drag of a written file; the platform's file drag unless a
    // check replaces it. Gets the path, the drag image and its hot spot.
    std::function<void(const QString&, const QImage&, const QPoint&)> runDrag;

    bool pressPending() const { return downAt_.has_value(); }

    // The file a drag writes for `png`: the file-name pattern's stem for
    // now, ".png", in the private folder, replacing one of the same name.
    static Result<QString> writeDragFile(const QByteArray& png);
    // The drag image's size in points: 120 wide, in the picture's proportion.
    static QSizeF dragImageSize(QSize picture);

    // The press moved to `at` (window points): starts the drag past 3 points.
    void dragMoved(QPointF at);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void startDrag(QPointF at);
    std::optional<QPointF> downAt_;
    bool dragWaits_ = false;  // the press moved to drag before the picture could be made
};

} // namespace tw
