#pragma once
// The webcam bubble of a take: a round or rounded-square panel inside the
// recorded area showing the camera's picture, mirrored as in a mirror, with
// a light ring at its edge. The user drags it anywhere inside the area, never
// out of it. It is part of what the take shows, so it is in the movie (the
// recorder leaves out only the bar and the outline) and in grabs. Without a
// compositing manager the panel is cut to its shape with a shape mask.
//
// Frames are in the y-up global space. GUI thread only.
#include "recording/take_choices.h"
#include "system/geometry.h"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QSet>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <vector>

class QWidget;

namespace tw {

class CameraFeed;
class CameraProvider;
class FloatingPanel;
struct CameraDevice;

class CameraBubble : public QObject {
    Q_OBJECT
public:
    enum class Outcome { started, denied, noCamera, noRoom };
    // The word in the take's use receipt ("on", "denied", "noCamera", "noRoom").
    static QString word(Outcome outcome);
    // A bubble view of `side` points showing `picture`, for renderings.
    static QWidget* bubbleView(double side, const QImage& picture);
    // The note of a take that went without its bubble; none for started.
    static std::optional<QString> note(Outcome outcome);

    // `cameras` defaults to the desktop's.
    CameraBubble(Rect area, Rect visibleFrame, CameraBubbleSize size, CameraBubbleShape shape,
                 std::shared_ptr<CameraProvider> cameras = {});
    ~CameraBubble() override;  // stops

    // Opens the camera an identifier names (the default camera for an empty
    // or unknown one) and shows the bubble. Only `started` leaves anything
    // on screen or running; access is never asked for here.
    Outcome start(const QString& cameraID);
    // Stops the camera and removes the panel; safe at any time, and again.
    void stop();
    // Shows the panel of the given diameter with `feed` as its picture
    // (started here).
    void show(double diameter, std::unique_ptr<CameraFeed> feed);
    // Moves the bubble as a drag does: the origin kept in the area, rounded.
    void dragTo(Point origin);

    // The panel's frame; null while there is none.
    Rect frame() const;
    FloatingPanel* panel() const;
    double cornerRadius() const { return corner_; }

    // The cameras the settings offer.
    static std::vector<CameraDevice> systemCameras();

    // The "--camera-probe" diagnostic: records the main display with a
    // magenta bubble, moves it to the top-right corner when nobody dragged
    // it, and measures its shape in two frames of the movie. Prints its
    // lines; true when the bubble kept its shape and stayed in the area.
    static QCoro::Task<bool> probe(QString dir, QSet<QString> options, double seconds);

private:
    Rect area_;
    Rect visibleFrame_;
    CameraBubbleSize size_;
    CameraBubbleShape shape_;
    std::shared_ptr<CameraProvider> cameras_;
    double corner_ = 0;
    std::unique_ptr<CameraFeed> feed_;
    QPointer<QWidget> panel_;
};

} // namespace tw
