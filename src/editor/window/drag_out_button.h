#pragma once
// The output strip's drag-out button: dragged, it writes the finished
// picture to a PNG file in a folder of this user's alone and drags that file
// out of the editor (a file manager or a chat window takes a copy); a plain
// click (a press that moves 3 points or less) clicks the button. The file is
// made off the GUI thread while the press is held, and the drag starts once
// it is there; a press let go before is said, and drags nothing. The file
// stays after the drag: the target may read it later. GUI thread only.
#include "editor/window/palette_icon_button.h"
#include "system/result.h"

#include <QByteArray>
#include <QImage>
#include <QPoint>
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

    // The file a drag carries, and the picture that follows the pointer.
    struct DragFile {
        QString path;
        QImage image;
        QPoint hotSpot;
    };
    // Makes the file of a drag off the GUI thread and answers on it: the
    // file, or none when it could not be made (no drag then). None: no drag.
    std::function<void(std::function<void(std::optional<DragFile>)> made)> maker;
    // A press let go before its file was made: no drag, and no click either.
    std::function<void()> notMade;
    // Runs the drag of a written file; the platform's file drag unless a
    // check replaces it. Gets the path, the drag image and its hot spot.
    std::function<void(const QString&, const QImage&, const QPoint&)> runDrag;

    bool pressPending() const { return downAt_.has_value(); }
    // A press moved to drag and its file is being made.
    bool making() const { return making_; }

    // The file a drag writes for `png`: the file-name pattern's stem for
    // now, ".png", in the private folder, replacing one of the same name.
    static Result<QString> writeDragFile(const QByteArray& png);
    // The drag image's size in points: 120 wide, in the picture's proportion.
    static QSizeF dragImageSize(QSize picture);
    // The whole file of a drag of `picture` (its PNG written, the picture
    // under the pointer drawn at `dpr`); none when the picture is null or
    // cannot be encoded or written (logged). Any thread.
    static std::optional<DragFile> makeDragFile(const QImage& picture, double dpr);

    // The press moved to `at` (window points): starts the drag past 3 points.
    void dragMoved(QPointF at);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void startMaking();
    std::optional<QPointF> downAt_;
    bool making_ = false;  // the press moved to drag; its file is being made
    int serial_ = 0;       // which press the file being made is for
};

} // namespace tw
